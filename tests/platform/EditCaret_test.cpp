// The edit's caret on an off-screen form: keys typed through the window move it and put text in at
// it, and the presented frames show it at the insertion point, blinking on the platform's timers
// while the form's AnimatedCaret is set and steady while it is not.
#include "platform/ui/Platform.StdCtrls.h"

#include "ManualClock.h"
#include "OffscreenForms.h"

#include <gtest/gtest.h>

#include <string>

using namespace Platform;
using VantrelTest::PixelAt;

namespace {

class EditCaret : public VantrelTest::TOffscreenFormsTest {
protected:
    void SetUp() override {
        TOffscreenFormsTest::SetUp();
        Form = Create<TForm>(FApp.get());
        Form->SetBounds(0, 0, 160, 60);
        Form->SetFill(0xFFFFFFFF);
        Edit = Create<TEdit>(Form);
        Edit->SetParent(Form);
        Edit->SetBounds(10, 10, 120, 22);
        Form->Show();
        Click(*Form, 60, 20);
    }
    void Key(std::uint16_t AKey, char32_t AKeyChar = 0) {
        TWindowEvent e;
        e.Kind = TWindowEventKind::KeyDown;
        e.Window = Form->Handle();
        e.Key = AKey;
        e.KeyChar = AKeyChar;
        FBackEnd->InjectEvent(e);
        e.Kind = TWindowEventKind::KeyUp;
        FBackEnd->InjectEvent(e);
        FApp->ProcessMessages();
    }
    // The presented frame's pixel on the caret's top row, in its column.
    std::uint32_t CaretPixel() {
        FApp->ProcessMessages();
        Form->Invalidate();
        Form->ProcessPaint();
        const TRectF caret = Edit->CaretRect();
        return PixelAt(Presented(*Form), 10 + static_cast<int>(caret.Left), 10 + static_cast<int>(caret.Top));
    }

    VantrelTest::TManualClock Clock;
    TForm* Form = nullptr;
    TEdit* Edit = nullptr;
};

constexpr std::uint32_t Black = 0xFF000000, White = 0xFFFFFFFF;

struct TKeyStep {
    std::uint16_t Key;
    const char* Text;
    int Caret;
};

TEST_F(EditCaret, KeysMoveTheCaretAndTextGoesInAtIt) {
    ASSERT_TRUE(Edit->IsFocused());
    Edit->SetText("abc");
    EXPECT_EQ(Edit->CaretPosition(), 3) << "new text puts the caret after it";
    const TKeyStep steps[] = {
        {vk::Left, "abc", 2},  {vk::Left, "abc", 1},   {'X', "aXbc", 2},      {vk::Home, "aXbc", 0},
        {vk::Left, "aXbc", 0}, {vk::Delete, "Xbc", 0}, {vk::Right, "Xbc", 1}, {vk::Back, "bc", 0},
        {vk::Back, "bc", 0},   {vk::End, "bc", 2},     {vk::Right, "bc", 2},  {vk::Delete, "bc", 2},
        {'Z', "bcZ", 3},
    };
    for (const TKeyStep& step : steps) {
        SCOPED_TRACE(std::to_string(step.Key));
        Key(step.Key);
        EXPECT_EQ(Edit->Text(), step.Text);
        EXPECT_EQ(Edit->CaretPosition(), step.Caret);
    }
    // Punctuation whose key codes are editing keys' comes from the window system as characters:
    // they go in, and Delete still deletes.
    Edit->SetText("ab");
    for (char c : {'.', '#', '$', '%', '&', '(', '\''})
        Key(0, static_cast<char32_t>(c));
    EXPECT_EQ(Edit->Text(), "ab.#$%&('");
    Key(vk::Home);
    Key(vk::Delete);
    EXPECT_EQ(Edit->Text(), "b.#$%&('");
    // Characters count, not bytes.
    Edit->SetText("\xC3\xA9t\xC3\xA9");
    Key(vk::Left);
    Key(vk::Back);
    EXPECT_EQ(Edit->Text(), "\xC3\xA9\xC3\xA9");
    EXPECT_EQ(Edit->CaretPosition(), 1);
}

TEST_F(EditCaret, TheCaretBlinksAtTheInsertionPointAndStaysOnWhenNotAnimated) {
    ASSERT_TRUE(Edit->CaretShown());
    EXPECT_EQ(Edit->CaretRect().Left, 4) << "an empty edit's caret stands at the text's start";
    EXPECT_EQ(CaretPixel(), Black);
    Clock.RunTimers(TEdit::CaretBlinkMs);
    EXPECT_FALSE(Edit->CaretShown());
    EXPECT_EQ(CaretPixel(), White);
    Clock.RunTimers(TEdit::CaretBlinkMs);
    EXPECT_EQ(CaretPixel(), Black);

    // Typing moves it behind the new character and shows it at once, for a full period.
    Clock.RunTimers(TEdit::CaretBlinkMs);
    Key('W');
    const TRectF moved = Edit->CaretRect();
    EXPECT_GT(moved.Left, 10);
    EXPECT_EQ(CaretPixel(), Black);
    Clock.RunTimers(TEdit::CaretBlinkMs - 10);
    EXPECT_TRUE(Edit->CaretShown());

    Form->SetAnimatedCaret(false);
    Clock.RunTimers(3 * TEdit::CaretBlinkMs);
    EXPECT_TRUE(Edit->CaretShown());
    EXPECT_EQ(CaretPixel(), Black);

    // Without the focus there is no caret.
    Click(*Form, 150, 50);
    Edit->SetFocus();
    TButton* other = Create<TButton>(Form);
    other->SetParent(Form);
    other->SetBounds(10, 36, 40, 20);
    other->SetFocus();
    EXPECT_FALSE(Edit->CaretShown());
    EXPECT_EQ(CaretPixel(), White);
}

} // namespace
