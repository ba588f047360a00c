#!/usr/bin/env python3
# Writes the seed files of fuzz/corpus/DDS and fuzz/corpus/TGA: small files laid out as the
# header builder of tests/imaging/FileBuilder.h lays them out.
# Run from the repository root: python3 fuzz/corpus/make-image-seeds.py
import struct, os

def dds(name, width, height, flags=0x81007, pitch=0, depth=0, mips=0, pfflags=0x41, fourcc=0,
        bits=32, masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000), caps1=0x1000, caps2=0, payload=b''):
    head = struct.pack('<4sIIIIIIi44sIIIIIIIIII8sI', b'DDS ', 124, flags, height, width, pitch, depth, mips,
                       bytes(44), 32, pfflags, fourcc, bits, *masks, caps1, caps2, bytes(8), 0)
    assert len(head) == 128
    with open(os.path.join('fuzz/corpus/DDS', name), 'wb') as f:
        f.write(head + payload)

def cc(s):
    return struct.unpack('<I', s)[0]

ramp = bytes(range(256)) * 8
dds('rgba-4x4', 4, 4, payload=ramp[:64])
dds('dxt1-8x8-mips', 8, 8, flags=0xA1007, mips=4, pfflags=4, fourcc=cc(b'DXT1'), bits=0, masks=(0, 0, 0, 0),
    payload=ramp[:56])
dds('dxt5-pitch', 8, 8, flags=0x1007 | 8, pitch=32, pfflags=4, fourcc=cc(b'DXT5'), bits=0, masks=(0, 0, 0, 0),
    payload=ramp[:64])
dds('rgb24-pitch12', 3, 2, flags=0x1007 | 8, pitch=12, pfflags=0x40, bits=24, masks=(0xFF0000, 0xFF00, 0xFF, 0),
    payload=ramp[:24])
dds('cube-3-mips', 4, 4, flags=0xA1007, mips=3, caps2=0x200 | 0xFC00, payload=ramp[:6 * 84])
dds('volume-4-3-mips', 4, 4, flags=0xA1007 | 0x800000, mips=3, depth=4, caps2=0x200000, payload=ramp[:292])
dds('r5g6b5', 4, 2, pfflags=0x40, bits=16, masks=(0xF800, 0x7E0, 0x1F, 0), payload=ramp[:16])
dds('gray16', 2, 2, pfflags=0x20000, bits=16, masks=(0xFFFF, 0, 0, 0), payload=ramp[:8])
dds('half-float', 2, 2, pfflags=4, fourcc=113, bits=0, masks=(0, 0, 0, 0), payload=ramp[:32])
# Block files whose sides are not multiples of 4, with mip chains: each level keeps its own size
# (8x34, 4x17, 2x8, 1x4) in the blocks that cover it.
dds('dxt1-8x34-mips', 8, 34, flags=0xA1007, pitch=144, mips=4, pfflags=4, fourcc=cc(b'DXT1'), bits=0,
    masks=(0, 0, 0, 0), caps1=0x401008, payload=ramp[:144 + 40 + 16 + 8])
dds('dxt5-5x5-mips', 5, 5, flags=0xA1007, pitch=64, mips=3, pfflags=4, fourcc=cc(b'DXT5'), bits=0,
    masks=(0, 0, 0, 0), caps1=0x401008, payload=ramp[:64 + 16 + 16])
# A volume of depth 0 with three levels, refused (a long run found its levels saved otherwise).
dds('volume-depth-0', 4, 4, flags=0x8A1007, pitch=128, mips=3, depth=0, caps2=0x200000, payload=ramp[:84])
dds('dx10', 4, 4, pfflags=4, fourcc=cc(b'DX10'), bits=0, masks=(0, 0, 0, 0), payload=bytes(20) + ramp[:64])

def tga(name, width, height, pixel_size, image_type=2, desc=0x20, cmap=b'', cmap_type=0, cmap_off=0,
        cmap_len=0, entry_size=0, ident=b'', payload=b''):
    head = struct.pack('<BBBHHBhhhhBB', len(ident), cmap_type, image_type, cmap_off, cmap_len, entry_size, 0, 0,
                       width, height, pixel_size, desc)
    with open(os.path.join('fuzz/corpus/TGA', name), 'wb') as f:
        f.write(head + ident + cmap + payload)

footer = struct.pack('<H', 495) + bytes(493) + bytes(8) + b'TRUEVISION-XFILE.\0'
tga('rgb-bottom-up', 2, 2, 24, desc=0, payload=ramp[:12])
tga('argb-rle', 4, 2, 32, image_type=10, desc=0x28, payload=bytes([0x83]) + ramp[:4] + bytes([0x03]) + ramp[:16])
tga('index-cmap16', 2, 2, 8, image_type=1, cmap_type=1, cmap_len=2, entry_size=16, cmap=b'\x00\x80\xff\x7f',
    payload=bytes([0, 1, 1, 0]))
tga('index-rle-cmap32', 3, 1, 8, image_type=9, cmap_type=1, cmap_off=2, cmap_len=2, entry_size=32,
    cmap=ramp[:8], payload=bytes([0x82, 2]))
tga('gray-alpha16', 2, 1, 16, image_type=3, payload=ramp[:4])
tga('x1r5g5b5-trailer', 2, 1, 16, payload=b'\x00\x7c\xe0\x03' + footer)
tga('truecolour-with-map', 1, 1, 24, cmap_type=1, cmap_len=2, entry_size=24, ident=b'id', cmap=ramp[:6],
    payload=ramp[:3])
tga('rle-past-end', 3, 1, 24, image_type=10, payload=bytes([0xFF, 1, 2, 3, 0x7F, 4, 5, 6]))
