/*
 * Checks the values a camera holds, without drawing anything: its starting planes and angle, what
 * it takes from a definition and what it takes from another camera. A definition gives its target
 * as a name, which loading looks up among the registered global components, so the target has to
 * be registered before the load. The fixture's root owns the cameras and outlives each test body,
 * while the definition is a local that a loaded camera points to, so the loading test frees its
 * cameras itself.
 */
#include "TestGeometry.h"

#include "lib/rendering/Vantrel.Camera.h"

#include "lib/definitions/Vantrel.DefTypes.Lights.h"

#include <gtest/gtest.h>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <numbers>

using namespace Vantrel;
using namespace Platform;

namespace {

using VantrelTest::ExpectMatrixNear;

class Camera : public ::testing::Test {
protected:
    TObjectPtr<TComponent> Root = CreateOwned<TComponent>(nullptr);
};

// glm keeps columns; the engine multiplies row vectors, so entry [i][j] of one is (i, j) of the other.
TMatrix3D FromGlm(const glm::mat4& AMatrix) {
    // No transpose is needed: glm's translation column, AMatrix[3], lands in entries 12 to 15, the
    // engine's last row. A move by (1, 2, 3) gives 1, 2 and 3 in entries 12 to 14.
    std::array<float, 16> entries{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            entries[size_t(i * 4 + j)] = AMatrix[i][j];
    return TMatrix3D::FromArray(entries);
}

} // namespace

TEST_F(Camera, StartsWithItsPlanesAndRefusesThePerspectiveMatrix) {
    auto* camera = Create<TVantrelCamera>(Root.get());
    EXPECT_EQ(camera->NearPlane(), 1.0f);
    EXPECT_EQ(camera->FarPlane(), 10000.0f);
    EXPECT_EQ(camera->FOV(), camera->AngleOfView());
    camera->SetFOV(60);
    EXPECT_EQ(camera->AngleOfView(), 60.0f);
    try {
        (void)camera->PerspectiveMatrix();
        // FAIL leaves the test by returning, not by throwing, so the handler below cannot swallow
        // it.
        FAIL() << "reading the perspective matrix must raise";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "");
    }
}

TEST_F(Camera, LoadingTakesNameTargetPlanesAndThePlaceOfTheDefinition) {
    // Created without an owner, so the test has to free it, after taking it out of the global
    // register.
    auto* target = Create<TDummy>(nullptr);
    target->SetName("CameraTarget41");
    RegisterGlobalComponent(target);

    const glm::mat4 transform =
        glm::scale(glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)), glm::radians(30.0f),
                               glm::normalize(glm::vec3(0, 1, 1))),
                   glm::vec3(2, 2, 2));
    TCameraDef def(nullptr);
    def.SetId("view");
    def.SetTarget("CameraTarget41");
    def.SetFOV(70);
    def.SetNearPlane(0.5f);
    def.SetFarPlane(250);
    def.SetTransform(FromGlm(transform));

    auto* camera = Create<TVantrelCamera>(Root.get());
    camera->LoadFromDefinition(&def);
    EXPECT_EQ(camera->Def(), &def);
    EXPECT_EQ(camera->Name(), def.GetQualifiedComponentName());
    EXPECT_EQ(camera->Target(), target);
    EXPECT_EQ(camera->FOV(), 70.0f);
    EXPECT_EQ(camera->NearPlane(), 0.5f);
    EXPECT_EQ(camera->FarPlane(), 250.0f);
    // Compares the combined place, turn and scale, with a tolerance for rounding.
    ExpectMatrixNear(camera->AbsoluteMatrix(), FromGlm(transform), 1e-4f);
    EXPECT_TRUE(camera->UpdateNeeded());

    // A name is kept; a target that is no 3D control is none.
    auto* named = Create<TVantrelCamera>(Root.get());
    named->SetName("Overview");
    def.SetTarget("NoSuchComponent41");
    named->LoadFromDefinition(&def);
    EXPECT_EQ(named->Name(), "Overview");
    EXPECT_EQ(named->Target(), nullptr);

    Free(camera);
    Free(named);
    UnregisterGlobalComponent(target);
    Free(target);
}

TEST_F(Camera, TakesOverAPlatformCameraAndAnEngineCamera) {
    auto* target = Create<TDummy>(Root.get());
    auto* platform = Create<TCamera>(Root.get());
    platform->Position()->SetPoint({1, 2, 3});
    platform->RotationAngle()->SetPoint({0, 45, 0});
    platform->SetAngleOfView(30);
    platform->SetTarget(target);

    auto* camera = Create<TVantrelCamera>(Root.get());
    // 7 differs from the starting value of 1, so an assignment that reset the plane would show.
    camera->SetNearPlane(7);
    camera->SetUpdateNeeded(false);
    camera->AssignFrom(platform);
    EXPECT_EQ(camera->AbsolutePosition(), (TPoint3D{1, 2, 3}));
    EXPECT_EQ(camera->RotationAngle()->Point(), (TPoint3D{0, 45, 0}));
    EXPECT_EQ(camera->Target(), target);
    EXPECT_EQ(camera->AngleOfView(), 30.0f);
    EXPECT_EQ(camera->NearPlane(), 7.0f) << "a platform camera has no planes";

    auto* engine = Create<TVantrelCamera>(Root.get());
    engine->SetNearPlane(2);
    engine->SetFarPlane(20);
    // Lowered again so that the true read at the end can only come from the second assignment.
    camera->SetUpdateNeeded(false);
    camera->AssignFrom(engine);
    EXPECT_EQ(camera->NearPlane(), 2.0f);
    EXPECT_EQ(camera->FarPlane(), 20.0f);
    EXPECT_TRUE(camera->UpdateNeeded());
}
