// Render passes as the context runs them. A pass draws the scene, or a screen rectangle, into its
// own target before or after the main picture of a frame (shadow maps, reflections, blurs). The
// pass controllers that make and configure passes belong to the viewport; the context holds a
// registry of its passes, runs the pre- and post-processing ones when the viewport asks, and keeps
// the stack of running passes whose top the draw path consults. The fog record the viewport copies
// into each context lives here too.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/context/Vantrel.Context.Types.h"
#include "platform/objects/Platform.Classes.h"
#include "platform/objects/Platform.Collections.h"
#include "platform/runtime/Platform.Types3D.h"
#include "platform/scene3d/Platform.Context3D.h"

namespace Vantrel {

class TRenderPass;
struct TRenderContext;

// Bit values: the generated shaders test them together with the "enabled" bit 1.
enum TVantrelFogMode : std::uint8_t { fmLinear = 2, fmExp = 4, fmExp2 = 8 };

inline constexpr Platform::TAlphaColorF VANTREL_FOG_COLOR_DEFAULT{0.0f, 0.0f, 0.0f, 1.0f};

struct TVantrelFogSettings {
    bool Enabled = false;
    TVantrelFogMode Mode = fmLinear;
    float Density = 0;
    float FogStart = 0;
    float FogEnd = 0;
    Platform::TAlphaColorF Color = VANTREL_FOG_COLOR_DEFAULT;

    static TVantrelFogSettings Create(bool AEnabled, TVantrelFogMode AMode, float ADensity, float AStart,
                                      float AEnd) {
        return {AEnabled, AMode, ADensity, AStart, AEnd, VANTREL_FOG_COLOR_DEFAULT};
    }
};
static_assert(sizeof(TVantrelFogSettings) == 32);
static_assert(offsetof(TVantrelFogSettings, Density) == 4 && offsetof(TVantrelFogSettings, Color) == 16);

enum class TRenderPassType : std::uint8_t { Pre, Intermediate, Post };
// RenderListToFBO draws a list of 3D objects; RectToFBO draws a screen rectangle with the pass's
// material.
enum class TRenderPassMethod : std::uint8_t { RenderListToFBO, RectToFBO };
// Which of the viewport's two drawing procedures a RenderListToFBO pass runs: the whole scene
// pipeline or the plain list of objects.
enum class TRenderPassRenderingProc : std::uint8_t { DefaultRendering, ListRendering };

using TRenderListProc = std::function<void(TRenderContext* ARenderContext)>;

// What the viewport hands to the passes of one frame.
struct TRenderContext {
    Platform::TObject* Viewport = nullptr;
    TRenderListProc DefaultRenderingProc;
    TRenderListProc ListRenderingProc;

    // The context is not kept.
    static TRenderContext Create(Platform::TContext3D* AContext, Platform::TObject* AViewport,
                                 TRenderListProc ADefaultRenderingProc, TRenderListProc AListRenderingProc);
};

// Called before and after each iteration of a pass.
using TOnRenderingPass =
    Platform::TEvent<void(Platform::TContext3D* AContext, int AIteration, TRenderPass* APass)>;
// Called when the pass's material is applied for a draw.
using TOnRenderPassApplyMaterial =
    Platform::TEvent<void(Platform::TObject* ASender, Platform::TMaterial* AMaterial)>;

// What the context asks of a controller. The viewport's controllers implement it; the context
// finds it on the controller object by a checked cast.
class IVantrelController {
public:
    virtual ~IVantrelController() = default;
    virtual bool GetEnabled() const = 0;
    virtual void SetEnabled(bool AValue) = 0;
};

// What the context and the materials ask of a render-pass controller.
class IVantrelRenderPassController : public IVantrelController {
public:
    virtual TRenderPassRenderingProc RenderProc() const = 0;
    virtual TRenderPassMethod Method() const = 0;
    // 0 means one.
    virtual std::int32_t Iterations() const = 0;
    // Set by the controller when it skips a frame.
    virtual bool RenderingSkipped() const = 0;
    virtual std::string Id() const = 0;

