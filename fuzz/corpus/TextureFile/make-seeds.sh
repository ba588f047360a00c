#!/usr/bin/env bash
# Seeds of the texture-file fuzz target: one byte picking the extension (0 .dds, 1 .tga, 3 .png,
# 4 .gif, 5 .bmp, 6 .jpg, 7 .tif), then the file, taken from the test data (made by ImageMagick,
# Pillow and the tools named in their folders' scripts). Run from the repository root.
set -euo pipefail
out=fuzz/corpus/TextureFile
seed() { { printf "\\x$1"; cat "$2"; } > "$out/$3"; }
seed 00 tests/data/image-files/im-dxt1.dds dxt1.dds
seed 00 tests/data/image-files/py-bgr8.dds bgr8.dds
seed 01 tests/data/image-files/im-24-rle.tga rle24.tga
seed 01 tests/data/image-files/im-8-cmap.tga cmap8.tga
seed 03 tests/data/pictures/palette.png palette.png
seed 04 tests/data/pictures/interlaced.gif interlaced.gif
seed 05 tests/data/pictures/core24.bmp core24.bmp
seed 06 tests/data/pictures/gray.jpg gray.jpg
seed 07 tests/data/pictures/gray-deflate.tif gray.tif
