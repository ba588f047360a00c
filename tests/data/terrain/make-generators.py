#!/usr/bin/env python3
"""Reference grids of the terrain generators, written independently of the engine.

Run from this folder:  python3 make-generators.py
Writes generators.json (every case: its parameters, the grid as float32 bit patterns in
x-major order, the grey picture bytes row by row) and mandelbrot.png (the whole 512 x 512
picture, grey, made with Pillow). Needs python3-numpy and python3-pil.

The random draws come from a scripted source both sides share: an LCG
x := x * 1664525 + 1013904223 (mod 2^32), each step handing out x. Random(n) is
(x * n) >> 32, RandomRange(a, b) adds the same over the span to the smaller bound.
Single-precision steps use numpy float32 scalars, double steps Python floats.
"""
import json
import math
import struct

import numpy as np
from PIL import Image

F = np.float32


class Source:
    def __init__(self, seed):
        self.x = seed & 0xFFFFFFFF

    def raw(self):
        self.x = (self.x * 1664525 + 1013904223) & 0xFFFFFFFF
        return self.x

    def random(self, n):
        if n <= 0:
            return 0
        return (self.raw() * n) >> 32

    def random_range(self, a, b):
        low, span = min(a, b), max(a, b) - min(a, b)
        if span == 0:
            return a
        return low + ((self.raw() * span) >> 32)


def f32(value):
    return F(value)


def grid(w, h):
    return [[F(0.0)] * h for _ in range(w)]


def fraction(src, seed):
    return f32(src.random(seed) / seed)


def average(a, b, c, d):
    s = f32(float(a) + float(b) + float(c) + float(d))
    return s / F(4.0)


def diamond_square(src, n, mseed):
    s = 2 ** n + 1
    d = grid(s, s)
    for x, y in ((0, 0), (0, s - 1), (s - 1, 0), (s - 1, s - 1)):
        d[x][y] = F(1000.0)
    lo = [F(np.finfo(np.float32).max)]
    hi = [F(np.finfo(np.float32).tiny)]
    h = F(500.0)
    last = s - 1
    side = last

    def displaced(avg):
        r = fraction(src, mseed)
        v = (avg + r * (F(2.0) * h)) - h
        hi[0] = max(hi[0], v)
        lo[0] = min(lo[0], v)
        return v

    while side >= 2:
        half = side // 2
        for x in range(0, last, side):
            for y in range(0, last, side):
                d[x + half][y + half] = displaced(
                    average(d[x][y], d[x + side][y], d[x][y + side], d[x + side][y + side]))
        for x in range(0, last, half):
            for y in range((x + half) % side, last, side):
                v = displaced(average(d[(x - half + last) % last][y], d[(x + half) % last][y],
                                      d[x][(y + half) % last], d[x][(y - half + last) % last]))
                d[x][y] = v
                if x == 0:
                    d[last][y] = v
                if y == 0:
                    d[x][last] = v
        side //= 2
        h = h / F(2.0)
    rng = float(hi[0]) - float(lo[0])
    return [[f32((float(v) - float(lo[0])) / rng) for v in col] for col in d]


def hills(src, p):
    s = 2 ** p["Size"] + 1
    d = grid(s, s)
    for _ in range(p["Hills"]):
        cx, cy = src.random(s), src.random(s)
        r = p["MinRadius"] + src.random(p["MaxRadius"])
        k = src.random(500)
        f = f32(k / 1000)
        if r == 0:
            continue
        r2 = r * r
        for i in range(s):
            for j in range(s):
                d2 = (i - cx) ** 2 + (j - cy) ** 2
                v = f32((r2 - d2) / r2 * float(f))
                if v >= 0:
                    d[i][j] = min(max(d[i][j] + v, F(0.0)), F(1.0))
    return d


def plateaus(src, p):
    n = p["Size"]
    s = 2 ** n + 1
    d = diamond_square(src, n, p["MSeed"])
    for _ in range(p["Plateaus"]):
        cx, cy = src.random(s), src.random(s)
        radius = src.random_range(p["MinSize"], p["MaxSize"])
        low = round(float(f32(p["MinHeight"])) * 1000.0)
        high = round(float(f32(p["MaxHeight"])) * 1000.0)
        value = f32(src.random_range(low, high) / 1000.0)

        def fill(a, b):
            if 0 <= a < s and 0 <= b < s:
                if not p["Inverted"]:
                    if value > d[a][b]:
                        d[a][b] = value
                else:
                    d[a][b] = max(d[a][b] - value, F(0.0))

        x, y, e = 0, radius, 1 - radius
        while x < y:
            if e < 0:
                e += 2 * x + 3
            else:
                e += 2 * x - 2 * y + 5
                y -= 1
            for a0, a1, b in ((cx - x, cx + x, cy - y), (cx - y, cx + y, cy - x),
                              (cx - y, cx + y, cy + x), (cx - x, cx + x, cy + y)):
                for a in range(a0, a1 + 1):
                    fill(a, b)
            x += 1
    return d


