// The widgets: a layout, labels, pictures, buttons, group boxes, edits, check boxes, combo and
// list boxes and a memo, drawn plainly with the canvas (flat colours, one-pixel borders,
// DejaVu text).
#pragma once

#include "platform/objects/Platform.Collections.h"
#include "platform/ui/Platform.Controls.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Platform {

class TTimer;

// How text is set: font, colour, alignment and wrapping.
struct TTextStyle {
    TFont Font;
    TAlphaColor FontColor = TAlphaColors::Black;
    TTextAlign HorzAlign = TTextAlign::Leading;
    TTextAlign VertAlign = TTextAlign::Center;
    bool WordWrap = false;
};

class TTextSettings : public TPersistent {
    PLATFORM_CLASS(TTextSettings, TPersistent)
public:
    TTextSettings() = default;
    TFont Font;
    TAlphaColor FontColor = TAlphaColors::Black;
    TTextAlign HorzAlign = TTextAlign::Leading;
    TTextAlign VertAlign = TTextAlign::Center;
    bool WordWrap = false;

    std::string Family() const { return Font.Family; }
    void SetFamily(const std::string& AValue) {
        Font.Family = AValue;
        Changed();
    }
    float Size() const { return Font.Size; }
    void SetSize(float AValue) {
        Font.Size = AValue;
        Changed();
    }
    bool Bold() const { return Font.Style.Contains(TFontStyle::fsBold); }
    void SetBold(bool AValue);
    TAlphaColor GetFontColor() const { return FontColor; }
    void SetFontColor(TAlphaColor AValue) {
        FontColor = AValue;
        Changed();
    }
    TTextAlign GetHorzAlign() const { return HorzAlign; }
    void SetHorzAlign(TTextAlign AValue) {
        HorzAlign = AValue;
        Changed();
    }
    TTextAlign GetVertAlign() const { return VertAlign; }
    void SetVertAlign(TTextAlign AValue) {
        VertAlign = AValue;
        Changed();
    }
    bool GetWordWrap() const { return WordWrap; }
    void SetWordWrap(bool AValue) {
        WordWrap = AValue;
        Changed();
    }
    void Assign(const TPersistent* ASource) override;
    TTextStyle Style() const { return {Font, FontColor, HorzAlign, VertAlign, WordWrap}; }

    TNotifyEvent OnChange;

private:
    void Changed() {
        if (OnChange)
            OnChange(this);
    }
};

// Which text settings come from the look rather than from the control's own settings.
enum class TStyledSetting : std::uint8_t { Family, Size, Style, FontColor, Other };
using TStyledSettings = TSet<TStyledSetting>;

// A control with text and text settings.
class TTextControl : public TControl {
    PLATFORM_CLASS(TTextControl, TControl)
public:
    explicit TTextControl(TComponent* AOwner);
    const std::string& Text() const { return FText; }
    virtual void SetText(const std::string& AValue);
    TTextSettings* TextSettings() const { return FTextSettings.get(); }
    TStyledSettings StyledSettings() const { return FStyledSettings; }
    void SetStyledSettings(TStyledSettings AValue);
    // The settings text is drawn with: the control's own, except what the look supplies.
    TTextStyle ResultingTextSettings() const;

protected:
    // "StyledSettings": the names of the styled settings, stored when there are any.
    void DefineProperties(TFiler* AFiler) override;
    // The look's defaults for the styled settings.
    virtual void DefaultTextSettings(TTextStyle& ASettings) const;
    void PaintText(const TRectF& ARect, const std::string& AText, bool AWordWrap);

private:
    std::string FText;
    TObjectPtr<TTextSettings> FTextSettings;
    TStyledSettings FStyledSettings;
};

class TLayout : public TControl {
    PLATFORM_CLASS(TLayout, TControl)
public:
    explicit TLayout(TComponent* AOwner);
};

class TLabel : public TTextControl {
    PLATFORM_CLASS(TLabel, TTextControl)
public:
    explicit TLabel(TComponent* AOwner);
    std::string DefaultStyleLookup() const override { return "labelstyle"; }

protected:
    void Paint() override;
};

enum class TImageWrapMode : std::uint8_t { Fit, Stretch, Original, Center, Place };
PLATFORM_ENUM_NAMES(TImageWrapMode, "Fit", "Stretch", "Original", "Center", "Place")

