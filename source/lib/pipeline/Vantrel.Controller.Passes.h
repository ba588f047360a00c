// What the engine's own passes share: the names their shaders are registered under, the texture
// lookup helpers every pass shader carries, and the two targets a repeated screen pass alternates
// between.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "lib/pipeline/Vantrel.Controller.h"
#include "platform/scene3d/Platform.Context3D.h"

namespace Platform {
class TFiler;
class TPosition3D;
} // namespace Platform

namespace Vantrel {

class TShaderProgram;
class TVantrelContext;
struct TVantrelShaderLight;
class TVantrelRenderPassController;
class TVantrelRenderPassMaterialSource;
class TVantrelTexture;

// A serial per material, never an address: an address comes back once a material is freed, and a
// name already registered would hand the new material the old shaders.
std::uint64_t NextPassMaterialIdentity();

// Registers GLSL text under AName with its "%d" replaced by AIdentity.
Platform::TContextShader* RegisterPassShader(const char* AName, std::uint64_t AIdentity,
                                             Platform::TContextShaderKind AKind, const std::string& AText,
                                             std::vector<Platform::TContextShaderVariable> AVariables = {});
// A vertex shader as RegisterPassShader registers it, its one variable the pass's
// ModelViewProjMatrix.
Platform::TContextShader* RegisterPassVertexShader(const char* AName, std::uint64_t AIdentity,
                                                   const std::string& AText);
// Frees the programs linked with the shaders and gives the shaders back to the manager.
void ReleasePassShaders(std::initializer_list<Platform::TContextShader*> AShaders);

// Shader variables of the passes: a 4 x 4 matrix, a texture on unit AUnit.
Platform::TContextShaderVariable PassMatrixVariable(const char* AName, int AIndex);
Platform::TContextShaderVariable PassTextureVariable(const char* AName, int AUnit);

// Registers the pass material's std140 block with AProgram unless the program holds it already (a
// program linked again holds no block yet). False when nothing was registered.
bool RegisterPassBlock(TShaderProgram* AProgram, const char* ABlockName, void* AData, std::size_t ASize);
// Copies the enabled lights of the context, in order, into ALights (room for AMax); the count.
int CopyEnabledLights(const TVantrelContext* AContext, TVantrelShaderLight* ALights, int AMax);

// Hands the context the current model-view-projection of the pass that owns ASource, if any.
void ApplyPassMatrix(TVantrelContext* AContext, const TVantrelRenderPassMaterialSource* ASource);

// A pass's own material source is not stored with the pass.
TVantrelRenderPassMaterialSource* UnstoredSource(TVantrelRenderPassMaterialSource* ASource);
// Frees a pass's own material source; the field is cleared first, so nothing that hears of the
// freeing reaches it through the pass.
void FreeOwnSource(TVantrelRenderPassMaterialSource*& ASource);

// Reads a point that files of an older layout wrote as text under AName into ATarget; nothing is
// written under that name.
void DefineLegacyPoint(Platform::TFiler* AFiler, const char* AName, Platform::TPosition3D* ATarget);

// Clip plane 0 of AContext becomes the surface through APoint facing ANormal, moved by AOffset
// along the normal.
void ActivateSurfaceClipPlane(TVantrelContext* AContext, const Platform::TPoint3D& APoint,
                              const Platform::TPoint3D& ANormal, float AOffset = 0);

// The texture lookup functions every pass pixel shader declares (tex2D, tex2DProj, tex3D, texCube).
extern const char* const PASS_LOOKUP_FUNCTIONS;
// The vertex shader of the passes that draw their screen rectangle: the position through the
// ModelViewProjMatrix, texture coordinate 0 handed on as TEX0.
extern const char* const PASS_SCREEN_VERTEX_SHADER;

// A screen pass that runs several times in a frame must not sample the texture it draws into: a
// frame buffer that reads its own attachment is undefined in GL. Iterations alternate between the
// pass renderer's composite texture and a scratch texture of the same size, chosen so that the
// last iteration lands in the composite texture, and each iteration reads what the one before it
// wrote in full.
class TPingPongTargets {
public:
    TPingPongTargets() = default;
    TPingPongTargets(const TPingPongTargets&) = delete;
    TPingPongTargets& operator=(const TPingPongTargets&) = delete;
    ~TPingPongTargets();

