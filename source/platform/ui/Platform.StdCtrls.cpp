/*
 * Builds the basic 2D controls: text, picture, button, edit, check box, list and memo controls,
 * with their form-file properties and their painting. Setters mostly store a value and call
 * Repaint; Paint later works from the stored state. Text drawn through PaintText takes its look
 * from ResultingTextSettings, which mixes the control's own settings with the style's defaults.
 * Pictures go from a collection of bitmaps per scale, through BestFor, to the rectangle that
 * PictureRect lays out. The edit keeps its caret as a character index into UTF-8 text, so each
 * edit converts it to byte offsets first. The list controls share one item vector and one selected
 * index, where -1 stands for no selection.
 */
#include "platform/ui/Platform.StdCtrls.h"

#include "platform/objects/Platform.Streaming.h"
#include "platform/scene3d/Platform.Controls3D.h"
#include "platform/ui/Platform.Forms.h"
#include "platform/ui/Platform.Layers3D.h"
#include "platform/ui/Platform.Menus.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace Platform {

namespace {

constexpr TAlphaColor BorderColor = 0xFFADADAD;
constexpr TAlphaColor FaceColorHover = 0xFFE5F1FB;
// Also the text color of a selected list row, so it has to stay readable on SelectionColor.
constexpr TAlphaColor FieldColor = 0xFFFFFFFF;
constexpr TAlphaColor SelectionColor = 0xFF0078D7;
constexpr TAlphaColor TextColor = 0xFF000000;

// Leaves its brush and stroke set on the canvas. TCheckBox::Paint builds on that: it draws the
// check mark after this call and changes only the stroke's color and thickness.
void FillAndFrame(TCanvas& ACanvas, const TRectF& ARect, TAlphaColor AFill, float AOpacity) {
    ACanvas.Fill.Kind = TBrushKind::Solid;
    ACanvas.Fill.Color = AFill;
    ACanvas.FillRect(ARect, AOpacity);
    ACanvas.Stroke.Kind = TBrushKind::Solid;
    ACanvas.Stroke.Color = BorderColor;
    ACanvas.Stroke.Thickness = 1;
    ACanvas.Stroke.Dash = TStrokeDash::Solid;
    ACanvas.DrawRect(ARect, AOpacity);
}

} // namespace

PLATFORM_IMPLEMENT_CLASS(TTextSettings, "Platform.StdCtrls") {
    c.Property("Family", &TTextSettings::Family, &TTextSettings::SetFamily, std::string("DejaVu Sans"));
    c.Property("Size", &TTextSettings::Size, &TTextSettings::SetSize, 12.0f);
    c.Property("Bold", &TTextSettings::Bold, &TTextSettings::SetBold, false);
    c.Property("FontColor", &TTextSettings::GetFontColor, &TTextSettings::SetFontColor, TAlphaColors::Black);
    c.Property("HorzAlign", &TTextSettings::GetHorzAlign, &TTextSettings::SetHorzAlign, TTextAlign::Leading);
    c.Property("VertAlign", &TTextSettings::GetVertAlign, &TTextSettings::SetVertAlign, TTextAlign::Center);
    c.Property("WordWrap", &TTextSettings::GetWordWrap, &TTextSettings::SetWordWrap, false);
}

// Touches only the bold flag; other flags in the font's style set stay as they are.
void TTextSettings::SetBold(bool AValue) {
    if (AValue)
        Font.Style.Include(TFontStyle::fsBold);
    else
        Font.Style.Exclude(TFontStyle::fsBold);
    Changed();
}

// A source of another class, or null, fails the cast and is left to the base class. Otherwise the
// fields are all copied before the single Changed, so a listener sees the complete new settings,
// not a mixture. OnChange is not copied: each object keeps its own listener.
void TTextSettings::Assign(const TPersistent* ASource) {
    const auto* other = dynamic_cast<const TTextSettings*>(ASource);
    if (!other) {
        TPersistent::Assign(ASource);
        return;
    }
    Font = other->Font;
    FontColor = other->FontColor;
    HorzAlign = other->HorzAlign;
    VertAlign = other->VertAlign;
    WordWrap = other->WordWrap;
    Changed();
}

PLATFORM_IMPLEMENT_CLASS(TTextControl, "Platform.StdCtrls") {
    c.Property("Text", &TTextControl::Text, &TTextControl::SetText);
    // There is no setter: the control creates its settings object in the constructor, and callers
    // change that object in place.
    c.Property("TextSettings", &TTextControl::TextSettings, nullptr);
}

TTextControl::TTextControl(TComponent* AOwner)
    : TControl(AOwner), FTextSettings(CreateOwned<TTextSettings>()) {
    // A change announced by the settings object repaints the control. Code that writes the fields
    // directly, as the constructors below do, announces nothing and has to repaint by itself if
    // the control is already shown.
    FTextSettings->OnChange = TNotifyEvent([this](TObject*) { Repaint(); });
}

void TTextControl::SetText(const std::string& AValue) {
    if (FText == AValue)
        return;
    FText = AValue;
    Repaint();
}

void TTextControl::SetStyledSettings(TStyledSettings AValue) {
    FStyledSettings = AValue;
    Repaint();
}

namespace {
// The position of a name is cast to TStyledSetting when reading and back when writing, so the
// order here must follow that enumeration. Reordering or inserting a name changes what is read
// from existing form files.
constexpr const char* CStyledSettingNames[] = {"Family", "Size", "Style", "FontColor", "Other"};
}

