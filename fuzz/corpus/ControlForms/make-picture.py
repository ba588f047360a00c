# Writes picture.json: a form with one TImage holding a 2 x 1 RGBA PNG (red, half-transparent blue).
import base64, json, struct, zlib

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

raw = b"\x00" + bytes([255, 0, 0, 255, 0, 0, 255, 128])
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 1, 8, 6, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
doc = {"Class": "TForm", "Children": [{"Class": "TImage", "Name": "Picture", "WrapMode": "Center",
       "Bitmap.PNG": base64.b64encode(png).decode()}]}
with open("picture.json", "w") as f:
    f.write(json.dumps(doc, separators=(",", ":")))
