// The default material: two generated programs (vertex and fragment) chosen by feature
// switches, a texture pool, and the "ShaderData" record it fills and pushes on every draw.
#pragma once

#include "lib/context/Vantrel.Context.Shader.h"
#include "lib/context/Vantrel.Context.Types.h"
#include "lib/definitions/Vantrel.DefTypes.Material.h"
#include "lib/materials/Vantrel.Material.Default.GLSL.h"
#include "lib/materials/Vantrel.Material.Types.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/scene3d/Platform.Context3D.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Vantrel {

class TVantrelContext;
class TShaderProgram;

inline constexpr int VANTREL_SHADER_DATA_SIZE = 6480;
inline constexpr int VANTREL_SHADOW_MAP_MATRICES = 8;
static_assert(VANTREL_SHADOW_MAP_MATRICES == VANTREL_GLSL_SHADOW_MAPS);

// The matrices and values of the render-pass inputs (std140, 672 bytes).
struct TVantrelShaderPassData {
    Platform::TMatrix3D ShadowMapMatrix[VANTREL_SHADOW_MAP_MATRICES];
    Platform::TMatrix3D ReflectTextureMatrix;
    Platform::TMatrix3D RefractTextureMatrix;
    float ReflectionPower;
    float RefractionPower;
    float TranslucentDistance;
    float NormalIntensity;
    std::int32_t ParallaxLevels;
    float PBRMetallic;
    float PBRRoughness;
    float PBRAO;
};
static_assert(sizeof(TVantrelShaderPassData) == 672);
static_assert(offsetof(TVantrelShaderPassData, ReflectTextureMatrix) == 512);
static_assert(offsetof(TVantrelShaderPassData, RefractTextureMatrix) == 576);
static_assert(offsetof(TVantrelShaderPassData, ReflectionPower) == 640);
static_assert(offsetof(TVantrelShaderPassData, RefractionPower) == 644);
static_assert(offsetof(TVantrelShaderPassData, TranslucentDistance) == 648);
static_assert(offsetof(TVantrelShaderPassData, NormalIntensity) == 652);
static_assert(offsetof(TVantrelShaderPassData, ParallaxLevels) == 656);
static_assert(offsetof(TVantrelShaderPassData, PBRMetallic) == 660);
static_assert(offsetof(TVantrelShaderPassData, PBRRoughness) == 664);
static_assert(offsetof(TVantrelShaderPassData, PBRAO) == 668);

// The CPU image of the "ShaderData" uniform block, uploaded byte for byte (std140, 6480 bytes).
struct TVantrelShaderData {
    Platform::TMatrix3D ModelMatrix;
    Platform::TMatrix3D ModelViewProjectionMatrix;
    Platform::TMatrix3D ModelNormalMatrix;
    Platform::TMatrix3D ViewMatrix;
    Platform::TMatrix3D ProjectionMatrix;
    Platform::TVector3D TimeInfo;
    Platform::TVector3D EyePos;
    Platform::TPoint3D ViewDir;
    std::int32_t ShadingModel;
    TVantrelShaderMaterial Material[1];
    TVantrelShaderLight Lights[32];
    std::int32_t LightsCount;
    std::int32_t Options;
    float ShadingIntensity;
    float Brightness;
    std::int32_t FogMode;
    float FogDensity;
    float FogStart;
    float FogEnd;
    Platform::TAlphaColorF FogColor;
    Platform::TVector3D FrustumMin;
    Platform::TVector3D FrustumMax;
    Platform::TVector3D SceneMin;
    Platform::TVector3D SceneMax;
    Platform::TVector3D BoundaryMin;
    Platform::TVector3D BoundaryMax;
    Platform::TVector3D ViewSize;
    Platform::TVector3D ClippingPlane;
    TVantrelShaderPassData PassData[1];

