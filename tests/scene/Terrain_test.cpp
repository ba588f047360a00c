// The terrain without GL: grid counts and sampling, the blur, the update bracket, loading, static
// buffering, the sphere, form files, error prefixes and picking.
#include "../definitions/MeshDefHelpers.h"

#include "lib/definitions/Vantrel.DefTypes.Mesh.h"
#include "lib/scene/Vantrel.Control.h"
#include "lib/scene/Vantrel.RenderingList.h"
#include "lib/scene/Vantrel.Terrain.Utils.h"
#include "lib/scene/Vantrel.Terrain.h"
#include "lib/utils/Vantrel.Utils.Geometry.h"
#include "lib/utils/Vantrel.Utils.Math.h"
#include "platform/io/Platform.Graphics.h"
#include "platform/objects/Platform.Json.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/runtime/Platform.Files.h"
#include "platform/scene3d/Platform.MeshData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace {

using namespace Platform;
using namespace Vantrel;
using MeshDefHelpers::TRecordingBufferObject;

// A picture whose red bytes are ARed (row by row); blue and green 0 unless given.
std::unique_ptr<TBitmap> Picture(int AWidth, int AHeight, const std::vector<uint8_t>& ARed,
                                 uint8_t AGreen = 0, uint8_t ABlue = 0) {
    // ARed needs AWidth x AHeight entries or none at all; a shorter one that is not empty would be
    // read past its end. The EXPECT does not stop the function, so a failed Map is reported and
    // the loop still runs.
    auto bitmap = std::make_unique<TBitmap>(AWidth, AHeight);
    TBitmapData data;
    EXPECT_TRUE(bitmap->Map(TMapAccess::Write, data));
    for (int y = 0; y < AHeight; ++y)
        for (int x = 0; x < AWidth; ++x)
            data.SetPixel(x, y, MakeColor(ARed.empty() ? 0 : ARed[size_t(y * AWidth + x)], AGreen, ABlue));
    bitmap->Unmap(data);
    return bitmap;
}

// A pixel is four bytes, blue, green, red, alpha, so red sits at offset 2 and repeats every 4
// bytes. The result is row by row, the same order Picture takes, which lets the tests compare the
// two vectors directly.
std::vector<uint8_t> RedBytes(const TBitmap& ABitmap) {
    std::vector<uint8_t> result;
    for (size_t i = 2; i < ABitmap.Bits().size(); i += 4)
        result.push_back(ABitmap.Bits()[i]);
    return result;
}

// Stands where a viewport would: the terrain asks it to rebuild its rendering list.
class TListOwner : public TFmxObject, public IVantrelRenderingList {
    // The form text in AHeightMapThatCannotBeReadNamesThePlace names its root by this class name,
    // so renaming the class means changing that text too.
    PLATFORM_CLASS(TListOwner, TFmxObject)
public:
    explicit TListOwner(TComponent* AOwner) : TFmxObject(AOwner) {}
    void RebuildRenderingList() override { ++Rebuilds; }
    // Counts rebuild requests; the bracket test reads it to tell one rebuild from several.
    int Rebuilds = 0;
};

PLATFORM_IMPLEMENT_CLASS(TListOwner, "TerrainTest") {}

class Terrain : public ::testing::Test {
protected:
    void SetUp() override {
        InitializeSceneControls();
        Root = CreateOwned<TComponent>(nullptr);
        // The record is static and would otherwise carry pushes from an earlier test into the
        // checks of this one.
        TRecordingBufferObject::Pushed.clear();
    }
    void TearDown() override {
        // The order matters: Root frees its terrains first, then the drain runs what they left
        // queued while the scene controls are still initialized, and only then is the count of
        // live buffer objects compared with 0. A buffer that outlives its terrain fails here,
        // whichever test made it.
        Root.reset();
        Drain();
        FinalizeSceneControls();
        EXPECT_EQ(TRecordingBufferObject::Live, 0);
    }
    static void Drain() {
        // Repeats until nothing is reported as run, so calls queued by other queued calls are run
        // as well.
        while (CheckSynchronize()) {
        }
    }
    // The terrain belongs to Root, so tests need not free it. The parent is set only when given;
    // without one there is no list owner above it to ask for a rebuild.
    TVantrelTerrain* Make(TFmxObject* AParent = nullptr) {
        auto* terrain = Create<TVantrelTerrain>(Root.get());
        if (AParent)
            terrain->SetParent(AParent);
        return terrain;
    }
    // Gives null when the definition is not a TMeshDef; the construction test asserts that it is
    // one, and the others use the pointer unchecked.
    static TMeshDef* DefOf(TVantrelTerrain* ATerrain) { return dynamic_cast<TMeshDef*>(ATerrain->Def()); }
    static float YAt(const TVertexBuffer& AVertices, int AIndex) { return AVertices.GetVertex(AIndex).Y; }

    // Declared before Root, so it is constructed first and destroyed last, and the recording stays
    // in place for as long as components can exist.
    MeshDefHelpers::TRecordingGpu Gpu;
    TObjectPtr<TComponent> Root;
};

// Creating a terrain builds nothing: the definition is there, but the vertex buffer stays empty
// until a change or an explicit call rebuilds it.
TEST_F(Terrain, ConstructionValuesAndNoGridYet) {
    TVantrelTerrain* terrain = Make();
    EXPECT_FALSE(terrain->TwoFace());
    EXPECT_EQ(terrain->GetResolution(), (TPoint{128, 128}));
    EXPECT_TRUE(terrain->HeightMap()->IsEmpty());
    EXPECT_EQ(terrain->HeightScale(), 1.0f);
    EXPECT_EQ(terrain->Smoothing(), 0);
    EXPECT_EQ(terrain->GetVerticeColor(), 0xFFFFFF00u);
    EXPECT_TRUE(terrain->StaticBuffering());
    EXPECT_FALSE(terrain->AutoDecimate());
    EXPECT_EQ(terrain->Width(), 1.0f);
    EXPECT_EQ(terrain->Height(), 1.0f);
    EXPECT_EQ(terrain->Depth(), 1.0f);
    ASSERT_NE(DefOf(terrain), nullptr);
    EXPECT_EQ(terrain->MeshData()->VertexBuffer().Length(), 0);
}

