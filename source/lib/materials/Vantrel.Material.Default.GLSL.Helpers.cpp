/*
 * Supplies the GLSL text of the default material, one piece per node. Each ToString asks the
 * node's builder which names are defined and returns the matching text, in many cases an empty
 * string when its switch is off. The pieces share data only through shader names: LOCALS fields,
 * vars interpolants and l_ variables that one piece declares and a later one reads. The order in
 * which they are joined therefore matters, with functions ahead of the body that calls them, and
 * the nodes themselves do not check it. Conditions repeated in several nodes must be changed
 * together, or a call remains without its function.
 */
#include "lib/materials/Vantrel.Material.Default.GLSL.Helpers.h"

#include <initializer_list>
#include <string_view>

namespace Vantrel {

#define VANTREL_IMPLEMENT_NODE(AClass)                                                                       \
    PLATFORM_IMPLEMENT_CLASS(AClass, "Vantrel.Material.Default.GLSL.Helpers") {}
// Every node class defined below has a line in this list; a new one needs its own.
VANTREL_IMPLEMENT_NODE(TVantrelGLSLGetVertexPositionNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLDisplacementMappingGetNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLDisplacementMappingApplyNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLClippingPlaneGetNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLVertexShaderOutputNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLAdjustPointSizeNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLVertexPositionOutputNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLTransformFuncsNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLGetTextureFuncsNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLPackingFuncsNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLGetTextureAtlasFuncNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLGetDirLightDirectionFuncNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLGetPointLightDirectionFuncNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLGetSpotLightDirectionFuncNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLGetLightDirectionFuncNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLGetSpotFalloffFuncNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLGetLightAttenuationFuncNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLGetShadingFuncsNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLBasicShadowFuncsNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLSpecularColorNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLGetLightShadingNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLLightingSumNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLAddShadowNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLSpecularMapNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLMergedColorOutputNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLPBRFuncsNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLPBRPrepareNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLBumpFuncsNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLGetBumpNormalNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLPOMFuncsNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLPOMApplyNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLClippingPlaneNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLEmissiveColorNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLGetTransfVertPosNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLGetNormalNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLGetFragViewDirNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLTextureCoordsNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLGetBaseColorNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLAlphaCutoffNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLAddEnvironmentNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLAddReflectionNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLAddRefractionNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLBrightnessColorNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLFragColorOutputNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLColorClipNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLFogFuncNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLFogApplyNode)
VANTREL_IMPLEMENT_NODE(TVantrelGLSLWeightedBlendedOITNode)
#undef VANTREL_IMPLEMENT_NODE

namespace {

// The fixed texts are written here with plain line feeds; programs carry CR LF.
std::string Crlf(std::string_view AText) {
    std::string text;
    text.reserve(AText.size() + AText.size() / 16);
    // Puts a CR before each LF without looking at what precedes it, so the input must not contain
    // CR LF already. The short strings that the nodes append by hand carry their own CR LF and do
    // not pass through here.
    for (const char c : AText) {
        if (c == '\n')
            text += '\r';
        text += c;
    }
    return text;
}

// The text is converted on the first call and kept for the life of the program. It must therefore
// not depend on the node or its defines; variants are kept as separate texts and joined per call.
#define GLSL_TEXT(AName, ARaw) static const std::string AName = Crlf(ARaw)

// Shorthand for asking a node's builder about defines. It keeps a reference, so it must not
// outlive the builder, and the node must have one because the pointer is dereferenced at once.
class TDefs {
public:
    explicit TDefs(const TVantrelNodeEntity& ANode) : FBuilder(*ANode.Builder()) {}
    bool operator()(const std::string& AName) const { return FBuilder.Defined(AName); }
    // Takes pointers so that no strings are copied into the list. An empty list gives false.
    bool Any(std::initializer_list<const std::string*> ANames) const {
        for (const std::string* name : ANames)
            if (FBuilder.Defined(*name))
                return true;
        return false;
    }

private:
    const TVantrelNodeBuilder& FBuilder;
};

using namespace Defines;

// The fragment locals hold texture coordinates only with USE_TEXTURE; steps that may be written
// without it read the interpolated coordinate instead.
const char* FragmentTexCoord0(const TDefs& ADefs) {
    // The two are not equal in value: the local coordinate has been tiled, wrapped and perhaps
    // shifted by parallax, while the interpolated one is as the vertex shader passed it on.
    return ADefs(USE_TEXTURE) ? "LOCALS.TexCoord0" : "vars.v_TexCoord0";
}

// The legacy form (DEPRECATED) has no outputs of its own: the colour goes to gl_FragColor.
std::string ColorOutputName(const TDefs& ADefs) {
    return ADefs(DEPRECATED) ? "gl_FragColor" : "o_Albedo";
}

} // namespace

// The w of 1 lets the translation part of the matrices act on the position. Displacement and the
// transforms work on this local, so it has to be set first.
std::string TVantrelGLSLGetVertexPositionNode::ToString() const {
    return "  LOCALS.Position = vec4(a_Position, 1.0);\r\n";
}

std::string TVantrelGLSLDisplacementMappingGetNode::ToString() const {
    // The offset is the product, per component, of normal, texel and the xyz scale, times the
    // strength in w. With normal (0, 0, 1), texel 0.5, scale 1 and strength 2 it is 1.0 along z.
    // Its own w is 0, so adding it leaves the position's w at 1.
    GLSL_TEXT(text, R"(  LOCALS.Displace = vec4(tex2D(_DisplacementMapTexture, a_TexCoord0.xy).rgb, 0.0);
  LOCALS.Displace = _Material[0]._Displacement.w * (vec4(a_Normal, 0.0) * LOCALS.Displace * vec4(_Material[0]._Displacement.xyz, 0.0));
)");
    return TDefs(*this)(DISPLACEMENT) ? text : std::string();
}

// The offset is in model space, so it must be added before the vertex output step multiplies
// LOCALS.Position by the matrices.
std::string TVantrelGLSLDisplacementMappingApplyNode::ToString() const {
    return TDefs(*this)(DISPLACEMENT) ? "  LOCALS.Position += LOCALS.Displace;\r\n\r\n" : std::string();
}

// Only copies the plane; the distance to it is computed in the position output step under the same
// define.
std::string TVantrelGLSLClippingPlaneGetNode::ToString() const {
    return TDefs(*this)(CLIPPINGPLANE) ? "  LOCALS.ClippingPlane = _ClippingPlane;\r\n" : std::string();
}

std::string TVantrelGLSLVertexShaderOutputNode::ToString() const {
    GLSL_TEXT(positions, R"(  LOCALS.TransfVertexPos = TransformModel(LOCALS.Position);
  LOCALS.TransfVertexPos.xyz = LOCALS.TransfVertexPos.xyz / LOCALS.TransfVertexPos.w;
  LOCALS.WorldViewProjVertPos = TransformModelViewProjection(LOCALS.Position);
  LOCALS.TexCoord0 = a_TexCoord0;
  LOCALS.Color0 = a_Color;
)");
    // This frame sends the vectors through the model matrix itself, with w = 0 so that translation
    // has no effect. The other frame uses TransformModelNormal. Both agree for rotation and even
    // scaling and differ once the axes are scaled unequally.
    GLSL_TEXT(modelFrame, R"(  LOCALS.Normal = normalize(a_ModelMatrix * vec4(a_Normal, 0.0)).xyz;
  LOCALS.Tangent = normalize(a_ModelMatrix * vec4(a_Tangent, 0.0)).xyz;
  LOCALS.Binormal = normalize(a_ModelMatrix * vec4(cross(a_Normal, a_Tangent), 0.0)).xyz;

)");
    GLSL_TEXT(normalFrame, R"(  LOCALS.Normal = TransformModelNormal(a_Normal).xyz;
  LOCALS.Tangent = TransformModelNormal(a_Tangent).xyz;
  LOCALS.Binormal = cross(a_Normal, a_Tangent);
  LOCALS.Binormal = TransformModelNormal(LOCALS.Binormal).xyz;

)");
    const TDefs defs(*this);
    std::string text = positions;
    if (defs(USE_TEXCOORD1))
        text += "  LOCALS.TexCoord1 = a_TexCoord1;\r\n";
    if (defs(USE_TEXCOORD2))
        text += "  LOCALS.TexCoord2 = a_TexCoord2;\r\n";
    if (defs(USE_TEXCOORD3))
        text += "  LOCALS.TexCoord3 = a_TexCoord3;\r\n";
    text += defs.Any({&POM, &NORMALMAP}) ? modelFrame : normalFrame;
    // The coordinate is passed on undivided with all four components; the reflection step reads it
    // through tex2DProj, which divides by the last one for each fragment.
    if (defs(REFLECTION))
        text += "  vars.v_ReflProjTextureCoords = (_PassData[0]._ReflectTextureMatrix * _ModelMatrix) * "
                "LOCALS.Position;\r\n";
    return text;
}

std::string TVantrelGLSLAdjustPointSizeNode::ToString() const {
    // The size falls with the clip-space w, which stands for the distance. With a_Binormal.x = 10,
    // a view of 800 by 400 (aspect 2) and w = 20 the result is 10 * 2 * 2 / 20 * 2 = 4 pixels. A w
    // of exactly 0 is replaced by a tiny value to avoid the division by zero.
    // LOCALS.WorldViewProjVertPos must be set before this text.
    GLSL_TEXT(text, R"(  const float SIZE_MULTIPLIER = 2.0;
  float l_Aspect = _ViewSize.x / _ViewSize.y;
  float l_Distance = (LOCALS.WorldViewProjVertPos.w == 0.0) ? 0.00001 : LOCALS.WorldViewProjVertPos.w;
  gl_PointSize = ((a_Binormal.x * SIZE_MULTIPLIER * l_Aspect) / l_Distance) * l_Aspect;
)");
    return TDefs(*this)(USE_POINTSPRITE) ? text : std::string();
}

std::string TVantrelGLSLVertexPositionOutputNode::ToString() const {
    // The column order is a contract with the fragment side: 0 is the tangent, 1 the binormal and
    // 2 the normal, which is why so many fragment steps read vars.v_TBN[2].
    GLSL_TEXT(frame, R"(  vars.v_TBN = mat3(LOCALS.Tangent, LOCALS.Binormal, LOCALS.Normal);
  vars.v_TBN_UT = mat3(a_Tangent, cross(a_Normal, a_Tangent), a_Normal);

  vars.v_TexCoord0 = LOCALS.TexCoord0;
)");
    GLSL_TEXT(rest, R"(  vars.v_Color0 = LOCALS.Color0;
  vars.v_VertPos = LOCALS.Position;
  vars.v_TransfVertPos = LOCALS.TransfVertexPos.xyz;
  vars.v_WorldViewProjVertPos = LOCALS.WorldViewProjVertPos;
  gl_Position = LOCALS.WorldViewProjVertPos;
)");
    const TDefs defs(*this);
    std::string text;
    // The w of 1 makes the dot product the full plane equation. For the plane (0, 1, 0, -2) a
    // point at height 1.5 gives -0.5, and the fragment clipping step discards negative distances.
    if (defs(CLIPPINGPLANE))
        text +=
            "  vars.v_ClipDistance = dot(vec4(LOCALS.TransfVertexPos.xyz, 1.0), LOCALS.ClippingPlane);\r\n";
    text += frame;
    if (defs(USE_TEXCOORD1))
        text += "  vars.v_TexCoord1 = LOCALS.TexCoord1;\r\n";
    if (defs(USE_TEXCOORD2))
        text += "  vars.v_TexCoord2 = LOCALS.TexCoord2;\r\n";
    if (defs(USE_TEXCOORD3))
        text += "  vars.v_TexCoord3 = LOCALS.TexCoord3;\r\n";
    return text + rest;
}

std::string TVantrelGLSLTransformFuncsNode::ToString() const {
    // TransformModelNormal multiplies by the cofactor matrix, which is the inverse transpose times
    // the determinant, so no inverse is needed. Under the scale (2, 1, 1) the normal (1, 1, 0)
    // becomes (1, 2, 0) before normalizing, still perpendicular to the surface direction (2, -1,
    // 0). The sign factor is the sign of the determinant and turns the normal back for mirrored
    // matrices; a determinant of 0 gives a zero vector.
    GLSL_TEXT(text, R"(vec4 TransformModel(vec4 p_Position){
  return a_ModelMatrix * p_Position;
}

vec4 TransformModelViewProjection(vec4 p_Position){
  return _ProjectionMatrix * _ViewMatrix * a_ModelMatrix * p_Position;
}

vec3 TransformModelNormal(vec3 p_Normal){
  mat3 l_Model = mat3(a_ModelMatrix);
  mat3 l_Cofactors = mat3(cross(l_Model[1], l_Model[2]), cross(l_Model[2], l_Model[0]), cross(l_Model[0], l_Model[1]));
  return normalize(l_Cofactors * p_Normal) * sign(dot(l_Model[0], l_Cofactors[0]));
}

)");
    return text;
}

