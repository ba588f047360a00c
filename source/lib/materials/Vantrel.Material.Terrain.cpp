/*
 * Blends height-banded texture layers into a terrain's base colour by generating GLSL and filling
 * the material record that the GLSL reads. The source holds the layers as bitmaps with their
 * bands; AssignTo carries each band into a terrain entry of the material's texture pool, and
 * DoApplyMaterial writes it to the record when the material is applied. The shader builders add
 * TERRAINMAP, which turns on the text of two nodes: the function TerrainSurf and the surface step
 * that calls it. Generator and DoApplyMaterial must number the layers alike, from
 * PoolTexturesOffset upwards, or a sampler gets another layer's band.
 */
#include "lib/materials/Vantrel.Material.Terrain.h"

#include "lib/context/Vantrel.Context.Startup.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <algorithm>
#include <cstdlib>

namespace Vantrel {

using namespace Platform;
namespace D = Defines;

PLATFORM_IMPLEMENT_CLASS(TVantrelGLSLTerrainMapFuncNode, "Vantrel.Material.Terrain") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelGLSLTerrainMapBaseColorNode, "Vantrel.Material.Terrain") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelTerrainMaterial, "Vantrel.Material.Terrain") {}

PLATFORM_IMPLEMENT_CLASS(TVantrelTerrainBitmap, "Vantrel.Material.Terrain") {
    using B = TVantrelTerrainBitmap;
    c.Property("MinHeight", &B::GetMinHeight, &B::SetMinHeight);
    c.Property("MaxHeight", &B::GetMaxHeight, &B::SetMaxHeight);
    c.Property("LowTransition", &B::GetLowTransition, &B::SetLowTransition);
    c.Property("HighTransition", &B::GetHighTransition, &B::SetHighTransition);
}

// A terrain pool declares its array from the start: that is its default.
PLATFORM_IMPLEMENT_CLASS(TVantrelTerrainBitmapPool, "Vantrel.Material.Terrain") {
    c.Property("DeclareAsArray", &TVantrelTerrainBitmapPool::DeclareAsArray,
               &TVantrelTerrainBitmapPool::SetDeclareAsArray, true);
}

PLATFORM_IMPLEMENT_CLASS(TVantrelTerrainMaterialSource, "Vantrel.Material.Terrain") {
    using S = TVantrelDefaultMaterialSource;
    // The defaults given here have to agree with the values a new source starts with, which the
    // two AfterConstruction methods of source and material set.
    c.Property("ShadingModel", &S::GetShadingModel, &S::SetShadingModel, smLambert);
    PublishSwitches(c, {{"UseLighting", &S::GetUseLighting, &S::SetUseLighting, true},
                        {"UseSpecular", &S::GetUseSpecular, &S::SetUseSpecular, true},
                        {"UseTexturing", &S::GetUseTexturing, &S::SetUseTexturing, true},
                        {"UseTexture0", &S::GetUseTexture0, &S::SetUseTexture0, false},
                        {"UseVertexColor", &S::GetUseVertexColor, &S::SetUseVertexColor, false},
                        {"UseColorClipping", &S::GetUseColorClipping, &S::SetUseColorClipping, false}});
}

namespace {

// The length of the builder's "PoolTexture[n]" sampler array: every layer the program can sample.
int PoolArrayLength(const TVantrelNodeBuilder& ABuilder) {
    // Globals, uniforms and texture list may each be absent, which counts as no array.
    TVantrelGlobalsNode* globals = ABuilder.Globals();
    TVantrelCompositeNode* textures =
        globals && globals->Uniforms() ? globals->Uniforms()->Textures() : nullptr;
    if (!textures)
        return 0;
    const std::string prefix = "PoolTexture[";
    for (int i = 0; i < textures->Count(); ++i) {
        const std::string& id = textures->Items(i)->Id();
        // The match is only at the start of the id, and the first match wins. For "PoolTexture[4]"
        // atoi sees "4]" and stops at the bracket, giving 4.
        if (id.rfind(prefix, 0) == 0)
            return std::max(0, std::atoi(id.c_str() + prefix.size()));
    }
    return 0;
}

} // namespace