// One picture of a multi-resolution set: the bitmap drawn where the scene scale is Scale.
class TFixedBitmapItem : public TCollectionItem {
    PLATFORM_CLASS(TFixedBitmapItem, TCollectionItem)
public:
    explicit TFixedBitmapItem(TCollection* ACollection);
    ~TFixedBitmapItem() override;
    float Scale() const { return FScale; }
    // At least 0.01 and at most 100 (a form file may hold anything).
    void SetScale(float AValue);
    TBitmap* Bitmap() const { return FBitmap.get(); }
    void DefineProperties(TFiler* AFiler) override;

private:
    void BitmapChanged(TBitmap*) { Changed(false); }
    float FScale = 1.0f;
    TObjectPtr<TBitmap> FBitmap;
};

// The pictures of one image by scene scale.
class TFixedMultiResBitmap : public TOwnedCollection {
    PLATFORM_CLASS(TFixedMultiResBitmap, TOwnedCollection)
public:
    explicit TFixedMultiResBitmap(TPersistent* AOwner)
        : TOwnedCollection(AOwner, TFixedBitmapItem::StaticClass()) {}
    TFixedBitmapItem* Items(int AIndex) const {
        return static_cast<TFixedBitmapItem*>(TOwnedCollection::Items(AIndex));
    }
    // The item of exactly AScale, or null.
    TFixedBitmapItem* ItemByScale(float AScale) const;
    // The picture to draw at AScale: the item of the smallest scale not below it that has pixels,
    // else the largest below it; null when no item has pixels.
    TFixedBitmapItem* BestFor(float AScale) const;
    TNotifyEvent OnChange;

protected:
    void Update(TCollectionItem* AItem) override;
};

// A picture. Fit (the default) scales it to the control keeping its aspect, centred. It keeps its
// pictures by scene scale (MultiResBitmap) and draws the one that suits its scene's scale.
class TImage : public TControl {
    PLATFORM_CLASS(TImage, TControl)
public:
    explicit TImage(TComponent* AOwner);
    // The picture of scale 1, made (empty) when there is none.
    TBitmap* Bitmap();
    TFixedMultiResBitmap* MultiResBitmap() const { return FMultiResBitmap.get(); }
    void SetMultiResBitmap(TFixedMultiResBitmap* AValue) { FMultiResBitmap->Assign(AValue); }
    // The picture drawn now (null: none).
    const TBitmap* ShownBitmap() const;
    TImageWrapMode WrapMode() const { return FWrapMode; }
    void SetWrapMode(TImageWrapMode AValue);
    bool DisableInterpolation() const { return FDisableInterpolation; }
    void SetDisableInterpolation(bool AValue);
    // Where the picture lands in local coordinates.
    TRectF PictureRect() const;
    void DefineProperties(TFiler* AFiler) override;

protected:
    void Paint() override;

private:
    TObjectPtr<TFixedMultiResBitmap> FMultiResBitmap;
    TImageWrapMode FWrapMode = TImageWrapMode::Fit;
    bool FDisableInterpolation = false;
};

// A push button: flat face that lightens under the pointer and darkens while pressed, text centred.
class TCustomButton : public TTextControl {
    PLATFORM_CLASS(TCustomButton, TTextControl)
public:
    explicit TCustomButton(TComponent* AOwner);
    std::string DefaultStyleLookup() const override { return "buttonstyle"; }
    // The face colour now: normal, hover or pressed.
    TAlphaColor FaceColor() const;

protected:
    void Paint() override;
    void DefaultTextSettings(TTextStyle& ASettings) const override;
};

// A tool button: only its text until the pointer is over it, then a see-through face, so it sits
// on a picture or a bar without hiding it.
class TSpeedButton : public TCustomButton {
    PLATFORM_CLASS(TSpeedButton, TCustomButton)
public:
    explicit TSpeedButton(TComponent* AOwner);
    std::string DefaultStyleLookup() const override { return "speedbuttonstyle"; }

protected:
    void Paint() override;
};

// A button that, given a modal result, hands it to its form (which closes a modal window).
class TButton : public TCustomButton {
    PLATFORM_CLASS(TButton, TCustomButton)
public:
    explicit TButton(TComponent* AOwner);
    TModalResult ModalResult() const { return FModalResult; }
    void SetModalResult(TModalResult AValue) { FModalResult = AValue; }
    void Click() override;

private:
    TModalResult FModalResult = mrNone;
};

class TGroupBox : public TTextControl {
    PLATFORM_CLASS(TGroupBox, TTextControl)
public:
    explicit TGroupBox(TComponent* AOwner);

protected:
    void Paint() override;
};

