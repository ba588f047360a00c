// The root of a test scene: the viewport its 3D controls learn, handing them the context given
// (no camera, no lights, screen and viewport pixels the same).
#pragma once

#include "platform/scene3d/Platform.Controls3D.h"

namespace VantrelTest {

class TTestViewport : public Platform::TFmxObject, public Platform::IViewport3D {
    PLATFORM_CLASS(TTestViewport, Platform::TFmxObject)
public:
    explicit TTestViewport(Platform::TComponent* AOwner) : TFmxObject(AOwner) {}
    Platform::TContext3D* Context = nullptr;

    Platform::TFmxObject* GetObject() override { return this; }
    Platform::TContext3D* GetContext() override { return Context; }
    Platform::TCamera* GetCamera() override { return nullptr; }
    void SetCamera(Platform::TCamera*) override {}
    bool GetUsingDesignCamera() override { return false; }
    Platform::TCamera* GetCurrentCamera() override { return nullptr; }
    float GetViewportScale() override { return 1; }
    int GetLightCount() override { return 0; }
    Platform::TLight* GetLight(int) override { return nullptr; }
    void AddLight(Platform::TLight*) override {}
    void RemoveLight(Platform::TLight*) override {}
    Platform::TPointF ScreenToLocal(const Platform::TPointF& APoint) override { return APoint; }
    Platform::TPointF LocalToScreen(const Platform::TPointF& APoint) override { return APoint; }
    void NeedRender() override {}
};

} // namespace VantrelTest
