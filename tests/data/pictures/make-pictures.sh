#!/usr/bin/env bash
# Makes the pictures the decoding tests read. Needs python3 with Pillow (python3-pil) and
# ImageMagick 6 (imagemagick). The tests compute the same patterns and compare pixels.
#   pattern: 7 x 5, pixel (x, y) has colour COLOURS[(x + 3y) % 12], alpha ALPHAS[(x + y) % 5]
#   gray:    7 x 5, pixel (x, y) has level (37x + 51y) % 256
#   regions: 32 x 32, four flat 16 x 16 squares of COLOURS[0], [1], [2], [3] (left to right, top
#            to bottom), for the lossy JPEG
#   mono:    7 x 5, pixel (x, y) white when x + y is odd
set -euo pipefail
cd "$(dirname "$0")"
python3 - <<'PY'
from PIL import Image
COLOURS = [(255, 0, 0), (0, 160, 0), (0, 0, 255), (255, 255, 0), (0, 255, 255), (255, 0, 255),
           (255, 255, 255), (0, 0, 0), (200, 100, 50), (16, 32, 64), (128, 128, 128), (90, 220, 130)]
ALPHAS = [255, 128, 0, 255, 64]
W, H = 7, 5
rgba = Image.new("RGBA", (W, H))
gray = Image.new("L", (W, H))
mono = Image.new("1", (W, H))
for y in range(H):
    for x in range(W):
        rgba.putpixel((x, y), COLOURS[(x + 3 * y) % 12] + (ALPHAS[(x + y) % 5],))
        gray.putpixel((x, y), (37 * x + 51 * y) % 256)
        mono.putpixel((x, y), 255 if (x + y) % 2 else 0)
rgb = rgba.convert("RGB")
regions = Image.new("RGB", (32, 32))
for y in range(32):
    for x in range(32):
        regions.putpixel((x, y), COLOURS[x // 16 + 2 * (y // 16)])
rgba.save("rgba.png")
rgb.save("rgb.png")
gray.save("gray.png")
rgb.quantize(12).save("palette.png")
rgb.save("rgb24.bmp")
rgb.quantize(12).save("palette8.bmp")
mono.save("mono1.bmp")
regions.save("regions.png")
regions.save("baseline444.jpg", quality=95, subsampling=0)
regions.save("progressive420.jpg", quality=95, subsampling=2, progressive=True)
regions.convert("L").save("gray.jpg", quality=95)
rgba.save("rgba-lzw.tif", compression="tiff_lzw")
gray.save("gray-deflate.tif", compression="tiff_adobe_deflate")
PY
convert rgba.png -strip -define png:bit-depth=16 -define png:color-type=6 rgba16.png
convert rgba.png -strip -interlace PNG PNG32:interlaced.png
convert rgba.png -channel A -threshold 50% +channel -transparent-color black gif-transparent.png
convert gif-transparent.png transparent.gif
convert rgb.png -interlace GIF interlaced.gif
# Noise of four colours: enough codes that the code width reaches 12 bits and the encoder starts
# its table over once, its end code in the data's last byte.
convert -size 192x128 xc:gray -seed 7 +noise Random -colors 4 +dither noise4.gif
convert rgba.png rgba32.bmp
convert rgb.png -define bmp:subtype=RGB565 rgb565.bmp
convert rgb.png -colors 12 -type Palette BMP3:palette4.bmp
convert rgb.png BMP2:core24.bmp
convert rgb.png -compress None rgb-none.tif
convert rgb.png -compress None -define tiff:rows-per-strip=2 rgb-strips.tif
convert rgba.png -compress Zip -define tiff:tile-geometry=16x16 rgba-tiled.tif
convert rgb.png -flip -compress None -orient BottomLeft rgb-bottomup.tif
convert rgba.png -define tiff:alpha=associated -compress None rgba-associated.tif
# The progressive picture with one band's first pass and its refinement repeated 50 times: more
# scans than the decoder accepts, in an order libjpeg finds consistent.
python3 - <<'PY'
data = open("progressive420.jpg", "rb").read()
scans, at = [], data.find(b"\xff\xda")
while at >= 0:
    count = data[at + 4]
    components = data[at + 5:at + 5 + 2 * count:2]
    start, end, approximation = data[at + 5 + 2 * count:at + 8 + 2 * count]
    following = data.find(b"\xff", at + 2 + int.from_bytes(data[at + 2:at + 4], "big"))
    while data[following + 1] == 0 or 0xD0 <= data[following + 1] <= 0xD7:
        following = data.find(b"\xff", following + 2)
    scans.append(((components, start, end), approximation, data[at:following]))
    at = data.find(b"\xff\xda", following)
first = next(s for s in scans if s[0][1] > 0 and s[1] == 0x01)
refinement = next(s for s in scans if s[0] == first[0] and s[1] == 0x10)
end = data.rfind(b"\xff\xd9")
open("many-scans.jpg", "wb").write(data[:end] + (first[2] + refinement[2]) * 50 + data[end:])
PY
rm gif-transparent.png
# Compressions with no known best rate, in strips and in tiles, and JPEG in TIFF.
convert rgb.png -compress LZMA -define tiff:rows-per-strip=2 rgb-lzma-strips.tif
convert rgba.png -compress LZMA -define tiff:tile-geometry=16x16 rgba-lzma-tiled.tif
convert regions.png -compress JPEG -quality 95 regions-jpeg.tif
