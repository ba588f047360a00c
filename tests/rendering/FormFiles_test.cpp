// Cameras, rigs and lights written to form files and read back by class name.
#include "lib/Vantrel.Engine.h"
#include "lib/rendering/Vantrel.Camera.h"
#include "lib/rendering/Vantrel.Light.h"

#include "platform/objects/Platform.Streaming.h"

#include <gtest/gtest.h>

using namespace Vantrel;
using namespace Platform;

namespace {

// Writes the component as text and reads a new one from it, owned by AOwner. The result is null
// when the text does not give a T; the failure is then recorded with the text, but the null still
// reaches the caller, which has to stop on it. ASSERT_NE cannot do that here, as it only works in
// functions returning void.
template <class T> T* RoundTrip(T* AComponent, TComponent* AOwner) {
    const std::string text = WriteComponentText(AComponent);
    auto* copy = dynamic_cast<T*>(ReadComponentText(text, nullptr, AOwner));
    EXPECT_NE(copy, nullptr) << text;
    return copy;
}

// Form files know the classes by name once the engine has started.
class RenderingFormFiles : public ::testing::Test {
protected:
    void SetUp() override { Initialize(); }
    // Each test's owner is a local, so the components are gone before the engine shuts down.
    void TearDown() override { Finalize(); }
};

} // namespace

TEST_F(RenderingFormFiles, CameraRigAndLightKeepTheirSettings) {
    TObjectPtr<TComponent> owner = CreateOwned<TComponent>(nullptr);

    auto* camera = Create<TVantrelCamera>(owner.get());
    camera->SetFOV(60);
    // The fractions set in this test (0.25, 2.5 and 1.5) are exact as floats, so they can be
    // compared without a tolerance.
    camera->SetNearPlane(0.25f);
    camera->SetFarPlane(500);
    auto* cameraCopy = RoundTrip(camera, owner.get());
    ASSERT_NE(cameraCopy, nullptr);
    EXPECT_EQ(cameraCopy->FOV(), 60.0f);
    EXPECT_EQ(cameraCopy->NearPlane(), 0.25f);
    EXPECT_EQ(cameraCopy->FarPlane(), 500.0f);

    auto* rig = Create<TVantrelSmoothCameraController>(owner.get());
    rig->SetDampingRotate(2.5f);
    rig->SetLimitZoomMin(-40);
    rig->SetInterval(20);
    rig->SetShowController(true);
    auto* rigCopy = RoundTrip(rig, owner.get());
    ASSERT_NE(rigCopy, nullptr);
    EXPECT_EQ(rigCopy->DampingRotate(), 2.5f);
    EXPECT_EQ(rigCopy->LimitZoomMin(), -40.0f);
    // Not set above, so the copy must show the starting value.
    EXPECT_EQ(rigCopy->LimitZoomMax(), -1.0f);
    EXPECT_EQ(rigCopy->GetInterval(), 20);
    EXPECT_TRUE(rigCopy->ShowController());
    EXPECT_EQ(rigCopy->Types(), rig->Types());
    // The eased motions are stored as they are, none at all included.
    for (const TVantrelSmoothCameraControlTypes types :
         {TVantrelSmoothCameraControlTypes{scctZoom, scctShiftY}, TVantrelSmoothCameraControlTypes{}}) {
        rig->SetTypes(types);
        auto* typesCopy = RoundTrip(rig, owner.get());
        ASSERT_NE(typesCopy, nullptr);
        EXPECT_EQ(typesCopy->Types(), types);
    }
    // The loop's last pass left the types empty, so the text holds "[]" for them. The two
    // characters are replaced by a list with one unknown name, which reading must refuse rather
    // than skip.
    const std::string text = WriteComponentText(rig);
    EXPECT_THROW(ReadComponentText(text.substr(0, text.find("[]")) + "[\"scctSpin\"]" +
                                       text.substr(text.find("[]") + 2),
                                   nullptr, owner.get()),
                 Exception);

    auto* light = Create<TVantrelLight>(owner.get());
    light->SetIntensity(3);
    light->SetScatteringDecay(1.5f);
    light->SetLightType(TLightType::Spot);
    auto* lightCopy = RoundTrip(light, owner.get());
    ASSERT_NE(lightCopy, nullptr);
    EXPECT_EQ(lightCopy->GetIntensity(), 3.0f);
    EXPECT_EQ(lightCopy->GetScatteringDecay(), 1.5f);
    EXPECT_EQ(lightCopy->GetScatteringDensity(), 0.84f);
    EXPECT_EQ(lightCopy->LightType(), TLightType::Spot);
}

// A number set to 0 is written and reads back as 0, not as the value a new object starts with:
// every float property of the rig and the light, one at a time.
TEST_F(RenderingFormFiles, FloatSettingsOfZeroReadBackAsZero) {
    TObjectPtr<TComponent> owner = CreateOwned<TComponent>(nullptr);
    for (const TClassInfo* info :
         {TVantrelSmoothCameraController::StaticClass(), TVantrelLight::StaticClass()}) {
        for (const TPropertyInfo* property : info->GetProperties()) {
            // Leaves out properties that cannot be set and those that are not written to form
            // files.
            if (property->Kind() != TPropertyKind::Float || property->ReadOnly() || !property->Streamable())
                continue;
            // A fresh component for each property keeps all other settings at their starting
            // values, so a failure points at one property. A new light's scattering decay is 1,
            // for example, and a zero lost on the way would read back as 1.
            TComponent* component = static_cast<TComponent*>(CreateInstance(info, owner.get()));
            property->SetAs<float>(component, 0.0f);
            // T is TComponent here, so the cast in RoundTrip accepts any component and the value
            // is what gets tested.
            TComponent* copy = RoundTrip(component, owner.get());
            ASSERT_NE(copy, nullptr);
            EXPECT_EQ(property->GetAs<float>(copy), 0.0f) << info->Name << "." << property->Name();
        }
    }
}