    virtual void IncFrameCount() = 0;
    virtual void ResetSkippedRendering() = 0;
    // Makes the controller's renderer current and binds its target. The colour, depth and stencil
    // are handed on and not used.
    virtual void BeginRenderPassRendering(Platform::TContext3D* AContext, Platform::TAlphaColor AColor,
                                          float ADepth, std::uint32_t AStencil) = 0;
    virtual void EndRenderPassRendering(Platform::TContext3D* AContext) = 0;
    // The size the pass renders at; (0, 0) without a renderer context.
    virtual Platform::TPoint ComputeRenderingSize(Platform::TContext3D* AContext, int AWidth,
                                                  int AHeight) = 0;
    // Draws one rectangle with the pass material into the context (RectToFBO passes).
    virtual void RenderToContext(Platform::TContext3D* AContext, Platform::TTexture* ATexture,
                                 const Platform::TRectF& ARect, const Platform::TPointF& ADestination) = 0;
    virtual Platform::TTexture* GetOutputTexture() = 0;
    virtual Platform::TMatrix3D GetTextureMatrix(Platform::TContext3D* AContext, bool AUseBias) = 0;
    // The pass whose output this pass reads, or nullptr.
    virtual IVantrelRenderPassController* GetInputPass() = 0;
    // The pass material, or nullptr.
    virtual Platform::TMaterialSource* GetShader() = 0;
    virtual bool IsPrimitivesKindSupported(TVantrelPrimitivesKind AKind) = 0;
    // Whether every draw of the pass takes the pass material's program, states and values alone, so
    // that nothing an object's own material would set for the draw is read (a depth map's pass).
    virtual bool ObjectMaterialsUnread() const { return false; }
    // The handlers the controller puts into its pass's OnBeginRendering and OnEndRendering.
    virtual void DoOnBeginRenderPassEvent(Platform::TContext3D* AContext, int AIteration,
                                          TRenderPass* APass) = 0;
    virtual void DoOnEndRenderPassEvent(Platform::TContext3D* AContext, int AIteration,
                                        TRenderPass* APass) = 0;
};

// One pass of a controller, drawing into its controller's renderer's context.
class TRenderPass : public Platform::TObject {
    PLATFORM_CLASS(TRenderPass, Platform::TObject)
public:
    TRenderPass(Platform::TContext3D* AContext, Platform::TObject* AController)
        : FContext(AContext), FController(AController) {}

    const std::string& Id() const { return FId; }
    void SetId(const std::string& AId) { FId = AId; }
    TRenderPassType Type() const { return FType; }
    void Set_Type(TRenderPassType AType) { FType = AType; }
    TRenderPassMethod Method() const { return FMethod; }
    void SetMethod(TRenderPassMethod AMethod) { FMethod = AMethod; }
    Platform::TContext3D* Context() const { return FContext; }
    // The controller's renderer makes its context again when it is resized or replaced: the
    // controller hands the record the new one.
    void SetContext(Platform::TContext3D* AContext) { FContext = AContext; }
    Platform::TObject* Controller() const { return FController; }
    const TVantrelContextSize& OldViewport() const { return FOldViewport; }

    TOnRenderingPass OnBeginRendering;
    TOnRenderingPass OnEndRendering;
    TOnRenderPassApplyMaterial OnApplyMaterial;

    // The controller's; false without a controller, where setting does nothing.
    bool Enabled() const;
    void SetEnabled(bool AValue);
    Platform::TMaterialSource* GetControllerShader() const;
    // True without a controller.
    bool IsPrimitivesKindSupported(TVantrelPrimitivesKind AKind) const;
    // 0 without a controller.
    int GetIterations() const;
    // The controller's; false without a controller.
    bool ObjectMaterialsUnread() const;
    // Whether the pass is between a successful BeginScene and its EndScene.
    bool Running() const { return FRunning; }

    // Binds the controller's target at the size the controller computes and makes this the
    // context's current pass; false when the pass does not run this frame.
    bool BeginScene();
    // Undoes a successful BeginScene, also when the pass was disabled in between.
    void EndScene();

private:
    IVantrelController* ControllerBase() const;
    IVantrelRenderPassController* PassController() const;

    std::string FId;
    TRenderPassType FType = TRenderPassType::Pre;
    TRenderPassMethod FMethod = TRenderPassMethod::RenderListToFBO;
    Platform::TContext3D* FContext = nullptr;
    Platform::TObject* FController = nullptr;
    // What the controller is seen as, found on first use and kept: the controller never changes,
    // and every draw of the pass asks for it. Only a found interface is kept (one looked for while
    // the controller is still being built is looked for again).
    mutable IVantrelRenderPassController* FPassController = nullptr;
    mutable IVantrelController* FControllerBase = nullptr;
    TVantrelContextSize FOldViewport;
    bool FRunning = false;
};

class TVantrelContext;

// A context's passes by id, in the order they were added. It owns them: a pass removed from it
// (also by Clear or when the registry goes) is freed, whatever its id.
class TRenderPasses : public Platform::TDictionary<std::string, TRenderPass*> {
public:
    explicit TRenderPasses(TVantrelContext* AContext);
    TRenderPasses(const TRenderPasses&) = delete;
    TRenderPasses& operator=(const TRenderPasses&) = delete;

    TVantrelContext* Context() const { return FContext; }
    // The enabled passes of the type, in registry order, as a new list.
    std::vector<TRenderPass*> GetPreProcessingPasses() const;
    std::vector<TRenderPass*> GetPostProcessingPasses() const;

private:
    std::vector<TRenderPass*> EnabledPasses(TRenderPassType AType) const;

    TVantrelContext* FContext;
};

} // namespace Vantrel
