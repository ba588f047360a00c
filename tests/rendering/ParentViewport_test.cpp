/*
 * Checks how GetParentViewport climbs a small tree of outer viewport, layout, inner viewport and
 * camera. The search starts above the object asked about, passes over parents that are not
 * viewports, and gives nullptr at the top or for a null object. Root owns the objects; the chain
 * searched is the one SetParent builds.
 */
#include "lib/rendering/Vantrel.Camera.h"
#include "lib/rendering/Vantrel.Viewport.h"
#include "lib/utils/Vantrel.Utils.Types.h"

#include "platform/ui/Platform.StdCtrls.h"

#include <gtest/gtest.h>

using namespace Vantrel;
using namespace Platform;

TEST(ParentViewport, IsTheNearestViewportAboveTheObject) {
    TObjectPtr<TComponent> root = CreateOwned<TComponent>(nullptr);
    auto* outer = Create<TVantrelViewport>(root.get());
    auto* layout = Create<TLayout>(root.get());
    layout->SetParent(outer);
    auto* inner = Create<TVantrelViewport>(root.get());
    inner->SetParent(layout);
    auto* camera = Create<TVantrelCamera>(root.get());
    camera->SetParent(inner);

    EXPECT_EQ(TFmxObjectHelper::GetParentViewport(camera), inner);
    EXPECT_EQ(TFmxObjectHelper::GetParentViewport(inner), outer) << "never the object itself";
    EXPECT_EQ(TFmxObjectHelper::GetParentViewport(layout), outer);
    EXPECT_EQ(TFmxObjectHelper::GetParentViewport(outer), nullptr);
    EXPECT_EQ(TFmxObjectHelper::GetParentViewport(nullptr), nullptr);
    // The camera now skips inner, so the answer has to follow the current parent.
    camera->SetParent(layout);
    EXPECT_EQ(TFmxObjectHelper::GetParentViewport(camera), outer);
}
