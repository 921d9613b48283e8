#pragma once
// Text rules shared by every subsystem: UTF-8 repair, UTF-16, Unicode
// lower-casing, file-name comparison and white space (tables generated from
// ICU, the same on every build), ASCII helpers.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>


namespace tolv::text {

// Invalid UTF-8 sequences become U+FFFD (one per maximal bad subpart).
std::string repair_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Valid text kept, each byte of an invalid sequence written "\xff": for
// naming what cannot be shown, never mistaken for another such name.
std::string escape_invalid_utf8(std::string_view bytes);

// UTF-16 <-> UTF-8; unpaired surrogates become U+FFFD.
std::string from_utf16(std::u16string_view s);
std::u16string to_utf16(std::string_view utf8);
// No unpaired surrogate.
bool is_valid_utf16(std::u16string_view s);
// As from_utf16, with each unpaired surrogate written "\ud800".
std::string escape_invalid_utf16(std::u16string_view s);
// Length in UTF-16 code units of valid-or-repaired UTF-8.
std::size_t utf16_length(std::string_view utf8);

// Full Unicode lower-case mapping as ICU's root locale gives it: "İ" becomes
// "i" and a combining dot, a capital sigma ending a word becomes final sigma
// (input repaired first).
std::string lower(std::string_view utf8);
std::string ascii_lower(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);

// File names as NTFS compares them: each UTF-16 code unit through one
// upper-case table (the simple one-to-one upper-case mapping of the BMP), so
// the Kelvin sign stays apart from "k" and final sigma meets sigma; the code
// units of a character beyond the BMP compare as they are.
char16_t name_upper(char16_t unit);
// The text with every code unit upper-cased so: two names are one file name
// exactly when their folds are equal. Bytes that are not valid UTF-8 stay as
// they are, so two different such names never meet.
std::string fold_name(std::string_view utf8);
bool names_equal(std::string_view a, std::string_view b);

// Unicode white space (White_Space property) trimmed at both ends.
std::string_view trim(std::string_view utf8);
bool is_unicode_space(char32_t c);
// Byte offset of the first Unicode white-space character, npos when none.
std::size_t find_space(std::string_view utf8);

bool contains_nul(std::string_view s);

// Two lower-case hex digits per byte.
std::string hex_lower(std::span<const std::uint8_t> bytes);

}  // namespace tolv::text
