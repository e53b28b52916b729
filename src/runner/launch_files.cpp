#include "runner/launch_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>

#include "db/scripts.hpp"
#include "json/reader.hpp"
#include "platform/process.hpp"
#include "util/result.hpp"
#include "util/utf8.hpp"

namespace dovex::runner {
namespace {

using Json = nlohmann::json;

constexpr json::Member<DovexRunFile> kDovexRunFileMembers[] = {
    json::required_member<&DovexRunFile::format, json::read_text>("format"),
    json::required_member<&DovexRunFile::version, json::read_u32>("version"),
    json::required_member<&DovexRunFile::script_id, json::read_text>("script_id"),
};
constexpr json::RecordSpec<DovexRunFile> kDovexRunFileSpec{
    "struct DovexRunFile", "struct DovexRunFile with 3 elements", kDovexRunFileMembers};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// "line L column C" of the byte at `offset`, both counted from 1, columns in bytes.
std::string position_text(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const auto line = 1 + std::ranges::count(before, '\n');
  const auto line_start = before.rfind('\n');
  const auto column = line_start == std::string_view::npos ? offset + 1 : offset - line_start;
  return fmt::format("line {} column {}", line, column);
}

// nlohmann's parse error without its exception prefix, its parser state and
// the token it last read (which may be long and is shown by the position
// anyway): "parse error at line 1, column 4: syntax error while parsing value
// - invalid literal; last read: '{} x'; expected end of input" gives
// "invalid literal; expected end of input".
std::string syntax_error_text(std::string what, const std::string& last_token) {
  if (const auto prefix_end = what.find(": "); prefix_end != std::string::npos) {
    what.erase(0, prefix_end + 2);
  }
  if (const auto state_end = what.find(" - "); state_end != std::string::npos) {
    what.erase(0, state_end + 3);
  }
  const std::string last_read = "; last read: '" + last_token + "'";
  if (const auto at = what.find(last_read); at != std::string::npos)
    what.erase(at, last_read.size());
  return what;
}

// Reads the launch file's JSON text event by event, so that its members reach
// the record reader in the order the file gives them: a key given twice is
// seen (a parse into a JSON object would keep only one of them), and the first
// fault in the text, whether of syntax or of a member, is the one reported.
class LaunchFileParser final : public nlohmann::json_sax<Json> {
 public:
  explicit LaunchFileParser(std::string_view text)
      : text_(text), object_reader_(kDovexRunFileSpec) {}

  // The record, or the first fault; only after the parse has ended.
  Result<DovexRunFile> outcome() && {
    if (failure_) return fail(std::move(*failure_));
    if (!record_) return fail("unexpected end of input");
    return std::move(*record_);
  }

