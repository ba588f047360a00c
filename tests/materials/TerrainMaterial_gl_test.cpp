// The terrain material drawn through the engine's context: a vertical strip whose vertices span
// heights -12 to +3, every row compared with the bands the CPU computes for its height; and a
// source read from a form laid out like the demo's.
#include "GlFixture.h"
#include "GlesContext.h"
#include "QuadTarget.h"

#include "lib/materials/Vantrel.Material.Terrain.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/runtime/Platform.Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <utility>
#include <vector>

using namespace Vantrel;
using namespace Platform;

namespace {

using VantrelTest::BLENDED_TOLERANCE;
using VantrelTest::TColor;
using VantrelTest::TQuadTarget;

constexpr float BOTTOM = -12, TOP = 3;
constexpr int SIZE = 30; // rows 0.5 apart, centres never on a band edge

struct TLayer {
    TColor Color;
    float Min, Max, Low, High;
};

// The band rule of the terrain program for one height, as an 8-bit target keeps it.
TColor Expected(const std::vector<TLayer>& ALayers, double AY) {
    TColor sum{0, 0, 0, 0};
    for (const TLayer& l : ALayers) {
        double factor = 0;
        if (AY <= l.Min && AY >= l.Max) {
            factor = 1;
        } else {
            if (AY <= l.Min + l.Low && AY >= l.Min)
                factor = 1 - std::abs(l.Min - AY) / l.Low;
            if (AY >= l.Max - l.High && AY <= l.Max)
                factor = 1 - std::abs(l.Max - AY) / l.High;
        }
        for (int c = 0; c < 4; ++c)
            sum[c] = std::min(1.0, sum[c] + factor * l.Color[c]);
    }
    return sum;
}

class TerrainMaterialGl : public VantrelTest::TGlesContextTest {
protected:
    void TearDown() override {
        FTextures.clear();
        TGlesContextTest::TearDown();
    }

    // A one-texel texture of the colour, kept until the test ends.
    TTexture* OneColor(const TColor& AColor) {
        FTextures.emplace_back(TVantrelTexture::Create());
        TTexture* texture = FTextures.back().get();
        texture->SetSize(1, 1);
        texture->Initialize();
        const std::uint8_t bgra[4] = {std::uint8_t(AColor[2] * 255), std::uint8_t(AColor[1] * 255),
                                      std::uint8_t(AColor[0] * 255), std::uint8_t(AColor[3] * 255)};
        texture->UpdateTexture(bgra, 4);
        return texture;
    }

    void AddLayers(TVantrelTerrainMaterial& AMaterial, const std::vector<TLayer>& ALayers) {
        int n = 0;
        for (const TLayer& l : ALayers) {
            auto& entry = static_cast<TVantrelTerrainTexture&>(AMaterial.Textures()->Add());
            entry.DisplayName = "Layer" + std::to_string(n++);
            entry.Texture = OneColor(l.Color);
            entry.MinHeight = l.Min;
            entry.MaxHeight = l.Max;
            entry.LowTransition = l.Low;
            entry.HighTransition = l.High;
        }
    }

