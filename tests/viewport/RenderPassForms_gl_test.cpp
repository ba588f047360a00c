// Render passes in form files: every pass a user places reads and writes back its settings, its
// filters, its viewport and its events; a shadow-map pass declared beside the scene or under the
// viewport runs from the next frame and casts its shadow where the light puts it; wrong names give
// one line naming the place.
#include <gtest/gtest.h>

#include "FormFrame.h"
#include "GlFixture.h"
#include "NoEmbeddedPasses.h"
#include "OffscreenForms.h"
#include "TestPictures.h"
#include "lib/Vantrel.Engine.h"
#include "lib/context/Vantrel.Context.h"
#include "lib/pipeline/Vantrel.Controller.Passes.CustomBlur.h"
#include "lib/pipeline/Vantrel.Controller.Passes.Environment.h"
#include "lib/pipeline/Vantrel.Controller.Passes.GlobalIllumination.h"
#include "lib/pipeline/Vantrel.Controller.Passes.Reflection.h"
#include "lib/pipeline/Vantrel.Controller.Passes.Refraction.h"
#include "lib/pipeline/Vantrel.Controller.Passes.SMStoreDepth.h"
#include "lib/pipeline/Vantrel.Controller.Passes.VSMBlur.h"
#include "lib/pipeline/Vantrel.Controller.Passes.VSMStoreDepth.h"
#include "lib/pipeline/Vantrel.Controller.Passes.Voxelize.h"
#include "lib/rendering/Vantrel.Light.h"
#include "lib/rendering/Vantrel.Viewport.h"
#include "platform/objects/Platform.FormEvents.h"
#include "platform/objects/Platform.Json.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/runtime/Platform.Log.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace Platform;
using namespace Vantrel;

// The form's handlers count the pass events they hear.
class TPassForm : public TForm {
    PLATFORM_CLASS(TPassForm, TForm)
public:
    using TForm::TForm;
    std::map<std::string, int> Heard;
    void PassSetUp(TObject*, TContext3D*, int, TRenderPass*) { ++Heard["PassSetUp"]; }
    void PassSetDown(TObject*, TContext3D*, int, TRenderPass*) { ++Heard["PassSetDown"]; }
    void PassBegan(TObject*, TContext3D*, int, TRenderPass*) { ++Heard["PassBegan"]; }
    void PassEnded(TObject*, TContext3D*, int, TRenderPass*) { ++Heard["PassEnded"]; }
};
PLATFORM_IMPLEMENT_CLASS(TPassForm, "Tests.RenderPassForms") {}

class TPassFormViewport : public TVantrelViewport {
    PLATFORM_CLASS(TPassFormViewport, TVantrelViewport)
public:
    using TVantrelViewport::DoRenderProc;
    using TVantrelViewport::TVantrelViewport;
};
PLATFORM_IMPLEMENT_CLASS(TPassFormViewport, "Tests.RenderPassForms") {}

constexpr int FRAME_SIZE = 96;

// Every pass class a form may name: the program registers them.
const std::vector<const TClassInfo*>& FormPassClasses() {
    static const std::vector<const TClassInfo*> classes = {
        TVantrelRenderPassBlur::StaticClass(),         TVantrelRenderPassCustomDepth::StaticClass(),
        TVantrelRenderPassSMStoreDepth::StaticClass(), TVantrelRenderPassVSMStoreDepth::StaticClass(),
        TVantrelRenderPassVSMBlur::StaticClass(),      TVantrelRenderPassReflection::StaticClass(),
        TVantrelRenderPassRefraction::StaticClass(),   TVantrelRenderPassEnvironment::StaticClass(),
        TVantrelRenderPassVoxelize::StaticClass(),     TVantrelRenderPassGlobalIllum::StaticClass(),
    };
    return classes;
}

// A ground 12 x 12 whose top is the plane y = 0 (y points down), a box standing on it at the
// origin, a directional light and a camera; APasses are components beside the scene, AUnder
// children of the viewport.
std::string PassSceneForm(const std::string& APasses, const std::string& AUnder = "",
                          const std::string& AMaterial = "") {
    return R"J({"Class": "TPassForm", "Name": "PassForm", "ClientWidth": 96, "ClientHeight": 96, "Children": [
 {"Class": "TPassFormViewport", "Name": "Viewport1", "Align": "Client", "RendererType": "LegacyRenderer",
  "Color": 4282400832, "Camera": "Camera1", "UsingDesignCamera": false, "Children": [
   {"Class": "TDummy", "Name": "Target1"},
   {"Class": "TVantrelCamera", "Name": "Camera1", "Position": {"Point": "(-7,-6,4)"}, "Target": "Target1"},
   {"Class": "TVantrelLight", "Name": "Sun", "LightType": "Directional", "Position": {"Point": "(0,-10,-10)"},
    "RotationAngle": {"Point": "(45,0,0)"}},
   {"Class": "TVantrelCube", "Name": "Ground", "Width": 12, "Height": 0.1, "Depth": 12, "MaterialSource": "Mat"},
   {"Class": "TVantrelCube", "Name": "Cube1", "Width": 1, "Height": 1.5, "Depth": 1, "MaterialSource": "Mat"},
   {"Class": "TVantrelLambertMaterialSource", "Name": "Mat", "UseTexture0": false, "Ambient": 4278190080,
    "Shadows": true)J" +
           AMaterial + R"J(})J" + (AUnder.empty() ? "" : ",\n" + AUnder) + R"J(
 ]})J" + (APasses.empty() ? "" : ",\n" + APasses) +
           R"J(
]})J";
}

class RenderPassFormsGl : public VantrelTest::TOffscreenFormsTest {
public:
    static void SetUpTestSuite() {
        VantrelTest::RequireGlContext();
        Vantrel::Initialize();
        RegisterClasses({TPassForm::StaticClass(), TPassFormViewport::StaticClass()});
        for (const TClassInfo* info : FormPassClasses())
            RegisterClass(info);
        RegisterFormHandler("PassSetUp", &TPassForm::PassSetUp);
        RegisterFormHandler("PassSetDown", &TPassForm::PassSetDown);
        RegisterFormHandler("PassBegan", &TPassForm::PassBegan);
        RegisterFormHandler("PassEnded", &TPassForm::PassEnded);
    }

protected:
    void TearDown() override {
        TOffscreenFormsTest::TearDown();
        while (CheckSynchronize()) {
        }
        VantrelTest::GlState().Reset();
    }

