#!/usr/bin/env python3
# Writes the inputs that once cost far more than their size (quadratic time or gigabytes), each
# into the corpus of the target that found it; the engine now reads each at its size's cost.
# Run from the repository root: python3 fuzz/corpus/make-costly-inputs.py
import base64, io, json, os, struct, warnings, zipfile

def write(path, data):
    with open(path, 'wb') as f:
        f.write(data)

# One element declaring 40,000 namespaces: freeing it was quadratic in them.
decls = ''.join(f' xmlns:p{i}="u"' for i in range(40000))
write('fuzz/corpus/XmlDocument/many-namespaces.xml', f'<root{decls}/>'.encode())

# Text between 800 child elements: each piece was joined to the element's text so far and the
# join stored again, so time and memory grew with the square of the pieces.
write('fuzz/corpus/XmlDocument/mixed-content.xml', ('<?xml?><r>' + 'x<b/>' * 800 + '</r>').encode())

# 100 attributes, then one of their names 200 times: each repeat went over the whole attribute
# table twice (to find the replaced node's place, then to take it out).
attrs = ''.join(f' a{i}="v"' for i in range(100)) + ''.join(f' a0="{i}"' for i in range(200))
write('fuzz/corpus/XmlDocument/repeated-attribute.xml', f'<?xml?><r{attrs}/>'.encode())

# 100 namespaces declared twice: the second declaration took the first out of the namespace
# table, which moves and re-keys every declaration after it.
decls = ''.join(f' xmlns:p{i}="{u}"' for u in 'uw' for i in range(100))
write('fuzz/corpus/XmlDocument/repeated-namespaces.xml', f'<?xml?><r{decls}><p0:c/></r>'.encode())

# A 1 x 1 frame on an 8192 x 8192 screen, followed by 4 KB of zeros after its trailer: the bytes
# after the trailer counted as picture data, so it decoded to a 256 MiB canvas.
gif = bytearray(b'GIF89a') + struct.pack('<HHBBB', 8192, 8192, 0x80, 0, 0) + bytes([0, 0, 0, 255, 255, 255])
gif += b'\x2c' + struct.pack('<HHHHB', 0, 0, 1, 1, 0) + bytes([2, 2, 0x44, 0x01, 0, 0x3b])
write('fuzz/corpus/Pictures/gif-screen-8192-zeros-after-trailer.gif', bytes(gif) + bytes(4096))

# The same frame with 16 sub-blocks of zeros after its end code, inside its image data: they
# counted as picture data, so the 8192 x 8192 screen (256 MiB) was filled from 4 KB.
padding = b''.join(b'\xff' + bytes(255) for _ in range(16))
gif = bytearray(b'GIF89a') + struct.pack('<HHBBB', 8192, 8192, 0x80, 0, 0) + bytes([0, 0, 0, 255, 255, 255])
gif += b'\x2c' + struct.pack('<HHHHB', 0, 0, 1, 1, 0) + bytes([2, 2, 0x44, 0x01]) + padding + b'\x00\x3b'
write('fuzz/corpus/Pictures/gif-screen-8192-zeros-after-end-code.gif', bytes(gif))

# A 16383 x 16383 frame of one pixel and its end code, padded with 70 blocks of zeros: the padding
# let it past the frame's bound, and its index buffer (256 MiB) was cleared before decoding failed.
padding = b''.join(b'\xff' + bytes(255) for _ in range(70))
gif = bytearray(b'GIF89a') + struct.pack('<HHBBB', 16383, 16383, 0x80, 0, 0) + bytes([0, 0, 0, 255, 255, 255])
gif += b'\x2c' + struct.pack('<HHHHB', 0, 0, 16383, 16383, 0) + bytes([2, 2, 0x44, 0x01]) + padding + b'\x00\x3b'
write('fuzz/corpus/Pictures/gif-frame-16383-zeros-after-end-code.gif', bytes(gif))

def tiff(width, height, compression, samples, bits, data, count):
    """A little-endian TIFF of one strip: the data at offset 8, the directory after it."""
    head = b'II*\x00' + struct.pack('<I', 8 + len(data) + len(data) % 2) + data + bytes(len(data) % 2)
    photometric = 2 if samples == 3 else 0
    tags = [(256, 4, width), (257, 4, height), (258, 3, bits), (259, 3, compression), (262, 3, photometric),
            (273, 4, 8), (277, 3, samples), (278, 4, height), (279, 4, count)]
    ifd = struct.pack('<H', len(tags))
    for tag, kind, value in tags:
        ifd += struct.pack('<HHI', tag, kind, 1) + (struct.pack('<HH', value, 0) if kind == 3 else struct.pack('<I', value))
    return head + ifd + bytes(4)

