// Looks by name: a control's StyleLookup (or its kind's default look) is found in its form's style
// book, else in the platform's default book, and shows in the presented frame; a 3D layer's
// background takes "backgroundstyle" the same way.
#include "platform/objects/Platform.Streaming.h"
#include "platform/ui/Platform.Layers3D.h"
#include "platform/ui/Platform.StdCtrls.h"

#include "OffscreenForms.h"

#include <gtest/gtest.h>

#include <string>

using namespace Platform;
using VantrelTest::PixelAt;

namespace {

constexpr TAlphaColor Navy = 0xFF000080;
constexpr TAlphaColor Face = 0xFFE1E1E1, FaceHot = 0xFFE5F1FB, Panel = 0xFFF0F0F0, Field = 0xFFFFFFFF;

class Styles : public VantrelTest::TOffscreenFormsTest {
protected:
    void SetUp() override {
        TOffscreenFormsTest::SetUp();
        RegisterControlClasses();
        Form = Create<TForm>(FApp.get());
        Form->SetBounds(0, 0, 200, 60);
        Form->SetFill(Navy);
        Form->Show();
    }
    template <class T> T* Add(const std::string& AStyleLookup) {
        T* control = Create<T>(Form);
        control->SetParent(Form);
        control->SetBounds(10, 10, 60, 30);
        control->SetStyleLookup(AStyleLookup);
        return control;
    }
    // The presented pixel in the middle of the 60 x 30 control at (10, 10).
    std::uint32_t Middle() {
        Form->Invalidate();
        Form->ProcessPaint();
        return PixelAt(Presented(*Form), 40, 16);
    }
    TForm* Form = nullptr;
};

struct TStyleCase {
    const char* Control;
    const char* StyleLookup;
    TAlphaColor Expected;
};

const TStyleCase CStyleCases[] = {
    {"TLayout", "", Navy},                 // no look of its own: the form shows through
    {"TLayout", "buttonstyle", Face},      // any control takes any look by name
    {"TLayout", "backgroundstyle", Panel}, // the layer's background look, without a style book
    {"TLabel", "panelstyle", Panel},       //
    {"TButton", "", Face},                 // the kind's default look
    {"TButton", "editstyle", Field},       // a look of another kind
    {"TButton", "nosuchstyle", Face},      // an unknown name: the kind's default again
    {"TEdit", "", Field},                  //
    {"TLabel", "", Navy},                  // labels have no face
    {"TSpeedButton", "", Navy},            // tool buttons show a face only under the pointer
};

TEST_F(Styles, AStoredStyleLookupTakesEffectWithoutAStyleBook) {
    for (const TStyleCase& c : CStyleCases) {
        SCOPED_TRACE(std::string(c.Control) + " \"" + c.StyleLookup + "\"");
        auto* control = dynamic_cast<TControl*>(CreateInstance(FindClass(c.Control), Form));
        ASSERT_NE(control, nullptr);
        control->SetName("Styled");
        control->SetParent(Form);
        control->SetBounds(10, 10, 60, 30);
        control->SetStyleLookup(c.StyleLookup);
        // Read back from a form file, as a form stores it.
        const std::string text = WriteComponentText(Form);
        Free(control);
        ReadComponentText(text, Form);
        control = dynamic_cast<TControl*>(Form->FindComponent("Styled"));
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->StyleLookup(), c.StyleLookup);
        EXPECT_EQ(Middle(), c.Expected);
        Free(control);
    }
}

TEST_F(Styles, TheFormsStyleBookComesFirstAndLooksFollowThePointer) {
    auto* layout = Add<TLayout>("buttonstyle");
    layout->SetHitTest(true);
    Send(*Form, TWindowEventKind::MouseMove, 40, 16);
    EXPECT_EQ(Middle(), FaceHot);
    Send(*Form, TWindowEventKind::MouseMove, 150, 50);
    EXPECT_EQ(Middle(), Face);

    auto* book = Create<TStyleBook>(Form);
    book->AddStyle("buttonstyle", 0xFFFF0000);
    Form->SetStyleBook(book);
    EXPECT_EQ(Middle(), 0xFFFF0000u);
    // A book replaced tells the form nothing when it goes; the one in use does.
    auto* other = Create<TStyleBook>(Form);
    Form->SetStyleBook(other);
    Form->SetStyleBook(book);
    Free(other);
    EXPECT_EQ(Form->StyleBook(), book);
    Free(book);
    EXPECT_EQ(Form->StyleBook(), nullptr);
    EXPECT_EQ(Middle(), Face);
}

// A look edited after its book was given to the form shows at the form's next turn, unasked: in
// the form's own book (a look changed, added, removed) and in the default book.
TEST_F(Styles, EditingALookRepaintsTheForm) {
    Add<TLayout>("buttonstyle");
    auto* book = Create<TStyleBook>(Form);
    TStyleItem* look = book->AddStyle("buttonstyle", 0xFFFF0000);
    Form->SetStyleBook(book);
    const auto shown = [&] {
        FApp->ProcessMessages();
        EXPECT_FALSE(Form->NeedsPaint());
        return PixelAt(Presented(*Form), 40, 16);
    };
    EXPECT_EQ(shown(), 0xFFFF0000u);
    look->SetFill(0xFF00FF00);
    EXPECT_TRUE(Form->NeedsPaint());
    EXPECT_EQ(shown(), 0xFF00FF00u);
    book->Styles()->Delete(look->Index());
    EXPECT_EQ(shown(), Face) << "without the form's look, the default one";
    book->AddStyle("buttonstyle", 0xFF0000FF);
    EXPECT_EQ(shown(), 0xFF0000FFu);
    Form->SetStyleBook(nullptr);
    EXPECT_EQ(shown(), Face);
    TStyleItem* face = TStyleBook::Default().FindStyle("buttonstyle");
    ASSERT_NE(face, nullptr);
    const TAlphaColor was = face->Fill();
    face->SetFill(0xFF123456);
    EXPECT_EQ(shown(), 0xFF123456u);
    face->SetFill(was);
    EXPECT_EQ(shown(), Face);
}

TEST_F(Styles, ALayersBackgroundStyleComesFromTheDefaultBook) {
    TObjectPtr<TCustomLayer3D> layer(Create<TCustomLayer3D>(nullptr));
    layer->SetWidth(2);
    layer->SetHeight(1);
    layer->SetResolution(10);
    layer->SetTransparency(false);
    layer->SetFill(Navy);
    layer->PaintBuffer();
    EXPECT_EQ(PixelAt(*layer->Buffer(), 10, 5), Navy) << "no look: Fill";
    layer->SetStyleLookup("backgroundstyle");
    layer->PaintBuffer();
    EXPECT_EQ(PixelAt(*layer->Buffer(), 10, 5), Panel);
    layer->SetTransparency(true);
    layer->PaintBuffer();
    EXPECT_EQ(PixelAt(*layer->Buffer(), 10, 5) >> 24, 0u) << "a transparent layer paints no background";
}

} // namespace