    // Zero bytes, then the defaults.
    static TVantrelShaderData Create();
};
static_assert(sizeof(TVantrelShaderData) == VANTREL_SHADER_DATA_SIZE);
static_assert(offsetof(TVantrelShaderData, ModelViewProjectionMatrix) == 64);
static_assert(offsetof(TVantrelShaderData, ModelNormalMatrix) == 128);
static_assert(offsetof(TVantrelShaderData, ViewMatrix) == 192);
static_assert(offsetof(TVantrelShaderData, ProjectionMatrix) == 256);
static_assert(offsetof(TVantrelShaderData, TimeInfo) == 320);
static_assert(offsetof(TVantrelShaderData, EyePos) == 336);
static_assert(offsetof(TVantrelShaderData, ViewDir) == 352);
static_assert(offsetof(TVantrelShaderData, ShadingModel) == 364);
static_assert(offsetof(TVantrelShaderData, Material) == 368);
static_assert(offsetof(TVantrelShaderData, Lights) == 1024);
static_assert(offsetof(TVantrelShaderData, LightsCount) == 5632);
static_assert(offsetof(TVantrelShaderData, Options) == 5636);
static_assert(offsetof(TVantrelShaderData, ShadingIntensity) == 5640);
static_assert(offsetof(TVantrelShaderData, Brightness) == 5644);
static_assert(offsetof(TVantrelShaderData, FogMode) == 5648);
static_assert(offsetof(TVantrelShaderData, FogDensity) == 5652);
static_assert(offsetof(TVantrelShaderData, FogStart) == 5656);
static_assert(offsetof(TVantrelShaderData, FogEnd) == 5660);
static_assert(offsetof(TVantrelShaderData, FogColor) == 5664);
static_assert(offsetof(TVantrelShaderData, FrustumMin) == 5680);
static_assert(offsetof(TVantrelShaderData, FrustumMax) == 5696);
static_assert(offsetof(TVantrelShaderData, SceneMin) == 5712);
static_assert(offsetof(TVantrelShaderData, SceneMax) == 5728);
static_assert(offsetof(TVantrelShaderData, BoundaryMin) == 5744);
static_assert(offsetof(TVantrelShaderData, BoundaryMax) == 5760);
static_assert(offsetof(TVantrelShaderData, ViewSize) == 5776);
static_assert(offsetof(TVantrelShaderData, ClippingPlane) == 5792);
static_assert(offsetof(TVantrelShaderData, PassData) == 5808);

// Maps clip space to texture space; the reflection matrix under environment mapping. The passes'
// own bias (C_BIAS_MATRIX): one matrix, its offset in the last row as points are rows.
extern const Platform::TMatrix3D& VANTREL_TEXTURE_BIAS_MATRIX;

// Bits of TVantrelShaderData::Options.
inline constexpr std::int32_t VANTREL_OPTION_CLIPPING_PLANE = 1;
inline constexpr std::int32_t VANTREL_OPTION_TRANSLUCENT = 2;

enum class TVantrelShadowMethod : std::uint8_t { ShadowMapping = 0, VarianceShadowMapping = 1 };

class TVantrelDefaultMaterial;
class TVantrelDefaultMaterialSource;

class TVantrelDefaultMaterialRef : public Platform::TPersistent {
    PLATFORM_CLASS(TVantrelDefaultMaterialRef, Platform::TPersistent)
public:
    explicit TVantrelDefaultMaterialRef(TVantrelDefaultMaterial* AMaterial) : Material(AMaterial) {}
    TVantrelDefaultMaterial* Material;
};

class TVantrelDefaultMaterial : public Platform::TCustomMaterial {
    PLATFORM_CLASS(TVantrelDefaultMaterial, Platform::TCustomMaterial)
public:
    // The source (not owned, may be null) is the component that made the material; its name and
    // design state shape the build-error report.
    explicit TVantrelDefaultMaterial(Platform::TComponent* ASource = nullptr);
    // Takes this material's programs and shaders out of the class-wide lists first, so no block
    // registration points into a freed record.
    ~TVantrelDefaultMaterial() override;
    void AfterConstruction() override;

