// Copies of meshes that make their own definition (cube, sky box, terrain): the copy draws the same
// pixels as its source did, after the source is gone, also once rebuilt from its own settings, and
// each frees its own definition once (the sanitizer build checks the frees).
#include "../materials/SkyReference.h"
#include "GlFixture.h"
#include "GlesContext.h"
#include "SceneGlTest.h"
#include "TestViewport.h"

#include "lib/context/Vantrel.Context.h"
#include "lib/definitions/Vantrel.DefTypes.Mesh.h"
#include "lib/materials/Vantrel.Material.Default.Source.h"
#include "lib/scene/Vantrel.Cube.h"
#include "lib/scene/Vantrel.SkyBox.h"
#include "lib/scene/Vantrel.Terrain.h"
#include "platform/io/Platform.Graphics.h"
#include "platform/objects/Platform.Threading.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace Platform;
using namespace Vantrel;
using VantrelTest::Sky::TCamera;

class CopiesGl : public VantrelTest::TSceneGlTest {
protected:
    static constexpr int SIZE = 16; // pixels on each side of the target

    void SetUp() override {
        TGlTest::SetUp();
        SetUpScene(SIZE);
        Context()->SetContextState(TContextState::csZTestOff);
        Context()->SetContextState(TContextState::csAllFace);
        Lit = Create<TVantrelDefaultMaterialSource>(Root.get());
        Lit->SetUseLighting(true);
        Lit->SetUseSpecular(false);
        Lit->SetShadingModel(smLambert);
        Lit->SetEmissiveF({0.2f, 0.1f, 0, 1});
        Lit->SetAmbientF({0, 0, 0, 0});
        Lit->SetDiffuseF({0.2f, 0.6f, 0.9f, 1});
        TVantrelShaderLight light{};
        light.LightType = 0;
        light.Direction = {-0.6f, -0.48f, -0.64f, 0};
        light.Diffuse = {1, 1, 1, 1};
        light.Specular = {1, 1, 1, 1};
        light.Intensity = 1;
        Context()->AddLight(light);
    }

