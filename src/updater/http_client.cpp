/*
 * Sends one GET through a libcurl that is loaded on first use and reached through a table of
 * function pointers. http_get builds the handle, the header list and a Transfer, and set_options
 * hands curl the Transfer's address. While the transfer runs, the callbacks fill that record.
 * Afterwards http_get reads it to tell a deliberate stop from a real failure, because curl reports
 * both with the same code.
 */
#include "updater/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/late_library.hpp"

namespace dovex::platform {

namespace {

// Header names, schemes and host names are compared without regard to case; only ASCII letters are
// changed.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// libcurl is loaded when the first request needs it, not with the program:
// only updates and the connection diagnosis speak HTTPS, and the library
// brings two dozen others (TLS, Kerberos, LDAP, SSH, ...) that every start
// would otherwise load and link.
// Its name comes from the build, which checks its licence record too.
constexpr const char* kCurlLibrary = DOVEX_CURL_LIBRARY;

// The pointer types come from curl's own declarations, so calls through the table are checked
// against the real signatures.
struct CurlLibrary {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_free) free = nullptr;
  std::string error;  // why it could not be loaded; empty once loaded
};

CurlLibrary load_curl() {
  CurlLibrary curl;
  platform::LateLibrary library(kCurlLibrary);
  library.find("curl_global_init", curl.global_init);
  library.find("curl_easy_init", curl.easy_init);
  library.find("curl_easy_cleanup", curl.easy_cleanup);
  library.find("curl_easy_setopt", curl.easy_setopt);
  library.find("curl_easy_perform", curl.easy_perform);
  library.find("curl_easy_getinfo", curl.easy_getinfo);
  library.find("curl_easy_strerror", curl.easy_strerror);
  library.find("curl_slist_append", curl.slist_append);
  library.find("curl_slist_free_all", curl.slist_free_all);
  library.find("curl_url", curl.url);
  library.find("curl_url_cleanup", curl.url_cleanup);
  library.find("curl_url_set", curl.url_set);
  library.find("curl_url_get", curl.url_get);
  library.find("curl_free", curl.free);
  curl.error = library.error();
  // Called only without an error, since a pointer may still be null otherwise.
  if (curl.error.empty()) curl.global_init(CURL_GLOBAL_DEFAULT);
  return curl;
}

// The library, loaded and initialised once; none (with the reason in
// `error`) when it cannot be.
const CurlLibrary* curl_library(std::string* error = nullptr) {
  // A static local is initialised once even when several threads arrive together; the others wait.
  // A failed load is kept as well: later calls get the same error and no new attempt is made.
  static const CurlLibrary curl = load_curl();
  if (!curl.error.empty()) {
    if (error) *error = curl.error;
    return nullptr;
  }
  return &curl;
}

// This and the deleters below use curl_library() without a null check. unique_ptr calls them only
// for a non-null pointer, and such a pointer can only have come from a loaded library.
struct CurlCleanup {
  void operator()(CURL* handle) const { curl_library()->easy_cleanup(handle); }
};
struct UrlCleanup {
  void operator()(CURLU* handle) const { curl_library()->url_cleanup(handle); }
};
struct ListCleanup {
  void operator()(curl_slist* list) const { curl_library()->slist_free_all(list); }
};
// Text that curl allocated has to go back through curl_free.
struct CurlText {
  void operator()(char* text) const { curl_library()->free(text); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;
using UrlHandle = std::unique_ptr<CURLU, UrlCleanup>;
using HeaderList = std::unique_ptr<curl_slist, ListCleanup>;

// One part of an address as curl reads it; none when it cannot.
std::optional<std::string> url_part(const std::string& address, CURLUPart part) {
  const CurlLibrary* curl = curl_library();
  if (!curl) return std::nullopt;
  UrlHandle url(curl->url());
  // With flags of 0 curl guesses no scheme, so "proxy.example:8080" is not read as a host and
  // gives none.
  if (!url || curl->url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  char* raw = nullptr;
  if (curl->url_get(url.get(), part, &raw, 0) != CURLUE_OK || !raw) return std::nullopt;
  // Takes ownership before the copy is made, so the text is freed even if the copy throws.
  std::unique_ptr<char, CurlText> owned(raw);
  return std::string(raw);
}

bool reserved_invalid_host(const std::string& address) {
  auto host = url_part(address, CURLUPART_HOST);
  // Not an answer about the name: an unreadable address or an unloaded library goes on to
  // http_get's later steps, which report it.
  if (!host) return false;
  // "Host.INVALID." becomes "host.invalid" and matches. "notinvalid" does not, as the suffix
  // includes the dot.
  std::string name = lower(*host);
  while (name.ends_with('.')) name.pop_back();
  return name == "invalid" || name.ends_with(".invalid");
}

// What the transfer has seen so far, filled by the callbacks.
struct Transfer {
  // Points at the caller's handlers, which outlive the transfer because http_get returns only
  // after it has ended.
  const HttpHandlers* handlers = nullptr;
  std::stop_token stop;
  HttpHead head;
  bool has_location = false;
  bool head_done = false;
  // This flag and the next tell apart the two callbacks that end a transfer by returning 0; curl
  // reports CURLE_WRITE_ERROR for both.
  bool stopped_at_head = false;
  bool refused_chunk = false;
};

// curl follows such an answer itself, and fails once the chain is too long.
bool followed_redirect(const Transfer& transfer) {
  // A 302 with a Location leads on, while a 302 without one is taken as the last answer and goes
  // to the head handler.
  const long status = transfer.head.status;
  return status >= 300 && status <= 399 && status != 304 && transfer.has_location;
}

// One header line of any response of the chain; the blank line ends a head.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  // curl does not end the data with a null character, so the length has to be carried along.
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // A status line opens a new head. What the previous response left is dropped, so a redirect's
  // Location or length is not taken for the next answer's.
  if (line.starts_with("HTTP/")) {
    transfer.head = HttpHead{};
    transfer.has_location = false;
    const auto space = line.find(' ');
    // "HTTP/2 200" gives the three characters after the space, so 200. Without a space the status
    // stays 0 and the head is passed over like an interim one.
    if (space != std::string_view::npos) {
      transfer.head.status =
          std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
    }
    return length;
  }
  if (!line.empty()) {
    const auto colon = line.find(':');
    // Lines of no interest still return their full length, because curl takes another count as an
    // error and ends the transfer.
    if (colon == std::string_view::npos) return length;
    const std::string name = lower(std::string(line.substr(0, colon)));
    std::string_view value = trimmed(line.substr(colon + 1));
    if (name == "location" && !value.empty()) transfer.has_location = true;
    if (name == "content-length") {
      char* end = nullptr;
      const std::string digits(value);
      const unsigned long long parsed = std::strtoull(digits.c_str(), &end, 10);
      // Kept only when the whole value was read: "1024" gives 1024, while "12x" leaves the length
      // unknown.
      if (!digits.empty() && end && *end == '\0') transfer.head.content_length = parsed;
    }
    return length;
  }
  // The end of a head: an interim answer or a redirect curl follows leads on.
  if (transfer.head.status < 200) return length;
  if (followed_redirect(transfer)) return length;
  // Set before the handler is asked: http_get requires it even when the handler stops the transfer
  // here.
  transfer.head_done = true;
  if (transfer.handlers->head && !transfer.handlers->head(transfer.head)) {
    transfer.stopped_at_head = true;
    return 0;  // ends the transfer; reported as a success below
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  // Without a handler the data is dropped but counted as taken, so the transfer runs to its end.
  if (!transfer.handlers->chunk) return length;
  if (!transfer.handlers->chunk(std::string_view(data, length))) {
    transfer.refused_chunk = true;
    return 0;
  }
  return length;
}

// curl's progress callback: also called while nothing moves, about once a second.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A non-zero answer makes curl end with CURLE_ABORTED_BY_CALLBACK, which http_get turns into a
  // cancelled failure.
  return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

// Sorts curl's codes by the stage they arise in. A timeout has no case of its own and falls to
// Other; HttpFailure's timed_out flag carries it instead.
FailurePhase phase_of(CURLcode code, bool head_done) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
      return FailurePhase::Connect;
    case CURLE_HTTP_RETURNED_ERROR:
      return FailurePhase::Status;
    case CURLE_PARTIAL_FILE:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_WRITE_ERROR:
    case CURLE_FILESIZE_EXCEEDED:
    case CURLE_SEND_ERROR:
      return FailurePhase::Body;
    // Receiving can fail before or during the body, so the head decides: a reset before it ended
    // is Other, one after it is Body.
    case CURLE_RECV_ERROR:
      return head_done ? FailurePhase::Body : FailurePhase::Other;
    default:
      return FailurePhase::Other;
  }
}

HttpFailure failure_of(const CurlLibrary& lib, CURL* curl, CURLcode code, const char* detail,
                       const Transfer& transfer, const HttpRequest& request) {
  long os_errno = 0;
  lib.easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno);
  HttpFailure failure;
  // Two clocks can run out: the request's own limit, or the system's while connecting, which curl
  // reports as a failed connect with ETIMEDOUT behind it.
  failure.timed_out = code == CURLE_OPERATION_TIMEDOUT || os_errno == ETIMEDOUT;
  failure.phase = phase_of(code, transfer.head_done);
  failure.text = lib.easy_strerror(code);
  // The detail is empty when curl wrote none, and is left out when it would repeat the general
  // text.
  if (detail[0] != '\0' && failure.text != detail) failure.text += fmt::format("; {}", detail);
  if (os_errno != 0) failure.text += fmt::format("; {}", std::strerror(static_cast<int>(os_errno)));
  // With a proxy every connection goes to it first: curl's own text names
  // only an address, so the cause says which machine refused.
  const bool to_proxy = code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_PROXY;
  if (request.proxy && to_proxy) {
    // classify_connect_failure in the connection diagnosis searches for the word "proxy" to report
    // ProxyConnectionRefused, so a change of this wording must keep it.
    failure.text += fmt::format("; the connection to the proxy {} failed", *request.proxy);
  }
  return failure;
}

// The options every request of this client carries.
void set_options(const CurlLibrary& lib, CURL* curl, const HttpRequest& request,
                 curl_slist* headers, Transfer& transfer, char* error_buffer) {
  // easy_setopt is variadic and converts nothing, so each value must already have the type curl
  // expects; hence 1L and not 1. curl copies the texts passed here, but keeps bare pointers to the
  // header list, the error buffer and the transfer, which must outlive the request.
  const auto set = [&](CURLoption option, auto value) { lib.easy_setopt(curl, option, value); };
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_ERRORBUFFER, error_buffer);
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, request.max_redirects);
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  // The empty text switches every proxy off, the environment's included.
  const bool use_proxy = request.proxy && readable_proxy(*request.proxy);
  set(CURLOPT_PROXY, use_proxy ? request.proxy->c_str() : "");
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!request.ca_file.empty()) set(CURLOPT_CAINFO, request.ca_file.c_str());
  set(CURLOPT_HTTPHEADER, headers);
  set(CURLOPT_HEADERFUNCTION, on_header);
  set(CURLOPT_HEADERDATA, &transfer);
  set(CURLOPT_WRITEFUNCTION, on_body);
  set(CURLOPT_WRITEDATA, &transfer);
  // curl's progress calls are off by default and are switched on only if a stop can ever be asked
  // for.
  if (transfer.stop.stop_possible()) {
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, on_progress);
    set(CURLOPT_XFERINFODATA, &transfer);
  }
}

}  // namespace

