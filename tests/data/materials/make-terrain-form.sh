#!/bin/sh
# Makes terrain-source.json, a form file of a terrain material source laid out like the demo's:
# two layers of one colour each (ImageMagick PNGs) with the demo's bands and tilings, and the
# demo's non-default settings. Run from this folder: sh make-terrain-form.sh
set -e
convert -size 4x4 'xc:rgb(153,51,0)' -strip -define png:exclude-chunks=date,time PNG32:terrain-layer0.png
convert -size 4x4 'xc:rgb(0,102,153)' -strip -define png:exclude-chunks=date,time PNG32:terrain-layer1.png
/usr/bin/python3 - <<'PY'
import base64, json

def layer(name, tiling, picture, low, high, lowT, highT):
    with open(picture, "rb") as f:
        png = base64.b64encode(f.read()).decode("ascii")
    return {"Name": name, "TilingX": tiling, "TilingY": tiling, "Bitmap": {"PNG": png},
            "MinHeight": low, "MaxHeight": high, "LowTransition": lowT, "HighTransition": highT}

form = {
    "Class": "TVantrelTerrainMaterialSource",
    "Name": "VantrelTerrainMaterialSource1",
    "ShadingModel": "smLambert",
    "Specular": 0xFFBFBFBF,
    "MetallicBias": 1,
    "RoughnessBias": 1,
    "AOBias": 0.5,
    "VertexShader": ["void VertexShader(inout TLocals DATA){", "", "}"],
    "SurfaceShader": ["void SurfaceShader(inout TLocals DATA){", "", "}"],
    "UseLighting": True,
    "UseSpecular": True,
    "UseTexturing": True,
    "UseTexture0": False,
    "Bitmaps": [layer("Layer0", 8, "terrain-layer0.png", 0.1, -0.5, 0.2, 0.2),
                layer("Layer1", 4, "terrain-layer1.png", -0.5, -1.1, 0.2, 0.2)],
}
with open("terrain-source.json", "w") as f:
    json.dump(form, f, indent=2)
    f.write("\n")
PY
