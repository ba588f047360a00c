#include "lib/materials/Vantrel.Material.Default.h"

#include "lib/context/Vantrel.Context.Shader.h"
#include "lib/context/Vantrel.Context.h"
#include "lib/definitions/Vantrel.Utils.Dialogs.h"
#include "lib/materials/Vantrel.Material.Default.Source.h"
#include "lib/pipeline/Vantrel.Controller.Passes.SMStoreDepth.h"
#include "lib/pipeline/Vantrel.Controller.Passes.h"
#include "lib/pipeline/Vantrel.Controller.h"
#include "lib/utils/Vantrel.Utils.Cast.h"
#include "lib/utils/Vantrel.Utils.Math.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <iterator>

namespace Vantrel {

using namespace Platform;
namespace D = Defines;

PLATFORM_IMPLEMENT_CLASS(TVantrelDefaultMaterialRef, "Vantrel.Material.Default") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelDefaultMaterial, "Vantrel.Material.Default") {}

namespace {

TVector3D Corner(const TPoint3D& APoint) {
    return TVector3D::Create(APoint.X, APoint.Y, APoint.Z, 1.0f);
}

// The instance the matrices step asks for belongs to the draw this apply prepares: an apply that
// fails after it takes it back, since the draw that would consume it never runs.
class TAppliedInstanceGuard {
public:
    explicit TAppliedInstanceGuard(TVantrelContext* AContext)
        : FContext(AContext), FHadInstances(AContext->InstanceCount() > 0) {}
    ~TAppliedInstanceGuard() {
        if (!FKept && !FHadInstances)
            FContext->UnsetInstances();
    }
    TAppliedInstanceGuard(const TAppliedInstanceGuard&) = delete;
    TAppliedInstanceGuard& operator=(const TAppliedInstanceGuard&) = delete;
    void Keep() { FKept = true; }

private:
    TVantrelContext* FContext;
    bool FHadInstances;
    bool FKept = false;
};

// The option bits of a draw: the clipping plane and the translucent stage.
std::int32_t DrawOptions(TVantrelContext* AContext) {
    std::int32_t options = 0;
    if (AContext->IsClippingPlaneActive(0))
        options |= VANTREL_OPTION_CLIPPING_PLANE;
    if (AContext->IsTranslucentRendering())
        options |= VANTREL_OPTION_TRANSLUCENT;
    return options;
}

bool IdentifierChar(char AChar) {
    return std::isalnum(static_cast<unsigned char>(AChar)) || AChar == '_';
}

bool Declared(const std::string& AText, std::size_t AAt) {
    for (std::string_view type : {"int ", "mat4 "})
        if (AAt >= type.size() && AText.compare(AAt - type.size(), type.size(), type) == 0)
            return true;
    return false;
}

// AText with every use of the name AName (not its declaration "int AName;" or "mat4 AName;")
// written as AValue.
std::string WriteConstant(const std::string& AText, std::string_view AName, const std::string& AValue) {
    std::string result;
    result.reserve(AText.size());
    std::size_t from = 0;
    for (std::size_t at = AText.find(AName); at != std::string::npos; at = AText.find(AName, at + 1)) {
        const std::size_t end = at + AName.size();
        if ((at > 0 && IdentifierChar(AText[at - 1])) || (end < AText.size() && IdentifierChar(AText[end])))
            continue;
        if (Declared(AText, at))
            continue;
        result.append(AText, from, at - from);
        result += AValue;
        from = end;
    }
    result.append(AText, from, std::string::npos);
    return result;
}

// The record's values a draw holds constant, as the key of their fragment shader and as the text
// written in their place. The light type is written only when every light has the same.
struct TDrawConstants {
    std::int32_t LightsCount, LightType, FogMode, Options, PoolTextures, PoolTexturesOffset;

