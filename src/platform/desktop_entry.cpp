/*
 * Builds the text of an application's desktop entry from its path, without writing it anywhere.
 */
#include "platform/desktop_entry.hpp"

#include <fmt/format.h>

#include "platform/autostart.hpp"
#include "util/utf8.hpp"

namespace dovex::platform {

// "%F" stays outside the quoted program path, since field codes inside quotes have undefined
// results.
std::string application_entry(std::string_view program_path) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Dovex\n"
      "Comment=Keep a library of Python scripts and run them\n"
      "Comment[ja]=Python スクリプトのライブラリを管理して実行します\n"
      "Exec={} %F\n"
      "Terminal=false\n"
      "Categories=Utility;\n"
      "MimeType={};\n",
      desktop_exec_argument(utf8_with_replacement(program_path)), kLaunchFileMimeType);
}

}  // namespace dovex::platform
