#!/usr/bin/python3
"""Makes the demo's pictures and writes them into its form file.

Every picture is drawn here from a fixed seed (numpy and Pillow, fonts-dejavu-core for the title's
text), so running this again gives the same bytes. The form file (../Unit2.form.json) is the whole
component tree of TForm2 with its stored values; the pictures go into it as base64 PNG.

Run from anywhere: /usr/bin/python3 source/demos/assets/make-assets.py
"""
import base64
import json
import os

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
TEXTURES = os.path.join(HERE, "textures")
FORM = os.path.join(os.path.dirname(HERE), "Unit2.form.json")
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
SIDE = 512


def smooth_noise(rng, size, octaves):
    """Sum of value-noise octaves: random grids scaled up bicubically, in 0..1."""
    total = np.zeros((size, size), np.float64)
    weight = 0.0
    for cells, amplitude in octaves:
        grid = rng.random((cells, cells)).astype(np.float32)
        layer = Image.fromarray(grid, mode="F").resize((size, size), Image.BICUBIC)
        total += amplitude * np.asarray(layer, np.float64)
        weight += amplitude
    total /= weight
    return (total - total.min()) / (total.max() - total.min())


def save(image, name):
    path = os.path.join(TEXTURES, name)
    image.save(path, "PNG", optimize=True)
    return path


def height_map(rng):
    # Low hills with a hollow in the middle where the camera looks.
    noise = smooth_noise(rng, SIDE, [(4, 1.0), (8, 0.5), (16, 0.2)])
    y, x = np.mgrid[0:SIDE, 0:SIDE] / (SIDE - 1) - 0.5
    hollow = np.exp(-(x * x + y * y) / 0.08)
    height = np.clip(0.15 + 0.75 * noise - 0.35 * hollow, 0, 1)
    grey = Image.fromarray((height * 255).round().astype(np.uint8), mode="L")
    return save(grey.filter(ImageFilter.GaussianBlur(2)), "heightmap.png")


def layer(rng, name, low, high):
    noise = smooth_noise(rng, SIDE, [(16, 1.0), (32, 0.5), (64, 0.25)])[..., None]
    rgb = np.asarray(low, np.float64) + noise * (np.asarray(high, np.float64) - low)
    return save(Image.fromarray(rgb.round().astype(np.uint8), mode="RGB"), name)


def sky_face(name, zenith, horizon):
    t = np.linspace(0, 1, SIDE)[:, None, None]
    rgb = np.asarray(zenith, np.float64) * (1 - t) + np.asarray(horizon, np.float64) * t
    rgb = np.broadcast_to(rgb, (SIDE, SIDE, 3))
    return save(Image.fromarray(rgb.round().astype(np.uint8), mode="RGB"), name)


def menu():
    # A dark blue panel with rounded corners and a light frame; transparent outside.
    w, h = 480, 800
    t = np.linspace(0, 1, h)[:, None, None]
    top, bottom = np.array([24, 40, 84, 215.0]), np.array([8, 14, 36, 235.0])
    rgba = np.broadcast_to(top * (1 - t) + bottom * t, (h, w, 4)).round().astype(np.uint8)
    panel = Image.fromarray(np.ascontiguousarray(rgba), mode="RGBA")
    mask = Image.new("L", (w, h), 0)
    ImageDraw.Draw(mask).rounded_rectangle((0, 0, w - 1, h - 1), radius=36, fill=255)
    picture = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    picture.paste(panel, (0, 0), mask)
    ImageDraw.Draw(picture).rounded_rectangle((6, 6, w - 7, h - 7), radius=32,
                                              outline=(170, 200, 255, 255), width=4)
    return save(picture, "menu.png")


def title():
    w, h = 480, 235
    picture = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    draw = ImageDraw.Draw(picture)
    font = ImageFont.truetype(FONT, 64)
    text = "Halvenscape"
    left, top, right, bottom = draw.textbbox((0, 0), text, font=font)
    x, y = (w - (right - left)) / 2 - left, (h - (bottom - top)) / 2 - top
    glow = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    ImageDraw.Draw(glow).text((x, y), text, font=font, fill=(90, 160, 255, 255))
    picture.alpha_composite(glow.filter(ImageFilter.GaussianBlur(6)))
    draw.text((x, y), text, font=font, fill=(255, 236, 170, 255))
    draw.line((60, h - 40, w - 60, h - 40), fill=(170, 200, 255, 255), width=3)
    return save(picture, "title.png")


def png(path):
    with open(path, "rb") as f:
        return base64.b64encode(f.read()).decode("ascii")