    static TDrawConstants Of(const TVantrelShaderData& AData) {
        std::int32_t type = -1;
        for (std::int32_t i = 0; i < AData.LightsCount; ++i) {
            const std::int32_t own = AData.Lights[static_cast<std::size_t>(i)].LightType;
            type = i == 0 || own == type ? own : -1;
            if (type < 0)
                break;
        }
        const auto& material = AData.Material[0];
        return {AData.LightsCount,          type, AData.FogMode, AData.Options, material.PoolTextures,
                material.PoolTexturesOffset};
    }
    std::string Key() const {
        return Format("L%dT%dF%dO%dP%dS%d",
                      {static_cast<long long>(LightsCount), static_cast<long long>(LightType),
                       static_cast<long long>(FogMode), static_cast<long long>(Options),
                       static_cast<long long>(PoolTextures), static_cast<long long>(PoolTexturesOffset)});
    }
    std::string Specialise(std::string AText) const {
        AText = WriteConstant(AText, "_LightsCount", std::to_string(LightsCount));
        AText = WriteConstant(AText, "_FogMode", std::to_string(FogMode));
        AText = WriteConstant(AText, "_Options", std::to_string(Options));
        AText = WriteConstant(AText, "_Material[0]._PoolTextures", std::to_string(PoolTextures));
        AText = WriteConstant(AText, "_Material[0]._PoolTexturesOffset", std::to_string(PoolTexturesOffset));
        if (LightType >= 0)
            for (const char* read : {"_Lights[i]._LightType", "_Lights[p_Index]._LightType"})
                AText = WriteConstant(AText, read, std::to_string(LightType));
        return AText;
    }
};
// The block's matrices that only a draw changes, each read by the compiled programs from a plain
// uniform of its own instead of the block, in the program's draw-matrix slots.
struct TPerDrawMatrix {
    std::string_view Member;
    const char* Uniform;
};
constexpr TPerDrawMatrix PER_DRAW_MATRICES[] = {
    {"_ModelMatrix", "_DrawModelMatrix"},
    {"_ModelViewProjectionMatrix", "_DrawModelViewProjectionMatrix"},
    {"_ModelNormalMatrix", "_DrawModelNormalMatrix"}};
static_assert(std::size(PER_DRAW_MATRICES) <= TShaderProgram::DRAW_MATRIX_SLOTS);
// The three lead the block: the bytes before the view matrix.
constexpr std::int64_t PER_DRAW_BYTES = offsetof(TVantrelShaderData, ViewMatrix);

// The record's values in which materials of one program mostly differ (tints, team colours,
// flashes, each material's clock), read by the compiled programs from plain uniforms of their
// own instead of the block, in the program's draw-value slots.
struct TMaterialValue {
    std::string_view Member;
    const char* Uniform;
    const char* Type;
    std::size_t Offset; // in TVantrelShaderData
    int Floats;
    // Set for the values the vertex stage hands on to the fragment stage (see CompiledText).
    const char* Passed = nullptr;
};
constexpr std::size_t MATERIAL_AT = offsetof(TVantrelShaderData, Material);
constexpr TMaterialValue MATERIAL_VALUES[] = {
    {"_Material[0]._Emissive", "_MtlEmissive", "vec4",
     MATERIAL_AT + offsetof(TVantrelShaderMaterial, Emissive), 4, "v_MtlEmissive"},
    {"_Material[0]._Ambient", "_MtlAmbient", "vec4", MATERIAL_AT + offsetof(TVantrelShaderMaterial, Ambient),
     4, "v_MtlAmbient"},
    {"_Material[0]._Diffuse", "_MtlDiffuse", "vec4", MATERIAL_AT + offsetof(TVantrelShaderMaterial, Diffuse),
     4, "v_MtlDiffuse"},
    {"_Material[0]._Specular", "_MtlSpecular", "vec4",
     MATERIAL_AT + offsetof(TVantrelShaderMaterial, Specular), 4, "v_MtlSpecular"},
    {"_Material[0]._Shininess", "_MtlShininess", "float",
     MATERIAL_AT + offsetof(TVantrelShaderMaterial, Shininess), 1, "v_MtlShininess"},
    {"_TimeInfo", "_MtlTimeInfo", "vec4", offsetof(TVantrelShaderData, TimeInfo), 4}};
static_assert(std::size(MATERIAL_VALUES) <= TShaderProgram::DRAW_VALUE_SLOTS);
// Where the block holds them (no program reads them there).
constexpr std::pair<std::int64_t, std::int64_t> MATERIAL_VALUE_SPANS[] = {
    {MATERIAL_AT + offsetof(TVantrelShaderMaterial, Emissive),
     MATERIAL_AT + offsetof(TVantrelShaderMaterial, Clipping)},
    {MATERIAL_AT + offsetof(TVantrelShaderMaterial, Shininess),
     MATERIAL_AT + offsetof(TVantrelShaderMaterial, Textures)},
    {offsetof(TVantrelShaderData, TimeInfo), offsetof(TVantrelShaderData, EyePos)}};
// The four colours lead the material record.
static_assert(offsetof(TVantrelShaderMaterial, Emissive) == 0 &&
              offsetof(TVantrelShaderMaterial, Clipping) == 4 * sizeof(Platform::TAlphaColorF));

// The program text as compiled: the per-draw matrices read from their plain uniforms and the
// material's own values from their block, both declared before "ShaderData", so that its bytes
// stay the same from draw to draw and from material to material. The block's declaration is
// left as it is. A text without the block is compiled as it is.
// The colours and shininess change from draw to draw when every object has a material of its
// own. A changed uniform the fragment stage reads makes the driver set up its rasteriser state
// again (about as costly as the draw), while one only the vertex stage reads costs next to
// nothing: the vertex stage reads them and hands them on flat, the fragment stage reads what
// it is handed.
std::vector<std::uint8_t> CompiledText(const std::string& AText, TVantrelDefaultMaterial::TStage AStage) {
    const std::size_t block = AText.find("uniform ShaderData");
    if (block == std::string::npos)
        return {AText.begin(), AText.end()};
    const bool vertex = AStage == TVantrelDefaultMaterial::TStage::Vertex;
    const std::size_t line = AText.rfind('\n', block);
    const std::size_t blockFrom = line == std::string::npos ? 0 : line + 1;
    const std::size_t close = AText.find("};", block);
    const std::size_t blockEnd = close == std::string::npos ? AText.size() : close + 2;
    const auto reads = [vertex](std::string AReads) {
        for (const auto& matrix : PER_DRAW_MATRICES)
            AReads = WriteConstant(AReads, matrix.Member, matrix.Uniform);
        for (const auto& value : MATERIAL_VALUES)
            AReads =
                WriteConstant(AReads, value.Member, value.Passed && !vertex ? value.Passed : value.Uniform);
        return AReads;
    };
    std::string text = reads(AText.substr(0, blockFrom));
    for (const auto& matrix : PER_DRAW_MATRICES)
        text += Format("uniform mat4 %s;\r\n", {std::string(matrix.Uniform)});
    for (const auto& value : MATERIAL_VALUES) {
        if (!value.Passed || vertex)
            text += Format("uniform %s %s;\r\n", {std::string(value.Type), std::string(value.Uniform)});
        if (value.Passed)
            text += Format("flat %s %s %s;\r\n", {std::string(vertex ? "out" : "in"), std::string(value.Type),
                                                  std::string(value.Passed)});
    }
    text.append(AText, blockFrom, blockEnd - blockFrom);
    std::string rest = reads(AText.substr(blockEnd));
    if (vertex) {
        constexpr std::string_view MAIN = "void main(){\r\n";
        const std::size_t main = rest.find(MAIN);
        if (main != std::string::npos) {
            std::string hand;
            for (const auto& value : MATERIAL_VALUES)
                if (value.Passed)
                    hand += Format("  %s = %s;\r\n", {std::string(value.Passed), std::string(value.Uniform)});
            rest.insert(main + MAIN.size(), hand);
        }
    }
    text += rest;
    return {text.begin(), text.end()};
}

TContextShaderSource CompiledSource(const TContextShaderSource& ASource,
                                    TVantrelDefaultMaterial::TStage AStage) {
    TContextShaderSource result = ASource;
    result.Code = CompiledText(std::string(ASource.Code.begin(), ASource.Code.end()), AStage);
    return result;
}

} // namespace

std::string TVantrelDefaultMaterial::CompiledProgramText(const std::string& AText, TStage AStage) {
    const std::vector<std::uint8_t> code = CompiledText(AText, AStage);
    return {code.begin(), code.end()};
}

namespace {

// The last draw's values are kept as six integers.
static_assert(sizeof(TDrawConstants) == 6 * sizeof(std::int32_t));

std::string NextProgramId() {
    static std::atomic<std::uint64_t> serial{0};
    return Format("%.16X", {static_cast<std::uint64_t>(++serial)});
}

} // namespace

const TMatrix3D& VANTREL_TEXTURE_BIAS_MATRIX = C_BIAS_MATRIX;

TVantrelShaderData TVantrelShaderData::Create() {
    TVantrelShaderData result;
    std::memset(static_cast<void*>(&result), 0, sizeof result); // padding included
    result.ShadingModel = smBlinnPhong;
    result.ShadingIntensity = 1.0f;
    result.Brightness = 1.0f;
    result.ViewSize = {0, 0, 1.0f, 1000.0f};
    result.ClippingPlane = {0, 0, 0, 0};
    result.Material[0] = TVantrelShaderMaterial::Create();
    result.FogMode = 3;
    result.FogDensity = 0.001f;
    result.FogStart = 100;
    result.FogEnd = 500;
    result.FogColor = {0, 0, 0, 1};
    return result;
}

TVantrelDefaultMaterial::TVantrelDefaultMaterial(TComponent* ASource)
    : FSource(ASource), FDefaultSource(dynamic_cast<TVantrelDefaultMaterialSource*>(ASource)),
      FShaderData(TVantrelShaderData::Create()), FProgramId(NextProgramId()) {}

void TVantrelDefaultMaterial::AfterConstruction() {
    TCustomMaterial::AfterConstruction(); // DoInitialize: the pool, then both builders and texts
    FRef = CreateOwned<TVantrelDefaultMaterialRef>(this);
    FStopWatch = TStopwatch::StartNew();
    const float t =
        static_cast<float>(static_cast<double>(TStopwatch::GetTimeStamp()) / TStopwatch::Frequency);
    FShaderData.TimeInfo = {t, t, t, 0};
    FNormalIntensity = 1.0f;
    FInverseNormalMapping = false;
    auto& pass = FShaderData.PassData[0];
    pass.NormalIntensity = 1.0f;
    pass.ParallaxLevels = 16;
    pass.PBRMetallic = 0.25f;
    pass.PBRRoughness = 0.75f;
    pass.PBRAO = 1.0f;
}

TVantrelDefaultMaterial::~TVantrelDefaultMaterial() {
    RemoveShaderProgram();
}

void TVantrelDefaultMaterial::DoInitialize() {
    DoCreateTexturePool();
    DoCreateVertexShader();
    DoUpdateVertexShader();
    DoCreateFragmentShader();
    DoUpdateFragmentShader();
}

void TVantrelDefaultMaterial::DoCreateTexturePool() {
    if (!FTextures)
        FTextures = std::make_unique<TVantrelTexturePool>();
    FTextures->Clear();
}

