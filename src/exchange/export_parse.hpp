#pragma once

// Turning an export file's text (and the password, when the user gave one) into
// the document it holds, plain or encrypted.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "exchange/encrypted_payload.hpp"
#include "exchange/export_records.hpp"
#include "util/result.hpp"

namespace dovex::exchange {

// The document: one script or a category bundle. Whether it was encrypted is
// not kept.
using ParsedExportFile = std::variant<ExportFile, ExportBundleFile>;

// The bare text answered for an encrypted file read without a password.
inline constexpr std::string_view kPasswordNeeded = "encrypted";

// Reads in this order: the text as one JSON value; its string "format"; the
// document of that format (for an encrypted one: the wrapper, then the
// password, the decryption, UTF-8, then the inner document read from its
// text). An empty password is a password. Checks the encrypted wrapper's
// version before asking for the password (a file of a newer program is refused
// unopened), not the document's, nor its content. The text is the file's
// whole content, taken over: an encrypted file's text is let go once its
// payload is taken, before the payload is decrypted.
Result<ParsedExportFile> parse_export_file(std::string text,
                                           const std::optional<std::string>& password,
                                           std::uint32_t rounds = kPayloadKeyRounds);

// The script of a single script's file holds a name or code, either of them
// blank but not both: a file without its script record reads as one holding
// neither. Else "Script name and code are required".
Status check_single_script(std::string_view name, std::string_view code);

// A version this program reads (a file's, a wrapper's): up to 1, else
// "Unsupported version".
Status check_export_version(std::uint32_t version);

}  // namespace dovex::exchange