def pool_item(name, tiling, picture, low, high):
    return {"Name": name, "TilingX": tiling, "TilingY": tiling, "IsDynamic": False, "IgnoreInArray": False,
            "ShaderKind": "PixelShader", "TextureKind": "Texture2D", "Format": "BGRA",
            "InternalFormat": "RGBA8", "DataType": "dtUnsignedByte", "WrapS": "Clamp", "WrapT": "Clamp",
            "WrapR": "Clamp", "MinFilter": "Linear", "MagFilter": "Linear", "BorderColor": 0,
            "ProtectFormatSettings": False, "Bitmap": {"PNG": png(picture)},
            "MinHeight": low, "MaxHeight": high, "LowTransition": 0.2, "HighTransition": 0.2}


def button(name, margin, y, text):
    return {"Class": "TSpeedButton", "Name": name, "Align": "Top", "StyledSettings": ["Family"],
            "Margins": {"Top": margin}, "Position": {"Y": y}, "Width": 400, "Height": 40, "Text": text,
            "TextSettings": {"Size": 32, "Bold": True, "FontColor": 0xFFFFFFFF}}


def point(x, y, z):
    return {"Point": "(%s,%s,%s)" % (x, y, z)}


def form(p):
    white, black = 0xFFFFFFFF, 0xFF000000
    sky = {"Class": "TVantrelSkyBox", "Name": "VantrelSkyBox1", "HitTest": False,
           "Scale": point(1, -1, 1), "Width": 100, "Height": 100, "Depth": 100, "Opaque": True,
           "TwoSide": True, "FrustumCullingCheck": False, "WrapMode": "Original",
           "Mode": "ProceduralSkyBox", "AllowFog": True,
           "FrontSide": {"PNG": png(p["front"])}, "BackSide": {"PNG": png(p["back"])},
           "TopSide": {"PNG": png(p["top"])}, "BottomSide": {"PNG": png(p["bottom"])},
           "LeftSide": {"PNG": png(p["left"])}, "RightSide": {"PNG": png(p["right"])},
           "CrescentMoon": 0.03, "Crescent": True, "CrescentOfsX": -0.5, "MoonSurface": 0.5,
           "DepolarizationFactor": 0.01, "Diffuse": white, "Emissive": 0x003333FF,
           "Luminance": 1.1735, "MieCoefficient": 0.0191, "MieDirectionalG": 0.793, "MieV": 4.042,
           "MieZenithLength": 1600, "MieKCoefficientX": 0.686, "MieKCoefficientY": 0.678,
           "MieKCoefficientZ": 0.666, "MieKCoefficientW": 1, "PrimariesA": 4e-7, "PrimariesB": 5e-7,
           "PrimariesC": 7e-7, "NumMolecules": 2.542e25, "Rayleigh": 6.77, "RayleighZenithLength": 1425,
           "RefractiveIndex": 1.000633, "SunAngularDiameterDegrees": 0.1, "SunIntensityFactor": 2069,
           "SunIntensityFalloffSteepness": 2.26, "TonemapWeighting": 10, "Turbidity": 4.75,
           "Inclination": 0.4, "Azimuth": 0.22, "StarDensity": 100, "StarProbe": 0.9, "StarSize": 3,
           "StarSpark": 0.2, "StarBrightness": 3, "StarColor": white, "CloudColor": white,
           "CloudIterations": 4, "CloudFrequency": 0.02, "CloudAmplitude": 4}
    material = {"Class": "TVantrelTerrainMaterialSource", "Name": "VantrelTerrainMaterialSource1",
                "ShadingModel": "smLambert", "ShadingIntensity": 1, "Brightness": 1, "MeasureTime": False,
                "Color": white, "Diffuse": white, "Emissive": black, "Ambient": 0xFF808080,
                "Specular": 0xFFBFBFBF, "Shininess": 32, "ClippingColor": 0, "NormalIntensity": 1,
                "InverseNormalMapping": False, "ParallaxLevels": 16, "MetallicBias": 1, "RoughnessBias": 1,
                "AOBias": 0.5, "NearLimit": 1, "FarLimit": 1000, "Shadows": False,
                "ShadowMethod": "ShadowMapping", "Reflections": False, "Refractions": False,
                "Environment": False,
                "VertexShader": ["void VertexShader(inout TLocals DATA){", "", "}"],
                "SurfaceShader": ["void SurfaceShader(inout TLocals DATA){", "", "}"],
                "UseLighting": True, "UseSpecular": True, "UseTexturing": True, "UseTexture0": False,
                "UseVertexColor": False, "UseColorClipping": False,
                "Bitmaps": [pool_item("Layer0", 8, p["layer0"], 0.1, -0.5),
                            pool_item("Layer1", 4, p["layer1"], -0.5, -1.1)]}
    terrain = {"Class": "TVantrelTerrain", "Name": "VantrelTerrain1", "HitTest": True, "Width": 100,
               "Height": 5, "Depth": 100, "Opaque": True, "FrustumCullingCheck": True, "WrapMode": "Original",
               "MaterialSource": "VantrelTerrainMaterialSource1", "TwoFace": False, "ResolutionX": 128,
               "ResolutionY": 128, "HeightMap.PNG": png(p["height"]), "HeightScale": 1, "Smoothing": 0,
               "ShowVertices": False, "ShowGrid": False, "VerticeColor": 0xFFFFFF00,
               "StaticBuffering": True, "AutoDecimate": False, "Children": [material]}
    layer3d = {"Class": "TVantrelLayer3D", "Name": "VantrelLayer3D1", "Shading": "lsFlat", "Width": 8,
               "Height": 12, "Position": point(0, -8, 0), "Resolution": 50, "StyleLookup": "backgroundstyle",
               "Transparency": True, "Children": [
                   {"Class": "TImage", "Name": "Image1", "MultiResBitmap": [{"Bitmap.PNG": png(p["menu"])}],
                    "Align": "Client",
                    "Width": 400, "Height": 600, "Children": [
                        button("SpeedButton1", 16, 112, "Play"),
                        button("SpeedButton2", 32, 184, "Credits"),
                        button("SpeedButton3", 32, 256, "Quit"),
                        {"Class": "TImage", "Name": "Image2",
                         "MultiResBitmap": [{"Bitmap.PNG": png(p["title"])}],
                         "Align": "MostTop", "Width": 400, "Height": 96}]}]}
    viewport = {"Class": "TVantrelViewport", "Name": "VantrelViewport1", "DesignPosition": point(0, -5, -10),
                "RendererType": "ForwardRenderer", "ManualRendering": False,
                "UseFixedFrameRate": True, "FixedFrameRate": 60, "FrustumCulling": True,
                "HighRes": False, "Fog": False, "FogDensity": 0.001, "FogStart": 100, "FogEnd": 500,
                "FogColor": black, "TranslucentSaturation": 1.5, "EmissiveBlur": 0, "GlobalIllumDetail": 0,
                "GlobalIllumSoftness": 1, "ShadowStrength": 0.4, "FXAA": 1, "Align": "Client",
                "Camera": "VantrelCamera1", "Color": black, "Multisample": "TwoSamples", "Width": 749,
                "Height": 534,
                "UsingDesignCamera": False, "Children": [
                    {"Class": "TDummy", "Name": "Dummy1", "Position": point(0, -5, 0), "Width": 1,
                     "Height": 1, "Depth": 1, "Children": [
                         {"Class": "TVantrelCamera", "Name": "VantrelCamera1", "AngleOfView": 45,
                          "Target": "Dummy1", "Position": point(0, -15, -25), "Width": 1, "Height": 1,
                          "Depth": 1, "FOV": 45, "NearPlane": 1, "FarPlane": 10000, "Children": [
                              {"Class": "TVantrelLight", "Name": "VantrelLight1", "Color": white,
                               "LightType": "Point", "SpotCutOff": 180, "Width": 1, "Height": 1, "Depth": 1,
                               "Intensity": 1, "ConstantAttenuation": 1, "ScatteringIntensity": 0.1,
                               "ScatteringExposure": 0.0034, "ScatteringDecay": 1,
                               "ScatteringDensity": 0.84}]}]},
                    terrain, sky, layer3d]}
    timer = {"Class": "TTimer", "Name": "Timer1", "Interval": 33}
    return {"Class": "TForm2", "Name": "Form2", "Left": 0, "Top": 0, "Caption": "Form2", "ClientWidth": 749,
            "ClientHeight": 534, "FormFactor": {"Width": 320, "Height": 480, "Devices": "Desktop"}, "Children": [viewport, timer]}


def main():
    os.makedirs(TEXTURES, exist_ok=True)
    rng = np.random.default_rng(46101)
    pictures = {"height": height_map(rng),
                "layer0": layer(rng, "layer0.png", (52, 92, 34), (118, 150, 62)),
                "layer1": layer(rng, "layer1.png", (88, 78, 66), (160, 150, 136))}
    faces = {"front": ((40, 80, 160), (170, 200, 230)), "back": ((36, 72, 150), (160, 190, 225)),
             "left": ((44, 84, 166), (176, 204, 232)), "right": ((38, 76, 156), (166, 196, 228)),
             "top": ((30, 60, 140), (30, 60, 140)), "bottom": ((90, 96, 80), (90, 96, 80))}
    for side, (zenith, horizon) in faces.items():
        pictures[side] = sky_face("sky-%s.png" % side, zenith, horizon)
    pictures["menu"] = menu()
    pictures["title"] = title()
    with open(FORM, "w") as f:
        json.dump(form(pictures), f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