std::string TVantrelGLSLGetTextureFuncsNode::ToString() const {
    // tex2D, tex2DProj and texCube keep the same names and parameters in both variants, so the
    // nodes that call them need no case of their own for DEPRECATED.
    GLSL_TEXT(text, R"(vec4 tex2D(in sampler2D p_Texture, in vec2 p_TexCoord){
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

)");
    // The legacy form reads through texture2D and texture2DProj and has no 3D read.
    GLSL_TEXT(legacy, R"(vec4 tex2D(in sampler2D p_Texture, in vec2 p_TexCoord){
  return texture2D(p_Texture, p_TexCoord);
}

vec4 tex2DProj(in sampler2D p_Texture, in vec4 p_TexCoord){
  return texture2DProj(p_Texture, p_TexCoord);
}

vec4 texCube(in samplerCube p_Texture, in vec3 p_TexCoord){
  return texture(p_Texture, p_TexCoord);
}

)");
    const TDefs defs(*this);
    // Besides texturing, environment and displacement, every switch whose nodes sample through
    // these functions needs them: shadow maps, specular, normal and parallax maps, planar
    // reflection and refraction, and the physically based texture inputs.
    const bool needed = defs.Any({&USE_TEXTURE, &ENVIRONMENT, &DISPLACEMENT, &SHADOW, &SPECULARMAP,
                                  &REFLECTION, &REFRACTION, &BUMP, &POM, &PBR_TEX, &SpecularMapTexture});
    if (!needed)
        return {};
    return defs(DEPRECATED) ? legacy : text;
}

std::string TVantrelGLSLPackingFuncsNode::ToString() const {
    // Unpacking maps the stored range 0 to 1 onto -1 to 1, so 0.5 becomes 0; Common_PackNormal is
    // the reverse of Common_UnpackNormal and maps -1 to 0 and 1 to 1.
    GLSL_TEXT(text, R"(vec3 Common_UnpackNormal(vec3 p_Normal){
  return p_Normal * 2.0 - 1.0;
}

vec3 Common_UnpackNormalLA(vec4 p_Normal){
  vec3 l_Normal;
  l_Normal.xy = p_Normal.ag;
  l_Normal.z = sqrt(max(1.0 - l_Normal.x * l_Normal.x - l_Normal.y * l_Normal.y, 0.0));
  return l_Normal * 2.0 - 1.0;
}

vec3 Common_PackNormal(vec3 p_Normal){
  return p_Normal * 0.5 + 0.5;
}

)");
    const TDefs defs(*this);
    return defs(LIGHTING) && defs(PACKED_NORMAL) ? text : std::string();
}

std::string TVantrelGLSLGetTextureAtlasFuncNode::ToString() const {
    // A sprite's cell of the atlas: the point coordinate walks the cell (its size in texture
    // coordinates); nearly transparent texels are rejected and the caller discards them.
    GLSL_TEXT(
        text,
        R"(bool GetTextureAtlasColor(in sampler2D p_Texture, in vec2 p_TexCoord, in vec2 p_TextureSize, out vec4 p_Color){
  p_Color = texture(p_Texture, p_TexCoord + gl_PointCoord * p_TextureSize);
  p_Color.a = clamp(log(1.0 + p_Color.a), 0.0, 1.0);
  return p_Color.a > 0.04;
}

)");
    // The test is made on log(1 + alpha), not on the alpha read: 0.04 gives 0.0392 and is
    // rejected, 0.05 gives 0.0488 and passes. A full alpha of 1 leaves the function as 0.693.
    return TDefs(*this)(USE_TEXTURE_ATLAS) ? text : std::string();
}

std::string TVantrelGLSLGetDirLightDirectionFuncNode::ToString() const {
    // The stored direction is negated so that the result points towards the light, as the diffuse
    // and specular functions expect. The distance returned has no effect on attenuation, which the
    // shading step sets to 1 for lights of type 0.
    GLSL_TEXT(text, R"(float GetDirLightDir(in int i, in vec3 p_TransVertPos, inout vec4 p_LightDir){
  p_LightDir = -_Lights[i]._Direction;
  return distance(p_TransVertPos, _Lights[i]._Position.xyz);
}
)");
    return TDefs(*this)(LIGHTING) ? text : std::string();
}

std::string TVantrelGLSLGetPointLightDirectionFuncNode::ToString() const {
    // l_VP runs from the fragment to the light, so its normalized form is the light direction and
    // its length the distance for getAttenuation.
    GLSL_TEXT(
        text,
        R"(float GetPointLightDir(in int i, in vec3 p_TransVertPos, inout vec4 p_LightDir, inout vec3 p_HalfVector){
  vec3 l_VP = _Lights[i]._Position.xyz - p_TransVertPos;
  p_LightDir = vec4(normalize(l_VP), 0.0);
  p_HalfVector = normalize(l_VP - p_TransVertPos);
  return length(l_VP);
}
)");
    return TDefs(*this)(LIGHTING) ? text : std::string();
}

std::string TVantrelGLSLGetSpotLightDirectionFuncNode::ToString() const {
    // Here the two outputs differ: p_LightDir is the reversed axis of the spot with its w, and
    // p_HalfVector the unit vector from the fragment to the light. The cone test in getAttenuation
    // relies on the second.
    GLSL_TEXT(
        text,
        R"(float GetSpotLightDir(in int i, in vec3 p_TransVertPos, inout vec4 p_LightDir, inout vec3 p_HalfVector){
  vec3 l_VP = _Lights[i]._Position.xyz - p_TransVertPos;
  p_LightDir = -_Lights[i]._Direction;
  p_HalfVector = normalize(l_VP);
  return length(l_VP);
}
)");
    return TDefs(*this)(LIGHTING) ? text : std::string();
}

std::string TVantrelGLSLGetLightDirectionFuncNode::ToString() const {
    // Type 0 is directional, 1 a point light, and every other value is treated as a spot. The
    // directional function does not deliver a half vector, so zero is assigned here. GLSL needs
    // functions declared before use, so this text must follow the three direction functions.
    GLSL_TEXT(
        text,
        R"(float GetLightDir(in int p_Index, in vec3 p_TransVertPos, out vec4 p_LightDir, out vec3 p_HalfVector){
  float l_Distance = 0.0;
  if(_Lights[p_Index]._LightType == 0){
    l_Distance = GetDirLightDir(p_Index, p_TransVertPos, p_LightDir);
    p_HalfVector = vec3(0.0);
  } else if(_Lights[p_Index]._LightType == 1){
    l_Distance = GetPointLightDir(p_Index, p_TransVertPos, p_LightDir, p_HalfVector);
  } else {
    l_Distance = GetSpotLightDir(p_Index, p_TransVertPos, p_LightDir, p_HalfVector);
  }
  return l_Distance;
}
)");
    return TDefs(*this)(LIGHTING) ? text : std::string();
}

std::string TVantrelGLSLGetSpotFalloffFuncNode::ToString() const {
    // The w component packs two cosines: the whole part over 1000 is the inner one, the fraction
    // the outer one, so 900.8 means 0.9 and 0.8. A w of 0.001 or less makes step return 1, which
    // raises the lower bound of the clamp to 1 and switches the falloff off. Cosines that nearly
    // coincide get a range of 1e-5 to avoid dividing by zero.
    GLSL_TEXT(text, R"(float computeSpotFalloff(in vec4 p_LightDirection, in vec3 p_HalfVector){
  vec3 l_L = normalize(p_HalfVector);
  vec3 l_SpotDirection = normalize(p_LightDirection.xyz);
  float l_Cosine = dot(-l_L, l_SpotDirection);
  float l_InnerCosine = floor(p_LightDirection.w) * 0.001;
  float l_OuterCosine = fract(p_LightDirection.w);
  float l_Range = l_InnerCosine - l_OuterCosine;
  if(abs(l_Range) < 1e-5){
    l_Range = 1e-5;
  }
  return clamp((l_Cosine - l_OuterCosine) / l_Range, step(p_LightDirection.w, 0.001), 1.0);
}
)");
    return TDefs(*this)(LIGHTING) ? text : std::string();
}