    // Values.
    TVantrelShadingModel GetShadingModel() const;
    virtual void SetShadingModel(TVantrelShadingModel AValue);
    float GetShadingIntensity() const { return FShaderData.ShadingIntensity; }
    virtual void SetShadingIntensity(float AValue);
    float GetBrightness() const { return FShaderData.Brightness; }
    virtual void SetBrightness(float AValue);
    bool GetMeasureTime() const { return FMeasureTime; }
    virtual void SetMeasureTime(bool AValue);
    double GetStartTime() const { return FShaderData.TimeInfo.X; }
    virtual void SetStartTime(double AValue) { FShaderData.TimeInfo.X = static_cast<float>(AValue); }
    double GetRenderTime() const { return FShaderData.TimeInfo.Y; }
    virtual void SetRenderTime(double AValue) { FShaderData.TimeInfo.Y = static_cast<float>(AValue); }
    double GetLastTime() const { return FShaderData.TimeInfo.Z; }
    virtual void SetLastTime(double AValue) { FShaderData.TimeInfo.Z = static_cast<float>(AValue); }
    double GetDeltaTime() const { return FShaderData.TimeInfo.W; }
    Platform::TAlphaColorF GetEmissive() const { return FShaderData.Material[0].Emissive; }
    virtual void SetEmissive(const Platform::TAlphaColorF& AValue) {
        FShaderData.Material[0].Emissive = AValue;
    }
    Platform::TAlphaColorF GetDiffuse() const { return FShaderData.Material[0].Diffuse; }
    virtual void SetDiffuse(const Platform::TAlphaColorF& AValue) {
        FShaderData.Material[0].Diffuse = AValue;
    }
    Platform::TAlphaColorF GetAmbient() const { return FShaderData.Material[0].Ambient; }
    virtual void SetAmbient(const Platform::TAlphaColorF& AValue) {
        FShaderData.Material[0].Ambient = AValue;
    }
    Platform::TAlphaColorF GetSpecular() const { return FShaderData.Material[0].Specular; }
    virtual void SetSpecular(const Platform::TAlphaColorF& AValue) {
        FShaderData.Material[0].Specular = AValue;
    }
    float GetShininess() const { return FShaderData.Material[0].Shininess; }
    virtual void SetShininess(float AValue) { FShaderData.Material[0].Shininess = AValue; }
    Platform::TAlphaColorF GetClippingColor() const { return FShaderData.Material[0].Clipping; }
    virtual void SetClippingColor(const Platform::TAlphaColorF& AValue) {
        FShaderData.Material[0].Clipping = AValue;
    }
    float GetNormalIntensity() const { return FNormalIntensity; }
    virtual void SetNormalIntensity(float AValue);
    bool GetInverseNormalMapping() const { return FInverseNormalMapping; }
    virtual void SetInverseNormalMapping(bool AValue) { FInverseNormalMapping = AValue; }
    int GetParallaxLevels() const { return FShaderData.PassData[0].ParallaxLevels; }
    virtual void SetParallaxLevels(int AValue);
    float GetAlphaCutoff() const { return FShaderData.Material[0].AlphaCutoff.Y; }
    virtual void SetAlphaCutoff(float AValue) { FShaderData.Material[0].AlphaCutoff.Y = AValue; }
    float GetMetallicBias() const { return FShaderData.PassData[0].PBRMetallic; }
    virtual void SetMetallicBias(float AValue);
    float GetRoughnessBias() const { return FShaderData.PassData[0].PBRRoughness; }
    virtual void SetRoughnessBias(float AValue);
    float GetAOBias() const { return FShaderData.PassData[0].PBRAO; }
    virtual void SetAOBias(float AValue);
    float GetNearLimit() const { return FShaderData.ViewSize.Z; }
    virtual void SetNearLimit(float AValue) { FShaderData.ViewSize.Z = AValue; }
    float GetFarLimit() const { return FShaderData.ViewSize.W; }
    virtual void SetFarLimit(float AValue) { FShaderData.ViewSize.W = AValue; }
    float GetReflectionPower() const { return FShaderData.PassData[0].ReflectionPower; }
    virtual void SetReflectionPower(float AValue) { FShaderData.PassData[0].ReflectionPower = AValue; }
    float GetRefractionPower() const { return FShaderData.PassData[0].RefractionPower; }
    virtual void SetRefractionPower(float AValue) { FShaderData.PassData[0].RefractionPower = AValue; }

