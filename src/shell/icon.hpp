#pragma once
// The default window icon: 32x32 pixels, 8-bit RGBA, rows from the top.
#include <array>
#include <cstdint>

namespace tolv::shell {

inline constexpr int kIconSize = 32;
inline constexpr std::size_t kIconBytes = kIconSize * kIconSize * 4;

extern const std::array<std::uint8_t, kIconBytes> kWindowIcon;

}  // namespace tolv::shell
