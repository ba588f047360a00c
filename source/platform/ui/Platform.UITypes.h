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

// Key codes of the keys the engine names; other keys arrive as their character's code.
namespace vk {
constexpr std::uint16_t Back = 0x08;
constexpr std::uint16_t Tab = 0x09;
constexpr std::uint16_t Return = 0x0D;
constexpr std::uint16_t Escape = 0x1B;
constexpr std::uint16_t Space = 0x20;
constexpr std::uint16_t End = 0x23;
constexpr std::uint16_t Home = 0x24;
constexpr std::uint16_t Left = 0x25;
constexpr std::uint16_t Up = 0x26;
constexpr std::uint16_t Right = 0x27;
constexpr std::uint16_t Down = 0x28;
constexpr std::uint16_t Delete = 0x2E;
// The keys that move or delete (End to Down, Delete): they type no character.
constexpr bool IsEditingKey(std::uint16_t AKey) {
    return (AKey >= End && AKey <= Down) || AKey == Delete;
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