std::string TVantrelGLSLGetLightAttenuationFuncNode::ToString() const {
    // The usual constant, linear and quadratic falloff: with factors 1, 0 and 0.25 a distance of 2
    // gives 1 / (1 + 1) = 0.5. The sum must not be 0. For type 2 cosines are compared, so a value
    // below the cutoff means an angle outside the cone and no light; inside, a higher exponent
    // narrows the beam.
    GLSL_TEXT(text, R"(float getAttenuation(in int p_Index, in float p_Distance, in vec3 p_HalfVector){
  float l_Attenuation = 1.0 / (_Lights[p_Index]._ConstantAttenuation + _Lights[p_Index]._LinearAttenuation * p_Distance + _Lights[p_Index]._QuadraticAttenuation * p_Distance * p_Distance);
  if(_Lights[p_Index]._LightType == 2){
    float l_Spot = dot(-p_HalfVector, normalize(_Lights[p_Index]._Direction.xyz));
    if(l_Spot < _Lights[p_Index]._SpotCosCutoff){
      l_Attenuation = 0.0;
    } else {
      l_Attenuation *= pow(l_Spot, _Lights[p_Index]._SpotExponent);
    }
  }
  return l_Attenuation;
}
)");
    return TDefs(*this)(LIGHTING) ? text : std::string();
}

std::string TVantrelGLSLGetShadingFuncsNode::ToString() const {
    GLSL_TEXT(diffuse, R"(float lightComputeDiffuse(in vec3 p_Normal, in vec3 p_LightDir){
  return max(0.0, dot(p_Normal, p_LightDir));
}
)");
    // The negated reflect is the light direction mirrored about the normal; the highlight peaks
    // where the viewer looks along that mirror direction.
    GLSL_TEXT(
        phong,
        R"(float lightComputeSpecularPhong(in vec3 p_Normal, in vec3 p_ViewDir, in vec3 p_LightDir, in float p_Shiny){
  vec3 l_R = -reflect(p_LightDir, p_Normal);
  return pow(max(dot(l_R, p_ViewDir), 0.0), p_Shiny);
}
)");
    // Uses the vector halfway between viewer and light instead of a reflected one; the highlight
    // peaks where it coincides with the normal.
    GLSL_TEXT(
        blinn,
        R"(float lightComputeSpecular(in vec3 p_Normal, in vec3 p_ViewDir, in vec3 p_LightDir, in float p_Shiny){
  vec3 l_H = normalize(p_ViewDir + p_LightDir);
  return pow(max(0.0, dot(l_H, p_Normal)), p_Shiny);
}
)");
    const TDefs defs(*this);
    if (!defs(LIGHTING))
        return {};
    // PHONG is tested before BLINNPHONG, as in the light shading step. Both places must keep this
    // order, since each specular function has its own name and only one of them is written.
    if (defs(PHONG))
        return diffuse + phong;
    return defs(BLINNPHONG) ? diffuse + blinn : diffuse;
}

// Tiles are laid out by the split count: one split fills the map, two lie side by side, three or
// four share a grid of 2 by 2. Split 3 is column 1, row 1, so its coordinates become (x + 1) / 2
// and (y + 1) / 2. The margin, in texels, keeps lookups off the edge of a tile, where the
// neighbouring split's depths begin.
std::string TVantrelGLSLBasicShadowFuncsNode::ToString() const {
    // A directional light's map is cut into splits (p_Splits[16].x of them, tiles of the map in
    // rows of two): the first whose square holds the point, moved out along the normal by
    // p_Splits[16].z texels, gives the map coordinates and depth, its texel in world units and the
    // depth per world unit. False when none holds it: beyond the map's reach nothing is in the way.
    GLSL_TEXT(
        splits,
        R"(bool ShadowSplitCoords(sampler2D p_ShadowMapTexture, vec4 p_Splits[17], vec3 p_Normal, float p_Margin, out vec3 p_Coords, out float p_Texel, out float p_DepthScale){
  int l_Count = int(p_Splits[16].x);
  vec2 l_Grid = vec2((l_Count >= 2) ? 2.0 : 1.0, (l_Count >= 3) ? 2.0 : 1.0);
  vec2 l_Tile = vec2(textureSize(p_ShadowMapTexture, 0)) / l_Grid;
  vec2 l_Edge = p_Margin / l_Tile;
  for(int l_Split = 0; l_Split < l_Count; ++l_Split){
    mat4 l_Matrix = mat4(p_Splits[4 * l_Split], p_Splits[4 * l_Split + 1], p_Splits[4 * l_Split + 2], p_Splits[4 * l_Split + 3]);
    vec2 l_PerUnit = vec2(length(vec3(l_Matrix[0][0], l_Matrix[1][0], l_Matrix[2][0])), length(vec3(l_Matrix[0][1], l_Matrix[1][1], l_Matrix[2][1])));
    float l_Texel = max(1.0 / (l_PerUnit.x * l_Tile.x), 1.0 / (l_PerUnit.y * l_Tile.y));
    vec4 l_Pos = l_Matrix * vec4(vars.v_TransfVertPos + p_Normal * (p_Splits[16].z * l_Texel), 1.0);
    if(all(greaterThanEqual(l_Pos.xy, l_Edge)) && all(lessThanEqual(l_Pos.xy, vec2(1.0) - l_Edge)) && l_Pos.z <= 1.0){
      p_Coords = vec3((l_Pos.xy + vec2(float(l_Split % 2), float(l_Split / 2))) / l_Grid, l_Pos.z);
      p_Texel = l_Texel;
      p_DepthScale = length(vec3(l_Matrix[0][2], l_Matrix[1][2], l_Matrix[2][2]));
      return true;
    }
  }
  return false;
}

)");
    // A blocked fragment gets 0.5, not 0, so a shadow takes away at most half of a light's share.
    // Points behind the light or beyond its far plane count as lit. In the single-map form the
    // bias runs from 0.005 facing the light to 0.05 at a right angle. The test on l_WRow tells a
    // parallel projection, where depths are compared directly, from a perspective one, where
    // distances are: with a bias of 0.05 a fragment at distance 100 is shaded when its caster is
    // nearer than 95.
    GLSL_TEXT(
        standard,
        R"(float ShadowCalculation(sampler2D p_ShadowMapTexture, mat4 p_ShadowMapMatrix, vec4 p_Splits[17], vec4 p_LightDir){
  if(p_Splits[16].x >= 1.0){
    // The offset in world units: the bias, one texel, and as much more as the surface slopes
    // away from the light across a texel.
    vec3 l_Normal = normalize(vars.v_TBN[2]);
    float l_Cos = clamp(dot(l_Normal, normalize(p_LightDir.xyz)), 0.0, 1.0);
    float l_Tan = min(sqrt(max(1.0 - l_Cos * l_Cos, 0.0)) / max(l_Cos, 0.01), 8.0);
    vec3 l_Coords;
    float l_Texel;
    float l_DepthScale;
    if(!ShadowSplitCoords(p_ShadowMapTexture, p_Splits, l_Normal, 2.0, l_Coords, l_Texel, l_DepthScale)){
      return 1.0;
    }
    float l_Offset = (p_Splits[16].y + l_Texel * (1.0 + l_Tan)) * l_DepthScale;
    return ((l_Coords.z - l_Offset) > tex2D(p_ShadowMapTexture, l_Coords.xy).r) ? 0.5 : 1.0;
  }
  vec4 l_LightSpacePos = p_ShadowMapMatrix * vec4(vars.v_TransfVertPos, 1.0);
  if(l_LightSpacePos.w <= 0.0){
    return 1.0;
  }
  vec3 l_ProjCoords = l_LightSpacePos.xyz / l_LightSpacePos.w;
  if(l_ProjCoords.z > 1.0){
    return 1.0;
  }
  float l_Closest = tex2D(p_ShadowMapTexture, l_ProjCoords.xy).r;
  float l_Bias = max(0.05 * (1.0 - dot(vars.v_TBN[2], p_LightDir.xyz)), 0.005);
  vec4 l_WRow = vec4(p_ShadowMapMatrix[0][3], p_ShadowMapMatrix[1][3], p_ShadowMapMatrix[2][3], p_ShadowMapMatrix[3][3]);
  float l_Lit;
  if(dot(l_WRow.xyz, l_WRow.xyz) == 0.0){
    l_Lit = ((l_ProjCoords.z - l_Bias) > l_Closest) ? 0.0 : 1.0;
  } else {
    // A map seen from a point keeps depth as a / w + b: its values crowd towards the far plane,
    // so that a fixed offset there spans much of the scene and hides every shadow. Compared as
    // distances from the light, the offset is a share of the distance, as the map's texels are.
    vec4 l_ZRow = vec4(p_ShadowMapMatrix[0][2], p_ShadowMapMatrix[1][2], p_ShadowMapMatrix[2][2], p_ShadowMapMatrix[3][2]);
    float l_B = dot(l_ZRow.xyz, l_WRow.xyz) / dot(l_WRow.xyz, l_WRow.xyz);
    float l_A = l_ZRow.w - l_B * l_WRow.w;
    float l_Gap = l_Closest - l_B;
    float l_Caster = (l_Gap < 0.0) ? l_A / l_Gap : l_LightSpacePos.w;
    l_Lit = (l_Caster < l_LightSpacePos.w * (1.0 - l_Bias)) ? 0.0 : 1.0;
  }
  return max(l_Lit, 0.5);
}

)");
    // The map holds the mean depth and the mean squared depth, and the result is an upper bound on
    // the share of light that gets through. With moments 0.5 and 0.26 the variance is 0.01, and a
    // fragment at depth 0.6 gets 0.01 / (0.01 + 0.01) = 0.5. The minimum variance keeps the
    // quotient from collapsing on flat depths. Unlike the standard form it needs no light
    // direction and has no lower limit of 0.5.
    GLSL_TEXT(
        variance,
        R"(float ShadowCalculation(sampler2D p_ShadowMapTexture, mat4 p_ShadowMapMatrix, vec4 p_Splits[17]){
  vec3 l_ProjCoords;
  if(p_Splits[16].x >= 1.0){
    float l_Texel;
    float l_DepthScale;
    if(!ShadowSplitCoords(p_ShadowMapTexture, p_Splits, normalize(vars.v_TBN[2]), 4.0, l_ProjCoords, l_Texel, l_DepthScale)){
      return 1.0;
    }
  } else {
    vec4 l_LightSpacePos = p_ShadowMapMatrix * vec4(vars.v_TransfVertPos, 1.0);
    if(l_LightSpacePos.w <= 0.0){
      return 1.0;
    }
    l_ProjCoords = l_LightSpacePos.xyz / l_LightSpacePos.w;
    if(l_ProjCoords.z > 1.0){
      return 1.0;
    }
  }
  vec2 l_Moments = tex2D(p_ShadowMapTexture, l_ProjCoords.xy).rg;
  if(l_ProjCoords.z <= l_Moments.x){
    return 1.0;
  }
  float l_Variance = max(l_Moments.y - l_Moments.x * l_Moments.x, 0.00002);
  float l_D = l_ProjCoords.z - l_Moments.x;
  return l_Variance / (l_Variance + l_D * l_D);
}

)");
    const TDefs defs(*this);
    if (!defs(SHADOW))
        return {};
    // Standard maps win when both kinds are defined, and SHADOW with neither gives no text. The
    // step that calls LightShadow makes the same test, so the call and the function appear
    // together.
    const bool standardMap = defs(SHADOWMAPPING);
    if (!standardMap && !defs(VARIANCESHADOWMAPPING))
        return {};
    std::string uniforms;
    // Elements 0 to 15 of each array hold up to four matrices, one column per element, and element
    // 16 the settings: split count in x, bias in y, normal offset in z. Only maps that are defined
    // get an array.
    for (int i = 0; i < VANTREL_GLSL_SHADOW_MAPS; ++i)
        if (defs(ShadowMapTextureDefine(i)))
            uniforms += "uniform vec4 _" + ShadowSplitsName(i) + "[17];\r\n";
    // A light reads the map made from it, the one its record names; a light without one is lit.
    std::string text = uniforms + (uniforms.empty() ? "" : "\r\n") + splits +
                       (standardMap ? standard : variance) +
                       "float LightShadow(in int p_ShadowMap, in vec4 p_LightDir){\r\n";
    for (int i = 0; i < VANTREL_GLSL_SHADOW_MAPS; ++i) {
        if (!defs(ShadowMapTextureDefine(i)))
            continue;
        const std::string map = std::to_string(i);
        // The light's number counts from 1, so 1 selects map 0. The value 0, or the number of a
        // map that is not defined, matches no branch and reaches the final return of 1.0.
        text += "  if(p_ShadowMap == " + std::to_string(i + 1) +
                "){\r\n    return ShadowCalculation(_ShadowMapTexture" + map +
                ", _PassData[0]._ShadowMapMatrix[" + map + "], _" + ShadowSplitsName(i) +
                (standardMap ? ", p_LightDir" : "") + ");\r\n  }\r\n";
    }
    return text + "  return 1.0;\r\n}\r\n\r\n";
}