def overlay(src, d, n, p):
    if not p["DiamondSquareEnabled"] or f32(p["DiamondSquareFactor"]) == 0:
        return
    o = diamond_square(src, n, p["MSeed"])
    factor = float(f32(p["DiamondSquareFactor"]))
    for x in range(len(d)):
        for y in range(len(d[x])):
            v = f32(float(d[x][y]) + float(o[x][y]) * factor)
            d[x][y] = F(1.0) if v > 1 else v


def noise(x, y):
    n = int(math.trunc(x + y * 57.0)) & 0xFFFFFFFF
    n = ((n << 13) & 0xFFFFFFFF) ^ n
    t = (n * ((n * n * 15731 + 789221) & 0xFFFFFFFF) + 1376312589) & 0x7FFFFFFF
    return 1.0 - t / 1073741824.0


def smoothed(x, y):
    corners = (noise(x - 1, y - 1) + noise(x + 1, y - 1) + noise(x - 1, y + 1) + noise(x + 1, y + 1)) / 16.0
    sides = (noise(x - 1, y) + noise(x + 1, y) + noise(x, y - 1) + noise(x, y + 1)) / 8.0
    return corners + sides + noise(x, y) / 4.0


def interpolated(x, y, kind):
    ix, iy = math.trunc(x), math.trunc(y)
    fx, fy = x - ix, y - iy
    a, b = smoothed(ix, iy), smoothed(ix + 1, iy)
    c, d = smoothed(ix, iy + 1), smoothed(ix + 1, iy + 1)

    def lin(a, b, t):
        return a * (1 - t) + b * t

    def cos_(a, b, t):
        f = (1 - math.cos(t * math.pi)) * 0.5
        return a * (1 - f) + b * f

    def cub(a, b, c, d, t):
        p = (d - c) - (a - b)
        q = (a - b) - p
        r = c - a
        return p * t * t * t + q * t * t + r * t + b

    if kind == "Linear":
        return lin(lin(a, b, fx), lin(c, d, fx), fy)
    if kind == "Cosine":
        return cos_(cos_(a, b, fx), cos_(c, d, fx), fy)
    return cub(a, b, c, d, fx) + cub(a, b, c, d, fy)


def perlin(src, p):
    n = p["Size"]
    s = 2 ** n + 1
    d = grid(s, s)
    for j in range(s):
        for i in range(s):
            total, freq = 0.0, 1.0
            for octave in range(2):
                r = src.random(50) / 100.0
                amp = 1.0 if octave == 0 else float(f32(r))
                total += interpolated(i * freq, j * freq, p["Interpolation"]) * amp
                freq *= 2.0
            c = min(max((total + 1.0) * 255.0 / 2.0, 0.0), 255.0)
            d[j][i] = f32(c / 255.0 * float(f32(p["Intensity"])))
    overlay(src, d, n, p)
    return d


MAX_WALK_STEPS = 10000


def brownian(src, p):
    n = p["Size"]
    s = 2 ** n + 1
    d = grid(s, s)

    def deposit():
        k = round(float(f32(p["MinHeight"])) * 1000.0) + src.random(round(float(f32(p["MaxHeight"])) * 1000.0))
        return f32(k / 1000.0)

    sx, sy = src.random(s), src.random(s)
    d[sx][sy] = deposit()
    for _ in range(p["Particles"]):
        px, py = src.random(s), src.random(s)
        for _step in range(MAX_WALK_STEPS):
            dx = px + src.random(3) - 1
            dy = py + src.random(3) - 1
            if dx < 0 or dx >= s:
                px = src.random(s)
                continue
            if dy < 0 or dy >= s:
                py = src.random(s)
                continue
            if abs(d[dx][dy]) < F(0.0001):
                d[px][py] = deposit()
                break
            px, py = dx, dy
    overlay(src, d, p["Size"], p)
    return d


def mandelbrot():
    side, step = 512, F(0.0078125)
    xs = np.arange(side, dtype=np.float32)
    cr = (xs * step - F(2.5))[:, None] * np.ones((1, side), np.float32)
    ci = (xs * step - F(2.0))[None, :] * np.ones((side, 1), np.float32)
    ci = np.where(np.abs(ci) < step / F(2.0), F(0.0), ci).astype(np.float32)
    zr = np.zeros((side, side), np.float32)
    zi, zr2, zi2 = zr.copy(), zr.copy(), zr.copy()
    iters = np.zeros((side, side), np.int32)
    for _ in range(200):
        live = (zr2 + zi2) < F(4.0)
        nzi = F(2.0) * zr * zi + ci
        nzr = zr2 - zi2 + cr
        zi = np.where(live, nzi, zi).astype(np.float32)
        zr = np.where(live, nzr, zr).astype(np.float32)
        zr2 = (zr * zr).astype(np.float32)
        zi2 = (zi * zi).astype(np.float32)
        iters += live
    return np.where(iters == 200, 0, 255).astype(np.uint8)  # [x][y]