  bool null() override { return complete(Json(nullptr)); }
  bool boolean(bool value) override { return complete(Json(value)); }
  bool number_integer(number_integer_t value) override { return complete(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return complete(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override {
    return complete(Json(value));
  }
  bool string(string_t& value) override { return complete(Json(std::move(value))); }
  bool binary(binary_t&) override { return refuse("unexpected binary value"); }

  bool start_object(std::size_t) override { return open(Form::Object, Json::object()); }
  bool start_array(std::size_t) override { return open(Form::Array, Json::array()); }

  bool key(string_t& key) override {
    (nested_.empty() ? member_key_ : nested_.back().key) = std::move(key);
    return true;
  }

  bool end_object() override {
    if (!nested_.empty()) return close_nested();
    auto record = std::move(object_reader_).finish();
    if (!record) return refuse(std::move(record.error()));
    record_ = std::move(*record);
    return true;
  }

  bool end_array() override {
    if (!nested_.empty()) return close_nested();
    const std::size_t expected = kDovexRunFileSpec.members.size();
    if (elements_read_ < expected) {
      return refuse(json::length_failure(elements_read_, kDovexRunFileSpec.expecting_length));
    }
    if (elements_read_ > expected) {
      return refuse(json::length_failure(elements_read_, "fewer elements in array"));
    }
    record_ = std::move(array_record_);
    return true;
  }

  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& error) override {
    // nlohmann counts the offending byte itself: position 1 is the first byte.
    const std::size_t offset = position == 0 ? 0 : position - 1;
    return refuse(fmt::format("{} at {}", syntax_error_text(error.what(), last_token),
                              position_text(text_, offset)));
  }

 private:
  enum class Form { None, Object, Array };

  // A container below the file's top-level value, being built, and the key
  // its next member goes under when it is an object.
  struct Nested {
    Json value;
    std::string key;
  };

  bool open(Form form, Json empty) {
    if (form_ == Form::None) {
      form_ = form;
      return true;
    }
    nested_.push_back({std::move(empty), {}});
    return true;
  }

  bool close_nested() {
    Json value = std::move(nested_.back().value);
    nested_.pop_back();
    return complete(std::move(value));
  }

  // A value is complete: it goes into the container being built, or it is a
  // member (or element) of the top-level value, or it is that value itself.
  bool complete(Json value) {
    if (!nested_.empty()) {
      auto& parent = nested_.back();
      if (parent.value.is_object()) {
        parent.value[parent.key] = std::move(value);
      } else {
        parent.value.push_back(std::move(value));
      }
      return true;
    }
    switch (form_) {
      case Form::Object:
        return accept(object_reader_.take(member_key_, value));
      case Form::Array:
        return take_element(value);
      case Form::None:
        break;
    }
    return refuse(json::type_failure(value, kDovexRunFileSpec.expecting));
  }

  bool take_element(const Json& value) {
    const std::size_t index = elements_read_++;
    if (index >= kDovexRunFileSpec.members.size()) return true;
    return accept(kDovexRunFileSpec.members[index].read(value, array_record_));
  }

  bool accept(Status taken) { return taken ? true : refuse(std::move(taken.error())); }

  bool refuse(std::string failure) {
    failure_ = std::move(failure);
    return false;
  }

  std::string_view text_;
  Form form_ = Form::None;
  std::vector<Nested> nested_;
  std::string member_key_;
  json::ObjectReader<DovexRunFile> object_reader_;
  DovexRunFile array_record_;
  std::size_t elements_read_ = 0;
  std::optional<DovexRunFile> record_;
  std::optional<std::string> failure_;
};

Result<DovexRunFile> parse_launch_file_text(std::string_view text) {
  // nlohmann skips a byte order mark by itself; the files we write never
  // start with one, and JSON text may not.
  if (text.starts_with(kByteOrderMark)) {
    return fail("unexpected byte order mark at " + position_text(text, 0));
  }
  LaunchFileParser parser(text);
  Json::sax_parse(text, &parser, nlohmann::json::input_format_t::json, /*strict=*/true);
  return std::move(parser).outcome();
}

// A folder keeps the system's own wording; anything else that is no plain
// file (a FIFO, a device) gets ours.
std::string not_regular_text(mode_t mode) {
  if (S_ISDIR(mode)) return platform::os_error_text(EISDIR);
  return std::string(kLaunchFileNotRegular);
}

// Opens the launch file for reading, which only a regular file allows: a FIFO
// would wait for a writer that never comes, and a device such as /dev/zero
// would be read until the memory runs out. `metadata` is what the path showed
// before it was opened.
Result<platform::UniqueFd> open_regular_file(const std::string& path, const struct stat& metadata) {
  if (!S_ISREG(metadata.st_mode)) return fail(not_regular_text(metadata.st_mode));
  // Non-blocking, in case the path has become a FIFO since it was looked at.
  platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file) return fail(platform::os_error_text(errno));
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0) return fail(platform::os_error_text(errno));
  if (!S_ISREG(opened.st_mode)) return fail(not_regular_text(opened.st_mode));
  if (static_cast<std::uintmax_t>(opened.st_size) > kMaxLaunchFileBytes) {
    return fail(std::string(kLaunchFileTooLarge));
  }
  // What is open is a plain file, whose reads never wait.
  if (const int flags = ::fcntl(file.get(), F_GETFL); flags >= 0) {
    ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
  }
  return file;
}

// The size seen when opening is no promise (the file may grow, and some
// files report none), so the reading itself stops at the limit too.
Result<std::string> read_launch_file_text(const std::string& path, const struct stat& metadata) {
  auto file = open_regular_file(path, metadata);
  if (!file) return fail(std::move(file.error()));
  std::string content;
  char buffer[8192];
  while (true) {
    const ssize_t count = ::read(file->get(), buffer, sizeof buffer);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(platform::os_error_text(errno));
    }
    if (content.size() + static_cast<std::size_t>(count) > kMaxLaunchFileBytes) {
      return fail(std::string(kLaunchFileTooLarge));
    }
    content.append(buffer, static_cast<std::size_t>(count));
  }
  return content;
}

Result<execution::LaunchEntry> load_launch_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return fail(std::string(kLaunchPathHoldsNul));
  struct stat metadata {};
  if (::stat(path.c_str(), &metadata) != 0) {
    // A missing file (or a link to none) is the common case and keeps its
    // plain text; anything else, a loop of links or a folder that cannot be
    // searched, says what the system found.
    if (errno == ENOENT) return fail("File not found: " + path);
    return fail("Failed to read file: " + platform::os_error_text(errno));
  }