bool readable_proxy(const std::string& proxy) {
  auto scheme = url_part(proxy, CURLUPART_SCHEME);
  auto host = url_part(proxy, CURLUPART_HOST);
  // On false, set_options sends the request without a proxy.
  if (!scheme || !host || host->empty()) return false;
  const std::string scheme_name = lower(*scheme);
  constexpr std::string_view kSchemes[] = {"http",    "https",  "socks4",
                                           "socks4a", "socks5", "socks5h"};
  return std::find(std::begin(kSchemes), std::end(kSchemes), scheme_name) != std::end(kSchemes);
}

std::expected<HttpHead, HttpFailure> http_get(const HttpRequest& request,
                                              const HttpHandlers& handlers) {
  // The failure imitates curl's own: the phase Connect and the word "resolve" lead the connection
  // diagnosis to DnsResolutionFailed.
  if (reserved_invalid_host(request.url)) {
    return std::unexpected(HttpFailure{
        false, FailurePhase::Connect,
        fmt::format("Could not resolve host: {}; names under .invalid are never looked up",
                    url_part(request.url, CURLUPART_HOST).value_or(""))});
  }
  std::string unloaded;
  const CurlLibrary* lib = curl_library(&unloaded);
  if (!lib) {
    return std::unexpected(HttpFailure{false, FailurePhase::Other,
                                       "The HTTP client could not be started: " + unloaded});
  }
  CurlHandle curl(lib->easy_init());
  if (!curl) {
    return std::unexpected(
        HttpFailure{false, FailurePhase::Other, "The HTTP client could not be started"});
  }
  HeaderList headers;
  for (const auto& [name, value] : request.headers) {
    const std::string line = fmt::format("{}: {}", name, value);
    curl_slist* grown = lib->slist_append(headers.get(), line.c_str());
    // On failure the old list is untouched and still owned by `headers`, which frees it on return.
    if (!grown) {
      return std::unexpected(
          HttpFailure{false, FailurePhase::Other, "The request's headers could not be built"});
    }
    (void)headers.release();
    // Appending to an existing list returns the same first node. Ownership is released beforehand
    // because reset would otherwise free the very list it is about to hold.
    headers.reset(grown);
  }
  Transfer transfer{.handlers = &handlers, .stop = request.stop};
  // Zeroed so that a failure curl wrote no detail for reads as empty text in failure_of.
  char error_buffer[CURL_ERROR_SIZE] = {};
  set_options(*lib, curl.get(), request, headers.get(), transfer, error_buffer);
  const CURLcode code = lib->easy_perform(curl.get());
  // The write error alone is not enough, since a refused chunk gives the same code; the flag shows
  // that the head handler wanted the stop.
  if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && transfer.stopped_at_head)) {
    // Even a transfer curl calls successful needs a complete final head, or there would be nothing
    // to return.
    if (!transfer.head_done) {
      return std::unexpected(HttpFailure{false, FailurePhase::Other, "No response arrived"});
    }
    return transfer.head;
  }
  // Both are checked, so that the failure is marked cancelled only when the stop was really asked
  // for.
  if (code == CURLE_ABORTED_BY_CALLBACK && request.stop.stop_requested()) {
    return std::unexpected(
        HttpFailure{false, FailurePhase::Other, "The request was cancelled", true});
  }
  // Comes before failure_of, whose text would name just a failed write and not that the chunk
  // handler refused the data.
  if (transfer.refused_chunk) {
    return std::unexpected(
        HttpFailure{false, FailurePhase::Body, "The received data could not be kept"});
  }
  return std::unexpected(failure_of(*lib, curl.get(), code, error_buffer, transfer, request));
}

}  // namespace dovex::platform
