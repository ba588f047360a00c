#!/usr/bin/env bash
# Makes the package test files: a small picture as PNG (Pillow), DDS (nvcompress) and TGA
# (ImageMagick), and zip archives laid out by hand with python's zipfile (make-archives.py).
# Tools (Debian 12): Pillow 9.4 (/usr/bin/python3), nvidia-texture-tools 2.0.8 (nvcompress),
# ImageMagick 6.9.11 (convert-im6.q16).
# Run in this folder: bash make-assets.sh
set -euo pipefail
PY=/usr/bin/python3

# 8x8 RGB: a red top half over a blue bottom half, the first column green.
$PY - <<'PYEOF'
from PIL import Image
im = Image.new('RGB', (8, 8))
for y in range(8):
    for x in range(8):
        im.putpixel((x, y), (0, 255, 0) if x == 0 else ((255, 0, 0) if y < 4 else (0, 0, 255)))
im.save('brick.png')
PYEOF
nvcompress -silent -bc1 brick.png brick.dds
# ImageMagick 6 stores TGA rows in the opposite order from what the header says (other readers
# see its files upside down too): flipped first, the file reads upright.
convert-im6.q16 brick.png -flip brick.tga
$PY make-archives.py
