/*
 * Encodes bytes as base64, either in the standard padded form or in the URL-safe unpadded form,
 * and decodes only the standard padded form. Both encoders share encode_with and differ only in
 * the alphabet and in whether '=' is appended. The decoder builds its reverse lookup from the
 * standard alphabet once, on its first call.
 */
#include "util/base64.hpp"

#include <array>
#include <cstdint>

namespace tolv::base64 {
namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode_with(std::string_view in, const char* alphabet, bool pad) {
    std::string out;
    // Reserves the padded length, which is 4 characters per started 3-byte group; for example, 5
    // bytes reserve 8.
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        std::uint32_t v = (static_cast<std::uint8_t>(in[i]) << 16) | (static_cast<std::uint8_t>(in[i + 1]) << 8) |
                          static_cast<std::uint8_t>(in[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // A 1-byte tail yields 2 characters plus '==' when padded, and a 2-byte tail yields 3
    // characters plus '='. Unpadded output just stops.
    std::size_t rest = in.size() - i;
    if (rest) {
        std::uint32_t v = static_cast<std::uint8_t>(in[i]) << 16;
        if (rest == 2) v |= static_cast<std::uint8_t>(in[i + 1]) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (rest == 2) out += alphabet[(v >> 6) & 63];
        if (pad) out.append(rest == 1 ? 2 : 1, '=');
    }
    return out;
}

}  // namespace

std::string encode(std::string_view bytes) { return encode_with(bytes, kStd, true); }
std::string encode_url(std::string_view bytes) { return encode_with(bytes, kUrl, false); }

std::optional<std::string> decode(std::string_view text) {
    // Empty text passes this check and decodes to an empty string.
    if (text.size() % 4 != 0) return std::nullopt;
    static const std::array<int, 256> table = [] {
        std::array<int, 256> t{};
        t.fill(-1);
        for (int k = 0; k < 64; ++k) t[static_cast<unsigned char>(kStd[k])] = k;
        return t;
    }();
    std::size_t pad = 0;
    // Only the last two characters can count as padding. An '=' anywhere earlier maps to -1 in the
    // table and fails the decode.
    if (!text.empty() && text.back() == '=') ++pad;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            char c = text[i + k];
            bool in_pad = i + k >= text.size() - pad;
            if (in_pad) {
                if (c != '=') return std::nullopt;
                // A padding position still shifts in six zero bits, so each group's three bytes
                // stay aligned. The surplus bytes are cut off after the loop.
                v <<= 6;
                continue;
            }
            int d = table[static_cast<unsigned char>(c)];
            if (d < 0) return std::nullopt;
            v = (v << 6) | static_cast<std::uint32_t>(d);
        }
        out += static_cast<char>((v >> 16) & 0xFF);
        out += static_cast<char>((v >> 8) & 0xFF);
        out += static_cast<char>(v & 0xFF);
    }
    // Drops one output byte per '=': a final group ending in '==' carries one real byte, and one
    // ending in '=' carries two.
    out.resize(out.size() - pad);
    return out;
}

}  // namespace tolv::base64