void TTextControl::DefineProperties(TFiler* AFiler) {
    TControl::DefineProperties(AFiler);
    AFiler->DefineProperty(
        "StyledSettings",
        [this](TReader& AReader) {
            // The set starts out empty, so the names in the file replace the control's current set
            // instead of adding to it. An unknown name throws before SetStyledSettings is reached,
            // and the control then keeps the set it had.
            TStyledSettings settings;
            AReader.ReadListBegin();
            while (!AReader.EndOfList()) {
                const std::string name = AReader.ReadString();
                const auto* found =
                    std::find(std::begin(CStyledSettingNames), std::end(CStyledSettingNames), name);
                if (found == std::end(CStyledSettingNames))
                    throw EReadError("\"" + name + "\" is no styled setting");
                settings.Include(static_cast<TStyledSetting>(found - std::begin(CStyledSettingNames)));
            }
            AReader.ReadListEnd();
            SetStyledSettings(settings);
        },
        [this](TWriter& AWriter) {
            AWriter.WriteListBegin();
            for (std::size_t i = 0; i < std::size(CStyledSettingNames); ++i)
                if (FStyledSettings.Contains(static_cast<TStyledSetting>(i)))
                    AWriter.WriteString(CStyledSettingNames[i]);
            AWriter.WriteListEnd();
        },
        !FStyledSettings.Empty());
}

// Fills in the font and color used where the control follows its style. A style color of Null
// counts as "none given" and leaves TextColor in place. Alignment and word wrap are not touched
// here.
void TTextControl::DefaultTextSettings(TTextStyle& ASettings) const {
    ASettings.Font = TFont{};
    ASettings.FontColor = TextColor;
    if (const TStyleItem* style = ActiveStyle(); style && style->FontColor() != TAlphaColors::Null)
        ASettings.FontColor = style->FontColor();
}

// Starts from the control's own settings and overwrites just those parts that FStyledSettings
// names. With only Size in the set, for example, an own font of another family at size 20 keeps
// its family but gets the default size. Alignment and word wrap come from the own settings in
// every case.
TTextStyle TTextControl::ResultingTextSettings() const {
    TTextStyle result = FTextSettings->Style();
    TTextStyle look;
    DefaultTextSettings(look);
    if (FStyledSettings.Contains(TStyledSetting::Family))
        result.Font.Family = look.Font.Family;
    if (FStyledSettings.Contains(TStyledSetting::Size))
        result.Font.Size = look.Font.Size;
    if (FStyledSettings.Contains(TStyledSetting::Style))
        result.Font.Style = look.Font.Style;
    if (FStyledSettings.Contains(TStyledSetting::FontColor))
        result.FontColor = look.FontColor;
    return result;
}

// Word wrap comes from the caller, not from the settings, so that single-line callers such as
// TEdit can pass false. Without a canvas or with empty text it returns before touching the canvas;
// callers that draw afterwards must therefore set their own brush and not count on the one set
// here.
void TTextControl::PaintText(const TRectF& ARect, const std::string& AText, bool AWordWrap) {
    TCanvas* canvas = Canvas();
    if (!canvas || AText.empty())
        return;
    const TTextStyle settings = ResultingTextSettings();
    canvas->Font = settings.Font;
    canvas->Fill.Kind = TBrushKind::Solid;
    canvas->Fill.Color = settings.FontColor;
    canvas->FillText(ARect, AText, AWordWrap, PaintOpacity(), {}, settings.HorzAlign, settings.VertAlign);
}

PLATFORM_IMPLEMENT_CLASS(TLayout, "Platform.StdCtrls") {}

TLayout::TLayout(TComponent* AOwner) : TControl(AOwner) {
    // A layout only arranges its children, so it takes no mouse hits itself.
    SetHitTest(false);
}

PLATFORM_IMPLEMENT_CLASS(TLabel, "Platform.StdCtrls") {}

TLabel::TLabel(TComponent* AOwner) : TTextControl(AOwner) {
    SetSize(120, 17);
    SetHitTest(false);
}

void TLabel::Paint() {
    PaintText(LocalRect(), Text(), TextSettings()->WordWrap);
}

PLATFORM_IMPLEMENT_CLASS(TFixedBitmapItem, "Platform.StdCtrls") {
    c.Property("Scale", &TFixedBitmapItem::Scale, &TFixedBitmapItem::SetScale, 1.0f);
}

TFixedBitmapItem::TFixedBitmapItem(TCollection* ACollection)
    : TCollectionItem(ACollection), FBitmap(CreateOwned<TBitmap>()) {
    FBitmap->OnChange = TBitmap::TChangeEvent(this, &TFixedBitmapItem::BitmapChanged);
}

TFixedBitmapItem::~TFixedBitmapItem() {
    // The handler points at this item. It is detached first, so that a change to the bitmap during
    // destruction can't call into an item that is partly gone.
    FBitmap->OnChange = nullptr;
}

void TFixedBitmapItem::SetScale(float AValue) {
    // Keeps the scale within 0.01 to 100: 0 becomes 0.01 and 250 becomes 100. The test is written
    // so that NaN, for which the comparison is false, also ends up as 0.01. PictureRect divides by
    // this value, so it must stay above zero.
    FScale = AValue >= 0.01f ? std::min(AValue, 100.0f) : 0.01f;
    Changed(false);
}