TEST_F(Terrain, GridCountsWithAndWithoutBackSide) {
    TVantrelTerrain* terrain = Make();
    terrain->HeightMap()->Assign(Picture(4, 4, std::vector<uint8_t>(16, 51)).get());
    // StaticBuffering is still on here, yet this direct call leaves the grid in MeshData, where
    // the counts below read it. A static rebuild caused by a setter empties MeshData instead, as
    // the static buffering test shows.
    terrain->RebuildTerrain(false, false);
    const TMeshData& data = *terrain->MeshData();
    // 128 cells a side need 129 vertices a side: 129 x 129 = 16641. Each cell has two triangles,
    // six indices, so 128 x 128 x 6 = 98304.
    EXPECT_EQ(data.VertexBuffer().Length(), 16641);
    EXPECT_EQ(data.IndexBuffer().Length(), 98304);
    EXPECT_EQ(data.VertexBuffer().GetNormal(0), (TPoint3D{0, -1, 0})) << "up is -Y";

    // Switched off first so that the rebuild made by SetTwoFace keeps its grid in MeshData. The
    // reference taken above is read again after both rebuilds, so they have to refill the same
    // object and not replace it.
    terrain->SetStaticBuffering(false);
    terrain->SetTwoFace(true);
    EXPECT_EQ(data.VertexBuffer().Length(), 2 * 16641);
    EXPECT_EQ(data.IndexBuffer().Length(), 2 * 98304);
    // The back side's vertices follow the front's in the same order, so vertex i has its twin at
    // 16641 + i. Red 51 at scale 1 gives 51 / 255 = 0.2, negative because up is -Y.
    for (int i : {0, 500, 16640}) {
        EXPECT_FLOAT_EQ(YAt(data.VertexBuffer(), 16641 + i), YAt(data.VertexBuffer(), i))
            << "the back side's height";
        EXPECT_FLOAT_EQ(YAt(data.VertexBuffer(), i), -0.2f);
    }
    EXPECT_EQ(data.VertexBuffer().GetNormal(16641), (TPoint3D{0, 1, 0}));
    // The back side's first triangle is the front's reversed.
    EXPECT_EQ(data.IndexBuffer().GetIndex(98304), 16641u);
    // The front's first cell is 130, 1, 129, 129, 1, 0 for a row of 129 vertices. Reversed and
    // moved by 16641, its last index 0 comes first and its first, 129 + 1 = 130, comes sixth.
    EXPECT_EQ(data.IndexBuffer().GetIndex(98304 + 5), 16641u + 129 + 1);
    EXPECT_EQ(data.IndexBuffer().GetIndex(5), 0u);
}

// Fixes the vertex and index order that the other tests compute with: vertex (i, j) is i + j x
// (columns + 1), and each cell lists (i+1, j+1), (i+1, j), (i, j+1) and then (i, j+1), (i+1, j),
// (i, j).
TEST_F(Terrain, PlaneLayout) {
    TMeshData data;
    TVantrelTerrainHelper::RebuildPlane(&data, 2, 1, false);
    ASSERT_EQ(data.VertexBuffer().Length(), 6);
    // Vertex 4 of a 2 x 1 grid is i = 1, j = 1: X is 1 / 2 - 0.5 = 0 and Z is 1 / 1 - 0.5 = 0.5.
    // The plane is one unit wide, centred on the origin.
    EXPECT_EQ(data.VertexBuffer().GetVertex(4), (TPoint3D{0, 0, 0.5f}));
    EXPECT_EQ(data.VertexBuffer().GetTexCoord(0, 5), (TPointF{1, 1}));
    const std::vector<uint32_t> expected{4, 1, 3, 3, 1, 0, 5, 2, 4, 4, 2, 1};
    std::vector<uint32_t> indices;
    for (int i = 0; i < data.IndexBuffer().Length(); ++i)
        indices.push_back(data.IndexBuffer().GetIndex(i));
    EXPECT_EQ(indices, expected);
    // A null target has to be accepted without an exception or a crash; there is no result to
    // check.
    TVantrelTerrainHelper::RebuildPlane(nullptr, 2, 2, false);
}

// A grid has one more vertex per side than it has cells, so with as many cells as pixels the last
// row and column would sample one pixel past the picture. For vertex (2, 2) the clamp gives pixel
// (1, 1), red 40 and height -40 / 255.
TEST_F(Terrain, TwoByTwoPictureSampledWithClamping) {
    TVantrelTerrain* terrain = Make();
    terrain->SetStaticBuffering(false);
    terrain->SetResolution({2, 2});
    terrain->SetHeightMap(Picture(2, 2, {10, 20, 30, 40}).get());
    const TVertexBuffer& vb = terrain->MeshData()->VertexBuffer();
    ASSERT_EQ(vb.Length(), 9);
    for (int j = 0; j <= 2; ++j)
        for (int i = 0; i <= 2; ++i) {
            // round(i x 2 / 2) = i, clamped to the last column and row.
            const int red = 10 * (1 + std::min(i, 1) + 2 * std::min(j, 1));
            EXPECT_FLOAT_EQ(YAt(vb, i + 3 * j), -float(red) / 255.0f) << i << ", " << j;
        }
}

// Only red lifts the ground, and a scale below zero counts as zero instead of digging downwards:
// red 255 at scale -2 stays at 0, not at +2.
TEST_F(Terrain, FlatWhenNoRedOrNegativeScale) {
    struct TCase {
        const char* Name;
        uint8_t Red, Green, Blue;
        float Scale;
    } cases[] = {{"blue only", 0, 0, 255, 1.0f},
                 {"green only", 0, 255, 0, 1.0f},
                 {"negative scale", 255, 0, 0, -2.0f},
                 {"zero scale", 255, 255, 255, 0.0f}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TVantrelTerrain* terrain = Make();
        // The bracket holds the rebuild back until the four settings are in place, so the grid
        // checked is the one built from all of them.
        terrain->BeginUpdate();
        terrain->SetStaticBuffering(false);
        terrain->SetResolution({3, 3});
        terrain->SetHeightScale(c.Scale);
        terrain->SetHeightMap(Picture(3, 3, std::vector<uint8_t>(9, c.Red), c.Green, c.Blue).get());
        terrain->EndUpdate();
        const TVertexBuffer& vb = terrain->MeshData()->VertexBuffer();
        ASSERT_EQ(vb.Length(), 16);
        for (int i = 0; i < vb.Length(); ++i)
            EXPECT_EQ(YAt(vb, i), 0.0f);
    }
}

// Calls the helper with a vertex format of its own, to reach the binormal and tangent channels.
// Scale 5 and three blur passes have nothing to work on in an empty picture, and must neither fail
// nor move a vertex.
TEST_F(Terrain, EmptyPictureGivesAFlatGridWithFaceNormalsAndTangents) {
    TMeshData data({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0,
                    TVertexFormat::BiNormal, TVertexFormat::Tangent});
    TBitmap empty;
    TVantrelTerrainHelper::BuildTerrainFromHeightMap(&data, 2, 2, false, &empty, 5.0f, 3);
    ASSERT_EQ(data.VertexBuffer().Length(), 9);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(YAt(data.VertexBuffer(), i), 0.0f);
        // The normals and tangents come from the faces of a flat grid: the normal must point up,
        // along -Y, and the tangent must have unit length, so no vertex is left with a zero or
        // undefined vector.
        EXPECT_NEAR(data.VertexBuffer().GetNormal(i).Y, -1.0f, 1e-6f);
        EXPECT_NEAR(data.VertexBuffer().GetTangent(i).Length(), 1.0f, 1e-5f);
    }
}

