#!/bin/sh
# shadows-before.form.json and shadows-before.png: the example's scene (examples/hello-scene) as a
# plain form of 160 x 120 without handlers, its box's Phong source made a physically based one,
# written and drawn by the scene tool of commit 257926c, the last build whose shadowed sources
# kept eight shadow-map entries whatever was linked. Run from the repository's root with that
# commit's tool:
#   sh tests/data/forms/make-forms.sh path/to/old/build/source/tools/vantrel-scene/vantrel-scene
set -e
TOOL=${1:?the scene tool of the old build}
OUT=tests/data/forms
python3 - "$OUT/shadows-before.form.json" <<'PY'
import json, sys
t = open('examples/hello-scene/scene.form.json').read()
t = t.replace('"Class": "THelloForm"', '"Class": "TForm"').replace(' "OnKeyDown": "FormKeyDown",\n', '')
t = t.replace('"ClientWidth": 640', '"ClientWidth": 160').replace('"ClientHeight": 480', '"ClientHeight": 120')
t = t.replace(',\n   "OnTimer": "Timer1Timer"', '')
t = t.replace('"Class": "TVantrelPhongMaterialSource"', '"Class": "TVantrelPBRMaterialSource"')
json.loads(t)
open(sys.argv[1], 'w').write(t)
PY
"$TOOL" format "$OUT/shadows-before.form.json"
"$TOOL" render "$OUT/shadows-before.form.json" -o "$OUT/shadows-before.png" --frames 2
