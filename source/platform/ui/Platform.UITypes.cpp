/*
 * Translates a mouse button into its shift-state flag, with the left one also serving any value
 * not listed.
 */
#include "platform/ui/Platform.UITypes.h"

namespace Platform {

TShiftStateItem ShiftOfButton(TMouseButton AButton) {
    switch (AButton) {
    case TMouseButton::mbRight:
        return TShiftStateItem::ssRight;
    case TMouseButton::mbMiddle:
        return TShiftStateItem::ssMiddle;
    case TMouseButton::mbLeft:
        break;
    }
    return TShiftStateItem::ssLeft;
}

} // namespace Platform