TEST_F(Terrain, SmoothingIsHeldToZeroToTwenty) {
    TVantrelTerrain* terrain = Make();
    // Values out of range are replaced by the nearest limit and cause no error, and the getter
    // returns the value kept, not the one given.
    for (auto [given, kept] : {std::pair{25, 20}, {-3, 0}, {7, 7}}) {
        terrain->SetSmoothing(given);
        EXPECT_EQ(terrain->Smoothing(), kept);
    }
}

// One pass in place: pixels above and to the left already hold this pass's values.
TEST_F(Terrain, BlurWorksInPlaceOnTheRedBytes) {
    // clang-format off
    const std::vector<uint8_t> before{
        0,  0, 0, 0, 81,
        0, 90, 0, 0,  0,
        0,  0, 0, 0,  0,
        0,  0, 0, 18, 0,
        0,  0, 0, 0,  0};
    // Each inner pixel becomes the truncated mean of its 3 x 3 block. Pixel (1, 1) is 90 / 9 = 10;
    // (2, 1) then sees that 10 and gives 10 / 9 = 1; (3, 1) has 81 + 1 = 82, giving 9. The centre
    // adds 10 + 1 + 9 + 1 + 18 = 39, giving 4. Blurring from a separate copy would give other
    // numbers.
    const std::vector<uint8_t> after{
        0,  0, 0, 0, 81,
        0, 10, 1, 9,  0,
        0,  1, 4, 3,  0,
        0,  0, 2, 3,  0,
        0,  0, 0, 0,  0};
    // clang-format on
    auto picture = Picture(5, 5, before, 7, 7);
    {
        TBitmapData data;
        picture->Map(TMapAccess::ReadWrite, data);
        // Changes the alpha of pixel (2, 2) alone, so the check below can tell untouched alpha
        // from alpha that was averaged or reset.
        data.GetScanline(2)[2 * 4 + 3] = 200;
        picture->Unmap(data);
    }
    TVantrelTerrainHelper::Blur(*picture, 1);
    EXPECT_EQ(RedBytes(*picture), after);
    const uint8_t* center = picture->Bits().data() + (2 * 5 + 2) * 4;
    // Blue and green were 7 throughout, and a mean of their own would still be 7. The 4 shows that
    // the red mean is written into all three colours.
    EXPECT_EQ(center[0], 4);
    EXPECT_EQ(center[1], 4);
    EXPECT_EQ(center[3], 200) << "alpha is left alone";
    EXPECT_EQ(picture->Bits()[0], 7) << "border pixels keep every byte";

    // The terrain blurs a copy and samples it; its own picture stays.
    TVantrelTerrain* terrain = Make();
    terrain->BeginUpdate();
    terrain->SetStaticBuffering(false);
    terrain->SetResolution({4, 4});
    // Scale 255 cancels the division by 255, so the heights are the negated red values and can be
    // read straight off the table above.
    terrain->SetHeightScale(255.0f);
    terrain->SetSmoothing(1);
    terrain->SetHeightMap(Picture(5, 5, before).get());
    terrain->EndUpdate();
    EXPECT_EQ(RedBytes(*terrain->HeightMap()), before);
    // Vertex (i, j) samples pixel (round(5 i / 4), round(5 j / 4)).
    EXPECT_FLOAT_EQ(YAt(terrain->MeshData()->VertexBuffer(), 1 + 5 * 1), -10.0f);
    // 5 x 2 / 4 = 2.5 goes to the even neighbour 2, so the vertex reads pixel (2, 2) with 4;
    // rounding up would read pixel (3, 3) with 3.
    EXPECT_FLOAT_EQ(YAt(terrain->MeshData()->VertexBuffer(), 2 + 5 * 2), -4.0f);
}

// Three passes are asked for, but above the width limit the picture is used as it is. The single
// bright pixel would fall far below 90 after even one pass, so an exact -90 proves that no blur
// ran.
TEST_F(Terrain, PicturesWiderThanTheLimitAreSampledUnblurred) {
    const int width = TVantrelTerrainHelper::MaxBlurWidth + 1;
    // The middle vertex samples pixel (round(4097 / 2), round(5 / 2)) = (2048, 2), inside the border.
    std::vector<uint8_t> red(size_t(width) * 5, 0);
    red[size_t(2 * width + 2048)] = 90;
    auto picture = Picture(width, 5, red);
    TMeshData data;
    TVantrelTerrainHelper::BuildTerrainFromHeightMap(&data, 2, 2, false, picture.get(), 255.0f, 3);
    EXPECT_FLOAT_EQ(YAt(data.VertexBuffer(), 4), -90.0f);
}

TEST_F(Terrain, ThreeChangesInABracketRebuildOnceAtTheEnd) {
    auto* viewport = Create<TListOwner>(Root.get());
    TVantrelTerrain* terrain = Make(viewport);
    // Opened and closed through the 3D control base, as code that knows no terrain brackets it.
    TControl3D* control = terrain;
    // The bracket must work through the base class pointer too: changes made inside are stored at
    // once, while the rebuild waits for the closing call.
    control->BeginUpdate();
    terrain->SetResolution({4, 4});
    terrain->SetTwoFace(true);
    terrain->SetHeightScale(2.0f);
    EXPECT_EQ(viewport->Rebuilds, 0);
    // The terrain has never been built at this point, so a null source shows that none of the
    // three setters built it early.
    EXPECT_EQ(DefOf(terrain)->GetVertexSource(), nullptr);
    control->EndUpdate();
    EXPECT_EQ(viewport->Rebuilds, 1);
    // 4 x 4 cells have 5 x 5 = 25 vertices, doubled by the back side. One rebuild has taken in all
    // the changes.
    EXPECT_EQ(DefOf(terrain)->GetVertexSource()->Length(), 50);

    terrain->SetSmoothing(3);
    EXPECT_EQ(viewport->Rebuilds, 2) << "outside a bracket every change rebuilds";
    terrain->RandomTerrain(nullptr, true, false);
    EXPECT_EQ(viewport->Rebuilds, 2) << "no generator, no change";
}

