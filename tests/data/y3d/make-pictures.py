# Makes the pictures of the texture-limit tests: /usr/bin/python3 make-pictures.py (Pillow).
from PIL import Image

wide = Image.new("RGB", (64, 16))
for x in range(64):
    for y in range(16):
        wide.putpixel((x, y), (x * 4, y * 16, 128))
wide.save("wide.png")
tall = wide.transpose(Image.Transpose.ROTATE_90)
tall.save("tall.JPG", format="JPEG", quality=90)
