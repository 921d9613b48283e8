#pragma once
// Command bodies answer a value or a plain error text; nothing crosses a
// command boundary as an exception.
#include <expected>
#include <string>

namespace tolv {

template <class T>
using Result = std::expected<T, std::string>;

using Unexpected = std::unexpected<std::string>;

inline Unexpected fail(std::string text) { return Unexpected(std::move(text)); }

}  // namespace tolv
