/*
 * Assembles the GLSL texts for drawing a sky from a cube map, from a computed atmosphere or in a
 * plain colour. The pieces are string constants that the functions at the end join in dependency
 * order, since GLSL needs a name declared before its use. Vertex and pixel texts share one uniform
 * block, whose declaration has to be identical in both stages. For the computed sky, the vertex
 * stage works out the sun and air terms and the pixel stage combines them with scattering, stars
 * and clouds. Each text is joined on first use and then kept.
 */
#include "lib/materials/Vantrel.Material.SkyBox.Shaders.h"

namespace Vantrel::SkyBoxShaders {

namespace {

// GLSL accepts nothing but white space and comments before #version, so this piece has to open
// each text.
constexpr const char* VERSION = "#version 430\n";

// These are bits of _FogMode: 1 turns fog on and another bit picks the curve, so 3 is linear, 5
// exponential and 9 squared exponential.
constexpr const char* FOG_DEFINES = R"(#define GLI_FOG_ENABLED 1
#define GLI_FOG_MODE_LINEAR 2
#define GLI_FOG_MODE_EXP 4
#define GLI_FOG_MODE_EXP2 8
)";

constexpr const char* TEXTURE_HELPERS = R"(vec4 tex2D(in sampler2D p_Texture, in vec2 p_TexCoord){
  return texture(p_Texture, p_TexCoord);
}
vec4 tex2DProj(in sampler2D p_Texture, in vec4 p_TexCoord){
  return textureProj(p_Texture, p_TexCoord);
}
vec4 tex3D(in sampler3D p_Texture, in vec3 p_TexCoord){
  return texture(p_Texture, p_TexCoord);
}
vec4 texCube(in samplerCube p_Texture, in vec3 p_TexCoord){
  return texture(p_Texture, p_TexCoord);
}
)";

// The members in the order and at the offsets of TSkyBoxShaderData.
constexpr const char* BLOCK = R"(layout (binding=0, std140) uniform SkyBoxShaderData {
  mat4 _ModelViewProjMatrix;
  mat4 _ModelMatrix;
  mat4 _ViewMatrix;
  mat4 _ProjMatrix;
  vec4 _TimeInfo;
  vec4 _EyePos;
  vec4 _Diffuse;
  vec4 _Emissive;
  vec4 _Resolution;
  vec2 _CrescentOfs;
  float _CrescentMoon;
  float _MoonSurface;
  float _DepolarizationFactor;
  float _Luminance;
  float _MieCoefficient;
  float _MieDirectionalG;
  float _MieV;
  float _MieZenithLength;
  vec2 _Reserve1;
  vec4 _MieKCoefficient;
  vec3 _Primaries;
  float _NumMolecules;
  float _Rayleigh;
  float _RayleighZenithLength;
  float _RefractiveIndex;
  float _SunAngularDiameterDegrees;
  float _SunIntensityFactor;
  float _SunIntensityFalloffSteepness;
  float _TonemapWeighting;
  float _Turbidity;
  float _Inclination;
  float _Azimuth;
  float _StarDensity;
  float _StarProbe;
  float _StarSize;
  float _StarSpark;
  float _StarBrightness;
  float _Reserve2;
  vec4 _StarColor;
  vec4 _CloudColor;
  int _CloudIterations;
  float _CloudFrequency;
  float _CloudAmplitude;
  int _FogMode;
  float _FogDensity;
  float _FogStart;
  float _FogEnd;
  float _Reserve3;
  vec4 _FogColor;
};
)";

// The outputs are matched by name and type with PIXEL_INPUTS, so a change here needs the same
// change there and in INPUTS_B.
constexpr const char* INPUTS_A = R"(in vec3 a_Position;
in vec3 a_Normal;
out vec3 v_TexCoord0;
out vec4 v_Position;
out vec4 v_EyeVertPos;
out vec3 v_Normal;
)";

// The texture coordinate comes in as a vec2 but leaves as a vec3, which lets the same PIXEL_INPUTS
// serve both vertex texts.
constexpr const char* INPUTS_B = R"(in vec3 a_Position;
in vec2 a_TexCoord0;
in vec3 a_Normal;
out vec3 v_TexCoord0;
out vec4 v_Position;
out vec4 v_EyeVertPos;
out vec3 v_Normal;
)";