    // The texture iteration AIteration of ACount draws into; nullptr without a pass renderer.
    Platform::TTexture* Target(TVantrelRenderPassController* APass, int AIteration, int ACount);
    // Attaches the target of the iteration as colour 0 of the pass renderer's frame buffer and
    // returns it.
    Platform::TTexture* Attach(TVantrelRenderPassController* APass, int AIteration, int ACount);
    // Forgets the scratch texture (a rebuilt renderer has a new size).
    void Release();

private:
    Platform::TTexture* Scratch(Platform::TTexture* AFinal);

    TVantrelTexture* FScratch = nullptr;
};

// The flags of a pass renderer that draws straight into its output: no G-buffer targets, no
// composite chain.
extern const TRendererFlags PASS_OWN_RENDERER_FLAGS;

// A post pass that draws its screen rectangle into its own renderer once per iteration, each
// iteration reading what the one before wrote (through TPingPongTargets), the first one the pass's
// base input. The preset: post, rectangle to frame buffer, a renderer that ignores render targets
// and the composite chain, added blending on colour 0, one iteration.
class TVantrelRenderPassPingPong : public TVantrelRenderPassController {
    PLATFORM_CLASS(TVantrelRenderPassPingPong, TVantrelRenderPassController)
public:
    using TVantrelRenderPassController::TVantrelRenderPassController;
    void AfterConstruction() override;

    // The texture the last iteration wrote: the pass renderer's composite texture.
    virtual Platform::TTexture* GetFinalOutputTexture();

protected:
    void DoCreateRenderer() override;
    void DoOnEndRenderPassSetup(int AIteration, TRenderPass* APass) override;
    void DoSetupTexturesByViewport(Platform::TContext3D* AContext, int AWidth, int AHeight) override;

    // The inherited set-up, then no depth test or write, colour written, front faces and the
    // render camera. The renderer's context; nullptr without one (nothing else done then).
    TVantrelContext* BeginScreenIteration(int AIteration, TRenderPass* APass);
    // Iteration AIteration of ACount draws into its target. With AFromPrevious the material reads
    // what the iteration before wrote; otherwise the base input (what the material reads on the
    // first run), into a target cleared first when AClear.
    template <class TInputMaterial>
    void FeedIteration(TVantrelContext* AContext, TInputMaterial* AMaterial, int AIteration, int ACount,
                       bool AFromPrevious, bool AClear = true) {
        FTargets.Attach(this, AIteration, ACount);
        if (!AMaterial)
            return;
        if (AFromPrevious) {
            AMaterial->SetInputTexture(FTargets.Target(this, AIteration - 1, ACount));
            return;
        }
        if (FBaseTexture && !FBaseIsCurrent) {
            AMaterial->SetInputTexture(FBaseTexture);
        } else {
            // A base read from the picture drawn before the pass is read anew each frame: the
            // renderer holding it makes it again on every resize, and the last iteration's
            // target is no base.
            if (FBaseIsCurrent)
                AMaterial->SetInputTexture(nullptr);
            FBaseTexture = AMaterial->GetInputTexture(AContext);
            FBaseIsCurrent = AMaterial->InputIsCurrent();
        }
        if (AClear)
            ClearTarget(AContext);
    }

    Platform::TTexture* FBaseTexture = nullptr;
    // FBaseTexture is the picture drawn before the pass, which the material read for want of an
    // input.
    bool FBaseIsCurrent = false;
    TPingPongTargets FTargets;

private:
    static void ClearTarget(TVantrelContext* AContext);
};

} // namespace Vantrel
