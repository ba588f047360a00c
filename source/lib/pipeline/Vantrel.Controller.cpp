/*
 * Runs one render pass of a viewport, with the renderer it draws through, the size and scale it
 * draws at, and the lists of controls it takes or leaves out. Linking to a viewport fixes size and
 * scale, makes or resizes the renderer and then adds the pass to the viewport; updating the pass
 * stores a record in the viewport's context under a registry key, and that record calls back into
 * the controller around the drawing. While a form loads, links are held back and made in Loaded.
 * The drawing steps share the renderer, cached view and projection matrices and the renderer that
 * was current before, so a begin step has to come before its end step.
 */
#include "lib/pipeline/Vantrel.Controller.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "lib/context/Vantrel.Context.h"
#include "lib/definitions/Vantrel.ModelComponent.h"
#include "platform/gl/Platform.GlState.h"
#include "platform/objects/Platform.FormEvents.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/scene3d/Platform.Controls3D.h"

namespace Vantrel {

using namespace Platform;

// Points are rows here (a point times the matrix), so the offset sits in the last row: with it in
// the last column the lookups of a view times projection times bias would land nowhere near the
// pixel drawn.
const TMatrix3D C_BIAS_MATRIX = TMatrix3D::Create({
    0.5f, 0.0f, 0.0f, 0.0f, //
    0.0f, 0.5f, 0.0f, 0.0f, //
    0.0f, 0.0f, 0.5f, 0.0f, //
    0.5f, 0.5f, 0.5f, 1.0f, //
});

// Forms write every ordinal setting of a pass, whatever its value, and a number with a fraction
// only when it is not 0: a pass starts from values of its own kind (the environment and voxel
// passes overwrite the viewport size, the shadow maps are 1024 square), so no single default tells
// which values a form may leave out.
PLATFORM_IMPLEMENT_CLASS(TVantrelController, "Vantrel.Controller") {
    c.Property("Enabled", &TVantrelController::GetEnabled, &TVantrelController::SetEnabled);
}
PLATFORM_IMPLEMENT_CLASS(TVantrelManagedControl, "Vantrel.Controller") {
    c.Property("DisplayName", &TVantrelManagedControl::DisplayName, &TVantrelManagedControl::SetDisplayName,
               std::string());
    c.Property("Control", &TVantrelManagedControl::Control, &TVantrelManagedControl::SetControl);
}
PLATFORM_IMPLEMENT_CLASS(TVantrelManagedControls, "Vantrel.Controller") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassMaterialSource, "Vantrel.Controller") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassMaterial, "Vantrel.Controller") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassController, "Vantrel.Controller") {
    using C = TVantrelRenderPassController;
    c.Property("Id", &C::Id, &C::SetId);
    c.Property("_Type", &C::Type, &C::SetType);
    c.Property("Method", &C::Method, &C::SetMethod);
    c.Property("RenderProc", &C::RenderProc, &C::SetRenderProc);
    // The property deals in components, not in the viewport interface: ViewportLink hands out the
    // component behind the interface, and SetViewportLink casts back and refuses a component that
    // is no viewport.
    c.Property("Viewport", &C::ViewportLink, &C::SetViewportLink);
    // What the pass drew is no setting: never written.
    c.Property(
         "OutputTexture", [](const C* APass) { return const_cast<C*>(APass)->GetOutputTexture(); }, nullptr)
        .Stored(false);
    c.Property("Iterations", &C::IterationsSetting, &C::SetIterations);
    c.Property("ViewportWidth", &C::StoredViewportWidth, &C::SetViewportWidth);
    c.Property("ViewportHeight", &C::StoredViewportHeight, &C::SetViewportHeight);
    c.Property("OverwriteViewportSize", &C::OverwriteViewportSize, &C::SetOverwriteViewportSize);
    c.Property("ScaleViewportSize", &C::ScaleViewportSize, &C::SetScaleViewportSize);
    c.Property("ViewportScale", &C::StoredViewportScale, &C::SetViewportScale);
    c.Property("OverwriteColor", &C::OverwriteColor, &C::SetOverwriteColor);
    c.Property("BackgroundColor", &C::BackgroundColor, &C::SetBackgroundColor);
    c.Property("AllowedControls", &C::AllowedControlsList, &C::SetAllowedControls);
    c.Property("IgnoredControls", &C::IgnoredControlsList, &C::SetIgnoredControls);
}

namespace {

// The value itself carries nothing: initialising it runs the lambda once at start-up, which ties
// the event names used in forms to the members that hold the handlers.
const bool GRenderPassEvents = [] {
    RegisterFormEvent("OnBeginSetup", &TVantrelRenderPassController::OnBeginSetup);
    RegisterFormEvent("OnEndSetup", &TVantrelRenderPassController::OnEndSetup);
    RegisterFormEvent("OnBeginRender", &TVantrelRenderPassController::OnBeginRender);
    RegisterFormEvent("OnEndRender", &TVantrelRenderPassController::OnEndRender);
    return true;
}();

} // namespace

// ---------------------------------------------------------------------------------------
// Managed controls

void TVantrelManagedControl::Assign(const TPersistent* ASource) {
    // Goes through SetControl rather than copying the pointer, so that the pass owning this item's
    // collection also asks to be told when the control is freed.
    if (const auto* source = dynamic_cast<const TVantrelManagedControl*>(ASource)) {
        SetControl(source->FControl);
        return;
    }
    TCollectionItem::Assign(ASource);
}

// The item holds a bare pointer and does not own the control. The component that owns the
// collection asks for the free notice, because it receives Notification and passes it on to the
// list, which then clears the pointer. An item whose collection has no component as owner stores
// the pointer without such a notice.
void TVantrelManagedControl::SetControl(TControl3D* AValue) {
    FControl = AValue;
    auto* collection = dynamic_cast<TOwnedCollection*>(Collection());
    if (auto* pass = collection ? dynamic_cast<TComponent*>(collection->GetOwner()) : nullptr; pass && AValue)
        AValue->FreeNotification(pass);
}

// Compares by address and gives the first match, or -1. Asked for null, it finds an entry whose
// control has been freed and cleared.
int TVantrelManagedControls::IndexOf(const TControl3D* AControl) const {
    for (int i = 0; i < Count(); ++i)
        if (Item(i)->Control() == AControl)
            return i;
    return -1;
}

TVantrelManagedControl* TVantrelManagedControls::GetManagedControl(const TControl3D* AControl) const {
    const int index = IndexOf(AControl);
    return index >= 0 ? Item(index) : nullptr;
}

// Takes out the first matching entry; a control that is not in the list is no error.
void TVantrelManagedControls::Remove(const TControl3D* AControl) {
    if (const int index = IndexOf(AControl); index >= 0)
        Delete(index);
}

// The entries of a freed control stay, with a null control, and the count does not shrink. An
// allow list therefore goes on restricting its pass after its controls are gone, as
// IsControlIgnored goes by the count.
void TVantrelManagedControls::Notification(TComponent* AComponent, TOperation AOperation) {
    if (AOperation != opRemove)
        return;
    for (int i = 0; i < Count(); ++i)
        if (static_cast<TComponent*>(Item(i)->Control()) == AComponent)
            Item(i)->SetControl(nullptr);
}

// ---------------------------------------------------------------------------------------
// Pass material and source

TVantrelRenderPassMaterialSource::TVantrelRenderPassMaterialSource(TVantrelRenderPassController* AOwnerPass)
    : TMaterialSource(AOwnerPass), FOwnerPass(AOwnerPass) {}

// Setting the same pass again returns early, so the change notice goes out just when the input
// really differs.
void TVantrelRenderPassMaterialSource::SetInputPass(TVantrelRenderPassController* AValue) {
    if (AValue == FInputPass)
        return;
    FInputPass = AValue;
    DoPassesChanged(this);
}