void TFixedBitmapItem::DefineProperties(TFiler* AFiler) {
    TCollectionItem::DefineProperties(AFiler);
    // The picture is stored as PNG data under this name, and an empty bitmap writes nothing.
    AFiler->DefineBinaryProperty(
        "Bitmap.PNG", [this, AFiler](TStream& AStream) { LoadFormPicture(*FBitmap, AStream, AFiler); },
        [this](TStream& AStream) { FBitmap->SaveToStream(AStream, ".png"); }, !FBitmap->IsEmpty());
}

PLATFORM_IMPLEMENT_CLASS(TFixedMultiResBitmap, "Platform.StdCtrls") {}

// The scales are compared exactly, so 0.999 does not answer a request for 1. With duplicates the
// first item wins.
TFixedBitmapItem* TFixedMultiResBitmap::ItemByScale(float AScale) const {
    for (int i = 0; i < Count(); ++i)
        if (Items(i)->Scale() == AScale)
            return Items(i);
    return nullptr;
}

// Picks the smallest scale that is at least AScale, so that a picture is shrunk rather than
// enlarged; failing that, the largest scale below it. With items of scale 1, 1.5 and 3, a request
// for 2 gives 3, and so does a request for 4. Items without a picture are skipped, equal scales
// keep the earlier item, and the result is null when no item has a picture.
TFixedBitmapItem* TFixedMultiResBitmap::BestFor(float AScale) const {
    TFixedBitmapItem *above = nullptr, *below = nullptr;
    for (int i = 0; i < Count(); ++i) {
        TFixedBitmapItem* item = Items(i);
        if (item->Bitmap()->IsEmpty())
            continue;
        if (item->Scale() >= AScale) {
            if (!above || item->Scale() < above->Scale())
                above = item;
        } else if (!below || item->Scale() > below->Scale()) {
            below = item;
        }
    }
    return above ? above : below;
}

// Passes changes in the collection on to its owner; TImage uses this to repaint.
void TFixedMultiResBitmap::Update(TCollectionItem* AItem) {
    TOwnedCollection::Update(AItem);
    if (OnChange)
        OnChange(this);
}

PLATFORM_IMPLEMENT_CLASS(TImage, "Platform.StdCtrls") {
    c.Property("MultiResBitmap", &TImage::MultiResBitmap, &TImage::SetMultiResBitmap);
    c.Property("WrapMode", &TImage::WrapMode, &TImage::SetWrapMode, TImageWrapMode::Fit);
    c.Property("DisableInterpolation", &TImage::DisableInterpolation, &TImage::SetDisableInterpolation,
               false);
}

TImage::TImage(TComponent* AOwner)
    : TControl(AOwner), FMultiResBitmap(CreateOwned<TFixedMultiResBitmap>(this)) {
    FMultiResBitmap->OnChange = TNotifyEvent([this](TObject*) { Repaint(); });
    SetSize(100, 100);
}

// Adds an item when none has scale 1, so merely asking for the bitmap can change the collection.
// Painting goes through ShownBitmap instead, which adds nothing.
TBitmap* TImage::Bitmap() {
    TFixedBitmapItem* item = FMultiResBitmap->ItemByScale(1.0f);
    if (!item)
        item = FMultiResBitmap->Add<TFixedBitmapItem>();
    return item->Bitmap();
}

// Chooses by the scene's scale, or by 1 while the image is in no scene. Null means there is
// nothing to paint.
const TBitmap* TImage::ShownBitmap() const {
    const IScene* scene = Scene();
    const TFixedBitmapItem* item = FMultiResBitmap->BestFor(scene ? scene->GetSceneScale() : 1.0f);
    return item ? item->Bitmap() : nullptr;
}

void TImage::SetWrapMode(TImageWrapMode AValue) {
    FWrapMode = AValue;
    Repaint();
}

void TImage::SetDisableInterpolation(bool AValue) {
    FDisableInterpolation = AValue;
    Repaint();
}

TRectF TImage::PictureRect() const {
    const TBitmap* bitmap = ShownBitmap();
    if (!bitmap)
        return {};
    // A picture made for a larger scale covers as many units as its scale-1 picture would.
    const TFixedBitmapItem* item = FMultiResBitmap->BestFor(Scene() ? Scene()->GetSceneScale() : 1.0f);
    // The item can't be null here, because ShownBitmap made the same BestFor choice and a null
    // result has already returned. A picture 200 by 100 pixels at item scale 2 and bitmap scale 1
    // covers 100 by 50 units.
    const float scale = item->Scale() * bitmap->BitmapScale();
    const float bw = static_cast<float>(bitmap->Width()) / scale;
    const float bh = static_cast<float>(bitmap->Height()) / scale;
    const float w = Width(), h = Height();
    // Place and Fit divide by these sizes, so a picture without extent gets an empty rectangle.
    if (bw <= 0 || bh <= 0)
        return {};
    switch (FWrapMode) {
    case TImageWrapMode::Stretch:
        return LocalRect();
    case TImageWrapMode::Original:
        // Drawn from the top left corner at its own size; what reaches beyond the control is cut
        // off by the clip in Paint.
        return TRectF::Create(0, 0, bw, bh);
    case TImageWrapMode::Center:
        return TRectF::Create((w - bw) / 2, (h - bh) / 2, (w + bw) / 2, (h + bh) / 2);
    case TImageWrapMode::Place: {
        // Like Fit, but never enlarged.
        const float s = std::min({1.0f, w / bw, h / bh});
        return TRectF::Create((w - bw * s) / 2, (h - bh * s) / 2, (w + bw * s) / 2, (h + bh * s) / 2);
    }
    case TImageWrapMode::Fit:
        break;
    }
    // The tighter direction decides, and the picture is centered in the other. For 200 by 100
    // units in a 100 by 100 control, s is min(0.5, 1) = 0.5, which gives the rectangle (0, 25,
    // 100, 75).
    const float s = std::min(w / bw, h / bh);
    return TRectF::Create((w - bw * s) / 2, (h - bh * s) / 2, (w + bw * s) / 2, (h + bh * s) / 2);
}

