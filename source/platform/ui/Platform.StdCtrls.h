// The widgets: a layout, labels, pictures, buttons, group boxes, edits, check boxes, combo and
// list boxes and a memo, drawn plainly with the canvas (flat colours, one-pixel borders,
// DejaVu text).
#pragma once

#include "platform/ui/Platform.Controls.h"

#include <string>
#include <vector>

namespace Platform {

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

protected:
    void Paint() override;
};

enum class TImageWrapMode : std::uint8_t { Fit, Stretch, Original, Center, Place };
PLATFORM_ENUM_NAMES(TImageWrapMode, "Fit", "Stretch", "Original", "Center", "Place")

// A picture. Fit (the default) scales it to the control keeping its aspect, centred.
class TImage : public TControl {
    PLATFORM_CLASS(TImage, TControl)
public:
    explicit TImage(TComponent* AOwner);
    TBitmap* Bitmap() const { return FBitmap.get(); }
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
    void BitmapChanged(TBitmap*) { Repaint(); }
    TObjectPtr<TBitmap> FBitmap;
    TImageWrapMode FWrapMode = TImageWrapMode::Fit;
    bool FDisableInterpolation = false;
};

// A push button: flat face that lightens under the pointer and darkens while pressed, text centred.
class TCustomButton : public TTextControl {
    PLATFORM_CLASS(TCustomButton, TTextControl)
public:
    explicit TCustomButton(TComponent* AOwner);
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

class TEdit : public TTextControl {
    PLATFORM_CLASS(TEdit, TTextControl)
public:
    explicit TEdit(TComponent* AOwner);
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool AValue) { FReadOnly = AValue; }
    // Typed characters are added at the end; Backspace takes the last one away.
    void KeyDown(std::uint16_t& AKey, char32_t& AKeyChar, TShiftState AShift) override;

protected:
    void Paint() override;

private:
    bool FReadOnly = false;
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
    void Click() override;

protected:
    void Paint() override;
};

class TListBox : public TListControl {
    PLATFORM_CLASS(TListBox, TListControl)
public:
    explicit TListBox(TComponent* AOwner);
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
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool AValue) { FReadOnly = AValue; }
    std::vector<std::string> Lines() const;

protected:
    void Paint() override;

private:
    bool FReadOnly = false;
};

// Registers the controls with the class registry, so form files can name them. Forms are read
// into a form that exists, which needs no registration.
void RegisterControlClasses();

} // namespace Platform
