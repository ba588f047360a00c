// Shown joints drawn through the engine's context: a cube outline at every joint and a bone line
// to each parent joint except the skeleton's root.
#include "GlFixture.h"
#include "GlesContext.h"
#include "SceneGlTest.h"
#include "SkinnedScene.h"
#include "TestViewport.h"

#include "lib/context/Vantrel.Context.Buffers.h"
#include "platform/objects/Platform.Threading.h"

#include <gtest/gtest.h>

namespace {

using namespace Platform;
using namespace Vantrel;
using VantrelTest::TRGBA;

class ArmatureGl : public VantrelTest::TSceneGlTest {
protected:
    static constexpr int SIZE = 64;

    void SetUp() override {
        TGlTest::SetUp();
        SetUpScene(SIZE);
        Context()->SetContextState(TContextState::csZTestOff);
        Context()->Clear({TClearTarget::Color}, 0xFF000000, 1, 0);
        Context()->SetProjectionMatrix(TMatrix3D::Identity);
    }
    // How many of the nine pixels around clip-space (AX, AY) have the colour: a one-pixel line
    // may fall on either side of a pixel boundary. GL's rows run bottom to top.
    static int Around(float AX, float AY, const TRGBA& AColor) {
        const int cx = int((AX + 1) / 2 * SIZE), cy = int((AY + 1) / 2 * SIZE);
        int found = 0;
        for (int y = cy - 1; y <= cy + 1; ++y)
            for (int x = cx - 1; x <= cx + 1; ++x) {
                TRGBA pixel{};
                glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
                found += bool(VantrelTest::PixelNear(pixel, AColor, 1));
            }
        return found;
    }
};

TEST_F(ArmatureGl, ShownJointsAreRedQuarterCubesWithWhiteBonesToTheirParentsButNotToTheRoot) {
    // Clip space is world space: hip at (-0.5, 0.5), knee at (0, 0), foot at (0.5, 0).
    VantrelTest::TSkinnedScene scene({{0, 0, 0}}, TMatrix3D::CreateTranslation({-0.5f, 0.5f, 0}));
    TJointDef* knee = scene.Joint(scene.Hip, "knee", TMatrix3D::CreateTranslation({0.5f, -0.5f, 0}));
    TJointDef* foot = scene.Joint(knee, "foot", TMatrix3D::CreateTranslation({0.5f, 0, 0}));
    auto* model = Create<TVantrelModel>(Root.get());
    model->SetParent(Viewport);
    model->LoadFromDefinition(scene.Model);
    model->SetShowJoints(true);
    TVantrelArmature* armature = model->GetFirstArmature();
    for (const TJointDef* def : {scene.Hip, knee, foot})
        armature->FindJoint(def)->Render();

    const TRGBA red{255, 0, 0, 255}, white{255, 255, 255, 255}, black{0, 0, 0, 255};
    // The cube outlines: the left edge of each joint's square, 0.125 off its centre.
    EXPECT_GT(Around(-0.5f - 0.125f, 0.5f, red), 0);
    EXPECT_GT(Around(0.5f - 0.125f, 0.0f, red), 0);
    EXPECT_EQ(Around(-0.5f, 0.5f, black), 9) << "an outline, not a filled square";
    // foot to knee is a bone; knee to the root hip is not.
    EXPECT_GT(Around(0.25f, 0.0f, white), 0);
    EXPECT_EQ(Around(-0.25f, 0.25f, black), 9);

    Context()->Clear({TClearTarget::Color}, 0xFF000000, 1, 0);
    model->SetShowJoints(false);
    armature->FindJoint(foot)->Render();
    EXPECT_EQ(Around(0.25f, 0.0f, black), 9) << "hidden joints draw nothing";
}

} // namespace