    // Feature switches: defines of the builders. A switch reads as on only when every builder it
    // names holds its define(s); every setter regenerates both texts.
    bool GetUseLighting() const;
    virtual void SetUseLighting(bool AValue);
    bool GetUseSpecular() const;
    virtual void SetUseSpecular(bool AValue);
    bool GetUseTexturing() const;
    virtual void SetUseTexturing(bool AValue);
    bool GetUseTexture0() const;
    virtual void SetUseTexture0(bool AValue);
    bool GetUseVertexColor() const;
    virtual void SetUseVertexColor(bool AValue);
    bool GetUseColorClipping() const;
    virtual void SetUseColorClipping(bool AValue);
    bool GetUseAlphaCutoff() const;
    virtual void SetUseAlphaCutoff(bool AValue);
    bool GetUsePBRAlbedoTexture() const;
    virtual void SetUsePBRAlbedoTexture(bool AValue);
    bool GetUsePBRMetallicTexture() const;
    virtual void SetUsePBRMetallicTexture(bool AValue);
    bool GetUsePBRRoughnessTexture() const;
    virtual void SetUsePBRRoughnessTexture(bool AValue);
    bool GetUsePBRAOTexture() const;
    virtual void SetUsePBRAOTexture(bool AValue);
    bool GetUsePBREmissiveTexture() const;
    virtual void SetUsePBREmissiveTexture(bool AValue);
    bool GetUsePBRSpecularTexture() const;
    virtual void SetUsePBRSpecularTexture(bool AValue);

    // Switches with fields of their own, and their exclusions.
    bool GetShadows() const { return FShadows; }
    virtual void SetShadows(bool AValue);
    TVantrelShadowMethod GetShadowMethod() const { return FShadowMethod; }
    virtual void SetShadowMethod(TVantrelShadowMethod AValue);
    bool GetDepthMapping() const { return FDepthMapping; }
    virtual void SetDepthMapping(bool AValue);
    bool GetReflections() const { return FReflections; }
    virtual void SetReflections(bool AValue);
    bool GetRefractions() const { return FRefractions; }
    virtual void SetRefractions(bool AValue);
    bool GetEnvironment() const { return FEnvironment; }
    virtual void SetEnvironment(bool AValue);

    TVantrelDefaultMaterialRef* Ref() const { return FRef.get(); }
    TVantrelTexturePool* Textures() const { return FTextures.get(); }
    // The builders and texts as the switches have them: a text a switch made stale is written
    // first. A material keeps its builders' trees only once they have been handed out here (a
    // caller may edit them); until then a tree is made to write a text and freed afterwards.
    TVantrelGLSLVertexShader* VertexShaderNode() const {
        KeepTrees();
        return FVSNode.get();
    }
    TVantrelGLSLFragmentShader* FragmentShaderNode() const {
        KeepTrees();
        return FFSNode.get();
    }
    const TVantrelShaderData& ShaderData() const {
        Texts(); // the texts set the pool's counts
        FillPendingMatrices();
        return FShaderData;
    }
    TVantrelShaderData& ShaderData() {
        Texts();
        FillPendingMatrices();
        return FShaderData;
    }
    Platform::TContextShader* VertexShader() const { return FVertexShader; }
    Platform::TContextShader* PixelShader() const { return FPixelShader; }
    const Platform::TContextShaderSource& VertexShaderSource() const {
        Texts();
        return FVSShaderSource;
    }
    const Platform::TContextShaderSource& FragmentShaderSource() const {
        Texts();
        return FFSShaderSource;
    }
    bool ErrorOnBuildingShader() const { return FErrorOnBuildingShader; }
    bool NeedsShaderUpdate() const { return FUpdateShaderProgram; }
    // The 16 upper-case hexadecimal digits of this material's serial, unique in the process.
    const std::string& ProgramId() const { return FProgramId; }
    // This material's linked program from the class-wide list, or nullptr. Materials whose
    // compiled texts are the same find the same program.
    TShaderProgram* FindOwnProgram() const;
    // The program's kept "ShaderData" buffer this material's last draw bound, or null (before a
    // draw, or when its program is gone). Materials of one program whose records differ only in
    // what the programs read elsewhere bind the same buffer.
    const TUniformBufferStruct* ShaderDataBlock() const;
    // The binding point of the "ShaderData" block.
    static constexpr std::uint32_t SHADER_DATA_BINDING = 0;
    // A generated program text as it is compiled: the block's model, model-view-projection and
    // normal matrices read from plain uniforms (_DrawModelMatrix, _DrawModelViewProjectionMatrix,
    // _DrawModelNormalMatrix), and the material's colours and shininess, the values in which
    // materials of one program mostly differ, from plain uniforms too (_MtlEmissive,
    // _MtlAmbient, _MtlDiffuse, _MtlSpecular, _MtlShininess), all declared before the block,
    // which keeps its members and layout. So the block's bytes stay the same from draw to draw
    // and from one such material to the next: a draw changes no block binding. The colours and
    // shininess are uniforms of the vertex stage, which hands them on flat (v_MtlEmissive, ...)
    // at the start of its main; the fragment stage reads those.
    enum class TStage : std::uint8_t { Vertex, Fragment };
    static std::string CompiledProgramText(const std::string& AText, TStage AStage);