    // Unlit with a white diffuse and nothing else, unblended: the target shows the base colour
    // TerrainSurf returned.
    ::testing::AssertionResult DrawsBands(TVantrelTerrainMaterial& AMaterial,
                                          const std::vector<TLayer>& ALayers, float ABottom = BOTTOM,
                                          float ATop = TOP) {
        AMaterial.SetEmissive({0, 0, 0, 0});
        AMaterial.SetAmbient({0, 0, 0, 0});
        AMaterial.SetSpecular({0, 0, 0, 0});
        AMaterial.SetDiffuse({1, 1, 1, 1});
        AMaterial.SetUseLighting(false); // also regenerates with the pool
        TQuadTarget target(SIZE);
        target.Context()->SetContextState(TContextState::csAlphaBlendOff);
        // Heights ABottom..ATop fill the target from bottom to top.
        const float scale = 2 / (ATop - ABottom);
        const TMatrix3D model = TMatrix3D::CreateScaling({1, scale, 1}) *
                                TMatrix3D::CreateTranslation({0, -1 - ABottom * scale, 0});
        target.DrawRect(&AMaterial, ABottom, ATop, model);
        return target.Matches(
            [&](const VantrelTest::TVec& AWorld) {
                return Expected(ALayers, ABottom + (AWorld.Y + 1) / scale);
            },
            BLENDED_TOLERANCE);
    }

private:
    std::vector<TObjectPtr<TVantrelTexture>> FTextures;
};

const std::vector<TLayer>& TwoLayers() {
    static const std::vector<TLayer> layers = {
        {{0.8, 0.2, 0, 1}, 0, -8, 2, 2},   // full from -8 to 0, fading to +2 and to -10
        {{0, 0.4, 0.6, 1}, -10, -12, 1, 0} // full from -12 to -10, fading to -9
    };
    return layers;
}

TEST_F(TerrainMaterialGl, LayersColourTheirBandsAndFadeOverTheirTransitions) {
    auto material = CreateOwned<TVantrelTerrainMaterial>();
    AddLayers(*material, TwoLayers());
    EXPECT_TRUE(DrawsBands(*material, TwoLayers()));
    const auto& record = material->ShaderData().Material[0];
    EXPECT_EQ(record.PoolTextures, 2);
    EXPECT_EQ(record.Texture[1].Feature.X, -10.0f);
    EXPECT_EQ(record.Texture[1].Feature.Z, 1.0f);
}

// Ground lying exactly on the edge of a layer without a transition gets that layer in full: a
// zero transition width divides nothing.
TEST_F(TerrainMaterialGl, AnEdgeWithoutTransitionIsCovered) {
    const std::vector<TLayer> layers = {
        {{0.5, 0, 0, 0.5}, 0, 4, 0, 0},  // the ground on its lower edge (Min)
        {{0, 0.5, 0, 0.5}, -4, 0, 0, 0}, // the ground on its upper edge (Max)
    };
    auto material = CreateOwned<TVantrelTerrainMaterial>();
    AddLayers(*material, layers);
    material->SetEmissive({0, 0, 0, 0});
    material->SetAmbient({0, 0, 0, 0});
    material->SetSpecular({0, 0, 0, 0});
    material->SetDiffuse({1, 1, 1, 1});
    material->SetUseLighting(false);
    TQuadTarget target(4, true);
    target.Context()->SetContextState(TContextState::csAlphaBlendOff);
    // Flat ground at height 0, turned to face the camera.
    TVertexBuffer vertices({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0}, 4);
    const TPoint3D corners[] = {{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}};
    for (int i = 0; i < 4; ++i) {
        vertices.SetVertex(i, corners[i]);
        vertices.SetNormal(i, {0, -1, 0});
        vertices.SetTexCoord(0, i, {(corners[i].X + 1) / 2, (corners[i].Z + 1) / 2});
    }
    TIndexBuffer indices(6, TIndexFormat::UInt16);
    const std::uint32_t order[] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; ++i)
        indices.SetIndex(i, order[i]);
    target.Context()->SetMatrix(TMatrix3D::CreateRotationX(float(std::numbers::pi / 2)));
    target.Context()->DrawPrimitives(TPrimitivesKind::Triangles, vertices, indices, material.get(), 1);
    for (const auto& [x, y] : {std::pair{1, 1}, {2, 2}, {3, 0}}) {
        const TColor pixel = target.Pixel(x, y);
        const TColor expected{0.5, 0.5, 0, 1};
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(pixel[c], expected[c], BLENDED_TOLERANCE) << x << ", " << y << " channel " << c;
    }
}

TEST_F(TerrainMaterialGl, NoLayersGiveBlack) {
    auto material = CreateOwned<TVantrelTerrainMaterial>();
    EXPECT_TRUE(DrawsBands(*material, {}));
}

// Shadow maps switched on before the layers were added stand first in the pool and are declared
// on their own: the layers are still the array's elements 0 and 1, and their bands must be too.
TEST_F(TerrainMaterialGl, DynamicEntriesBeforeTheLayersLeaveTheBandsRight) {
    auto material = CreateOwned<TVantrelTerrainMaterial>();
    material->SetShadows(true);
    for (int i = 0; i < 8; ++i) {
        auto& entry = material->Textures()->Add();
        entry.DisplayName = "ShadowMapTexture" + std::to_string(i);
        entry.IsDynamic = true;
    }
    AddLayers(*material, TwoLayers());
    EXPECT_TRUE(DrawsBands(*material, TwoLayers()));
    EXPECT_EQ(material->ShaderData().Material[0].Texture[0].Feature.Y, -8.0f);
}

// Two one-colour layers with the demo's bands (full from -0.5 to 0.1 and from -1.1 to -0.5, each
// fading over 0.2 on both sides), read from a form file, drawn over heights -1.5 to 0.5.
TEST_F(TerrainMaterialGl, ADemoStyleFormReadsDrawsAndWritesBackTheSame) {
    const std::vector<uint8_t> bytes = ReadFileBytes(VANTREL_TEST_DATA_DIR "/materials/terrain-source.json");
    std::unique_ptr<TComponent, TFreeObject> made(
        ReadComponentText(std::string(bytes.begin(), bytes.end()), nullptr));
    auto* source = dynamic_cast<TVantrelTerrainMaterialSource*>(made.get());
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->Name(), "VantrelTerrainMaterialSource1");
    EXPECT_EQ(source->GetAOBias(), 0.5f);
    ASSERT_EQ(source->Bitmaps()->Count(), 2);
    EXPECT_EQ(source->Layer(1)->TilingX(), 4.0f);
    EXPECT_EQ(source->Layer(1)->GetMaxHeight(), -1.1f);

    const std::string text = WriteComponentText(source);
    auto again = CreateOwned<TVantrelTerrainMaterialSource>(nullptr);
    ReadComponentText(text, again.get());
    EXPECT_EQ(WriteComponentText(again.get()), text);

    auto* material = dynamic_cast<TVantrelTerrainMaterial*>(source->Material());
    const std::vector<TLayer> layers = {{{153 / 255.0, 51 / 255.0, 0, 1}, 0.1f, -0.5f, 0.2f, 0.2f},
                                        {{0, 102 / 255.0, 153 / 255.0, 1}, -0.5f, -1.1f, 0.2f, 0.2f}};
    EXPECT_TRUE(DrawsBands(*material, layers, -1.5f, 0.5f));
}

} // namespace
