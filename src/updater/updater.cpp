/*
 * Fetches an update manifest, decides whether it offers a newer version, and replaces the program
 * folder with the package it names. check_for_update passes the body to read_update_manifest and
 * stores its request options in the descriptor, which the caller later gives to
 * download_and_install. The install works in a staging folder and in a fixed order: download,
 * verify, unpack, exchange. The exchange is the last step that can fail, so an earlier failure
 * leaves the program folder untouched, and the staging folder's destructor clears up.
 */
#include "updater/updater.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "config/semver.hpp"
#include "crypto/base64.hpp"
#include "crypto/minisign.hpp"
#include "json/parse.hpp"
#include "platform/process.hpp"
#include "updater/folder_swap.hpp"
#include "updater/http_client.hpp"
#include "updater/staging_folder.hpp"

namespace dovex::shell {

namespace {

namespace fs = std::filesystem;
using Ordered = nlohmann::ordered_json;

// 1 MiB, or 1048576 bytes.
constexpr std::size_t kManifestLimit = 1 << 20;

bool starts_with_https(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    const char c = url[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kScheme[i]) return false;
  }
  return true;
}

std::string text_member(const Ordered& object, const char* key) {
  // A missing member and one of another type both give an empty string, so callers need no
  // separate test for either.
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Base64 of the file, as release tools publish it, or the file's text itself.
std::string decoded_text(const std::string& value) {
  // Text the decoder rejects is taken as the plain file contents, so the settings and the manifest
  // may hold either form.
  auto bytes = crypto::base64_decode(value);
  if (!bytes) return value;
  return std::string(bytes->begin(), bytes->end());
}

Result<config::SemVer> version_of(std::string_view text, std::string_view whose) {
  // One leading "v" is dropped, so "v1.4.0" and "1.4.0" are the same version. `whose` only words
  // the error.
  if (text.starts_with('v')) text.remove_prefix(1);
  auto version = config::parse_semver(text);
  if (!version) return fail(fmt::format("The {} version is not valid: {}", whose, version.error()));
  return version;
}

// A folder the update may replace: it exists, and both it and the folder
// holding it can be written (the new folder is made there and swapped in).
Status check_replaceable(const fs::path& folder) {
  auto refuse = [&](std::string why) {
    return fail(
        fmt::format("The update cannot be installed: {} {}. Download the new version by hand.",
                    folder.empty() ? std::string("the program folder") : folder.string(), why));
  };
  std::error_code error;
  // The error_code overload answers false for a missing path instead of throwing.
  if (folder.empty() || !fs::is_directory(folder, error)) return refuse("is not a folder");
  for (const fs::path& path : {folder, folder.parent_path()}) {
    // Write permission is tested before anything is downloaded, so that a folder the user may not
    // change is refused at once and not after a long transfer.
    if (::access(path.c_str(), W_OK) != 0) {
      return refuse(fmt::format("cannot be replaced ({})", std::strerror(errno)));
    }
  }
  return {};
}

// "No space left on device" and the like, which the user can act on.
std::string package_write_failure(int error) {
  return fmt::format("The update package cannot be written: {}", platform::os_error_text(error));
}

// Writes all of `bytes`; the system's error number, or 0.
Status download_to(const UpdateDescriptor& update, const config::UpdaterSettings& settings,
                   std::chrono::milliseconds timeout, const fs::path& file,
                   const DownloadProgress& events, std::stop_token stop) {
  // O_CREAT with O_EXCL fails if the name already exists, even as a symbolic link, so the bytes
  // can only go into a file made by this call.
  platform::UniqueFd out(
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!out) return fail(package_write_failure(errno));
  // What the disk refused, named after the download: the transfer itself only
  // knows that a chunk was not taken.
  int write_error = 0;
  platform::HttpRequest request{.url = update.url,
                                .proxy = update.reached_with.proxy,
                                .headers = update.reached_with.headers,
                                .timeout = timeout,
                                .ca_file = settings.ca_file,
                                .stop = std::move(stop)};
  long status = 0;
  std::uint64_t received = 0;
  bool too_large = false;
  auto head = platform::http_get(request, {.head =
                                               [&](const platform::HttpHead& head) {
                                                 status = head.status;
                                                 // Refusing the head here keeps an error page out of
                                                 // the package file and leaves events.started
                                                 // uncalled.
                                                 if (status < 200 || status > 299) return false;
                                                 // An absent length compares as smaller than any
                                                 // limit and passes here; the count in the chunk
                                                 // callback then enforces the limit.
                                                 too_large =
                                                     head.content_length > settings.package_limit;
                                                 if (too_large) return false;
                                                 if (events.started)
                                                   events.started(head.content_length);
                                                 return true;
                                               },
                                           .chunk =
                                               [&](std::string_view chunk) {
                                                 // Counted and tested before the write, so the file
                                                 // never grows past the limit even when the announced
                                                 // length was wrong or absent.
                                                 received += chunk.size();
                                                 too_large = received > settings.package_limit;
                                                 if (too_large) return false;
                                                 if (!platform::write_all(out.get(), chunk)) {
                                                   write_error = errno;
                                                   return false;
                                                 }
                                                 // Reported only after the write succeeded, so the
                                                 // reported lengths add up to the bytes written.
                                                 if (events.progress) events.progress(chunk.size());
                                                 return true;
                                               }});
  // The reasons the callbacks noted are tested before the transfer's result, because a transfer
  // they cut short would otherwise be reported in less exact words. The default limit of 536870912
  // bytes is shown as 512 MiB.
  if (too_large) {
    return fail(fmt::format("The update package is larger than the {} MiB an update may have",
                            settings.package_limit / (1024 * 1024)));
  }
  if (write_error != 0) return fail(package_write_failure(write_error));
  if (!head) return fail(fmt::format("The update could not be downloaded: {}", head.error().text));
  if (status < 200 || status > 299) {
    return fail(fmt::format("The update could not be downloaded: the server answered {}", status));
  }
  // Some file systems report a failed write only at close, so its result counts. release() gives
  // up ownership first, so that the destructor does not close the same descriptor again.
  if (::close(out.release()) != 0) return fail(package_write_failure(errno));
  return {};
}

// The version a trusted comment names: its field "version:<v>", fields being
// separated by tabs or spaces (minisign's own comment is
// "timestamp:<t>\tfile:<name>").
std::optional<std::string_view> version_in_comment(std::string_view comment) {
  constexpr std::string_view kField = "version:";
  // For "timestamp:17\tversion:1.4.0" the first field is skipped and "1.4.0" is returned. The name
  // must open a field, so "xversion:2" does not count. The answer points into the comment's text,
  // which must outlive it.
  while (!comment.empty()) {
    const auto end = comment.find_first_of(" \t");
    const std::string_view field = comment.substr(0, end);
    if (field.starts_with(kField)) return field.substr(kField.size());
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// The signature holds, and the signed comment names the offered version: a
// validly signed older package offered as a newer version is refused.
Status verify_package(const fs::path& file, const UpdateDescriptor& update,
                      const config::UpdaterSettings& settings) {
  auto key = crypto::read_minisign_public_key(decoded_text(settings.public_key));
  if (!key) return fail(fmt::format("The update cannot be verified: {}", key.error()));
  // The version is read only from the comment this call returns once the signature has held, so
  // the offered version is compared with signed text.
  auto comment = crypto::verify_minisign_file(file, update.signature, *key);
  if (!comment) return fail(fmt::format("The update was refused: {}", comment.error()));
  const auto named = version_in_comment(*comment);
  if (!named) return fail("The update was refused: its signed comment names no version");
  auto package_version = version_of(*named, "package's");
  auto offered = version_of(update.version, "offered");
  // Compared as parsed versions, not as text, so "v1.4.0" in the comment matches an offered
  // "1.4.0". A version that does not parse is refused like a mismatch.
  if (!package_version || !offered || *package_version != *offered) {
    return fail(fmt::format("The update was refused: the package is version {}, not the offered {}",
                            *named, update.version));
  }
  return {};
}

}  // namespace

Ordered to_json(const UpdateDescriptor& update, std::uint64_t id) {
  Ordered out;
  out["rid"] = id;
  out["currentVersion"] = update.current_version;
  out["version"] = update.version;
  // An empty date or body goes out as null, not as an empty string.
  out["date"] = update.pub_date.empty() ? Ordered(nullptr) : Ordered(update.pub_date);
  out["body"] = update.notes.empty() ? Ordered(nullptr) : Ordered(update.notes);
  out["rawJson"] = update.raw_manifest;
  return out;
}

Result<std::optional<UpdateDescriptor>> read_update_manifest(std::string_view body,
                                                             std::string_view current_version) {
  auto manifest = json::parse_untrusted(body);
  if (!manifest || !manifest->is_object()) return fail("The update manifest is not a JSON object");
  UpdateDescriptor update{.current_version = std::string(current_version),
                          .version = text_member(*manifest, "version"),
                          .notes = text_member(*manifest, "notes"),
                          .pub_date = text_member(*manifest, "pub_date"),
                          .raw_manifest = *manifest};
  const auto offered = DOVEX_TRY(version_of(update.version, "offered"));
  const auto current = DOVEX_TRY(version_of(current_version, "program's"));
  // Tested before the platform's entry is looked up: a manifest for the installed version or an
  // older one answers none, even if it lacks an entry or a signature for this platform.
  if (config::compare_semver(offered, current) <= 0) return std::optional<UpdateDescriptor>();
  auto platforms = manifest->find("platforms");
  // Stays null when "platforms" or this platform's entry is missing or not an object; otherwise it
  // points into `manifest`, which outlives its use.
  const Ordered* entry = nullptr;
  if (platforms != manifest->end() && platforms->is_object()) {
    auto found = platforms->find(kUpdatePlatform);
    if (found != platforms->end() && found->is_object()) entry = &*found;
  }
  if (!entry)
    return fail(fmt::format("The update manifest offers nothing for {}", kUpdatePlatform));
  update.url = text_member(*entry, "url");
  update.signature = decoded_text(text_member(*entry, "signature"));
  if (update.signature.empty()) return fail("The update manifest gives no signature");
  if (!starts_with_https(update.url)) return fail("The update package is not offered over HTTPS");
  return std::optional<UpdateDescriptor>(std::move(update));
}

Result<std::optional<UpdateDescriptor>> check_for_update(const config::UpdaterSettings& settings,
                                                         std::string_view current_version,
                                                         const UpdateCheckOptions& options,
                                                         std::stop_token stop) {
  if (!starts_with_https(settings.endpoint))
    return fail("The update endpoint is not an HTTPS address");
  std::string body;
  bool too_long = false;
  platform::HttpRequest request{.url = settings.endpoint,
                                .proxy = options.proxy,
                                .headers = options.headers,
                                .timeout = options.timeout,
                                .ca_file = settings.ca_file,
                                .stop = std::move(stop)};
  auto head = platform::http_get(request, {.chunk = [&](std::string_view chunk) {
                                   // Tested before appending, so the body holds at most 1048576
                                   // bytes; a chunk that would pass that is refused whole.
                                   too_long = body.size() + chunk.size() > kManifestLimit;
                                   if (!too_long) body.append(chunk);
                                   return !too_long;
                                 }});
  if (too_long) return fail("The update manifest is too long");
  if (!head) return fail(fmt::format("Could not fetch the update manifest: {}", head.error().text));
  // 204 means No Content. It has to be answered before the parse, which would fail on a missing
  // body and turn "no update" into an error.
  if (head->status == 204) return std::optional<UpdateDescriptor>();
  if (head->status < 200 || head->status > 299) {
    return fail(fmt::format("The update server answered {}", head->status));
  }
  auto update = DOVEX_TRY(read_update_manifest(body, current_version));
  // The download takes its proxy and headers from here, but not the timeout: download_and_install
  // is given its own.
  if (update) update->reached_with = options;
  return update;
}

Status download_and_install(const UpdateDescriptor& update, const config::UpdaterSettings& settings,
                            std::chrono::milliseconds timeout, const DownloadProgress& events,
                            std::stop_token stop) {
  // Tested again because the descriptor comes from the caller and need not have passed through
  // read_update_manifest.
  if (!starts_with_https(update.url)) return fail("The update package is not offered over HTTPS");
  fs::path folder = settings.install_dir.lexically_normal();
  // "/opt/dovex/" has no file name, and its parent_path is "/opt/dovex", the folder itself.
  // Dropping the trailing slash makes the next parent_path "/opt", the folder that holds it, which
  // is what check_replaceable has to test.
  if (!folder.has_filename()) folder = folder.parent_path();
  DOVEX_CHECK(check_replaceable(folder));
  // Done before a new folder is made, so that the disk space of an abandoned download is free for
  // this one.
  remove_leftover_staging_folders(folder);
  // From here on each return removes the staging folder with whatever it holds at that point, so
  // no error path below needs its own cleanup.
  auto staging = DOVEX_TRY(StagingFolder::beside(folder));
  const fs::path package = staging.path() / "package.tar.gz";
  DOVEX_CHECK(download_to(update, settings, timeout, package, events, std::move(stop)));
  // Has to come before unpacking: until the signature holds, nothing in the archive may become
  // files.
  DOVEX_CHECK(verify_package(package, update, settings));
  const fs::path unpacked = staging.path() / "program";
  std::error_code error;
  if (!fs::create_directory(unpacked, error)) {
    return fail(fmt::format("The update cannot be unpacked: {}", error.message()));
  }
  DOVEX_CHECK(platform::unpack_tar_gz(package, unpacked));
  // An archive without entries would otherwise put an empty folder in the program's place.
  if (fs::is_empty(unpacked, error)) return fail("The update package is empty");
  DOVEX_CHECK(platform::exchange_folders(unpacked, folder));
  // The previous program now sits in the staging folder, which goes with it.
  if (events.finished) events.finished();
  return {};
}

}  // namespace dovex::shell
