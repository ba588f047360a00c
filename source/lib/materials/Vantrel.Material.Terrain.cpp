#include "lib/materials/Vantrel.Material.Terrain.h"

#include "platform/Platform.SysUtils.h"

namespace Vantrel {

using namespace Platform;
namespace D = Defines;

PLATFORM_IMPLEMENT_CLASS(TVantrelGLSLTerrainMapFuncNode, "Vantrel.Material.Terrain") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelGLSLTerrainMapBaseColorNode, "Vantrel.Material.Terrain") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelTerrainMaterial, "Vantrel.Material.Terrain") {}

// A layer adds its texel in full inside its band (Max <= y <= Min), scaled down linearly over
// the low transition above Min and the high one below Max. Layer n of the sampler array reads
// its band and tiling from record element offset + n.
std::string TVantrelGLSLTerrainMapFuncNode::ToString() const {
    if (!Builder() || !Builder()->Defined(D::TERRAINMAP))
        return {};
    static const std::string text =
        "vec4 TerrainSurf(in vec2 p_TexCoord){\r\n"
        "  vec4 l_Color = vec4(0.0, 0.0, 0.0, 0.0);\r\n"
        "  float l_Height = vars.v_VertPos.y;\r\n"
        "  int l_Offset = _Material[0]._PoolTexturesOffset;\r\n"
        "  for(int i = l_Offset; i < l_Offset + _Material[0]._PoolTextures; i++){\r\n"
        "    float l_Min = _Material[0]._Texture[i]._Feature.x;\r\n"
        "    float l_Max = _Material[0]._Texture[i]._Feature.y;\r\n"
        "    vec2 l_Tiling = _Material[0]._Texture[i]._Tiling;\r\n"
        "    vec2 l_TexCoord = vec2(mod(p_TexCoord.x * l_Tiling.x, 1.0), mod(p_TexCoord.y * l_Tiling.y, "
        "1.0));\r\n"
        "    vec4 l_Texel = texture(_PoolTexture[i - l_Offset], l_TexCoord);\r\n"
        "    if((l_Height <= l_Min) && (l_Height >= l_Max)){\r\n"
        "      l_Color += l_Texel;\r\n"
        "    } else {\r\n"
        "      float l_LowTrans = _Material[0]._Texture[i]._Feature.z;\r\n"
        "      float l_HighTrans = _Material[0]._Texture[i]._Feature.w;\r\n"
        "      float l_VarMin = l_Min + l_LowTrans;\r\n"
        "      float l_VarMax = l_Max - l_HighTrans;\r\n"
        "      bool l_InZone = false;\r\n"
        "      float l_Factor = 0.0;\r\n"
        "      if((l_Height <= l_VarMin) && (l_Height >= l_Min)){\r\n"
        "        l_Factor = 1.0 - abs(l_Min - l_Height) / l_LowTrans;\r\n"
        "        l_InZone = true;\r\n"
        "      }\r\n"
        "      if((l_Height >= l_VarMax) && (l_Height <= l_Max)){\r\n"
        "        l_Factor = 1.0 - abs(l_Max - l_Height) / l_HighTrans;\r\n"
        "        l_InZone = true;\r\n"
        "      }\r\n"
        "      if(l_InZone){\r\n"
        "        l_Color += l_Factor * l_Texel;\r\n"
        "      }\r\n"
        "    }\r\n"
        "  }\r\n"
        "  return l_Color;\r\n"
        "}\r\n"
        "\r\n";
    return text;
}

std::string TVantrelGLSLTerrainMapBaseColorNode::ToString() const {
    if (Builder() && Builder()->Defined(D::TERRAINMAP))
        return "  LOCALS.BaseColor = TerrainSurf(vars.v_TexCoord0);\r\n  LOCALS.Alpha = "
               "LOCALS.BaseColor.a;\r\n";
    return inherited::ToString();
}

void TVantrelTerrainMaterial::AfterConstruction() {
    inherited::AfterConstruction();
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexture0(false);
    SetUseTexturing(true);
    SetShadingModel(smLambert);
}

void TVantrelTerrainMaterial::DoCreateTexturePool() {
    if (!dynamic_cast<TVantrelTerrainTexturePool*>(FTextures.get()))
        FTextures = std::make_unique<TVantrelTerrainTexturePool>();
    FTextures->Clear();
    FTextures->DeclareAsArray = true;
}

namespace {

void SetTerrainDefines(TVantrelGLSLNodeBuilder& ABuilder) {
    ABuilder.AddDefine(D::TERRAINMAP);
    ABuilder.AddDefine(D::USE_TEXTURE);
    ABuilder.RemoveDefine(D::USE_SPECULAR);
    ABuilder.RemoveDefine(D::USE_TEXTURE0);
}

} // namespace

void TVantrelTerrainMaterial::DoCreateVertexShader() {
    inherited::DoCreateVertexShader();
    SetTerrainDefines(*FVSNode);
}

void TVantrelTerrainMaterial::DoCreateFragmentShader() {
    inherited::DoCreateFragmentShader();
    SetTerrainDefines(*FFSNode);
    FFSNode->Globals()->Functions()->AddNew<TVantrelGLSLTerrainMapFuncNode>();
    TVantrelCompositeNode* surface = FFSNode->SurfaceShader();
    auto node = CreateOwned<TVantrelGLSLTerrainMapBaseColorNode>(FFSNode.get());
    const int index = surface->IndexOf<TVantrelGLSLGetBaseColorNode>();
    if (index >= 0) {
        surface->Delete(index);
        surface->Insert(index, TVantrelNodePtr(node.release()));
    } else {
        surface->Insert(0, TVantrelNodePtr(node.release()));
    }
}

void TVantrelTerrainMaterial::DoApplyMaterial(TVantrelContext* AContext) {
    inherited::DoApplyMaterial(AContext);
    auto& material = FShaderData.Material[0];
    int layer = 0;
    for (int i = 0; i < FTextures->Count(); ++i) {
        const TVantrelTexturePoolEntry& entry = FTextures->Items(i);
        if (entry.IsDynamic || entry.IgnoreInArray)
            continue;
        const int element = material.PoolTexturesOffset + layer++;
        if (element < 0 || element >= VANTREL_SHADER_TEXTURES_MAX)
            continue;
        const auto* terrain = dynamic_cast<const TVantrelTerrainTexture*>(&entry);
        if (!terrain)
            throw EInvalidCast("Invalid class typecast");
        auto& texture = material.Texture[static_cast<size_t>(element)];
        texture.Feature = TVector3D::Create(terrain->MinHeight, terrain->MaxHeight, terrain->LowTransition,
                                            terrain->HighTransition);
        texture.Tiling = terrain->Tiling;
    }
}

} // namespace Vantrel
