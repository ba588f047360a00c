// Values shared by the window back ends and the 2D controls: key codes, how a control lines up
// in its parent and modal results. Mouse buttons and modifier keys come with the visual tree.
#pragma once

#include "platform/objects/Platform.Rtti.h"
#include "platform/runtime/Platform.SysUtils.h"
#include "platform/scene3d/Platform.Controls3D.h"

#include <cstdint>

namespace Platform {

// The shift-state flag of a pressed mouse button.
TShiftStateItem ShiftOfButton(TMouseButton AButton);

// Key codes: every key of a PC keyboard has one, the desktop's virtual-key code. A letter key is
// its capital ('A'..'Z'), a digit key its digit ('0'..'9'); the other keys that type (punctuation)
// have the Oem codes, named after the character the key types on a US keyboard. What a key types
// comes apart from its code, as text; a key typing a character no code names has the code of the
// US key in its place on the keyboard.
//
// Shift, Ctrl and Alt arrive with the code of their side (LShift, RShift, LControl, RControl,
// LMenu, RMenu; AltGr is RMenu), so a handler can tell them apart; Generic gives the side-free
// code (Shift, Control, Menu) for a handler that does not care. Every key event carries the
// modifiers held with it in its shift state (a Shift key's own press included).
//
// The keypad: its digits and "." have Numpad0..Numpad9 and Decimal with Num Lock on; with it off
// they are the navigation keys printed on them (Insert, End, Down, Next, Left, Clear, Right, Home,
// Up, Prior, Delete). Its operators are Divide, Multiply, Subtract and Add either way, its Enter
// is Return.
namespace vk {
constexpr std::uint16_t Back = 0x08;
constexpr std::uint16_t Tab = 0x09;
constexpr std::uint16_t Clear = 0x0C;
constexpr std::uint16_t Return = 0x0D;
constexpr std::uint16_t Shift = 0x10;
constexpr std::uint16_t Control = 0x11;
constexpr std::uint16_t Menu = 0x12;
constexpr std::uint16_t Pause = 0x13;
constexpr std::uint16_t Capital = 0x14;
constexpr std::uint16_t Escape = 0x1B;
constexpr std::uint16_t Space = 0x20;
constexpr std::uint16_t Prior = 0x21;
constexpr std::uint16_t Next = 0x22;
constexpr std::uint16_t End = 0x23;
constexpr std::uint16_t Home = 0x24;
constexpr std::uint16_t Left = 0x25;
constexpr std::uint16_t Up = 0x26;
constexpr std::uint16_t Right = 0x27;
constexpr std::uint16_t Down = 0x28;
constexpr std::uint16_t Snapshot = 0x2C;
constexpr std::uint16_t Insert = 0x2D;
constexpr std::uint16_t Delete = 0x2E;
constexpr std::uint16_t LWin = 0x5B;
constexpr std::uint16_t RWin = 0x5C;
constexpr std::uint16_t Apps = 0x5D;
constexpr std::uint16_t Numpad0 = 0x60;
constexpr std::uint16_t Numpad1 = 0x61;
constexpr std::uint16_t Numpad2 = 0x62;
constexpr std::uint16_t Numpad3 = 0x63;
constexpr std::uint16_t Numpad4 = 0x64;
constexpr std::uint16_t Numpad5 = 0x65;
constexpr std::uint16_t Numpad6 = 0x66;
constexpr std::uint16_t Numpad7 = 0x67;
constexpr std::uint16_t Numpad8 = 0x68;
constexpr std::uint16_t Numpad9 = 0x69;
constexpr std::uint16_t Multiply = 0x6A;
constexpr std::uint16_t Add = 0x6B;
constexpr std::uint16_t Separator = 0x6C;
constexpr std::uint16_t Subtract = 0x6D;
constexpr std::uint16_t Decimal = 0x6E;
constexpr std::uint16_t Divide = 0x6F;
constexpr std::uint16_t F1 = 0x70;
constexpr std::uint16_t F2 = 0x71;
constexpr std::uint16_t F3 = 0x72;
constexpr std::uint16_t F4 = 0x73;
constexpr std::uint16_t F5 = 0x74;
constexpr std::uint16_t F6 = 0x75;
constexpr std::uint16_t F7 = 0x76;
constexpr std::uint16_t F8 = 0x77;
constexpr std::uint16_t F9 = 0x78;
constexpr std::uint16_t F10 = 0x79;
constexpr std::uint16_t F11 = 0x7A;
constexpr std::uint16_t F12 = 0x7B;
constexpr std::uint16_t F13 = 0x7C;
constexpr std::uint16_t F14 = 0x7D;
constexpr std::uint16_t F15 = 0x7E;
constexpr std::uint16_t F16 = 0x7F;
constexpr std::uint16_t F17 = 0x80;
constexpr std::uint16_t F18 = 0x81;
constexpr std::uint16_t F19 = 0x82;
constexpr std::uint16_t F20 = 0x83;
constexpr std::uint16_t F21 = 0x84;
constexpr std::uint16_t F22 = 0x85;
constexpr std::uint16_t F23 = 0x86;
constexpr std::uint16_t F24 = 0x87;
constexpr std::uint16_t NumLock = 0x90;
constexpr std::uint16_t Scroll = 0x91;
constexpr std::uint16_t LShift = 0xA0;
constexpr std::uint16_t RShift = 0xA1;
constexpr std::uint16_t LControl = 0xA2;
constexpr std::uint16_t RControl = 0xA3;
constexpr std::uint16_t LMenu = 0xA4;
constexpr std::uint16_t RMenu = 0xA5;
// The punctuation keys, by what they type on a US keyboard.
constexpr std::uint16_t Oem1 = 0xBA;      // ;
constexpr std::uint16_t OemPlus = 0xBB;   // =
constexpr std::uint16_t OemComma = 0xBC;  // ,
constexpr std::uint16_t OemMinus = 0xBD;  // -
constexpr std::uint16_t OemPeriod = 0xBE; // .
constexpr std::uint16_t Oem2 = 0xBF;      // /
constexpr std::uint16_t Oem3 = 0xC0;      // `
constexpr std::uint16_t Oem4 = 0xDB;      // [
constexpr std::uint16_t Oem5 = 0xDC;      // backslash
constexpr std::uint16_t Oem6 = 0xDD;      // ]
constexpr std::uint16_t Oem7 = 0xDE;      // '
// The extra key beside the left Shift of a European keyboard.
constexpr std::uint16_t Oem102 = 0xE2;

// The keys that move or delete (End to Down, Delete): they type no character.
constexpr bool IsEditingKey(std::uint16_t AKey) {
    return (AKey >= End && AKey <= Down) || AKey == Delete;
}
// The keys whose press types a character (what it types follows as text): Space, letters,
// digits, the keypad's digits and operators and the punctuation keys.
constexpr bool TypesText(std::uint16_t AKey) {
    return AKey == Space || (AKey >= '0' && AKey <= '9') || (AKey >= 'A' && AKey <= 'Z') ||
           (AKey >= Numpad0 && AKey <= Divide) || (AKey >= Oem1 && AKey <= Oem3) ||
           (AKey >= Oem4 && AKey <= Oem7) || AKey == Oem102;
}
// The side-free code of a modifier key (Shift for LShift and RShift, and so on); any other key
// keeps its own.
constexpr std::uint16_t Generic(std::uint16_t AKey) {
    switch (AKey) {
    case LShift:
    case RShift:
        return Shift;
    case LControl:
    case RControl:
        return Control;
    case LMenu:
    case RMenu:
        return Menu;
    default:
        return AKey;
    }
}
} // namespace vk

enum class TAlignLayout : std::uint8_t {
    None,
    Top,
    Left,
    Right,
    Bottom,
    MostTop,
    MostBottom,
    MostLeft,
    MostRight,
    Client,
    Contents,
    Center,
    VertCenter,
    HorzCenter,
    Horizontal,
    Vertical,
    Scale,
    Fit,
    FitLeft,
    FitRight
};
PLATFORM_ENUM_NAMES(TAlignLayout, "None", "Top", "Left", "Right", "Bottom", "MostTop", "MostBottom",
                    "MostLeft", "MostRight", "Client", "Contents", "Center", "VertCenter", "HorzCenter",
                    "Horizontal", "Vertical", "Scale", "Fit", "FitLeft", "FitRight")

// The sides of its parent a control keeps its distance to when the parent changes size. Left and
// right together stretch it; neither keeps it centred where it was (same for top and bottom).
enum class TAnchorKind : std::uint8_t { akLeft, akTop, akRight, akBottom };
using TAnchors = TSet<TAnchorKind>;
PLATFORM_ENUM_NAMES(TAnchorKind, "akLeft", "akTop", "akRight", "akBottom")
inline constexpr TAnchors AnchorAlign{TAnchorKind::akLeft, TAnchorKind::akTop};

// The pointer's shapes a control's Cursor names. crDefault leaves it to the control that holds
// it (and an arrow at the top); the others are the window system's own shapes.
using TCursor = int;
constexpr TCursor crDefault = 0;
constexpr TCursor crNone = -1;
constexpr TCursor crArrow = -2;
constexpr TCursor crCross = -3;
constexpr TCursor crIBeam = -4;
constexpr TCursor crSizeNESW = -6;
constexpr TCursor crSizeNS = -7;
constexpr TCursor crSizeNWSE = -8;
constexpr TCursor crSizeWE = -9;
constexpr TCursor crUpArrow = -10;
constexpr TCursor crHourGlass = -11;
constexpr TCursor crDrag = -12;
constexpr TCursor crNoDrop = -13;
constexpr TCursor crHSplit = -14;
constexpr TCursor crVSplit = -15;
constexpr TCursor crMultiDrag = -16;
constexpr TCursor crSQLWait = -17;
constexpr TCursor crNo = -18;
constexpr TCursor crAppStart = -19;
constexpr TCursor crHelp = -20;
constexpr TCursor crHandPoint = -21;
constexpr TCursor crSizeAll = -22;

// What a form's ShowModal returns and what a button hands its form.
using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;

} // namespace Platform
