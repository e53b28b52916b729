/*
 * Lists a folder until a render node's name turns up.
 */
#include "platform/graphics.hpp"

#include <string_view>
#include <system_error>

namespace dovex::platform {

bool has_render_node(const std::filesystem::path& dri_folder) {
  std::error_code error;
  // A missing or unreadable folder sets the error, which ends the loop as "none".
  for (std::filesystem::directory_iterator entry(dri_folder, error), end; !error && entry != end;
       entry.increment(error)) {
    if (std::string_view(entry->path().filename().c_str()).starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace dovex::platform
