#pragma once

// One GET over libcurl, as the update check, the download and the connection
// diagnosis make it: an explicit proxy or none at all, a bounded time, HTTPS
// only (redirects included), and a failure that says in which phase it arose
// with curl's text and the system's error behind it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dovex::platform {

enum class FailurePhase {
  Connect,  // name resolution, TCP connection, proxy tunnel, TLS handshake
  Status,   // an HTTP status the request was told to refuse
  Body,     // sending or receiving the body, or decoding it
  Other,    // building the request, following redirects, anything else
};

struct HttpFailure {
  bool timed_out = false;
  FailurePhase phase = FailurePhase::Other;
  // The failure's own text, then the texts of its causes, joined by "; ".
  std::string text;
  bool cancelled = false;  // its stop was asked for
};

struct HttpRequest {
  std::string url;
  // The proxy for every request of the chain; none sends directly (the
  // environment's proxy variables are not read again: the caller resolved them).
  std::optional<std::string> proxy;
  std::vector<std::pair<std::string, std::string>> headers;  // "User-Agent" among them
  // From sending until the end of the transfer (or the head, when the head
  // handler stops there).
  std::chrono::milliseconds timeout{30000};
  long max_redirects = 10;
  std::string ca_file;  // empty: the system's certificate store
  // Ends the request, in any phase, within about a second of being asked for
  // (the program is ending): curl looks at it at least once a second.
  std::stop_token stop;
};

struct HttpHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;
};

struct HttpHandlers {
  // Called with the head of the last response of the chain; answering false
  // ends the request there, unread body and all, as a success.
  std::function<bool(const HttpHead&)> head;
  // Called with each piece of the body; answering false fails the request.
  std::function<bool(std::string_view)> chunk;
};

// Whether curl can read the text as a proxy address (a scheme it speaks, a host).
bool readable_proxy(const std::string& proxy);

// Sends the GET and answers the last response's head. A host under the
// reserved ".invalid" domain fails at once as not resolvable: it is never
// looked up.
std::expected<HttpHead, HttpFailure> http_get(const HttpRequest& request,
                                              const HttpHandlers& handlers);

}  // namespace dovex::platform