// The position on the cube is the cube map's look-up direction.
constexpr const char* MAIN_VERTEX_A = R"(void main(){
  vec4 l_Position = vec4(a_Position, 1.0);
  v_TexCoord0 = a_Position;
  v_Position = _ModelViewProjMatrix * l_Position;
  v_EyeVertPos = _ModelMatrix * l_Position;
  v_Normal = (_ModelMatrix * vec4(a_Normal, 1.0)).xyz;
  gl_Position = v_Position;
}
)";

// SkyTerms() fills the flat outputs, so SKY_TERMS_VERTEX has to be joined in ahead of this piece.
constexpr const char* MAIN_VERTEX_B = R"(void main(){
  vec4 l_Position = vec4(a_Position, 1.0);
  v_Normal = normalize((_ModelMatrix * vec4(a_Normal, 1.0)).xyz);
  v_TexCoord0 = vec3(a_TexCoord0, 1.0);
  v_Position = _ModelViewProjMatrix * l_Position;
  v_EyeVertPos = _ModelMatrix * l_Position;
  gl_Position = v_Position;
  SkyTerms();
}
)";

// The locations are the draw buffer slots 0 to 4. Each pixel main writes the albedo and emissive
// outputs, and COMMON_OUTPUTS writes the other three.
constexpr const char* PIXEL_INPUTS = R"(in vec3 v_TexCoord0;
in vec4 v_Position;
in vec4 v_EyeVertPos;
in vec3 v_Normal;
layout(location = 0) out vec4 o_Albedo;
layout(location = 1) out float o_Alpha;
layout(location = 2) out vec4 o_Position;
layout(location = 3) out vec3 o_Normals;
layout(location = 4) out vec3 o_Emissive;
)";

// computeFog() returns the share of the colour that survives: 1.0 leaves it as it is, 0.0 is fog
// alone. In linear mode, a start of 10 and an end of 110 give (110 - 60) / 100 = 0.5 at distance
// 60; start and end must differ. The last branch takes the squared curve whenever neither the
// linear nor the exponential bit is set, so a mode of 1 lands there too. The clamp holds points
// nearer than the start at 1.0.
constexpr const char* FOG_FUNCTION = R"(float computeFog(vec3 p_VertPos, vec3 p_EyePos){
  if((_FogMode & GLI_FOG_ENABLED) == 0){
    return 1.0;
  }
  float l_Distance = length(p_VertPos - p_EyePos);
  float l_Fog;
  if((_FogMode & GLI_FOG_MODE_LINEAR) != 0){
    l_Fog = (_FogEnd - l_Distance) / (_FogEnd - _FogStart);
  } else if((_FogMode & GLI_FOG_MODE_EXP) != 0){
    l_Fog = exp(-l_Distance * _FogDensity);
  } else {
    l_Fog = exp(-(l_Distance * _FogDensity) * (l_Distance * _FogDensity));
  }
  return clamp(l_Fog, 0.0, 1.0);
}
vec4 applyFog(vec4 p_Albedo){
  return mix(p_Albedo, _FogColor, 1.0 - computeFog(v_EyeVertPos.xyz, _EyePos.xyz));
}
)";

// This is the tail of a main() opened by another piece, and the join adds the closing brace. The
// position output carries the model-transformed point in xyz and the clip-space z in w.
constexpr const char* COMMON_OUTPUTS = R"(  o_Alpha = 0.0;
  o_Position = vec4(v_EyeVertPos.xyz, v_Position.z);
  o_Normals = v_Normal;
)";

// The main() is left open for COMMON_OUTPUTS. The emissive term takes the colour before fog, and
// _Emissive.a scales it, so an alpha of 0 turns it off.
constexpr const char* CUBE_MAP_MAIN = R"(void main(){
  vec4 l_Albedo = texCube(_CubeMap, v_TexCoord0) * _Diffuse;
  o_Albedo = applyFog(l_Albedo);
  o_Emissive = l_Albedo.rgb * (_Emissive.rgb * _Emissive.a);
)";

