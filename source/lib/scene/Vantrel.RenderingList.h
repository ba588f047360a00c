// What a scene object asks of the viewport it sits in directly when its geometry changed: the
// viewport keeps a flat list of what it draws (culling boxes included) and rebuilds it on demand.
// The viewport implements it; the scene layer cannot see the viewport's own class.
#pragma once

namespace Vantrel {

class IVantrelRenderingList {
public:
    virtual ~IVantrelRenderingList() = default;
    virtual void RebuildRenderingList() = 0;
};

} // namespace Vantrel
