// Key-frame animations and model animations in form files: the keys' times, the two events bound
// to handlers of the form by name (and firing), and an animation joined to a manager by name.
#include "lib/scene/Vantrel.Animation.h"
#include "lib/scene/Vantrel.Control.h"
#include "lib/scene/Vantrel.Group.h"

#include "ManualClock.h"
#include "platform/objects/Platform.FormEvents.h"
#include "platform/objects/Platform.Json.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/ui/Platform.Forms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace Vantrel;
using namespace Platform;

namespace {

// A form whose handlers the animations' events name; each notes the sender.
class TAnimationFormRoot : public TFmxObject {
    PLATFORM_CLASS(TAnimationFormRoot, TFmxObject)
public:
    using TFmxObject::TFmxObject;
    void AnimationProcessed(TObject*) { ++Processed; }
    void AnimationFinished(TObject* ASender) {
        Finished.push_back(static_cast<TComponent*>(ASender)->Name());
    }
    void AnimationKeyed(TObject*, int) {}

    int Processed = 0;
    std::vector<std::string> Finished;
};

// A form whose handlers write into its own list, which it hands to the test as it goes: a handler
// reached after that writes into freed memory.
class TTeardownAnimationForm : public TFmxObject {
    PLATFORM_CLASS(TTeardownAnimationForm, TFmxObject)
public:
    using TFmxObject::TFmxObject;
    ~TTeardownAnimationForm() override {
        if (Sink)
            *Sink = Log;
    }
    void Processed(TObject*) { Log.push_back("process"); }
    void Finished(TObject*) { Log.push_back("finish"); }
    void Ticked(TObject*) { Log.push_back("tick"); }

    // Starts with an entry, so that the list's storage is on the heap from the first handler on.
    std::vector<std::string> Log{"made"};
    std::vector<std::string>* Sink = nullptr;
};

// A level form whose handlers free what an animation's event tells of: the animation itself, the
// object it moves (its parent, which frees it too), or the form itself through Release. The
// process handlers act on the last step only (the end state, written as the animation stops).
class TFreeingAnimationForm : public TForm {
    PLATFORM_CLASS(TFreeingAnimationForm, TForm)
public:
    using TForm::TForm;
    ~TFreeingAnimationForm() override {
        if (Gone)
            *Gone = true;
    }
    static bool AtEnd(TObject* ASender) {
        auto* animation = static_cast<TAnimation*>(ASender);
        return animation->CurrentTime() >= animation->Duration();
    }
    void FreeAnimation(TObject* ASender) {
        ++Reached;
        Free(ASender);
    }
    void FreeTarget(TObject* ASender) {
        ++Reached;
        Free(static_cast<TFmxObject*>(ASender)->Parent());
    }
    void ReleaseLevel(TObject*) {
        ++Reached;
        Release();
    }
    void LastProcessFreesAnimation(TObject* ASender) {
        if (AtEnd(ASender))
            FreeAnimation(ASender);
    }
    void LastProcessFreesTarget(TObject* ASender) {
        if (AtEnd(ASender))
            FreeTarget(ASender);
    }
    void LastProcessReleasesLevel(TObject* ASender) {
        if (AtEnd(ASender))
            ReleaseLevel(ASender);
    }

    int Reached = 0;
    bool* Gone = nullptr;
};

} // namespace

PLATFORM_IMPLEMENT_CLASS(TFreeingAnimationForm, "Tests.AnimationForms") {}
PLATFORM_IMPLEMENT_CLASS(TAnimationFormRoot, "Tests.AnimationForms") {}
PLATFORM_IMPLEMENT_CLASS(TTeardownAnimationForm, "Tests.AnimationForms") {}

namespace {

// Target (a group) holds Anim, of AClass, with ASettings.
std::string AnimationFormText(const std::string& AClass, const std::string& ASettings) {
    return R"({"Class": "TAnimationFormRoot", "Name": "AnimationForm", "Children": [
 {"Class": "TVantrelGroup", "Name": "Target", "Children": [
  {"Class": ")" +
           AClass + R"(", "Name": "Anim")" + (ASettings.empty() ? "" : ", " + ASettings) + "}]}]}";
}