  auto content = read_launch_file_text(path, metadata);
  if (!content) return fail("Failed to read file: " + content.error());
  if (auto not_utf8 = utf8_error(*content)) return fail("Failed to read file: " + *not_utf8);

  auto file = parse_launch_file_text(*content);
  if (!file) return fail("Invalid .dovexrun file: " + file.error());
  if (file->format != kLaunchFileFormat) return fail("Invalid file format");

  return execution::LaunchEntry{.script_id = std::move(file->script_id),
                                .pending_prompt_id = std::nullopt,
                                .source = execution::LaunchSource::DovexRun};
}

// Writes the whole text, creating the file or emptying the one there. A FIFO
// at the path fails at once instead of waiting for a reader; a regular file
// is written as usual.
Status write_launch_file(const std::string& path, std::string_view text) {
  platform::UniqueFd file(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
  if (!file) return fail(platform::os_error_text(errno));
  while (!text.empty()) {
    const ssize_t count = ::write(file.get(), text.data(), text.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(platform::os_error_text(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(count));
  }
  if (::close(file.release()) != 0) return fail(platform::os_error_text(errno));
  return {};
}

}  // namespace

std::string dovexrun_text(const std::string& script_id) {
  const nlohmann::ordered_json file = {
      {"format", kLaunchFileFormat}, {"version", 1}, {"script_id", script_id}};
  return file.dump(2);
}

Status create_dovexrun(db::DbState& db, const std::string& script_id,
                       const std::string& save_path) {
  auto script = DOVEX_TRY(db::select_script(db, script_id));
  if (!script) return fail("Script not found");
  const std::string target = is_launch_file_argument(save_path)
                                 ? save_path
                                 : save_path + std::string(kLaunchFileExtension);
  if (auto written = write_launch_file(target, dovexrun_text(script_id)); !written) {
    return fail("Failed to write file: " + written.error());
  }
  return {};
}

bool is_launch_file_argument(std::string_view argument) {
  return argument.ends_with(kLaunchFileExtension);
}

namespace {

// The path as one line of the program's standard error: a NUL is shown, not
// written, so that the line stays one line of text.
std::string printable_path(std::string_view path) {
  std::string shown;
  for (const char c : path) {
    if (c == '\0') {
      shown += "\\0";
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace

std::optional<execution::LaunchEntry> read_dovexrun_file(const std::string& path) {
  auto entry = load_launch_file(path);
  if (!entry) {
    fmt::print(stderr, "Failed to read .dovexrun file '{}': {}\n", printable_path(path),
               entry.error());
    return std::nullopt;
  }
  return std::move(*entry);
}

std::vector<execution::LaunchEntry> parse_launch_arguments(const std::vector<std::string>& args) {
  std::vector<execution::LaunchEntry> entries;
  for (const auto& argument : args) {
    if (!is_launch_file_argument(argument)) continue;
    if (auto entry = read_dovexrun_file(argument)) entries.push_back(std::move(*entry));
  }
  return entries;
}

std::vector<std::string> resolve_launch_arguments(std::vector<std::string> args,
                                                  const std::filesystem::path& working_folder) {
  if (working_folder.empty()) return args;
  for (auto& argument : args) {
    if (!is_launch_file_argument(argument)) continue;
    const std::filesystem::path path(argument);
    if (path.is_relative()) argument = (working_folder / path).string();
  }
  return args;
}

}  // namespace dovex::runner