void TImage::Paint() {
    TCanvas* canvas = Canvas();
    const TBitmap* bitmap = ShownBitmap();
    if (!canvas || !bitmap)
        return;
    const TRectF source =
        TRectF::Create(0, 0, static_cast<float>(bitmap->Width()), static_cast<float>(bitmap->Height()));
    // Center and Original can give a rectangle larger than the control, hence the clip. Saving and
    // restoring the state keeps that clip from affecting what is painted next. The source
    // rectangle is in pixels, the target in the control's units.
    canvas->SaveState();
    canvas->IntersectClipRect(LocalRect());
    canvas->DrawBitmap(*bitmap, source, PictureRect(), PaintOpacity(), FDisableInterpolation);
    canvas->RestoreState();
}

// Only reading is set up here, since each item of the picture set writes its own picture. Loading
// goes through Bitmap(), which adds the item of scale 1 if there is none yet.
void TImage::DefineProperties(TFiler* AFiler) {
    TControl::DefineProperties(AFiler);
    // Form files of before the picture set held one picture; it is read as the picture of scale 1.
    AFiler->DefineBinaryProperty(
        "Bitmap.PNG", [this, AFiler](TStream& AStream) { LoadFormPicture(*Bitmap(), AStream, AFiler); },
        nullptr, false);
}

PLATFORM_IMPLEMENT_CLASS(TCustomButton, "Platform.StdCtrls") {}

TCustomButton::TCustomButton(TComponent* AOwner) : TTextControl(AOwner) {
    SetSize(80, 22);
    TextSettings()->HorzAlign = TTextAlign::Center;
    SetAutoCapture(true);
}

// Without a style the color is Null; with one, the style picks the fill for the current hover and
// pressed state.
TAlphaColor TCustomButton::FaceColor() const {
    const TStyleItem* style = ActiveStyle();
    return style ? style->FillFor(IsMouseOver(), Pressed()) : TAlphaColor(TAlphaColors::Null);
}

void TCustomButton::DefaultTextSettings(TTextStyle& ASettings) const {
    TTextControl::DefaultTextSettings(ASettings);
    ASettings.HorzAlign = TTextAlign::Center;
}

// Draws the caption only; the face is not painted here.
void TCustomButton::Paint() {
    PaintText(LocalRect(), Text(), TextSettings()->WordWrap);
}

PLATFORM_IMPLEMENT_CLASS(TSpeedButton, "Platform.StdCtrls") {}

TSpeedButton::TSpeedButton(TComponent* AOwner) : TCustomButton(AOwner) {}

void TSpeedButton::Paint() {
    PaintText(LocalRect(), Text(), TextSettings()->WordWrap);
}

PLATFORM_IMPLEMENT_CLASS(TButton, "Platform.StdCtrls") {
    c.Property("ModalResult", &TButton::ModalResult, &TButton::SetModalResult, mrNone);
    // The default given here matches what the constructor sets. The two have to be changed
    // together; the same holds for the other focusable controls below.
    c.Property("CanFocus", &TControl::CanFocus, &TControl::SetCanFocus, true);
}

TButton::TButton(TComponent* AOwner) : TCustomButton(AOwner) {
    SetCanFocus(true);
}

// The base class runs first and FModalResult is read afterwards, so code run by the click can
// still change the result. mrNone leaves the form alone. Otherwise the nearest TForm up the parent
// chain gets the result, and the search stops there.
void TButton::Click() {
    TCustomButton::Click();
    if (FModalResult == mrNone)
        return;
    for (TFmxObject* p = Parent(); p; p = p->Parent())
        if (auto* form = dynamic_cast<TForm*>(p)) {
            form->SetModalResult(FModalResult);
            break;
        }
}

PLATFORM_IMPLEMENT_CLASS(TGroupBox, "Platform.StdCtrls") {}

TGroupBox::TGroupBox(TComponent* AOwner) : TTextControl(AOwner) {
    SetSize(120, 100);
    // Puts the caption at the top of its strip, since PaintText takes the vertical alignment from
    // these settings.
    TextSettings()->VertAlign = TTextAlign::Leading;
}

void TGroupBox::Paint() {
    TCanvas* canvas = Canvas();
    if (!canvas)
        return;
    const float captionHeight = 20;
    canvas->Stroke.Kind = TBrushKind::Solid;
    canvas->Stroke.Color = BorderColor;
    canvas->Stroke.Thickness = 1;
    canvas->Stroke.Dash = TStrokeDash::Solid;
    // The frame starts at half the caption's height, so its top edge runs through the middle of
    // the 20-unit caption strip.
    canvas->DrawRect(TRectF::Create(0, captionHeight / 2, Width(), Height()), 3, 3, AllCorners,
                     PaintOpacity());
    if (Text().empty())
        return;
    const TTextStyle settings = ResultingTextSettings();
    // The font must be set before measuring, or the width would be that of whatever font was used
    // last.
    canvas->Font = settings.Font;
    const float textWidth = canvas->TextWidth(Text());
    // The patch leaves 4 units on either side of a leading-aligned caption: a text 50 wide gets a
    // patch from 8 to 66 and is drawn from 12 to 62.
    const TRectF caption = TRectF::Create(8, 0, 8 + textWidth + 8, captionHeight);
    // Paints over the frame line behind the caption in the form's own color, at full opacity so
    // that the line does not show through. It has to come after the frame and before the text.
    if (IScene* scene = Scene())
        if (auto* form = dynamic_cast<TForm*>(scene->GetObject())) {
            canvas->Fill.Kind = TBrushKind::Solid;
            canvas->Fill.Color = form->Fill();
            canvas->FillRect(caption, 1.0f);
        }
    PaintText(TRectF::Create(12, 0, Width() - 8, captionHeight), Text(), false);
}