// The stored object of the component named AName in a form's text.
const TJSONObject* StoredAnimationObject(const TJSONValue& AForm, const std::string& AName) {
    const auto* object = dynamic_cast<const TJSONObject*>(&AForm);
    if (!object)
        return nullptr;
    if (const auto* name = object->GetValue<TJSONString>("Name"); name && name->Text() == AName)
        return object;
    if (const auto* children = object->GetValue<TJSONArray>("Children"))
        for (const auto& child : *children)
            if (const TJSONObject* found = StoredAnimationObject(*child, AName))
                return found;
    return nullptr;
}

const char* const KeyAnimationClasses[] = {"TPoint3DKeyAnimation",      "TVector3DKeyAnimation",
                                           "TQuaternion3DKeyAnimation", "TTransformationKeyAnimation",
                                           "TCoordinateKeyAnimation",   "TSkeletonKeyAnimation"};

class AnimationForms : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        RegisterFormHandler("AnimationProcessed", &TAnimationFormRoot::AnimationProcessed);
        RegisterFormHandler("AnimationFinished", &TAnimationFormRoot::AnimationFinished);
        RegisterFormHandler("AnimationKeyed", &TAnimationFormRoot::AnimationKeyed);
        RegisterFormHandler("Processed", &TTeardownAnimationForm::Processed);
        RegisterFormHandler("Finished", &TTeardownAnimationForm::Finished);
        RegisterFormHandler("Ticked", &TTeardownAnimationForm::Ticked);
        RegisterFormHandler("FreeAnimation", &TFreeingAnimationForm::FreeAnimation);
        RegisterFormHandler("FreeTarget", &TFreeingAnimationForm::FreeTarget);
        RegisterFormHandler("ReleaseLevel", &TFreeingAnimationForm::ReleaseLevel);
        RegisterFormHandler("LastProcessFreesAnimation", &TFreeingAnimationForm::LastProcessFreesAnimation);
        RegisterFormHandler("LastProcessFreesTarget", &TFreeingAnimationForm::LastProcessFreesTarget);
        RegisterFormHandler("LastProcessReleasesLevel", &TFreeingAnimationForm::LastProcessReleasesLevel);
    }
    void SetUp() override {
        InitializeSceneControls();
        TAnimation::AniTimer().SetEnabled(false); // steps come from the test
    }
    void TearDown() override {
        Roots.clear();
        while (CheckSynchronize()) {
        }
        TAnimation::AniTimer().SetEnabled(true);
        FinalizeSceneControls();
    }

    TAnimationFormRoot* Read(const std::string& AText) {
        Roots.emplace_back(Create<TAnimationFormRoot>(nullptr));
        ReadComponentText(AText, Roots.back().get());
        return Roots.back().get();
    }
    static std::string ReadError(const std::string& AText, TAnimationFormRoot* ARoot = nullptr) {
        TObjectPtr<TAnimationFormRoot> own(ARoot ? nullptr : Create<TAnimationFormRoot>(nullptr));
        try {
            ReadComponentText(AText, ARoot ? ARoot : own.get());
        } catch (const Exception& e) {
            return e.Message();
        }
        return "no error";
    }

    VantrelTest::TManualClock Clock;
    std::vector<TObjectPtr<TAnimationFormRoot>> Roots;
};

} // namespace

TEST_F(AnimationForms, EveryKeyAnimationPublishesItsKeysAndEvents) {
    for (const char* name : KeyAnimationClasses) {
        SCOPED_TRACE(name);
        const TClassInfo* animation = GetClass(name);
        ASSERT_NE(animation, nullptr);
        const TPropertyInfo* keys = animation->FindProperty("Keys");
        ASSERT_NE(keys, nullptr);
        EXPECT_EQ(keys->Kind(), TPropertyKind::Object);
        for (const char* event : {"OnProcess", "OnFinish"})
            EXPECT_NE(FindFormEvent(animation, event), nullptr) << event;
    }
    const TPropertyInfo* manager = TVantrelAnimation::StaticClass()->FindProperty("Manager");
    ASSERT_NE(manager, nullptr);
    EXPECT_FALSE(manager->ReadOnly());
    TObjectPtr<TVantrelAnimation> animation(Create<TVantrelAnimation>(static_cast<TComponent*>(nullptr)));
    EXPECT_FALSE(manager->IsStored(animation.get())) << "published, not stored";
}