std::string TVantrelGLSLSpecularColorNode::ToString() const {
    const TDefs defs(*this);
    if (!defs(LIGHTING))
        return {};
    // The colour is set even without USE_SPECULAR, because the merge multiplies by it and the
    // specular map adds to it; zero then removes the highlights unless a map supplies some.
    return defs(USE_SPECULAR) ? "  LOCALS.SpecularColor = _Material[0]._Specular.rgb;\r\n"
                              : "  LOCALS.SpecularColor = vec3(0.0);\r\n";
}

std::string TVantrelGLSLGetLightShadingNode::ToString() const {
    // Belongs inside the loop over the lights, whose index is i. It fills the light's direction,
    // distance and attenuation, which the texts appended after it use. SceneAttenuation adds up
    // over all lights, and the merge later limits the sum to 1.
    GLSL_TEXT(common, R"(    LOCALS.LightType = _Lights[i]._LightType;
    LOCALS.LightDist = GetLightDir(i, vars.v_TransfVertPos, LOCALS.LightDir, LOCALS.LightVec);
    float l_Falloff = 1.0;
    if(LOCALS.LightType == 2){
      l_Falloff = computeSpotFalloff(LOCALS.LightDir, LOCALS.LightVec);
    }
    if(LOCALS.LightType == 0){
      LOCALS.Attenuation = 1.0;
    } else {
      LOCALS.Attenuation = getAttenuation(i, LOCALS.LightDist, LOCALS.LightVec);
    }
    LOCALS.SceneAttenuation += LOCALS.Attenuation;

)");
    // Shading.x is the diffuse and Shading.y the specular factor. The second is cleared for each
    // light because the specular texts assign it only when the shininess is above 1; otherwise the
    // previous light's value would remain.
    GLSL_TEXT(diffuse, R"(    LOCALS.Shading.x = lightComputeDiffuse(LOCALS.Normal, LOCALS.LightDir.xyz);
    LOCALS.Shading.y = 0.0;
)");
    GLSL_TEXT(phong, R"(    if(_Material[0]._Shininess > 1.0){
      LOCALS.Shading.y = lightComputeSpecularPhong(LOCALS.Normal, LOCALS.FragViewDir, LOCALS.LightDir.xyz, _Material[0]._Shininess);
    }
)");
    GLSL_TEXT(blinn, R"(    if(_Material[0]._Shininess > 1.0){
      LOCALS.Shading.y = lightComputeSpecular(LOCALS.Normal, LOCALS.FragViewDir, LOCALS.LightDir.xyz, _Material[0]._Shininess);
    }
)");
    GLSL_TEXT(scale, R"(    LOCALS.Shading = LOCALS.Shading * vec2(LOCALS.Attenuation) * vec2(l_Falloff);
)");
    // Adds straight into LOCALS.Diffuse and LOCALS.Specular, so the lighting sum is skipped for
    // PBR. N, V, F0, F90, l_CDiff, l_NdotV and the roughness values come from the preparation
    // step, which must stand before the loop. The light intensities are only summed here; the
    // merge turns them into an average.
    GLSL_TEXT(pbr, R"(    vec3 L = LOCALS.LightDir.xyz;
    vec3 H = normalize(V + L);
    l_LightIntensity += _Lights[i]._Intensity;
    float l_NdotL = max(dot(N, L), 0.0);
    float l_NdotH = max(dot(N, H), 0.0);
    float l_VdotH = max(dot(V, H), 0.0);
    vec3 l_Radiance = _Lights[i]._Diffuse.rgb * LOCALS.Attenuation * l_NdotL;
    LOCALS.Diffuse += l_Radiance * BRDF_lambertian(F0, F90, l_CDiff, l_SpecularWeight, l_VdotH);
    LOCALS.Specular += l_Radiance * BRDF_specularGGX(F0, F90, l_AlphaRoughness, l_SpecularWeight, l_VdotH, l_NdotL, l_NdotV, l_NdotH);
    LOCALS.Shading *= vec2(LOCALS.Attenuation) * vec2(l_Falloff);
)");
    const TDefs defs(*this);
    if (!defs(LIGHTING))
        return {};
    // PBR takes precedence: with it defined, PHONG and BLINNPHONG have no influence on this step.
    if (defs(PBR))
        return common + pbr;
    std::string text = common + diffuse;
    if (defs(PHONG))
        text += phong;
    else if (defs(BLINNPHONG))
        text += blinn;
    return text + scale;
}

std::string TVantrelGLSLLightingSumNode::ToString() const {
    // Shading is assigned afresh for each light, so scaling it in place does not build up over the
    // loop. A diffuse colour of 0.8 with intensity 2 and shading 0.5 adds 0.8 to the sum.
    GLSL_TEXT(text, R"(    LOCALS.Shading *= _ShadingIntensity;
    LOCALS.Ambient += _Lights[i]._Ambient.rgb;
    LOCALS.Diffuse += _Lights[i]._Diffuse.rgb * _Lights[i]._Intensity * LOCALS.Shading.x;
)");
    const TDefs defs(*this);
    if (!defs(LIGHTING) || defs(PBR))
        return {};
    if (defs(USE_SPECULAR))
        return text + "    LOCALS.Specular += _Lights[i]._Specular.rgb * LOCALS.Shading.y;\r\n\r\n";
    return text + "\r\n";
}

std::string TVantrelGLSLAddShadowNode::ToString() const {
    const TDefs defs(*this);
    if (!defs(LIGHTING) || !defs(SHADOW))
        return {};
    // Without one of the two map kinds LightShadow is not written, so no call may be made.
    if (!defs(SHADOWMAPPING) && !defs(VARIANCESHADOWMAPPING))
        return {};
    // Each light weighs by the light it brings to the fragment: the merge darkens the fragment by
    // the share of that light its shadow maps hold back.
    std::string text = defs(PBR)
                           ? "    float l_ShadowWeight = dot(l_Radiance, vec3(0.299, 0.587, 0.114)) * "
                             "_Lights[i]._Intensity;\r\n"
                           : "    float l_ShadowWeight = dot(_Lights[i]._Diffuse.rgb, vec3(0.299, 0.587, "
                             "0.114)) * _Lights[i]._Intensity * LOCALS.Shading.x;\r\n";
    // Must stand in the loop body after the light shading step: the weight reads LOCALS.Shading or
    // the l_Radiance declared there. The weighted results and the weights are summed separately,
    // so that the merge can form the average once all lights are in.
    return text +
           "    LOCALS.ShadowSum += l_ShadowWeight * LightShadow(_Lights[i]._ShadowMap, LOCALS.LightDir);\r\n"
           "    LOCALS.ShadowWeight += l_ShadowWeight;\r\n";
}

std::string TVantrelGLSLSpecularMapNode::ToString() const {
    const TDefs defs(*this);
    // The specular colour exists only in a lit program.
    if (!defs(SPECULARMAP) || !defs(LIGHTING))
        return {};
    // Adds to the colour set by the specular colour step, so it must come after that one; placed
    // before it, the map would be overwritten.
    return std::string("  LOCALS.SpecularColor += tex2D(_SpecularMapTexture, ") + FragmentTexCoord0(defs) +
           ").rgb;\r\n";
}