void TVantrelDefaultMaterial::DoCreateVertexShader() {
    FUpdateShaderProgram = true;
    FVSNode = CreateOwned<TVantrelGLSLVertexShader>(this);
}

void TVantrelDefaultMaterial::DoCreateFragmentShader() {
    FUpdateShaderProgram = true;
    FFSNode = CreateOwned<TVantrelGLSLFragmentShader>(this);
}

void TVantrelDefaultMaterial::DoUpdateVertexShader() {
    // The text is written when it is next needed: the switches a source sets one by one as it
    // is made or read cost one text, not one each.
    FVertexTextStale = true;
    FUpdateShaderProgram = true;
}

void TVantrelDefaultMaterial::DoUpdateFragmentShader() {
    FFragmentTextStale = true;
    FUpdateShaderProgram = true;
}

void TVantrelDefaultMaterial::UpdateTexts() {
    // A tree made here only to write its text goes again once written: a material that nobody
    // asked for its trees holds its defines and texts alone (its trees are about 200 KB). One
    // made before (an edit through a builder, a subclass's own step) stays with its edits.
    const auto update = [this](bool& AStale, TVantrelNodeBuilder* ANode,
                               void (TVantrelDefaultMaterial::*ASetup)()) {
        if (!AStale)
            return;
        AStale = false;
        const bool made = ANode->NodesMade();
        try {
            (this->*ASetup)();
        } catch (...) {
            AStale = true;
            throw;
        }
        if (!made && !FKeepTrees)
            ANode->DropNodes();
    };
    update(FVertexTextStale, FVSNode.get(), &TVantrelDefaultMaterial::DoSetupVertexShader);
    update(FFragmentTextStale, FFSNode.get(), &TVantrelDefaultMaterial::DoSetupFragmentShader);
}

void TVantrelDefaultMaterial::KeepTrees() const {
    auto* self = const_cast<TVantrelDefaultMaterial*>(this);
    if (!FKeepTrees) {
        FKeepTrees = true;
        // A tree freed after its text is made again with what the text put in it (the
        // samplers): the same text, and the tree it was written from.
        if (FVSNode && !FVSNode->NodesMade())
            self->FVertexTextStale = true;
        if (FFSNode && !FFSNode->NodesMade())
            self->FFragmentTextStale = true;
    }
    self->UpdateTexts();
}

void TVantrelDefaultMaterial::DoSetupVertexShader() {
    SetupShader(*FVSNode, TContextShaderKind::VertexShader, FVSShaderSource, FVSVarIndex);
}

void TVantrelDefaultMaterial::DoSetupFragmentShader() {
    SetupShader(*FFSNode, TContextShaderKind::PixelShader, FFSShaderSource, FFSVarIndex);
}

void TVantrelDefaultMaterial::SetupShader(TVantrelGLSLNodeBuilder& ABuilder, TContextShaderKind AKind,
                                          TContextShaderSource& ASource, std::int32_t& AVarIndex) {
    ABuilder.AddDefine(D::CLIPPINGPLANE);
    const auto keep = [&](const std::string& AKeep) {
        for (const std::string* name : {&D::PHONG, &D::BLINNPHONG, &D::PBR})
            if (*name != AKeep)
                ABuilder.RemoveDefine(*name);
        if (!AKeep.empty())
            ABuilder.AddDefine(AKeep);
    };
    switch (GetShadingModel()) {
    case smLambert:
        keep("");
        break;
    case smPhong:
        keep(D::PHONG);
        break;
    case smBlinnPhong:
        keep(D::BLINNPHONG);
        break;
    case smPBR:
        keep(D::PBR);
        break;
    }
    if (AKind == TContextShaderKind::PixelShader)
        for (int i = 0; i < VANTREL_SHADOW_MAP_MATRICES; ++i) {
            const TVantrelTexturePoolEntry* entry = FindTexturePoolEntryByName(
                Format("%s%d", {TVantrelDefaultMaterialSource::ShadowMapTextureKey, i}));
            if (entry && entry->ShaderKind == TContextShaderKind::PixelShader)
                ABuilder.AddDefine(ShadowMapTextureDefine(i));
            else
                ABuilder.RemoveDefine(ShadowMapTextureDefine(i));
        }
    if (AKind == TContextShaderKind::PixelShader)
        for (const auto& [define, name] : {std::pair{&D::PBR_NO_METALLIC_MAP, "MetalnessTexture"},
                                           std::pair{&D::PBR_NO_ROUGHNESS_MAP, "RoughnessTexture"},
                                           std::pair{&D::PBR_NO_AO_MAP, "AmbientOcclusionTexture"}}) {
            const TVantrelTexturePoolEntry* entry = FindTexturePoolEntryByName(name);
            if (!entry || !entry->Texture || entry->Texture->IsEmpty())
                ABuilder.AddDefine(*define);
            else
                ABuilder.RemoveDefine(*define);
        }
    AVarIndex = 0;
    const auto variables = DoGetTextureShaderVariables(AKind, AVarIndex);
    const std::string text = ABuilder.ToString();
    ASource = TContextShaderSource::Create(TContextShaderArch::GLSL,
                                           std::vector<std::uint8_t>(text.begin(), text.end()), {});
    TContextShaderSourceHelper::AddVariables(ASource, variables);
    // Each shadow map the program samples comes with the rows of its splits.
    if (AKind == TContextShaderKind::PixelShader && ABuilder.Defined(D::SHADOW) &&
        (ABuilder.Defined(D::SHADOWMAPPING) || ABuilder.Defined(D::VARIANCESHADOWMAPPING)))
        for (int i = 0; i < VANTREL_SHADOW_MAP_MATRICES; ++i)
            if (ABuilder.Defined(ShadowMapTextureDefine(i)))
                TContextShaderSourceHelper::AddVariables(
                    ASource,
                    {TContextShaderVariable::Create(ShadowSplitsName(i), TContextShaderVariableKind::Vector,
                                                    0, TVantrelRenderPassLightDepth::SPLIT_ROWS)});
}

TObjectPtr<TVantrelGLSLTextureUniformNode> TVantrelDefaultMaterial::DoOnCreateTextureShaderNode(
    TVantrelGLSLNodeBuilder* ABuilder, const TVantrelTexturePoolEntry* AEntry, const std::string& AId) {
    auto node = CreateOwned<TVantrelGLSLTextureUniformNode>(ABuilder);
    if (AEntry)
        node->TextureKind = AEntry->TextureKind;
    node->SetId(AId.empty() && AEntry ? AEntry->DisplayName : AId);
    return node;
}