    std::vector<uint8_t> Draw(TVantrelMesh* AMesh) {
        Context()->Clear({TClearTarget::Color}, 0xFF000000, 1, 0);
        AMesh->RenderInternal();
        std::vector<uint8_t> pixels(size_t(SIZE * SIZE * 4));
        glReadPixels(0, 0, SIZE, SIZE, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }

    TVantrelDefaultMaterialSource* Lit = nullptr;
};

// A two-by-two terrain of eight by eight cells lifted by steps, tilted towards the viewer.
TVantrelMesh* MakeTerrain(TComponent* AOwner, TVantrelDefaultMaterialSource* ALit) {
    auto* terrain = Create<TVantrelTerrain>(AOwner);
    terrain->BeginUpdate();
    terrain->SetWidth(2);
    terrain->SetDepth(2);
    terrain->RotationAngle()->SetPoint({-60, 0, 0});
    terrain->SetResolution({8, 8});
    TBitmap steps;
    steps.LoadFromFile(std::string(VANTREL_TEST_DATA_DIR) + "/terrain/steps.png");
    terrain->SetHeightMap(&steps);
    terrain->SetMaterialSource(ALit);
    terrain->EndUpdate();
    return terrain;
}

struct TCopyCase {
    const char* Name;
    std::function<TVantrelMesh*(TComponent* AOwner, TVantrelDefaultMaterialSource* ALit)> Make;
    // Rebuilds the copy's geometry from the settings it took over.
    std::function<void(TVantrelMesh* ACopy)> Rebuild;
    TMatrix3D Camera;
    TMatrix3D Projection;
    // A sky box draws with a material of its own; the others with one outside the copied tree,
    // which a copy does not take over.
    bool OwnMaterial;
};

TEST_F(CopiesGl, ACopyDrawsLikeItsSourceAfterTheSourceIsGone) {
    TMatrix3D flat = TMatrix3D::Identity;
    flat.m33 = 0.25f;
    const std::vector<TCopyCase> cases{
        {"cube",
         [](TComponent* AOwner, TVantrelDefaultMaterialSource* ALit) -> TVantrelMesh* {
             auto* cube = Create<TVantrelCube>(AOwner);
             cube->SetSubdivisionsWidth(3);
             cube->SetMaterialSource(ALit);
             cube->RotationAngle()->SetPoint({30, 40, 0});
             return cube;
         },
         [](TVantrelMesh* ACopy) {
             auto* cube = dynamic_cast<TVantrelCube*>(ACopy);
             EXPECT_EQ(cube->GetSubdivisionsWidth(), 3);
             cube->RebuildMesh(true);
         },
         TMatrix3D::Identity, flat, false},
        {"sky box",
         [](TComponent* AOwner, TVantrelDefaultMaterialSource*) -> TVantrelMesh* {
             auto* sky = Create<TVantrelSkyBox>(AOwner);
             sky->SkyMaterial()->SetInclination(0.45f);
             sky->SetCloudIterations(9);
             return sky;
         },
         [](TVantrelMesh* ACopy) { dynamic_cast<TVantrelSkyBox*>(ACopy)->RebuildMesh(true); },
         TCamera::Looking({0.3, 0.4, 0.8}).View(), TCamera::Projection(), true},
        {"terrain", MakeTerrain,
         [](TVantrelMesh* ACopy) {
             auto* terrain = dynamic_cast<TVantrelTerrain*>(ACopy);
             terrain->UpdateTerrain();
             while (CheckSynchronize()) {
             }
         },
         TMatrix3D::Identity, flat, false},
    };
    for (const TCopyCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Context()->SetCameraMatrix(c.Camera);
        Context()->SetProjectionMatrix(c.Projection);
        TVantrelMesh* source = c.Make(Root.get(), Lit);
        source->SetParent(Viewport);
        while (CheckSynchronize()) {
        }
        const std::vector<uint8_t> expected = Draw(source);
        int covered = 0;
        for (size_t i = 0; i < expected.size(); i += 4)
            covered += expected[i] + expected[i + 1] + expected[i + 2] > 0;
        EXPECT_GT(covered, SIZE * SIZE / 4) << "the source shows";

        auto* copy = dynamic_cast<TVantrelMesh*>(source->Duplicate(Root.get(), false));
        ASSERT_NE(copy, nullptr);
        ASSERT_NE(copy->Def(), nullptr);
        EXPECT_NE(copy->Def(), source->Def()) << "each has its own definition";
        if (c.OwnMaterial) {
            EXPECT_NE(copy->GetMaterialSource(), nullptr);
            EXPECT_NE(copy->GetMaterialSource(), source->GetMaterialSource());
        } else {
            EXPECT_EQ(copy->GetMaterialSource(), nullptr);
            copy->SetMaterialSource(Lit);
        }
        copy->SetParent(Viewport);
        Free(source);
        while (CheckSynchronize()) {
        }
        EXPECT_EQ(Draw(copy), expected);
        c.Rebuild(copy);
        EXPECT_EQ(Draw(copy), expected) << "rebuilt from the copy's own settings";
        Free(copy);
    }
}

// A terrain's rebuild queues its definition's static switch; a copy made before that ran has a
// clone that holds the grid and switches at once, so it draws as the source does once the switch
// has run.
TEST_F(CopiesGl, ACopyMadeBeforeTheStaticSwitchRanDraws) {
    TMatrix3D flat = TMatrix3D::Identity;
    flat.m33 = 0.25f;
    Context()->SetCameraMatrix(TMatrix3D::Identity);
    Context()->SetProjectionMatrix(flat);
    TVantrelMesh* source = MakeTerrain(Root.get(), Lit);
    source->SetParent(Viewport);
    auto* copy = dynamic_cast<TVantrelMesh*>(source->Duplicate(Root.get(), false));
    ASSERT_NE(copy, nullptr);
    copy->SetMaterialSource(Lit);
    copy->SetParent(Viewport);
    while (CheckSynchronize()) {
    }
    const std::vector<uint8_t> expected = Draw(source);
    Free(source);
    EXPECT_EQ(Draw(copy), expected);
    Free(copy);
}

} // namespace
