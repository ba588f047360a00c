#!/usr/bin/env python3
# Writes the inputs that once cost far more than their size (quadratic time or gigabytes), each
# into the corpus of the target that found it; the engine now reads each at its size's cost.
# Run from the repository root: python3 fuzz/corpus/make-costly-inputs.py
import io, os, struct, warnings, zipfile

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