    bool AllowTexture0() const { return FAllowTexture0; }
    bool AllowNormalMapTexture() const { return FAllowNormalMapTexture; }
    bool AllowDisplacementMapTexture() const { return FAllowDisplacementMapTexture; }
    bool AllowDepthTexture() const { return FAllowDepthTexture; }
    bool AllowReflectionTexture() const { return FAllowReflectionTexture; }
    bool AllowRefractionTexture() const { return FAllowRefractionTexture; }
    bool AllowEnvironmentTexture() const { return FAllowEnvironmentTexture; }
    bool AllowShadowMapTexture() const { return FAllowShadowMapTexture; }

    TVantrelTexturePoolEntry* FindTexturePoolEntryByName(const std::string& AName) const;
    virtual void DoCheckDefaultTextureFlags();

    // The sampler variables of one program; fills that builder's texture declarations.
    virtual std::vector<Platform::TContextShaderVariable>
    DoGetTextureShaderVariables(Platform::TContextShaderKind AKind, std::int32_t& AVarIndex);
    // Frees this material's programs (class-wide list, no context needed) and gives its shaders
    // back to the shader manager.
    virtual void RemoveShaderProgram();
    virtual void DoUpdateShaderProgram();
    // The record into one of the program's kept "ShaderData" buffers (one that holds the same
    // bytes, else the one used longest ago takes the bytes that differ), and that buffer bound
    // where the program reads the block.
    virtual void DoUpdateShaderUniformBuffers(TShaderProgram* AProgram);
    // The record's per-draw matrices and the material's colours and shininess into the
    // program's plain uniforms (the compiled programs read them there).
    void DoApplyDrawMatrices(TShaderProgram* AProgram, TVantrelContext* AContext);

    // The apply steps. Lights and fog come first, before the program is chosen (they are among
    // the values it is specialised for); the others follow in this order.
    virtual void DoApplyTime();
    virtual void DoApplyMatrices(TVantrelContext* AContext);
    virtual void DoApplyMaterial(TVantrelContext* AContext);
    // The outputs of the source's inputs other than the shadow maps, each under its key.
    virtual void DoApplyInputTextures(TVantrelContext* AContext);
    // Shadow-map inputs 0 to 7: texture matrix and output of a depth pass (or of the blur of a
    // variance depth pass).
    virtual void DoApplyShadow(TVantrelContext* AContext);
    virtual void DoApplyReflection(TVantrelContext* AContext);
    virtual void DoApplyRefraction(TVantrelContext* AContext);
    virtual void DoApplyDepth(TVantrelContext* AContext);
    virtual void DoApplyEnvironmentMapping(TVantrelContext* AContext);
    virtual void DoApplyLights(TVantrelContext* AContext);
    virtual void DoApplyFog(TVantrelContext* AContext);

protected:
    void DoInitialize() override;
    void DoApply(Platform::TContext3D* AContext) override;
    void DoChange() override;

    // A sampler declaration for the builder, not yet inserted: the entry's kind, and the entry's
    // name when AId is empty.
    virtual Platform::TObjectPtr<TVantrelGLSLTextureUniformNode>
    DoOnCreateTextureShaderNode(TVantrelGLSLNodeBuilder* ABuilder, const TVantrelTexturePoolEntry* AEntry,
                                const std::string& AId);
    virtual void DoCreateVertexShader();
    virtual void DoSetupVertexShader();
    virtual void DoUpdateVertexShader();
    virtual void DoCreateFragmentShader();
    virtual void DoSetupFragmentShader();
    virtual void DoUpdateFragmentShader();
    virtual void DoCreateTexturePool();

