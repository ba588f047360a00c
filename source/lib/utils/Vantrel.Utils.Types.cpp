/*
 * Climbs the parent links from an object's parent; a null object and a chain without a match both
 * give null.
 */
#include "lib/utils/Vantrel.Utils.Types.h"

namespace Vantrel {

Platform::TFmxObject* TFmxObjectHelper::SearchUpwardsForComponent(const Platform::TFmxObject* AObject,
                                                                  const Platform::TClassInfo* AClass) {
    for (Platform::TFmxObject* p = AObject ? AObject->Parent() : nullptr; p; p = p->Parent())
        if (p->InheritsFrom(AClass))
            return p;
    return nullptr;
}

} // namespace Vantrel