std::vector<TContextShaderVariable>
TVantrelDefaultMaterial::DoGetTextureShaderVariables(TContextShaderKind AKind, std::int32_t& AVarIndex) {
    TVantrelGLSLNodeBuilder* builder = nullptr;
    if (AKind == TContextShaderKind::VertexShader)
        builder = FVSNode.get();
    else if (AKind == TContextShaderKind::PixelShader)
        builder = FFSNode.get();
    if (!builder)
        throw Exception("TVantrelDefaultMaterial.DoGetTextureShaderVariables - invalid shader kind");
    TVantrelCompositeNode* textures = builder->Globals() && builder->Globals()->Uniforms()
                                          ? builder->Globals()->Uniforms()->Textures()
                                          : nullptr;
    if (!textures)
        throw Exception("texture node not found in uniform globals");
    textures->Clear();

    std::vector<TContextShaderVariable> result;
    if (!FTextures)
        return result;
    const int kind = static_cast<int>(AKind);
    const auto declare = [&](TObjectPtr<TVantrelGLSLTextureUniformNode> ANode) {
        if (!builder->Globals() || !builder->Globals()->Uniforms() ||
            !builder->Globals()->Uniforms()->Textures())
            throw Exception("texture node not assigned - failed to reinitialize textures");
        builder->Globals()->Uniforms()->Textures()->Add(std::move(ANode));
    };
    int arrayCount = 0;
    for (int i = 0; i < FTextures->Count(); ++i) {
        const auto& entry = FTextures->Items(i);
        if (entry.ShaderKind != AKind)
            continue;
        if (!FTextures->DeclareAsArray || entry.IsDynamic || entry.IgnoreInArray) {
            if (entry.DisplayName.empty())
                continue;
            declare(DoOnCreateTextureShaderNode(builder, &entry, ""));
            auto variable = TContextShaderVariable::Create(
                entry.DisplayName, TContextShaderVariableKind::Texture, AVarIndex++, 0);
            if (FTextures->DeclareAsArray)
                variable.ShaderKind = kind;
            result.push_back(std::move(variable));
        } else {
            auto variable =
                TContextShaderVariable::Create(Format("PoolTexture[%d]", {arrayCount++}),
                                               TContextShaderVariableKind::Texture, AVarIndex++, 0);
            variable.ShaderKind = kind;
            result.push_back(std::move(variable));
        }
    }
    if (FTextures->DeclareAsArray) {
        if (arrayCount > 0)
            declare(DoOnCreateTextureShaderNode(builder, nullptr, Format("PoolTexture[%d]", {arrayCount})));
        else if (AKind == TContextShaderKind::PixelShader)
            declare(DoOnCreateTextureShaderNode(builder, nullptr, "PoolTexture[1]"));
        FShaderData.Material[0].PoolTextures = arrayCount;
    } else {
        FShaderData.Material[0].PoolTextures = 0;
    }
    return result;
}

void TVantrelDefaultMaterial::DoChange() {
    DoUpdateVertexShader();
    DoUpdateFragmentShader();
    TCustomMaterial::DoChange();
}

TShaderProgram* TVantrelDefaultMaterial::FindOwnProgram() const {
    auto* programs = TVantrelContext::FPrograms;
    if (!programs || !FVertexShader || !FPixelShader || FVertexShader->Handle() == 0 ||
        FPixelShader->Handle() == 0)
        return nullptr;
    for (TShaderProgram* program : *programs)
        if (program->VS() == FVertexShader->Handle() && program->PS() == FPixelShader->Handle() &&
            program->GS() == 0)
            return program;
    return nullptr;
}

void TVantrelDefaultMaterial::RemoveShaderProgram() {
    std::vector<TContextShader*> shaders;
    const auto add = [&](TContextShader* AShader) {
        if (AShader && std::find(shaders.begin(), shaders.end(), AShader) == shaders.end())
            shaders.push_back(AShader);
    };
    add(FVertexShader);
    add(FPixelShader);
    add(FGenericPixelShader);
    for (const auto& [key, shader] : FFragmentVariants)
        add(shader);
    // The programs go first: they hold the record's address in their block registry, and their
    // shader names return to GL with the shaders.
    // A program shared with a material of the same texts stays; it goes with its last holder.
    for (TContextShader* shader : shaders)
        if (TVantrelContext::SharedShaderHolders(shader->Handle()) <= 1)
            RemoveProgramsUsingShader(shader->Handle());
    for (TContextShader* shader : shaders)
        TShaderManager::ReleaseShader(shader);
    FVertexShader = nullptr;
    FPixelShader = nullptr;
    FGenericPixelShader = nullptr;
    FFragmentVariants.clear();
    FLastVariant = nullptr;
    FSpecialised = false;
}

TContextShader* TVantrelDefaultMaterial::FragmentVariant() {
    if (!FSpecialised)
        return FPixelShader;
    const TDrawConstants constants = TDrawConstants::Of(FShaderData);
    // Draws in a row mostly hold the same values: the last variant answers without a look-up.
    if (FLastVariant && std::memcmp(&constants, FLastConstants.data(), sizeof constants) == 0)
        return FLastVariant;
    std::memcpy(FLastConstants.data(), &constants, sizeof constants);
    std::string key = constants.Key();
    if (const auto found = FFragmentVariants.find(key); found != FFragmentVariants.end())
        return FLastVariant = found->second;
    TContextShaderSource source = FFSShaderSource;
    source.Code = CompiledText(
        constants.Specialise(std::string(FFSShaderSource.Code.begin(), FFSShaderSource.Code.end())),
        TStage::Fragment);
    TContextShader* shader =
        TShaderManager::RegisterShaderFromData("default-" + FProgramId + "-" + key + ".fps",
                                               TContextShaderKind::PixelShader, "", {std::move(source)});
    FFragmentVariants.emplace(std::move(key), shader);
    // Once draws have values to specialise for, the shader of the text as it is serves none.
    if (FGenericPixelShader) {
        if (TVantrelContext::SharedShaderHolders(FGenericPixelShader->Handle()) <= 1)
            RemoveProgramsUsingShader(FGenericPixelShader->Handle());
        TShaderManager::ReleaseShader(FGenericPixelShader);
        FGenericPixelShader = nullptr;
    }
    return FLastVariant = shader;
}

void TVantrelDefaultMaterial::DoUpdateShaderProgram() {
    UpdateTexts();
    FErrorOnBuildingShader = false;
    RemoveShaderProgram();
    FVertexShader = TShaderManager::RegisterShaderFromData("default-" + FProgramId + ".fvs",
                                                           TContextShaderKind::VertexShader, "",
                                                           {CompiledSource(FVSShaderSource, TStage::Vertex)});
    FPixelShader = TShaderManager::RegisterShaderFromData(
        "default-" + FProgramId + ".fps", TContextShaderKind::PixelShader, "",
        {CompiledSource(FFSShaderSource, TStage::Fragment)});
    FGenericPixelShader = FPixelShader;
    FSpecialised = true;
    FUpdateShaderProgram = false;
}

void TVantrelDefaultMaterial::DoUpdateShaderUniformBuffers(TShaderProgram* AProgram) {
    if (!AProgram)
        return;
    if (FShaderDataShape.Name.empty()) {
        // A back end with one block per stage at most has no room for the block.
        if (TVantrelContext::MaxVertexShaderUniformBlocks() <= 1 ||
            TVantrelContext::MaxFragmentShaderUniformBlocks() <= 1)
            return;
        FShaderDataShape.Name = "ShaderData";
        FShaderDataShape.Binding = static_cast<std::int32_t>(SHADER_DATA_BINDING);
        FShaderDataShape.Data = &FShaderData;
        FShaderDataShape.Size = sizeof FShaderData;
        FShaderDataShape.PerDrawBytes = PER_DRAW_BYTES;
        FShaderDataShape.Skipped.assign(std::begin(MATERIAL_VALUE_SPANS), std::end(MATERIAL_VALUE_SPANS));
    }
    // The programs read the lights up to the count: the slots past it hold what fewer lights
    // left behind, and comparing them would read most of the block on every draw.
    const auto lights = static_cast<std::int64_t>(std::clamp<std::int32_t>(
        FShaderData.LightsCount, 0, static_cast<std::int32_t>(std::size(FShaderData.Lights))));
    FShaderDataShape.UnreadFrom = static_cast<std::int64_t>(offsetof(TVantrelShaderData, Lights)) +
                                  lights * static_cast<std::int64_t>(sizeof(FShaderData.Lights[0]));
    FShaderDataShape.UnreadTo =
        static_cast<std::int64_t>(offsetof(TVantrelShaderData, Lights) + sizeof(FShaderData.Lights));
    // Changing the buffer a block reads from costs a draw about as much as drawing: materials
    // whose records are alike share one of the program's kept buffers.
    TUniformBufferStruct* shared = AProgram->ShareBlock(FShaderDataShape, FShaderDataHint);
    if (shared && AProgram->BindBlock(FShaderDataShape.Name, SHADER_DATA_BINDING))
        shared->Buffer->LinkWithBindingPoint(SHADER_DATA_BINDING, false);
}

