# Makes the seed files of the Y3D reader, run inside fuzz/corpus/Y3D:
#   python3 ../../../tests/data/y3d/make-fuzz-seeds.py   (standard library only)
import gzip, json, struct, zlib

DOC = {"Type": "Vantrel.DefTypes.TModelDef", "Id": "seed", "Children": [
    {"Type": "Vantrel.DefTypes.TMeshDef", "Id": "tri", "VertexFormat": "Vertex", "VertexCount": 3,
     "Vertices": {"Positions": [0, 0, 0, 1, 0, 0, 0, 1, 0]}, "IndexFormat": 1, "IndexCount": 3,
     "Indices": [0, 1, 2]}], "Filename": "", "Materials": []}


def header(fmt, options):
    return b"Vantrel3D " + b"\0\0" + struct.pack("<IdIB", 3, 46000.5, fmt, options) + b"\0\0\0"


def bson(value):
    def element(name, v):
        key = name.encode() + b"\0"
        if isinstance(v, bool):
            return b"\x08" + key + (b"\1" if v else b"\0")
        if isinstance(v, (int, float)):
            return b"\x01" + key + struct.pack("<d", float(v))
        if isinstance(v, str):
            data = v.encode() + b"\0"
            return b"\x02" + key + struct.pack("<i", len(data)) + data
        if isinstance(v, list):
            return b"\x04" + key + document({str(i): x for i, x in enumerate(v)})
        if isinstance(v, dict):
            return b"\x03" + key + document(v)
        return b"\x0A" + key

    def document(d):
        body = b"".join(element(k, v) for k, v in d.items())
        return struct.pack("<i", len(body) + 5) + body + b"\0"

    return document(value)


# A skinned model: armature, controller, skin with weights and bind poses.
with open("../../../tests/data/y3d/skinned.json", encoding="utf-8") as f:
    SKINNED = json.load(f)

# The skinned model with an animation of every track kind ("Type" appears twice in each track, so
# the text is kept as it is written rather than loaded).
with open("../../../tests/data/y3d/animated.json", "rb") as f:
    ANIMATED = f.read()

text = json.dumps(DOC, separators=(",", ":")).encode()
skinned = json.dumps(SKINNED, separators=(",", ":")).encode()
seeds = {
    "json.y3d": header(1, 0) + text,
    "json-zlib.y3d": header(1, 2) + zlib.compress(text, 1),
    "json-gzip.y3d": header(1, 2) + gzip.compress(text),
    "bson.y3d": header(0, 0) + bson(DOC),
    "bson-zlib.y3d": header(0, 2) + zlib.compress(bson(DOC), 9),
    "json-skinned.y3d": header(1, 0) + skinned,
    "bson-skinned-zlib.y3d": header(0, 2) + zlib.compress(bson(SKINNED), 9),
    "json-animated-zlib.y3d": header(1, 2) + zlib.compress(ANIMATED, 9),
}
for name, data in seeds.items():
    with open(name, "wb") as f:
        f.write(data)
