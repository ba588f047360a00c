// Searches through the ancestors of an object of the visual tree.
#pragma once

#include "platform/scene3d/Platform.Controls3D.h"

namespace Vantrel {

class TVantrelViewport;

struct TFmxObjectHelper {
    // The first ancestor, starting at AObject's parent, that is an AClass or derives from it;
    // null when the chain ends first. AObject itself is never the answer.
    static Platform::TFmxObject* SearchUpwardsForComponent(const Platform::TFmxObject* AObject,
                                                           const Platform::TClassInfo* AClass);

    template <class T> static T* SearchUpwardsForComponent(const Platform::TFmxObject* AObject) {
        return static_cast<T*>(SearchUpwardsForComponent(AObject, T::StaticClass()));
    }

    // The nearest ancestor that is a viewport (derived classes count); null when there is none. The
    // viewport belongs to the rendering layer, which defines this.
    static TVantrelViewport* GetParentViewport(const Platform::TFmxObject* AObject);

    // Clears AObject's parent link without taking it off the parent's list or telling anyone.
    static void UnsetParentRaw(Platform::TFmxObject* AObject) { AObject->UnsetParentRaw(); }
};

} // namespace Vantrel
