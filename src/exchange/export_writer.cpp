/*
 * Turns export records into JSON text in one forward pass: the serialize functions walk a record,
 * append to a PrettyWriter and move the finished text out with take(). The writer keeps one level
 * for each open bracket and works out commas, line breaks and indentation from it. It does not
 * check its callers, who must call key() or element() before each value inside a bracket and close
 * every bracket they open. No function here reports a failure: bytes that are not UTF-8 are
 * replaced, and numbers JSON cannot hold become null.
 */
#include "exchange/export_writer.hpp"

#include <fmt/format.h>

#include <cmath>

#include "json/reader.hpp"
#include "util/utf8.hpp"

namespace dovex::exchange {

// The bracket follows directly on the key or indentation already written; the new level makes the
// lines after it two spaces deeper.
void PrettyWriter::open(char bracket) {
  out_ += bracket;
  levels_.push_back({});
}

// Needs a matching open(), as it reads the last level. A level that got no member or element
// closes on the same line, as [] or {}.
void PrettyWriter::close(char bracket) {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty) {
    // The level is already removed, so the bracket lines up with the line that opened it: closing
    // the script object inside the file leaves one level, hence two spaces.
    out_ += '\n';
    out_.append(levels_.size() * 2, ' ');
  }
  out_ += bracket;
}

// The comma is written when a further item comes, not after each one, so the last item never has
// one. In the outer object the first member gets a line break and two spaces, the second a comma
// before them.
void PrettyWriter::next_line() {
  if (!levels_.back().empty) out_ += ',';
  levels_.back().empty = false;
  out_ += '\n';
  out_.append(levels_.size() * 2, ' ');
}

void PrettyWriter::key(std::string_view name) {
  next_line();
  string(name);
  out_ += ": ";
}

void PrettyWriter::element() {
  next_line();
}

void PrettyWriter::string(std::string_view text) {
  // Texts come from the database, which may hold bytes that are not UTF-8;
  // the file stays UTF-8.
  const std::string repaired = utf8_error(text) ? utf8_with_replacement(text) : std::string();
  // An empty repaired text means there was nothing to repair, as faulty text holds at least one
  // byte and its repair is not empty. The view then points into repaired, which has to live until
  // the loop ends.
  if (!repaired.empty()) text = repaired;
  out_ += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\f':
        out_ += "\\f";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out_ += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out_ += c;
        }
    }
  }
  out_ += '"';
}

void PrettyWriter::optional_string(const std::optional<std::string>& text) {
  if (text) {
    string(*text);
  } else {
    null();
  }
}

void PrettyWriter::integer(std::int64_t number) {
  out_ += fmt::format("{}", number);
}

// JSON has no form for infinity or NaN, so such a number is written like an absent one and reads
// back as none.
void PrettyWriter::floating(const std::optional<double>& number) {
  if (!number || !std::isfinite(*number)) {
    null();
  } else {
    out_ += json::float_text(*number);
  }
}

// None and false stay apart: null reads back as none, false as false.
void write_browser_keep_open_field(PrettyWriter& writer, const std::optional<bool>& keep_open) {
  writer.key("browser_keep_open");
  if (keep_open) {
    writer.boolean(*keep_open);
  } else {
    writer.null();
  }
}

namespace {

void write_text(PrettyWriter& w, std::string_view key, std::string_view text) {
  w.key(key);
  w.string(text);
}

void write_optional_text(PrettyWriter& w, std::string_view key,
                         const std::optional<std::string>& text) {
  w.key(key);
  w.optional_string(text);
}

void write_flag(PrettyWriter& w, std::string_view key, bool flag) {
  w.key(key);
  w.boolean(flag);
}

void write_number(PrettyWriter& w, std::string_view key, const std::optional<double>& number) {
  w.key(key);
  w.floating(number);
}

// Writes only the value, so the caller writes the key first; write_fields below writes its own.
void write_script(PrettyWriter& w, const ExportScriptData& s) {
  w.begin_object();
  write_text(w, "origin_id", s.origin_id);
  write_text(w, "name", s.name);
  write_text(w, "description", s.description);
  write_text(w, "code", s.code);
  write_optional_text(w, "group_name", s.group_name);
  write_optional_text(w, "script_type", s.script_type);
  write_optional_text(w, "browser_channel", s.browser_channel);
  write_browser_keep_open_field(w, s.browser_keep_open);
  w.end_object();
}

// The write_member overloads are chosen by the type of each definition member in write_field. A
// definition member of a new type needs its own overload here.
void write_member(PrettyWriter& w, std::string_view key, const std::string& text) {
  write_text(w, key, text);
}

void write_member(PrettyWriter& w, std::string_view key, const std::optional<std::string>& text) {
  write_optional_text(w, key, text);
}

void write_member(PrettyWriter& w, std::string_view key, bool flag) {
  write_flag(w, key, flag);
}

void write_member(PrettyWriter& w, std::string_view key, std::int32_t number) {
  w.key(key);
  w.integer(number);
}

void write_member(PrettyWriter& w, std::string_view key, const std::optional<double>& number) {
  write_number(w, key, number);
}

// An absent list becomes null and an empty one [], so the two can be told apart when read.
void write_member(PrettyWriter& w, std::string_view key,
                  const std::optional<std::vector<std::string>>& options) {
  w.key(key);
  if (!options) {
    w.null();
    return;
  }
  w.begin_array();
  for (const auto& option : *options) {
    w.element();
    w.string(option);
  }
  w.end_array();
}

void write_field(PrettyWriter& w, const db::FieldDefinition& f) {
  w.begin_object();
  db::for_each_definition_member(
      f, [&](std::string_view key, const auto& value) { write_member(w, key, value); });
  w.end_object();
}

void write_fields(PrettyWriter& w, const std::vector<db::FieldDefinition>& fields) {
  w.key("fields");
  w.begin_array();
  for (const auto& field : fields) {
    w.element();
    write_field(w, field);
  }
  w.end_array();
}

// The version widens to 64 bits on its way to integer(), so every 32-bit value is written
// unchanged.
void write_head(PrettyWriter& w, std::string_view format, std::uint32_t version) {
  write_text(w, "format", format);
  w.key("version");
  w.integer(version);
}

}  // namespace

std::string serialize_export_file(const ExportFile& file) {
  PrettyWriter w;
  w.begin_object();
  write_head(w, file.format, file.version);
  w.key("script");
  write_script(w, file.script);
  write_fields(w, file.fields);
  w.end_object();
  return std::move(w).take();
}

// Each entry is an object of its own with script before fields, the order its readers expect of
// the array form too. A bundle without entries still writes "entries": [].
std::string serialize_export_bundle(const ExportBundleFile& bundle) {
  PrettyWriter w;
  w.begin_object();
  write_head(w, bundle.format, bundle.version);
  write_optional_text(w, "category", bundle.category);
  w.key("entries");
  w.begin_array();
  for (const auto& entry : bundle.entries) {
    w.element();
    w.begin_object();
    w.key("script");
    write_script(w, entry.script);
    write_fields(w, entry.fields);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return std::move(w).take();
}

// The payload is written as given: write_document has encrypted it before it builds this record.
std::string serialize_encrypted_export(const EncryptedExportFile& file) {
  PrettyWriter w;
  w.begin_object();
  write_head(w, file.format, file.version);
  write_text(w, "payload", file.payload);
  w.end_object();
  return std::move(w).take();
}

}  // namespace dovex::exchange
