#!/usr/bin/env python3
"""Paints the home screen's background: a hazy city skyline at sunset seen
from a hillside, 1920x1080, written as a progressive JPEG.

Only the standard library draws; ImageMagick's `convert` encodes the raw
pixels. The random generator is seeded, so the picture is the same on
every run.

    python3 scripts/city.py assets/city.jpg
"""

import math
import random
import subprocess
import sys

W, H = 1920, 1080
HORIZON = 612            # where the far plain meets the sky
SUN = (1215.0, 590.0)    # low sun, half behind the far hills
SUN_R = 44.0

rng = random.Random(0x70_1a_4e)


def lerp(a, b, t):
    return a + (b - a) * t


def mix(c1, c2, t):
    return (lerp(c1[0], c2[0], t), lerp(c1[1], c2[1], t), lerp(c1[2], c2[2], t))


def smooth(t):
    return t * t * (3 - 2 * t)


def clamp01(t):
    return 0.0 if t < 0 else 1.0 if t > 1 else t


class Noise1D:
    """Smooth value noise along one axis, summed over octaves."""

    def __init__(self, seed, size=4096):
        r = random.Random(seed)
        self.v = [r.random() for _ in range(size)]
        self.n = size

    def at(self, x):
        i = math.floor(x)
        f = smooth(x - i)
        a = self.v[i % self.n]
        b = self.v[(i + 1) % self.n]
        return lerp(a, b, f)

    def fbm(self, x, octaves=5):
        s, amp, norm, freq = 0.0, 1.0, 0.0, 1.0
        for _ in range(octaves):
            s += amp * self.at(x * freq)
            norm += amp
            amp *= 0.5
            freq *= 2.07
        return s / norm


class Noise2D:
    """Smooth value noise on a lattice, summed over octaves."""

    def __init__(self, seed, size=256):
        r = random.Random(seed)
        self.v = [r.random() for _ in range(size * size)]
        self.n = size

    def at(self, x, y):
        n = self.n
        xi, yi = math.floor(x), math.floor(y)
        fx, fy = smooth(x - xi), smooth(y - yi)
        x0, x1 = xi % n, (xi + 1) % n
        y0, y1 = (yi % n) * n, ((yi + 1) % n) * n
        v = self.v
        top = lerp(v[y0 + x0], v[y0 + x1], fx)
        bot = lerp(v[y1 + x0], v[y1 + x1], fx)
        return lerp(top, bot, fy)

    def fbm(self, x, y, octaves=4):
        s, amp, norm, freq = 0.0, 1.0, 0.0, 1.0
        for _ in range(octaves):
            s += amp * self.at(x * freq, y * freq)
            norm += amp
            amp *= 0.5
            freq *= 2.03
        return s / norm


# Sky colours from the zenith down to the horizon glow.
SKY_STOPS = [
    (0.00, (22, 10, 30)),
    (0.22, (52, 16, 40)),
    (0.42, (118, 30, 46)),
    (0.60, (196, 68, 52)),
    (0.78, (236, 122, 66)),
    (0.92, (252, 170, 96)),
    (1.00, (255, 204, 140)),
]


def sky_colour(y):
    t = clamp01(y / HORIZON)
    for (t0, c0), (t1, c1) in zip(SKY_STOPS, SKY_STOPS[1:]):
        if t <= t1:
            return mix(c0, c1, smooth((t - t0) / (t1 - t0)))
    return SKY_STOPS[-1][1]


HAZE = (232, 132, 98)  # warm dust lit by the low sun


def paint_sky(img):
    clouds = Noise2D(11)
    sx, sy = SUN
    for y in range(H):
        base = sky_colour(min(y, HORIZON))
        row = img[y]
        for x in range(W):
            r, g, b = base
            # Sun glow: a wide warm halo and a tight bright core.
            dx, dy = (x - sx) / 1.0, (y - sy) * 1.6
            d = math.sqrt(dx * dx + dy * dy)
            halo = math.exp(-d / 360.0) * 0.55 + math.exp(-d / 90.0) * 0.6
            r += (255 - r) * halo
            g += (196 - g) * halo * 0.85
            b += (130 - b) * halo * 0.55
            if y < HORIZON + 40:
                # Long thin clouds, lit pink-orange from below.
                band = clamp01(1.0 - abs(y - 330) / 300.0)
                n = clouds.fbm(x / 260.0, y / 38.0, 4)
                c = clamp01((n - 0.5) * 3.2) * band * 0.55
                lit = clamp01(y / HORIZON) ** 1.5
                cr, cg, cb = lerp(70, 255, lit), lerp(30, 150, lit), lerp(52, 120, lit)
                r, g, b = lerp(r, cr, c), lerp(g, cg, c), lerp(b, cb, c)
            row[x] = [r, g, b]
    # The sun disc itself, softly edged.
    for y in range(int(sy - SUN_R - 3), int(sy + SUN_R + 3)):
        for x in range(int(sx - SUN_R - 3), int(sx + SUN_R + 3)):
            d = math.hypot(x - sx, y - sy)
            a = clamp01(SUN_R + 1.5 - d)
            if a > 0:
                img[y][x] = list(mix(img[y][x], (255, 238, 200), a))


