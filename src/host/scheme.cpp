/*
 * Answers WebKit's requests for the app's own scheme out of an asset provider. Registration leaves
 * WebKit a shared pointer to the provider, which comes back as user data with each request. A
 * request must pass the origin check and then the asset lookup; either failure finishes it with an
 * error, otherwise its bytes go back as a stream.
 */
#include "host/scheme.hpp"

#include <fmt/format.h>

#include "host/glib_handles.hpp"

namespace dovex::host {

// Adds the slash only when missing: "a.html" and "/a.html" give the same address.
std::string app_address(std::string_view page) {
  return std::string(kAppOrigin) + (page.starts_with('/') ? "" : "/") + std::string(page);
}

// The prefix alone would also match a longer host, such as the origin followed by "x", so the next
// character must end the host.
bool is_app_address(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  std::string_view rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest.starts_with('/') || rest.starts_with('?') || rest.starts_with('#');
}

namespace {

// The status only picks the GError code: 404 gives not found, any other permission denied.
void finish_with_error(WebKitURISchemeRequest* request, int status, const std::string& message) {
  GErrorOwned error(g_error_new_literal(
      G_IO_ERROR, status == 404 ? G_IO_ERROR_NOT_FOUND : G_IO_ERROR_PERMISSION_DENIED,
      message.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& assets = *static_cast<std::shared_ptr<const assets::AssetProvider>*>(data);
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !is_app_address(uri)) {
    finish_with_error(request, 403, "Only dovex://localhost is served");
    return;
  }
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  auto asset = assets::resolve_request(*assets, path && *path ? path : "/");
  if (!asset) {
    finish_with_error(request, 404, fmt::format("Not found: {}", path ? path : ""));
    return;
  }
  // g_bytes_new copies the data, so the stream can outlive `asset`.
  GBytesOwned bytes(g_bytes_new(asset->bytes.data(), asset->bytes.size()));
  GObjectRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectRef<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset->bytes.size())));
  std::string mime(asset->mime_type);
  webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_app_scheme(WebKitWebContext* context,
                         std::shared_ptr<const assets::AssetProvider> assets) {
  // Secure and CORS-enabled, so module scripts and the editor's worker load
  // from it like from any secure origin.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "dovex");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "dovex");
  // Boxed on the heap because user data is a bare pointer; the destroy callback releases this
  // share of the provider.
  auto* held = new std::shared_ptr<const assets::AssetProvider>(std::move(assets));
  webkit_web_context_register_uri_scheme(context, "dovex", serve, held, [](gpointer data) {
    delete static_cast<std::shared_ptr<const assets::AssetProvider>*>(data);
  });
}

}  // namespace dovex::host