    Platform::TComponent* FSource;
    // The source as a default material source (null for another kind), cast once: the apply
    // steps of every draw ask for it.
    TVantrelDefaultMaterialSource* FDefaultSource;
    TVantrelShaderData FShaderData;
    // The record's model-view-projection and normal matrices not worked out yet for the last
    // apply (no program read them): FillPendingMatrices works them out of the record's model,
    // view and projection matrices, as the context would have.
    static constexpr std::uint8_t PENDING_MVP = 1, PENDING_NORMAL = 2;
    mutable std::uint8_t FPendingMatrices = 0;
    void FillPendingMatrices() const;
    float FNormalIntensity = 1.0f;
    bool FInverseNormalMapping = false;
    Platform::TObjectPtr<TVantrelGLSLVertexShader> FVSNode;
    Platform::TContextShaderSource FVSShaderSource;
    std::int32_t FVSVarIndex = 0;
    Platform::TObjectPtr<TVantrelGLSLFragmentShader> FFSNode;
    Platform::TContextShaderSource FFSShaderSource;
    std::int32_t FFSVarIndex = 0;
    bool FErrorOnBuildingShader = false;
    bool FUpdateShaderProgram = false;
    bool FAllowTexture0 = false;
    bool FAllowNormalMapTexture = false;
    bool FAllowDisplacementMapTexture = false;
    bool FAllowDepthTexture = false;
    bool FAllowReflectionTexture = false;
    bool FAllowRefractionTexture = false;
    bool FAllowEnvironmentTexture = false;
    bool FAllowShadowMapTexture = false;
    Platform::TStopwatch FStopWatch;
    bool FMeasureTime = false;
    std::unique_ptr<TVantrelTexturePool> FTextures;
    bool FShadows = false;
    TVantrelShadowMethod FShadowMethod = TVantrelShadowMethod::ShadowMapping;
    bool FReflections = false;
    bool FRefractions = false;
    bool FDepthMapping = false;
    bool FEnvironment = false;

private:
    // The source regenerates the programs when its bitmaps or snippets change.
    friend class TVantrelDefaultMaterialSource;

    // Writes the texts a switch made stale (DoUpdateVertexShader, DoUpdateFragmentShader mark
    // them; DoSetupVertexShader and DoSetupFragmentShader write them).
    void UpdateTexts();
    void Texts() const { const_cast<TVantrelDefaultMaterial*>(this)->UpdateTexts(); }
    bool FVertexTextStale = false;
    bool FFragmentTextStale = false;
    // The trees were handed out (VertexShaderNode, FragmentShaderNode): they stay from then on.
    void KeepTrees() const;
    mutable bool FKeepTrees = false;

    void SetupShader(TVantrelGLSLNodeBuilder& ABuilder, Platform::TContextShaderKind AKind,
                     Platform::TContextShaderSource& ASource, std::int32_t& AVarIndex);
    void SetDefine(bool AOn, const std::string& AName, bool AVertex, bool AFragment);
    bool BothDefine(const std::string& AName) const;
    void SwitchTexturingOn();
    void SetPassSwitch(bool AValue, bool& AFlag, const std::string& ADefine);
    // Logs, at the first draw, a shadow set-up that cannot draw: Shadows on without a shadow-map
    // pass, a pass named with Shadows off, and (through the passes) a named pass without a
    // viewport or a light. Not as a form is read: a program may still link the passes in code.
    void WarnIfNoShadow();

    // The fragment shader for the values of the record this draw holds constant (lights, their
    // type, fog, options, the layer count): the generated text with those values written in, so
    // the compiler drops the branches they decide. Made on first use, kept until the texts change.
    Platform::TContextShader* FragmentVariant();

    // Gives the shaders of this draw their GL objects from the set shared by text.
    void InitializeSharedShaders();

    Platform::TObjectPtr<TVantrelDefaultMaterialRef> FRef;
    bool FShadowSetUpTold = false;
    // The material's own program while DoApply applies it (for DoApplyShadow), else nullptr.
    TShaderProgram* FApplyingProgram = nullptr;
    // The record as the program's kept "ShaderData" buffers compare it (no buffer of its own),
    // and the kept buffer this material used last.
    TUniformBufferStruct FShaderDataShape;
    int FShaderDataHint = -1;
    std::string FProgramId;
    // The fragment shader of the generated text as it is, until the first draw gives values to
    // specialise for, and the specialised ones by their key.
    Platform::TContextShader* FGenericPixelShader = nullptr;
    std::map<std::string, Platform::TContextShader*> FFragmentVariants;
    bool FSpecialised = false;
    // The values and the variant of the last draw.
    std::array<std::int32_t, 6> FLastConstants{};
    Platform::TContextShader* FLastVariant = nullptr;
};

} // namespace Vantrel
