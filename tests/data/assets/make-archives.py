# Zip archives in the package layout, written entry by entry so that their order and content are
# exactly what the walk tests need. Run by make-assets.sh.
import json
import zipfile

MISC = '{6F9619FF-8B86-D011-B42D-00C04FC964FF}'
TEX = '{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}'
SUB = '{11111111-2222-4333-8444-555555555555}'
UNIT = 'Vantrel.AssetsManager.'


def group(name, cls, gid=0):
    return json.dumps({'Id': gid, 'Descr': name, 'Version': '1.3', 'AssetClass': UNIT + cls,
                       'path': name + '/group.json'}, separators=(',', ':'))


def asset(path, cls, guid, name, ext, **extra):
    d = {'Type': UNIT + cls, 'Id': guid, 'Version': '1.3', 'Filename': name, 'Extension': ext}
    d.update(extra)
    d['path'] = path + '/asset.json'
    return json.dumps(d, separators=(',', ':'))


def write(name, entries):
    with zipfile.ZipFile(name, 'w', zipfile.ZIP_DEFLATED) as z:
        for entry, data in entries:
            z.writestr(entry, data)


png = open('brick.png', 'rb').read()

# Groups appear in the archive's order: MISC first, then TEXTURE. The misc asset carries a
# TEXTURE sub-group of its own.
write('misc-first.zip', [
    ('MISC/group.json', group('MISC', 'TVantrelMiscAsset')),
    (f'MISC/{MISC}/asset.json', asset(f'MISC/{MISC}', 'TVantrelMiscAsset', MISC, 'notes.txt', '.txt')),
    (f'MISC/{MISC}/notes.txt', b'misc bytes'),
    (f'MISC/{MISC}/TEXTURE/group.json', group('TEXTURE', 'TVantrelTextureAsset')),
    (f'MISC/{MISC}/TEXTURE/{SUB}/asset.json',
     asset(f'MISC/{MISC}/TEXTURE/{SUB}', 'TVantrelTextureAsset', SUB, 'inner.png', '.png',
           OriginalFilename='inner.png')),
    (f'MISC/{MISC}/TEXTURE/{SUB}/inner.png', png),
    ('TEXTURE/group.json', group('TEXTURE', 'TVantrelTextureAsset', 1)),
    (f'TEXTURE/{TEX}/asset.json',
     asset(f'TEXTURE/{TEX}', 'TVantrelTextureAsset', TEX, 'brick.png', '.png',
           OriginalFilename='C%3A%5CTex%5Cbrick.png')),
    (f'TEXTURE/{TEX}/brick.png', png),
])

# A payload without its descriptor, and a descriptor naming a class nobody registered.
write('orphan-and-unknown.zip', [
    ('TEXTURE/group.json', group('TEXTURE', 'TVantrelTextureAsset')),
    (f'TEXTURE/{TEX}/brick.png', png),
    ('MISC/group.json', group('MISC', 'TVantrelMiscAsset')),
    (f'MISC/{MISC}/asset.json', asset(f'MISC/{MISC}', 'TVantrelNoSuchAsset', MISC, 'notes.txt', '.txt')),
    (f'MISC/{MISC}/notes.txt', b'misc bytes'),
    ('ODD/group.json', group('ODD', 'TVantrelNoSuchAsset')),
])

no_id = json.loads(asset(f'MISC/{MISC}', 'TVantrelMiscAsset', MISC, 'notes.txt', '.txt'))
del no_id['Id']
write('asset-without-id.zip', [
    ('MISC/group.json', group('MISC', 'TVantrelMiscAsset')),
    (f'MISC/{MISC}/asset.json', json.dumps(no_id, separators=(',', ':'))),
])

write('asset-id-not-guid.zip', [
    ('MISC/group.json', group('MISC', 'TVantrelMiscAsset')),
    (f'MISC/{MISC}/asset.json', asset(f'MISC/{MISC}', 'TVantrelMiscAsset', 'not-a-guid', 'notes.txt', '.txt')),
])

group_no_id = json.loads(group('MISC', 'TVantrelMiscAsset'))
del group_no_id['Id']
write('group-without-id.zip', [('MISC/group.json', json.dumps(group_no_id, separators=(',', ':')))])

# A stream asset whose payload entry is missing.
write('payload-missing.zip', [
    ('MISC/group.json', group('MISC', 'TVantrelMiscAsset')),
    (f'MISC/{MISC}/asset.json', asset(f'MISC/{MISC}', 'TVantrelMiscAsset', MISC, 'notes.txt', '.txt')),
])

# Two entries of one name (zipfile warns and writes both) around another entry.
write('duplicate-names.zip', [
    ('notes.txt', b'first'),
    ('other.txt', b'between'),
    ('notes.txt', b'second'),
])

# "claims.txt" stored as "wrong" under headers (both local and central) whose size and CRC-32 are
# those of "right": the headers claim bytes the data does not hold.
import io
import struct
import zlib
out = io.BytesIO()
with zipfile.ZipFile(out, 'w', zipfile.ZIP_STORED) as z:
    z.writestr(zipfile.ZipInfo('claims.txt', (2026, 1, 1, 0, 0, 0)), b'wrong')
    z.writestr(zipfile.ZipInfo('other.txt', (2026, 1, 1, 0, 0, 0)), b'between')
data = bytearray(out.getvalue())
crc = struct.pack('<I', zlib.crc32(b'right'))
data[14:18] = crc  # the first local header
central = data.index(b'PK\x01\x02')
data[central + 16:central + 20] = crc
open('claims-other-bytes.zip', 'wb').write(bytes(data))
