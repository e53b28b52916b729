#pragma once

// The Python programs the editor runs with "-c", built into the program from
// resources/editor/ so that they always match it.

#include <string_view>

namespace dovex::editor {

// The language server: JSON requests in, JSON replies out, one per line.
std::string_view jedi_server_source();

// The syntax check: the code as one JSON string on standard input; null or
// {"line": …, "message": …} on standard output.
std::string_view syntax_check_source();

}  // namespace dovex::editor
