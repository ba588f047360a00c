// Form text of the engine's own components that no other target reads: the first byte picks the
// root. 0: a tree whose classes come from the text (viewport, sky box, cameras with their smooth
// controller, lights, the depth, shadow-map, blur, environment, reflection and refraction passes,
// dummies); 1, 2, 3: the text read into an inventory, a dialogue system or a skill system, whose
// items keep their name and parameter maps as JSON text inside the form. What reads is written,
// must read back, and the text read back must write the same.
#include "lib/gameplay/Vantrel.Utils.Dialogue.System.h"
#include "lib/gameplay/Vantrel.Utils.Inventory.h"
#include "lib/gameplay/Vantrel.Utils.SkillSystem.h"
#include "lib/pipeline/Vantrel.Controller.Passes.CustomBlur.h"
#include "lib/pipeline/Vantrel.Controller.Passes.CustomDepth.h"
#include "lib/pipeline/Vantrel.Controller.Passes.Environment.h"
#include "lib/pipeline/Vantrel.Controller.Passes.Reflection.h"
#include "lib/pipeline/Vantrel.Controller.Passes.Refraction.h"
#include "lib/pipeline/Vantrel.Controller.Passes.SMStoreDepth.h"
#include "lib/pipeline/Vantrel.Controller.Passes.VSMBlur.h"
#include "lib/pipeline/Vantrel.Controller.Passes.VSMStoreDepth.h"
#include "lib/rendering/Vantrel.Camera.h"
#include "lib/rendering/Vantrel.Light.h"
#include "lib/rendering/Vantrel.Viewport.h"
#include "lib/scene/Vantrel.Control.h"
#include "lib/scene/Vantrel.SkyBox.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/scene3d/Platform.Controls3D.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace Platform;
using namespace Vantrel;

namespace {

// A fresh root of the kind AKind picks (null: the text names its class), owned by AOwner.
TComponent* NewRoot(uint8_t AKind, TComponent* AOwner) {
    switch (AKind % 4) {
    case 1:
        return Platform::Create<TVantrelInventory>(AOwner);
    case 2:
        return Platform::Create<TVantrelDialogueSystem>(AOwner);
    case 3:
        return Platform::Create<TVantrelSkillSystem>(AOwner);
    }
    return nullptr;
}

// The text read under a new owner; the root read, or the one given.
TComponent* Read(std::string_view AText, uint8_t AKind, TComponent* AOwner) {
    TComponent* root = NewRoot(AKind, AOwner);
    return root ? ReadComponentText(AText, root) : ReadComponentText(AText, nullptr, AOwner);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    static const bool registered = [] {
        InitializeSceneControls();
        InitializeSkyBox();
        RegisterControls3DClasses();
        RegisterClasses(
            {TVantrelViewport::StaticClass(), TVantrelCamera::StaticClass(),
             TVantrelSmoothCameraController::StaticClass(), TVantrelLight::StaticClass(),
             TVantrelRenderPassEnvironment::StaticClass(), TVantrelRenderPassReflection::StaticClass(),
             TVantrelRenderPassRefraction::StaticClass(), TVantrelRenderPassCustomDepth::StaticClass(),
             TVantrelRenderPassSMStoreDepth::StaticClass(), TVantrelRenderPassVSMStoreDepth::StaticClass(),
             TVantrelRenderPassBlur::StaticClass(), TVantrelRenderPassVSMBlur::StaticClass()});
        return true;
    }();
    (void)registered;
    if (ASize < 1)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(AData + 1), ASize - 1);
    std::string written;
    try {
        auto owner = CreateOwned<TComponent>(nullptr);
        written = WriteComponentText(Read(text, AData[0], owner.get()));
    } catch (const Exception&) {
        return 0;
    }
    auto owner = CreateOwned<TComponent>(nullptr);
    TComponent* back = Read(written, AData[0], owner.get());
    if (WriteComponentText(back) != written)
        std::abort();
    return 0;
}