// Each animation's keys (their times; the key class is the animation's own) and its events go out
// and come back; a second round trip writes the same text. The skeleton holds no keys of its own.
TEST_F(AnimationForms, KeysAndEventsMakeTheRoundTrip) {
    for (const char* name : KeyAnimationClasses) {
        SCOPED_TRACE(name);
        const bool hasKeys = std::string(name) != "TSkeletonKeyAnimation";
        TAnimationFormRoot* form = Read(AnimationFormText(
            name, std::string(R"("Duration": 0.5, "OnProcess": "AnimationProcessed",
                "OnFinish": "AnimationFinished")") +
                      (hasKeys ? R"(, "Keys": [{"Key": 0}, {"Key": 0.25}, {"Key": 1}])" : "")));
        auto* animation = dynamic_cast<TPropertyKeyAnimation*>(form->FindComponent("Anim"));
        ASSERT_NE(animation, nullptr);
        EXPECT_TRUE(static_cast<bool>(animation->OnProcess));
        EXPECT_TRUE(static_cast<bool>(animation->OnFinish));
        if (hasKeys) {
            ASSERT_EQ(animation->Keys()->Count(), 3);
            const float times[] = {0, 0.25f, 1};
            for (int i = 0; i < 3; ++i) {
                const auto* key = dynamic_cast<TKey*>(animation->Keys()->Items(i));
                ASSERT_NE(key, nullptr);
                EXPECT_EQ(key->ClassType(), animation->Keys()->ItemClass()) << "the animation's key class";
                EXPECT_EQ(key->Key(), times[i]);
            }
        }

        const std::string written = WriteComponentText(form);
        const auto json = TJSONValue::ParseJSONValue(written);
        const TJSONObject* stored = StoredAnimationObject(*json, "Anim");
        ASSERT_NE(stored, nullptr) << written;
        EXPECT_EQ(stored->GetValue("OnProcess")->Value(), "AnimationProcessed");
        EXPECT_EQ(stored->GetValue("OnFinish")->Value(), "AnimationFinished");
        const auto* keys = stored->GetValue<TJSONArray>("Keys");
        if (hasKeys) {
            ASSERT_NE(keys, nullptr) << written;
            EXPECT_EQ(keys->Count(), 3);
        } else {
            EXPECT_EQ(keys, nullptr) << written;
        }
        TAnimationFormRoot* again = Read(written);
        EXPECT_EQ(WriteComponentText(again), written);
    }
}

