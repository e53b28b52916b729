#pragma once

// Default and last values of input fields, between the form the rest of the
// system sees (the read form: plain text, native paths) and the form kept in
// the database (the storage form: portable paths, encrypted).

#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace dovex::db {

// Only these two types, exactly as written, hold paths.
bool is_path_field(std::string_view field_type);

// "" for "", otherwise the encrypted text. A value that cannot be encrypted is
// never stored in clear: the failure is answered instead.
Result<std::string> encrypt_for_storage(std::string_view value);

// The storage form: a path value normalised and made portable, then encrypted.
Result<std::string> encode_field_value(std::string_view field_type, std::string_view value);

// The plain form of a stored text, or no value when it is an encrypted text
// that does not decrypt (another machine's key, damaged data): such a value is
// never handed on as if it were the user's.
std::optional<std::string> decode_field_value(std::string_view stored);

// The read form of a stored column: no value for NULL or an undecryptable text;
// path values with their tokens expanded.
std::optional<std::string> read_field_value(std::string_view field_type,
                                            const std::optional<std::string>& stored);

}  // namespace dovex::db