const TUniformBufferStruct* TVantrelDefaultMaterial::ShaderDataBlock() const {
    const TShaderProgram* program = FindOwnProgram();
    return program ? program->SharedBlock(FShaderDataHint) : nullptr;
}

void TVantrelDefaultMaterial::InitializeSharedShaders() {
    for (TContextShader* shader : {FVertexShader, FPixelShader})
        if (shader && shader->Handle() == 0)
            TVantrelContext::InitializeSharedShader(shader);
}

void TVantrelDefaultMaterial::DoApplyDrawMatrices(TShaderProgram* AProgram, TVantrelContext* AContext) {
    const TMatrix3D* values[] = {&FShaderData.ModelMatrix, &FShaderData.ModelViewProjectionMatrix,
                                 &FShaderData.ModelNormalMatrix};
    static_assert(std::size(values) == std::size(PER_DRAW_MATRICES));
    // The generated programs place vertices and turn normals by the instance matrix: the
    // model-view-projection and normal matrices (an inverse) are worked out only for a program
    // that reads them (a game's own snippet).
    constexpr int MVP_SLOT = 1, NORMAL_SLOT = 2;
    if (AContext && (FPendingMatrices & PENDING_MVP) &&
        AProgram->ReadsDrawMatrix(MVP_SLOT, PER_DRAW_MATRICES[MVP_SLOT].Uniform)) {
        FShaderData.ModelViewProjectionMatrix = AContext->CurrentModelViewProjectionMatrix();
        FPendingMatrices &= ~PENDING_MVP;
    }
    if (AContext && (FPendingMatrices & PENDING_NORMAL) &&
        AProgram->ReadsDrawMatrix(NORMAL_SLOT, PER_DRAW_MATRICES[NORMAL_SLOT].Uniform)) {
        FShaderData.ModelNormalMatrix = AContext->CurrentNormalMatrix();
        FPendingMatrices &= ~PENDING_NORMAL;
    }
    const bool pending[] = {false, (FPendingMatrices & PENDING_MVP) != 0,
                            (FPendingMatrices & PENDING_NORMAL) != 0};
    for (std::size_t i = 0; i < std::size(values); ++i)
        if (!pending[i])
            AProgram->SetDrawMatrix(static_cast<int>(i), PER_DRAW_MATRICES[i].Uniform, *values[i]);
    const auto* record = reinterpret_cast<const std::uint8_t*>(&FShaderData);
    for (std::size_t i = 0; i < std::size(MATERIAL_VALUES); ++i) {
        const TMaterialValue& value = MATERIAL_VALUES[i];
        float floats[4];
        std::memcpy(floats, record + value.Offset, sizeof(float) * static_cast<std::size_t>(value.Floats));
        AProgram->SetDrawValue(static_cast<int>(i), value.Uniform, floats, value.Floats);
    }
}

void TVantrelDefaultMaterial::DoApply(TContext3D* AContext) {
    auto* context = KnownTypeCast<TVantrelContext>(AContext);
    // A depth map's pass draws every object with its own material: taking up this program and
    // sending its values would only make the driver switch programs twice a draw.
    if (context && context->ObjectMaterialsUnread())
        return;
    if (FUpdateShaderProgram)
        DoUpdateShaderProgram();
    if (FErrorOnBuildingShader)
        return;
    if (context) {
        // The values the fragment shader is specialised for come first: they choose the program.
        DoApplyLights(context);
        DoApplyFog(context);
        FShaderData.Options = DrawOptions(context);
        FPixelShader = FragmentVariant();
    }
    try {
        if (context)
            InitializeSharedShaders();
        TCustomMaterial::DoApply(AContext);
    } catch (const Exception& error) {
        if (!FSource || !FSource->ComponentState().Contains(csDesigning))
            throw;
        const std::string name = FSource->Name().empty() ? std::string("?") : FSource->Name();
        const std::string title =
            Format("%s - failed to compile shader ...", {Format("%s (%s)", {name, FSource->ClassName()})});
        TLogWindow::Open(title, error.Message(), true);
        FErrorOnBuildingShader = true;
        return;
    }
    // This material's own program, whichever program the context reports as current.
    TShaderProgram* program = FindOwnProgram();
    if (!context)
        return;
    TAppliedInstanceGuard instance(context);
    if (FMeasureTime)
        DoApplyTime();
    DoApplyMatrices(context);
    DoApplyMaterial(context);
    DoApplyInputTextures(context);
    if (!FShadowSetUpTold)
        WarnIfNoShadow();
    {
        // The program takes the maps' split rows while this draw applies it.
        struct TApplying {
            TShaderProgram*& Held;
            ~TApplying() { Held = nullptr; }
        } applying{FApplyingProgram = program};
        DoApplyShadow(context);
    }
    DoApplyReflection(context);
    DoApplyRefraction(context);
    DoApplyDepth(context);
    DoApplyEnvironmentMapping(context);
    if (program) {
        DoApplyDrawMatrices(program, context);
        DoUpdateShaderUniformBuffers(program);
    }
    instance.Keep();
}

void TVantrelDefaultMaterial::FillPendingMatrices() const {
    if (!FPendingMatrices)
        return;
    // The material objects are never made const: the record is this object's own. The values
    // are the context's, worked out of the same matrices the same way.
    auto& data = const_cast<TVantrelShaderData&>(FShaderData);
    if (FPendingMatrices & PENDING_MVP)
        data.ModelViewProjectionMatrix = data.ModelMatrix * data.ViewMatrix * data.ProjectionMatrix;
    if (FPendingMatrices & PENDING_NORMAL)
        data.ModelNormalMatrix = data.ModelMatrix.Inverse().Transpose();
    FPendingMatrices = 0;
}

void TVantrelDefaultMaterial::DoApplyTime() {
    auto& time = FShaderData.TimeInfo;
    time.Z = time.Y;
    time.Y = static_cast<float>(static_cast<double>(TStopwatch::GetTimeStamp()) / TStopwatch::Frequency);
    time.W = static_cast<float>(FStopWatch.ElapsedSeconds());
}