def ridge(noise, x, base, amp, scale):
    return base - amp * noise.fbm(x / scale, 5)


def paint_far_hills(img):
    """Two bands of distant hills, almost lost in the haze."""
    layers = [
        (Noise1D(21), HORIZON - 6, 70, 420.0, 0.78, (120, 52, 70)),
        (Noise1D(22), HORIZON + 14, 46, 260.0, 0.62, (92, 38, 58)),
    ]
    for noise, base, amp, scale, haze, colour in layers:
        for x in range(W):
            top = int(ridge(noise, x, base, amp, scale))
            for y in range(max(top, 0), H):
                depth = clamp01((y - top) / 140.0)
                c = mix(colour, HAZE, haze * (1.0 - 0.5 * depth))
                img[y][x] = list(mix(img[y][x], c, 0.92))


def building_colour(haze):
    return mix((34, 18, 34), HAZE, haze)


def paint_city_layer(img, base, hmin, hmax, wmin, wmax, haze, window, lit_share, seed):
    r = random.Random(seed)
    x = -r.randint(0, wmax)
    while x < W:
        w = r.randint(wmin, wmax)
        # Taller buildings gather towards a downtown left of the sun.
        centre = math.exp(-((x - 760) / 520.0) ** 2)
        h = int(lerp(hmin, hmax, r.random() ** 1.6 * (0.45 + 0.55 * centre)))
        if r.random() < 0.06 * (0.3 + centre):
            h = int(h * 1.7)  # an occasional tower
        top = base - h
        col = building_colour(haze + r.uniform(-0.04, 0.04))
        # Side lit by the sun: a slightly warmer edge on the sun-facing side.
        lit_edge = max(1, w // 9)
        sun_side_right = x < SUN[0]
        for yy in range(max(top, 0), H):
            row = img[yy]
            for xx in range(max(x, 0), min(x + w, W)):
                edge = (xx >= x + w - lit_edge) if sun_side_right else (xx < x + lit_edge)
                c = mix(col, (255, 150, 90), 0.22) if edge and yy < base else col
                row[xx] = list(c)
        # Antenna on tall ones, with a red light.
        if h > hmax * 0.8 and top > 8:
            ax = x + w // 2
            for yy in range(max(top - int(h * 0.18), 0), top):
                if 0 <= ax < W:
                    img[yy][ax] = list(col)
            ly = max(top - int(h * 0.18), 1)
            for dy in (-1, 0, 1):
                for dx in (-1, 0, 1):
                    if 0 <= ax + dx < W:
                        img[ly + dy][ax + dx] = list(mix(img[ly + dy][ax + dx], (255, 60, 60), 0.8 - 0.25 * (abs(dx) + abs(dy))))
        # Windows: a grid of warm lights, some dark.
        ww, wh, gap_x, gap_y = window
        strength = 1.0 - haze * 0.85
        for wy in range(top + gap_y, base - wh, wh + gap_y):
            for wx in range(x + gap_x, x + w - ww - gap_x + 1, ww + gap_x):
                if r.random() >= lit_share:
                    continue
                warmth = r.random()
                lc = mix((255, 196, 110), (255, 236, 190), warmth)
                for yy in range(wy, wy + wh):
                    if not 0 <= yy < H:
                        continue
                    row = img[yy]
                    for xx in range(wx, wx + ww):
                        if 0 <= xx < W:
                            row[xx] = list(mix(row[xx], lc, 0.85 * strength))
        x += w + r.randint(0, max(2, wmin // 3))


def paint_city(img):
    paint_city_layer(img, HORIZON + 46, 14, 90, 10, 26, 0.66, (2, 2, 3, 3), 0.16, 31)
    paint_city_layer(img, HORIZON + 96, 20, 170, 16, 44, 0.47, (2, 3, 4, 4), 0.2, 32)
    paint_city_layer(img, HORIZON + 170, 30, 270, 24, 70, 0.28, (3, 4, 5, 5), 0.24, 33)
    paint_city_layer(img, HORIZON + 255, 12, 80, 30, 90, 0.2, (3, 3, 6, 5), 0.3, 34)


def paint_haze(img):
    """Dust and smog lying over the city, thicker low down and near the sun."""
    fog = Noise2D(41)
    sx = SUN[0]
    for y in range(HORIZON - 120, H):
        row = img[y]
        band = math.exp(-((y - (HORIZON + 120)) / 150.0) ** 2)
        for x in range(W):
            n = fog.fbm(x / 300.0, y / 60.0, 3)
            near_sun = math.exp(-abs(x - sx) / 700.0)
            a = band * (0.28 + 0.35 * n) * (0.65 + 0.35 * near_sun)
            row[x] = list(mix(row[x], HAZE, clamp01(a)))


def paint_hillside(img):
    """The dark slope the viewer stands on, with grass and a few trees."""
    slope = Noise1D(51)
    grass = Noise1D(52)
    edge_y = []
    for x in range(W):
        t = x / W
        # Higher on the left, falling away to the right.
        y = lerp(805, 1010, smooth(t)) - 40 * slope.fbm(x / 300.0, 4)
        y -= 10 * (grass.fbm(x / 3.0, 3) - 0.5)  # ragged grass line
        edge_y.append(y)
    for x in range(W):
        top = edge_y[x]
        for y in range(max(int(top), 0), H):
            depth = clamp01((y - top) / 220.0)
            c = mix((42, 16, 20), (10, 5, 7), depth ** 0.6)
            a = clamp01(y + 1 - top)
            img[y][x] = list(mix(img[y][x], c, a))
        # Rim light where the low sun grazes the crest.
        ty = int(top)
        if 0 <= ty < H:
            img[ty][x] = list(mix(img[ty][x], (255, 140, 80), 0.35))

    # Trees on the slope: rounded crowns on thin trunks, in silhouette.
    r = random.Random(53)
    for _ in range(9):
        x0 = r.choice([r.uniform(20, 520), r.uniform(1500, 1900)])
        base = edge_y[int(x0)] + r.uniform(4, 20)
        height = r.uniform(90, 210)
        crown = height * r.uniform(0.32, 0.45)
        trunk_w = max(2, int(height / 40))
        colour = (16, 7, 10)
        for y in range(int(base - height * 0.55), int(base)):
            for x in range(int(x0 - trunk_w), int(x0 + trunk_w)):
                if 0 <= x < W and 0 <= y < H:
                    img[y][x] = list(colour)
        cy = base - height * 0.7
        blobs = [(x0 + r.uniform(-crown * 0.7, crown * 0.7), cy + r.uniform(-crown * 0.6, crown * 0.4), crown * r.uniform(0.45, 0.8)) for _ in range(7)]
        for bx, by, br in blobs:
            for y in range(int(by - br - 2), int(by + br + 2)):
                if not 0 <= y < H:
                    continue
                row = img[y]
                for x in range(int(bx - br - 2), int(bx + br + 2)):
                    if not 0 <= x < W:
                        continue
                    d = math.hypot(x - bx, y - by) + 6 * (grass.at(x / 4.0 + y / 7.0) - 0.5)
                    a = clamp01(br - d)
                    if a > 0:
                        row[x] = list(mix(row[x], colour, a))


def finish(img):
    """Vignette and fine film grain; returns the raw RGB bytes."""
    out = bytearray(W * H * 3)
    cx, cy = W / 2, H * 0.45
    maxd = math.hypot(cx, cy)
    g = random.Random(61)
    i = 0
    for y in range(H):
        row = img[y]
        for x in range(W):
            r, gg, b = row[x]
            v = 1.0 - 0.38 * (math.hypot(x - cx, y - cy) / maxd) ** 2.2
            n = (g.random() + g.random() - 1.0) * 5.0
            out[i] = max(0, min(255, int(r * v + n)))
            out[i + 1] = max(0, min(255, int(gg * v + n)))
            out[i + 2] = max(0, min(255, int(b * v + n)))
            i += 3
    return bytes(out)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: city.py OUTPUT.jpg")
    img = [[None] * W for _ in range(H)]
    paint_sky(img)
    paint_far_hills(img)
    paint_city(img)
    paint_haze(img)
    paint_hillside(img)
    raw = finish(img)
    ppm = b"P6\n%d %d\n255\n" % (W, H) + raw
    subprocess.run(
        ["convert", "ppm:-", "-strip", "-sampling-factor", "4:2:0", "-quality", "86",
         "-interlace", "Plane", sys.argv[1]],
        input=ppm,
        check=True,
    )


if __name__ == "__main__":
    main()
