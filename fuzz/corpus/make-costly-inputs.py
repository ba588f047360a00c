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

# TIFF strips of compressions with no known best rate (LZMA; JPEG 2000, which libtiff has no codec
# for; ThunderScan) at 16384 x 16384: libtiff reserved and cleared the whole strip (up to 1 GiB)
# before the codec read a byte, and again for every part of the strip that was read.
write('fuzz/corpus/Pictures/tiff-lzma-16384-60-bytes.tif', tiff(16384, 16384, 34925, 1, 8, b'\x5d' * 60, 60))
write('fuzz/corpus/Pictures/tiff-jpeg2000-16384-60-bytes.tif', tiff(16384, 16384, 34712, 1, 8, b'\x5d' * 60, 60))
write('fuzz/corpus/Pictures/tiff-thunderscan-16384-10-bytes.tif', tiff(16384, 16384, 32809, 1, 4, b'\x3f' * 10, 10))

def grey_jpeg(width, height, scan_bytes):
    """A grey baseline JPEG whose Huffman tables hold one code each, then scan_bytes zero bytes."""
    jpeg = b'\xff\xd8' + b'\xff\xdb\x00\x43\x00' + bytes([1]) * 64
    jpeg += b'\xff\xc0\x00\x0b\x08' + struct.pack('>HH', height, width) + b'\x01\x01\x11\x00'
    for table in (0x00, 0x10):
        jpeg += b'\xff\xc4\x00\x14' + bytes([table, 1]) + bytes(15) + b'\x00'
    jpeg += b'\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00' + bytes(scan_bytes) + b'\xff\xd9'
    return jpeg

def tiff_of_pieces(width, height, compression, bits, tile_width, rows, data, pieces):
    """A little-endian grey TIFF whose strips (tile_width 0) or tiles name (offset, count) ranges of
    data, which starts at offset 8."""
    head = b'II*\x00' + struct.pack('<I', 8 + len(data) + len(data) % 2) + data + bytes(len(data) % 2)
    ifd_at = len(head)
    offsets = [8 + offset for offset, _ in pieces]
    counts = [count for _, count in pieces]
    tags = [(256, 4, [width]), (257, 4, [height]), (258, 3, [bits]), (259, 3, [compression]), (262, 3, [1])]
    if tile_width:
        tags += [(277, 3, [1]), (322, 4, [tile_width]), (323, 4, [rows]), (324, 4, offsets), (325, 4, counts)]
    else:
        tags += [(273, 4, offsets), (277, 3, [1]), (278, 4, [rows]), (279, 4, counts)]
    arrays = b''
    array_at = ifd_at + 2 + 12 * len(tags) + 4
    ifd = struct.pack('<H', len(tags))
    for tag, kind, values in tags:
        size = 2 if kind == 3 else 4
        packed = b''.join(struct.pack('<H' if kind == 3 else '<I', v) for v in values)
        if len(packed) <= 4:
            ifd += struct.pack('<HHI', tag, kind, len(values)) + packed + bytes(4 - len(packed))
        else:
            ifd += struct.pack('<HHII', tag, kind, len(values), array_at + len(arrays))
            arrays += packed
    return head + ifd + bytes(4) + arrays

# JPEG in TIFF: a 16384 x 16384 grey header and no scan data. libjpeg warned of the missing data,
# the warnings were dropped and every block made up: 1.3 GB and seconds.
jpeg = grey_jpeg(16384, 16384, 0)
write('fuzz/corpus/Pictures/tiff-jpeg-16384-no-scan.tif', tiff_of_pieces(16384, 16384, 7, 8, 0, 16384, jpeg, [(0, len(jpeg))]))

# 2048 tiles of 16 x 262144 for a 32768 x 1 picture, all naming the same 32 KB of group 4 (or 4 KB of
# deflate): each tile was weighed alone against its whole area and decoded whole for one row.
write('fuzz/corpus/Pictures/tiff-g4-shared-tall-tiles.tif',
      tiff_of_pieces(32768, 1, 4, 1, 16, 262144, b'\xff' * 32768, [(0, 32768)] * 2048))
