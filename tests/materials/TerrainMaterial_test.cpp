// The terrain material and source without a GL context: its switches, the function and
// base-colour step it puts into the fragment program, its programs with no and with three layers
// through the independent GLSL compiler, and the source's layers with their bands.
#include "GLSLTestSupport.h"
#include "TestText.h"

#include "lib/Vantrel.Engine.h"
#include "lib/materials/Vantrel.Material.Terrain.h"
#include "platform/objects/Platform.Streaming.h"

#include <gtest/gtest.h>

#include <string>

using namespace Vantrel;
using namespace Platform;
using VantrelTest::TFakeGLFacts;

namespace {

using VantrelTest::Contains;
using VantrelTest::ShaderText;

// Both lines keep their leading spaces and CRLF ends, because one test compares the node's whole
// output with this text. The alpha comes from the colour the terrain function returned, not from a
// second lookup.
const char* const BASE_COLOR =
    "  LOCALS.BaseColor = TerrainSurf(vars.v_TexCoord0);\r\n  LOCALS.Alpha = LOCALS.BaseColor.a;\r\n";

TEST(TerrainMaterial, LitLambertWithTheTerrainStepInPlaceOfTheBaseColour) {
    TFakeGLFacts facts;
    auto material = CreateOwned<TVantrelTerrainMaterial>();
    for (const TVantrelGLSLNodeBuilder* builder :
         {static_cast<const TVantrelGLSLNodeBuilder*>(material->VertexShaderNode()),
          static_cast<const TVantrelGLSLNodeBuilder*>(material->FragmentShaderNode())}) {
        for (const char* on : {"LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "TERRAINMAP"})
            EXPECT_TRUE(builder->Defined(on)) << on;
        for (const char* off : {"USE_TEXTURE0", "PHONG", "BLINNPHONG", "PBR"})
            EXPECT_FALSE(builder->Defined(off)) << off;
    }
    EXPECT_EQ(material->GetShadingModel(), smLambert);
    EXPECT_TRUE(material->Textures()->DeclareAsArray);

    const std::string fragment = ShaderText(material->FragmentShaderSource());
    EXPECT_TRUE(Contains(fragment, "vec4 TerrainSurf(in vec2 p_TexCoord){\r\n"));
    EXPECT_TRUE(Contains(fragment, BASE_COLOR));
    // A search for the default node's type and one for the terrain node's type must end at the
    // same index, which leaves no default step ahead of it to work out the colour twice.
    EXPECT_EQ(material->FragmentShaderNode()->SurfaceShader()->IndexOf<TVantrelGLSLGetBaseColorNode>(),
              material->FragmentShaderNode()->SurfaceShader()->IndexOf<TVantrelGLSLTerrainMapBaseColorNode>())
        << "the terrain step stands where the default one stood";
    // GLSL has no arrays of size zero, so the declared size stays at 1 while the count handed to
    // the shader is 0.
    EXPECT_TRUE(Contains(fragment, "PoolTexture[1]")) << "an empty pool still declares the array";
    EXPECT_EQ(material->ShaderData().Material[0].PoolTextures, 0);

    material->SetUseSpecular(false);
    EXPECT_FALSE(material->FragmentShaderNode()->Defined("USE_SPECULAR"));
    EXPECT_TRUE(Contains(ShaderText(material->FragmentShaderSource()), BASE_COLOR));
}

// The same node objects are asked before and after TERRAINMAP is defined, so the define has to be
// looked up when the text is written, not when the node is made. Without it the function node
// yields an empty string and the base-colour node falls back to the default node's text.
TEST(TerrainMaterial, NodesWriteNothingOfTheirOwnWithoutTheTerrainDefine) {
    TFakeGLFacts facts;
    auto builder = VantrelTest::MakeFragmentBuilder();
    builder->AddDefine("USE_TEXTURE");
    auto function = CreateOwned<TVantrelGLSLTerrainMapFuncNode>(builder.get());
    auto terrain = CreateOwned<TVantrelGLSLTerrainMapBaseColorNode>(builder.get());
    auto plain = CreateOwned<TVantrelGLSLGetBaseColorNode>(builder.get());
    EXPECT_EQ(function->ToString(), "");
    EXPECT_EQ(terrain->ToString(), plain->ToString());
    builder->AddDefine("TERRAINMAP");
    EXPECT_EQ(terrain->ToString(), BASE_COLOR);
    EXPECT_TRUE(Contains(function->ToString(), "return l_Color;"));
}

TEST(TerrainMaterial, ProgramsCompileWithNoAndWithThreeLayers) {
    TFakeGLFacts facts;
    // Vertex then fragment text goes in for each layer count, so 0 and 1 are the vertex and
    // fragment texts without layers, 2 and 3 those with three. That is why index 3 below is the
    // one that must declare three pool textures.
    std::vector<std::pair<std::string, std::string>> texts;
    for (int layers : {0, 3}) {
        auto material = CreateOwned<TVantrelTerrainMaterial>();
        for (int i = 0; i < layers; ++i)
            material->Textures()->Add().DisplayName = "Layer" + std::to_string(i);
        material->SetUseLighting(true); // regenerates with the pool
        EXPECT_EQ(material->ShaderData().Material[0].PoolTextures, layers);
        texts.emplace_back(ShaderText(material->VertexShaderSource()), "vert");
        texts.emplace_back(ShaderText(material->FragmentShaderSource()), "frag");
    }
    EXPECT_TRUE(Contains(texts[3].first, "PoolTexture[3]"));
    const auto result = VantrelTest::RunGlslang(texts);
    EXPECT_TRUE(result.Accepted) << result.Log.substr(0, 4000);
}

TEST(TerrainMaterialSource, ANewSourceIsALitArrayOfNoLayersThatWritesOnlyItsName) {
    TFakeGLFacts facts;
    Vantrel::Initialize();
    // The JSON sets nothing but the name, so what the checks below read are the class's own
    // defaults.
    std::unique_ptr<TComponent, TFreeObject> made(
        ReadComponentText(R"({"Class":"TVantrelTerrainMaterialSource","Name":"Ground"})", nullptr));
    auto* source = dynamic_cast<TVantrelTerrainMaterialSource*>(made.get());
    ASSERT_NE(source, nullptr) << "registered for form files";
    EXPECT_NE(dynamic_cast<TVantrelTerrainBitmapPool*>(source->Bitmaps()), nullptr);
    EXPECT_TRUE(source->Bitmaps()->DeclareAsArray());
    EXPECT_EQ(source->Bitmaps()->Count(), 0);
    EXPECT_NE(dynamic_cast<TVantrelTerrainMaterial*>(source->Material()), nullptr);
    EXPECT_EQ(source->DefaultMaterial()->ShaderData().Material[0].PoolTexturesOffset, 0);
    EXPECT_TRUE(source->GetUseLighting());
    EXPECT_TRUE(source->GetUseSpecular());
    EXPECT_FALSE(source->GetUseTexture0());
    // Writing gives back the text it was read from: a property at its default value is left out of
    // a form.
    EXPECT_EQ(WriteComponentText(source), R"({"Class":"TVantrelTerrainMaterialSource","Name":"Ground"})");
    // The source is freed by hand before the engine shuts down, since leaving it to the end of the
    // scope would destroy it after Finalize.
    made.reset();
    Vantrel::Finalize();
}

TEST(TerrainMaterialSource, LayersCarryTheirBandsIntoTheMaterialAndThroughCopies) {
    TFakeGLFacts facts;
    auto source = CreateOwned<TVantrelTerrainMaterialSource>(nullptr);
    // Each row is minimum height, maximum height, low transition, high transition. The four values
    // of a row differ, so two swapped setters would show, and the first row's minimum lies above
    // its maximum (0.1 and -0.5), so a pool that sorted the heights would show as well.
    const float bands[2][4] = {{0.1f, -0.5f, 0.2f, 0.3f}, {-0.5f, -1.1f, 0.4f, 0.5f}};
    for (const auto& band : bands) {
        auto* layer = dynamic_cast<TVantrelTerrainBitmap*>(source->Bitmaps()->Add());
        ASSERT_NE(layer, nullptr);
        layer->SetMinHeight(band[0]);
        layer->SetMaxHeight(band[1]);
        layer->SetLowTransition(band[2]);
        layer->SetHighTransition(band[3]);
    }
    // A failed ASSERT leaves just this lambda, not the test that called it, so the later steps
    // still run.
    const auto expectBands = [&](const TVantrelTexturePool& APool) {
        ASSERT_EQ(APool.Count(), 2);
        for (int i = 0; i < 2; ++i) {
            const auto* layer = dynamic_cast<const TVantrelTerrainTexture*>(&APool.Items(i));
            ASSERT_NE(layer, nullptr);
            EXPECT_EQ(layer->MinHeight, bands[i][0]);
            EXPECT_EQ(layer->MaxHeight, bands[i][1]);
            EXPECT_EQ(layer->LowTransition, bands[i][2]);
            EXPECT_EQ(layer->HighTransition, bands[i][3]);
        }
    };
    // Every setter rebuilt the material's layers.
    expectBands(*source->DefaultMaterial()->Textures());
    EXPECT_TRUE(Contains(ShaderText(source->DefaultMaterial()->FragmentShaderSource()), "PoolTexture[2]"));

    // A pool copied in, and a form read back, keep the bands.
    auto copy = CreateOwned<TVantrelTerrainMaterialSource>(nullptr);
    copy->SetBitmaps(source->Bitmaps());
    expectBands(*copy->DefaultMaterial()->Textures());
    const std::string text = WriteComponentText(source.get());
    EXPECT_TRUE(
        Contains(text, R"("MinHeight":0.1,"MaxHeight":-0.5,"LowTransition":0.2,"HighTransition":0.3)"));
    auto read = CreateOwned<TVantrelTerrainMaterialSource>(nullptr);
    ReadComponentText(text, read.get());
    expectBands(*read->DefaultMaterial()->Textures());
    // Writing the read source again must give the same text, so nothing is lost or added on the
    // way through a form.
    EXPECT_EQ(WriteComponentText(read.get()), text);
}

} // namespace