constexpr const char* BLANK_MAIN = R"(void main(){
  o_Albedo = applyFog(_Diffuse);
  o_Emissive = vec3(0.0);
)";

// Up is negative y here: a sun with a negative y stands above the horizon. SB_PI is used by the
// sky functions, so this piece goes before them.
constexpr const char* PROCEDURAL_HEADER = R"(const float SB_PI = 3.141592653589793;
const vec3 UP = vec3(0.0, -1.0, 0.0);
)";

// Gradient noise: grad3D() takes four bits from a corner's hash to choose one of its signed sums,
// for example 0 gives x + y and 3 gives -x - y. The eight corner values are then blended with
// fade(), which maps 0, 0.5 and 1 to themselves but flattens at the ends, so cells join smoothly.
// In fbm() each round halves the amplitude and doubles the frequency: 0.5, 0.25, 0.125 for three
// rounds. clouds() returns early when there is nothing to add, which spares the loop.
constexpr const char* NOISE_FUNCTIONS = R"(float hash(vec3 p){
  return fract(sin(p.x * 15.32758341 + p.y * 39.786792357 + p.z * 59.4583127 + 7.5312) * 43758.236237153) - 0.5;
}
float fade(float t){
  return t * t * t * (t * (6.0 * t - 15.0) + 10.0);
}
float grad3D(float h0, vec3 p){
  int h = int(1e4 * h0) & 15;
  float u = h < 8 ? p.x : p.y;
  float v = h < 4 ? p.y : ((h == 12 || h == 14) ? p.x : p.z);
  return ((h & 1) == 0 ? u : -u) + ((h & 2) == 0 ? v : -v);
}
float perlinNoise3D(vec3 p){
  vec3 i = floor(p);
  vec3 f = p - i;
  float n000 = grad3D(hash(i + vec3(0.0, 0.0, 0.0)), f - vec3(0.0, 0.0, 0.0));
  float n100 = grad3D(hash(i + vec3(1.0, 0.0, 0.0)), f - vec3(1.0, 0.0, 0.0));
  float n010 = grad3D(hash(i + vec3(0.0, 1.0, 0.0)), f - vec3(0.0, 1.0, 0.0));
  float n110 = grad3D(hash(i + vec3(1.0, 1.0, 0.0)), f - vec3(1.0, 1.0, 0.0));
  float n001 = grad3D(hash(i + vec3(0.0, 0.0, 1.0)), f - vec3(0.0, 0.0, 1.0));
  float n101 = grad3D(hash(i + vec3(1.0, 0.0, 1.0)), f - vec3(1.0, 0.0, 1.0));
  float n011 = grad3D(hash(i + vec3(0.0, 1.0, 1.0)), f - vec3(0.0, 1.0, 1.0));
  float n111 = grad3D(hash(i + vec3(1.0, 1.0, 1.0)), f - vec3(1.0, 1.0, 1.0));
  float fx = fade(f.x);
  float fy = fade(f.y);
  float fz = fade(f.z);
  float nx00 = mix(n000, n100, fx);
  float nx10 = mix(n010, n110, fx);
  float nx01 = mix(n001, n101, fx);
  float nx11 = mix(n011, n111, fx);
  float nxy0 = mix(nx00, nx10, fy);
  float nxy1 = mix(nx01, nx11, fy);
  return mix(nxy0, nxy1, fz);
}
float fbm(vec3 p, int n){
  float l_Sum = 0.0;
  float l_Freq = _CloudFrequency;
  float l_Amp = _CloudAmplitude;
  for(int i = 0; i < n; i++){
    l_Sum += perlinNoise3D(p * l_Freq) * l_Amp;
    l_Amp *= 0.5;
    l_Freq *= 2.0;
  }
  return l_Sum;
}
vec3 clouds(float f){
  if(_CloudIterations <= 0 || _CloudColor.a <= 0.0001){
    return vec3(0.0);
  }
  return _CloudColor.rgb * fbm(v_EyeVertPos.xyz, _CloudIterations) * f * _CloudColor.a;
}
)";

