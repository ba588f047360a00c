#!/usr/bin/env bash
# Makes the Y3D files whose bodies other programs wrote: run in this folder as
#   bash make-bodies.sh
# model.json is the document (written by hand). jq re-indents it (JSON body); python3-bson encodes
# it (BSON body, integers as int32 as that library writes them); python's zlib and gzip compress.
# Needs jq and the Debian package python3-bson (scripts/install-deps installs both).
set -euo pipefail
jq --indent 4 . model.json > model-jq.json
jq --tab . model.json > model-jq-tab.json
/usr/bin/python3 - <<'PY'
import bson, gzip, json, struct, zlib

def header(fmt, options):
    # magic, two zero bytes, version 3, a fixed date-time, format (0 BSON, 1 JSON), options
    # (2 zipped), padding
    return b"Vantrel3D " + b"\0\0" + struct.pack("<IdIB", 3, 46000.5, fmt, options) + b"\0\0\0"

with open("model.json", "rb") as f:
    document = json.loads(f.read().decode("utf-8"))
jq4 = open("model-jq.json", "rb").read()
jqtab = open("model-jq-tab.json", "rb").read()
body = bson.encode(document)
files = {
    "jq-indented.y3d": header(1, 0) + jq4,
    "jq-tabs-gzip.y3d": header(1, 2) + gzip.compress(jqtab),
    "pybson.y3d": header(0, 0) + body,
    "pybson-zlib.y3d": header(0, 2) + zlib.compress(body, 9),
}
for name, data in files.items():
    with open(name, "wb") as f:
        f.write(data)
PY
rm model-jq.json model-jq-tab.json
