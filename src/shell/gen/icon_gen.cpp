// Draws the product mark (a white T in a red hexagon on a near-black rounded
// square) as 32x32 RGBA and writes it as a C++ array. Run at build time so
// the picture lives as code, not as a binary file in the tree.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>

namespace {

constexpr int kSize = 32;
constexpr int kSub = 8;  // samples per axis per pixel

struct Rgba {
    double r, g, b, a;
};

bool in_rounded_square(double x, double y) {
    constexpr double r = 6.0, lo = 0.5, hi = kSize - 0.5;
    double cx = std::clamp(x, lo + r, hi - r), cy = std::clamp(y, lo + r, hi - r);
    double dx = x - cx, dy = y - cy;
    return x >= lo && x <= hi && y >= lo && y <= hi && dx * dx + dy * dy <= r * r;
}

bool in_hexagon(double x, double y) {
    // Pointy-top regular hexagon centred in the icon.
    constexpr double cx = 16.0, cy = 16.0, R = 13.5;
    const double pi = std::acos(-1.0);
    double px = x - cx, py = y - cy;
    for (int k = 0; k < 6; ++k) {
        double ang = pi / 6.0 + k * pi / 3.0;  // edge normals
        double nx = std::cos(ang), ny = std::sin(ang);
        if (px * nx + py * ny > R * std::cos(pi / 6.0)) return false;
    }
    return true;
}

bool in_letter(double x, double y) {
    bool bar = x >= 9.5 && x <= 22.5 && y >= 9.0 && y <= 12.5;
    bool stem = x >= 14.25 && x <= 17.75 && y >= 9.0 && y <= 23.5;
    return bar || stem;
}

Rgba sample(double x, double y) {
    if (in_letter(x, y)) return {1.0, 1.0, 1.0, 1.0};
    if (in_hexagon(x, y)) return {0.86, 0.13, 0.17, 1.0};
    if (in_rounded_square(x, y)) return {0.07, 0.06, 0.07, 1.0};
    return {0, 0, 0, 0};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: icon_gen OUTPUT.cpp\n";
        return 2;
    }
    std::ofstream out(argv[1]);
    out << "// Generated at build time by icon_gen: the 32x32 RGBA window icon.\n"
           "#include \"shell/icon.hpp\"\n\nnamespace tolv::shell {\n\n"
           "const std::array<std::uint8_t, kIconBytes> kWindowIcon = {\n";
    for (int py = 0; py < kSize; ++py) {
        for (int px = 0; px < kSize; ++px) {
            Rgba acc{0, 0, 0, 0};
            for (int sy = 0; sy < kSub; ++sy)
                for (int sx = 0; sx < kSub; ++sx) {
                    auto s = sample(px + (sx + 0.5) / kSub, py + (sy + 0.5) / kSub);
                    // Premultiplied accumulation keeps edges free of dark fringes.
                    acc.r += s.r * s.a;
                    acc.g += s.g * s.a;
                    acc.b += s.b * s.a;
                    acc.a += s.a;
                }
            double n = kSub * kSub;
            double a = acc.a / n;
            auto chan = [&](double v) { return a > 0 ? int(std::lround(std::clamp(v / acc.a, 0.0, 1.0) * 255)) : 0; };
            out << chan(acc.r) << ',' << chan(acc.g) << ',' << chan(acc.b) << ',' << int(std::lround(a * 255)) << ',';
        }
        out << '\n';
    }
    out << "};\n\n}  // namespace tolv::shell\n";
    return out ? 0 : 1;
}
