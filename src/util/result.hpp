#pragma once
// Command bodies answer a value or a plain error text; nothing crosses a
// command boundary as an exception.
#include <cstring>
#include <expected>
#include <string>

namespace tolv {

template <class T>
using Result = std::expected<T, std::string>;

using Unexpected = std::unexpected<std::string>;

inline Unexpected fail(std::string text) { return Unexpected(std::move(text)); }

// The system's text for an error number, as the player is shown it.
inline std::string errno_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace tolv