    TPassForm* Read(const std::string& AText) {
        auto* form = Create<TPassForm>(FApp.get());
        try {
            ReadComponentText(AText, form);
        } catch (...) {
            Free(form);
            throw;
        }
        return form;
    }
    // The message reading AText fails with; empty when it reads.
    std::string ReadError(const std::string& AText) {
        try {
            Free(Read(AText));
        } catch (const Exception& e) {
            return e.Message();
        }
        return {};
    }
    template <class T> static T* Find(TComponent* AForm, const char* AName) {
        return dynamic_cast<T*>(AForm->FindComponent(AName));
    }
    static TPassFormViewport* ViewportOf(TComponent* AForm) {
        return Find<TPassFormViewport>(AForm, "Viewport1");
    }
    // The light shines down whichever way the platform turns a positive angle.
    static TPoint3D SunDownwards(TComponent* AForm) {
        auto* sun = Find<TVantrelLight>(AForm, "Sun");
        if (sun->AbsoluteDirection().Y < 0)
            sun->RotationAngle()->SetX(-sun->RotationAngle()->X());
        return sun->AbsoluteDirection().ToPoint3D().Normalize();
    }
    // The record registered for APass in the registry of its viewport's context.
    static TRenderPass* RecordOf(TVantrelRenderPassController* APass) {
        auto* context = APass->Viewport()
                            ? dynamic_cast<TVantrelContext*>(APass->Viewport()->GetRenderContext())
                            : nullptr;
        if (!context || !context->RenderPasses())
            return nullptr;
        TRenderPass* const* found = context->RenderPasses()->Find(APass->RegistryKey());
        return found && *found && (*found)->Controller() == APass ? *found : nullptr;
    }
    // The green level of the frame where the ground point AAt shows (3 x 3 pixels averaged).
    static double GroundLevel(TVantrelViewport* AViewport, const TPoint3D& AAt) {
        return VantrelTest::GreenLevelAround(*AViewport->FrameBitmap(), AViewport->WorldToScreen(AAt));
    }
    static void Frame(TPassForm* AForm) {
        VantrelTest::DrawFormFrame(*AForm, *ViewportOf(AForm), FRAME_SIZE, FRAME_SIZE);
    }

    VantrelTest::TNoEmbeddedPasses NoEmbedded;
};

// ---------------------------------------------------------------------------------------
// Reading and writing back

// Each class with its own settings, and what the pass keeps of its own rules: a radial blur runs
// one iteration whatever it is given, and the environment pass is enabled again by the position
// a form it wrote holds after Enabled.
struct TPassFormCase {
    const char* Class;
    const char* Own;     // its own names, written before the controller's
    const char* Helpers; // components its own names refer to
    bool OneIteration;
    bool ReadsBackEnabled;
};

const TPassFormCase PASS_FORM_CASES[] = {
    {"TVantrelRenderPassBlur", "", "", true, false},
    {"TVantrelRenderPassCustomDepth", R"J("DepthMethod": "dmModelViewPosZ",)J", "", false, false},
    {"TVantrelRenderPassSMStoreDepth", R"J("DepthMethod": "dmMVPPosZ", "Light": "Sun",)J", "", false, false},
    {"TVantrelRenderPassVSMStoreDepth", R"J("DepthMethod": "dmModelViewPosZ", "Light": "Sun",)J", "", false,
     false},
    {"TVantrelRenderPassVSMBlur", R"J("VSMStoreDepth": "Moments",)J",
     R"J({"Class": "TVantrelRenderPassVSMStoreDepth", "Name": "Moments"},)J", true, false},
    {"TVantrelRenderPassReflection", "", "", false, false},
    {"TVantrelRenderPassRefraction", "", "", false, false},
    {"TVantrelRenderPassEnvironment", "", "", false, true},
    {"TVantrelRenderPassVoxelize", R"J("VoxelSize": 32,)J", "", false, false},
    {"TVantrelRenderPassGlobalIllum", R"J("VoxelGeometry": "Voxels",)J",
     R"J({"Class": "TVantrelRenderPassVoxelize", "Name": "Voxels", "VoxelSize": 32},)J", false, false},
};

// The controller's settings, each away from the value the pass starts with; ordinals at 0 and
// False are written all the same.
const char* const CONTROLLER_SETTINGS = R"J(
  "Id": "Custom-id", "Enabled": false, "_Type": "Post", "Method": "RectToFBO", "RenderProc": "ListRendering",
  "Iterations": 0, "ViewportWidth": 64, "ViewportHeight": 64, "OverwriteViewportSize": false,
  "ScaleViewportSize": true, "ViewportScale": 0, "OverwriteColor": true, "BackgroundColor": 4278255360,
  "AllowedControls": [{"DisplayName": "the box", "Control": "Cube1"}, {"Control": "Ground"}],
  "IgnoredControls": [{"Control": "Target1"}],
  "OnBeginSetup": "PassSetUp", "OnEndSetup": "PassSetDown", "OnBeginRender": "PassBegan", "OnEndRender": "PassEnded")J";

class PassFormRoundTripGl : public RenderPassFormsGl, public ::testing::WithParamInterface<TPassFormCase> {};

TEST_P(PassFormRoundTripGl, EverySettingIsWrittenAndReadBack) {
    const TPassFormCase& c = GetParam();
    const std::string pass = std::string(c.Helpers) + R"J({"Class": ")J" + c.Class +
                             R"J(", "Name": "Pass1", )J" + c.Own + CONTROLLER_SETTINGS + "}";
    TPassForm* form = Read(PassSceneForm(pass));
    auto* read = Find<TVantrelRenderPassController>(form, "Pass1");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->AllowedControls()->Count(), 2);
    EXPECT_EQ(read->AllowedControls()->Item(0)->Control(), form->FindComponent("Cube1"));
    EXPECT_EQ(read->AllowedControls()->Item(0)->DisplayName(), "the box");
    EXPECT_TRUE(read->IsControlIgnored(Find<TControl3D>(form, "Target1")));
    EXPECT_FALSE(read->IsControlIgnored(Find<TControl3D>(form, "Ground")));
    const std::string written = WriteComponentText(form);
    const auto json = TJSONValue::ParseJSONValue(written);
    const TJSONObject* object = nullptr;
    const auto* root = dynamic_cast<const TJSONObject*>(json.get());
    ASSERT_NE(root, nullptr);
    for (const auto& child : *dynamic_cast<const TJSONArray*>(root->GetValue("Children")))
        if (const auto* each = dynamic_cast<const TJSONObject*>(child.get());
            each && each->GetValue("Name") && each->GetValue("Name")->Value() == "Pass1")
            object = each;
    ASSERT_NE(object, nullptr) << written;

    // Every name given comes back with its value, the floating-point 0 excepted.
    const auto given = TJSONValue::ParseJSONValue("{" + std::string(c.Own) + CONTROLLER_SETTINGS + "}");
    for (const auto& pair : *dynamic_cast<const TJSONObject*>(given.get())) {
        SCOPED_TRACE(pair.Name());
        const TJSONValue* back = object->GetValue(pair.Name());
        if (pair.Name() == "ViewportScale") {
            EXPECT_EQ(back, nullptr) << "a floating-point 0 is left out";
        } else if (pair.Name() == "Iterations" && c.OneIteration) {
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(back->ToJSON(), "1");
        } else {
            ASSERT_NE(back, nullptr) << written;
            EXPECT_EQ(back->ToJSON(), pair.JsonValue()->ToJSON());
        }
    }
    EXPECT_EQ(object->GetValue("OutputTexture"), nullptr);
    EXPECT_EQ(object->GetValue("Viewport"), nullptr) << "a pass the form does not link stays unlinked";
    EXPECT_EQ(read->Viewport(), nullptr);

    // Read again, the same text.
    Free(form);
    TPassForm* again = Read(written);
    std::string expected = written;
    if (c.ReadsBackEnabled) {
        EXPECT_TRUE(Find<TVantrelRenderPassController>(again, "Pass1")->GetEnabled());
        expected.replace(expected.find(R"J("Enabled":false)J"), 15, R"J("Enabled":true)J");
    }
    EXPECT_EQ(WriteComponentText(again), expected);
}

