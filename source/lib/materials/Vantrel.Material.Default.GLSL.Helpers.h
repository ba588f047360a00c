// The feature nodes of the default programs: each tests the builder's defines itself and writes
// a fixed GLSL text (main-function steps indented by two spaces, the lights loop's by four), or
// nothing. Also the names of every define the builders set or the nodes test.
#pragma once

#include "lib/materials/Vantrel.Material.Default.Nodes.h"

#include <iterator>
#include <string>

namespace Vantrel {

namespace Defines {
inline const std::string MSWINDOWS = "MSWINDOWS";
inline const std::string VERTEXSHADER = "VERTEXSHADER";
inline const std::string FRAGMENTSHADER = "FRAGMENTSHADER";
inline const std::string VARYING_STRUCTS = "VARYING_STRUCTS";
inline const std::string INOUTVARS = "INOUTVARS";
inline const std::string USE_EMISSIVE = "USE_EMISSIVE";
inline const std::string LIGHTING = "LIGHTING";
inline const std::string USE_SPECULAR = "USE_SPECULAR";
inline const std::string USE_TEXTURE = "USE_TEXTURE";
inline const std::string USE_TEXTURE0 = "USE_TEXTURE0";
inline const std::string USE_VERTEXCOLOR = "USE_VERTEXCOLOR";
inline const std::string USE_COLORCLIP = "USE_COLORCLIP";
inline const std::string USE_ALPHACUTOFF = "USE_ALPHACUTOFF";
inline const std::string PHONG = "PHONG";
inline const std::string BLINNPHONG = "BLINNPHONG";
inline const std::string PBR = "PBR";
inline const std::string CLIPPINGPLANE = "CLIPPINGPLANE";
inline const std::string SHADOW = "SHADOW";
inline const std::string SHADOWMAPPING = "SHADOWMAPPING";
inline const std::string VARIANCESHADOWMAPPING = "VARIANCESHADOWMAPPING";
inline const std::string REFLECTION = "REFLECTION";
inline const std::string REFRACTION = "REFRACTION";
inline const std::string ENVIRONMENT = "ENVIRONMENT";
inline const std::string DISPLACEMENT = "DISPLACEMENT";
inline const std::string NORMALMAP = "NORMALMAP";
inline const std::string BUMP = "BUMP";
inline const std::string SPECULARMAP = "SPECULARMAP";
inline const std::string POM = "POM";
inline const std::string POM_DISCARD = "POM_DISCARD";
inline const std::string PBR_TEX = "PBR_TEX";
inline const std::string PBR_TEX_ALBEDO = "PBR_TEX_ALBEDO";
inline const std::string PBR_TEX_METALLIC = "PBR_TEX_METALLIC";
inline const std::string PBR_TEX_ROUGHNESS = "PBR_TEX_ROUGHNESS";
inline const std::string PBR_TEX_AO = "PBR_TEX_AO";
inline const std::string PBR_TEX_EMISSIVE = "PBR_TEX_EMISSIVE";
// Set by the material, not a switch: the texture a PBR_TEX_... switch asks for holds no picture,
// so the value comes from its scalar alone.
inline const std::string PBR_NO_METALLIC_MAP = "PBR_NO_METALLIC_MAP";
inline const std::string PBR_NO_ROUGHNESS_MAP = "PBR_NO_ROUGHNESS_MAP";
inline const std::string PBR_NO_AO_MAP = "PBR_NO_AO_MAP";
inline const std::string SpecularMapTexture = "SpecularMapTexture";
inline const std::string DEPTH = "DEPTH";
inline const std::string TERRAINMAP = "TERRAINMAP";
inline const std::string DEFERRED = "DEFERRED";
inline const std::string DEPRECATED = "DEPRECATED";
inline const std::string PACKED_NORMAL = "PACKED_NORMAL";
inline const std::string USE_TEXTURE_ATLAS = "USE_TEXTURE_ATLAS";
inline const std::string USE_POINTSPRITE = "USE_POINTSPRITE";
inline const std::string USE_TEXCOORD1 = "USE_TEXCOORD1";
inline const std::string USE_TEXCOORD2 = "USE_TEXCOORD2";
inline const std::string USE_TEXCOORD3 = "USE_TEXCOORD3";
} // namespace Defines

// The shadow maps a program may sample, "_ShadowMapTexture0" and on, each with its matrix. The
// material defines ShadowMapTextureDefine(n) for each map whose sampler the program declares.
inline constexpr int VANTREL_GLSL_SHADOW_MAPS = 8;
inline std::string ShadowMapTextureDefine(int AIndex) {
    return "SHADOW_MAP_TEXTURE" + std::to_string(AIndex);
}
// The variable holding the splits of map AIndex ("_ShadowSplits<n>" in the program): the rows of
// each split's texture matrix, then (split count, bias, normal offset, 0).
inline const std::string& ShadowSplitsName(int AIndex) {
    static const std::string names[] = {"ShadowSplits0", "ShadowSplits1", "ShadowSplits2", "ShadowSplits3",
                                        "ShadowSplits4", "ShadowSplits5", "ShadowSplits6", "ShadowSplits7"};
    static_assert(std::size(names) == VANTREL_GLSL_SHADOW_MAPS);
    return names[AIndex];
}

// A feature node: its text comes from its own ToString, which reads the builder's defines.
#define VANTREL_GLSL_FEATURE_NODE(AClass, AParent)                                                           \
    class AClass : public AParent {                                                                          \
        PLATFORM_CLASS(AClass, AParent)                                                                      \
    public:                                                                                                  \
        using AParent::AParent;                                                                              \
        std::string ToString() const override;                                                               \
    }

// Vertex stage and function libraries.
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLGetVertexPositionNode, TVantrelNodeEntity);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLDisplacementMappingGetNode, TVantrelNodeEntity);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLDisplacementMappingApplyNode, TVantrelNodeEntity);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLClippingPlaneGetNode, TVantrelNodeEntity);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLVertexShaderOutputNode, TVantrelNodeEntity);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLAdjustPointSizeNode, TVantrelDeclarationNode);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLVertexPositionOutputNode, TVantrelNodeEntity);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLTransformFuncsNode, TVantrelDeclarationNode);
// tex2D, tex2DProj, tex3D and texCube: written whenever a node that reads a texture through them
// may be written.
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLGetTextureFuncsNode, TVantrelDeclarationNode);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLPackingFuncsNode, TVantrelDeclarationNode);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLGetTextureAtlasFuncNode, TVantrelDeclarationNode);