// Looks for the picture drawn before this pass: first the composite texture of the renderer that
// was current when the pass began, or of the main renderer if none is noted, and then the current
// texture of the given context. Null means that none of these exists, so callers must be ready for
// it.
TTexture* TVantrelRenderPassMaterial::GetPreviousRenderTexture(TContext3D* AContext) {
    TVantrelRenderPassController* pass = FSource ? FSource->OwnerPass() : nullptr;
    if (!pass)
        return nullptr;
    if (IVantrelRenderViewport* viewport = pass->Viewport()) {
        // BeginRenderPassRendering notes the previous renderer; until the pass has run once, the
        // main renderer stands in.
        TRenderer* renderer =
            pass->PreviousRenderer() ? pass->PreviousRenderer() : viewport->GetMainRenderer();
        if (renderer && renderer->CompositeTexture())
            return renderer->CompositeTexture()->Texture();
    }
    auto* context = dynamic_cast<TVantrelContext*>(AContext);
    return context ? context->GetCurrentTexture() : nullptr;
}

// ---------------------------------------------------------------------------------------
// Render-pass controller: life cycle

TVantrelRenderPassController::TVantrelRenderPassController(TComponent* AOwner, const std::string& AId)
    : TVantrelController(AOwner), FId(AId) {}

// The viewport's current renderer has been put right in BeforeDestruction, while the link still
// existed. What is left here is to free the renderer, if it is owned, and the two control lists.
TVantrelRenderPassController::~TVantrelRenderPassController() {
    FreeOwnedRenderer();
    Free(FIgnoredControls);
    Free(FAllowedControls);
}

