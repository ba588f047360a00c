#!/usr/bin/env bash
# Makes the DDS and TGA files other programs write, for tests/imaging/ImageFilesOutside_test.cpp.
# Tools (Debian 12): ImageMagick 6.9.11 (convert-im6.q16), Pillow 9.4 (/usr/bin/python3),
# netpbm 11.01 (pamtotga, ppmtotga), nvidia-texture-tools 2.0.8 (nvcompress, nvassemble).
# Run in this folder: bash make-image-files.sh
set -euo pipefail
IM=convert-im6.q16
PY=/usr/bin/python3

# The sources: 16x16 RGBA and RGB gradients (odd 13x7 for the pitch of ImageMagick's rows), a
# gray ramp and a 6-colour picture.
$PY - <<'PYEOF'
from PIL import Image
def grad(w, h, alpha):
    im = Image.new('RGBA', (w, h))
    for y in range(h):
        for x in range(w):
            im.putpixel((x, y), (x * 255 // max(w - 1, 1), y * 255 // max(h - 1, 1), (x * 8 + y * 8) % 256,
                                 (255 - (x + y) * 8) % 256 if alpha else 255))
    return im
grad(16, 16, True).save('source-rgba.png')
grad(16, 16, False).convert('RGB').save('source-rgb.png')
grad(13, 7, False).convert('RGB').save('source-odd.png')
g = Image.new('L', (16, 16))
for y in range(16):
    for x in range(16):
        g.putpixel((x, y), (x * 16 + y) % 256)
g.save('source-gray.png')
p = Image.new('RGB', (16, 16))
colours = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0), (0, 255, 255), (20, 40, 60)]
for y in range(16):
    for x in range(16):
        p.putpixel((x, y), colours[(x // 3 + y // 5) % 6])
p.save('source-six.png')

# Pillow's TGA writer: bottom-up unless told otherwise, RLE on request, LA as 16-bit gray.
rgba = Image.open('source-rgba.png')
rgba.save('pil-32.tga')
rgba.save('pil-32-rle-top.tga', rle=True, orientation=1)
Image.open('source-rgb.png').save('pil-24-rle.tga', rle=True)
Image.open('source-gray.png').save('pil-8-gray.tga')
la = Image.open('source-gray.png').convert('LA')
la.putalpha(Image.open('source-rgba.png').getchannel('A'))
la.save('pil-16-gray-alpha.tga')
six = Image.open('source-six.png').convert('P', palette=Image.ADAPTIVE, colors=6)
six.save('pil-8-cmap24.tga')
pa = six.copy()
pa.putpalette(six.getpalette()[:18] + [0] * (768 - 18))
pa.info['transparency'] = 0
pa.convert('RGBA').quantize(6).save('pil-8-cmap-rle.tga', rle=True)
rgba.save('pil-rgba.dds')
PYEOF

# ImageMagick: bottom-up rows (descriptor 0 or 0x08), RLE, gray and colour-mapped.
$IM source-rgb.png im-24.tga
$IM source-rgba.png im-32.tga
$IM source-rgb.png -compress RLE im-24-rle.tga
$IM source-gray.png -type Grayscale im-8-gray.tga
$IM source-six.png -type Palette im-8-cmap.tga
$IM source-rgb.png -define dds:compression=none -define dds:mipmaps=0 im-rgb.dds
$IM source-odd.png -define dds:compression=none -define dds:mipmaps=0 im-odd.dds
$IM source-rgb.png -define dds:compression=dxt1 -define dds:mipmaps=0 im-dxt1.dds
$IM source-rgba.png -define dds:compression=dxt5 -define dds:mipmaps=0 im-dxt5.dds
# Full mip chains with the pitch flag and unpadded rows: one solid colour, so that a level read
# from the wrong place shows in its colours (16x4 has levels of 2x1 and 1x1, rows of 6 and 3
# bytes); and a 64x64 gradient of 7 levels.
$IM -size 16x16 'xc:rgb(10,200,60)' -define dds:compression=none -define dds:mipmaps=8 im-24-mips.dds
$IM -size 16x4 'xc:rgb(10,200,60)' -define dds:compression=none -define dds:mipmaps=8 im-24-mips-16x4.dds
$IM -size 16x16 'xc:rgba(10,200,60,0.5)' -define dds:compression=none -define dds:mipmaps=8 im-32-mips.dds
$IM -size 64x64 gradient:red-blue -define dds:compression=none -define dds:mipmaps=8 im-24-mips-64.dds
$IM -size 64x64 gradient:red-blue source-gradient-64.png

# netpbm: colour maps with 16- and 24-bit entries, raw and RLE true colour, gray.
$PY -c "
from PIL import Image
Image.open('source-rgb.png').save('source-rgb.ppm')
Image.open('source-gray.png').save('source-gray.pgm')
Image.open('source-six.png').save('source-six.ppm')"
ppmtotga -rgb -norle source-rgb.ppm > pbm-24.tga
ppmtotga -rgb source-rgb.ppm > pbm-24-rle.tga
pamtotga -mono source-gray.pgm > pbm-8-gray-rle.tga
pamtotga -cmap source-six.ppm > pbm-8-cmap24-rle.tga
pamtotga -cmap16 -norle source-six.ppm > pbm-8-cmap16.tga
rm -f source-rgb.ppm source-gray.pgm source-six.ppm

# nvcompress: the five block formats and RGBA, with mipmaps; nvassemble: a cube map.
for f in bc1 bc2 bc3 bc4 bc5 rgb; do
  nvcompress -$f source-rgba.png nv-$f.dds > /dev/null
done
# An odd size's chain: 13x7, 6x3, 3x1, 1x1.
nvcompress -rgb source-odd.png nv-rgb-odd.dds > /dev/null
$PY -c "
from PIL import Image
for i in range(6):
    Image.new('RGBA', (8, 8), (i * 40, 255 - i * 40, i * 20, 255)).save(f'face{i}.png')"
nvassemble -cube face0.png face1.png face2.png face3.png face4.png face5.png -o nv-cube.dds > /dev/null
rm -f face*.png

# DDS files with pixel masks other than the usual ones, as some painting programs write them:
# 24-bit pixels in blue-green-red byte order (red mask 0x0000FF) and 32-bit A2B10G10R10.
$PY - <<'PYEOF'
import struct
from PIL import Image
def dds(name, im, bits, masks, alpha, pixel):
    w, h = im.size
    flags = 0x1 | 0x2 | 0x4 | 0x8 | 0x1000
    pf = struct.pack('<II4sIIIII', 32, 0x40 | (0x1 if alpha else 0), b'\0\0\0\0', bits, *masks)
    header = struct.pack('<4sIIIIIII44x', b'DDS ', 124, flags, h, w, w * bits // 8, 0, 0) + pf
    header += struct.pack('<IIII4x', 0x1000, 0, 0, 0)
    with open(name, 'wb') as f:
        f.write(header)
        for y in range(h):
            for x in range(w):
                f.write(pixel(im.getpixel((x, y))))
rgb = Image.open('source-rgb.png').convert('RGB')
dds('py-bgr8.dds', rgb, 24, (0xFF, 0xFF00, 0xFF0000, 0), False, lambda p: bytes([p[0], p[1], p[2]]))
rgba = Image.open('source-rgba.png').convert('RGBA')
dds('py-a2b10g10r10.dds', rgba, 32, (0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000), True,
    lambda p: struct.pack('<I', (p[0] * 1023 // 255) | (p[1] * 1023 // 255) << 10 |
                          (p[2] * 1023 // 255) << 20 | (p[3] * 3 // 255) << 30))
PYEOF
