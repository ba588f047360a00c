// The input events of a 2D or 3D control under the same names: a 2D control holds them, a 3D
// control makes its block of them on first use. For tests that watch both kinds alike.
#pragma once

#include "platform/scene3d/Platform.Controls3D.h"

#include <type_traits>

namespace VantrelTest {

template <class T> auto& InputEventsOf(T* AControl) {
    if constexpr (std::is_base_of_v<Platform::TControl3D, T>)
        return AControl->InputEvents();
    else
        return *AControl;
}

} // namespace VantrelTest