// The scattering and tone-curve functions the sky's per-draw terms are made of.
constexpr const char* SKY_TERM_FUNCTIONS = R"(vec3 totalRayleigh(vec3 p_Lambda){
  float n = _RefractiveIndex;
  float d = _DepolarizationFactor;
  return (8.0 * pow(SB_PI, 3.0) * pow(n * n - 1.0, 2.0) * (6.0 + 3.0 * d)) /
         (3.0 * _NumMolecules * pow(p_Lambda, vec3(4.0)) * (6.0 - 7.0 * d));
}
vec3 totalMie(vec3 p_Lambda, vec3 p_K, float p_T){
  float c = 0.2 * p_T * 10e-18;
  return 0.434 * c * SB_PI * pow((2.0 * SB_PI) / p_Lambda, vec3(_MieV - 2.0)) * p_K;
}
float sunIntensity(float p_ZenithAngleCos){
  return _SunIntensityFactor *
         max(0.0, 1.0 - exp(-((SB_PI / 1.95 - acos(p_ZenithAngleCos)) / _SunIntensityFalloffSteepness)));
}
const float A = 0.15;
const float B = 0.50;
const float C = 0.10;
const float D = 0.20;
const float E = 0.02;
const float F = 0.30;
vec3 filmicToneCurve(vec3 x){
  return ((x * (A * x + C * B) + D * E) / (x * (A * x + B) + D * F)) - E / F;
}
)";

// What the sky needs of the block alone (the sun, the air's extinction, the tone curve's white),
// worked out per vertex and handed on flat: every vertex finds the same values.
constexpr const char* SKY_TERMS_VERTEX = R"(flat out vec3 v_SunDir;
flat out vec3 v_ShadowDir;
flat out vec3 v_BetaR;
flat out vec3 v_BetaM;
flat out vec3 v_WhiteScale;
flat out vec4 v_SunTerms;
void SkyTerms(){
  float theta = SB_PI * (_Inclination - _EyePos.y / _Resolution.y - 0.5);
  float phi = 2.0 * SB_PI * (_Azimuth - _EyePos.x / _Resolution.x - 0.5);
  vec3 sunPosition = vec3(400000.0 * cos(phi), -400000.0 * sin(phi) * sin(theta), -400000.0 * sin(phi) * cos(theta));
  float sunfade = 1.0 - clamp(1.0 - exp(sunPosition.y / 450000.0), 0.0, 1.0);
  vec3 sunDir = normalize(sunPosition);
  v_SunDir = sunDir;
  v_ShadowDir = normalize(sunPosition + vec3(40000.0 * _CrescentOfs.x, 40000.0 * _CrescentOfs.y, 0.0));
  v_BetaR = totalRayleigh(_Primaries) * (_Rayleigh - (1.0 - sunfade));
  v_BetaM = totalMie(_Primaries, _MieKCoefficient.xyz, _Turbidity) * _MieCoefficient;
  v_WhiteScale = 1.0 / filmicToneCurve(vec3(_TonemapWeighting));
  v_SunTerms = vec4(sunfade, sunIntensity(dot(sunDir, UP)),
                    clamp(pow(1.0 - dot(UP, sunDir), 5.0), 0.0, 1.0), 1.0 / (1.2 + (1.2 * sunfade)));
}
)";

// Names, types and the flat qualifier must mirror SKY_TERMS_VERTEX. In v_SunTerms, x is the sun
// fade, y the sun's intensity, z a blend weight that grows as the sun sinks, and w the exponent of
// the final tone step. With the sun at or below the horizon x is 1 and w is 1 / 2.4, about 0.42;
// straight overhead x is about 0.41 and w about 0.59.
constexpr const char* SKY_TERMS_PIXEL = R"(flat in vec3 v_SunDir;
flat in vec3 v_ShadowDir;
flat in vec3 v_BetaR;
flat in vec3 v_BetaM;
flat in vec3 v_WhiteScale;
flat in vec4 v_SunTerms;
)";