// With static buffering the grid is handed to the definition and MeshData is emptied. The buffer
// object comes later, from a call queued for the main thread, so the checks before and after each
// drain differ on purpose.
TEST_F(Terrain, StaticBufferingKeepsTheGridOnlyInTheDefinitionAndItsBuffer) {
    TVantrelTerrain* terrain = Make();
    terrain->SetResolution({8, 8});
    TMeshDef* def = DefOf(terrain);
    EXPECT_EQ(terrain->MeshData()->VertexBuffer().Length(), 0);
    EXPECT_EQ(terrain->MeshData()->IndexBuffer().Length(), 0);
    // 8 cells a side give 9 x 9 = 81 vertices and 8 x 8 x 6 = 384 indices.
    EXPECT_EQ(def->GetVertexSource()->Length(), 81);
    EXPECT_EQ(def->GetIndexSource()->Length(), 384);
    EXPECT_EQ(def->GetBufferObject(), nullptr) << "the switch waits for the main thread's next drain";
    Drain();
    EXPECT_TRUE(def->GetIsStatic());
    EXPECT_NE(def->GetBufferObject(), nullptr);

    terrain->SetStaticBuffering(false);
    EXPECT_EQ(def->GetBufferObject(), nullptr) << "a rebuild drops the buffer at once";
    EXPECT_EQ(terrain->MeshData()->VertexBuffer().Length(), 81);
    Drain();
    EXPECT_FALSE(def->GetIsStatic());
    EXPECT_EQ(def->GetBufferObject(), nullptr);

    // Decimating needs the CPU copy, which a static rebuild released.
    terrain->SetStaticBuffering(true);
    // Turning static buffering on rebuilds the terrain and empties MeshData again, so there is
    // nothing to decimate and the call must throw, not quietly do nothing.
    EXPECT_THROW(terrain->Decimate(0.5f, 3.0f, 0.0001f), Exception);
}

// The resolution change queues a switch to static buffering that has not run when the terrain is
// freed. The drain then meets a call whose terrain is gone; it must not touch it, and no data may
// reach a buffer.
TEST_F(Terrain, FreedBeforeItsQueuedSwitchRunsIsSafe) {
    TVantrelTerrain* terrain = Make();
    terrain->SetResolution({4, 4});
    Free(terrain);
    Drain();
    EXPECT_TRUE(TRecordingBufferObject::Pushed.empty());
}

TEST_F(Terrain, LoadingBuildsStaticAndUndecimatedThenChangesDecimate) {
    TVantrelTerrain* terrain = Make();
    terrain->SetName("Ground");
    // The bracket stays open while the form is written, so the source terrain is not rebuilt and
    // its properties are stored exactly as set. It is closed at the end of the test.
    terrain->BeginUpdate();
    terrain->SetResolution({16, 16});
    terrain->SetAutoDecimate(true);
    terrain->SetStaticBuffering(false);
    terrain->SetHeightScale(0.0f);
    terrain->SetHeightMap(Picture(2, 2, {0, 255, 128, 64}).get());
    const std::string text = WriteComponentText(terrain);
    // Resolution is published for scripts and paths, and the form holds its two halves only.
    const TPropertyInfo* resolution = terrain->ClassType()->FindProperty("Resolution");
    ASSERT_NE(resolution, nullptr);
    // The property can be found by name but is not stored. In the text search below, the closing
    // quote keeps the keys ResolutionX and ResolutionY from matching.
    EXPECT_FALSE(resolution->IsStored(terrain));
    EXPECT_EQ(text.find("\"Resolution\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"ResolutionX\":16"), std::string::npos) << text;

    auto owner = CreateOwned<TComponent>(nullptr);
    auto* loaded = dynamic_cast<TVantrelTerrain*>(ReadComponentText(text, nullptr, owner.get()));
    ASSERT_NE(loaded, nullptr) << text;
    // Zero differs from the construction value 1, so it has to be written; treating it as an unset
    // value would bring the terrain back at scale 1.
    EXPECT_EQ(loaded->HeightScale(), 0.0f) << "a zero scale survives the form";
    EXPECT_TRUE(loaded->AutoDecimate());
    EXPECT_FALSE(loaded->StaticBuffering());
    EXPECT_EQ(loaded->GetResolution(), (TPoint{16, 16}));
    EXPECT_EQ(RedBytes(*loaded->HeightMap()), (std::vector<uint8_t>{0, 255, 128, 64}));
    TMeshDef* def = DefOf(loaded);
    // While loading, the grid is built in full and statically, although the form asks for
    // decimation and no static buffering: 17 x 17 = 289 vertices in the definition and none in
    // MeshData.
    EXPECT_EQ(def->GetVertexSource()->Length(), 289) << "not decimated";
    EXPECT_EQ(loaded->MeshData()->VertexBuffer().Length(), 0) << "static";
    Drain();
    EXPECT_TRUE(def->GetIsStatic());

    // The first change after loading rebuilds with the stored settings. At scale 0 the ground is
    // flat, and decimating leaves fewer than 289 vertices; with static buffering off, MeshData
    // keeps them.
    loaded->SetSmoothing(1);
    EXPECT_LT(def->GetVertexSource()->Length(), 289) << "the properties' values from now on";
    EXPECT_GT(loaded->MeshData()->VertexBuffer().Length(), 0);
    terrain->EndUpdate();
}