INSTANTIATE_TEST_SUITE_P(Passes, PassFormRoundTripGl, ::testing::ValuesIn(PASS_FORM_CASES),
                         [](const auto& AInfo) { return std::string(AInfo.param.Class); });

// The environment and voxel passes start overwriting the viewport size: a form that turns that
// off keeps it off.
TEST_F(RenderPassFormsGl, EnvironmentAndVoxelPassesKeepAnOverwriteViewportSizeOfFalse) {
    TPassForm* form = Read(PassSceneForm(R"J(
 {"Class": "TVantrelRenderPassEnvironment", "Name": "Room"},
 {"Class": "TVantrelRenderPassVoxelize", "Name": "Voxels", "VoxelSize": 32})J"));
    for (const char* name : {"Room", "Voxels"}) {
        auto* pass = Find<TVantrelRenderPassController>(form, name);
        ASSERT_NE(pass, nullptr);
        EXPECT_TRUE(pass->OverwriteViewportSize()) << name;
        pass->SetOverwriteViewportSize(false);
    }
    const std::string written = WriteComponentText(form);
    Free(form);
    TPassForm* again = Read(written);
    for (const char* name : {"Room", "Voxels"})
        EXPECT_FALSE(Find<TVantrelRenderPassController>(again, name)->OverwriteViewportSize()) << name;
}

// A light's map keeps its reach through a form: distance, splits, split spread, bias and normal
// offset are read, written where they differ from the defaults and read back the same; values
// beyond their range are brought into it.
TEST_F(RenderPassFormsGl, AShadowMapsReachGoesThroughAForm) {
    TPassForm* form = Read(PassSceneForm(R"J(
 {"Class": "TVantrelRenderPassSMStoreDepth", "Name": "Near", "Distance": 150, "Splits": 2,
  "SplitSpread": 0.5, "Bias": 0.1, "NormalOffset": 2},
 {"Class": "TVantrelRenderPassVSMStoreDepth", "Name": "Wide", "Distance": -5, "Splits": 9,
  "SplitSpread": 3, "Bias": -1, "NormalOffset": -1},
 {"Class": "TVantrelRenderPassSMStoreDepth", "Name": "Plain"})J"));
    struct TReach {
        const char* Name;
        float Distance;
        int Splits;
        float Spread, Bias, NormalOffset;
    };
    const TReach reaches[] = {
        {"Near", 150, 2, 0.5f, 0.1f, 2}, {"Wide", 0, 4, 1, 0, 0}, {"Plain", 0, 4, 0.9f, 0.02f, 1}};
    const auto expectReach = [&](TComponent* AForm) {
        for (const TReach& r : reaches) {
            auto* pass = Find<TVantrelRenderPassLightDepth>(AForm, r.Name);
            ASSERT_NE(pass, nullptr) << r.Name;
            EXPECT_EQ(pass->Distance(), r.Distance) << r.Name;
            EXPECT_EQ(pass->Splits(), r.Splits) << r.Name;
            EXPECT_EQ(pass->SplitSpread(), r.Spread) << r.Name;
            EXPECT_EQ(pass->Bias(), r.Bias) << r.Name;
            EXPECT_EQ(pass->NormalOffset(), r.NormalOffset) << r.Name;
        }
    };
    expectReach(form);
    const std::string written = WriteComponentText(form);
    EXPECT_NE(written.find(R"J("Distance":150)J"), std::string::npos) << written;
    EXPECT_NE(written.find(R"J("Splits":2)J"), std::string::npos) << written;
    const std::size_t plain = written.find(R"J("Name":"Plain")J");
    ASSERT_NE(plain, std::string::npos);
    EXPECT_EQ(written.find(R"J("Splits")J", plain), std::string::npos) << "defaults are left out";
    Free(form);
    TPassForm* again = Read(written);
    expectReach(again);
    EXPECT_EQ(WriteComponentText(again), written);
}

// The variance blur starts with two draws although its type stays radial: a form keeps them, as
// it keeps the rest of the preset; a count the form gives otherwise follows the radial rule.
TEST_F(RenderPassFormsGl, AVarianceBlurKeepsItsPresetThroughAForm) {
    struct TCase {
        const char* Given;
        int Kept;
    };
    for (const TCase& c : {TCase{"", 2}, TCase{R"J("Iterations": 2, )J", 2},
                           TCase{R"J("Iterations": 4, )J", 1}, TCase{R"J("Iterations": 1, )J", 1}}) {
        SCOPED_TRACE(c.Given);
        const auto expectPreset = [&](TComponent* AForm) {
            auto* blur = Find<TVantrelRenderPassVSMBlur>(AForm, "Soft");
            ASSERT_NE(blur, nullptr);
            EXPECT_EQ(blur->Iterations(), c.Kept);
            EXPECT_EQ(blur->BlurType(), TPassBlurType::RadialBlur);
            EXPECT_EQ(blur->BlurAmount(), 5.0f);
            EXPECT_TRUE(blur->PingPongMode());
            EXPECT_EQ(blur->VSMStoreDepth(), AForm->FindComponent("Moments"));
        };
        TPassForm* form =
            Read(PassSceneForm(R"J({"Class": "TVantrelRenderPassVSMStoreDepth", "Name": "Moments"},
 {"Class": "TVantrelRenderPassVSMBlur", "Name": "Soft", )J" +
                               std::string(c.Given) + R"J("VSMStoreDepth": "Moments"})J"));
        expectPreset(form);
        const std::string written = WriteComponentText(form);
        EXPECT_NE(written.find(R"J("Iterations":)J" + std::to_string(c.Kept)), std::string::npos) << written;
        Free(form);
        TPassForm* again = Read(written);
        expectPreset(again);
        EXPECT_EQ(WriteComponentText(again), written);
        Free(again);
    }
}

// ---------------------------------------------------------------------------------------
// Running

struct TPlacement {
    const char* Name;
    bool UnderViewport;
};

class ShadowPassPlacementGl : public RenderPassFormsGl, public ::testing::WithParamInterface<TPlacement> {};

// The viewport is named before the light: the pass is linked once the light is in.
TEST_P(ShadowPassPlacementGl, APassReadFromAFormRegistersAndRunsEveryFrame) {
    const std::string pass =
        R"J({"Class": "TVantrelRenderPassSMStoreDepth", "Name": "SunShadow",)J" +
        std::string(GetParam().UnderViewport ? "" : R"J( "Viewport": "Viewport1",)J") +
        R"J( "Light": "Sun", "ViewportWidth": 128, "ViewportHeight": 128, "ViewportScale": 1})J";
    TPassForm* form = GetParam().UnderViewport
                          ? Read(PassSceneForm("", pass, R"J(, "MainShadowMapPass": "SunShadow")J"))
                          : Read(PassSceneForm(pass, "", R"J(, "MainShadowMapPass": "SunShadow")J"));
    auto* shadow = Find<TVantrelRenderPassSMStoreDepth>(form, "SunShadow");
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->Viewport(), static_cast<IVantrelRenderViewport*>(ViewportOf(form)));
    EXPECT_EQ(shadow->Light(), form->FindComponent("Sun"));
    EXPECT_NE(RecordOf(shadow), nullptr) << "registered as it is read";
    EXPECT_EQ(shadow->FrameCount(), 0u);
    for (int i = 0; i < 3; ++i)
        Frame(form);
    EXPECT_EQ(shadow->FrameCount(), 3u);
    ASSERT_NE(shadow->GetOutputTexture(), nullptr);
    EXPECT_EQ(shadow->GetOutputTexture()->Width(), 128) << "the form's map size";
    // Written back beside the scene, linked by name.
    const std::string written = WriteComponentText(form);
    EXPECT_NE(written.find(R"J("Viewport":"Viewport1")J"), std::string::npos) << written;
    Free(form);
    TPassForm* again = Read(written);
    auto* shadowAgain = Find<TVantrelRenderPassSMStoreDepth>(again, "SunShadow");
    Frame(again);
    EXPECT_EQ(shadowAgain->FrameCount(), 1u);
}

// A form leaves the scale out: the shadow maps keep their own size when they are linked (1024 or
// the form's), where once they took the viewport's; a depth pass without a size of its own takes
// the viewport's, as before.
TEST_P(ShadowPassPlacementGl, AMapWithoutAScaleKeepsItsOwnSize) {
    const std::string link = GetParam().UnderViewport ? "" : R"J(, "Viewport": "Viewport1")J";
    const std::string passes =
        R"J({"Class": "TVantrelRenderPassSMStoreDepth", "Name": "Unsized", "Light": "Sun")J" + link +
        R"J(},
 {"Class": "TVantrelRenderPassSMStoreDepth", "Name": "Sized", "Light": "Sun", "ViewportWidth": 256,
  "ViewportHeight": 256)J" +
        link + R"J(},
 {"Class": "TVantrelRenderPassCustomDepth", "Name": "Depth")J" +
        link + "}";
    TPassForm* form = GetParam().UnderViewport
                          ? Read(PassSceneForm("", passes, R"J(, "MainShadowMapPass": "Sized")J"))
                          : Read(PassSceneForm(passes, "", R"J(, "MainShadowMapPass": "Sized")J"));
    Frame(form);
    struct TExpected {
        const char* Name;
        int Size;
    };
    for (const TExpected& each :
         {TExpected{"Unsized", 1024}, TExpected{"Sized", 256}, TExpected{"Depth", FRAME_SIZE}}) {
        SCOPED_TRACE(each.Name);
        auto* pass = Find<TVantrelRenderPassController>(form, each.Name);
        ASSERT_NE(pass, nullptr);
        EXPECT_EQ(pass->FrameCount(), 1u);
        ASSERT_NE(pass->GetOutputTexture(), nullptr);
        EXPECT_EQ(pass->GetOutputTexture()->Width(), each.Size);
        EXPECT_EQ(pass->GetOutputTexture()->Height(), each.Size);
    }
}

INSTANTIATE_TEST_SUITE_P(Placements, ShadowPassPlacementGl,
                         ::testing::Values(TPlacement{"BesideTheScene", false},
                                           TPlacement{"UnderTheViewport", true}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Passes without an id register under keys of their own: each runs, from a form or from code.
TEST_F(RenderPassFormsGl, TwoPassesWithoutAnIdBothRun) {
    TPassForm* form = Read(PassSceneForm(R"J(
 {"Class": "TVantrelRenderPassSMStoreDepth", "Name": "First", "Light": "Sun", "Viewport": "Viewport1"},
 {"Class": "TVantrelRenderPassCustomDepth", "Name": "Second", "Viewport": "Viewport1"})J"));
    auto* first = Find<TVantrelRenderPassController>(form, "First");
    auto* second = Find<TVantrelRenderPassController>(form, "Second");
    auto* third = Create<TVantrelRenderPassSMStoreDepth>(form, "");
    auto* fourth = Create<TVantrelRenderPassSMStoreDepth>(form, "");
    third->SetViewport(ViewportOf(form));
    fourth->SetViewport(ViewportOf(form));
    const std::vector<TVantrelRenderPassController*> passes = {first, second, third, fourth};
    EXPECT_EQ(first->RegistryKey(), "First");
    EXPECT_NE(third->RegistryKey(), fourth->RegistryKey());
    Frame(form);
    Frame(form);
    for (TVantrelRenderPassController* pass : passes) {
        EXPECT_NE(RecordOf(pass), nullptr) << pass->RegistryKey();
        EXPECT_EQ(pass->FrameCount(), 2u) << pass->RegistryKey();
    }
    // A name given later moves the record under the name.
    third->SetName("Third");
    EXPECT_EQ(third->RegistryKey(), "Third");
    Frame(form);
    EXPECT_NE(RecordOf(third), nullptr);
    EXPECT_EQ(third->FrameCount(), 3u);
}

// The events a form binds by handler name are called as the pass runs, once per iteration each: a
// directional light's map runs one iteration per split, and keeps the form's setting to write back.
TEST_F(RenderPassFormsGl, EventsBoundByHandlerNameAreCalledInAFrame) {
    TPassForm* form = Read(PassSceneForm(R"J(
 {"Class": "TVantrelRenderPassSMStoreDepth", "Name": "SunShadow", "Light": "Sun", "Viewport": "Viewport1",
  "Iterations": 2, "Splits": 2, "OnBeginSetup": "PassSetUp", "OnEndSetup": "PassSetDown", "OnBeginRender": "PassBegan",
  "OnEndRender": "PassEnded"})J"));
    Frame(form);
    auto* pass = dynamic_cast<TVantrelRenderPassController*>(form->FindComponent("SunShadow"));
    ASSERT_NE(pass, nullptr);
    EXPECT_GE(pass->Iterations(), 1);
    EXPECT_LE(pass->Iterations(), 2);
    EXPECT_EQ(pass->IterationsSetting(), 2);
    for (const char* handler : {"PassSetUp", "PassSetDown", "PassBegan", "PassEnded"})
        EXPECT_EQ(form->Heard[handler], pass->Iterations()) << handler;
}

// ---------------------------------------------------------------------------------------
// The picture

// A box on the ground under a tilted sun, its shadow map declared in the form: from either camera
// the ground behind the box along the light keeps about half the light of the open ground.
TEST_F(RenderPassFormsGl, TheShadowAFormDeclaresFallsWhereTheLightCastsIt) {
    TPassForm* form = Read(PassSceneForm(R"J(
 {"Class": "TVantrelRenderPassSMStoreDepth", "Name": "SunShadow", "Light": "Sun", "Viewport": "Viewport1",
  "ViewportWidth": 256, "ViewportHeight": 256, "ViewportScale": 1})J",
                                         "", R"J(, "MainShadowMapPass": "SunShadow")J"));
    TPassFormViewport* viewport = ViewportOf(form);
    const TPoint3D d = SunDownwards(form);
    ASSERT_GT(d.Y, 0.5f) << "the light shines down";
    const float t = 0.9f / d.Y;
    const TPoint3D shadow{d.X * t, 0, d.Z * t};
    const TPoint3D lit = shadow + TPoint3D{-2.5f, 0, 0};
    auto* camera = Find<TCamera>(form, "Camera1");
    std::vector<double> ratios;
    for (const TPoint3D& eye : {TPoint3D{-7, -6, 4}, TPoint3D{6, -7, 2}}) {
        camera->Position()->SetPoint(eye);
        Frame(form);
        VantrelTest::WriteTestPicture(*viewport->FrameBitmap(), "camera" + std::to_string(ratios.size()));
        const double litLevel = GroundLevel(viewport, lit), shadowLevel = GroundLevel(viewport, shadow);
        EXPECT_GT(litLevel, 120) << "the open ground is lit";
        ratios.push_back(shadowLevel / litLevel);
        EXPECT_GT(ratios.back(), 0.4);
        EXPECT_LT(ratios.back(), 0.6);
    }
    EXPECT_NEAR(ratios[0], ratios[1], 0.08) << "both cameras see the same shadow";
}

// The small form the documentation shows, as a program has it: the engine's own viewport with its
// forward renderer, the pass beside the scene, a Phong ground that takes the pass's map. Presented
// by the form, the ground behind the box is darker than the open ground.
constexpr const char* DOCUMENTED_SHADOW_FORM = R"JSON({
 "Class": "TForm", "Name": "ShadowForm", "ClientWidth": 320, "ClientHeight": 240,
 "Children": [
  {"Class": "TVantrelViewport", "Name": "Viewport1", "Align": "Client", "Camera": "Camera1",
   "UsingDesignCamera": false, "UseFixedFrameRate": false,
   "Children": [
    {"Class": "TVantrelCamera", "Name": "Camera1", "Position": {"Point": "(-7,-6,4)"}, "Target": "Cube1"},
    {"Class": "TVantrelLight", "Name": "Sun", "LightType": "Directional",
     "Position": {"Point": "(0,-10,-10)"}, "RotationAngle": {"Point": "(-45,0,0)"}},
    {"Class": "TVantrelCube", "Name": "Ground", "Width": 12, "Height": 0.1, "Depth": 12,
     "MaterialSource": "GroundMaterial"},
    {"Class": "TVantrelCube", "Name": "Cube1", "Width": 1, "Height": 1.5, "Depth": 1,
     "MaterialSource": "CubeMaterial"},
    {"Class": "TVantrelPhongMaterialSource", "Name": "GroundMaterial", "UseTexture0": false,
     "Shadows": true, "MainShadowMapPass": "SunShadow"},
    {"Class": "TVantrelPhongMaterialSource", "Name": "CubeMaterial", "UseTexture0": false,
     "Diffuse": 4292894752}
   ]},
  {"Class": "TVantrelRenderPassSMStoreDepth", "Name": "SunShadow", "Viewport": "Viewport1", "Light": "Sun",
   "ViewportWidth": 1024, "ViewportHeight": 1024, "ViewportScale": 1}
 ]
})JSON";

TEST_F(RenderPassFormsGl, TheDocumentedFormShowsItsShadowWithTheForwardRenderer) {
    NoEmbedded.Allow(TEmbeddedPassKind::DeferredComposite);
    NoEmbedded.Allow(TEmbeddedPassKind::FXAA);
    auto* form = Create<TForm>(FApp.get());
    ReadComponentText(DOCUMENTED_SHADOW_FORM, form);
    auto* viewport = Find<TVantrelViewport>(form, "Viewport1");
    auto* shadow = Find<TVantrelRenderPassSMStoreDepth>(form, "SunShadow");
    ASSERT_NE(viewport, nullptr);
    ASSERT_NE(shadow, nullptr);
    const TPoint3D d = Find<TVantrelLight>(form, "Sun")->AbsoluteDirection().ToPoint3D().Normalize();
    ASSERT_GT(d.Y, 0.5f) << "the documented light shines down";
    form->Show();
    for (int i = 0; i < 2; ++i) {
        form->Invalidate();
        form->ProcessPaint();
    }
    EXPECT_EQ(shadow->FrameCount(), 2u);
    ASSERT_NE(shadow->GetOutputTexture(), nullptr);
    EXPECT_EQ(shadow->GetOutputTexture()->Width(), 1024) << "a scale of its own keeps the map's size";
    VantrelTest::WriteTestPicture(*viewport->FrameBitmap(), "");
    const float t = 0.9f / d.Y;
    const TPoint3D behind{d.X * t, 0, d.Z * t};
    const double lit = GroundLevel(viewport, behind + TPoint3D{-2.5f, 0, 0}),
                 shaded = GroundLevel(viewport, behind);
    EXPECT_GT(lit, 100);
    EXPECT_LT(shaded, 0.75 * lit) << "lit " << lit << ", behind the box " << shaded;
}

// ---------------------------------------------------------------------------------------
// Scale

// How a pass's output is read back: a picture, the cube map's first face, or the voxels.
enum class TOutputShape { Picture, CubeFace, Volume };

struct TScaledPassCase {
    const char* Class;
    const char* Own;     // its own names
    const char* Helpers; // components its own names refer to
    TOutputShape Shape;
    const char* Input = nullptr; // the pass it reads, given in code (a form names none)
    // The share of values allowed to lie more than a quarter apart: a radial blur reaches a
    // number of its input's texels, so at scale 2 half as far (3 % of the values here).
    double Apart = 0.02;
};

const TScaledPassCase SCALED_PASS_CASES[] = {
    {"TVantrelRenderPassCustomDepth", "", "", TOutputShape::Picture},
    {"TVantrelRenderPassSMStoreDepth", R"J("Light": "Sun", "ViewportWidth": 64, "ViewportHeight": 64,)J", "",
     TOutputShape::Picture},
    {"TVantrelRenderPassVSMStoreDepth", R"J("Light": "Sun", "ViewportWidth": 64, "ViewportHeight": 64,)J", "",
     TOutputShape::Picture},
    {"TVantrelRenderPassVSMBlur",
     R"J("VSMStoreDepth": "Moments", "ViewportWidth": 64, "ViewportHeight": 64,)J",
     R"J({"Class": "TVantrelRenderPassVSMStoreDepth", "Name": "Moments", "Light": "Sun", "Viewport": "Viewport1",
  "ViewportWidth": 64, "ViewportHeight": 64},)J",
     TOutputShape::Picture},
    {"TVantrelRenderPassBlur", "",
     R"J({"Class": "TVantrelRenderPassCustomDepth", "Name": "Depth", "Viewport": "Viewport1"},)J",
     TOutputShape::Picture, "Depth", 0.05},
    {"TVantrelRenderPassReflection", "", "", TOutputShape::Picture},
    {"TVantrelRenderPassRefraction", "", "", TOutputShape::Picture},
    {"TVantrelRenderPassEnvironment", R"J("ViewportWidth": 32, "ViewportHeight": 32,)J", "",
     TOutputShape::CubeFace},
    {"TVantrelRenderPassVoxelize", R"J("VoxelSize": 32,)J", "", TOutputShape::Volume},
};

