// The smooth camera rig in form files: its camera and viewport by name, fixed up once the form is
// read, and its two hooks bound to handlers of the form by name.
#include "lib/Vantrel.Engine.h"
#include "lib/rendering/Vantrel.Camera.h"
#include "lib/rendering/Vantrel.Viewport.h"

#include "ManualClock.h"
#include "platform/objects/Platform.FormEvents.h"
#include "platform/objects/Platform.Json.h"
#include "platform/objects/Platform.Streaming.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace Vantrel;
using namespace Platform;

namespace {

// A form whose handlers the rig's hooks name: the one before every eased value puts a rotation at
// 90 degrees, the one after notes what was eased.
class TRigFormRoot : public TFmxObject {
    PLATFORM_CLASS(TRigFormRoot, TFmxObject)
public:
    using TFmxObject::TFmxObject;
    // AValue is a reference, so what is written here is what the rig goes on easing from. Control
    // types other than scctRotateY pass through unchanged.
    void RigBeforeModify(TObject*, TVantrelSmoothCameraControlType AType, float& AValue) {
        if (AType == scctRotateY)
            AValue = 90;
    }
    void RigAfterModify(TObject*, TVantrelSmoothCameraControlType AType, float& AValue) {
        After.push_back({AType, AValue});
    }
    // Takes only a sender, unlike the rig's hooks. It is registered all the same, so that binding
    // it to OnAfterModify fails on its signature and not on a missing name.
    void Clicked(TObject*) {}
    // The viewport's own mouse handlers note what they hear.
    void ViewportMouseDown(TObject*, TMouseButton, TShiftState, float, float) { Heard.push_back("down"); }
    void ViewportMouseUp(TObject*, TMouseButton, TShiftState, float, float) { Heard.push_back("up"); }
    void ViewportMouseMove(TObject*, TShiftState, float, float) { Heard.push_back("move"); }
    // The handled flag is left untouched here, so the true that the tests see after a wheel event
    // comes from the rig.
    void ViewportMouseWheel(TObject*, TShiftState, int, bool&) { Heard.push_back("wheel"); }

    struct TNote {
        TVantrelSmoothCameraControlType Type;
        float Value;
    };
    // Grows with every eased value; the round-trip test reads the last entry after a single tick.
    std::vector<TNote> After;
    // The order of the entries matters: the test compares the whole list with down, move, up,
    // wheel.
    std::vector<std::string> Heard;
};

} // namespace

PLATFORM_IMPLEMENT_CLASS(TRigFormRoot, "Tests.RigForms") {}

namespace {

// Viewport1 holds Camera1 and Rig1; ARigSettings go into Rig1's object.
std::string RigFormText(const std::string& ARigSettings) {
    // Empty settings also leave out the comma, which keeps the JSON valid. The rig is written as
    // disabled, and the test that needs a tick calls DoOnTimer itself.
    return R"({"Class": "TRigFormRoot", "Name": "RigForm", "Children": [
 {"Class": "TVantrelViewport", "Name": "Viewport1", "Children": [
  {"Class": "TVantrelCamera", "Name": "Camera1"},
  {"Class": "TVantrelSmoothCameraController", "Name": "Rig1", "Enabled": false)" +
           (ARigSettings.empty() ? "" : ", " + ARigSettings) + "}]}]}";
}

// Reads forms from text and keeps them alive for the length of one test. Handlers are registered
// once for the suite, under the names the form texts use; the engine is set up and taken down
// around each test.
class RigForms : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The reader can bind a hook only to a name registered here, and the registered method's
        // signature has to fit the event. The string is what form texts hold and what writing a
        // form puts out again.
        RegisterFormHandler("RigBeforeModify", &TRigFormRoot::RigBeforeModify);
        RegisterFormHandler("RigAfterModify", &TRigFormRoot::RigAfterModify);
        RegisterFormHandler("Clicked", &TRigFormRoot::Clicked);
        RegisterFormHandler("ViewportMouseDown", &TRigFormRoot::ViewportMouseDown);
        RegisterFormHandler("ViewportMouseUp", &TRigFormRoot::ViewportMouseUp);
        RegisterFormHandler("ViewportMouseMove", &TRigFormRoot::ViewportMouseMove);
        RegisterFormHandler("ViewportMouseWheel", &TRigFormRoot::ViewportMouseWheel);
    }
    void SetUp() override { Initialize(); }
    void TearDown() override {
        // The forms have to be freed while the engine is still initialized. Left to the fixture's
        // destructor, they would go only after Finalize.
        Roots.clear();
        Finalize();
    }

    TRigFormRoot* Read(const std::string& AText) {
        // The form is put into Roots before it is read, so it is still freed if the read throws.
        // The returned pointer stays valid until TearDown, also when later reads make the vector
        // grow.
        Roots.emplace_back(Create<TRigFormRoot>(nullptr));
        ReadComponentText(AText, Roots.back().get());
        return Roots.back().get();
    }
    static TVantrelSmoothCameraController* RigOf(TComponent* ARoot) {
        return dynamic_cast<TVantrelSmoothCameraController*>(ARoot->FindComponent("Rig1"));
    }
    // Gives the message of the exception a read throws, or "no error", so a read that wrongly
    // succeeds shows up as a plain mismatch of texts. The partly read form is freed on return,
    // which also exercises the teardown of a rig that was only half linked.
    static std::string ReadError(const std::string& AText) {
        TObjectPtr<TRigFormRoot> root(Create<TRigFormRoot>(nullptr));
        try {
            ReadComponentText(AText, root.get());
        } catch (const Exception& e) {
            return e.Message();
        }
        return "no error";
    }

    VantrelTest::TManualClock Clock;
    std::vector<TObjectPtr<TRigFormRoot>> Roots;
};

} // namespace