PLATFORM_IMPLEMENT_CLASS(TEdit, "Platform.StdCtrls") {
    c.Property("ReadOnly", &TEdit::ReadOnly, &TEdit::SetReadOnly, false);
    c.Property("CanFocus", &TControl::CanFocus, &TControl::SetCanFocus, true);
}

TEdit::TEdit(TComponent* AOwner) : TTextControl(AOwner) {
    SetSize(100, 22);
    SetCanFocus(true);
}

TEdit::~TEdit() = default;

namespace {

// Encodes one code point in one to four bytes: U+00E9 becomes C3 A9, and U+20AC becomes E2 82 AC.
// Surrogates and values above 0x10FFFF are not checked for here; KeyDown filters them out before
// calling.
std::string Utf8OfChar(char32_t AChar) {
    std::string out;
    const auto c = static_cast<std::uint32_t>(AChar);
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// In UTF-8 the bytes after the first of a character have the form 10xxxxxx. Skipping them is how
// the edit steps by whole characters.
bool IsContinuationByte(char AByte) {
    return (static_cast<unsigned char>(AByte) & 0xC0) == 0x80;
}

// Left and right of the text inside the field.
constexpr float EditTextInset = 4;

} // namespace

// Counts code points, not bytes, by counting the bytes that start one. This is the unit of
// FCaretPosition and the upper limit for it.
int TEdit::CharCount() const {
    const std::string& text = Text();
    return static_cast<int>(
        std::count_if(text.begin(), text.end(), [](char c) { return !IsContinuationByte(c); }));
}

// Turns a character index into a byte offset. In "aéb", whose é takes two bytes, the indexes 0, 1,
// 2 and 3 give 0, 1, 3 and 4. An index past the end gives the text's size, and a negative one
// gives 0.
std::size_t TEdit::ByteOffset(int AIndex) const {
    const std::string& text = Text();
    std::size_t offset = 0;
    for (int i = 0; i < AIndex && offset < text.size(); ++i) {
        ++offset;
        while (offset < text.size() && IsContinuationByte(text[offset]))
            ++offset;
    }
    return offset;
}

// Setting the text from outside moves the caret to the end, even when the text is the same. Typing
// and deleting call TTextControl::SetText instead, because they place the caret themselves.
void TEdit::SetText(const std::string& AValue) {
    TTextControl::SetText(AValue);
    FCaretPosition = CharCount();
}

// Clamping here lets the arrow keys simply pass the position plus or minus one. The blink restarts
// even when the position stays the same, so the caret is visible after a key press at either end
// of the text.
void TEdit::SetCaretPosition(int AValue) {
    AValue = std::clamp(AValue, 0, CharCount());
    if (AValue != FCaretPosition) {
        FCaretPosition = AValue;
        Repaint();
    }
    RestartBlink();
}

void TEdit::InsertAtCaret(const std::string& AText) {
    std::string text = Text();
    text.insert(ByteOffset(FCaretPosition), AText);
    TTextControl::SetText(text);
    // The caret moves one character on, so AText has to be exactly one character, as KeyDown
    // passes it. The text must be set first, because the clamp uses its new length: after
    // inserting at the end of "ab", position 3 is only valid once the third character is there.
    SetCaretPosition(FCaretPosition + 1);
}

// The form or 3D layer that hosts the scene decides whether the caret blinks; with no scene, or
// another kind of host, it does.
bool TEdit::Animated() const {
    IScene* scene = Scene();
    if (!scene)
        return true;
    if (const auto* form = dynamic_cast<const TForm*>(scene->GetObject()))
        return form->AnimatedCaret();
    if (const auto* layer = dynamic_cast<const TCustomLayer3D*>(scene->GetObject()))
        return layer->AnimatedCaret();
    return true;
}

// A caret that is not animated stays on for as long as the edit has the focus, whatever the phase.
bool TEdit::CaretShown() const {
    return IsFocused() && (FCaretPhaseOn || !Animated());
}

TRectF TEdit::CaretRect() {
    const TTextStyle settings = ResultingTextSettings();
    // Both widths stay 0 without a canvas or text, which places the caret as in an empty field.
    float before = 0, all = 0;
    if (TCanvas* canvas = Canvas(); canvas && !Text().empty()) {
        canvas->Font = settings.Font;
        before = canvas->TextWidth(Text().substr(0, ByteOffset(FCaretPosition)));
        all = canvas->TextWidth(Text());
    }
    const float room = std::max(0.0f, Width() - 2 * EditTextInset);
    float x = EditTextInset + before;
    // Shifts the caret by the same amount as the aligned text. In a field 100 wide, room is 92; a
    // centered text 40 wide with 10 before the caret gives 4 + 10 + 26 = 40.
    if (settings.HorzAlign == TTextAlign::Center)
        x += (room - all) / 2;
    else if (settings.HorzAlign == TTextAlign::Trailing)
        x += room - all;
    // Text wider than the field would carry the caret outside it; the clamp holds it at most one
    // unit beyond the text area. Rounding puts the one-unit line on a whole coordinate.
    x = std::round(std::clamp(x, EditTextInset - 1, Width() - EditTextInset + 1));
    // At size 12 the caret is 15 high. In a field 22 high its top is 3.5, rounded to 4; in low
    // fields it is cut to the height less 4.
    const float height = std::min(Height() - 4, settings.Font.Size * 1.25f);
    const float top = std::round((Height() - height) / 2);
    return TRectF::Create(x, top, x + 1, top + height);
}

// Called after caret moves and edits, so that the caret is seen at once. The timer does not exist
// until the edit first gets the focus, hence the check.
void TEdit::RestartBlink() {
    FCaretPhaseOn = true;
    if (FBlinkTimer) {
        // Armed again: the next change of phase is a full period away.
        FBlinkTimer->SetEnabled(false);
        FBlinkTimer->SetEnabled(IsFocused() && Animated());
    }
    Repaint();
}

void TEdit::Blink(TObject*) {
    // Focus or animation can end while the timer is running, so the timer switches itself off
    // here. The phase is left on, because a caret that no longer blinks must not stay hidden;
    // RestartBlink arms the timer again.
    if (!IsFocused() || !Animated()) {
        FBlinkTimer->SetEnabled(false);
        FCaretPhaseOn = true;
        return;
    }
    FCaretPhaseOn = !FCaretPhaseOn;
    Repaint();
}

void TEdit::DoEnter() {
    TTextControl::DoEnter();
    // The timer is made on the first focus and then kept, so edits that are never entered have
    // none. It is not stored, which keeps this helper out of saved forms.
    if (!FBlinkTimer) {
        FBlinkTimer = Create<TTimer>(this);
        FBlinkTimer->SetStored(false);
        FBlinkTimer->SetInterval(CaretBlinkMs);
        FBlinkTimer->SetOnTimer(TNotifyEvent(this, &TEdit::Blink));
    }
    RestartBlink();
}

void TEdit::DoExit() {
    TTextControl::DoExit();
    if (FBlinkTimer)
        FBlinkTimer->SetEnabled(false);
    // Leaves the phase on for the next time the edit is entered.
    FCaretPhaseOn = true;
}

void TEdit::KeyDown(std::uint16_t& AKey, char32_t& AKeyChar, TShiftState AShift) {
    TTextControl::KeyDown(AKey, AKeyChar, AShift);
    // Combinations with Ctrl or Alt are left unused, so that the form can still treat them as
    // commands.
    if (AShift.Contains(ssCtrl) || AShift.Contains(ssAlt))
        return;
    // Both arguments are references; setting them to zero tells the caller that the key has been
    // dealt with.
    const auto used = [&] {
        AKey = 0;
        AKeyChar = 0;
    };
    // Moving the caret comes before the read-only check, so it also works in a read-only edit. The
    // key counts as used even when the caret is already at the end it moves toward.
    switch (AKey) {
    case vk::Left:
        SetCaretPosition(FCaretPosition - 1);
        return used();
    case vk::Right:
        SetCaretPosition(FCaretPosition + 1);
        return used();
    case vk::Home:
        SetCaretPosition(0);
        return used();
    case vk::End:
        SetCaretPosition(CharCount());
        return used();
    default:
        break;
    }
    // A read-only edit passes the remaining keys on unused.
    if (FReadOnly)
        return;
    if (AKey == vk::Back || AKey == vk::Delete) {
        // Back removes the character before the caret and Delete the one at it. In "aéb" with the
        // caret at 2, Back gives from = 1 and erases the bytes 1 and 2 together, leaving "ab" with
        // the caret at 1. At the ends of the text there is nothing to erase, but the key is still
        // used up.
        const int from = AKey == vk::Back ? FCaretPosition - 1 : FCaretPosition;
        if (from >= 0 && from < CharCount()) {
            std::string text = Text();
            const std::size_t start = ByteOffset(from);
            text.erase(start, ByteOffset(from + 1) - start);
            TTextControl::SetText(text);
            FCaretPosition = from;
        }
        RestartBlink();
        used();
    } else if (AKeyChar >= 0x20 && AKeyChar != 0x7F && AKeyChar <= 0x10FFFF &&
               !(AKeyChar >= 0xD800 && AKeyChar <= 0xDFFF)) {
        // The condition above keeps out control characters, DEL, surrogates and values beyond
        // Unicode's range, so Utf8OfChar gets only code points it can encode.
        InsertAtCaret(Utf8OfChar(AKeyChar));
        used();
    } else if (AKeyChar == 0 && vk::TypesText(AKey)) {
        // A key that types: its character follows as text. The key is the edit's too, so a form
        // that reads letters as commands does not see the keys typed into the edit; the keys that
        // type nothing (F1, Insert, Shift, ...) go on to the form.
        used();
    }
}

void TEdit::Paint() {
    PaintText(TRectF::Create(EditTextInset, 0, Width() - EditTextInset, Height()), Text(), false);
    if (CaretShown())
        if (TCanvas* canvas = Canvas()) {
            // The brush is set again because PaintText leaves it alone when the text is empty, and
            // an empty edit still shows its caret.
            canvas->Fill.Kind = TBrushKind::Solid;
            canvas->Fill.Color = ResultingTextSettings().FontColor;
            canvas->FillRect(CaretRect(), PaintOpacity());
        }
}

PLATFORM_IMPLEMENT_CLASS(TCheckBox, "Platform.StdCtrls") {
    c.Property("IsChecked", &TCheckBox::IsChecked, &TCheckBox::SetIsChecked, false);
    c.Property("CanFocus", &TControl::CanFocus, &TControl::SetCanFocus, true);
}

TCheckBox::TCheckBox(TComponent* AOwner) : TTextControl(AOwner) {
    SetSize(120, 19);
    SetCanFocus(true);
    SetAutoCapture(true);
}

// OnChange comes only with a real change and after the field is set, so a handler reads the new
// value, and setting that value again from inside it ends here.
void TCheckBox::SetIsChecked(bool AValue) {
    if (FIsChecked == AValue)
        return;
    FIsChecked = AValue;
    Repaint();
    if (OnChange)
        OnChange(this);
}

void TCheckBox::Click() {
    // The state flips before the base class handles the click, so code run by the click sees the
    // new state, and OnChange comes before it.
    SetIsChecked(!FIsChecked);
    TTextControl::Click();
}

void TCheckBox::Paint() {
    TCanvas* canvas = Canvas();
    if (!canvas)
        return;
    const float box = 16;
    const float top = (Height() - box) / 2;
    const TRectF square = TRectF::Create(0, top, box, top + box);
    FillAndFrame(*canvas, square, IsMouseOver() ? FaceColorHover : FieldColor, PaintOpacity());
    if (FIsChecked) {
        // The mark is two lines in the 16-unit box, from (3, 8) down to (7, 12) and up to (13, 4),
        // counted from the box's top.
        canvas->Stroke.Color = TextColor;
        canvas->Stroke.Thickness = 2;
        canvas->DrawLine({3, top + 8}, {7, top + 12}, PaintOpacity());
        canvas->DrawLine({7, top + 12}, {13, top + 4}, PaintOpacity());
    }
    PaintText(TRectF::Create(box + 6, 0, Width(), Height()), Text(), false);
}

PLATFORM_IMPLEMENT_CLASS(TListControl, "Platform.StdCtrls") {
    c.Property("ItemIndex", &TListControl::ItemIndex, &TListControl::SetItemIndex, -1);
    c.Property("CanFocus", &TControl::CanFocus, &TControl::SetCanFocus, true);
}

// The selection is kept by position, not by text: the same index may now name another item. An
// index past the new end becomes -1. OnChange is not called.
void TListControl::SetItems(std::vector<std::string> AItems) {
    FItems = std::move(AItems);
    if (FItemIndex >= Count())
        FItemIndex = -1;
    Repaint();
}

void TListControl::AddItem(const std::string& AText) {
    FItems.push_back(AText);
    Repaint();
}

void TListControl::Delete(int AIndex) {
    // The erase below relies on this call not returning for a bad index.
    if (AIndex < 0 || AIndex >= Count())
        RaiseListIndexError(AIndex);
    FItems.erase(FItems.begin() + AIndex);
    // Keeps the same item selected. With index 3 selected, deleting item 1 makes it 2, deleting
    // item 3 makes it -1, and deleting item 4 leaves it at 3. OnChange is not called, even when
    // the selection is lost.
    if (FItemIndex == AIndex)
        FItemIndex = -1;
    else if (FItemIndex > AIndex)
        --FItemIndex;
    Repaint();
}

void TListControl::Clear() {
    FItems.clear();
    FItemIndex = -1;
    Repaint();
}

void TListControl::SetItemIndex(int AValue) {
    // A form file may give the index before the items; Loaded checks it.
    if (ComponentState().Contains(csLoading)) {
        FItemIndex = AValue;
        return;
    }
    // Once loading is over, an index out of range means "no selection" instead of an error.
    // OnChange is called only if the index really changes.
    if (AValue < 0 || AValue >= Count())
        AValue = -1;
    if (AValue == FItemIndex)
        return;
    FItemIndex = AValue;
    Repaint();
    if (OnChange)
        OnChange(this);
}

// By now the items have been read, so an index that they do not reach is dropped, without
// OnChange.
void TListControl::Loaded() {
    TControl::Loaded();
    if (FItemIndex >= Count())
        FItemIndex = -1;
}

std::string TListControl::Selected() const {
    // Both limits are checked because the index can run ahead of the items while a form is
    // loading.
    return FItemIndex < 0 || FItemIndex >= Count() ? std::string()
                                                   : FItems[static_cast<std::size_t>(FItemIndex)];
}

void TListControl::DefineProperties(TFiler* AFiler) {
    TControl::DefineProperties(AFiler);
    AFiler->DefineProperty(
        "Items",
        [this](TReader& AReader) {
            // The items are gathered first and set in one go, so a read that fails leaves the old
            // list, and the index is checked once against the full new one.
            std::vector<std::string> items;
            AReader.ReadListBegin();
            while (!AReader.EndOfList())
                items.push_back(AReader.ReadString());
            AReader.ReadListEnd();
            SetItems(std::move(items));
        },
        [this](TWriter& AWriter) {
            AWriter.WriteListBegin();
            for (const std::string& item : FItems)
                AWriter.WriteString(item);
            AWriter.WriteListEnd();
        },
        !FItems.empty());
}

PLATFORM_IMPLEMENT_CLASS(TComboBox, "Platform.StdCtrls") {}

TComboBox::TComboBox(TComponent* AOwner) : TListControl(AOwner) {
    SetSize(100, 22);
    SetAutoCapture(true);
}

// A click selects the next item and wraps around: with three items, -1 goes to 0, then 1, 2 and 0
// again. The check for an empty list also prevents a division by zero.
void TComboBox::Click() {
    if (Count() > 0)
        SetItemIndex((ItemIndex() + 1) % Count());
    TListControl::Click();
}

void TComboBox::Paint() {
    TCanvas* canvas = Canvas();
    if (!canvas)
        return;
    // List controls have no text settings, so they draw with a default font and TextColor.
    canvas->Font = TFont{};
    canvas->Fill.Color = TextColor;
    canvas->FillText(TRectF::Create(4, 0, Width() - 20, Height()), Selected(), false, PaintOpacity(), {},
                     TTextAlign::Leading, TTextAlign::Center);
    canvas->Stroke.Color = TextColor;
    canvas->Stroke.Thickness = 1.5f;
    // The arrow is centered 10 units from the right edge and reaches 4 to each side, inside the 20
    // units that the text leaves free.
    const float cx = Width() - 10, cy = Height() / 2;
    canvas->DrawLine({cx - 4, cy - 2}, {cx, cy + 2}, PaintOpacity());
    canvas->DrawLine({cx, cy + 2}, {cx + 4, cy - 2}, PaintOpacity());
}

PLATFORM_IMPLEMENT_CLASS(TListBox, "Platform.StdCtrls") {}

TListBox::TListBox(TComponent* AOwner) : TListControl(AOwner) {
    SetSize(200, 200);
    SetClipChildren(true);
}

void TListBox::MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY) {
    TListControl::MouseDown(AButton, AShift, AX, AY);
    // Rows start one unit down, as in Paint. Without the check on AY, a press at 0.5 would give a
    // small negative fraction that the cast turns into 0, selecting the first row. A press below
    // the last row leaves the selection as it is.
    if (AButton == TMouseButton::mbLeft && AY >= 1) {
        const int index = static_cast<int>((AY - 1) / ItemHeight);
        if (index < Count())
            SetItemIndex(index);
    }
}