// The texels of a pass's output as floats, and its width and height (a volume's width only).
struct TOutputTexels {
    int Width = 0, Height = 0;
    std::vector<float> Values; // RGBA, rows bottom to top
};

TOutputTexels ReadOutput(TTexture* ATexture, TOutputShape AShape) {
    TOutputTexels out;
    if (!ATexture || ATexture->Handle() == 0)
        return out;
    const GLenum binding = AShape == TOutputShape::Picture    ? GL_TEXTURE_2D
                           : AShape == TOutputShape::CubeFace ? GL_TEXTURE_CUBE_MAP
                                                              : GL_TEXTURE_3D;
    const GLenum image = AShape == TOutputShape::CubeFace ? GL_TEXTURE_CUBE_MAP_POSITIVE_X : binding;
    glBindTexture(binding, static_cast<GLuint>(ATexture->Handle()));
    GLint width = 0, height = 0, depth = 1;
    glGetTexLevelParameteriv(image, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(image, 0, GL_TEXTURE_HEIGHT, &height);
    if (AShape == TOutputShape::Volume)
        glGetTexLevelParameteriv(image, 0, GL_TEXTURE_DEPTH, &depth);
    out.Width = width;
    out.Height = height;
    out.Values.resize(size_t(width) * height * depth * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(image, 0, GL_RGBA, GL_FLOAT, out.Values.data());
    glBindTexture(binding, 0);
    VantrelTest::GlState().Reset();
    return out;
}

class ScaledPassGl : public RenderPassFormsGl, public ::testing::WithParamInterface<TScaledPassCase> {};

// Each pass a user places, linked to a HighRes viewport: at a scene scale of 2 it draws the same
// picture as at 1, on twice as many pixels a side (the voxels: the same voxels). Drawn at its size
// times the scale into a target of its unscaled size, only a corner of its picture reached it.
TEST_P(ScaledPassGl, DrawsTheSamePictureAtScaleOneAndTwo) {
    const TScaledPassCase& c = GetParam();
    // The reflection, refraction and environment passes draw the whole pipeline.
    NoEmbedded.Allow(TEmbeddedPassKind::DeferredComposite);
    NoEmbedded.Allow(TEmbeddedPassKind::FXAA);
    const std::string pass = std::string(c.Helpers) + R"J({"Class": ")J" + c.Class +
                             R"J(", "Name": "Pass1", "Viewport": "Viewport1", )J" + c.Own +
                             R"J( "Enabled": true})J";
    TPassForm* form = Read(PassSceneForm(pass));
    SunDownwards(form);
    TPassFormViewport* viewport = ViewportOf(form);
    auto* scaled = Find<TVantrelRenderPassController>(form, "Pass1");
    ASSERT_NE(scaled, nullptr);
    if (c.Input)
        scaled->SetInputPass(Find<TVantrelRenderPassController>(form, c.Input));
    viewport->SetHighRes(true);
    const auto draw = [&](float AScale) {
        form->SetSceneScale(AScale);
        form->BackBuffer().SetSize(int(FRAME_SIZE * AScale), int(FRAME_SIZE * AScale));
        Frame(form);
        Frame(form);
        return ReadOutput(scaled->GetOutputTexture(), c.Shape);
    };
    const TOutputTexels one = draw(1), two = draw(2);
    form->SetSceneScale(1);
    ASSERT_GT(one.Width, 0);
    const int factor = c.Shape == TOutputShape::Volume ? 1 : 2;
    ASSERT_EQ(two.Width, one.Width * factor);
    ASSERT_EQ(two.Height, one.Height * factor);
    ASSERT_EQ(two.Values.size(), one.Values.size() * factor * factor);
    const auto [least, most] = std::minmax_element(one.Values.begin(), one.Values.end());
    EXPECT_GT(*most - *least, 0.1f) << "the output shows something";
    // Each texel at scale 1 against the mean of the texels that cover it at scale 2.
    double sum = 0;
    int far = 0, count = 0;
    const int layers = int(one.Values.size() / (size_t(one.Width) * one.Height * 4));
    for (int layer = 0; layer < layers; ++layer)
        for (int y = 0; y < one.Height; ++y)
            for (int x = 0; x < one.Width; ++x)
                for (int k = 0; k < 4; ++k) {
                    const float a = one.Values[((size_t(layer) * one.Height + y) * one.Width + x) * 4 + k];
                    double b = 0;
                    for (int dy = 0; dy < factor; ++dy)
                        for (int dx = 0; dx < factor; ++dx)
                            b += two.Values[((size_t(layer) * two.Height + y * factor + dy) * two.Width +
                                             x * factor + dx) *
                                                4 +
                                            k];
                    b /= factor * factor;
                    const double d = std::min(std::abs(a - b), 1.0);
                    sum += d;
                    far += d > 0.25 ? 1 : 0;
                    ++count;
                }
    EXPECT_LT(sum / count, 0.02) << "mean difference";
    EXPECT_LT(double(far) / count, c.Apart) << "share of values apart by more than a quarter";
    Free(form);
}