// Lighting and shadows.
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLGetDirLightDirectionFuncNode, TVantrelDeclarationNode);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLGetPointLightDirectionFuncNode, TVantrelDeclarationNode);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLGetSpotLightDirectionFuncNode, TVantrelDeclarationNode);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLGetLightDirectionFuncNode, TVantrelDeclarationNode);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLGetSpotFalloffFuncNode, TVantrelDeclarationNode);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLGetLightAttenuationFuncNode, TVantrelDeclarationNode);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLGetShadingFuncsNode, TVantrelDeclarationNode);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLBasicShadowFuncsNode, TVantrelDeclarationNode);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLSpecularColorNode, TVantrelNodeEntity);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLGetLightShadingNode, TVantrelNodeEntity);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLLightingSumNode, TVantrelNodeEntity);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLAddShadowNode, TVantrelNodeEntity);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLSpecularMapNode, TVantrelNodeEntity);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLMergedColorOutputNode, TVantrelNodeEntity);

// Physically based shading, bump and parallax mapping.
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLPBRFuncsNode, TVantrelDeclarationNode);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLPBRPrepareNode, TVantrelNodeEntity);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLBumpFuncsNode, TVantrelDeclarationNode);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLGetBumpNormalNode, TVantrelNodeEntity);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLPOMFuncsNode, TVantrelDeclarationNode);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLPOMApplyNode, TVantrelNodeEntity);

// Surface, environment and output steps.
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLClippingPlaneNode, TVantrelNodeEntity);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLEmissiveColorNode, TVantrelNodeEntity);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLGetTransfVertPosNode, TVantrelNodeEntity);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLGetNormalNode, TVantrelNodeEntity);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLGetFragViewDirNode, TVantrelNodeEntity);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLTextureCoordsNode, TVantrelNodeEntity);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLGetBaseColorNode, TVantrelNodeEntity);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLAlphaCutoffNode, TVantrelNodeEntity);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLAddEnvironmentNode, TVantrelNodeEntity);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLAddReflectionNode, TVantrelNodeEntity);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLAddRefractionNode, TVantrelNodeEntity);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLBrightnessColorNode, TVantrelNodeEntity);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLFragColorOutputNode, TVantrelNodeEntity);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLColorClipNode, TVantrelNodeEntity);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLFogFuncNode, TVantrelDeclarationNode);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLFogApplyNode, TVantrelNodeEntity);
VANTREL_GLSL_FEATURE_NODE(TVantrelGLSLWeightedBlendedOITNode, TVantrelNodeEntity);

#undef VANTREL_GLSL_FEATURE_NODE

} // namespace Vantrel
