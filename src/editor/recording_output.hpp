#pragma once

// The pure parts of a code recording: which addresses may be recorded, and
// what the recorder's output and errors say.

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace dovex::editor {

inline constexpr std::string_view kOnlyWebAddresses =
    "Only http and https addresses can be recorded";

// The address the browser opens: an http or https address as typed (blanks
// around it dropped), "http://" put before one without a scheme ("example.com",
// "localhost:8080/a"); any other scheme (file:, javascript:, data:, about: …)
// is refused with kOnlyWebAddresses.
Result<std::string> recording_address(std::string_view typed);

// Whether recorded Python code holds an action beyond the opening page.goto():
// a statement on a page (page.…, page1.…), an `expect(` check or a `with`
// block that waits on a page.
bool holds_recorded_action(std::string_view code);

// The last line of the text that holds more than blanks, without them; empty
// when there is none.
std::string last_text_line(std::string_view text);

}  // namespace dovex::editor
