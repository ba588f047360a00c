// The edit's caret on an off-screen form: keys and text typed through the window move it and put
// text in at it, and the presented frames show it at the insertion point, blinking on the platform's timers
// while the form's AnimatedCaret is set and steady while it is not.
#include "platform/ui/Platform.StdCtrls.h"

#include "ManualClock.h"
#include "OffscreenForms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
    // One keystroke through the window: the key, then the text it typed (none for an editing key).
    void Key(std::uint16_t AKey, const std::string& AText = "") {
        FBackEnd->InjectKeystroke(Form->Handle(), AKey, AText);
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
    const char* Typed;
    const char* Text;
    int Caret;
};

TEST_F(EditCaret, KeysMoveTheCaretAndTextGoesInAtIt) {
    ASSERT_TRUE(Edit->IsFocused());
    Edit->SetText("abc");
    EXPECT_EQ(Edit->CaretPosition(), 3) << "new text puts the caret after it";
    const TKeyStep steps[] = {
        {vk::Left, "", "abc", 2},  {vk::Left, "", "abc", 1},  {'X', "X", "aXbc", 2},
        {vk::Home, "", "aXbc", 0}, {vk::Left, "", "aXbc", 0}, {vk::Delete, "", "Xbc", 0},
        {vk::Right, "", "Xbc", 1}, {vk::Back, "", "bc", 0},   {vk::Back, "", "bc", 0},
        {vk::End, "", "bc", 2},    {vk::Right, "", "bc", 2},  {vk::Delete, "", "bc", 2},
        {'Z', "z", "bcz", 3},
    };
    for (const TKeyStep& step : steps) {
        SCOPED_TRACE(std::to_string(step.Key));
        Key(step.Key, step.Typed);
        EXPECT_EQ(Edit->Text(), step.Text);
        EXPECT_EQ(Edit->CaretPosition(), step.Caret);
    }
    // Punctuation whose key codes are editing keys' comes as a key without a code and its text:
    // it goes in, and Delete still deletes.
    Edit->SetText("ab");
    for (const char* c : {".", "#", "$", "%", "&", "(", "'"})
        Key(0, c);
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

// A keystroke as the window system delivers it: the key with its modifiers, then what it typed.
struct TKeystroke {
    std::uint16_t Key;
    TShiftState Shift;
    const char* Typed;
};

TEST_F(EditCaret, TheEditGetsWhatTheKeyboardTypedOnceAndShortcutsTypeNothing) {
    struct TCase {
        const char* Name;
        std::vector<TKeystroke> Strokes;
        const char* Text;
    };
    const TShiftState shift{ssShift}, ctrl{ssCtrl}, altGr{ssCtrl, ssAlt};
    const TCase cases[] = {
        {"Shift+a, the e-acute key, Shift+1",
         {{'A', shift, "A"}, {0, {}, "\u00e9"}, {'1', shift, "!"}},
         "A\u00e9!"},
        // A French layout's 1 key types "&" (the key is '1' all the same); "." and "%" share their
        // characters' codes with Delete and Left, not their keys'.
        {"punctuation", {{'1', {}, "&"}, {vk::OemPeriod, {}, "."}, {'5', shift, "%"}}, "&.%"},
        {"a Cyrillic layout", {{'D', {}, "\u0432"}, {'A', shift, "\u0424"}}, "\u0432\u0424"},
        // A dead key types nothing itself; the next key types the composed character.
        {"a dead key", {{0, {}, ""}, {'E', {}, "\u00ea"}}, "\u00ea"},
        {"an input method's commit", {{vk::Space, {}, "\u65e5\u672c"}}, "\u65e5\u672c"},
        {"beyond 16 bits", {{0, {}, "\U0001F600"}}, "\U0001F600"},
        {"Ctrl chords", {{'A', ctrl, ""}, {'V', ctrl, ""}, {'1', ctrl, ""}}, ""},
        // AltGr is Ctrl+Alt to some systems: what it types is text all the same.
        {"AltGr", {{'Q', altGr, "@"}}, "@"},
        {"control characters are no text", {{'X', {}, "x\t\x7F"}}, "x"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Edit->SetText("");
        for (const TKeystroke& stroke : c.Strokes)
            FBackEnd->InjectKeystroke(Form->Handle(), stroke.Key, stroke.Typed, stroke.Shift);
        FApp->ProcessMessages();
        EXPECT_EQ(Edit->Text(), c.Text);
    }
}

// Without a focused control the form's handlers hear the key with its code and no character,
// then the character as a key-down of its own (key 0), then the key going up without one.
TEST_F(EditCaret, TheFormHearsTheKeyThenItsCharacter) {
    Form->SetFocused(nullptr);
    ASSERT_EQ(Form->Focused(), nullptr);
    std::vector<std::string> heard;
    const auto hear = [&](const char* AWhat) {
        return TKeyEvent(
            [&heard, AWhat](TObject*, std::uint16_t& AKey, char32_t& AKeyChar, TShiftState AShift) {
                heard.push_back(std::string(AWhat) + " " + std::to_string(AKey) + " " +
                                std::to_string(static_cast<std::uint32_t>(AKeyChar)) +
                                (AShift.Contains(ssCtrl) ? " ctrl" : "") +
                                (AShift.Contains(ssShift) ? " shift" : ""));
            });
    };
    Form->OnKeyDown = hear("down");
    Form->OnKeyUp = hear("up");
    struct TCase {
        TKeystroke Stroke;
        std::vector<std::string> Heard;
    };
    const TCase cases[] = {
        {{'A', {ssShift}, "A"}, {"down 65 0 shift", "down 0 65 shift", "up 65 0 shift"}},
        {{'1', {ssShift}, "!"}, {"down 49 0 shift", "down 0 33 shift", "up 49 0 shift"}},
        // "." is OemPeriod, not Delete, whose code is its character's.
        {{vk::OemPeriod, {}, "."}, {"down 190 0", "down 0 46", "up 190 0"}},
        // A key without a code (a dead key's composition): only its character is heard.
        {{0, {}, "\u00e9"}, {"down 0 233"}},
        {{0, {}, "\u00df"}, {"down 0 223"}},
        {{'S', {ssCtrl}, ""}, {"down 83 0 ctrl", "up 83 0 ctrl"}},
        {{vk::Delete, {}, ""}, {"down 46 0", "up 46 0"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Stroke.Typed);
        heard.clear();
        FBackEnd->InjectKeystroke(Form->Handle(), c.Stroke.Key, c.Stroke.Typed, c.Stroke.Shift);
        FApp->ProcessMessages();
        EXPECT_EQ(heard, c.Heard);
    }
}

// Every key of the keyboard reaches the focused edit with its code, down and up; the keys that
// type nothing go on to the form (the keys that type are the edit's, their characters too).
TEST_F(EditCaret, EveryKeyReachesTheFocusedControlAndWhatItLeavesTheForm) {
    std::vector<std::string> heard;
    const auto hear = [&](const char* AWho) {
        return TKeyEvent([&heard, AWho](TObject*, std::uint16_t& AKey, char32_t& AKeyChar, TShiftState) {
            heard.push_back(std::string(AWho) + " " + std::to_string(AKey) +
                            (AKeyChar ? " " + std::to_string(static_cast<std::uint32_t>(AKeyChar)) : ""));
        });
    };
    Edit->OnKeyDown = hear("edit down");
    Edit->OnKeyUp = hear("edit up");
    Form->OnKeyDown = hear("form down");
    Form->OnKeyUp = hear("form up");
    struct TCase {
        std::uint16_t Key;
        // What the key types with Num Lock on, as text after it.
        const char* Typed;
    };
    std::vector<TCase> cases;
    for (std::uint16_t f = vk::F1; f <= vk::F24; ++f)
        cases.push_back({f, ""});
    for (std::uint16_t key :
         {vk::Insert, vk::Prior, vk::Next,     vk::LShift, vk::RShift, vk::LControl, vk::RControl,
          vk::LMenu,  vk::RMenu, vk::LWin,     vk::RWin,   vk::Apps,   vk::Capital,  vk::NumLock,
          vk::Scroll, vk::Pause, vk::Snapshot, vk::Clear,  vk::Return, vk::Escape,   vk::Up})
        cases.push_back({key, ""});
    const char* numbers[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    for (std::uint16_t digit = 0; digit < 10; ++digit)
        cases.push_back({static_cast<std::uint16_t>(vk::Numpad0 + digit), numbers[digit]});
    for (const TCase& c :
         {TCase{vk::Multiply, "*"}, TCase{vk::Add, "+"}, TCase{vk::Subtract, "-"}, TCase{vk::Decimal, "."},
          TCase{vk::Divide, "/"}, TCase{vk::OemMinus, "-"}, TCase{vk::Oem102, "<"}})
        cases.push_back(c);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Key);
        Edit->SetText("");
        heard.clear();
        FBackEnd->InjectKeystroke(Form->Handle(), c.Key, c.Typed);
        FApp->ProcessMessages();
        const std::string key = std::to_string(c.Key);
        std::vector<std::string> expected;
        if (*c.Typed)
            expected = {"edit down " + key, "edit down 0 " + std::to_string(static_cast<int>(*c.Typed)),
                        "edit up " + key, "form up " + key};
        else
            expected = {"edit down " + key, "form down " + key, "edit up " + key, "form up " + key};
        EXPECT_EQ(heard, expected);
        EXPECT_EQ(Edit->Text(), c.Typed);
    }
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
    Key('W', "W");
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