// One line of text with a caret at the insertion point while the edit has the focus. Typed
// characters (key-downs with a character and no Ctrl or Alt) go in at the caret, and the keys that
// type them are used up with them; Backspace and Delete take away the character before and after
// it; Left, Right, Home and End move it. Where the scene's AnimatedCaret is set (forms and layers
// have it, True by default) the caret blinks, shown and hidden for CaretBlinkMs each on the
// platform's timers and shown again whenever it moves; otherwise it stays on.
class TEdit : public TTextControl {
    PLATFORM_CLASS(TEdit, TTextControl)
public:
    static constexpr uint32_t CaretBlinkMs = 500;

    explicit TEdit(TComponent* AOwner);
    std::string DefaultStyleLookup() const override { return "editstyle"; }
    ~TEdit() override;
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool AValue) { FReadOnly = AValue; }
    // Setting the text puts the caret after its end.
    void SetText(const std::string& AValue) override;
    // The insertion point in characters from the start (0 to the text's length in characters).
    int CaretPosition() const { return FCaretPosition; }
    void SetCaretPosition(int AValue);
    // Whether the caret is drawn now, and where (local coordinates, a vertical line).
    bool CaretShown() const;
    TRectF CaretRect();
    void KeyDown(std::uint16_t& AKey, char32_t& AKeyChar, TShiftState AShift) override;
    void DoEnter() override;
    void DoExit() override;

protected:
    void Paint() override;

private:
    // The caret is shown from now on for a full blink period.
    void RestartBlink();
    void Blink(TObject* ASender);
    bool Animated() const;
    // Byte offset of the character at AIndex (clamped to the text's end).
    std::size_t ByteOffset(int AIndex) const;
    int CharCount() const;
    void InsertAtCaret(const std::string& AText);

    bool FReadOnly = false;
    int FCaretPosition = 0;
    bool FCaretPhaseOn = true;
    TTimer* FBlinkTimer = nullptr;
};

class TCheckBox : public TTextControl {
    PLATFORM_CLASS(TCheckBox, TTextControl)
public:
    explicit TCheckBox(TComponent* AOwner);
    bool IsChecked() const { return FIsChecked; }
    void SetIsChecked(bool AValue);
    // Toggles.
    void Click() override;
    TNotifyEvent OnChange;

protected:
    void Paint() override;

private:
    bool FIsChecked = false;
};

// A list of texts with one selected item (-1: none). The items stream as a list of texts.
class TListControl : public TControl {
    PLATFORM_CLASS(TListControl, TControl)
public:
    explicit TListControl(TComponent* AOwner) : TControl(AOwner) { SetCanFocus(true); }
    const std::vector<std::string>& Items() const { return FItems; }
    void SetItems(std::vector<std::string> AItems);
    void AddItem(const std::string& AText);
    // Raises EListError for an index out of range; the selection follows its item.
    void Delete(int AIndex);
    void Clear();
    int Count() const { return static_cast<int>(FItems.size()); }
    int ItemIndex() const { return FItemIndex; }
    // Out-of-range values select nothing.
    void SetItemIndex(int AValue);
    std::string Selected() const;
    void DefineProperties(TFiler* AFiler) override;
    TNotifyEvent OnChange;

protected:
    void Loaded() override;

private:
    std::vector<std::string> FItems;
    int FItemIndex = -1;
};

// A drop-down choice. Without a pop-up list of its own, a click steps to the next item.
class TComboBox : public TListControl {
    PLATFORM_CLASS(TComboBox, TListControl)
public:
    explicit TComboBox(TComponent* AOwner);
    std::string DefaultStyleLookup() const override { return "comboboxstyle"; }
    void Click() override;

protected:
    void Paint() override;
};

class TListBox : public TListControl {
    PLATFORM_CLASS(TListBox, TListControl)
public:
    explicit TListBox(TComponent* AOwner);
    std::string DefaultStyleLookup() const override { return "listboxstyle"; }
    static constexpr float ItemHeight = 24.0f;
    void MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY) override;

protected:
    void Paint() override;
};

// Multi-line text; read-only here means the user cannot type into it.
class TMemo : public TTextControl {
    PLATFORM_CLASS(TMemo, TTextControl)
public:
    explicit TMemo(TComponent* AOwner);
    std::string DefaultStyleLookup() const override { return "memostyle"; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool AValue) { FReadOnly = AValue; }
    std::vector<std::string> Lines() const;

protected:
    void Paint() override;

private:
    bool FReadOnly = false;
};

// Registers the controls, and the platform's 3D controls and material source
// (RegisterControls3DClasses), with the class registry, so form files can name them. Every form
// calls it as it is made; forms are read into a form that exists, which needs no registration.
void RegisterControlClasses();

} // namespace Platform