void TVantrelDefaultMaterial::DoApplyMatrices(TVantrelContext* AContext) {
    const TMatrix3D model = AContext->CurrentMatrix();
    const TMatrix3D view = AContext->CurrentCameraMatrix();
    const TMatrix3D projection = AContext->CurrentProjectionMatrix();
    // The vertex program places vertices by the instance matrix: a draw that brought no
    // instances of its own draws one, at the model matrix.
    if (AContext->InstanceCount() == 0)
        AContext->SetInstances(1, &model);
    const TBoundingBox& scene = AContext->GetSceneBoundary();
    const TBoundingBox& frustum = AContext->GetFrustumBoundary();
    const TBoundingBox boundary = frustum.Intersect(scene);
    FShaderData.SceneMin = Corner(scene.TopLeftNear());
    FShaderData.SceneMax = Corner(scene.BottomRightFar());
    FShaderData.FrustumMin = Corner(frustum.TopLeftNear());
    FShaderData.FrustumMax = Corner(frustum.BottomRightFar());
    FShaderData.BoundaryMin = Corner(boundary.TopLeftNear());
    FShaderData.BoundaryMax = Corner(boundary.BottomRightFar());
    FShaderData.ViewSize.X = static_cast<float>(AContext->Width());
    FShaderData.ViewSize.Y = static_cast<float>(AContext->Height());
    FShaderData.Options = DrawOptions(AContext);
    if (AContext->IsClippingPlaneActive(0)) {
        const TPlaneF& plane = AContext->GetClippingPlane(0).Plane;
        FShaderData.ClippingPlane = {plane.NX, plane.NY, plane.NZ, plane.D};
    } else {
        FShaderData.ClippingPlane = {0, 0, 0, 0};
    }
    FShaderData.ModelMatrix = model;
    // Worked out when a program reads them, or when the record is read (ShaderData).
    FPendingMatrices = PENDING_MVP | PENDING_NORMAL;
    FShaderData.ViewMatrix = view;
    FShaderData.ProjectionMatrix = projection;
    // The context keeps the camera's inverse (the same inverse EyePosition would work out again).
    const TMatrix3D& eye = AContext->CurrentCameraInvMatrix();
    FShaderData.EyePos = Corner(TPoint3D{eye.m41, eye.m42, eye.m43});
    FShaderData.ViewDir = GetViewDirectionFromViewMatrix(view);
    FShaderData.PassData[0].NormalIntensity = FInverseNormalMapping ? -FNormalIntensity : FNormalIntensity;
}

void TVantrelDefaultMaterial::DoApplyMaterial(TVantrelContext* AContext) {
    auto& material = FShaderData.Material[0];
    material.Features.X = AContext->CurrentOpacity();
    FShaderData.PassData[0].TranslucentDistance = AContext->TranslucentDistance();
    if (!FTextures)
        return;
    material.Textures = FTextures->Count();
    int arrayIndex = 0;
    for (int i = 0; i < FTextures->Count(); ++i) {
        const auto& entry = FTextures->Items(i);
        // The record has room for the first entries only; the rest keep their samplers.
        if (i < VANTREL_SHADER_TEXTURES_MAX)
            material.Texture[static_cast<size_t>(i)].Tiling = entry.Tiling;
        if (entry.IsDynamic)
            continue;
        const std::string name = !FTextures->DeclareAsArray || entry.IgnoreInArray
                                     ? entry.DisplayName
                                     : Format("PoolTexture[%d]", {arrayIndex++});
        AContext->SetShaderVariable(name, entry.Texture);
    }
}

namespace {

constexpr std::string_view SHADOW_MAP_PREFIX = TVantrelDefaultMaterialSource::ShadowMapTextureKey;

// The uniform arrays of the maps' split rows, as the shaders declare them.
const std::array<std::string, VANTREL_SHADOW_MAP_MATRICES> SHADOW_SPLITS_UNIFORMS = [] {
    std::array<std::string, VANTREL_SHADOW_MAP_MATRICES> names;
    for (std::size_t i = 0; i < names.size(); ++i)
        names[i] = "_" + ShadowSplitsName(static_cast<int>(i));
    return names;
}();
static_assert(VANTREL_SHADOW_MAP_MATRICES <= TShaderProgram::DRAW_ROWS_SLOTS);
static_assert(TVantrelRenderPassLightDepth::SPLIT_ROWS <= TShaderProgram::DRAW_ROWS_MAX);

bool IsShadowMapInput(std::string_view AKey) {
    return AKey.starts_with(SHADOW_MAP_PREFIX);
}

// The index after the prefix; -1 unless the rest is a whole decimal number that fits.
int ShadowMapIndex(std::string_view AKey) {
    const std::string_view digits = AKey.substr(SHADOW_MAP_PREFIX.size());
    int index = -1;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty())
        return -1;
    return index;
}

bool Usable(TVantrelRenderPassController* APass) {
    return APass && APass->GetEnabled();
}

// Whether the pass's map holds what the pass drew. A pass never linked has no target; one that
// has not run yet has a target holding whatever it was made with, which reads as a depth that puts
// everything in shadow; a disabled pass no longer keeps its map up. Each is no map at all for its
// light, which the shading reads as nothing in the way.
bool HasDrawnMap(IVantrelRenderPassController* APass) {
    auto* pass = dynamic_cast<TVantrelRenderPassController*>(APass);
    return Usable(pass) && pass->FrameCount() > 0 && pass->GetOutputTexture();
}

// Marks the lights a map was made from as reading map AIndex. A light is known by what places
// it: its type, position and direction, as the context's record of it holds them; two lights alike
// in these cast the same shadow.
void MarkLightsOfMap(IVantrelRenderPassController* APass, int AIndex, TVantrelShaderLight* ALights,
                     int ACount) {
    const auto* depth = dynamic_cast<const TVantrelRenderPassController*>(APass);
    TLight* light = depth ? depth->CastingLight() : nullptr;
    if (!light)
        return;
    const TVantrelShaderLight own = TVantrelShaderLight::Create(light->LightDescription());
    for (int i = 0; i < ACount; ++i) {
        TVantrelShaderLight& record = ALights[i];
        if (record.LightType == own.LightType && record.Position == own.Position &&
            record.Direction == own.Direction)
            record.ShadowMap = AIndex + 1;
    }
}

} // namespace

void TVantrelDefaultMaterial::DoApplyInputTextures(TVantrelContext* AContext) {
    const TVantrelDefaultMaterialSource* source = FDefaultSource;
    if (!source)
        return;
    for (const auto& [key, pass] : source->Inputs())
        if (pass && !IsShadowMapInput(key))
            AContext->SetShaderVariable(key, pass->GetOutputTexture());
}

void TVantrelDefaultMaterial::WarnIfNoShadow() {
    FShadowSetUpTold = true;
    const TVantrelDefaultMaterialSource* source = FDefaultSource;
    if (!source)
        return;
    TVantrelRenderPassController* named = nullptr;
    for (const auto& [key, pass] : source->Inputs()) {
        if (!pass || !IsShadowMapInput(key))
            continue;
        if (!named)
            named = pass;
        if (!FShadows)
            continue;
        pass->WarnIfCannotDraw();
        if (pass->Offers(TPassOutputKind::VarianceBlur))
            if (auto* depth = dynamic_cast<TVantrelRenderPassController*>(pass->GetInputPass()))
                depth->WarnIfCannotDraw();
    }
    const std::string name = source->Name().empty() ? source->ClassName() : source->Name();
    if (FShadows && !named)
        Log::d(name + ": a material with Shadows on and no shadow-map pass receives no shadow; set its "
                      "MainShadowMapPass");
    else if (!FShadows && named)
        Log::d(name + ": a material with Shadows off receives no shadow from " + named->ShownName() +
               "; set its Shadows");
}