// An animation read from a form runs on the animation timer: OnProcess on its steps, OnFinish once
// when its time is over, both on the form's handlers.
TEST_F(AnimationForms, EventsReadFromAFormFire) {
    TAnimationFormRoot* form = Read(AnimationFormText("TPoint3DKeyAnimation", R"("Duration": 0.5,
        "Keys": [{"Key": 0}, {"Key": 1}], "OnProcess": "AnimationProcessed", "OnFinish": "AnimationFinished")"));
    auto* animation = dynamic_cast<TPoint3DKeyAnimation*>(form->FindComponent("Anim"));
    ASSERT_NE(animation, nullptr);
    animation->Key(1)->SetDefaultValue({4, 0, 0});
    animation->Start();
    ASSERT_TRUE(animation->Running());
    for (int step = 0; step < 8; ++step) {
        Clock.AdvanceMs(100);
        TAnimation::AniTimer().Step();
    }
    EXPECT_FALSE(animation->Running());
    EXPECT_GE(form->Processed, 5);
    EXPECT_EQ(form->Finished, std::vector<std::string>{"Anim"});
    auto* target = dynamic_cast<TControl3D*>(form->FindComponent("Target"));
    EXPECT_FLOAT_EQ(target->Position()->X(), 4) << "the last step wrote the end value";
}

TEST_F(AnimationForms, WrongKeysAndHandlersNameThePlace) {
    struct TCase {
        const char* Class;
        const char* Settings;
        const char* Message;
    };
    const TCase cases[] = {
        {"TPoint3DKeyAnimation", R"("OnFinish": "AnimationFinishd")",
         "Error reading Anim.OnFinish: Method AnimationFinishd not found"},
        {"TVector3DKeyAnimation", R"("OnProcess": "AnimationKeyed")",
         "Error reading Anim.OnProcess: Method AnimationKeyed not found"},
        {"TQuaternion3DKeyAnimation", R"("Keys": "Target")",
         "Error reading Anim.Keys: Property Keys is read-only"},
        {"TCoordinateKeyAnimation", R"("Keys": [{"Key": "late"}])",
         R"(Error reading Anim.Keys[0].Key: Invalid property value "late": expected a number)"},
        {"TTransformationKeyAnimation", R"("Keys": [3])",
         "Error reading Anim.Keys[0]: a collection item is not an object"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ReadError(AnimationFormText(c.Class, c.Settings)), c.Message) << c.Class;
}

// A model animation a form makes joins the manager it names once the form is read; it is never
// written back, and the manager a form names must be one.
TEST_F(AnimationForms, AnAnimationJoinsTheManagerItNames) {
    TObjectPtr<TAnimationFormRoot> root(Create<TAnimationFormRoot>(nullptr));
    auto* manager = Create<TVantrelAnimationManager>(static_cast<TComponent*>(nullptr));
    root->InsertComponent(manager);
    manager->SetName("Moves");
    const std::string text = R"({"Class": "TAnimationFormRoot", "Name": "AnimationForm", "Children": [
        {"Class": "TVantrelGroup", "Name": "Target"},
        {"Class": "TVantrelAnimation", "Name": "Walk", "Manager": "Moves"}]})";
    ReadComponentText(text, root.get());
    auto* walk = dynamic_cast<TVantrelAnimation*>(root->FindComponent("Walk"));
    ASSERT_NE(walk, nullptr);
    EXPECT_EQ(walk->Manager(), manager);
    ASSERT_EQ(manager->Animations().Count(), 1);
    EXPECT_EQ(manager->GetFirstAnimation(), walk);
    EXPECT_EQ(WriteComponentText(root.get()).find("Walk"), std::string::npos)
        << "an animation is not written";

    struct TCase {
        const char* Manager;
        const char* Message;
    };
    const TCase cases[] = {
        {"Nowhere", R"(Error reading Run.Manager: component "Nowhere" not found)"},
        {"Target",
         "Error reading Run.Manager: Invalid property value: a TVantrelGroup cannot be assigned to Manager"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ReadError(R"({"Class": "TAnimationFormRoot", "Name": "AnimationForm", "Children": [
            {"Class": "TVantrelAnimation", "Name": "Run", "Manager": ")" +
                                std::string(c.Manager) + "\"}]}",
                            root.get()),
                  c.Message);
    EXPECT_EQ(root->FindComponent("Run"), nullptr);
    EXPECT_EQ(manager->Animations().Count(), 1) << "a failed read leaves the manager as it was";
}

// Keys read from a form hold their times only. An enabled key animation starts as the form is read
// and steps on the animation timer, but with no value in any key it leaves its parent where the
// form put it (it once wrote the kind's fallback, the origin or no turn, on every step). Values
// given in code then move the parent as usual.
TEST_F(AnimationForms, AnEnabledAnimationWithoutValuesLeavesItsParentAlone) {
    for (const char* name : {"TPoint3DKeyAnimation", "TVector3DKeyAnimation", "TQuaternion3DKeyAnimation"}) {
        SCOPED_TRACE(name);
        TAnimationFormRoot* form = Read(std::string(R"J({"Class": "TAnimationFormRoot", "Children": [
            {"Class": "TVantrelGroup", "Name": "Box", "Position": {"Point": "(1,2,3)"},
             "RotationAngle": {"Point": "(0,30,0)"}, "Children": [
              {"Class": ")J") + name + R"J(", "Name": "Anim", "Enabled": true, "Loop": true,
               "Keys": [{"Key": 0}, {"Key": 1}]}]}]})J");
        auto* box = dynamic_cast<TControl3D*>(form->FindComponent("Box"));
        auto* animation = dynamic_cast<TPropertyKeyAnimation*>(form->FindComponent("Anim"));
        ASSERT_NE(box, nullptr);
        ASSERT_NE(animation, nullptr);
        EXPECT_TRUE(animation->Running()) << "started as the form was read";
        const auto expectInPlace = [&](const char* AWhen) {
            EXPECT_EQ(box->Position()->Point(), TPoint3D::Create(1, 2, 3)) << AWhen;
            EXPECT_NEAR(box->RotationAngle()->Y(), 30, 1e-3) << AWhen;
        };
        expectInPlace("as read");
        for (int step = 0; step < 5; ++step) {
            Clock.AdvanceMs(100);
            TAnimation::AniTimer().Step();
        }
        expectInPlace("after steps");
        animation->Stop();
        expectInPlace("stopped");
    }
    TAnimationFormRoot* form = Read(R"J({"Class": "TAnimationFormRoot", "Children": [
        {"Class": "TVantrelGroup", "Name": "Box", "Position": {"Point": "(1,2,3)"}, "Children": [
          {"Class": "TPoint3DKeyAnimation", "Name": "Anim", "Duration": 0.5,
           "Keys": [{"Key": 0}, {"Key": 1}]}]}]})J");
    auto* animation = dynamic_cast<TPoint3DKeyAnimation*>(form->FindComponent("Anim"));
    ASSERT_NE(animation, nullptr);
    animation->Key(0)->SetDefaultValue({1, 2, 3});
    animation->Key(1)->SetDefaultValue({5, 2, 3});
    animation->Start();
    for (int step = 0; step < 8; ++step) {
        Clock.AdvanceMs(100);
        TAnimation::AniTimer().Step();
    }
    EXPECT_FLOAT_EQ(dynamic_cast<TControl3D*>(form->FindComponent("Box"))->Position()->X(), 5);
}