INSTANTIATE_TEST_SUITE_P(Passes, ScaledPassGl, ::testing::ValuesIn(SCALED_PASS_CASES),
                         [](const auto& AInfo) { return std::string(AInfo.param.Class); });

// ---------------------------------------------------------------------------------------
// Set-ups that cannot draw

// The lines of the log that tell a set-up to set something.
std::vector<std::string> SetUpWarnings(const TLogCapture& ALog) {
    std::vector<std::string> lines;
    for (const std::string& line : ALog.Lines())
        if (line.find("; set its ") != std::string::npos)
            lines.push_back(line.substr(0, line.find_last_not_of("\r\n") + 1));
    return lines;
}

struct TCannotDraw {
    const char* Case;
    const char* Passes;
    const char* Material;
    bool Shadows;
    const char* Line;
};

const TCannotDraw CANNOT_DRAW[] = {
    {"PassWithoutViewport",
     R"J({"Class": "TVantrelRenderPassSMStoreDepth", "Name": "SunShadow", "Light": "Sun"})J",
     R"J(, "MainShadowMapPass": "SunShadow")J", true,
     "SunShadow: a shadow-map pass without a viewport never runs; set its Viewport"},
    {"VariancePassWithoutViewport",
     R"J({"Class": "TVantrelRenderPassVSMStoreDepth", "Name": "Moments", "Light": "Sun"})J",
     R"J(, "ShadowMethod": "VarianceShadowMapping", "MainShadowMapPass": "Moments")J", true,
     "Moments: a shadow-map pass without a viewport never runs; set its Viewport"},
    {"PassWithoutViewportOrLight", R"J({"Class": "TVantrelRenderPassSMStoreDepth", "Name": "SunShadow"})J",
     R"J(, "MainShadowMapPass": "SunShadow")J", true,
     "SunShadow: a shadow-map pass without a viewport and a light never runs; set its Viewport and Light"},
    {"PassWithoutLight",
     R"J({"Class": "TVantrelRenderPassSMStoreDepth", "Name": "SunShadow", "Viewport": "Viewport1"})J",
     R"J(, "MainShadowMapPass": "SunShadow")J", true,
     "SunShadow: a shadow-map pass without a light casts no shadow; set its Light"},
    {"UnnamedPassWithoutLight", R"J({"Class": "TVantrelRenderPassVSMStoreDepth", "Viewport": "Viewport1"})J",
     "", false,
     "TVantrelRenderPassVSMStoreDepth: a shadow-map pass without a light casts no shadow; set its Light"},
    {"ShadowsWithoutPass", "", "", true,
     "Mat: a material with Shadows on and no shadow-map pass receives no shadow; set its MainShadowMapPass"},
    {"PassWithShadowsOff",
     R"J({"Class": "TVantrelRenderPassSMStoreDepth", "Name": "SunShadow", "Light": "Sun", "Viewport": "Viewport1"})J",
     R"J(, "MainShadowMapPass": "SunShadow")J", false,
     "Mat: a material with Shadows off receives no shadow from SunShadow; set its Shadows"},
};