// In stars(), _StarDensity is the edge length of a grid cell, so a larger value gives fewer stars,
// and below 1.0 there are none. A cell holds a star when its random number exceeds _StarProbe:
// 0.98 lets about 2 in 100 through. The other cells get sparse single points instead, where a
// second random number passes 0.996. l_Time is constant, so the sine terms vary the brightness
// from star to star and not over time.
constexpr const char* SCATTERING = R"(float rayleighPhase(float p_CosTheta){
  return (3.0 / (16.0 * SB_PI)) * (1.0 + p_CosTheta * p_CosTheta);
}
float henyeyGreensteinPhase(float p_CosTheta, float g){
  return (1.0 / (4.0 * SB_PI)) * ((1.0 - g * g) / pow(1.0 - 2.0 * g * p_CosTheta + g * g, 1.5));
}
float rand(vec2 p_Value){
  return fract(sin(dot(p_Value, vec2(12.9898, 78.233))) * 43758.5453123);
}
vec3 stars(vec2 uv){
  if(_StarDensity < 1.0 || _StarSize < 0.0001){
    return vec3(0.0);
  }
  float l_Time = 1.0;
  float l_Size = _StarDensity;
  float l_Prob = _StarProbe;
  vec2 q = uv * _Resolution.xy;
  q = q + q * sin(uv);
  vec2 l_Cell = floor(q / l_Size);
  float r0 = rand(l_Cell);
  float v;
  if(r0 > l_Prob){
    vec2 l_Center = l_Size * l_Cell + vec2(l_Size * 0.5, l_Size * 0.5);
    float t = (0.9 + 0.2 * sin(8.0 * l_Time + (r0 - l_Prob) / (1.0 - l_Prob) * 45.0)) * _StarSize;
    float d = smoothstep(0.0, _StarSpark, distance(q, l_Center) / (0.5 * l_Size));
    v = (1.0 - clamp(d, 0.0, 1.0)) * t / abs(q.y - l_Center.y) * t / abs(q.x - l_Center.x);
  } else if(rand(uv / 20.0) > 0.996){
    float r = rand(uv);
    v = r * (0.85 * sin(l_Time * r * 5.0 + 720.0 * r) + 0.95) * _StarBrightness;
  } else {
    v = 0.0;
  }
  return v * v * _StarColor.rgb;
}
)";

// The sky colour; p_Stars receives the star term for the emissive output.
constexpr const char* SKY_FUNCTION = R"(vec3 ProceduralSky(out vec3 p_Stars){
  vec3 viewDir = normalize(v_EyeVertPos.xyz - _EyePos.xyz);
  float sunfade = v_SunTerms.x;
  vec3 betaR = v_BetaR;
  vec3 betaM = v_BetaM;
  float viewAngle = max(0.0, dot(UP, viewDir));
  float zenithAngle = acos(viewAngle);
  float denom = cos(zenithAngle) + 0.15 * pow(93.885 - ((zenithAngle * 180.0) / SB_PI), -1.253);
  float sR = _RayleighZenithLength / denom;
  float sM = _MieZenithLength / denom;
  vec3 Fex = exp(-(betaR * sR + betaM * sM));
  vec3 sunDir = v_SunDir;
  float cosTheta = dot(viewDir, sunDir);
  vec3 betaRTheta = betaR * rayleighPhase(cosTheta * 0.5 + 0.5);
  vec3 betaMTheta = betaM * henyeyGreensteinPhase(cosTheta, _MieDirectionalG);
  float sunE = v_SunTerms.y;
  vec3 ratio = (betaRTheta + betaMTheta) / (betaR + betaM);
  vec3 Lin = pow(sunE * ratio * (1.0 - Fex), vec3(1.5));
  Lin *= mix(vec3(1.0), pow(sunE * ratio * Fex, vec3(0.5)), v_SunTerms.z);
  float k = cos(_SunAngularDiameterDegrees);
  float sundisk = smoothstep(k, k + 0.00002, cosTheta);
  if(abs(_CrescentMoon) > 0.0001){
    if(_MoonSurface > 0.0){
      float s = perlinNoise3D(v_EyeVertPos.xyz);
      s = 1.0 - clamp(smoothstep(s, s + 1.0, _MoonSurface), 0.0, 1.0);
      sundisk = sundisk * s;
    }
    float k2 = cos(_SunAngularDiameterDegrees * 0.98);
    vec3 shadowDir = v_ShadowDir;
    float cos2 = dot(viewDir, shadowDir);
    float shadow = sundisk * _CrescentMoon * 0.005;
    float m = smoothstep(k2, k2 + 0.00002, cos2);
    if(_CrescentMoon > 0.0){
      sundisk = mix(sundisk, 0.0, m) + shadow;
    } else {
      sundisk = mix(0.0, sundisk, m) + shadow;
    }
  }
  vec3 L0 = 0.1 * Fex + sunE * 19000.0 * Fex * sundisk;
  vec3 color = (Lin + L0) * 0.04 + vec3(0.0, 0.001, 0.0025) * 0.3;
  p_Stars = stars(v_TexCoord0.xy) * viewAngle;
  color += p_Stars;
  color += clouds(1.0 - sunfade);
  vec3 curr = filmicToneCurve((log2(2.0 / pow(_Luminance, 4.0))) * color);
  return pow(curr * v_WhiteScale, vec3(v_SunTerms.w));
}
)";