std::string TVantrelGLSLMergedColorOutputNode::ToString() const {
    // The summed attenuation is limited to 1, so two lights with 0.6 and 0.7 count as fully lit
    // and not as 1.3. Emissive light is added after this factor and the base colour, so neither
    // dims it.
    GLSL_TEXT(classic, R"(  LOCALS.Specular *= LOCALS.SpecularColor;
  LOCALS.SumColor = (_Material[0]._Ambient.rgb * LOCALS.Ambient) + (_Material[0]._Diffuse.rgb * LOCALS.Diffuse) + LOCALS.Specular;
  LOCALS.SumColor = clamp(LOCALS.SceneAttenuation, 0.0, 1.0) * (LOCALS.SumColor * LOCALS.BaseColor.rgb);
  LOCALS.SumColor += LOCALS.Emissive;
)");
    GLSL_TEXT(pbrDiffuse, R"(  LOCALS.Diffuse *= _Material[0]._Diffuse.rgb * l_AO;
)");
    GLSL_TEXT(pbrSpecularMap, R"(  LOCALS.Specular *= l_AO;
)");
    GLSL_TEXT(pbrSpecular, R"(  LOCALS.Specular *= _Material[0]._Specular.rgb * l_Shininess * l_AO;
)");
    // The order matters: ambient is taken from the diffuse sum before the specular part is mixed
    // in, and the tone mapping comes before the average intensity and the attenuation. With no
    // lights the intensity is set to 1, which avoids dividing by a count of zero. Emissive is
    // added last, so it is not tone mapped.
    GLSL_TEXT(pbrRest, R"(  LOCALS.Ambient = LOCALS.Diffuse * _Material[0]._Ambient.rgb * l_AO;
  if(_LightsCount > 0){
    l_LightIntensity = l_LightIntensity / float(_LightsCount);
  } else {
    l_LightIntensity = 1.0;
  }
  LOCALS.Diffuse += LOCALS.Specular;
  LOCALS.Diffuse += LOCALS.Ambient * LOCALS.Shading.y;
  LOCALS.SumColor = LOCALS.Diffuse * _ShadingIntensity * LOCALS.Shading.x;
  LOCALS.SumColor = toneMap(LOCALS.SumColor, 1.0f);
  LOCALS.SumColor *= l_LightIntensity;
  LOCALS.SumColor *= clamp(LOCALS.SceneAttenuation, 0.0, 1.0);
  LOCALS.SumColor += LOCALS.Emissive;

)");
    // Forms the weighted average of the lights' shadow results. Weights 0.6 and 0.2 with results
    // 0.5 and 1.0 give (0.3 + 0.2) / 0.8 = 0.625. A fragment no light reaches has a weight of 0
    // and stays unchanged rather than dividing by zero.
    GLSL_TEXT(
        shadow,
        R"(  LOCALS.ShadowSum = (LOCALS.ShadowWeight > 0.0) ? clamp(LOCALS.ShadowSum / LOCALS.ShadowWeight, 0.0, 1.0) : 1.0;
  LOCALS.SumColor *= LOCALS.ShadowSum;
)");
    // Without lighting there are no light sums, so the material's own colours are added up and
    // tinted by the base colour.
    GLSL_TEXT(
        unlit,
        R"(  LOCALS.SumColor = (_Material[0]._Emissive.rgb * _Material[0]._Emissive.a) + _Material[0]._Ambient.rgb + _Material[0]._Diffuse.rgb + _Material[0]._Specular.rgb;
  LOCALS.SumColor *= LOCALS.BaseColor.rgb;
)");
    const TDefs defs(*this);
    if (!defs(LIGHTING))
        return unlit;
    // With a specular map the specular colour is already part of F0 from the preparation step, so
    // only the occlusion is applied here; without one the material's specular colour and shininess
    // scale the result.
    std::string text = defs(PBR)
                           ? pbrDiffuse + (defs(SpecularMapTexture) ? pbrSpecularMap : pbrSpecular) + pbrRest
                           : classic;
    if (defs(SHADOW))
        text += shadow;
    return text;
}

std::string TVantrelGLSLPBRFuncsNode::ToString() const {
    // The constants and functions the PBR steps rely on, in the order GLSL needs, each before its
    // first use. F_Schlick raises reflectance towards grazing angles: 0.04 at a cosine of 0.5
    // becomes 0.04 + 0.96 * 0.03125 = 0.07. Schlick_to_F0 caps its power at 0.9999 and V_GGX tests
    // its sum, both to avoid a zero divisor. toneMap ends with the 2.2 gamma, so its result must
    // not be encoded again: an input of 1.0 goes through about 0.80 to about 0.91.
    GLSL_TEXT(text, R"(const float PBR_PI = 3.141592653589793;
const float PBR_Epsilon = 0.002;
const float PBR_EmissiveFac = 0.3;
const vec3 Fdielectric = vec3(0.04);

vec2 getIBLSamplePointGGXLUT(float NdotV, float roughness){
  return clamp(vec2(NdotV, roughness), vec2(0.0, 0.0), vec2(1.0, 1.0));
}

vec3 getIBLRadianceLambertian(vec3 irradiance, float NdotV, float roughness, vec3 diffuseColor, vec3 F0, float specularWeight){
  vec3 Fr = max(vec3(1.0 - roughness), F0) - F0;
  vec3 k_S = F0 + Fr * pow(clamp(1.0 - NdotV, 0.0, 1.0), 5.0);
  vec3 FssEss = specularWeight * k_S;
  vec3 F_avg = specularWeight * (F0 + (1.0 - F0) / 21.0);
  vec3 FmsEms = FssEss * F_avg / (1.0 - F_avg);
  vec3 k_D = diffuseColor * (1.0 - FssEss + FmsEms);
  return (FmsEms + k_D) * irradiance;
}

vec3 getIBLRadianceGGX(vec3 specularLight, float NdotV, float roughness, vec3 F0, float specularWeight){
  vec3 Fr = max(vec3(1.0 - roughness), F0) - F0;
  vec3 k_S = F0 + Fr * pow(clamp(1.0 - NdotV, 0.0, 1.0), 5.0);
  return specularWeight * specularLight * k_S;
}

float applyIorToRoughness(float roughness, float ior){
  return roughness * clamp(ior * 2.0 - 2.0, 0.0, 1.0);
}

vec3 F_Schlick(vec3 f0, vec3 f90, float VdotH){
  return f0 + (f90 - f0) * pow(clamp(1.0 - VdotH, 0.0, 1.0), 5.0);
}

float F_Schlick(float f0, float f90, float VdotH){
  return f0 + (f90 - f0) * pow(clamp(1.0 - VdotH, 0.0, 1.0), 5.0);
}

float F_Schlick(float f0, float VdotH){
  return f0 + (1.0 - f0) * pow(clamp(1.0 - VdotH, 0.0, 1.0), 5.0);
}

vec3 F_Schlick(vec3 f0, float f90, float VdotH){
  return f0 + (vec3(f90) - f0) * pow(clamp(1.0 - VdotH, 0.0, 1.0), 5.0);
}

vec3 F_Schlick(vec3 f0, float VdotH){
  return f0 + (vec3(1.0) - f0) * pow(clamp(1.0 - VdotH, 0.0, 1.0), 5.0);
}

vec3 Schlick_to_F0(vec3 f, vec3 f90, float VdotH){
  float x5 = clamp(pow(clamp(1.0 - VdotH, 0.0, 1.0), 5.0), 0.0, 0.9999);
  return (f - f90 * x5) / (1.0 - x5);
}

float Schlick_to_F0(float f, float f90, float VdotH){
  float x5 = clamp(pow(clamp(1.0 - VdotH, 0.0, 1.0), 5.0), 0.0, 0.9999);
  return (f - f90 * x5) / (1.0 - x5);
}

vec3 Schlick_to_F0(vec3 f, float VdotH){
  return Schlick_to_F0(f, vec3(1.0), VdotH);
}

float Schlick_to_F0(float f, float VdotH){
  return Schlick_to_F0(f, 1.0, VdotH);
}

float V_GGX(float NdotL, float NdotV, float alphaRoughness){
  float alphaRoughnessSq = alphaRoughness * alphaRoughness;
  float GGXV = NdotL * sqrt(NdotV * NdotV * (1.0 - alphaRoughnessSq) + alphaRoughnessSq);
  float GGXL = NdotV * sqrt(NdotL * NdotL * (1.0 - alphaRoughnessSq) + alphaRoughnessSq);
  float GGX = GGXV + GGXL;
  if(GGX > 0.0){
    return 0.5 / GGX;
  }
  return 0.0;
}

float D_GGX(float NdotH, float alphaRoughness){
  float alphaRoughnessSq = alphaRoughness * alphaRoughness;
  float f = (NdotH * NdotH) * (alphaRoughnessSq - 1.0) + 1.0;
  return alphaRoughnessSq / (PBR_PI * f * f);
}

vec3 BRDF_lambertian(vec3 f0, vec3 f90, vec3 diffuseColor, float specularWeight, float VdotH){
  return (1.0 - specularWeight * F_Schlick(f0, f90, VdotH)) * (diffuseColor / PBR_PI);
}

vec3 BRDF_specularGGX(vec3 f0, vec3 f90, float alphaRoughness, float specularWeight, float VdotH, float NdotL, float NdotV, float NdotH){
  vec3 F = F_Schlick(f0, f90, VdotH);
  float Vis = V_GGX(NdotL, NdotV, alphaRoughness);
  float D = D_GGX(NdotH, alphaRoughness);
  return specularWeight * F * Vis * D;
}

float lambdaSheenNumericHelper(float x, float alphaG){
  float oneMinusAlphaSq = (1.0 - alphaG) * (1.0 - alphaG);
  float a = mix(21.5473, 25.3245, oneMinusAlphaSq);
  float b = mix(3.82987, 3.32435, oneMinusAlphaSq);
  float c = mix(0.19823, 0.16801, oneMinusAlphaSq);
  float d = mix(-1.97760, -1.27393, oneMinusAlphaSq);
  float e = mix(-4.32054, -4.85967, oneMinusAlphaSq);
  return a / (1.0 + b * pow(x, c)) + d * x + e;
}

float lambdaSheen(float cosTheta, float alphaG){
  if(abs(cosTheta) < 0.5){
    return exp(lambdaSheenNumericHelper(cosTheta, alphaG));
  }
  return exp(2.0 * lambdaSheenNumericHelper(0.5, alphaG) - lambdaSheenNumericHelper(1.0 - cosTheta, alphaG));
}

float V_Sheen(float NdotL, float NdotV, float sheenRoughness){
  sheenRoughness = max(sheenRoughness, 0.000001);
  float alphaG = sheenRoughness * sheenRoughness;
  return clamp(1.0 / ((1.0 + lambdaSheen(NdotV, alphaG) + lambdaSheen(NdotL, alphaG)) * (4.0 * NdotV * NdotL)), 0.0, 1.0);
}

float D_Charlie(float sheenRoughness, float NdotH){
  sheenRoughness = max(sheenRoughness, 0.000001);
  float alphaG = sheenRoughness * sheenRoughness;
  float invR = 1.0 / alphaG;
  float cos2h = NdotH * NdotH;
  float sin2h = 1.0 - cos2h;
  return (2.0 + invR) * pow(sin2h, invR * 0.5) / (2.0 * PBR_PI);
}

vec3 BRDF_specularSheen(vec3 sheenColor, float sheenRoughness, float NdotL, float NdotV, float NdotH){
  float sheenDistribution = D_Charlie(sheenRoughness, NdotH);
  float sheenVisibility = V_Sheen(NdotL, NdotV, sheenRoughness);
  return sheenColor * sheenDistribution * sheenVisibility;
}

const float GAMMA = 2.2;
const float INV_GAMMA = 1.0 / GAMMA;

vec3 linearTosRGB(vec3 color){
  return pow(color, vec3(INV_GAMMA));
}

vec3 sRGBToLinear(vec3 srgbIn){
  return pow(srgbIn, vec3(GAMMA));
}

vec4 sRGBToLinear(vec4 srgbIn){
  return vec4(sRGBToLinear(srgbIn.xyz), srgbIn.w);
}

float sFloatToLinear(float f){
  return pow(f, GAMMA);
}

vec3 toneMapFilmic(vec3 color){
  return clamp((color * (2.51 * color + 0.03)) / (color * (2.43 * color + 0.59) + 0.14), 0.0, 1.0);
}

const mat3 ACESInputMat = mat3(0.59719, 0.07600, 0.02840, 0.35458, 0.90834, 0.13383, 0.04823, 0.01566, 0.83777);
const mat3 ACESOutputMat = mat3(1.60475, -0.10208, -0.00327, -0.53108, 1.10813, -0.07276, -0.07367, -0.00605, 1.07602);

vec3 RRTAndODTFit(vec3 color){
  vec3 a = color * (color + 0.0245786) - 0.000090537;
  vec3 b = color * (0.983729 * color + 0.4329510) + 0.238081;
  return a / b;
}

vec3 toneMapACES_Hill(vec3 color){
  color = ACESInputMat * color;
  color = RRTAndODTFit(color);
  color = ACESOutputMat * color;
  return clamp(color, 0.0, 1.0);
}

vec3 toneMap(vec3 color, in float exposure){
  color *= exposure;
  color = toneMapFilmic(color);
  return linearTosRGB(color);
}

)");
    return TDefs(*this)(PBR) ? text : std::string();
}