import zlib
stream = zlib.compress(bytes(4 << 20), 9)[:4096]
write('fuzz/corpus/Pictures/tiff-deflate-shared-tall-tiles.tif',
      tiff_of_pieces(32768, 1, 8, 8, 16, 262144, stream, [(0, len(stream))] * 2048))

# 8192 one-row strips of 8192 x 8192 grey naming one 31-byte deflate stream of a row of zeros: the
# shared bytes counted once per strip.
row = zlib.compress(bytes(8192), 9)
write('fuzz/corpus/Pictures/tiff-deflate-shared-strips.tif', tiff_of_pieces(8192, 8192, 8, 8, 0, 1, row, [(0, len(row))] * 8192))

def gif_of_long_runs(screen_width, screen_height, width, height):
    """A frame of width x height of colour 0 on the screen, in LZW codes each one pixel longer than
    the last until the table is full, then the longest again and again (about 4091 pixels a code)."""
    gif = bytearray(b'GIF89a') + struct.pack('<HHBBB', screen_width, screen_height, 0x80, 0, 0) + bytes([0, 0, 0, 255, 255, 255])
    gif += b'\x2c' + struct.pack('<HHHHB', 0, 0, width, height, 0) + bytes([2])
    codes, bits, held = bytearray(), 0, 0
    state = {'width': 3, 'running': 6, 'end': 8}
    def put(code):
        nonlocal bits, held
        bits |= code << held
        held += state['width']
        while held >= 8:
            codes.append(bits & 255)
            bits >>= 8
            held -= 8
        if state['running'] < 4097:
            state['running'] += 1
            if state['running'] > state['end'] and state['width'] < 12:
                state['end'] <<= 1
                state['width'] += 1
    left, code, length = width * height, 0, 1
    while left > 0:
        put(code)
        left -= min(left, min(length, 4091))
        code = min(6 + length - 1, 4095)
        length += 1
    put(5)
    if held > 0:
        codes.append(bits & 255)
    for at in range(0, len(codes), 255):
        piece = codes[at:at + 255]
        gif += bytes([len(piece)]) + piece
    return bytes(gif + b'\x00\x3b')

# Frames of valid codes far larger than their 1 x 1 screen (55 KB and 101 KB): all of the frame's
# indices (144 MB, 268 MB) were decoded and held for one pixel.
write('fuzz/corpus/Pictures/gif-screen-1-frame-12000.gif', gif_of_long_runs(1, 1, 12000, 12000))
write('fuzz/corpus/Pictures/gif-screen-1-frame-16383.gif', gif_of_long_runs(1, 1, 16383, 16383))

# A 2D layer of 400 x 400 units at 50 pixels a unit (16384 x 16384 once capped): resizing it sized
# and cleared its 1 GiB buffer, and its destructor did so once more.
write('fuzz/corpus/SceneForms/layer-400.json', b'{"Class":"TVantrelLayer3D","Width":400,"Height":400}')

# A material definition whose value is beyond a Single: it read as infinity and could not be written.
write('fuzz/corpus/ModelDocument/material-beyond-single.json',
      b'{"Id":"m","Materials":[{"Id":"a","Opacity":1e39},{"Id":"b","Diffuse":"1 nan 0 1"},{"Id":"c","Metallic":3.4028235e38}]}')
write('fuzz/corpus/SceneForms/vector-beyond-single.txt', b'(1e39,0,0)')

# An entry stored as "wrong" under headers (local and central) whose size and CRC-32 are those of
# "right": a write of "right" under its name was skipped, judged by the headers alone, and the entry
# still did not read.
out = io.BytesIO()
with zipfile.ZipFile(out, 'w', zipfile.ZIP_STORED) as z:
    z.writestr(zipfile.ZipInfo('claims.txt', (2026, 1, 1, 0, 0, 0)), b'wrong')
    z.writestr(zipfile.ZipInfo('other.txt', (2026, 1, 1, 0, 0, 0)), b'between')
claims = bytearray(out.getvalue())
crc = struct.pack('<I', zlib.crc32(b'right'))
claims[14:18] = crc
central = claims.index(b'PK\x01\x02')
claims[central + 16:central + 20] = crc
write('fuzz/corpus/ArchiveFile/claims-other-bytes.zip', bytes(claims))