void TListBox::Paint() {
    TCanvas* canvas = Canvas();
    if (!canvas)
        return;
    canvas->Font = TFont{};
    for (int i = 0; i < Count(); ++i) {
        const float top = 1 + static_cast<float>(i) * ItemHeight;
        // Rows are laid out from the top without a scroll offset, so the first one that starts
        // below the control ends the loop. The last visible row is shortened to stay inside the
        // bottom edge.
        if (top >= Height())
            break;
        const TRectF row = TRectF::Create(1, top, Width() - 1, std::min(top + ItemHeight, Height() - 1));
        if (i == ItemIndex()) {
            canvas->Fill.Color = SelectionColor;
            canvas->FillRect(row, PaintOpacity());
        }
        canvas->Fill.Color = i == ItemIndex() ? FieldColor : TextColor;
        canvas->FillText(TRectF::Create(row.Left + 4, row.Top, row.Right - 4, row.Bottom),
                         Items()[static_cast<std::size_t>(i)], false, PaintOpacity(), {}, TTextAlign::Leading,
                         TTextAlign::Center);
    }
}

PLATFORM_IMPLEMENT_CLASS(TMemo, "Platform.StdCtrls") {
    c.Property("ReadOnly", &TMemo::ReadOnly, &TMemo::SetReadOnly, false);
    c.Property("CanFocus", &TControl::CanFocus, &TControl::SetCanFocus, true);
}