def grey(v):
    return int(np.rint(F(v) * F(255.0))) & 0xFF


def bits(v):
    return struct.unpack("<I", struct.pack("<f", float(v)))[0]


GENERATORS = {"Hill": hills, "DiamondSquare": None, "Plateau": plateaus, "PerlinNoise": perlin,
              "Brownian": brownian}

PLAIN = {"DiamondSquareEnabled": False, "DiamondSquareFactor": 1.0, "MSeed": 1000}
CASES = [
    ("diamond-square N=1", 11, "DiamondSquare", {"Size": 1, "MSeed": 1000}),
    ("diamond-square N=2", 12, "DiamondSquare", {"Size": 2, "MSeed": 1000}),
    ("diamond-square N=3 seed 7", 13, "DiamondSquare", {"Size": 3, "MSeed": 7}),
    ("plateaus raise, clipped at the border", 21, "Plateau",
     {"Size": 4, "MSeed": 1000, "Plateaus": 5, "MinSize": 3, "MaxSize": 9, "MinHeight": 0.25,
      "MaxHeight": 1.0, "Inverted": False}),
    ("plateaus inverted, floor 0", 22, "Plateau",
     {"Size": 4, "MSeed": 1000, "Plateaus": 5, "MinSize": 3, "MaxSize": 9, "MinHeight": 0.6,
      "MaxHeight": 1.0, "Inverted": True}),
    ("hills saturate", 31, "Hill", {"Size": 3, "Hills": 40, "MinRadius": 6, "MaxRadius": 8}),
    ("hills radius range", 32, "Hill", {"Size": 4, "Hills": 6, "MinRadius": 2, "MaxRadius": 5}),
    ("hills of radius 0 skipped", 33, "Hill", {"Size": 2, "Hills": 5, "MinRadius": 0, "MaxRadius": 1}),
    ("perlin linear", 41, "PerlinNoise", dict(PLAIN, Size=2, Intensity=0.25, Interpolation="Linear")),
    ("perlin cosine", 41, "PerlinNoise", dict(PLAIN, Size=2, Intensity=0.25, Interpolation="Cosine")),
    ("perlin cubic", 41, "PerlinNoise", dict(PLAIN, Size=2, Intensity=0.5, Interpolation="Cubic")),
    ("perlin overlay factor 0", 41, "PerlinNoise",
     dict(PLAIN, Size=2, Intensity=0.25, Interpolation="Cosine", DiamondSquareEnabled=True,
          DiamondSquareFactor=0.0)),
    ("perlin with overlay", 42, "PerlinNoise",
     {"Size": 3, "Intensity": 0.25, "Interpolation": "Cosine", "DiamondSquareEnabled": True,
      "DiamondSquareFactor": 0.75, "MSeed": 1000}),
    ("brownian ends on a full grid", 51, "Brownian",
     dict(PLAIN, Size=1, Particles=80, MinHeight=0.01, MaxHeight=0.05)),
    ("brownian with overlay", 52, "Brownian",
     {"Size": 2, "Particles": 12, "MinHeight": 0.01, "MaxHeight": 0.05, "DiamondSquareEnabled": True,
      "DiamondSquareFactor": 0.5, "MSeed": 1000}),
]


def run(kind, seed, p):
    src = Source(seed)
    if kind == "DiamondSquare":
        return diamond_square(src, p["Size"], p["MSeed"])
    return GENERATORS[kind](src, p)


def main():
    cases = []
    for name, seed, kind, params in CASES:
        d = run(kind, seed, params)
        w, h = len(d), len(d[0])
        cases.append({
            "Name": name, "Seed": seed, "Generator": kind, "Parameters": params,
            "Width": w, "Height": h,
            "Bits": [bits(d[x][y]) for x in range(w) for y in range(h)],
            "Grey": [grey(d[x][y]) for y in range(h) for x in range(w)],
        })
    samples = [(0, 0), (1, 0), (0, 1), (7, -3), (-12, 5), (1000, 1000), (40000, 3), (-70000, -9)]
    noise_values = [{"X": x, "Y": y, "Bits": "%016x" % struct.unpack("<Q", struct.pack("<d", noise(x, y)))[0]}
                    for x, y in samples]
    with open("generators.json", "w") as out:
        json.dump({"Cases": cases, "Noise": noise_values}, out, indent=1)
        out.write("\n")
    Image.fromarray(mandelbrot().T.copy(), mode="L").save("mandelbrot.png", optimize=True)


if __name__ == "__main__":
    main()