std::string TVantrelGLSLPBRPrepareNode::ToString() const {
    const TDefs defs(*this);
    // The light loop and the merge read the variables declared here, and their PBR texts depend on
    // the same two defines.
    if (!defs(LIGHTING) || !defs(PBR))
        return {};
    const bool textured = defs(PBR_TEX);
    const std::string texCoord = FragmentTexCoord0(defs);
    std::string text;
    if (textured) {
        // The albedo picture is converted from gamma to linear before the light calculation, while
        // its alpha is kept as stored. Without PBR_TEX the base colour is not touched here and
        // keeps the value it already had.
        if (defs(PBR_TEX_ALBEDO) && defs(USE_TEXTURE0))
            text += "  vec4 l_AlbedoTex = tex2D(_Texture0, " + texCoord +
                    ");\r\n"
                    "  LOCALS.BaseColor = sRGBToLinear(l_AlbedoTex);\r\n"
                    "  LOCALS.Alpha = l_AlbedoTex.a;\r\n";
        else
            text += "  LOCALS.BaseColor = _Material[0]._Diffuse.rgba;\r\n"
                    "  LOCALS.Alpha = _Material[0]._Diffuse.a;\r\n";
    }
    text += "  vec3 l_Albedo = LOCALS.BaseColor.rgb;\r\n";
    const bool metallicOn = textured && defs(PBR_TEX_METALLIC);
    const bool roughnessOn = textured && defs(PBR_TEX_ROUGHNESS);
    const bool aoOn = textured && defs(PBR_TEX_AO);
    // A map switched on but holding no picture gives the value of its scalar alone; a channel
    // without its map switched on derives metalness and roughness from the grey of the colour.
    const bool metallicTex = metallicOn && !defs(PBR_NO_METALLIC_MAP);
    const bool roughnessTex = roughnessOn && !defs(PBR_NO_ROUGHNESS_MAP);
    const bool aoTex = aoOn && !defs(PBR_NO_AO_MAP);
    // The grey value is left out when all three channels are switched on, because no line would
    // read it. White albedo gives 2.25, so a pass factor of 0.4 then yields 0.9.
    if (!(metallicOn && roughnessOn && aoOn))
        text += "  float l_GrayScaleFlt = (0.299 * l_Albedo.r + 0.587 * l_Albedo.g + 0.114 * l_Albedo.b) * "
                "2.25;\r\n";

    // One physically based input: from its texture channel (scaled by the pass factor when that
    // is above the floor) or from the grey value, then floored.
    const auto input = [&](const char* AName, bool ATextured, const char* ASampler, const char* AChannel,
                           const char* AFactor, bool AFromGray) {
        std::string lines;
        const std::string name = AName;
        if (ATextured) {
            lines += "  float " + name + " = tex2D(" + ASampler + ", " + texCoord + ")." + AChannel + ";\r\n";
            // A pass factor of 0.002 or less leaves the texel unscaled instead of wiping it out,
            // so a factor of 0 does not switch the map off.
            lines += std::string("  if(") + AFactor + " > PBR_Epsilon){\r\n    " + name + " *= " + AFactor +
                     ";\r\n  }\r\n";
        } else if (AFromGray) {
            lines += "  float " + name + " = l_GrayScaleFlt * " + AFactor + ";\r\n";
        } else {
            lines += "  float " + name + " = " + AFactor + ";\r\n";
        }
        // The floor of 0.002 keeps a roughness of 0 from reaching D_GGX in the form without a
        // specular map, where a half vector equal to the normal would give 0 / 0.
        return lines + "  " + name + " = max(" + name + ", PBR_Epsilon);\r\n";
    };
    // Metalness reads blue, roughness green and occlusion red, so a single packed picture can
    // serve all three samplers. The last argument is the negated switch, not the texture test: a
    // channel that is on but has no picture takes its factor and not the grey.
    text +=
        input("l_Metallic", metallicTex, "_MetalnessTexture", "b", "_PassData[0]._PBRMetallic", !metallicOn);
    text += input("l_Roughness", roughnessTex, "_RoughnessTexture", "g", "_PassData[0]._PBRRoughness",
                  !roughnessOn);
    // Occlusion is never derived from the grey value; without a picture it is the pass factor
    // itself, floored like the others.
    text += input("l_AO", aoTex, "_AmbientOcclusionTexture", "r", "_PassData[0]._PBRAO", false);

    // Scales the emissive colour set earlier, so the emissive step must come first. The constant
    // of 0.3 applies with and without a texture.
    if (textured && defs(PBR_TEX_EMISSIVE))
        text += "  LOCALS.Emissive = LOCALS.Emissive * tex2D(_EmissiveTexture, " + texCoord +
                ").rgb * PBR_EmissiveFac;\r\n";
    else
        text += "  LOCALS.Emissive = LOCALS.Emissive * PBR_EmissiveFac;\r\n";

    // Shininess above 1 is read as a percentage, so 50 becomes 0.5, and values up to 1 are used as
    // they are. Shading starts at (1, 1) because the PBR light text multiplies into it; a start of
    // 0 would blacken the result.
    GLSL_TEXT(view, R"(  vec3 N = LOCALS.Normal.xyz;
  vec3 V = LOCALS.FragViewDir.xyz;
  float l_NdotV = max(0.0, dot(N, V));
  float l_Shininess = _Material[0]._Shininess;
  if(l_Shininess > 1.0){
    l_Shininess = l_Shininess / 100.0;
  }
  float l_SpecularWeight = 1.0;
  vec3 F90 = vec3(1.0);
  float ior = 1.5;
  LOCALS.Shading = vec2(1.0, 1.0);
  float l_LightIntensity = 0.0;
)");
    text += view;
    // With a specular map, gloss replaces the roughness computed above: shininess 0.5 and a map
    // alpha of 0.8 give a gloss of 0.4 and a roughness of 0.6. The diffuse part shrinks by the
    // strongest channel of F0, so that strongly reflecting surfaces scatter less.
    if (defs(SpecularMapTexture)) {
        text += "  vec3 F0 = _Material[0]._Specular.rgb;\r\n"
                "  vec4 l_SpecularTex = sRGBToLinear(tex2D(_SpecularMapTexture, " +
                texCoord +
                "));\r\n"
                "  float l_Glossiness = l_Shininess * l_SpecularTex.a;\r\n"
                "  F0 *= l_SpecularTex.rgb;\r\n"
                "  l_Roughness = 1.0 - l_Glossiness;\r\n"
                "  vec3 l_CDiff = l_Albedo * (1.0 - max(max(F0.r, F0.g), F0.b));\r\n";
    } else {
        // Metalness blends between two materials: at 0 the diffuse colour is the albedo and F0 is
        // 0.04, at 1 the diffuse colour is black and F0 is the albedo. With ior at 1.5
        // applyIorToRoughness multiplies by 1 and leaves the roughness as it is.
        text += "  vec3 l_CDiff = mix(l_Albedo, vec3(0.0), l_Metallic);\r\n"
                "  l_Roughness = applyIorToRoughness(l_Roughness, ior);\r\n"
                "  vec3 F0 = mix(Fdielectric, l_Albedo, l_Metallic);\r\n";
    }
    // The BRDF functions take the squared roughness, so 0.6 becomes 0.36. The three sums are
    // cleared for the light loop, which adds to them, so this text must not be placed after it.
    GLSL_TEXT(reset, R"(  float l_AlphaRoughness = l_Roughness * l_Roughness;
  LOCALS.Diffuse = vec3(0.0);
  LOCALS.Specular = vec3(0.0);
  LOCALS.Ambient = vec3(0.0);
)");
    return text + reset;
}

std::string TVantrelGLSLBumpFuncsNode::ToString() const {
    // A texel that is practically black cannot be a packed normal, so the interpolated surface
    // normal is returned instead of normalizing a meaningless vector.
    GLSL_TEXT(head, R"(vec3 CalcBumpedNormal(sampler2D p_NormalMap, vec2 p_TexCoord){
  vec3 l_Normal = tex2D(p_NormalMap, p_TexCoord).rgb;
  if(length(l_Normal) < 0.0001){
    return normalize(vars.v_TBN[2]);
  }
  l_Normal = normalize(l_Normal * 2.0 - 1.0);
)");
    // Changes the share of the blue channel and normalizes again, so the result keeps length 1 and
    // only its direction moves.
    GLSL_TEXT(intensity, R"(  l_Normal.b *= _PassData[0]._NormalIntensity;
  l_Normal = normalize(l_Normal);
)");
    // The matrix lists normal, binormal, tangent, the reverse of v_TBN. Red therefore runs along
    // the surface normal, green along the binormal and blue along the tangent; a map with another
    // channel order would need another matrix.
    GLSL_TEXT(tail, R"(  return normalize(mat3(vars.v_TBN[2], vars.v_TBN[1], vars.v_TBN[0]) * l_Normal);
}

vec4 BumpSum(sampler2D p_BaseTex, vec2 p_TexCoord, vec3 p_Normal){
  return tex2D(p_BaseTex, p_TexCoord);
}

)");
    const TDefs defs(*this);
    if (!defs(BUMP))
        return {};
    // With parallax mapping the parallax step applies the normal intensity itself.
    return defs(POM) ? head + tail : head + intensity + tail;
}

std::string TVantrelGLSLGetBumpNormalNode::ToString() const {
    const TDefs defs(*this);
    if (!defs(LIGHTING) || !defs(NORMALMAP) || !defs(BUMP))
        return {};
    // Overwrites the normal set by the parallax step and samples at the coordinate that step has
    // shifted, so it belongs after it.
    return std::string("  LOCALS.Normal = CalcBumpedNormal(_NormalMapTexture, ") + FragmentTexCoord0(defs) +
           ");\r\n";
}