TMemo::TMemo(TComponent* AOwner) : TTextControl(AOwner) {
    SetSize(200, 100);
    SetCanFocus(true);
    // A memo reads from the top and wraps, unlike the vertically centered single line that is the
    // default for text settings.
    TextSettings()->VertAlign = TTextAlign::Leading;
    TextSettings()->WordWrap = true;
    SetClipChildren(true);
}

// Splits at line breaks only, not where the text wraps on screen, and drops a carriage return
// before the break. "a\r\nb\n" gives "a", "b" and an empty line, and an empty text gives one empty
// line, so the result has at least one entry.
std::vector<std::string> TMemo::Lines() const {
    std::vector<std::string> lines;
    std::size_t start = 0;
    const std::string& text = Text();
    for (;;) {
        const std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

void TMemo::Paint() {
    PaintText(TRectF::Create(4, 4, Width() - 4, Height() - 4), Text(), TextSettings()->WordWrap);
}

// Makes the classes known by name, so that forms can be read. Repeated or simultaneous calls
// register them once; if registration throws, std::call_once lets the next call try again. The
// shared bases such as TTextControl and TListControl are not in the list.
void RegisterControlClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterClasses({TControl::StaticClass(), TLayout::StaticClass(), TLabel::StaticClass(),
                         TImage::StaticClass(), TSpeedButton::StaticClass(), TButton::StaticClass(),
                         TGroupBox::StaticClass(), TEdit::StaticClass(), TCheckBox::StaticClass(),
                         TComboBox::StaticClass(), TListBox::StaticClass(), TMemo::StaticClass(),
                         TTimer::StaticClass(), TCustomLayer3D::StaticClass(), TStyleBook::StaticClass(),
                         TPopupMenu::StaticClass(), TMenuItem::StaticClass()});
        // A form holds 3D controls as well (a viewport's dummy, camera and light).
        RegisterControls3DClasses();
    });
}

} // namespace Platform