// The stars are already part of l_Sky; they go to the emissive output a second time, before tone
// curve, fog and _Diffuse, so that only they glow and not the whole sky.
constexpr const char* PROCEDURAL_MAIN = R"(void main(){
  vec3 l_Stars;
  vec3 l_Sky = ProceduralSky(l_Stars);
  o_Albedo = applyFog(vec4(l_Sky, 1.0) * _Diffuse);
  o_Emissive = l_Stars * (_Emissive.rgb * _Emissive.a);
)";

// Adds no separators, so each piece has to bring its own line ends; a directive such as #version
// needs one.
std::string Join(std::initializer_list<const char*> APieces) {
    std::string result;
    for (const char* piece : APieces)
        result += piece;
    return result;
}

} // namespace

// The local static is built on the first call, which C++ makes safe across threads, and the
// returned reference stays valid until the program's static objects are destroyed. The other four
// functions work the same way.
const std::string& CubeMapVertex() {
    static const std::string text = Join({VERSION, INPUTS_A, BLOCK, MAIN_VERTEX_A});
    return text;
}

// The order matters: the sky functions read the block and SB_PI, SkyTerms() calls those functions,
// and main() calls SkyTerms().
const std::string& ProceduralVertex() {
    static const std::string text = Join(
        {VERSION, INPUTS_B, BLOCK, PROCEDURAL_HEADER, SKY_TERM_FUNCTIONS, SKY_TERMS_VERTEX, MAIN_VERTEX_B});
    return text;
}

// The sampler is declared on its own because GLSL does not allow samplers inside a uniform block.
const std::string& CubeMapPixel() {
    static const std::string text =
        Join({VERSION, FOG_DEFINES, TEXTURE_HELPERS, BLOCK, "uniform samplerCube _CubeMap;\n", PIXEL_INPUTS,
              FOG_FUNCTION, CUBE_MAP_MAIN, COMMON_OUTPUTS, "}\n"});
    return text;
}

// SKY_TERM_FUNCTIONS is joined in here as well because ProceduralSky() needs filmicToneCurve().
// The noise has to follow PIXEL_INPUTS, as clouds() reads v_EyeVertPos, and precede SKY_FUNCTION,
// which calls it.
const std::string& ProceduralPixel() {
    static const std::string text =
        Join({VERSION, FOG_DEFINES, TEXTURE_HELPERS, BLOCK, PIXEL_INPUTS, SKY_TERMS_PIXEL, FOG_FUNCTION,
              PROCEDURAL_HEADER, NOISE_FUNCTIONS, SKY_TERM_FUNCTIONS, SCATTERING, SKY_FUNCTION,
              PROCEDURAL_MAIN, COMMON_OUTPUTS, "}\n"});
    return text;
}

// It reads only the inputs that both vertex texts write, and needs neither the sampler nor the
// flat sky terms.
const std::string& BlankPixel() {
    static const std::string text = Join({VERSION, FOG_DEFINES, TEXTURE_HELPERS, BLOCK, PIXEL_INPUTS,
                                          FOG_FUNCTION, BLANK_MAIN, COMMON_OUTPUTS, "}\n"});
    return text;
}

} // namespace Vantrel::SkyBoxShaders