std::string TVantrelGLSLPOMFuncsNode::ToString() const {
    // Marches along the view ray through layers of equal depth until the ray lies below the height
    // read from the map. Looking straight down takes 4 layers, a flat view up to _ParallaxLevels.
    // The result is then interpolated between the last two steps: with -0.1 after the crossing and
    // 0.15 before it the weight is -0.1 / -0.25 = 0.4, so 40 percent of the previous coordinate is
    // used. The view direction is divided by its z, which must not be 0.
    GLSL_TEXT(
        text,
        R"(vec2 ParallaxOcclusionMapping(sampler2D p_DepthMap, vec2 p_Uv, vec3 p_FragViewDir, float p_Pivot){
  float l_Intensity = _PassData[0]._NormalIntensity;
  float l_MinLayers = 4.0;
  float l_MaxLayers = float(_PassData[0]._ParallaxLevels);
  float l_NumLayers = mix(l_MaxLayers, l_MinLayers, max(dot(vec3(0.0, 0.0, 1.0), p_FragViewDir), 0.0));
  float l_LayerDepth = 1.0 / l_NumLayers;
  float l_CurrentLayerDepth = 0.0;
  vec2 l_DeltaUV = p_FragViewDir.xy / p_FragViewDir.z / l_NumLayers * l_Intensity;
  vec2 l_CurrentUV = p_Uv + p_Pivot * l_DeltaUV;
  float l_CurrentDepth = tex2D(p_DepthMap, l_CurrentUV).r;
  for(int i = 0; i < int(l_NumLayers); i++){
    if(l_CurrentLayerDepth > l_CurrentDepth){
      break;
    }
    l_CurrentUV -= l_DeltaUV;
    l_CurrentDepth = tex2D(p_DepthMap, l_CurrentUV).r;
    l_CurrentLayerDepth += l_LayerDepth;
  }
  vec2 l_PrevUV = l_CurrentUV + l_DeltaUV;
  float l_After = l_CurrentDepth - l_CurrentLayerDepth;
  float l_Before = tex2D(p_DepthMap, l_PrevUV).r - l_CurrentLayerDepth + l_LayerDepth;
  float l_Weight = l_After / (l_After - l_Before);
  return mix(l_CurrentUV, l_PrevUV, l_Weight);
}

)");
    return TDefs(*this)(POM) ? text : std::string();
}

std::string TVantrelGLSLPOMApplyNode::ToString() const {
    // Writing the vector on the left of the matrix multiplies by the transpose, which for a frame
    // of perpendicular unit vectors is the inverse. Eye and fragment thus move from world into
    // tangent space, where the march takes place.
    GLSL_TEXT(view, R"(  LOCALS.Normal = vars.v_TBN[2];
  mat3 l_TBN2 = vars.v_TBN;
  vec3 l_TangentEyePos = _EyePos.xyz * l_TBN2;
  vec3 l_TangentFragPos = LOCALS.TransfVertPos.xyz * l_TBN2;
  vec3 l_POMViewDir = normalize(l_TangentEyePos - l_TangentFragPos);
)");
    // The coordinate was wrapped into 0 to 1 before the march, so a value outside means the ray
    // has left the tile; discarding there gives the surface a cut silhouette.
    GLSL_TEXT(
        discardEdges,
        R"(  if((LOCALS.TexCoord0.x > 1.0) || (LOCALS.TexCoord0.y > 1.0) || (LOCALS.TexCoord0.x < 0.0) || (LOCALS.TexCoord0.y < 0.0)){
    discard;
  }
)");
    const TDefs defs(*this);
    if (!defs(POM))
        return {};
    std::string text = view;
    // The shift needs LOCALS.TexCoord0, which the texture coordinate step fills only with
    // USE_TEXTURE. The normal and the view direction are written in either case.
    if (defs(USE_TEXTURE)) {
        text += "  LOCALS.TexCoord0 = ParallaxOcclusionMapping(_POMTexture, LOCALS.TexCoord0, "
                "l_POMViewDir.xyz, 0.0);\r\n";
        if (defs(POM_DISCARD))
            text += discardEdges;
    }
    return text;
}

std::string TVantrelGLSLClippingPlaneNode::ToString() const {
    const TDefs defs(*this);
    if (!defs(FRAGMENTSHADER) || !defs(CLIPPINGPLANE))
        return {};
    // The define puts the test into the program, and bit 0 of _Options switches it at run time, so
    // one program can draw with and without clipping.
    return "  const int c_ClipPlaneFlag = 0x01;\r\n"
           "  if(((_Options & c_ClipPlaneFlag) == c_ClipPlaneFlag) && (vars.v_ClipDistance < 0.0)){ discard; "
           "}\r\n";
}

std::string TVantrelGLSLEmissiveColorNode::ToString() const {
    // The alpha of the emissive colour acts as its strength. Zero is assigned when the feature is
    // off because the lit merge always adds this value.
    return TDefs(*this)(USE_EMISSIVE)
               ? "  LOCALS.Emissive = (_Material[0]._Emissive.rgb * _Material[0]._Emissive.a);\r\n"
               : "  LOCALS.Emissive = vec3(0.0);\r\n";
}

std::string TVantrelGLSLGetTransfVertPosNode::ToString() const {
    // The view direction, the fog and the output step read these locals, so this text has to come
    // before them.
    return "  LOCALS.TransfVertPos = vars.v_TransfVertPos.xyz;\r\n  LOCALS.FragDepth = gl_FragCoord.z;\r\n";
}

std::string TVantrelGLSLGetNormalNode::ToString() const {
    // With BUMP the normal is left to the bump and parallax steps.
    return TDefs(*this)(BUMP) ? std::string() : "  LOCALS.Normal = vars.v_TBN[2];\r\n";
}

std::string TVantrelGLSLGetFragViewDirNode::ToString() const {
    // Points from the fragment to the eye in world space, the direction the specular functions
    // expect; LOCALS.TransfVertPos must be set by then.
    return "  LOCALS.FragViewDir = normalize(_EyePos.xyz - LOCALS.TransfVertPos.xyz);\r\n";
}

std::string TVantrelGLSLTextureCoordsNode::ToString() const {
    const TDefs defs(*this);
    if (!defs(USE_TEXTURE))
        return {};
    std::string text;
    // The null entry marks set 0, which needs no define of its own; the other three are written
    // only when theirs is set.
    const std::string* sets[] = {nullptr, &USE_TEXCOORD1, &USE_TEXCOORD2, &USE_TEXCOORD3};
    for (int n = 0; n < 4; ++n) {
        if (sets[n] && !defs(*sets[n]))
            continue;
        const std::string coord = "LOCALS.TexCoord" + std::to_string(n);
        const std::string tiling = "l_Tiling" + std::to_string(n);
        text += "  " + coord + " = vars.v_TexCoord" + std::to_string(n) + ";\r\n";
        text += "  vec2 " + tiling + " = _Material[0]._Texture[0]._Tiling;\r\n";
        // Tiling multiplies and fract wraps the result back: 0.75 with a tiling of 2 becomes 1.5
        // and then 0.5. Every set uses the tiling of texture 0 but declares its own variable,
        // since one name could not be declared twice in the same body.
        text += "  " + coord + " = fract(" + coord + " * " + tiling + ");\r\n";
    }
    return text;
}

std::string TVantrelGLSLGetBaseColorNode::ToString() const {
    const TDefs defs(*this);
    const bool textured = defs(USE_TEXTURE) && defs(USE_TEXTURE0);
    const bool vertexColor = defs(USE_VERTEXCOLOR);
    // Checked first because the PBR preparation writes the base colour itself when its textures
    // are switched on.
    if (defs(BUMP) && defs(PBR) && defs(LIGHTING))
        return {};
    // The bump form without PBR returns before the vertex colour is looked at, so USE_VERTEXCOLOR
    // has no effect here.
    if (defs(BUMP) && !defs(PBR)) {
        return (textured ? "  LOCALS.BaseColor = BumpSum(_Texture0, LOCALS.TexCoord0, LOCALS.Normal);\r\n"
                         : "  LOCALS.BaseColor = _Material[0]._Diffuse;\r\n") +
               std::string("  LOCALS.Alpha = LOCALS.BaseColor.a;\r\n");
    }
    // For sprites the tiling holds the size of the atlas cell and not a repeat count. The output
    // colour is written here as well, ahead of the regular output step.
    if (defs(USE_TEXTURE_ATLAS))
        return "  if(!GetTextureAtlasColor(_Texture0, LOCALS.TexCoord0, _Material[0]._Texture[0]._Tiling, "
               "LOCALS.BaseColor)){\r\n"
               "    discard;\r\n"
               "  }\r\n"
               "  LOCALS.Alpha = LOCALS.BaseColor.a;\r\n"
               "  " +
               ColorOutputName(defs) + " = LOCALS.BaseColor;\r\n";
    const bool lit = defs(LIGHTING) && !defs(BUMP);
    std::string color;
    std::string alpha = "  LOCALS.Alpha = LOCALS.BaseColor.a;\r\n";
    if (textured && vertexColor) {
        color = "  LOCALS.BaseColor = tex2D(_Texture0, LOCALS.TexCoord0) * vars.v_Color0;\r\n";
        if (lit)
            alpha = "  LOCALS.Alpha = LOCALS.BaseColor.a * vars.v_Color0.a;\r\n";
    } else if (textured) {
        color = "  LOCALS.BaseColor = tex2D(_Texture0, LOCALS.TexCoord0);\r\n";
    } else if (vertexColor) {
        color = "  LOCALS.BaseColor = vars.v_Color0;\r\n";
        if (lit)
            alpha = "  LOCALS.Alpha = vars.v_Color0.a;\r\n";
    } else {
        color = "  LOCALS.BaseColor = _Material[0]._Diffuse;\r\n";
        if (lit)
            alpha = "  LOCALS.Alpha = _Material[0]._Diffuse.a;\r\n";
    }
    return color + alpha;
}

std::string TVantrelGLSLAlphaCutoffNode::ToString() const {
    const TDefs defs(*this);
    if (!defs(USE_ALPHACUTOFF) || defs(DEPRECATED))
        return {};
    // The x component serves as the on switch and y as the threshold: with y = 0.5 a base alpha of
    // 0.4 is discarded. It reads LOCALS.BaseColor, so the base colour must be final by then.
    return "  if( (_Material[0]._AlphaCutoff.x > 0.01) && (LOCALS.BaseColor.a < "
           "_Material[0]._AlphaCutoff.y)){\r\n"
           "    discard;\r\n"
           "  }\r\n";
}