// A form freed while its key animation runs (looping) and its timer is armed: neither sends
// anything as it goes, and neither reaches the form once it is gone.
TEST_F(AnimationForms, AFormFreedWhileAnAnimationAndATimerRunHearsNothingAfterwards) {
    RegisterClass(TTimer::StaticClass());
    std::vector<std::string> reached;
    auto* form = Create<TTeardownAnimationForm>(nullptr);
    ReadComponentText(R"({"Class": "TTeardownAnimationForm", "Name": "Host", "Children": [
        {"Class": "TVantrelGroup", "Name": "Target", "Children": [
         {"Class": "TPoint3DKeyAnimation", "Name": "Anim", "Duration": 0.5, "Loop": true,
          "Keys": [{"Key": 0}, {"Key": 1}], "OnProcess": "Processed", "OnFinish": "Finished"}]},
        {"Class": "TTimer", "Name": "Tick", "Interval": 100, "OnTimer": "Ticked"}]})",
                      form);
    form->Sink = &reached;
    auto* animation = dynamic_cast<TPoint3DKeyAnimation*>(form->FindComponent("Anim"));
    ASSERT_NE(animation, nullptr);
    animation->Start();
    for (int step = 0; step < 3; ++step) {
        Clock.AdvanceMs(100);
        TAnimation::AniTimer().Step();
        TTimer::ProcessTimers();
    }
    ASSERT_TRUE(animation->Running());
    const std::vector<std::string> before = form->Log;
    EXPECT_GE(std::count(before.begin(), before.end(), "process"), 2);
    EXPECT_GE(std::count(before.begin(), before.end(), "tick"), 2);

    Free(form);
    EXPECT_EQ(reached, before);
    for (int step = 0; step < 3; ++step) {
        Clock.AdvanceMs(100);
        TAnimation::AniTimer().Step();
        TTimer::ProcessTimers();
    }
    EXPECT_EQ(TTimer::MillisecondsToNextTimer(), -1) << "the form's timer went with it";
}