// A layer adds its texel in full inside its band (Max <= y <= Min), scaled down linearly over
// the low transition above Min and the high one below Max. Layer n of the sampler array reads
// its band and tiling from record element offset + n. The loop runs over the sampler array the
// program declares (a constant bound, so each sampler is named by a constant index) and stops at
// the layer count of the block, as a loop to that count would.
std::string TVantrelGLSLTerrainMapFuncNode::ToString() const {
    // Without the define the node writes nothing. The base colour node tests the same define, so
    // the call and the function appear together.
    if (!Builder() || !Builder()->Defined(D::TERRAINMAP))
        return {};
    // The bound stays at least 1, and the count test inside the loop leaves on the first pass when
    // the block has no layers. Example of a band with Min 10, Max 0, low transition 5 and high
    // transition 2: height 4 takes the full texel, height 12 takes 1 - 2/5 = 0.6 of it, height -1
    // takes 1 - 1/2 = 0.5, and height 16 takes nothing. The floor of 1e-5 avoids a division by
    // zero for a transition of 0.
    const int layers = std::max(1, PoolArrayLength(*Builder()));
    return "vec4 TerrainSurf(in vec2 p_TexCoord){\r\n"
           "  vec4 l_Color = vec4(0.0, 0.0, 0.0, 0.0);\r\n"
           "  float l_Height = vars.v_VertPos.y;\r\n"
           "  int l_Offset = _Material[0]._PoolTexturesOffset;\r\n"
           "  for(int l_Layer = 0; l_Layer < " +
           std::to_string(layers) +
           "; l_Layer++){\r\n"
           "    if(l_Layer >= _Material[0]._PoolTextures){\r\n"
           "      break;\r\n"
           "    }\r\n"
           "    int i = l_Offset + l_Layer;\r\n"
           "    float l_Min = _Material[0]._Texture[i]._Feature.x;\r\n"
           "    float l_Max = _Material[0]._Texture[i]._Feature.y;\r\n"
           "    vec2 l_Tiling = _Material[0]._Texture[i]._Tiling;\r\n"
           "    vec2 l_TexCoord = fract(p_TexCoord * l_Tiling);\r\n"
           "    vec4 l_Texel = texture(_PoolTexture[l_Layer], l_TexCoord);\r\n"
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
           "        l_Factor = 1.0 - abs(l_Min - l_Height) / max(l_LowTrans, 1e-5);\r\n"
           "        l_InZone = true;\r\n"
           "      }\r\n"
           "      if((l_Height >= l_VarMax) && (l_Height <= l_Max)){\r\n"
           "        l_Factor = 1.0 - abs(l_Max - l_Height) / max(l_HighTrans, 1e-5);\r\n"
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
}