std::string TVantrelGLSLAddEnvironmentNode::ToString() const {
    GLSL_TEXT(head, R"(  vec3 l_InvFragViewDir = normalize(LOCALS.FragViewDir.xyz);
  vec3 l_EnvNormal = vars.v_TBN[2];
)");
    // Refraction is blended in first and reflection over its result, so with both powers at 0.5
    // the base colour keeps a quarter. The ratio 1 / 1.52 is that of light passing from air into
    // glass. Each block has its own l_EnvTex, limited to its braces.
    GLSL_TEXT(classic, R"(  if(_PassData[0]._RefractionPower > 0.0){
    float l_RefrRatio = 1.0 / 1.52;
    vec3 l_RefrViewDir = vars.v_TransfVertPos.xyz + refract(l_InvFragViewDir, l_EnvNormal, l_RefrRatio);
    vec4 l_EnvTex = texCube(_EnvironmentTexture, l_RefrViewDir);
    LOCALS.BaseColor = mix(LOCALS.BaseColor, l_EnvTex, _PassData[0]._RefractionPower);
  }

  if(_PassData[0]._ReflectionPower > 0.0){
    vec3 l_ReflViewDir = vars.v_TransfVertPos.xyz + reflect(l_InvFragViewDir, l_EnvNormal);
    vec4 l_EnvTex = texCube(_EnvironmentTexture, l_ReflViewDir);
    LOCALS.BaseColor = mix(LOCALS.BaseColor, l_EnvTex, _PassData[0]._ReflectionPower);
  }

)");
    // The mip-level statement has no line break of its own: the refraction test follows on its line.
    GLSL_TEXT(pbr, R"(  float l_MipMapLevel = l_Roughness * 8.0;  if(_PassData[0]._RefractionPower > 0.0){
    float l_RefrRatio = 1.0 / 1.52;
    vec3 l_RefrViewDir = vars.v_TransfVertPos.xyz + refract(l_InvFragViewDir, l_EnvNormal, l_RefrRatio);
    vec4 l_EnvTex = texture(_EnvironmentTexture, l_RefrViewDir, l_MipMapLevel);
    LOCALS.Diffuse += (l_EnvTex.rgb * _PassData[0]._RefractionPower) * l_AO;
  }

  if(_PassData[0]._ReflectionPower > 0.0){
    vec3 l_ReflViewDir = vars.v_TransfVertPos.xyz + -reflect(l_InvFragViewDir, l_EnvNormal);
    vec4 l_EnvTex = texture(_EnvironmentTexture, l_ReflViewDir, l_MipMapLevel);
    l_EnvTex.rgb *= _PassData[0]._ReflectionPower;
    vec3 l_Radiance = getIBLRadianceGGX(l_EnvTex.rgb, l_NdotV, l_Roughness, F0, l_SpecularWeight);
    LOCALS.Specular += l_Radiance;
  }

)");
    const TDefs defs(*this);
    if (!defs(ENVIRONMENT))
        return {};
    if (!defs(PBR))
        return head + classic;
    // The PBR text reads l_Roughness, l_NdotV, F0 and l_AO, which the preparation step declares
    // only in a lit program; unlit it would not compile. It adds to LOCALS.Diffuse and
    // LOCALS.Specular, so it belongs after their reset and before the merge.
    return defs(LIGHTING) ? head + pbr : std::string();
}

std::string TVantrelGLSLAddReflectionNode::ToString() const {
    // The power is the mixing share: at 0.25 the base colour keeps three quarters. The projected
    // coordinate is written by the vertex shader under the same REFLECTION define, so the switch
    // must be set for both shaders.
    GLSL_TEXT(text, R"(  if(_PassData[0]._ReflectionPower > 0.0){
    vec4 l_ReflTex = tex2DProj(_ReflectionTexture, vars.v_ReflProjTextureCoords);
    LOCALS.BaseColor = mix(LOCALS.BaseColor, l_ReflTex, _PassData[0]._ReflectionPower);
  }
)");
    return TDefs(*this)(REFLECTION) ? text : std::string();
}

std::string TVantrelGLSLAddRefractionNode::ToString() const {
    // Reads the interpolated coordinate directly, so it works without USE_TEXTURE and ignores
    // tiling.
    GLSL_TEXT(text, R"(  if(_PassData[0]._RefractionPower > 0.0){
    vec4 l_RefrTex = tex2D(_RefractionTexture, vars.v_TexCoord0);
    LOCALS.BaseColor = mix(LOCALS.BaseColor, l_RefrTex, _PassData[0]._RefractionPower);
  }
)");
    return TDefs(*this)(REFRACTION) ? text : std::string();
}

std::string TVantrelGLSLBrightnessColorNode::ToString() const {
    // Must stand after the merge, which assigns SumColor anew, and before the output step, which
    // copies it.
    return "  LOCALS.SumColor *= _Brightness;\r\n";
}

std::string TVantrelGLSLFragColorOutputNode::ToString() const {
    // The first feature value scales the alpha, so 1 keeps it and 0.5 halves it. Colour and alpha
    // leave the locals here; later steps change the output variable itself.
    return "  LOCALS.Alpha *= _Material[0]._Features.x;\r\n  " + ColorOutputName(TDefs(*this)) +
           " = vec4(LOCALS.SumColor, LOCALS.Alpha);\r\n";
}

std::string TVantrelGLSLColorClipNode::ToString() const {
    // Compares the written output, so it has to follow the output step. All three channels must
    // lie closer to the clip colour than its alpha: with a tolerance of 0.1, a red of 0.95 matches
    // 1.0 and 0.85 does not. The comparison is strict, so a tolerance of 0 discards nothing.
    GLSL_TEXT(
        text,
        R"(  if((abs(o_Albedo.r - _Material[0]._Clipping.r) < _Material[0]._Clipping.a) && (abs(o_Albedo.g - _Material[0]._Clipping.g) < _Material[0]._Clipping.a) && (abs(o_Albedo.b - _Material[0]._Clipping.b) < _Material[0]._Clipping.a)){
    discard;
  }
)");
    const TDefs defs(*this);
    // The legacy form writes to gl_FragColor and has no o_Albedo to compare.
    return defs(USE_COLORCLIP) && !defs(DEPRECATED) ? text : std::string();
}

namespace {

// "#define " + the name left-aligned in a field of 23 characters + the value.
std::string FogDefine(std::string_view AName, int AValue) {
    std::string line = "#define " + std::string(AName);
    // "GLI_FOG_ENABLED" has 15 characters and gets 8 spaces. A name of 23 or more gets none and
    // would run into its value, so names must stay shorter.
    if (AName.size() < 23)
        line.append(23 - AName.size(), ' ');
    return line + std::to_string(AValue) + "\r\n";
}

} // namespace

std::string TVantrelGLSLFogFuncNode::ToString() const {
    // Returns the share of the scene that remains visible, 1 meaning no fog. Linear fog from 10 to
    // 50 gives (50 - 30) / 40 = 0.5 at distance 30; start and end must differ. The mode bits are
    // tested in order, and whatever is neither linear nor exponential uses the squared form, so
    // that bit is not tested by itself.
    GLSL_TEXT(function, R"(float computeFog(vec3 p_VertPos, vec3 p_EyePos){
  if((_FogMode & GLI_FOG_ENABLED) == 0){
    return 1.0;
  }
  float l_Distance = distance(p_VertPos, p_EyePos);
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

)");
    // The defines come first because the function uses them. The whole text is the same for every
    // program and is joined only once.
    static const std::string text = FogDefine("GLI_FOG_ENABLED", 1) + FogDefine("GLI_FOG_MODE_LINEAR", 2) +
                                    FogDefine("GLI_FOG_MODE_EXP", 4) + FogDefine("GLI_FOG_MODE_EXP2", 8) +
                                    function;
    return text;
}

std::string TVantrelGLSLFogApplyNode::ToString() const {
    const std::string output = ColorOutputName(TDefs(*this));
    // Reads back and replaces the output colour, so it must follow the output step. The fog
    // colour's share is one minus the visibility: at 0.7 visible it is 0.3, in alpha as well as in
    // colour. With fog disabled computeFog gives 1 and the colour stays as it was.
    return "  " + output + " = mix(" + output +
           ", _FogColor, 1.0 - computeFog(LOCALS.TransfVertPos.xyz, "
           "_EyePos.xyz));\r\n";
}

std::string TVantrelGLSLWeightedBlendedOITNode::ToString() const {
    // Translucent fragments are written so that they can be summed in any order: o_Albedo carries
    // colour times alpha and alpha, both times a weight, and o_Alpha the plain alpha. The weight
    // falls steeply with depth: at the eye's own z distance it is about 0.03, at half of it about
    // 0.48, always between 0.01 and 3000. Alpha below 0.003 is discarded. Opaque fragments keep
    // their colour and get alpha 1. Since o_Albedo is read and replaced, everything that changes
    // the colour has to come before this text.
    GLSL_TEXT(text, R"(  const int c_IsTranslucent = 0x02;
  if((_Options & c_IsTranslucent) == c_IsTranslucent){
    if(LOCALS.Alpha >= 0.003){
      o_Position = vec4(LOCALS.TransfVertPos.xyz, LOCALS.FragDepth);
      o_Normals = LOCALS.Normal.xyz;
      o_Emissive = LOCALS.Emissive;
DEFERRED_OUTPUTS    } else {
      discard;
    }
  }
  if((_Options & c_IsTranslucent) == c_IsTranslucent){
    vec4 l_WBOITColor = o_Albedo;
    float l_DistanceWeight = clamp(0.03 / (1e-5 + pow(abs(vars.v_WorldViewProjVertPos.z) / max(abs(_EyePos.z), 1e-5), 4.0)), 1e-2, 3e3);
    float l_Weight = max(min(1.0, max(max(l_WBOITColor.r, l_WBOITColor.g), l_WBOITColor.b) * l_WBOITColor.a), l_WBOITColor.a) * l_DistanceWeight;
    o_Albedo = vec4(l_WBOITColor.rgb * l_WBOITColor.a, l_WBOITColor.a) * l_Weight;
    o_Alpha = l_WBOITColor.a;
    o_Emissive = LOCALS.Emissive;
  } else {
    o_Position = vec4(LOCALS.TransfVertPos.xyz, vars.v_WorldViewProjVertPos.z);
    o_Normals = LOCALS.Normal.xyz;
    o_Emissive = LOCALS.Emissive;
    o_Alpha = 1.0;
  }

)");
    // Deferred shading keeps what its lighting pass needs of the material beside the surface.
    static const std::string deferred =
        "      o_Ambient = _Material[0]._Ambient.rgb;\r\n"
        "      o_Specular = _Material[0]._Specular.rgb;\r\n"
        "      o_Components = vec4(_Material[0]._Shininess, _ShadingIntensity, "
        "float(_ShadingModel), LOCALS.Alpha);\r\n";
    const TDefs defs(*this);
    // The legacy form has none of the o_ outputs written here.
    if (defs(DEPRECATED))
        return {};
    // A copy is needed because the fixed text is shared by all calls. The marker stands at the
    // start of its line and occurs once, so the inserted lines bring their own indentation and
    // line ends; replaced by nothing, it leaves just the else line. Removing the marker from the
    // text would make replace throw.
    std::string result = text;
    result.replace(result.find("DEFERRED_OUTPUTS"), std::string_view("DEFERRED_OUTPUTS").size(),
                   defs(DEFERRED) ? deferred : std::string());
    return result;
}

} // namespace Vantrel
