#pragma once

// The export files' text: two-space pretty JSON, members in declared order and
// all of them written (an absent optional value as null), UTF-8 unescaped
// except for the quotation mark, the reverse solidus and the characters below
// U+0020, no line break after the closing brace.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/export_records.hpp"

namespace dovex::exchange {

class PrettyWriter {
 public:
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // Starts a member of the current object: its line, its key and ": ".
  void key(std::string_view name);
  // Starts an element of the current array.
  void element();

  void string(std::string_view text);
  void optional_string(const std::optional<std::string>& text);
  void null() { out_ += "null"; }
  void boolean(bool flag) { out_ += flag ? "true" : "false"; }
  void integer(std::int64_t number);
  // The shortest form that reads back the same, whole values with ".0"; a
  // value that is not finite as null.
  void floating(const std::optional<double>& number);

  std::string take() && { return std::move(out_); }

 private:
  void open(char bracket);
  void close(char bracket);
  void next_line();

  struct Level {
    bool empty = true;
  };
  std::string out_;
  std::vector<Level> levels_;
};

void write_browser_keep_open_field(PrettyWriter& writer, const std::optional<bool>& keep_open);

std::string serialize_export_file(const ExportFile& file);
std::string serialize_export_bundle(const ExportBundleFile& bundle);
// The wrapper of an encrypted export: format, version and payload.
std::string serialize_encrypted_export(const EncryptedExportFile& file);

}  // namespace dovex::exchange
