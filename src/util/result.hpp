#pragma once
// Command bodies answer a value or a plain error text; nothing crosses a
// command boundary as an exception.
#include <cstring>
#include <expected>
#include <string>
#include <string_view>

namespace tolv {

template <class T>
using Result = std::expected<T, std::string>;

using Unexpected = std::unexpected<std::string>;

inline Unexpected fail(std::string text) { return Unexpected(std::move(text)); }

// A system failure as the player is shown it: "<message> (os error N)".
inline std::string os_error_text(std::string_view message, int code) {
    return std::string(message) + " (os error " + std::to_string(code) + ")";
}

// The system's text for an error number, as the player is shown it.
inline std::string errno_text(int code) { return os_error_text(std::strerror(code), code); }

}  // namespace tolv