class CannotDrawGl : public RenderPassFormsGl, public ::testing::WithParamInterface<TCannotDraw> {};

// Each set-up reads without an error and says once, over several frames, what it lacks.
TEST_P(CannotDrawGl, SaysOnceWhatIsMissing) {
    const TCannotDraw& c = GetParam();
    std::string text = PassSceneForm(c.Passes, "", c.Material);
    if (!c.Shadows)
        text.replace(text.find(R"J("Shadows": true)J"), 15, R"J("Shadows": false)J");
    const TLogCapture log;
    TPassForm* form = Read(text);
    EXPECT_EQ(SetUpWarnings(log), std::vector<std::string>{}) << "nothing before the first frame";
    for (int i = 0; i < 3; ++i)
        Frame(form);
    EXPECT_EQ(SetUpWarnings(log), std::vector<std::string>{c.Line});
    Free(form);
}

INSTANTIATE_TEST_SUITE_P(SetUps, CannotDrawGl, ::testing::ValuesIn(CANNOT_DRAW),
                         [](const auto& AInfo) { return std::string(AInfo.param.Case); });

// The documented form draws its shadow without a word, frame after frame.
TEST_F(RenderPassFormsGl, TheDocumentedShadowFormGivesNoWarning) {
    NoEmbedded.Allow(TEmbeddedPassKind::DeferredComposite);
    NoEmbedded.Allow(TEmbeddedPassKind::FXAA);
    const TLogCapture log;
    auto* form = Create<TForm>(FApp.get());
    ReadComponentText(DOCUMENTED_SHADOW_FORM, form);
    form->Show();
    for (int i = 0; i < 3; ++i) {
        form->Invalidate();
        form->ProcessPaint();
    }
    EXPECT_EQ(Find<TVantrelRenderPassSMStoreDepth>(form, "SunShadow")->FrameCount(), 3u);
    EXPECT_EQ(SetUpWarnings(log), std::vector<std::string>{});
}

