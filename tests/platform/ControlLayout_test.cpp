// Anchors keep a control's distances to the sides of its parent as the parent changes size, and
// keyboard focus in a form: the focused control gets the keys first, Tab steps in tab order.
#include "platform/objects/Platform.Streaming.h"
#include "platform/ui/Platform.Forms.h"
#include "platform/ui/Platform.StdCtrls.h"

#include "OffscreenForms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Platform;

namespace {

using enum TAnchorKind;

// Each case starts from a fresh 200 x 100 parent with a 40 x 20 child at (20, 10), so the child
// lies 20 from the left, 10 from the top, 140 from the right and 70 from the bottom. Growing the
// parent, shrinking it back and then moving the child by hand shows that no step leaves an error
// for the next.
TEST(Anchors, AnchoredSidesKeepTheirDistancesAsTheParentChangesSize) {
    struct TCase {
        const char* Name;
        TAnchors Anchors;
        TRectF Grown; // the parent from 200 x 100 to 300 x 160
    };
    // The parent grows by 100 x 60. A side anchored right or bottom moves by the whole growth:
    // "right bottom" goes from left 20 to 120 and from top 10 to 70. With both sides of an axis
    // anchored the child stretches, its right edge going from 60 to 160. With neither it moves by
    // half the growth, 20 + 50 = 70 and 10 + 30 = 40.
    const TCase cases[] = {
        {"left top", {akLeft, akTop}, TRectF::Create(20, 10, 60, 30)},
        {"right bottom", {akRight, akBottom}, TRectF::Create(120, 70, 160, 90)},
        {"left right top", {akLeft, akRight, akTop}, TRectF::Create(20, 10, 160, 30)},
        {"all four", {akLeft, akTop, akRight, akBottom}, TRectF::Create(20, 10, 160, 90)},
        {"none: stays centred", {}, TRectF::Create(70, 40, 110, 60)},
        {"top bottom right", {akTop, akBottom, akRight}, TRectF::Create(120, 10, 160, 90)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TObjectPtr<TLayout> parent(Create<TLayout>(nullptr));
        parent->SetSize(200, 100);
        TLayout* child = Create<TLayout>(parent.get());
        child->SetParent(parent.get());
        child->SetBounds(20, 10, 40, 20);
        // Set while the parent still has its first size, so the distances to keep are those of the
        // bounds just given.
        child->SetAnchors(c.Anchors);
        parent->SetSize(300, 160);
        EXPECT_EQ(child->BoundsRect(), c.Grown);
        parent->SetSize(200, 100);
        EXPECT_EQ(child->BoundsRect(), TRectF::Create(20, 10, 60, 30)) << "back where it was";
        // Moved by hand, it keeps its distances from the new place on.
        child->SetBounds(0, 0, 10, 10);
        parent->SetSize(210, 110);
        // Not compared, as it differs with the anchors; its left edge is only printed if the way
        // back fails.
        const TRectF moved = child->BoundsRect();
        parent->SetSize(200, 100);
        EXPECT_EQ(child->BoundsRect(), TRectF::Create(0, 0, 10, 10)) << moved.Left;
    }
}

// The stretched child keeps 140 to the right side, so in a parent 100 wide its right edge would
// fall at 100 - 140 = -40, left of its own left edge at 20. The width must stop at 0 instead,
// which gives the rectangle 20 to 20.
TEST(Anchors, AStretchedControlNeverGetsANegativeSizeAndAlignedOnesIgnoreAnchors) {
    TObjectPtr<TLayout> parent(Create<TLayout>(nullptr));
    parent->SetSize(200, 100);
    TLayout* stretched = Create<TLayout>(parent.get());
    stretched->SetParent(parent.get());
    stretched->SetBounds(20, 10, 40, 20);
    stretched->SetAnchors({akLeft, akTop, akRight});
    TLayout* top = Create<TLayout>(parent.get());
    top->SetParent(parent.get());
    top->SetHeight(30);
    top->SetAlign(TAlignLayout::Top);
    top->SetAnchors({akRight, akBottom});
    parent->SetSize(100, 100);
    EXPECT_EQ(stretched->BoundsRect(), TRectF::Create(20, 10, 20, 30));
    // Alignment wins over the right and bottom anchors: the control stays at the top left, keeps
    // its height of 30 and takes the parent's new width of 100.
    EXPECT_EQ(top->BoundsRect(), TRectF::Create(0, 0, 100, 30));
}

class FormFocus : public VantrelTest::TOffscreenFormsTest {};

TEST_F(FormFocus, KeysReachTheFocusedControlFirstAndTabStepsInTabOrder) {
    TForm* form = Create<TForm>(FApp.get());
    form->SetBounds(0, 0, 300, 200);
    std::vector<std::string> formKeys;
    // The form's handler sees just the keys the focused control did not use, so an empty list
    // later proves that a key was consumed on the way.
    form->OnKeyDown = TKeyEvent([&](TObject*, std::uint16_t& AKey, char32_t&, TShiftState) {
        formKeys.push_back(std::to_string(AKey));
    });
    // Returns the control with its own type, so calls can be chained. The order of these calls is
    // also the tab order until SetTabOrder changes it.
    const auto add = [&](auto* AControl, const char* AName, float AX) {
        AControl->SetName(AName);
        AControl->SetParent(form);
        AControl->SetBounds(AX, 10, 60, 22);
        return AControl;
    };
    TEdit* first = add(Create<TEdit>(form), "First", 10);
    TButton* ok = add(Create<TButton>(form), "Ok", 80);
    TEdit* skipped = add(Create<TEdit>(form), "Skipped", 150);
    TEdit* last = add(Create<TEdit>(form), "Last", 220);
    add(Create<TLabel>(form), "Caption", 10)->Position()->SetY(60); // never focused
    skipped->SetTabStop(false);
    form->Show();

    // The point lies inside First, which spans 10 to 70 across and 10 to 32 down, so the click is
    // what gives it the focus.
    form->MouseDown(TMouseButton::mbLeft, {}, 15, 15);
    form->MouseUp(TMouseButton::mbLeft, {}, 15, 15);
    ASSERT_TRUE(first->IsFocused());
    // A key and its character arrive as two calls: the code of 'H' goes to KeyDown, then 'H' - 'A'
    // + 'a' = 'h' to TextInput. Only the second puts text in, hence "hi" and not "HhIi".
    for (char key : {'H', 'I'}) {
        std::uint16_t k = static_cast<std::uint16_t>(key);
        form->KeyDown(k, {});
        form->TextInput(std::string(1, static_cast<char>(key - 'A' + 'a')));
    }
    EXPECT_EQ(first->Text(), "hi");
    EXPECT_TRUE(formKeys.empty()) << "the edit used the keys and their characters";

    struct TStep {
        TShiftState Shift;
        TControl* Focused;
    };
    // Starting at First: Tab goes to Ok, then past Skipped to Last, then round to First. Shift+Tab
    // goes round the other way to Last and back past Skipped to Ok, where the part after the loop
    // begins.
    const TStep steps[] = {{{}, ok}, {{}, last}, {{}, first}, {{ssShift}, last}, {{ssShift}, ok}};
    for (const TStep& step : steps) {
        std::uint16_t tab = vk::Tab;
        form->KeyDown(tab, step.Shift);
        EXPECT_EQ(form->Focused(), static_cast<IControl*>(step.Focused)) << step.Focused->Name();
    }
    EXPECT_TRUE(formKeys.empty()) << "Tab moved the focus";
    // TabOrder puts Last first: from Ok, the last of the others, Tab comes round to it.
    last->SetTabOrder(0);
    std::uint16_t tab = vk::Tab;
    form->KeyDown(tab, {});
    EXPECT_EQ(form->Focused(), static_cast<IControl*>(last));
    // Set afresh, so that this press does not depend on what handling the first one left in the
    // variable.
    tab = vk::Tab;
    form->KeyDown(tab, {});
    EXPECT_EQ(form->Focused(), static_cast<IControl*>(first));
    // A key the focused control leaves reaches the form.
    std::uint16_t escape = vk::Escape;
    form->KeyDown(escape, {});
    // The list holds Escape alone, which also shows that none of the Tab presses before it got
    // through to the form.
    EXPECT_EQ(formKeys, std::vector<std::string>{std::to_string(vk::Escape)});
    // A freed control leaves no focus behind.
    Free(first);
    EXPECT_EQ(form->Focused(), nullptr);
}

TEST_F(FormFocus, AnchorsAndFocusSettingsTravelInFormFiles) {
    RegisterControlClasses();
    TForm* form = Create<TForm>(FApp.get());
    form->SetName("Anchored");
    form->SetBounds(0, 0, 300, 200);
    TButton* button = Create<TButton>(form);
    button->SetName("Corner");
    button->SetParent(form);
    button->SetBounds(200, 150, 80, 30);
    button->SetAnchors({akRight, akBottom});
    button->SetTabOrder(2);
    button->SetTabStop(false);
    // Taken before Plain joins the form, so the text describes the button alone and can be
    // compared with the copy's text below.
    const std::string text = WriteComponentText(form);
    EXPECT_NE(text.find("\"Anchors\""), std::string::npos) << text;
    // A default control writes no anchors.
    TLayout* plain = Create<TLayout>(form);
    plain->SetName("Plain");
    plain->SetParent(form);
    const std::string plainText = WriteComponentText(plain);
    EXPECT_EQ(plainText.find("\"Anchors\""), std::string::npos) << plainText;
    // With the original gone, the copy can draw on nothing but the text.
    Free(form);

    TForm* copy = Create<TForm>(FApp.get());
    ReadComponentText(text, copy);
    // The cast gives null both for a missing component and for one of another class, so the
    // assertion below covers either.
    auto* read = dynamic_cast<TButton*>(copy->FindComponent("Corner"));
    ASSERT_NE(read, nullptr) << text;
    EXPECT_EQ(read->Anchors(), (TAnchors{akRight, akBottom}));
    EXPECT_EQ(read->TabOrder(), 2);
    EXPECT_FALSE(read->TabStop());
    EXPECT_TRUE(read->CanFocus());
    // Writing the copy again catches a written property that was lost or changed in reading but is
    // not checked by name above.
    EXPECT_EQ(WriteComponentText(copy), text);
    // Read back, it keeps its distances to the form's right and bottom.
    copy->SetBounds(0, 0, 400, 260);
    // The button spans 200 to 280 and 150 to 180 in a 300 x 200 form, 20 from the right and 20
    // from the bottom. At 400 x 260 these distances put its far corner at (380, 240), its size
    // unchanged.
    EXPECT_EQ(read->BoundsRect(), TRectF::Create(300, 210, 380, 240));
}

} // namespace
