// Base for GL tests that draw a scene into a small square target of their own: the target is the
// context's default buffer, the context is sized to it, and a test viewport hands the context to
// the 3D controls under it. Root owns what a test makes.
#pragma once

#include "GlFixture.h"
#include "GlesContext.h"
#include "TestViewport.h"

#include "platform/objects/Platform.Classes.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/scene3d/Platform.Context3D.h"

#include <memory>

namespace VantrelTest {

class TSceneGlTest : public TGlTest {
protected:
    // Call from SetUp after TGlTest::SetUp; the context states and matrices stay the test's own.
    void SetUpScene(int ASize, bool ADepthStencil = false) {
        Target = std::make_unique<TTestGlesTarget>(ASize, ASize, ADepthStencil);
        Context()->BindDefaultBuffer();
        Context()->SetContextSize(0, 0, ASize, ASize);
        Root = Platform::CreateOwned<Platform::TComponent>(nullptr);
        Viewport = Platform::Create<TTestViewport>(Root.get());
        Viewport->Context = Context();
    }
    // Root goes first (its controls still use the context while they are freed), then the default
    // buffer, the registered shaders and the target; queued calls to the main thread are drained.
    void TearDown() override {
        Root.reset();
        if (Target) {
            Context()->UnbindDefaultBuffer();
            Platform::TShaderManager::UnInitialize();
            Target.reset();
        }
        while (Platform::CheckSynchronize()) {
        }
        TGlTest::TearDown();
    }
    TTestGlesContext* Context() { return Target->Context.get(); }

    std::unique_ptr<TTestGlesTarget> Target;
    Platform::TObjectPtr<Platform::TComponent> Root;
    TTestViewport* Viewport = nullptr;
};

} // namespace VantrelTest