TEST_F(RigForms, TheRigPublishesItsCameraViewportAndHooks) {
    // The class information is enough here; no rig is created.
    const TClassInfo* rig = TVantrelSmoothCameraController::StaticClass();
    for (const char* name : {"Camera", "Viewport"}) {
        const TPropertyInfo* property = rig->FindProperty(name);
        ASSERT_NE(property, nullptr) << name;
        EXPECT_EQ(property->Kind(), TPropertyKind::Object) << name;
        // A form can set the reference only through a writable property.
        EXPECT_FALSE(property->ReadOnly()) << name;
    }
    for (const char* name : {"OnBeforeModify", "OnAfterModify"})
        EXPECT_NE(FindFormEvent(rig, name), nullptr) << name;
}

// Goes through one form in three stages: the links and hooks work after reading, they are written
// as names, and the written text reads back to the same form.
TEST_F(RigForms, ReferencesAndHooksAreReadWrittenAndReadAgain) {
    TRigFormRoot* form = Read(RigFormText(R"("Camera": "Camera1", "Viewport": "Viewport1",
        "OnBeforeModify": "RigBeforeModify", "OnAfterModify": "RigAfterModify")"));
    TVantrelSmoothCameraController* rig = RigOf(form);
    ASSERT_NE(rig, nullptr);
    auto* camera = dynamic_cast<TVantrelCamera*>(form->FindComponent("Camera1"));
    auto* viewport = dynamic_cast<TVantrelViewport*>(form->FindComponent("Viewport1"));
    EXPECT_EQ(rig->Camera(), camera);
    EXPECT_EQ(camera->Parent(), rig) << "the camera hangs on the rig";
    EXPECT_EQ(camera->Target(), rig);
    EXPECT_EQ(rig->Viewport(), viewport);

    // The viewport's wheel is the rig's now: it zooms.
    bool handled = false;
    viewport->OnMouseWheel(viewport, {}, 100, handled);
    EXPECT_TRUE(handled);
    EXPECT_FLOAT_EQ(rig->Impulse().Z, 15.0f);

    // The hook before puts the rotation at 90 degrees, and the tick eases on from there.
    rig->SetImpulse({10, 0, 0});
    Clock.AdvanceMs(1000);
    rig->DoOnTimer(rig);
    // The start is the 90 the hook wrote, not the angle the rig had. With ln 10 about 2.3026, the
    // root of 1.5 times that is about 1.8585, and 15 times the root adds about 27.88, so the angle
    // ends near 117.88 degrees.
    const float eased = 90 + 15 * std::sqrt(1.5f * std::log(10.0f));
    EXPECT_NEAR(rig->RotationAngle()->Y(), eased, 1e-3f);
    ASSERT_FALSE(form->After.empty());
    EXPECT_EQ(form->After.back().Type, scctRotateY) << "the hook after sees every eased value";
    EXPECT_NEAR(form->After.back().Value, eased, 1e-3f);

    const std::string written = WriteComponentText(form);
    const auto json = TJSONValue::ParseJSONValue(written);
    // Points into the tree held by json, so it must not be used once json is gone.
    const TJSONObject* stored = nullptr;
    // A std::function, because the lambda has to call itself by name for the children. It visits
    // the whole tree without stopping at a match, which is fine as long as the name Rig1 occurs
    // once.
    std::function<void(const TJSONObject&)> find = [&](const TJSONObject& AObject) {
        if (const auto* name = AObject.GetValue<TJSONString>("Name"); name && name->Text() == "Rig1")
            stored = &AObject;
        if (const auto* children = AObject.GetValue<TJSONArray>("Children"))
            for (const auto& child : *children)
                find(static_cast<const TJSONObject&>(*child));
    };
    find(static_cast<const TJSONObject&>(*json));
    ASSERT_NE(stored, nullptr) << written;
    // References and hooks alike are expected as strings: the name of the component or of the
    // registered handler.
    const std::pair<const char*, const char*> expected[] = {{"Camera", "Camera1"},
                                                            {"Viewport", "Viewport1"},
                                                            {"OnBeforeModify", "RigBeforeModify"},
                                                            {"OnAfterModify", "RigAfterModify"}};
    for (const auto& [key, value] : expected) {
        const auto* text = stored->GetValue<TJSONString>(key);
        ASSERT_NE(text, nullptr) << key << " in " << written;
        EXPECT_EQ(text->Text(), value);
    }

    TRigFormRoot* again = Read(written);
    TVantrelSmoothCameraController* rigAgain = RigOf(again);
    ASSERT_NE(rigAgain, nullptr);
    // The comparison is with the second form's own components, so a reference that still led to
    // the first form would fail, though the names are equal.
    EXPECT_EQ(rigAgain->Camera(), again->FindComponent("Camera1"));
    EXPECT_EQ(rigAgain->Viewport(), again->FindComponent("Viewport1"));
    EXPECT_TRUE(static_cast<bool>(rigAgain->OnBeforeModify));
    // Comparing the full texts also covers settings that the checks above do not look at one by
    // one.
    EXPECT_EQ(WriteComponentText(again), written) << "a second round trip changes nothing";
}

// Each message has to name the component and the property, whether the name is unknown, the
// component is of the wrong class, or the handler cannot be bound.
TEST_F(RigForms, WrongReferencesAndHandlersNameThePlace) {
    struct TCase {
        const char* Settings;
        const char* Message;
    };
    // RigBeforeModfy is misspelled on purpose, to give a name that nobody registered. Clicked is
    // registered, yet ends in the same "not found" message because its signature does not fit.
    const TCase cases[] = {
        {R"("Camera": "Camera2")", R"(Error reading Rig1.Camera: component "Camera2" not found)"},
        {R"("Viewport": "Viewport2")", R"(Error reading Rig1.Viewport: component "Viewport2" not found)"},
        {R"("Camera": "Viewport1")", "Error reading Rig1.Camera: Invalid property value: a TVantrelViewport "
                                     "cannot be assigned to Camera"},
        {R"("Viewport": "Camera1")", "Error reading Rig1.Viewport: Invalid property value: a TVantrelCamera "
                                     "cannot be assigned to Viewport"},
        // The camera already hangs on the rig when the viewport fails: it goes with the rig, once.
        {R"("Camera": "Camera1", "Viewport": "Camera1")",
         "Error reading Rig1.Viewport: Invalid property value: a TVantrelCamera cannot be assigned to "
         "Viewport"},
        {R"("OnBeforeModify": "RigBeforeModfy")",
         "Error reading Rig1.OnBeforeModify: Method RigBeforeModfy not found"},
        // A handler of another signature cannot take the value.
        {R"("OnAfterModify": "Clicked")", "Error reading Rig1.OnAfterModify: Method Clicked not found"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ReadError(RigFormText(c.Settings)), c.Message) << c.Settings;
}

namespace {

// The object the written form holds for the component named AName; nullptr when there is none.
const TJSONObject* RigFormObjectNamed(const TJSONObject& AObject, const std::string& AName) {
    // The object itself is tested before its children and the first match wins. The result points
    // into the caller's parsed tree and lives only as long as that tree.
    if (const auto* name = AObject.GetValue<TJSONString>("Name"); name && name->Text() == AName)
        return &AObject;
    if (const auto* children = AObject.GetValue<TJSONArray>("Children"))
        for (const auto& child : *children)
            if (const TJSONObject* found = RigFormObjectNamed(static_cast<const TJSONObject&>(*child), AName))
                return found;
    return nullptr;
}

// Event property first, handler name second. The same table builds the form text and checks the
// written one, and each handler name must also be registered in SetUpTestSuite.
const std::pair<const char*, const char*> VIEWPORT_MOUSE_HANDLERS[] = {
    {"OnMouseDown", "ViewportMouseDown"},
    {"OnMouseUp", "ViewportMouseUp"},
    {"OnMouseMove", "ViewportMouseMove"},
    {"OnMouseWheel", "ViewportMouseWheel"}};

} // namespace

// A rig takes the viewport's four mouse events and calls the viewport's own handlers after its own
// handling: the form keeps those handlers' names, whether the rig was linked by the form or in
// code and whether the viewport's design camera holds the events too, and reading it back wires
// the same: the rig turns and zooms, and the viewport's handlers are still called.
TEST_F(RigForms, AViewportKeepsItsOwnMouseHandlersBesideALinkedRig) {
    struct TCase {
        const char* Name;
        bool LinkedInCode;
        bool DesignCamera;
    };
    for (const TCase& c : {TCase{"linked by the form", false, false}, TCase{"linked in code", true, false},
                           TCase{"beside the design camera", false, true}}) {
        SCOPED_TRACE(c.Name);
        // The setting is written only to turn the design camera off; the third case leaves it out
        // and relies on the viewport's default.
        std::string viewportSettings = c.DesignCamera ? "" : R"("UsingDesignCamera": false, )";
        // Each entry ends with a comma, which is valid because "Children" always follows the
        // settings.
        for (const auto& [event, handler] : VIEWPORT_MOUSE_HANDLERS)
            viewportSettings += "\"" + std::string(event) + "\": \"" + handler + "\", ";
        // Only the Viewport reference depends on the case; the rig gets its camera from the form
        // each time.
        const std::string text =
            R"({"Class": "TRigFormRoot", "Name": "RigForm", "Children": [
 {"Class": "TVantrelViewport", "Name": "Viewport1", )" +
            viewportSettings + R"("Children": [
  {"Class": "TVantrelCamera", "Name": "Camera1"},
  {"Class": "TVantrelSmoothCameraController", "Name": "Rig1", "Enabled": false, "Camera": "Camera1")" +
            (c.LinkedInCode ? "" : R"(, "Viewport": "Viewport1")") + "}]}]}";
        TRigFormRoot* form = Read(text);
        auto* viewport = dynamic_cast<TVantrelViewport*>(form->FindComponent("Viewport1"));
        ASSERT_NE(viewport, nullptr);
        // The viewport's own handlers are already bound by now, so the rig has to take over events
        // that are in use and keep what it finds there.
        if (c.LinkedInCode)
            RigOf(form)->SetViewport(viewport);

        // A left drag turns the rig, the wheel zooms; the viewport's handlers hear each step.
        const auto expectWired = [](TRigFormRoot* AForm) {
            TVantrelSmoothCameraController* rig = RigOf(AForm);
            auto* view = dynamic_cast<TVantrelViewport*>(AForm->FindComponent("Viewport1"));
            // A failed assertion leaves only this lambda, not the test around it.
            ASSERT_EQ(rig->Viewport(), view);
            AForm->Heard.clear();
            // Starts from zero so that the amounts below come from these events alone: the drag
            // from x 10 to x 16 gives 6, and the wheel step of 100 gives 15.
            rig->SetImpulse({});
            // The events are called directly, the way the viewport would raise them, so one call
            // has to reach both the rig and the form's handler.
            view->OnMouseDown(view, TMouseButton::mbLeft, {ssLeft}, 10, 10);
            view->OnMouseMove(view, {ssLeft}, 16, 10);
            view->OnMouseUp(view, TMouseButton::mbLeft, {ssLeft}, 16, 10);
            bool handled = false;
            view->OnMouseWheel(view, {}, 100, handled);
            EXPECT_TRUE(handled);
            EXPECT_FLOAT_EQ(rig->Impulse().X, 6.0f) << "the drag turns the rig";
            EXPECT_FLOAT_EQ(rig->Impulse().Z, 15.0f) << "the wheel zooms";
            EXPECT_EQ(AForm->Heard, (std::vector<std::string>{"down", "move", "up", "wheel"}));
        };
        expectWired(form);

        const std::string written = WriteComponentText(form);
        const auto json = TJSONValue::ParseJSONValue(written);
        const TJSONObject* stored = RigFormObjectNamed(static_cast<const TJSONObject&>(*json), "Viewport1");
        ASSERT_NE(stored, nullptr) << written;
        // While the rig is linked, the viewport's events lead to the rig first, yet the text must
        // name the form's handlers, or the next read would lose them.
        for (const auto& [event, handler] : VIEWPORT_MOUSE_HANDLERS) {
            const auto* name = stored->GetValue<TJSONString>(event);
            ASSERT_NE(name, nullptr) << event << " in " << written;
            EXPECT_EQ(name->Text(), handler);
        }

        TRigFormRoot* again = Read(written);
        // SetViewport is not called for this form, even in the case linked in code, so the link
        // must have been stored by the first write.
        expectWired(again);
        EXPECT_EQ(WriteComponentText(again), written) << "a second round trip changes nothing";
    }
}