# 19778 x 9989 stored RGB whose one strip holds 300 bytes: the 790 MB picture was reserved before
# the strip was found short.
write('fuzz/corpus/Pictures/tiff-19778x9989-short-strip.tif', tiff(19778, 9989, 1, 3, 8, bytes([7]) * 300, 300))

# Group 4 at 16384 x 16384 from 100 bytes: a row costs at least one bit, so these hold 800 rows at
# most; nothing tied the picture (1 GiB) to its data.
write('fuzz/corpus/Pictures/tiff-g4-16384-100-bytes.tif', tiff(16384, 16384, 4, 1, 1, b'\xff' * 100, 100))

# ThunderScan (no known best rate) at 16384 x 4096 from 10 bytes: the picture grows only with the
# rows that decode, and these do not make one.
write('fuzz/corpus/Pictures/tiff-thunderscan-16384x4096-10-bytes.tif', tiff(16384, 4096, 32809, 1, 4, b'\x3f' * 10, 10))

# tests/data/pictures/progressive420.jpg with its frame header saying 16384 x 16384: the decoder's
# coefficients and the rows (1.5 GiB) were reserved before the missing data was noticed.
jpeg = bytearray(open('tests/data/pictures/progressive420.jpg', 'rb').read())
at = jpeg.index(b'\xff\xc2')
jpeg[at + 5:at + 9] = struct.pack('>HH', 16384, 16384)
write('fuzz/corpus/Pictures/jpeg-progressive-16384-short.jpg', bytes(jpeg))

# 4,000 empty entries: every written entry made and freed a deflate state, and the target read
# each entry in an opening of its own (the whole directory parsed again per read).
out = io.BytesIO()
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(4000):
        z.writestr(f'e{i:04}', b'')
write('fuzz/corpus/ArchiveFile/4000-empty-entries.zip', out.getvalue())

# Two entries of one name (zipfile writes both when asked): a write under the name deleted one
# and added after the other, so reads, which find the first, gave back the old bytes.
out = io.BytesIO()
with warnings.catch_warnings():
    warnings.simplefilter('ignore')  # zipfile warns of the duplicate name it is asked to write
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
        for name, data in (('dup.txt', b'first'), ('other.txt', b'between'), ('dup.txt', b'second')):
            z.writestr(zipfile.ZipInfo(name, (2026, 1, 1, 0, 0, 0)), data)
write('fuzz/corpus/ArchiveFile/duplicate-name.zip', out.getvalue())

# A picture set of four items: a 3 x 2 GIF, then three 16384 x 16384 GIFs (1 GiB of pixels each;
# the screen earned by a second frame of 20 KB of codes). Each item was decoded under the whole
# budget, so such a form reached gigabytes; the items of one form now share the budget, and the
# second is refused from its header (with items of 1 GiB from the first, one is decoded).
def gif_of_screen(width, height, codes):
    gif = bytearray(b'GIF89a') + struct.pack('<HHBBB', width, height, 0x80, 0, 0) + bytes([0, 0, 0, 255, 255, 255])
    gif += b'\x2c' + struct.pack('<HHHHB', 0, 0, 1, 1, 0) + bytes([2, 2, 0x44, 0x01, 0])
    if codes:
        gif += b'\x2c' + struct.pack('<HHHHB', 0, 0, 16384, 16384, 0) + bytes([2])
        gif += b''.join(b'\xff' + bytes(255) for _ in range(codes // 255)) + b'\x00'
    return bytes(gif + b'\x3b')
small = {'Bitmap.PNG': base64.b64encode(gif_of_screen(3, 2, 0)).decode()}
large = {'Bitmap.PNG': base64.b64encode(gif_of_screen(16384, 16384, 80 * 255)).decode()}
doc = {'Class': 'TForm', 'Children': [{'Class': 'TImage', 'Name': 'Picture', 'MultiResBitmap': [small] + [large] * 3}]}
write('fuzz/corpus/ControlForms/four-pictures-past-the-budget.json', json.dumps(doc, separators=(',', ':')).encode())

# Numbers beyond a Single: they read as infinity, and the form that loaded could not be written.
write('fuzz/corpus/ControlForms/width-beyond-single.json',
      b'{"Class":"TForm","Children":[{"Class":"TLayout","Name":"L","Width":1e39}]}')
write('fuzz/corpus/ControlForms/position-beyond-single.json',
      b'{"Class":"TForm","Children":[{"Class":"TLayout","Name":"L","Position":{"X":1e39}}]}')