std::string TVantrelGLSLTerrainMapBaseColorNode::ToString() const {
    // Alpha comes from the same sum as the colour. It is 0 where no layer reaches, and two opaque
    // layers that overlap in full give 2, since the sum is not normalised.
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

// A terrain pool already in place is kept and emptied; another kind, or none, is replaced. The
// kind matters because NewEntry of the terrain pool makes the entries with a band that
// DoApplyMaterial insists on.
void TVantrelTerrainMaterial::DoCreateTexturePool() {
    if (!dynamic_cast<TVantrelTerrainTexturePool*>(FTextures.get()))
        FTextures = std::make_unique<TVantrelTerrainTexturePool>();
    FTextures->Clear();
    FTextures->DeclareAsArray = true;
}

namespace {

// Called after the inherited builder step, so that a USE_SPECULAR or USE_TEXTURE0 defined there
// does not survive.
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
    // The terrain step takes the exact place of the default one, keeping the order of the surface
    // steps. The search must come before the insertion, because the new node is itself a kind of
    // TVantrelGLSLGetBaseColorNode.
    const int index = surface->IndexOf<TVantrelGLSLGetBaseColorNode>();
    if (index >= 0) {
        surface->Delete(index);
        surface->Insert(index, TVantrelNodePtr(node.release()));
    } else {
        // With no default step to replace, the colour is set ahead of the other steps.
        surface->Insert(0, TVantrelNodePtr(node.release()));
    }
}

// Shared by the four band setters. There is no test for an equal value and no clamping, so
// assigning the same number still reports a change.
void TVantrelTerrainBitmap::SetHeight(float& AField, float AValue) {
    AField = AValue;
    DoOnBitmapChanged(this);
}

void TVantrelTerrainBitmap::AssignTo(TVantrelTexturePoolEntry& ADest) const {
    inherited::AssignTo(ADest);
    // A plain pool entry gets just the inherited settings.
    if (auto* terrain = dynamic_cast<TVantrelTerrainTexture*>(&ADest)) {
        terrain->MinHeight = FMinHeight;
        terrain->MaxHeight = FMaxHeight;
        terrain->LowTransition = FLowTransition;
        terrain->HighTransition = FHighTransition;
    }
}

void TVantrelTerrainBitmap::AssignTo(TPersistent* ADest) const {
    // The fields are written directly, not through the setters, which would report four changes
    // with the band half copied.
    if (auto* terrain = dynamic_cast<TVantrelTerrainBitmap*>(ADest)) {
        terrain->FMinHeight = FMinHeight;
        terrain->FMaxHeight = FMaxHeight;
        terrain->FLowTransition = FLowTransition;
        terrain->FHighTransition = FHighTransition;
    }
    inherited::AssignTo(ADest); // reports the change
}

void TVantrelTerrainMaterialSource::AfterConstruction() {
    inherited::AfterConstruction();
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexture0(false);
    SetUseTexturing(true);
    // Needs the pool to exist, so it follows the inherited step. Layers added later do not move
    // the offset.
    DefaultMaterial()->ShaderData().Material[0].PoolTexturesOffset = FBitmaps->Count();
}

TObjectPtr<TMaterial> TVantrelTerrainMaterialSource::CreateMaterial() {
    return CreateOwned<TVantrelTerrainMaterial>(this);
}

void TVantrelTerrainMaterialSource::DoCreateBitmapPool() {
    // Created ahead of the inherited step, so that step finds a pool whose items are terrain
    // bitmaps.
    if (!FBitmaps)
        FBitmaps = CreateOwned<TVantrelTerrainBitmapPool>(this);
    inherited::DoCreateBitmapPool(); // the change handler
}

void TVantrelTerrainMaterial::DoApplyMaterial(TVantrelContext* AContext) {
    // The base step goes first, so the bands and tilings written below are what stays in the
    // record.
    inherited::DoApplyMaterial(AContext);
    auto& material = FShaderData.Material[0];
    int layer = 0;
    for (int i = 0; i < FTextures->Count(); ++i) {
        const TVantrelTexturePoolEntry& entry = FTextures->Items(i);
        // Skipped entries take no layer number. With offset 0 and the pool holding a layer, a
        // dynamic entry and another layer, the layers go to elements 0 and 1, not 0 and 2.
        if (entry.IsDynamic || entry.IgnoreInArray)
            continue;
        const int element = material.PoolTexturesOffset + layer++;
        // Elements outside the record's array are passed over to avoid writing beyond it; the
        // layer number has already advanced.
        if (element < 0 || element >= VANTREL_SHADER_TEXTURES_MAX)
            continue;
        const auto* terrain = dynamic_cast<const TVantrelTerrainTexture*>(&entry);
        if (!terrain)
            RaiseInvalidCast();
        auto& texture = material.Texture[static_cast<size_t>(element)];
        // The order is fixed by TerrainSurf, which reads x, y, z and w as Min, Max, low and high
        // transition.
        texture.Feature = TVector3D::Create(terrain->MinHeight, terrain->MaxHeight, terrain->LowTransition,
                                            terrain->HighTransition);
        texture.Tiling = terrain->Tiling;
    }
}

namespace {
// Start-up and shut-down must be handed this same counter.
int GTerrainMaterialUsers = 0;
}

void InitializeTerrainMaterial() {
    StartUnitClasses(GTerrainMaterialUsers, {TVantrelTerrainMaterialSource::StaticClass()});
}

void FinalizeTerrainMaterial() {
    // Form files keep knowing the source after a shut-down.
    StopUnitClasses(GTerrainMaterialUsers, {});
}

} // namespace Vantrel