void TVantrelDefaultMaterial::DoApplyShadow(TVantrelContext* AContext) {
    const TVantrelDefaultMaterialSource* source = FDefaultSource;
    if (!source || !FShadows)
        return;
    for (const auto& [key, pass] : source->Inputs()) {
        if (!pass || !IsShadowMapInput(key))
            continue;
        const int index = ShadowMapIndex(key);
        if (index < 0 || index >= VANTREL_SHADOW_MAP_MATRICES)
            continue;
        TMatrix3D matrix;
        TTexture* texture = nullptr;
        IVantrelRenderPassController* depth = pass;
        if (pass->Offers(TPassOutputKind::ShadowMap)) {
            matrix = pass->GetTextureMatrix(AContext, true);
            texture = pass->GetOutputTexture();
        } else if (pass->Offers(TPassOutputKind::VarianceBlur)) {
            // The blur shows the variance map of the depth pass it blurs, seen through that pass.
            depth = pass->GetInputPass();
            if (!TVantrelRenderPassController::Offers(depth, TPassOutputKind::VarianceShadowMap))
                continue;
            matrix = depth->GetTextureMatrix(AContext, true);
            texture = pass->GetOutputTexture();
        } else {
            continue;
        }
        // A blurred variance map is drawn once both its depth pass and the blur have run.
        if (HasDrawnMap(pass) && (depth == pass || HasDrawnMap(depth)))
            MarkLightsOfMap(depth, index, FShaderData.Lights, FShaderData.LightsCount);
        FShaderData.PassData[0].ShadowMapMatrix[index] = matrix;
        AContext->SetShaderVariable(key, texture);
        // A directional light's map is read split by split; a map without splits through the
        // matrix alone.
        static const std::vector<TVector3D> NO_SPLITS(TVantrelRenderPassLightDepth::SPLIT_ROWS);
        const auto* lightDepth = KnownTypeCast<const TVantrelRenderPassLightDepth>(depth);
        const std::vector<TVector3D>& rows = lightDepth ? lightDepth->SplitRows() : NO_SPLITS;
        // The program keeps the rows it holds: the many draws of a frame send them once.
        if (FApplyingProgram)
            FApplyingProgram->SetDrawRows(index, SHADOW_SPLITS_UNIFORMS[index].c_str(), rows.data(),
                                          static_cast<int>(rows.size()));
        else
            AContext->SetShaderVariable(ShadowSplitsName(index), rows);
    }
}

void TVantrelDefaultMaterial::DoApplyReflection(TVantrelContext* AContext) {
    const TVantrelDefaultMaterialSource* source = FDefaultSource;
    // The flags first: the define is a lookup by name.
    if (!source || !FReflections || !FFSNode->Defined(D::REFLECTION))
        return;
    TVantrelRenderPassController* pass = source->GetReflectionPass();
    if (!Usable(pass) || !(GetReflectionPower() > 0))
        return;
    if (pass->Offers(TPassOutputKind::Reflection))
        FShaderData.PassData[0].ReflectTextureMatrix = pass->GetTextureMatrix(AContext, true);
    else if (IVantrelRenderPassController* input = pass->GetInputPass();
             TVantrelRenderPassController::Offers(input, TPassOutputKind::Reflection))
        FShaderData.PassData[0].ReflectTextureMatrix = input->GetTextureMatrix(AContext, true);
}

void TVantrelDefaultMaterial::DoApplyRefraction(TVantrelContext* AContext) {
    const TVantrelDefaultMaterialSource* source = FDefaultSource;
    if (!source || !FRefractions || !FFSNode->Defined(D::REFRACTION))
        return;
    TVantrelRenderPassController* pass = source->GetRefractionPass();
    if (Usable(pass) && pass->Offers(TPassOutputKind::Refraction) && GetRefractionPower() > 0)
        FShaderData.PassData[0].RefractTextureMatrix = pass->GetTextureMatrix(AContext, false);
}

void TVantrelDefaultMaterial::DoApplyDepth(TVantrelContext* AContext) {
    const TVantrelDefaultMaterialSource* source = FDefaultSource;
    if (!source)
        return;
    TVantrelRenderPassController* pass = source->GetDepthPass();
    if (!Usable(pass) || !FFSNode->Defined(D::DEPTH) || !pass->Offers(TPassOutputKind::Depth))
        return;
    if (TTexture* texture = pass->GetOutputTexture())
        AContext->SetShaderVariable(TVantrelDefaultMaterialSource::DepthTextureKey, texture);
}

void TVantrelDefaultMaterial::DoApplyEnvironmentMapping(TVantrelContext*) {
    const TVantrelDefaultMaterialSource* source = FDefaultSource;
    if (!source || !FEnvironment || !FFSNode->Defined(D::ENVIRONMENT))
        return;
    // The cube map itself comes through the input textures, under "EnvironmentTexture".
    TVantrelRenderPassController* pass = source->GetEnvironmentPass();
    if (Usable(pass) && pass->Offers(TPassOutputKind::Environment))
        FShaderData.PassData[0].ReflectTextureMatrix = VANTREL_TEXTURE_BIAS_MATRIX;
}

void TVantrelDefaultMaterial::DoApplyLights(TVantrelContext* AContext) {
    FShaderData.LightsCount =
        CopyEnabledLights(AContext, FShaderData.Lights, static_cast<int>(std::size(FShaderData.Lights)));
}

void TVantrelDefaultMaterial::DoApplyFog(TVantrelContext* AContext) {
    const auto& fog = AContext->Fog();
    FShaderData.FogMode = (fog.Enabled ? 1 : 0) | static_cast<std::int32_t>(fog.Mode);
    FShaderData.FogDensity = fog.Density;
    FShaderData.FogStart = std::max(0.1f, std::min(1000.0f, fog.FogStart));
    FShaderData.FogEnd = std::max(0.1f, std::min(1000.0f, fog.FogEnd));
    FShaderData.FogColor = fog.Color;
}

// Values.

TVantrelShadingModel TVantrelDefaultMaterial::GetShadingModel() const {
    return static_cast<TVantrelShadingModel>(FShaderData.ShadingModel & 0xFF);
}

void TVantrelDefaultMaterial::SetShadingModel(TVantrelShadingModel AValue) {
    FShaderData.ShadingModel = AValue;
    DoChange();
}

void TVantrelDefaultMaterial::SetShadingIntensity(float AValue) {
    FShaderData.ShadingIntensity = Clamped(AValue, 0.0f, 10.0f);
}

void TVantrelDefaultMaterial::SetBrightness(float AValue) {
    FShaderData.Brightness = Clamped(AValue, 0.0f, 10.0f);
}

void TVantrelDefaultMaterial::SetMeasureTime(bool AValue) {
    FMeasureTime = AValue;
    if (AValue) {
        const float t =
            static_cast<float>(static_cast<double>(TStopwatch::GetTimeStamp()) / TStopwatch::Frequency);
        FShaderData.TimeInfo = {t, t, t, 0};
    }
}

void TVantrelDefaultMaterial::SetNormalIntensity(float AValue) {
    FNormalIntensity = Clamped(AValue, 0.0f, 10.0f);
}

void TVantrelDefaultMaterial::SetParallaxLevels(int AValue) {
    FShaderData.PassData[0].ParallaxLevels = Clamped(static_cast<std::int32_t>(AValue), 4, 256);
}

void TVantrelDefaultMaterial::SetMetallicBias(float AValue) {
    FShaderData.PassData[0].PBRMetallic = Clamped(AValue, 0.0f, 1.0f);
}

void TVantrelDefaultMaterial::SetRoughnessBias(float AValue) {
    FShaderData.PassData[0].PBRRoughness = Clamped(AValue, 0.0f, 1.0f);
}

void TVantrelDefaultMaterial::SetAOBias(float AValue) {
    FShaderData.PassData[0].PBRAO = Clamped(AValue, 0.0f, 1.0f);
}

// Define switches.

void TVantrelDefaultMaterial::SetDefine(bool AOn, const std::string& AName, bool AVertex, bool AFragment) {
    for (TVantrelGLSLNodeBuilder* builder :
         {AVertex ? static_cast<TVantrelGLSLNodeBuilder*>(FVSNode.get()) : nullptr,
          AFragment ? static_cast<TVantrelGLSLNodeBuilder*>(FFSNode.get()) : nullptr}) {
        if (!builder)
            continue;
        if (AOn)
            builder->AddDefine(AName);
        else
            builder->RemoveDefine(AName);
    }
}