// A program may finish in code what its form leaves out: a pass it links and a light it gives
// before the first frame are no fault. A pass it makes in code and never gives a light is one.
TEST_F(RenderPassFormsGl, ASetUpFinishedInCodeBeforeTheFirstFrameGivesNoWarning) {
    const TLogCapture log;
    TPassForm* form =
        Read(PassSceneForm(R"J({"Class": "TVantrelRenderPassSMStoreDepth", "Name": "SunShadow"})J", "",
                           R"J(, "MainShadowMapPass": "SunShadow")J"));
    auto* shadow = Find<TVantrelRenderPassSMStoreDepth>(form, "SunShadow");
    shadow->SetViewport(ViewportOf(form));
    shadow->SetLight(Find<TLight>(form, "Sun"));
    auto* dark = Create<TVantrelRenderPassSMStoreDepth>(form, "");
    dark->SetViewport(ViewportOf(form));
    for (int i = 0; i < 2; ++i)
        Frame(form);
    EXPECT_EQ(shadow->FrameCount(), 2u);
    EXPECT_EQ(SetUpWarnings(log),
              std::vector<std::string>{"TVantrelRenderPassSMStoreDepth: a shadow-map pass without a light "
                                       "casts no shadow; set its Light"});
}

// ---------------------------------------------------------------------------------------
// Sizes the driver cannot make

// A size or a scale that makes a pass larger than the driver makes is refused as the form is read,
// with the pass and the setting named, and the read leaves nothing behind; a normal scale reads
// and draws.
TEST_F(RenderPassFormsGl, APassTooLargeForTheDriverIsRefusedAsTheFormIsRead) {
    const int limit = TVantrelContext::MaxTextureSize();
    ASSERT_GT(limit, 0);
    const std::string most =
        " too large: the driver makes at most " + std::to_string(limit) + " x " + std::to_string(limit);
    const auto shadow = [](const std::string& ASettings) {
        return R"J({"Class": "TVantrelRenderPassSMStoreDepth", "Name": "SunShadow", "Light": "Sun", "Viewport": "Viewport1", )J" +
               ASettings + "}";
    };
    EXPECT_EQ(ReadError(PassSceneForm(shadow(R"J("ScaleViewportSize": true, "ViewportScale": 1000000)J"))),
              "Error reading SunShadow.ViewportScale: a size of 1024 x 1024 at a scale of 1000000 draws "
              "1.024E15 x 1.024E15 pixels," +
                  most);
    EXPECT_EQ(ReadError(PassSceneForm(shadow(R"J("ViewportWidth": 100000, "ViewportHeight": 64)J"))),
              "Error reading SunShadow.ViewportWidth: a size of 100000 x 64 is" + most);

    auto* form = Create<TPassForm>(FApp.get());
    EXPECT_THROW(ReadComponentText(PassSceneForm(shadow(R"J("ViewportScale": 1000000)J")), form), EReadError);
    EXPECT_EQ(form->ComponentCount(), 0) << "what the read made is freed";
    Free(form);

    TPassForm* scaled = Read(PassSceneForm(
        shadow(
            R"J("ViewportWidth": 128, "ViewportHeight": 128, "ScaleViewportSize": true, "ViewportScale": 2)J"),
        "", R"J(, "MainShadowMapPass": "SunShadow")J"));
    auto* pass = Find<TVantrelRenderPassSMStoreDepth>(scaled, "SunShadow");
    Frame(scaled);
    Frame(scaled);
    EXPECT_EQ(pass->FrameCount(), 2u);
    EXPECT_EQ(pass->ComputeRenderingSize(nullptr, 128, 128), (TPoint{512, 512}));
}