// The picture goes out under "HeightMap" as {"PNG": ...}; files written with the older key
// "HeightMap.PNG" still load, and a terrain read from one writes the new form.
TEST_F(Terrain, TheHeightMapIsStoredUnderItsNameAndTheOlderKeyStillLoads) {
    const TPropertyInfo* property = TVantrelTerrain::StaticClass()->FindProperty("HeightMap");
    ASSERT_NE(property, nullptr);
    EXPECT_EQ(property->Kind(), TPropertyKind::Object);
    EXPECT_FALSE(property->ReadOnly());

    const std::vector<uint8_t> red{0, 255, 128, 64};
    TVantrelTerrain* terrain = Make();
    terrain->SetName("Ground");
    terrain->SetResolution({4, 4});
    terrain->SetHeightMap(Picture(2, 2, red).get());
    const std::string written = WriteComponentText(terrain);
    const auto json = TJSONValue::ParseJSONValue(written);
    // Casting to a reference throws if the text is not an object, so no null check is needed. The
    // pointers taken from it point into the parsed value and are valid only while that lives.
    const auto& object = dynamic_cast<const TJSONObject&>(*json);
    const auto* stored = object.GetValue<TJSONObject>("HeightMap");
    ASSERT_NE(stored, nullptr) << written;
    ASSERT_NE(stored->GetValue<TJSONString>("PNG"), nullptr) << written;
    EXPECT_EQ(object.GetValue("HeightMap.PNG"), nullptr) << "nothing under the older key";

    const std::string png = stored->GetValue<TJSONString>("PNG")->Text();
    // Reuses the PNG text just written, so the two forms differ in where the picture is stored and
    // not in the picture itself.
    const std::string older = R"({"Class": "TVantrelTerrain", "Name": "Ground", "ResolutionX": 4,
        "ResolutionY": 4, "HeightMap.PNG": ")" +
                              png + "\"}";
    for (const std::string& text : {written, older}) {
        TObjectPtr<TComponent> owner = CreateOwned<TComponent>(nullptr);
        auto* loaded = dynamic_cast<TVantrelTerrain*>(ReadComponentText(text, nullptr, owner.get()));
        ASSERT_NE(loaded, nullptr) << text;
        EXPECT_EQ(RedBytes(*loaded->HeightMap()), red) << text;
        // 4 x 4 cells give 25 vertices, which shows that loading ended in a build and not just in
        // stored properties.
        EXPECT_EQ(DefOf(loaded)->GetVertexSource()->Length(), 25) << "built from the picture read";
        EXPECT_EQ(WriteComponentText(loaded), written) << "written back under the name";
    }

    // The picture a program gives is copied into the terrain's own.
    auto picture = Picture(1, 1, {200});
    property->SetObject(terrain, picture.get());
    // The terrain keeps its own bitmap object and takes over the pixels, so the caller still owns
    // the given picture and may free it.
    EXPECT_NE(terrain->HeightMap(), picture.get());
    EXPECT_EQ(RedBytes(*terrain->HeightMap()), std::vector<uint8_t>{200});
}