bool TVantrelDefaultMaterial::BothDefine(const std::string& AName) const {
    return FVSNode->Defined(AName) && FFSNode->Defined(AName);
}

#define VANTREL_BOTH_SWITCH(AProperty, ADefine)                                                              \
    bool TVantrelDefaultMaterial::Get##AProperty() const {                                                   \
        return BothDefine(ADefine);                                                                          \
    }                                                                                                        \
    void TVantrelDefaultMaterial::Set##AProperty(bool AValue) {                                              \
        SetDefine(AValue, ADefine, true, true);                                                              \
        DoChange();                                                                                          \
    }
#define VANTREL_FRAGMENT_SWITCH(AProperty, ADefine)                                                          \
    bool TVantrelDefaultMaterial::Get##AProperty() const {                                                   \
        return FFSNode->Defined(ADefine);                                                                    \
    }                                                                                                        \
    void TVantrelDefaultMaterial::Set##AProperty(bool AValue) {                                              \
        SetDefine(AValue, ADefine, false, true);                                                             \
        DoChange();                                                                                          \
    }

VANTREL_BOTH_SWITCH(UseLighting, D::LIGHTING)
VANTREL_BOTH_SWITCH(UseSpecular, D::USE_SPECULAR)
VANTREL_BOTH_SWITCH(UseVertexColor, D::USE_VERTEXCOLOR)
VANTREL_FRAGMENT_SWITCH(UseColorClipping, D::USE_COLORCLIP)
VANTREL_FRAGMENT_SWITCH(UsePBRAlbedoTexture, D::PBR_TEX_ALBEDO)
VANTREL_FRAGMENT_SWITCH(UsePBRMetallicTexture, D::PBR_TEX_METALLIC)
VANTREL_FRAGMENT_SWITCH(UsePBRRoughnessTexture, D::PBR_TEX_ROUGHNESS)
VANTREL_FRAGMENT_SWITCH(UsePBRAOTexture, D::PBR_TEX_AO)
VANTREL_FRAGMENT_SWITCH(UsePBREmissiveTexture, D::PBR_TEX_EMISSIVE)
VANTREL_FRAGMENT_SWITCH(UsePBRSpecularTexture, D::SpecularMapTexture)

#undef VANTREL_BOTH_SWITCH
#undef VANTREL_FRAGMENT_SWITCH

bool TVantrelDefaultMaterial::GetUseTexturing() const {
    return BothDefine(D::USE_TEXTURE);
}

void TVantrelDefaultMaterial::SetUseTexturing(bool AValue) {
    SetDefine(AValue, D::USE_TEXTURE, true, true);
    if (!AValue)
        FFSNode->RemoveDefine(D::USE_TEXTURE0);
    DoChange();
}

void TVantrelDefaultMaterial::SwitchTexturingOn() {
    if (!GetUseTexturing())
        SetUseTexturing(true);
}

bool TVantrelDefaultMaterial::GetUseTexture0() const {
    return BothDefine(D::USE_TEXTURE) && FFSNode->Defined(D::USE_TEXTURE0);
}

void TVantrelDefaultMaterial::SetUseTexture0(bool AValue) {
    if (AValue) {
        if (!BothDefine(D::USE_TEXTURE))
            SetDefine(true, D::USE_TEXTURE, true, true);
        FFSNode->AddDefine(D::USE_TEXTURE0);
    } else {
        FFSNode->RemoveDefine(D::USE_TEXTURE0);
    }
    DoChange();
}

bool TVantrelDefaultMaterial::GetUseAlphaCutoff() const {
    return FFSNode->Defined(D::USE_ALPHACUTOFF);
}

void TVantrelDefaultMaterial::SetUseAlphaCutoff(bool AValue) {
    SetDefine(AValue, D::USE_ALPHACUTOFF, false, true);
    FShaderData.Material[0].AlphaCutoff.X = AValue ? 1.0f : 0.0f;
    DoChange();
}

// Switches with fields.

void TVantrelDefaultMaterial::SetShadows(bool AValue) {
    FShadows = AValue;
    if (AValue) {
        SetDefine(true, D::SHADOW, true, true);
        SwitchTexturingOn();
        const bool variance = FShadowMethod == TVantrelShadowMethod::VarianceShadowMapping;
        SetDefine(false, variance ? D::SHADOWMAPPING : D::VARIANCESHADOWMAPPING, true, true);
        SetDefine(true, variance ? D::VARIANCESHADOWMAPPING : D::SHADOWMAPPING, true, true);
    } else {
        for (const std::string* name : {&D::SHADOW, &D::SHADOWMAPPING, &D::VARIANCESHADOWMAPPING})
            SetDefine(false, *name, true, true);
    }
    DoChange();
}

void TVantrelDefaultMaterial::SetShadowMethod(TVantrelShadowMethod AValue) {
    FShadowMethod = AValue;
    SetShadows(FShadows);
}

void TVantrelDefaultMaterial::SetDepthMapping(bool AValue) {
    FDepthMapping = AValue;
    if (AValue)
        SwitchTexturingOn();
    SetDefine(AValue, D::DEPTH, true, true);
    DoChange();
}

// Reflections and refractions each leave environment mapping off while they are on.
void TVantrelDefaultMaterial::SetPassSwitch(bool AValue, bool& AFlag, const std::string& ADefine) {
    if (AValue) {
        if (FEnvironment) {
            FEnvironment = false;
            SetDefine(false, D::ENVIRONMENT, true, true);
        }
        SwitchTexturingOn();
    }
    AFlag = AValue;
    SetDefine(AValue, ADefine, true, true);
    DoChange();
}

void TVantrelDefaultMaterial::SetReflections(bool AValue) {
    SetPassSwitch(AValue, FReflections, D::REFLECTION);
}

void TVantrelDefaultMaterial::SetRefractions(bool AValue) {
    SetPassSwitch(AValue, FRefractions, D::REFRACTION);
}

void TVantrelDefaultMaterial::SetEnvironment(bool AValue) {
    if (AValue) {
        if (FReflections) {
            FReflections = false;
            SetDefine(false, D::REFLECTION, true, true);
        }
        if (FRefractions) {
            FRefractions = false;
            SetDefine(false, D::REFRACTION, true, true);
        }
        SwitchTexturingOn();
    }
    FEnvironment = AValue;
    SetDefine(AValue, D::ENVIRONMENT, true, true);
    DoChange();
}

void TVantrelDefaultMaterial::DoCheckDefaultTextureFlags() {
    if (FVSNode)
        FAllowDisplacementMapTexture = FVSNode->Defined(D::DISPLACEMENT);
    if (FFSNode) {
        FAllowTexture0 = FFSNode->Defined(D::USE_TEXTURE0);
        FAllowNormalMapTexture = FFSNode->Defined(D::NORMALMAP);
        FAllowDepthTexture = FFSNode->Defined(D::DEPTH);
        FAllowReflectionTexture = FFSNode->Defined(D::REFLECTION);
        FAllowRefractionTexture = FFSNode->Defined(D::REFRACTION);
        FAllowEnvironmentTexture = FFSNode->Defined(D::ENVIRONMENT);
        FAllowShadowMapTexture = FFSNode->Defined(D::SHADOW) && (FFSNode->Defined(D::SHADOWMAPPING) ||
                                                                 FFSNode->Defined(D::VARIANCESHADOWMAPPING));
    }
}

TVantrelTexturePoolEntry*
TVantrelDefaultMaterial::FindTexturePoolEntryByName(const std::string& AName) const {
    return FTextures ? FTextures->FindByName(AName) : nullptr;
}

} // namespace Vantrel