// "Remove the box when its animation ends": OnFinish, and OnProcess on the last step, of every
// key animation class may free the animation, the object it moves, or release the form, bound in
// a form by name. Under the sanitizers a touch of the freed animation after its handler fails.
TEST_F(AnimationForms, HandlersMayFreeTheAnimationWhatItMovesOrReleaseTheForm) {
    struct TCase {
        const char* Event;
        const char* Handler;
        const char* Gone; // "Anim", "Target" or "form"
    };
    const TCase cases[] = {{"OnFinish", "FreeAnimation", "Anim"},
                           {"OnFinish", "FreeTarget", "Target"},
                           {"OnFinish", "ReleaseLevel", "form"},
                           {"OnProcess", "LastProcessFreesAnimation", "Anim"},
                           {"OnProcess", "LastProcessFreesTarget", "Target"},
                           {"OnProcess", "LastProcessReleasesLevel", "form"}};
    for (const char* animationClass : KeyAnimationClasses)
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(animationClass) + " " + c.Event + " " + c.Handler);
            bool formGone = false;
            auto* form = Create<TFreeingAnimationForm>(nullptr);
            form->Gone = &formGone;
            ReadComponentText(std::string(R"({"Class": "TFreeingAnimationForm", "Name": "Level", "Children": [
                {"Class": "TVantrelMesh", "Name": "Target", "Children": [
                 {"Class": ")") + animationClass +
                                  R"(", "Name": "Anim", "Duration": 0.5, "Loop": false, )" +
                                  // The skeleton holds no keys of its own.
                                  (std::string(animationClass) == "TSkeletonKeyAnimation"
                                       ? ""
                                       : R"("Keys": [{"Key": 0}, {"Key": 1}], )") +
                                  R"(")" + c.Event + R"(": ")" + c.Handler + R"("}]}]})",
                              form);
            auto* animation = dynamic_cast<TAnimation*>(form->FindComponent("Anim"));
            ASSERT_NE(animation, nullptr);
            animation->Start();
            ASSERT_TRUE(animation->Running());
            for (int step = 0; step < 8; ++step) {
                Clock.AdvanceMs(100);
                TAnimation::AniTimer().Step();
            }
            // A released form goes once the queued work runs.
            while (CheckSynchronize()) {
            }
            if (std::string(c.Gone) == "form") {
                EXPECT_TRUE(formGone);
                continue;
            }
            ASSERT_FALSE(formGone);
            EXPECT_EQ(form->Reached, 1);
            EXPECT_EQ(form->FindComponent(c.Gone), nullptr);
            EXPECT_EQ(form->FindComponent("Anim"), nullptr) << "the animation went with what it moves";
            EXPECT_EQ(TAnimation::AniTimer().Count(), 0);
            Free(form);
        }
}

// The same in code, on the off-line step a model animation's tracks take (OnProcess and OnFinish
// on every step) and on a stop because the parent hid: a handler that frees the track ends the
// step there.
TEST_F(AnimationForms, HandlersBoundInCodeMayFreeTheTrackOnAnOffLineStep) {
    for (const bool hide : {false, true})
        for (const bool onProcess : {false, true}) {
            SCOPED_TRACE(std::string(hide ? "hidden parent" : "step") +
                         (onProcess ? " OnProcess" : " OnFinish"));
            TObjectPtr<TVantrelGroup> target(Create<TVantrelGroup>(nullptr));
            auto* animation = Create<TPoint3DKeyAnimation>(target.get());
            animation->SetParent(target.get());
            animation->SetDuration(0.5f);
            animation->Keys()->Add();
            static_cast<TKey*>(animation->Keys()->Add())->SetKey(1);
            int reached = 0;
            const TNotifyEvent freeIt([&](TObject* ASender) {
                ++reached;
                Free(ASender);
            });
            if (hide) {
                animation->Start();
                target->SetVisible(false);
            }
            // Bound once started: the start's own first step signals OnProcess too.
            (onProcess ? animation->OnProcess : animation->OnFinish) = freeIt;
            animation->ProcessCachingTick(0, 0.1f);
            EXPECT_EQ(reached, 1);
            EXPECT_EQ(target->ChildrenCount(), 0) << "the track is gone";
            EXPECT_EQ(TAnimation::AniTimer().Count(), 0);
        }
}