// Each case puts one bad value into the same small scene. The message must name the component and
// the property, down to PNG when the fault lies in the picture's data, and the failed read must
// leave nothing behind in the scene.
TEST_F(Terrain, AHeightMapThatCannotBeReadNamesThePlace) {
    struct TCase {
        const char* Value;
        // Only the start is compared, so the wording that a decoder adds after the place is free
        // to vary.
        const char* Message; // the start of it
    };
    // A plain string under HeightMap is taken as the name of a component: one name is not in the
    // scene, the other belongs to a group, which is not a picture. An array is refused because the
    // property is not a collection.
    const TCase cases[] = {
        {R"("HeightMap": {"PNG": "AAAA"})", "Error reading Ground.HeightMap.PNG: "},
        {R"("HeightMap.PNG": "AAAA")", "Error reading Ground.HeightMap.PNG: "},
        {R"("HeightMap": {"PNG": 7})",
         "Error reading Ground.HeightMap.PNG: Invalid property value 7: expected base64 text"},
        {R"("HeightMap": {"PNG": "*"})", "Error reading Ground.HeightMap.PNG: "},
        {R"("HeightMap": "Nowhere")", R"(Error reading Ground.HeightMap: component "Nowhere" not found)"},
        {R"("HeightMap": "Other")", "Error reading Ground.HeightMap: Invalid property value: a TVantrelGroup "
                                    "cannot be assigned to HeightMap"},
        {R"("HeightMap": [])", "Error reading Ground.HeightMap: Property HeightMap is not a collection"},
    };
    for (const TCase& c : cases) {
        // A scene holding a group named Other beside the terrain.
        const std::string text = std::string(R"({"Class": "TListOwner", "Name": "Scene", "Children": [
            {"Class": "TVantrelGroup", "Name": "Other"},
            {"Class": "TVantrelTerrain", "Name": "Ground", )") +
                                 c.Value + "}]}";
        auto* scene = Create<TListOwner>(Root.get());
        // Stays as it is if the read throws nothing, and then fails the comparison below.
        std::string message = "no error";
        try {
            ReadComponentText(text, scene);
        } catch (const EReadError& e) {
            message = e.Message();
        }
        EXPECT_EQ(message.substr(0, std::string(c.Message).size()), c.Message) << message;
        EXPECT_EQ(scene->FindComponent("Ground"), nullptr) << "what the read made is gone";
        Free(scene);
    }
}

// Outside a bracket the setter rebuilds at once, so a grid that is too large throws from the
// setter itself. Each level puts its own name in front, the outermost first.
TEST_F(Terrain, FailuresCarryNestedPrefixes) {
    TVantrelTerrain* terrain = Make();
    try {
        terrain->SetResolution({100000, 2});
        FAIL();
    } catch (const Exception& e) {
        // Searching backwards from position 0 can match only at the very start, so 0 means that
        // the message begins with this text, and anything may follow it.
        EXPECT_EQ(std::string(e.what()).rfind(
                      "TVantrelTerrain.UpdateTerrain(): TVantrelTerrain.RebuildTerrain(): "
                      "TVantrelTerrain.RebuildTerrain(): TVantrelTerrain.RebuildPlane(): a grid "
                      "of 100000 x 2 cells is too large",
                      0),
                  0u)
            << e.what();
    }
}

TEST_F(Terrain, ResolutionsBelowOneBuildOneCell) {
    TVantrelTerrain* terrain = Make();
    terrain->SetStaticBuffering(false);
    // The build uses one cell where a side is below 1, which gives 2 x 2 vertices, while the
    // property still returns what was set. Dividing by the stored 0 would give coordinates that
    // are not finite.
    terrain->SetResolution({0, -4});
    EXPECT_EQ(terrain->GetResolution(), (TPoint{0, -4})) << "stored as given";
    const TVertexBuffer& vb = terrain->MeshData()->VertexBuffer();
    ASSERT_EQ(vb.Length(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(std::isfinite(vb.GetVertex(i).X));
        EXPECT_EQ(std::fabs(vb.GetVertex(i).X), 0.5f);
    }
}

TEST_F(Terrain, SphereCountsPolesAndDisplacement) {
    TMeshData data;
    TVantrelTerrainHelper::RebuildSphere(&data, 4, 3, true);
    // Three rows of five vertices and a last row of four make 19. One band of four cells with six
    // indices each, plus two caps of four triangles, makes 24 + 12 + 12 = 48.
    const int vertices = 4 * 5 - 1, indices = 1 * 4 * 6 + 12 + 12;
    ASSERT_EQ(data.VertexBuffer().Length(), vertices);
    ASSERT_EQ(data.IndexBuffer().Length(), indices);
    for (int i = 0; i < indices; ++i)
        EXPECT_LT(data.IndexBuffer().GetIndex(i), uint32_t(vertices));
    EXPECT_EQ(data.VertexBuffer().GetVertex(3 * 5), (TPoint3D{0, 0.5f, 0})) << "the pole of the last row";
    EXPECT_NEAR(data.VertexBuffer().GetVertex(0).Y, -0.5f, 1e-6f);
    // Vertex 6 is the second of the second row, away from both poles, so it stands for the body of
    // the sphere, whose radius is 0.5.
    EXPECT_NEAR(data.VertexBuffer().GetVertex(6).Length(), 0.5f, 1e-6f);

    TMeshData lifted;
    auto white = Picture(2, 2, {255, 255, 255, 255});
    // White is full height, so scale 0.5 adds 0.5 to the radius of 0.5 and the vertex ends 1.0
    // from the centre. The second build goes into the same data and must give 1.0 again, so
    // displacement does not pile up.
    TVantrelTerrainHelper::BuildSphereTerrainFromHeightMap(&lifted, 4, 3, false, white.get(), 0.5f, 0);
    EXPECT_NEAR(lifted.VertexBuffer().GetVertex(6).Length(), 1.0f, 1e-5f) << "moved out along its normal";
    TVantrelTerrainHelper::BuildSphereTerrainFromHeightMap(&lifted, 4, 3, false, white.get(), 0.5f, 2);
    EXPECT_NEAR(lifted.VertexBuffer().GetVertex(6).Length(), 1.0f, 1e-5f)
        << "a blurred white picture stays white";
}

// Vertical rays from above hit at the height of the triangle under them, as the CPU works it out
// from the grid.
TEST_F(Terrain, VerticalRaysHitAtTheHeightOfTheTriangleBelow) {
    TVantrelTerrain* terrain = Make();
    // A fixed seed makes the picture and the rays the same on every run.
    RandSeed(39);
    std::vector<uint8_t> red(64 * 64);
    for (uint8_t& value : red)
        value = uint8_t(Random(256));
    terrain->BeginUpdate();
    terrain->SetResolution({64, 64});
    terrain->SetHeightMap(Picture(64, 64, red).get());
    terrain->EndUpdate();
    Drain();
    // Static buffering is on, so MeshData is empty and the grid is read from the definition. With
    // 64 cells a side a row has 65 vertices, the stride used below.
    const TVertexBuffer& vb = *DefOf(terrain)->GetVertexSource();
    auto height = [&](int AI, int AJ) { return vb.GetVertex(AI + AJ * 65).Y; };
    int hits = 0;
    for (int ray = 0; ray < 200; ++ray) {
        // Stays within 0.49 while the terrain ends at 0.5, so a ray cannot miss past the edge.
        // Rays start at Y = -5, above the ground because up is -Y, and run along +Y.
        const float x = float(Random()) * 0.98f - 0.49f, z = float(Random()) * 0.98f - 0.49f;
        TVector3D point, normal;
        ASSERT_TRUE(terrain->RayCastIntersect(TVector3D::Create(x, -5, z, 1), TVector3D::Create(0, 1, 0, 0),
                                              point, normal))
            << x << ", " << z;
        // The cell and its two triangles: (i+1, j+1), (i+1, j), (i, j+1) and (i, j+1), (i+1, j), (i, j).
        const float u = (x + 0.5f) * 64, v = (z + 0.5f) * 64;
        // For x = 0.1, u is 38.4: cell 38, with 0.4 of the cell behind it. The limit of 63 keeps i
        // + 1 and j + 1 inside the grid, should rounding reach 64.
        const int i = std::min(int(u), 63), j = std::min(int(v), 63);
        const float fu = u - float(i), fv = v - float(j);
        // The diagonal runs where fu + fv = 1. On the far side the height is interpolated from
        // corner (i+1, j+1), on the near side from (i, j), each time along the two edges of the
        // triangle that meet there.
        const float expected = fu + fv >= 1.0f ? height(i + 1, j + 1) +
                                                     (1 - fu) * (height(i, j + 1) - height(i + 1, j + 1)) +
                                                     (1 - fv) * (height(i + 1, j) - height(i + 1, j + 1))
                                               : height(i, j) + fu * (height(i + 1, j) - height(i, j)) +
                                                     fv * (height(i, j + 1) - height(i, j));
        EXPECT_NEAR(point.Y, expected, 2e-4f) << x << ", " << z;
        EXPECT_NEAR(point.X, x, 1e-5f);
        ++hits;
    }
    EXPECT_EQ(hits, 200);
}

} // namespace

namespace {

// The demo's terrain picture, read from the demo's form.
std::unique_ptr<TBitmap> DemoHeightMap() {
    // The path is relative to the test data folder, so the test depends on the demo's form staying
    // where it is and keeping the component name searched for below.
    const std::vector<uint8_t> text =
        ReadFileBytes(std::string(VANTREL_TEST_DATA_DIR) + "/../../source/demos/Unit2.form.json");
    const auto json =
        TJSONValue::Parse(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    // A std::function, because the search calls itself for each child. It goes depth first and
    // returns the first match, or null when nothing below has the name.
    std::function<const TJSONObject*(const TJSONValue*)> find =
        [&](const TJSONValue* AValue) -> const TJSONObject* {
        if (const auto* object = dynamic_cast<const TJSONObject*>(AValue)) {
            if (const auto* name = object->GetValue<TJSONString>("Name");
                name && name->Text() == "VantrelTerrain1")
                return object;
            if (const auto* children = object->GetValue<TJSONArray>("Children"))
                for (const auto& child : *children)
                    if (const TJSONObject* found = find(child.get()))
                        return found;
        }
        return nullptr;
    };
    const TJSONObject* terrain = find(json.get());
    // ASSERT cannot be used in a function that returns a value, so a failed check is recorded and
    // null is returned by hand; the calling test then stops on it.
    EXPECT_NE(terrain, nullptr);
    if (!terrain)
        return nullptr;
    // The picture as the writer writes it ("HeightMap": {"PNG": ...}), or under the older key.
    const auto* map = terrain->GetValue<TJSONObject>("HeightMap");
    const auto* encoded =
        map ? map->GetValue<TJSONString>("PNG") : terrain->GetValue<TJSONString>("HeightMap.PNG");
    EXPECT_NE(encoded, nullptr);
    if (!encoded)
        return nullptr;
    TBytesStream png(Base64Decode(encoded->Text()));
    auto bitmap = std::make_unique<TBitmap>(0, 0);
    bitmap->LoadFromStream(png);
    return bitmap;
}

} // namespace

// The terrain's answer for any ray is the nearest hit of a scan over every triangle of its
// definition, as the mesh finds it without the grid; the ray's distance and hit agree closely.
TEST_F(Terrain, RayCastsAgreeWithAScanOfEveryTriangle) {
    RandSeed(7);
    std::vector<uint8_t> red(48 * 40);
    for (uint8_t& value : red)
        value = uint8_t(Random(256));
    const auto randomPicture = Picture(48, 40, red);
    const auto demoPicture = DemoHeightMap();
    // Stops here on a null or empty picture, since the demo case would otherwise compare flat
    // ground and prove little.
    ASSERT_TRUE(demoPicture && !demoPicture->IsEmpty());
    struct TCase {
        const char* Name;
        const TBitmap* Picture;
        TPoint Resolution;
        bool TwoFace;
        TPoint3D Size;
        int Smoothing;
    };
    // The cases vary what could upset a search by cells: cell counts that match the picture or
    // not, a second set of triangles facing the other way, uneven scaling, and the demo's large,
    // flat proportions.
    const TCase cases[] = {
        {"random", randomPicture.get(), {48, 40}, false, {1, 1, 1}, 0},
        {"random, two faces, scaled", randomPicture.get(), {37, 53}, true, {3, 0.5f, 2}, 2},
        {"demo", demoPicture.get(), {128, 128}, false, {100, 5, 100}, 0},
    };
    // The C++ standard fixes the sequence of this generator for a given seed, but not how the
    // distribution turns it into floats, so the rays may differ between standard libraries.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(-1, 1);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TVantrelTerrain* terrain = Make();
        terrain->BeginUpdate();
        terrain->SetResolution(c.Resolution);
        terrain->SetTwoFace(c.TwoFace);
        terrain->SetSmoothing(c.Smoothing);
        terrain->SetHeightMap(c.Picture);
        terrain->SetWidth(c.Size.X);
        terrain->SetHeight(c.Size.Y);
        terrain->SetDepth(c.Size.Z);
        terrain->EndUpdate();
        Drain();
        TMeshDef* def = DefOf(terrain);
        const TVertexBuffer& vb = *def->GetVertexSource();
        const TIndexBuffer& ib = *def->GetIndexSource();
        const TMatrix3D transform = terrain->GetMeshMatrix(), inverse = transform.Inverse();
        // Takes the translation out of the inverse: a direction must be turned and scaled with the
        // terrain but not moved, or it would depend on where the terrain stands.
        const TMatrix3D directionInverse =
            inverse * TMatrix3D::CreateTranslation(
                          -TTransformationMatrixUtils::GetTranslationFromTransformationMatrix(inverse));
        int hits = 0;
        for (int r = 0; r < 400; ++r) {
            // Mostly from above towards a point of the terrain, some grazing, some from below.
            const TPoint3D target{unit(rng) * 0.6f * c.Size.X, 0, unit(rng) * 0.6f * c.Size.Z};
            // Every fourth ray grazes, and of the others each whose number divides by 7 comes from
            // below: of 400 rays, 100 graze, 43 start below and 257 start well above. Ray 28 meets
            // both conditions and grazes.
            const float lift = r % 4 == 0 ? 0.05f : (r % 7 == 0 ? -1.0f : 1.0f);
            const TPoint3D from = target + TPoint3D{unit(rng), -lift, unit(rng)} * (2.0f * c.Size.X);
            const TPoint3D direction = (target - from).Normalize();
            TVector3D point, normal;
            const bool hit = terrain->RayCastIntersect(
                TVector3D::Create(from.X, from.Y, from.Z, 1),
                TVector3D::Create(direction.X, direction.Y, direction.Z, 0), point, normal);
            // The scan, with the ray taken into the definition's coordinates as the mesh takes it (a
            // ray through a shared edge goes to the triangle the scan gives it to).
            TRaycastData ray;
            // Scaling changes a direction's length, so it is normalized again after the transform.
            // The distances found are therefore in the definition's units; they serve only to rank
            // the hits of this one ray.
            ray.Set(from * inverse, (direction * directionInverse).Normalize(), 1000);
            ray.T = 0;
            float best = std::numeric_limits<float>::infinity();
            TRaycastResult nearest;
            for (int k = 0; k < ib.Length() / 3; ++k) {
                // The corners are passed in the reverse of their index order, which also settles
                // which triangle gets a ray on a shared edge; changing it could make the two
                // answers differ there.
                const TTriangle triangle(vb.GetVertex(int(ib.GetIndex(3 * k + 2))),
                                         vb.GetVertex(int(ib.GetIndex(3 * k + 1))),
                                         vb.GetVertex(int(ib.GetIndex(3 * k))));
                TRaycastResult result;
                // Hits behind the start are dropped, and on an equal distance the triangle met
                // first is kept.
                if (triangle.Raycast(ray, &result) && result.T >= 0 && result.T < best) {
                    best = result.T;
                    nearest = result;
                }
            }
            // Infinity means that the scan found nothing, so this also checks that both agree on
            // misses. It is an ASSERT because the points below mean nothing once the answers
            // differ.
            ASSERT_EQ(hit, best < std::numeric_limits<float>::infinity()) << "ray " << r;
            if (!hit)
                continue;
            ++hits;
            // The scan's hit is in the definition's coordinates and goes back through the mesh
            // matrix before it is compared.
            const TPoint3D expected = nearest.Point * transform;
            // Grows with the width, since float error grows with the coordinates: 0.0001 at width
            // 1 and 0.01 for the demo's 100.
            const float tolerance = 1e-4f * c.Size.X;
            EXPECT_NEAR(point.X, expected.X, tolerance) << "ray " << r;
            EXPECT_NEAR(point.Y, expected.Y, tolerance) << "ray " << r;
            EXPECT_NEAR(point.Z, expected.Z, tolerance) << "ray " << r;
        }
        // Without this, the case would also pass if both searches missed nearly every ray.
        EXPECT_GT(hits, 100);
    }
}

namespace {

// A ramp rising along X (red 0, 12, 24, ... by column) and a round bump in the middle.
std::unique_ptr<TBitmap> RampPicture(int ASide) {
    // The step of 12 reaches the limit of 255 at column 22 (12 x 22 = 264). The tests use 8 and 20
    // columns, so the slope does not level off inside the picture.
    std::vector<uint8_t> red(size_t(ASide * ASide));
    for (int y = 0; y < ASide; ++y)
        for (int x = 0; x < ASide; ++x)
            red[size_t(y * ASide + x)] = uint8_t(std::min(255, 12 * x));
    return Picture(ASide, ASide, red);
}

std::unique_ptr<TBitmap> BumpPicture(int ASide) {
    std::vector<uint8_t> red(size_t(ASide * ASide));
    for (int y = 0; y < ASide; ++y)
        for (int x = 0; x < ASide; ++x) {
            // Measured from the middle of the picture to the middle of a pixel. The bump falls to
            // 0 at distance 0.5, since 1 - 4 x 0.25 = 0; in the corners the formula goes negative
            // and is held at 0.
            const float u = (float(x) + 0.5f) / float(ASide) - 0.5f,
                        v = (float(y) + 0.5f) / float(ASide) - 0.5f;
            red[size_t(y * ASide + x)] = uint8_t(255 * std::max(0.0f, 1 - 4 * (u * u + v * v)));
        }
    return Picture(ASide, ASide, red);
}

// The ramp on 8 x 8 cells, stretched unevenly: 10 wide and deep, 3 high.
void StretchRamp(TVantrelTerrain* ATerrain, const TBitmap* ARamp) {
    // Five settings and one rebuild. Callers must still drain if they want the queued switch to
    // static buffering done before they cast rays.
    ATerrain->BeginUpdate();
    ATerrain->SetResolution({8, 8});
    ATerrain->SetHeightMap(ARamp);
    ATerrain->SetWidth(10);
    ATerrain->SetHeight(3);
    ATerrain->SetDepth(10);
    ATerrain->EndUpdate();
}

} // namespace

// Rays straight down onto grid lines, grid points and cell diagonals hit: the two (or six)
// triangles there leave no gap, whatever side the rounding puts the ray on.
TEST_F(Terrain, RaysOnGridLinesPointsAndDiagonalsHit) {
    const auto ramp = RampPicture(8);
    TVantrelTerrain* terrain = Make();
    StretchRamp(terrain, ramp.get());
    Drain();
    // A cell is 1.25 wide: its lines lie at -5 + 1.25 i.
    struct TRay {
        const char* Name;
        // Runs from -5 to 5. Within a cell the diagonal lies where both offsets add up to 1.25:
        // (1.0, 0.25) is in the cell that starts at (0, 0), and 1.0 + 0.25 = 1.25.
        float X, Z;
    } rays[] = {
        {"line x = 2.5", 2.5f, 0.6f},
        {"line x = 0", 0, -3.1f},
        {"line x = -1.25", -1.25f, 1.9f},
        {"line z = 1.25", 0.3f, 1.25f},
        {"beside a line", 2.51f, 0.6f},
        {"grid point", 2.5f, 1.25f},
        {"grid point at 0", 0, 0},
        {"grid point", -1.25f, -3.75f},
        {"middle of a diagonal", 0.625f, 0.625f},
        {"on a diagonal", 1.0f, 0.25f},
        {"diagonal and line", 1.25f, 0},
    };
    for (const TRay& ray : rays) {
        SCOPED_TRACE(ray.Name);
        TVector3D point, normal;
        ASSERT_TRUE(terrain->RayCastIntersect(TVector3D::Create(ray.X, -10, ray.Z, 1),
                                              TVector3D::Create(0, 1, 0, 0), point, normal));
        EXPECT_NEAR(point.X, ray.X, 1e-5f);
        EXPECT_NEAR(point.Z, ray.Z, 1e-5f);
        // The hit must lie between the base and the full height of 3, both counted upwards along
        // -Y.
        EXPECT_LE(point.Y, 0.0f);
        EXPECT_GE(point.Y, -3.0f);
        EXPECT_LT(normal.Y, 0.0f) << "the normal points up";
    }
}

// A sweep of 50 x 50 rays straight down, a fifth of them on grid lines (and a hundred on grid
// points), over a ramp and a bump: every one hits.
TEST_F(Terrain, AGridSweepOfVerticalRaysAllHit) {
    const auto ramp = RampPicture(20), bump = BumpPicture(20);
    struct TCase {
        const char* Name;
        const TBitmap* Picture;
        float Size;
    } cases[] = {{"ramp", ramp.get(), 1}, {"bump", bump.get(), 1}, {"bump, scaled", bump.get(), 10}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TVantrelTerrain* terrain = Make();
        terrain->BeginUpdate();
        terrain->SetResolution({20, 20});
        terrain->SetHeightMap(c.Picture);
        // Only width and depth are scaled; the height stays at its value of 1, so the large case
        // is also a much flatter one.
        terrain->SetWidth(c.Size);
        terrain->SetDepth(c.Size);
        terrain->EndUpdate();
        Drain();
        int hits = 0;
        for (int i = 0; i < 50; ++i)
            for (int j = 0; j < 50; ++j) {
                // (2k + 1) / 100 - 0.5 is the grid's own i / 20 - 0.5 where they meet: the same float.
                const float x = (float(2 * i + 1) / 100.0f - 0.5f) * c.Size,
                            z = (float(2 * j + 1) / 100.0f - 0.5f) * c.Size;
                TVector3D point, normal;
                if (terrain->RayCastIntersect(TVector3D::Create(x, -5, z, 1), TVector3D::Create(0, 1, 0, 0),
                                              point, normal))
                    ++hits;
                else
                    ADD_FAILURE() << "missed at " << x << ", " << z;
            }
        EXPECT_EQ(hits, 2500);
    }
}

// On a terrain stretched unevenly (10 wide, 3 high), the normal a ray reports is the one across
// the surface it hit: the cross product of three hits on one triangle.
TEST_F(Terrain, NormalsOfAStretchedTerrainStandAcrossItsSurface) {
    // Uneven scaling is what makes this worth checking: a normal sent through the same matrix as
    // the points would no longer be square to the surface, while on an evenly scaled terrain the
    // error would not show.
    const auto ramp = RampPicture(8);
    TVantrelTerrain* terrain = Make();
    StretchRamp(terrain, ramp.get());
    Drain();
    // Returns the point and hands out the normal, so that points on the real surface can be used
    // to work out the expected normal without looking at the grid.
    const auto hitAt = [&](float AX, float AZ, TPoint3D& ANormal) {
        TVector3D point, normal;
        EXPECT_TRUE(terrain->RayCastIntersect(TVector3D::Create(AX, -10, AZ, 1),
                                              TVector3D::Create(0, 1, 0, 0), point, normal));
        ANormal = {normal.X, normal.Y, normal.Z};
        return TPoint3D{point.X, point.Y, point.Z};
    };
    // Near the lower corner of cells, well inside one triangle each.
    for (const float x : {-3.6f, -1.1f, 1.4f}) {
        SCOPED_TRACE(x);
        TPoint3D normal, unused;
        const TPoint3D p0 = hitAt(x, 0.15f, normal), p1 = hitAt(x + 0.2f, 0.15f, unused),
                       p2 = hitAt(x, 0.35f, unused);
        TPoint3D across = (p2 - p0).CrossProduct(p1 - p0).Normalize();
        // The sign of a cross product depends on the order of its factors, so the result is turned
        // to point up, along -Y, before it is compared.
        if (across.Y > 0)
            across = across * -1.0f;
        // Guards against a flat surface, where a wrongly scaled normal would still be right. Y
        // falls as X grows, so the normal leans towards -X.
        EXPECT_LT(across.X, -0.05f) << "the ramp rises along X";
        VantrelTest::ExpectPointNear(normal, across, 1e-3f);
    }
}