// A side of 0 is the viewport's: the map takes the viewport's size when it is linked and at every
// resize, and is written back as 0, so that it still follows after the form is read again (it
// was written as the size it had, and kept that size from then on). A side below 0 is refused
// as negative (it was called too large).
TEST_F(RenderPassFormsGl, ASizeOfZeroFollowsTheViewportAndIsWrittenAsZero) {
    const std::string text = PassSceneForm(
        R"J({"Class": "TVantrelRenderPassSMStoreDepth", "Name": "SunShadow", "Light": "Sun", "Viewport": "Viewport1",
  "ViewportWidth": 0, "ViewportHeight": 64})J",
        "", R"J(, "MainShadowMapPass": "SunShadow")J");
    TPassForm* form = Read(text);
    auto* pass = Find<TVantrelRenderPassSMStoreDepth>(form, "SunShadow");
    Frame(form);
    EXPECT_EQ(pass->MapSize(), (TPoint{FRAME_SIZE, 64}));
    const std::string written = WriteComponentText(form);
    EXPECT_NE(written.find(R"J("ViewportWidth":0,"ViewportHeight":64)J"), std::string::npos) << written;
    Free(form);

    TPassForm* again = Read(written);
    auto* read = Find<TVantrelRenderPassSMStoreDepth>(again, "SunShadow");
    again->SetBounds(0, 0, 80, 40);
    ASSERT_EQ(ViewportOf(again)->Width(), 80);
    Frame(again);
    EXPECT_EQ(read->MapSize(), (TPoint{80, 64})) << "it follows the viewport after the read";
    ASSERT_NE(read->GetOutputTexture(), nullptr);
    EXPECT_EQ(read->GetOutputTexture()->Width(), 80);
    const std::string rewritten = WriteComponentText(again);
    EXPECT_NE(rewritten.find(R"J("ViewportWidth":0,"ViewportHeight":64)J"), std::string::npos) << rewritten;
    Free(again);

    const auto shadow = [](const std::string& ASettings) {
        return PassSceneForm(
            R"J({"Class": "TVantrelRenderPassSMStoreDepth", "Name": "SunShadow", "Light": "Sun", "Viewport": "Viewport1", )J" +
            ASettings + "}");
    };
    EXPECT_EQ(
        ReadError(shadow(R"J("ViewportWidth": -5)J")),
        "Error reading SunShadow.ViewportWidth: a size of -5 x 1024 is negative: each side is a number of "
        "pixels, or 0 for the viewport's");
    EXPECT_EQ(
        ReadError(shadow(R"J("ViewportHeight": -1)J")),
        "Error reading SunShadow.ViewportHeight: a size of 1024 x -1 is negative: each side is a number of "
        "pixels, or 0 for the viewport's");
    EXPECT_EQ(ReadError(shadow(R"J("ViewportScale": -2)J")),
              "Error reading SunShadow.ViewportScale: a scale of -2 is negative: it is above 0, or 0 for the "
              "viewport's");
}

// ---------------------------------------------------------------------------------------
// Wrong names

struct TWrongName {
    const char* Case;
    const char* Passes;
    const char* Material;
    const char* Message;
};

const TWrongName WRONG_NAMES[] = {
    {"LightMissing", R"J({"Class": "TVantrelRenderPassSMStoreDepth", "Name": "SunShadow", "Light": "Moon"})J",
     "", R"J(Error reading SunShadow.Light: component "Moon" not found)J"},
    {"ViewportMissing",
     R"J({"Class": "TVantrelRenderPassVSMStoreDepth", "Name": "SunShadow", "Viewport": "Viewport2"})J", "",
     R"J(Error reading SunShadow.Viewport: component "Viewport2" not found)J"},
    {"LightNotALight",
     R"J({"Class": "TVantrelRenderPassSMStoreDepth", "Name": "SunShadow", "Light": "Cube1"})J", "",
     "Error reading SunShadow.Light: Invalid property value: a TVantrelCube cannot be assigned to Light"},
    {"ViewportNotAViewport",
     R"J({"Class": "TVantrelRenderPassBlur", "Name": "Soft", "Viewport": "Camera1"})J", "",
     "Error reading Soft.Viewport: Invalid property value: a TVantrelCamera cannot be assigned to Viewport"},
    {"ShadowMapNotAPass", "", R"J(, "MainShadowMapPass": "Sun")J",
     "Error reading Mat.MainShadowMapPass: Invalid property value: a TVantrelLight cannot be assigned to "
     "MainShadowMapPass"},
};

class WrongPassNameGl : public RenderPassFormsGl, public ::testing::WithParamInterface<TWrongName> {};

TEST_P(WrongPassNameGl, GivesOneLineNamingThePlace) {
    const TWrongName& c = GetParam();
    EXPECT_EQ(ReadError(PassSceneForm(c.Passes, "", c.Material)), c.Message);
}

INSTANTIATE_TEST_SUITE_P(Names, WrongPassNameGl, ::testing::ValuesIn(WRONG_NAMES),
                         [](const auto& AInfo) { return std::string(AInfo.param.Case); });

// A pass class the program has not registered is named with the call that registers it; the
// passes the composite renderer makes itself are no class a form can name.
TEST_F(RenderPassFormsGl, AnUnregisteredPassClassSaysHowToRegisterIt) {
    for (const TClassInfo* info : FormPassClasses()) {
        SCOPED_TRACE(info->Name);
        UnRegisterClass(info);
        const std::string message =
            ReadError(PassSceneForm(R"J({"Class": ")J" + info->Name + R"J(", "Name": "Pass1"})J"));
        RegisterClass(info);
        EXPECT_EQ(message.find("Error reading Pass1 in PassForm: Class " + info->Name +
                               " not found: the program registers it"),
                  0u)
            << message;
        EXPECT_NE(message.find("Platform::RegisterFmxClasses({Vantrel::" + info->Name + "::StaticClass()})"),
                  std::string::npos)
            << message;
        EXPECT_NE(message.find(std::string("lib/pipeline/Vantrel.Controller.Passes.")), std::string::npos)
            << message;
    }
    for (const char* internal : {"TVantrelRenderPassDeferredComposite", "TVantrelRenderPassFXAA",
                                 "TVantrelRenderPassEmissiveBlur", "TVantrelRenderPassGlobalIllumBlur"}) {
        EXPECT_EQ(ClassLeftToProgram(internal), "") << internal;
        EXPECT_EQ(GetClass(internal), nullptr) << internal;
    }
}

} // namespace