// Sets the starting values and then makes the renderer, in that order, as DoCreateRenderer reads
// the renderer type and flags. An owner that leads to a viewport is taken directly and not through
// LinkViewport, so this method does not itself add the pass to the viewport.
void TVantrelRenderPassController::AfterConstruction() {
    TVantrelController::AfterConstruction();
    FType = TRenderPassType::Pre;
    FMethod = TRenderPassMethod::RenderListToFBO;
    FBlendings.fill(TBlendSetting::Create(false));
    FRendererType = TRendererType::ForwardRenderer;
    FRendererFlags = {TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
    FIterations = 1;
    // Size and scale are copied before the renderer is made below. A viewport 799.6 wide gives a
    // pass 800 wide.
    if (IVantrelRenderViewport* viewport = RenderViewportOf(Owner()); viewport && viewport != FViewport) {
        FViewport = viewport;
        if (TComponent* host = viewport->ViewportComponent())
            host->FreeNotification(this);
        FViewportSize = {static_cast<int>(Round(viewport->GetViewportWidth())),
                         static_cast<int>(Round(viewport->GetViewportHeight()))};
        FViewportScale = viewport->GetRenderScale();
    }
    // Does nothing while there is no viewport; LinkViewport makes the renderer later.
    DoCreateRenderer();
    DoSetupTextures();
    MarkStale();
    FTextureMatrix = TMatrix3D::Identity;
    FBiasMatrix = C_BIAS_MATRIX;
    // Called for their effect: both lists exist from here on.
    AllowedControls();
    IgnoredControls();
}

// The order matters. ReleaseCurrentRenderer needs FViewport, so it has to run before
// LinkViewport(nullptr) clears it; after that the viewport could no longer be told to drop a
// renderer that the destructor is about to free.
void TVantrelRenderPassController::BeforeDestruction() {
    SetEnabled(false);
    if (FOwnsRenderer)
        ReleaseCurrentRenderer(FRenderer);
    LinkViewport(nullptr);
    TVantrelController::BeforeDestruction();
}

// Drops the renderer, and frees it just when the pass owns it; a shared one is merely forgotten.
// The members are cleared before the free, so that code running during it finds null and not a
// half-destroyed renderer. FOwnsRenderer is left as it was, for the caller to set.
void TVantrelRenderPassController::FreeOwnedRenderer() {
    TRenderer* renderer = FRenderer;
    FRenderer = nullptr;
    // GetPreviousRenderTexture reads this pointer later, so it must not outlive the renderer.
    if (FPreviousRenderer == renderer)
        FPreviousRenderer = nullptr;
    if (FOwnsRenderer) {
        ReleaseCurrentRenderer(renderer);
        Free(renderer);
    }
}

void TVantrelRenderPassController::ReleaseCurrentRenderer(TRenderer* ARenderer) {
    // Running a pass leaves its renderer current; one about to be freed must not stay so (the
    // viewport would draw, and unregister passes, through a freed context).
    if (FViewport && ARenderer && FViewport->GetCurrentRenderer() == ARenderer)
        FViewport->SetCurrentRenderer(FViewport->GetMainRenderer());
}

// Clears the bare pointers this pass holds to a component that is going away. The component may
// fill several roles at once, so the checks follow one another and none of them ends the method.
void TVantrelRenderPassController::Notification(TComponent* AComponent, TOperation AOperation) {
    TVantrelController::Notification(AComponent, AOperation);
    if (AOperation != opRemove)
        return;
    // A live pass unlinks in full, which also unregisters its record. One that is itself being
    // destroyed just forgets the viewport and makes no further calls on it.
    if (FViewport && FViewport->ViewportComponent() == AComponent) {
        if (ComponentState().Contains(csDestroying))
            FViewport = nullptr;
        else
            LinkViewport(nullptr);
    }
    // The references remembered while loading need the same care, or Loaded would link to a freed
    // component.
    if (FReadViewport && FReadViewport->ViewportComponent() == AComponent)
        FReadViewport = nullptr;
    if (FReadParent == AComponent)
        FReadParent = nullptr;
    if (FShader && static_cast<TComponent*>(FShader->InputPass()) == AComponent)
        SetInputPass(nullptr);
    if (FShader == AComponent)
        FShader = nullptr;
    // A notice can arrive before AfterConstruction has made the lists, and looking at the members
    // directly avoids making them here.
    if (FAllowedControls)
        FAllowedControls->Notification(AComponent, AOperation);
    if (FIgnoredControls)
        FIgnoredControls->Notification(AComponent, AOperation);
}

// The key has to be read before the name changes, since a pass without an id is registered under
// its name. Renaming such a pass from A to B removes the record under A and asks the viewport to
// update its passes; with an id the key stays the same and nothing more happens. In the designer
// the id follows the name, and SetId does the registering.
void TVantrelRenderPassController::SetName(const std::string& ANewName) {
    const std::string oldKey = RegistryKey();
    TVantrelController::SetName(ANewName);
    if (ComponentState().Contains(csDesigning)) {
        SetId(ANewName);
    } else if (FViewport && RegistryKey() != oldKey) {
        // A pass without an id is registered under its name.
        DoUnregisterRenderPassInContext(oldKey, oldKey);
        FViewport->UpdateRenderPasses();
    }
}

// While a form loads, the parent is just remembered for Loaded. Afterwards a parent that leads to
// a viewport is linked at once, while a null parent leaves the present link alone.
void TVantrelRenderPassController::SetParentComponent(TComponent* AParent) {
    if (AParent)
        AParent->FreeNotification(this);
    FReadParent = AParent;
    if (ComponentState().Contains(csLoading) || !AParent)
        return;
    if (IVantrelRenderViewport* viewport = RenderViewportOf(AParent))
        SetViewport(viewport);
}

// Makes the link that was held back while the form was read. A Viewport setting in the form goes
// before the parent, even one that is null: that one unlinks the pass. With neither a setting nor
// a parent viewport, the link stays as it is.
void TVantrelRenderPassController::Loaded() {
    TVantrelController::Loaded();
    IVantrelRenderViewport* viewport =
        FViewportRead ? FReadViewport : (FReadParent ? RenderViewportOf(FReadParent) : nullptr);
    const bool link = FViewportRead || viewport;
    // Cleared before the check below can throw, so that ViewportLink reports the real link again
    // even after a failed load.
    FReadViewport = nullptr;
    FViewportRead = false;
    FReadParent = nullptr;
    if (!link)
        return;
    std::string property;
    // LinkViewport makes the same check, but checking here first lets the error name the property
    // of the form that is at fault.
    if (const std::string fault = LinkFault(viewport, property); !fault.empty())
        throw EReadError("Error reading " + ShownName() + "." + property + ": " + fault);
    LinkViewport(viewport);
}

// The name for messages: component name, then id, then class name. RegistryKey prefers the id
// instead, so the two can differ and this one must not serve as a key.
std::string TVantrelRenderPassController::ShownName() const {
    if (!Name().empty())
        return Name();
    return FId.empty() ? ClassName() : FId;
}

// AFault is a bit in FToldFaults, so each kind of fault is told once per pass. With the mask at 0,
// a fault of bit 2 is logged and the mask becomes 2; the next call with 2 returns at once, while
// one with bit 1 still gets through.
void TVantrelRenderPassController::WarnOnce(std::uint8_t AFault, std::string_view AMissing,
                                            std::string_view AOutcome, std::string_view ASetting) {
    if (FToldFaults & AFault)
        return;
    FToldFaults |= AFault;
    Log::d(ShownName() + ": a " + KindText() + " without a " + std::string(AMissing) + " " +
           std::string(AOutcome) + "; set its " + std::string(ASetting));
}

void TVantrelRenderPassController::WarnIfCannotDraw() {
    if (!FViewport)
        WarnOnce(FAULT_NO_VIEWPORT, "viewport", "never runs", "Viewport");
}

// The key under which the pass's record is found: id, else name, else a generated one. Code that
// changes the id or the name must read the key before the change, or it can no longer find the old
// record.
std::string TVantrelRenderPassController::RegistryKey() const {
    if (!FId.empty())
        return FId;
    if (!Name().empty())
        return Name();
    // Generated once and then kept, since a key that changed from call to call would lose the
    // record. The counter is shared by the passes of this class and its descendants, and is
    // atomic, so two threads cannot draw the same number. The key is the class name with #1, #2
    // and so on.
    if (FOwnKey.empty()) {
        static std::atomic<std::uint64_t> serial{0};
        FOwnKey = ClassName() + "#" + std::to_string(++serial);
    }
    return FOwnKey;
}

// ---------------------------------------------------------------------------------------
// Viewport and registration

void TVantrelRenderPassController::SetViewport(IVantrelRenderViewport* AViewport) {
    if (ComponentState().Contains(csLoading) && !ComponentState().Contains(csDestroying)) {
        // A form sets its references one by one, in file order: linking now would make the
        // renderer and register the record before the settings after it (a light) are in.
        if (TComponent* host = AViewport ? AViewport->ViewportComponent() : nullptr)
            host->FreeNotification(this);
        FReadViewport = AViewport;
        // A flag beside the pointer, so that a Viewport set to null in the form can be told from
        // one not set at all.
        FViewportRead = true;
        return;
    }
    LinkViewport(AViewport);
}

// During loading this gives the viewport that is waiting to be linked, so reading the property
// back returns what was just set.
TComponent* TVantrelRenderPassController::ViewportLink() const {
    IVantrelRenderViewport* viewport = FViewportRead ? FReadViewport : FViewport;
    return viewport ? viewport->ViewportComponent() : nullptr;
}

// Null passes through and unlinks. A component without the viewport interface is refused before
// anything changes.
void TVantrelRenderPassController::SetViewportLink(TComponent* AValue) {
    auto* viewport = dynamic_cast<IVantrelRenderViewport*>(AValue);
    if (AValue && !viewport)
        throw EPropertyError("Invalid property value: a " + AValue->ClassName() +
                             " cannot be assigned to Viewport");
    SetViewport(viewport);
}

// Settles each side on its own: a side that follows, or is still 0, takes the viewport's, the
// other keeps its own. A pass of 1024 x 0 beside a viewport of 800 x 600 gives 1024 x 600.
// AWholeSize passes over the pass's own sides and gives 800 x 600.
TPoint TVantrelRenderPassController::FollowedSize(IVantrelRenderViewport* AViewport, bool AWholeSize) const {
    const TPoint theirs{static_cast<int>(Round(AViewport->GetViewportWidth())),
                        static_cast<int>(Round(AViewport->GetViewportHeight()))};
    if (AWholeSize)
        return theirs;
    return {FFollowWidth || FViewportSize.X == 0 ? theirs.X : FViewportSize.X,
            FFollowHeight || FViewportSize.Y == 0 ? theirs.Y : FViewportSize.Y};
}

float TVantrelRenderPassController::FollowedScale(IVantrelRenderViewport* AViewport) const {
    return FOwnScale ? FViewportScale : AViewport->GetRenderScale();
}

// Checks the size and scale the pass would have after linking, without changing anything. An empty
// result means no fault; AProperty is written just when there is one. Unlinking, with a null
// viewport, has no size to check.
std::string TVantrelRenderPassController::LinkFault(IVantrelRenderViewport* AViewport,
                                                    std::string& AProperty) const {
    if (!AViewport)
        return {};
    return SizeFault(FollowedSize(AViewport, false), FollowedScale(AViewport), AProperty);
}

// Returns the first fault found, or an empty text. Negative values are checked before large ones
// so that the message fits the case, and the size before the scale, so that the scale is blamed
// just for a size that would have been fine by itself.
std::string TVantrelRenderPassController::SizeFault(const TPoint& ASize, float AScale,
                                                    std::string& AProperty) const {
    // Without a context nothing is made yet, and its limit is not known.
    const int limit = TVantrelContext::MaxTextureSize();
    if (limit <= 0)
        return {};
    const std::string most = Format("the driver makes at most %d x %d", {limit, limit});
    // Works in double because a side times a scale can exceed the range of int. A NaN fails both
    // comparisons and so counts as outside.
    const auto within = [limit](double ASide) { return ASide >= 0 && ASide <= limit; };
    const auto sizeText = [](double AWidth, double AHeight) {
        return FloatToStr(AWidth) + " x " + FloatToStr(AHeight);
    };
    if (ASize.X < 0 || ASize.Y < 0) {
        AProperty = ASize.X < 0 ? "ViewportWidth" : "ViewportHeight";
        return "a size of " + sizeText(ASize.X, ASize.Y) +
               " is negative: each side is a number of pixels, or 0 for the viewport's";
    }
    if (AScale < 0) {
        AProperty = "ViewportScale";
        return "a scale of " + FloatToStr(AScale) + " is negative: it is above 0, or 0 for the viewport's";
    }
    if (!within(ASize.X) || !within(ASize.Y)) {
        AProperty = within(ASize.X) ? "ViewportHeight" : "ViewportWidth";
        return "a size of " + sizeText(ASize.X, ASize.Y) + " is too large: " + most;
    }
    double width = 0, height = 0;
    // What counts for the driver is the scaled size. With a limit of 4096, a size of 3000 x 1000
    // is within it, but at a scale of 2 it draws 6000 x 2000 and is refused.
    DrawnExtent(ASize, AScale, width, height);
    if (within(width) && within(height))
        return {};
    AProperty = "ViewportScale";
    const std::string drawn = "a size of " + sizeText(ASize.X, ASize.Y) + " at a scale of " +
                              FloatToStr(AScale) + " draws " + sizeText(width, height) + " pixels";
    if (width > limit || height > limit)
        return drawn + ", too large: " + most;
    // Reached when neither side is above the limit and yet one is not within it, as with a scale
    // that is NaN.
    return drawn + ", which cannot be drawn: each side must lie in 0.." + std::to_string(limit);
}

// Gives the size in pixels that the renderer is made at. A side of 512 at a scale of 2 draws 1024,
// or 2048 when the pass scales its viewport size too; once FSizeIsDrawn is set the 512 is already
// in pixels and stays 512. The results stay in double and unclamped so that SizeFault can judge
// them.
void TVantrelRenderPassController::DrawnExtent(const TPoint& ASize, float AScale, double& AWidth,
                                               double& AHeight) const {
    // The renderer's context draws at its scale, and a pass that scales its size takes the scale
    // once more. Without a scale yet (not linked) the size is taken as it is.
    const double scale = FSizeIsDrawn || AScale <= 0 ? 1.0 : double(AScale);
    const double factor = scale * (FScaleViewportSize && !FSizeIsDrawn ? scale : 1.0);
    AWidth = std::round(ASize.X * factor);
    AHeight = std::round(ASize.Y * factor);
}

// Converting a double outside the range of int is undefined in C++, so both sides are clamped
// first. SizeFault lets sizes through unjudged while the driver's limit is unknown, so large
// values can get here.
TPoint TVantrelRenderPassController::DrawnSize(const TPoint& ASize, float AScale) const {
    double width = 0, height = 0;
    DrawnExtent(ASize, AScale, width, height);
    constexpr double most = std::numeric_limits<int>::max();
    return {static_cast<int>(std::clamp(width, 0.0, most)), static_cast<int>(std::clamp(height, 0.0, most))};
}

// Judges a size that came from the viewport and not from the program, so a fault is logged instead
// of thrown. FResizeRefused keeps a run of refused sizes, as while a window is dragged, to one
// message; the next accepted size clears it, and a later refusal is told again.
bool TVantrelRenderPassController::AcceptsResize(const TPoint& ASize, float AScale) {
    std::string property;
    const std::string fault = SizeFault(ASize, AScale, property);
    if (fault.empty()) {
        FResizeRefused = false;
        return true;
    }
    if (!FResizeRefused)
        Log::d("%s: %s; it keeps drawing at %d x %d until the viewport is resized to a size it can take",
               {ShownName(), fault, FViewportSize.X, FViewportSize.Y});
    FResizeRefused = true;
    return false;
}

// Moves the pass from its present viewport to another, or to none. The check comes first, so a
// refused viewport leaves the old link untouched. Linking to the same viewport again is allowed:
// the record is dropped, the renderer is resized and the pass is added once more.
void TVantrelRenderPassController::LinkViewport(IVantrelRenderViewport* AViewport) {
    std::string property;
    if (const std::string fault = LinkFault(AViewport, property); !fault.empty())
        throw EArgumentOutOfRangeException(ShownName() + ": " + fault);
    if (FViewport && FViewport != AViewport) {
        IVantrelRenderViewport* old = FViewport;
        old->RemoveRenderPass(this);
        if (TComponent* host = old->ViewportComponent())
            host->RemoveFreeNotification(this);
    }
    // Must run before FViewport changes, because it looks for the record in the context of the
    // viewport still linked.
    DoUnregisterRenderPassInContext(RegistryKey(), RegistryKey());
    FViewport = AViewport;
    // Unlinking ends here. The renderer is kept, and a later link resizes it instead of making a
    // new one.
    if (!AViewport)
        return;
    if (TComponent* host = AViewport->ViewportComponent())
        host->FreeNotification(this);
    // Size and scale are taken each on its own: a pass made beside the viewport has a size of its
    // own (a shadow map's 1024 square, a form's) but no scale until it is linked, and taking both
    // whenever the scale was missing turned such a map into the viewport's, not even square.
    FViewportSize = FollowedSize(AViewport, false);
    FViewportScale = FollowedScale(AViewport);
    // Size and scale are set by now, as the renderer is made or resized to them.
    if (!FRenderer)
        DoCreateRenderer();
    else
        DoRendererResize(FViewportSize, FViewportScale);
    DoSetupTextures();
    // Last, so that the viewport receives a pass whose renderer and textures are ready.
    AViewport->AddRenderPass(this);
}

// Gives the pass a size that is already in pixels. FSizeIsDrawn has to be set before the resize,
// or DrawnExtent would apply the scale again: 1600 x 1200 at a scale of 2 would become 3200 x
// 2400. A new viewport is taken without adding the pass to it.
void TVantrelRenderPassController::SetDrawnSizeAndScale(IVantrelRenderViewport* AViewport,
                                                        const TPoint& ASize, float AScale) {
    FSizeIsDrawn = true;
    FViewportSize = ASize;
    FViewportScale = AScale;
    if (AViewport && AViewport != FViewport) {
        FViewport = AViewport;
        if (TComponent* host = AViewport->ViewportComponent())
            host->FreeNotification(this);
    }
    MarkStale();
    // Its preset made the renderer at the viewport's size, which the composite renderer it works
    // for need not have (a pass's own renderer, one of a scale): drawn there, the picture it reads
    // back or hands on would be a corner of the whole, or none.
    if (FOwnsRenderer && FRenderer) {
        TContext3D* context = FRenderer->SharedContext();
        // A renderer that already has this size and scale is left alone, which spares making it
        // again.
        if (!context || context->Width() != ASize.X || context->Height() != ASize.Y ||
            FRenderer->Scale() != AScale)
            DoRendererResize(ASize, AScale);
    }
}

void TVantrelRenderPassController::UpdateRenderPass() {
    if (!FViewport) {
        auto* owner = dynamic_cast<IVantrelRenderViewport*>(Owner());
        if (!owner)
            return;
        SetViewport(owner);
    }
    auto* context = dynamic_cast<TVantrelContext*>(FViewport->GetRenderContext());
    if (!context || !context->RenderPasses() || !FRenderer || !FRenderer->SharedContext() ||
        IsInternalRenderPass())
        return;
    TRenderPasses* passes = context->RenderPasses();
    const std::string key = RegistryKey();
    TRenderPass* record = nullptr;
    // A record already under the key is used again, so repeated updates do not pile up records.
    // Its settings are written afresh below in either case.
    if (TRenderPass* const* found = passes->Find(key)) {
        record = *found;
    } else {
        // The record draws in the context of the pass's renderer but is stored in the viewport's.
        // FollowRendererContext keeps the two in step when the renderer is replaced.
        record = Create<TRenderPass>(FRenderer->SharedContext(), this);
        passes->AddOrSetValue(key, record);
        if (FType == TRenderPassType::Intermediate)
            context->AddIntermediatePass(record);
    }
    SetupRecord(record);
    DoOnUpdateRenderPassInstance(record);
}

// Copies the pass's present settings into a record, both for the registered one and for those of
// CreateRenderPassInstance. The callbacks point at this controller, so a record must not run after
// the controller is gone.
void TVantrelRenderPassController::SetupRecord(TRenderPass* APass) {
    APass->SetId(RegistryKey());
    APass->Set_Type(FType);
    APass->SetMethod(FMethod);
    APass->OnBeginRendering = TOnRenderingPass(this, &TVantrelRenderPassController::DoOnBeginRenderPassEvent);
    APass->OnEndRendering = TOnRenderingPass(this, &TVantrelRenderPassController::DoOnEndRenderPassEvent);
}

// Makes a record of the same settings without entering it in a context's list. Gives null while
// there is no renderer with a context, which callers have to check.
TRenderPass* TVantrelRenderPassController::CreateRenderPassInstance(TContext3D*) {
    if (!FRenderer || !FRenderer->SharedContext())
        return nullptr;
    TRenderPass* record = Create<TRenderPass>(FRenderer->SharedContext(), this);
    SetupRecord(record);
    return record;
}

// Removes the records under both keys. Callers whose key has not changed pass it twice, which does
// no harm, as the second search finds nothing.
void TVantrelRenderPassController::DoUnregisterRenderPassInContext(TContext3D* AContext,
                                                                   const std::string& AOldId,
                                                                   const std::string& ANewId) {
    auto* context = dynamic_cast<TVantrelContext*>(AContext);
    if (!context || !context->RenderPasses())
        return;
    TRenderPasses* passes = context->RenderPasses();
    for (const std::string& id : {AOldId, ANewId}) {
        TRenderPass* const* found = passes->Find(id);
        if (!found)
            continue;
        // Copied out of the table, since the pointer that Find returned leads to an entry that
        // Remove takes away.
        TRenderPass* pass = *found;
        // The context must not run a freed record as its current or intermediate pass.
        if (context->CurrentPass() == pass)
            context->ResetRenderPasses();
        context->RemoveIntermediatePass(pass);
        passes->Remove(id);
    }
}

void TVantrelRenderPassController::DoUnregisterRenderPassInContext(const std::string& AOldId,
                                                                   const std::string& ANewId) {
    if (FViewport)
        DoUnregisterRenderPassInContext(FViewport->GetRenderContext(), AOldId, ANewId);
}

// Both the old and the new key are cleared when they differ, so that no record made for an earlier
// state answers to the new id; the viewport is then asked to update its passes. An empty id is
// allowed, and the key falls back to the name or the generated key.
void TVantrelRenderPassController::SetId(const std::string& AId) {
    const std::string oldKey = RegistryKey();
    FId = AId;
    const std::string newKey = RegistryKey();
    if (newKey != oldKey)
        DoUnregisterRenderPassInContext(oldKey, newKey);
    if (FViewport)
        FViewport->UpdateRenderPasses();
}

void TVantrelRenderPassController::SetType(TRenderPassType AType) {
    FType = AType;
    if (FViewport)
        FViewport->UpdateRenderPasses();
}

// ---------------------------------------------------------------------------------------
// Renderer

void TVantrelRenderPassController::DoCreateRenderer() {
    if (!FViewport)
        return;
    // Also when making the renderer fails: the record must not keep the freed one's context.
    TFinally follow([this] { FollowRendererContext(); });
    // Comes before FOwnsRenderer is set: the old flag still tells whether the old renderer is this
    // pass's to free. With the two lines exchanged, a shared renderer would be freed under its
    // owner.
    FreeOwnedRenderer();
    FOwnsRenderer = true;
    const TOnRendererCreateCompositeTexture event(this,
                                                  &TVantrelRenderPassController::DoOnCreateCompositeTexture);
    switch (FRendererType) {
    case TRendererType::ForwardRenderer:
        FRenderer = Create<TForwardRenderer>(FId, this, FRendererFlags, event);
        return;
    case TRendererType::LegacyRenderer:
        FRenderer = Create<TLegacyRenderer>(FId, this, FRendererFlags, event);
        return;
    }
    // Reached just for a type that the switch does not know. FRenderer is null by then, so later
    // calls find no renderer rather than a freed one.
    throw Exception("renderer type not supported in render-pass " + FId);
}

// Without a viewport the owned renderer is freed and none takes its place until the pass is
// linked. A linked pass that used a shared renderer gets one of its own from here on.
void TVantrelRenderPassController::SetRendererType(TRendererType AType) {
    FRendererType = AType;
    if (FOwnsRenderer)
        FreeOwnedRenderer();
    DoCreateRenderer();
}

// The renderer stays the property of whoever lends it: this pass does not free it, and it must
// remain alive for as long as the pass uses it. The pass's own renderer goes first, while
// FOwnsRenderer still says that it is owned.
void TVantrelRenderPassController::SetSharedRenderer(TRenderer* ARenderer) {
    if (FOwnsRenderer)
        FreeOwnedRenderer();
    FOwnsRenderer = false;
    FRenderer = ARenderer;
}

void TVantrelRenderPassController::DoRendererApply() {
    if (FRenderer)
        FRenderer->Apply();
}

// The renderer takes the size in pixels, with the scale already applied, and the scale beside it.
void TVantrelRenderPassController::DoRendererResize(const TPoint& ASize, float AScale) {
    if (!FRenderer)
        return;
    // Runs when the method is left, also by an exception, so the record does not keep a context
    // that the resize has replaced.
    TFinally follow([this] { FollowRendererContext(); });
    FRenderer->Resize(DrawnSize(ASize, AScale), AScale);
}

// A registered record keeps a pointer to the context it draws in. After the renderer was made
// again or resized, this points the record at the renderer's present context, or unregisters it
// when there is none, as it would otherwise draw through a freed context.
void TVantrelRenderPassController::FollowRendererContext() {
    if (!FViewport || IsInternalRenderPass())
        return;
    TContext3D* live = FRenderer ? FRenderer->SharedContext() : nullptr;
    TRenderer* main = FViewport->GetMainRenderer();
    // The record may sit in the viewport's context or in the main renderer's. When both are the
    // same, the second turn finds the record already up to date or gone.
    for (TContext3D* each : {FViewport->GetRenderContext(), main ? main->SharedContext() : nullptr}) {
        auto* context = dynamic_cast<TVantrelContext*>(each);
        if (!context || !context->RenderPasses())
            continue;
        const std::string key = RegistryKey();
        TRenderPass* const* found = context->RenderPasses()->Find(key);
        // Another controller with the same id may hold this key; its record is not touched.
        if (!found || !*found || (*found)->Controller() != this || (*found)->Context() == live)
            continue;
        if (live)
            (*found)->SetContext(live);
        else
            DoUnregisterRenderPassInContext(context, key, key);
    }
}

void TVantrelRenderPassController::DoRendererColor(const TAlphaColorF& AColor) {
    if (FRenderer)
        FRenderer->SetColor(AColor);
}

// A hook for descendants: here it leaves the bitmap argument as it came.
void TVantrelRenderPassController::DoOnCreateCompositeTexture(TObject*, const TPoint&, float,
                                                              TVantrelTextureBitmap*&) {}

// Resets the renderer and then passes on the viewport's size in pixels, not the pass's own: 800 x
// 600 at a scale of 1.5 gives 1200 x 900. A descendant with a size of its own has to take it from
// its settings.
void TVantrelRenderPassController::DoSetupTextures() {
    if (!FViewport)
        return;
    if (FRenderer)
        FRenderer->Reset();
    const float scale = FViewport->GetRenderScale();
    const int width = static_cast<int>(Round(FViewport->GetViewportWidth() * scale));
    const int height = static_cast<int>(Round(FViewport->GetViewportHeight() * scale));
    if (FRenderer)
        DoSetupTexturesByViewport(FRenderer->SharedContext(), width, height);
}

// An owned renderer is made anew, so that it takes up the present size and settings; a shared one
// belongs to someone else and is just applied. The context argument came from the renderer that is
// freed here, so an override must fetch the context again from FRenderer after calling this.
void TVantrelRenderPassController::DoSetupTexturesByViewport(TContext3D*, int, int) {
    if (!FRenderer) {
        DoCreateRenderer();
    } else if (FOwnsRenderer) {
        FreeOwnedRenderer();
        DoCreateRenderer();
    }
    DoRendererApply();
}

void TVantrelRenderPassController::UpdateOnResize() {
    MarkStale();
    if (!FViewport)
        return;
    // A pass that overwrites the viewport's size draws at a size of its own (a shadow map, the
    // voxels): the viewport's new size is not its, but for a side set to 0, and it keeps a scale
    // of its own. A pass that follows the viewport's size follows its scale too: its picture is
    // the viewport's, pixel for pixel (the last pass of a frame is what the frame reads back).
    const bool ownSize = FOverwriteViewportSize;
    // A pass set to 512 x 0 beside a viewport that grows to 1024 x 768 becomes 512 x 768, while
    // one that does not overwrite the size becomes 1024 x 768.
    const TPoint size = FollowedSize(FViewport, !ownSize);
    const float scale = ownSize ? FollowedScale(FViewport) : FViewport->GetRenderScale();
    // A refused size leaves the method before the fields change, so the old size and the old
    // textures stay in use together.
    if (!AcceptsResize(size, scale))
        return;
    FViewportSize = size;
    FViewportScale = scale;
    // Following the viewport ends a scale of the pass's own, so that a later link takes the
    // viewport's scale again.
    if (!ownSize)
        FOwnScale = false;
    DoSetupTextures();
}

void TVantrelRenderPassController::SetViewportSize(const TPoint& ASize) {
    // A linked pass is made at the new size at once: one the driver cannot make is refused here,
    // where the program set it, and not by the next frame.
    // A side of 0 is the viewport's.
    TPoint size = ASize;
    if (FViewport) {
        const TPoint theirs = FollowedSize(FViewport, true);
        size = {ASize.X == 0 ? theirs.X : ASize.X, ASize.Y == 0 ? theirs.Y : ASize.Y};
    }
    std::string property;
    if (FRenderer && FViewport)
        if (const std::string fault = SizeFault(size, FViewportScale, property); !fault.empty())
            throw EArgumentOutOfRangeException(ShownName() + ": " + fault);
    // Stored after the check, so a size that was refused changes nothing.
    FViewportSize = size;
    // Taken from the size asked for and not from the settled one, in which the 0 is already
    // replaced. Asked for 1024 x 0 beside a viewport of 800 x 600, the pass is 1024 x 600 now, and
    // its height goes on following.
    FFollowWidth = ASize.X == 0;
    FFollowHeight = ASize.Y == 0;
    MarkStale();
    if (FRenderer)
        DoRendererResize(size, FViewportScale);
}

// Reading has an effect, as it calls MarkStale. The form's property therefore reads
// StoredViewportWidth instead.
int TVantrelRenderPassController::GetViewportWidth() {
    MarkStale();
    return FViewportSize.X;
}

int TVantrelRenderPassController::GetViewportHeight() {
    MarkStale();
    return FViewportSize.Y;
}

// Tells whether a new size or scale goes to the renderer straight away. Otherwise the setters just
// store the value, and it is judged when the pass is linked.
bool TVantrelRenderPassController::ResizesAtOnce() const {
    return FRenderer && FViewport && !ComponentState().Contains(csLoading);
}

void TVantrelRenderPassController::SetViewportWidth(int AValue) {
    // A linked pass is made at its new size at once, the other side kept (or still followed).
    if (ResizesAtOnce()) {
        // A height that follows the viewport is handed on as 0. Passing its present pixels would
        // make it a fixed height, and it would no longer follow.
        SetViewportSize({AValue, FFollowHeight ? 0 : FViewportSize.Y});
        return;
    }
    FViewportSize.X = AValue;
    // Kept as 0 for now; FollowedSize puts the viewport's width in when the pass is linked.
    FFollowWidth = AValue == 0;
    MarkStale();
}

void TVantrelRenderPassController::SetViewportHeight(int AValue) {
    if (ResizesAtOnce()) {
        SetViewportSize({FFollowWidth ? 0 : FViewportSize.X, AValue});
        return;
    }
    FViewportSize.Y = AValue;
    FFollowHeight = AValue == 0;
    MarkStale();
}

void TVantrelRenderPassController::SetViewportScale(float AValue) {
    // A form sets it before the pass is linked, where the link judges it.
    if (!ResizesAtOnce()) {
        FOwnScale = AValue != 0;
        FViewportScale = AValue;
        return;
    }
    // A scale of 0 means the viewport's. The real scale is stored, and FOwnScale remembers whether
    // it was the pass's own.
    const float scale = AValue == 0 ? FViewport->GetRenderScale() : AValue;
    std::string property;
    if (const std::string fault = SizeFault(FViewportSize, scale, property); !fault.empty())
        throw EArgumentOutOfRangeException(ShownName() + ": " + fault);
    // Set after the check, so a refused scale leaves the old one in force.
    FOwnScale = AValue != 0;
    FViewportScale = scale;
    MarkStale();
    DoRendererResize(FViewportSize, FViewportScale);
}

void TVantrelRenderPassController::SetOverwriteColor(bool AValue) {
    FOverwriteColor = AValue;
    ApplyBackgroundColor();
}

void TVantrelRenderPassController::SetBackgroundColor(TAlphaColor AValue) {
    FBackgroundColor = AValue;
    ApplyBackgroundColor();
}

// The pass's own colour goes before the viewport's, and opaque black serves when there is neither.
// It also runs at the start of the pass, so a changed viewport colour is picked up at the next
// drawing.
void TVantrelRenderPassController::ApplyBackgroundColor() {
    if (!FRenderer)
        return;
    if (FOverwriteColor)
        DoRendererColor(TAlphaColorF::Create(FBackgroundColor));
    else if (FViewport)
        DoRendererColor(TAlphaColorF::Create(FViewport->GetViewportColor()));
    else
        DoRendererColor(TAlphaColorF{0, 0, 0, 1});
}

// ---------------------------------------------------------------------------------------
// Outputs and inputs

TTexture* TVantrelRenderPassController::GetOutputTexture() {
    // An unlinked pass has no picture yet, so this case gives null without a message; a linked
    // pass without a composite texture is logged.
    if (!FViewport)
        return nullptr;
    if (FRenderer && FRenderer->CompositeTexture())
        return FRenderer->CompositeTexture()->Texture();
    Log::d("<WARNING> %s - Output-Texture not assigned, maybe because Viewport not linked", {ClassName()});
    return nullptr;
}

// The input pass is kept in the shader, so without a shader this call has no effect and
// GetInputPass gives null.
void TVantrelRenderPassController::SetInputPass(TVantrelRenderPassController* APass) {
    if (FShader)
        FShader->SetInputPassQuiet(APass);
}

IVantrelRenderPassController* TVantrelRenderPassController::GetInputPass() {
    return FShader ? FShader->InputPass() : nullptr;
}

// Gives the matrix that SetupMatrices stored last, or the identity before that. The bias comes
// second because points are rows: it halves the -1..1 range and adds 0.5, so that -1 becomes 0 and
// 1 becomes 1, as texture coordinates need.
TMatrix3D TVantrelRenderPassController::GetTextureMatrix(TContext3D*, bool AUseBias) {
    return AUseBias ? FTextureMatrix * FBiasMatrix : FTextureMatrix;
}

// While RenderToContext draws its rectangle, the screen projection replaces the camera's, so that
// the corners in pixels reach the edges of the target. Without a renderer context the result is
// the identity.
TMatrix3D TVantrelRenderPassController::GetCurrentModelViewProjectionMatrix() {
    auto* context = FRenderer ? FRenderer->EngineContext() : nullptr;
    if (!context)
        return TMatrix3D::Identity;
    if (FDrawingRectangle)
        return context->CurrentMatrix() * FScreenMatrix;
    return context->CurrentModelViewProjectionMatrix();
}

TMatrix3D TVantrelRenderPassController::ScreenProjection(const TRectF& ARect) {
    // x from left to right and y from top to bottom onto -1..1 and +1..-1, z kept at 0: the
    // rectangle's top edge (texture row 1) lands on the target's top.
    const float width = ARect.Right - ARect.Left, height = ARect.Bottom - ARect.Top;
    TMatrix3D result = TMatrix3D::Identity;
    // An empty rectangle would divide by zero below, so the identity is returned.
    if (width <= 0 || height <= 0)
        return result;
    result.m11 = 2.0f / width;
    result.m22 = -2.0f / height;
    result.m33 = 0.0f;
    // The offset makes up for a rectangle that does not start at 0. For x from 50 to 250, m11 is
    // 0.01 and m41 is -1.5, so 50 lands on -1 and 250 on +1.
    result.m41 = -1.0f - 2.0f * ARect.Left / width;
    result.m42 = 1.0f + 2.0f * ARect.Top / height;
    return result;
}

// Takes each kind without looking at it; a descendant that can draw just some of them has to
// override this.
bool TVantrelRenderPassController::IsPrimitivesKindSupported(TVantrelPrimitivesKind) {
    return true;
}

// ---------------------------------------------------------------------------------------
// Control filters

TVantrelManagedControls* TVantrelRenderPassController::AllowedControls() {
    // Made on first use, so callers can rely on a list being there; the destructor frees it.
    if (!FAllowedControls)
        FAllowedControls = Create<TVantrelManagedControls>(this);
    return FAllowedControls;
}

TVantrelManagedControls* TVantrelRenderPassController::IgnoredControls() {
    if (!FIgnoredControls)
        FIgnoredControls = Create<TVantrelManagedControls>(this);
    return FIgnoredControls;
}

// Adds a control together with its meshes and the controls it owns, as they are at the time of the
// call: what it gains later is not covered. AList must not be null.
void TVantrelRenderPassController::FilterControl(TVantrelManagedControls* AList, TControl3D* AControl) {
    if (!AControl || AList->Contains(AControl))
        return;
    // Added before its children are visited, so controls that lead back to one another find
    // themselves in the list and the recursion ends.
    AList->Add<TVantrelManagedControl>()->SetControl(AControl);
    AControl->FreeNotification(this);
    if (auto* mesh = dynamic_cast<IVantrelMesh*>(AControl)) {
        for (int i = 0; i < mesh->GetMeshCount(); ++i) {
            auto* sub = dynamic_cast<TControl3D*>(mesh->GetMesh(i));
            if (sub && !AList->Contains(sub)) {
                AList->Add<TVantrelManagedControl>()->SetControl(sub);
                sub->FreeNotification(this);
            }
        }
    }
    // Owned controls go through the whole method and bring in their own children, while the meshes
    // above are added by themselves.
    for (int i = 0; i < AControl->ComponentCount(); ++i)
        if (auto* owned = dynamic_cast<TControl3D*>(AControl->Components(i));
            owned && !AList->Contains(owned))
            FilterControl(AList, owned);
}

// Copies the entries into the pass's own list and does not take over the list given; null empties
// it.
void TVantrelRenderPassController::SetAllowedControls(TVantrelManagedControls* AValue) {
    if (AValue)
        AllowedControls()->Assign(AValue);
    else
        AllowedControls()->Clear();
}

void TVantrelRenderPassController::SetIgnoredControls(TVantrelManagedControls* AValue) {
    if (AValue)
        IgnoredControls()->Assign(AValue);
    else
        IgnoredControls()->Clear();
}

void TVantrelRenderPassController::AllowControl(TControl3D* AControl) {
    FilterControl(AllowedControls(), AControl);
}

void TVantrelRenderPassController::IgnoreControl(TControl3D* AControl) {
    FilterControl(IgnoredControls(), AControl);
}

// An allow list with entries shuts out whatever is not in it, an empty one shuts out nothing, and
// the ignore list goes before both. With A and B allowed and B ignored, A is drawn, while B and an
// unlisted C are not. Null counts as ignored, so callers need not check for it.
bool TVantrelRenderPassController::IsControlIgnored(TControl3D* AControl) {
    if (!AControl)
        return true;
    if (AllowedControls()->Count() > 0 && !AllowedControls()->Contains(AControl))
        return true;
    return IgnoredControls()->Contains(AControl);
}

// ---------------------------------------------------------------------------------------
// Running

void TVantrelRenderPassController::BindRenderer() {
    // UnbindRenderer undoes these two steps in reverse order, so the scene ends while its buffer
    // is still bound.
    TVantrelContext* context = FRenderer ? FRenderer->EngineContext() : nullptr;
    if (!context)
        return;
    context->BindDefaultBuffer();
    context->BeginSceneRendering();
}

void TVantrelRenderPassController::UnbindRenderer() {
    TVantrelContext* context = FRenderer ? FRenderer->EngineContext() : nullptr;
    if (!context)
        return;
    context->EndSceneRendering();
    context->UnbindDefaultBuffer();
}

// Makes this pass's renderer the viewport's current one and opens its scene. The renderer stays
// current after EndRenderPassRendering, so the next pass finds it as its previous renderer and can
// read this pass's picture.
void TVantrelRenderPassController::BeginRenderPassRendering(TContext3D*, TAlphaColor, float, std::uint32_t) {
    if (!FViewport || !FRenderer || !FRenderer->SharedContext())
        return;
    // Has to be read before the next line, or the pass would note its own renderer as the previous
    // one.
    FPreviousRenderer = FViewport->GetCurrentRenderer();
    FViewport->SetCurrentRenderer(FRenderer);
    FViewport->ApplyLightSettings(FRenderer->SharedContext());
    BindRenderer();
}

void TVantrelRenderPassController::EndRenderPassRendering(TContext3D*) {
    if (FRenderer && FRenderer->SharedContext())
        UnbindRenderer();
}

TPoint TVantrelRenderPassController::ComputeRenderingSize(TContext3D*, int, int) {
    // The renderer is made at the size the pass's settings draw at (RendererSize): a pass draws
    // its whole target and nothing beyond it, whatever sets its scale.
    TContext3D* context = FRenderer ? FRenderer->SharedContext() : nullptr;
    if (!context)
        return {0, 0};
    return {context->Width(), context->Height()};
}

// The handlers nest: OnBeginRender, OnBeginSetup, the drawing, OnEndSetup, OnEndRender. The
// outside scope covers just the handler, and the pass's own setup runs after it has closed.
void TVantrelRenderPassController::DoOnBeginRenderPassEvent(TContext3D*, int AIteration, TRenderPass* APass) {
    if (OnBeginRender && FRenderer) {
        Gl::TOutsideGlCode outside;
        OnBeginRender(this, FRenderer->SharedContext(), AIteration, APass);
    }
    DoOnBeginRenderPassSetup(AIteration, APass);
}

void TVantrelRenderPassController::DoOnEndRenderPassEvent(TContext3D*, int AIteration, TRenderPass* APass) {
    DoOnEndRenderPassSetup(AIteration, APass);
    if (OnEndRender && FRenderer) {
        Gl::TOutsideGlCode outside;
        OnEndRender(this, FRenderer->SharedContext(), AIteration, APass);
    }
}

void TVantrelRenderPassController::DoOnBeginRenderPassSetup(int AIteration, TRenderPass* APass) {
    // Makes GetViewMatrix read the camera afresh for this iteration, since the camera may have
    // moved since the last one.
    FRecalcViewMatrix = true;
    TContext3D* context = FRenderer ? FRenderer->SharedContext() : nullptr;
    if (!context)
        return;
    // Saved before a handler can change the camera, as DoOnEndRenderPassSetup puts it back from
    // here.
    FPrevViewMatrix = context->CurrentCameraMatrix();
    FPrevProjMatrix = context->CurrentProjectionMatrix();
    ApplyBackgroundColor();
    if (OnBeginSetup) {
        Gl::TOutsideGlCode outside;
        OnBeginSetup(this, context, AIteration, APass);
    }
}

void TVantrelRenderPassController::DoOnEndRenderPassSetup(int AIteration, TRenderPass* APass) {
    TContext3D* context = FRenderer ? FRenderer->SharedContext() : nullptr;
    // Comes before the camera is put back, so the handler still sees the context as the pass left
    // it.
    if (OnEndSetup && FRenderer) {
        Gl::TOutsideGlCode outside;
        OnEndSetup(this, context, AIteration, APass);
    }
    FRecalcViewMatrix = true;
    if (context)
        context->SetCameraMatrix(FPrevViewMatrix);
}

// Draws one rectangle with the pass material into the context of the pass's own renderer; the
// context passed in is not used, and the texture is just checked for null. The scene and the
// blending it opens or changes are put back on the normal way out and on an exception alike.
void TVantrelRenderPassController::RenderToContext(TContext3D*, TTexture* ATexture, const TRectF& ARect,
                                                   const TPointF&) {
    TVantrelContext* context = FRenderer ? FRenderer->EngineContext() : nullptr;
    if (!FRenderer || !FRenderer->SharedContext())
        return;
    const bool designing = TVantrelContext::IsDesignTime();
    // These checks throw before the scene is begun, so there is nothing to close. At design time
    // they are skipped, and a missing material then draws nothing instead of throwing.
    if (!designing) {
        if (FMethod == TRenderPassMethod::RenderListToFBO)
            throw Exception("TRenderPassMethod.RenderListToFBO failed - unsupported for rendering branch");
        if (FMethod != TRenderPassMethod::RectToFBO)
            throw Exception("TRenderPassMethod.<unknown> failed - unsupported for rendering branch");
        if (!ATexture)
            throw Exception("RenderToContext failed - invalid destination texture");
    }
    if (!context || !context->BeginSceneRendering())
        return;
    try {
        const TPoint size{static_cast<int>(ARect.Width()), static_cast<int>(ARect.Height())};
        // The buffers are kept between calls and made again when the rectangle's size in whole
        // pixels changes.
        if (!FRectVBuffer || size != FRectLastSize) {
            FRectVBuffer.reset();
            FRectIBuffer.reset();
            FRectLastSize = size;
            FRectVBuffer = std::make_unique<TVertexBuffer>(
                TVertexFormats{TVertexFormat::Vertex, TVertexFormat::TexCoord0}, 4);
            // Top left, top right, bottom left, bottom right: the order in which a triangle strip
            // of four vertices covers a rectangle. The texture's row coordinate is 1 at the top
            // and 0 at the bottom.
            const TPointF corners[4][2] = {{{ARect.Left, ARect.Top}, {0, 1}},
                                           {{ARect.Right, ARect.Top}, {1, 1}},
                                           {{ARect.Left, ARect.Bottom}, {0, 0}},
                                           {{ARect.Right, ARect.Bottom}, {1, 0}}};
            for (int i = 0; i < 4; ++i) {
                FRectVBuffer->SetVertex(i, TPoint3D{corners[i][0].X, corners[i][0].Y, 0});
                FRectVBuffer->SetTexCoord(0, i, corners[i][1]);
            }
            // The strip takes its four vertices in order, so the index buffer is made with no
            // entries.
            FRectIBuffer = std::make_unique<TIndexBuffer>(0, TIndexFormat::UInt16);
            ++FRectangleBuilds;
        }
        auto* material = dynamic_cast<TVantrelRenderPassMaterial*>(TMaterialSource::ValidMaterial(FShader));
        if (!material) {
            if (!designing)
                throw Exception("pass-controller: failed to render to context - missing material shader");
        } else {
            context->SetMatrix(TMatrix3D::Identity);
            context->SetContextStates({TContextState::cs2DScene, TContextState::csZTestOff,
                                       TContextState::csZWriteOff, TContextState::csScissorOff,
                                       TContextState::csFrontFace});
            // Kept so that the blending of this pass does not carry over into what is drawn next
            // in the same context.
            const TBlendSettings saved = context->GetBlendings();
            // The rectangle is in pixels of the 2D scene: while it draws, the pass material's
            // model-view-projection takes it to the whole target, whatever camera is set.
            FScreenMatrix = ScreenProjection(ARect);
            // From here until it is cleared, GetCurrentModelViewProjectionMatrix answers with the
            // screen matrix just set. It is cleared on an exception too, or later drawing with the
            // camera would be projected as a flat rectangle.
            FDrawingRectangle = true;
            try {
                context->SetBlendings(FBlendings);
                context->DirectDrawPrimitives(TVantrelPrimitivesKind::TriangleStrip, FRectVBuffer->Buffer(),
                                              FRectIBuffer->Buffer(), FRectVBuffer->GetVertexDeclarations(),
                                              static_cast<int>(FRectVBuffer->VertexSize()), 4,
                                              static_cast<int>(FRectIBuffer->IndexSize()), 0);
            } catch (...) {
                FDrawingRectangle = false;
                context->SetBlendings(saved);
                throw;
            }
            FDrawingRectangle = false;
            context->SetBlendings(saved);
        }
    } catch (...) {
        context->EndSceneRendering();
        throw;
    }
    context->EndSceneRendering();
}

// ---------------------------------------------------------------------------------------
// Matrices

TMatrix3D TVantrelRenderPassController::GetViewMatrix() {
    return GetViewMatrix(FRenderer ? FRenderer->SharedContext() : nullptr);
}

// The result is kept until FRecalcViewMatrix is set again, so calls within one iteration agree.
// The viewport's camera comes first, then the camera matrix of the pass's own context, then that
// of the given one, and last the identity.
TMatrix3D TVantrelRenderPassController::GetViewMatrix(TContext3D* AContext) {
    if (FRecalcViewMatrix) {
        TCamera* camera = FViewport ? FViewport->GetRenderCamera() : nullptr;
        TContext3D* own = FRenderer ? FRenderer->SharedContext() : nullptr;
        if (camera)
            FViewMatrix = camera->CameraMatrix();
        else if (own)
            FViewMatrix = own->CurrentCameraMatrix();
        else if (AContext)
            FViewMatrix = AContext->CurrentCameraMatrix();
        else
            FViewMatrix = TMatrix3D::Identity;
        FRecalcViewMatrix = false;
    }
    return FViewMatrix;
}

TMatrix3D TVantrelRenderPassController::GetProjectionMatrix() {
    return GetProjectionMatrix(FRenderer ? FRenderer->SharedContext() : nullptr);
}

// Kept until FRecalcProjMatrix is set, like the view matrix. A pass with a size of its own needs
// its own projection, since the viewport's has the viewport's aspect; other passes take the
// current one of their renderer's context and, without such a context, keep the last value.
TMatrix3D TVantrelRenderPassController::GetProjectionMatrix(TContext3D*) {
    if (FRecalcProjMatrix) {
        if (FOverwriteViewportSize) {
            TCamera* camera = FViewport ? FViewport->GetRenderCamera() : nullptr;
            const float angle = FViewport ? (camera ? camera->AngleOfView() : 45.0f) : 45.0f;
            // A size of 1024 x 512 gives 2; a height of 0 gives 1 instead of a division by zero.
            const float aspect =
                FViewportSize.Y == 0 ? 1.0f : float(FViewportSize.X) / float(FViewportSize.Y);
            // The camera's angle is in degrees and the function wants radians: 45 becomes about
            // 0.785. Depth runs from 1 to 1000.
            FProjMatrix =
                TMatrix3D::CreatePerspectiveFovRH(angle * 3.14159265358979f / 180.0f, aspect, 1.0f, 1000.0f);
        } else if (TContext3D* own = FRenderer ? FRenderer->SharedContext() : nullptr) {
            FProjMatrix = own->CurrentProjectionMatrix();
        }
        FRecalcProjMatrix = false;
    }
    return FProjMatrix;
}

// False means that there is no camera, and AAngle is then left as it was.
bool TVantrelRenderPassController::PassAngleOfView(float& AAngle) const {
    TCamera* camera = FViewport ? FViewport->GetRenderCamera() : nullptr;
    if (camera)
        AAngle = camera->AngleOfView();
    return camera != nullptr;
}

// Sets the view, which may be other than the camera's own, together with the angle of the
// viewport's camera where the context can take one. AContext must not be null.
void TVantrelRenderPassController::SetPassCamera(TContext3D* AContext, const TMatrix3D& AView) const {
    AContext->SetCameraMatrix(AView);
    float angle = 0;
    if (auto* context = dynamic_cast<TVantrelContext*>(AContext); context && PassAngleOfView(angle))
        context->SetCameraAngleOfView(angle);
}

void TVantrelRenderPassController::SetupMatrices(TContext3D* AContext) {
    if (!AContext)
        return;
    // Both matrices are fetched before the context is changed, because either may be read from the
    // context's current state.
    const TMatrix3D view = GetViewMatrix(AContext);
    const TMatrix3D projection = GetProjectionMatrix(AContext);
    if (SetsProjectionMatrix())
        AContext->SetProjectionMatrix(projection);
    SetPassCamera(AContext, view);
    // View first, then projection, as points are rows. GetTextureMatrix hands this out, so
    // SetupMatrices must run before it is asked for the present camera.
    FTextureMatrix = view * projection;
}

// Reads the viewport's camera directly, past the cached view matrix. Without a camera the context
// keeps what it has.
void TVantrelRenderPassController::ApplyRenderCamera(TVantrelContext* AContext) const {
    if (TCamera* camera = FViewport ? FViewport->GetRenderCamera() : nullptr) {
        AContext->SetCameraMatrix(camera->CameraMatrix());
        AContext->SetCameraAngleOfView(camera->AngleOfView());
    }
}

// Asks a pass known just by its interface. Null, or a pass of another family than this controller,
// gives false.
bool TVantrelRenderPassController::Offers(IVantrelRenderPassController* APass, TPassOutputKind AKind) {
    const auto* pass = dynamic_cast<const TVantrelRenderPassController*>(APass);
    return pass && pass->Offers(AKind);
}

} // namespace Vantrel
