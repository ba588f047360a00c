// The box a frame culls a mesh by, and draws it in order by, holds what the mesh draws, whatever
// path moved it: a mesh linked to another's buffers following its source, a subclass's own mesh
// matrix, instances, the mesh's own data, its definition's buffers. Each path runs warm (the scene
// drawn once, so that the viewport and the meshes keep their boxes, then the change) and cold (the
// change before the first frame).
#include "../definitions/MeshDefHelpers.h"
#include "FormFrame.h"
#include "GlFixture.h"
#include "TestPictures.h"

#include "lib/definitions/Vantrel.DefTypes.Mesh.h"
#include "lib/materials/Vantrel.Material.Default.Source.h"
#include "lib/rendering/Vantrel.Viewport.h"
#include "lib/scene/Vantrel.Mesh.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/ui/Platform.Forms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace Platform;
using namespace Vantrel;

class TCullingBoxViewport : public TVantrelViewport {
    PLATFORM_CLASS(TCullingBoxViewport, TVantrelViewport)
public:
    using TVantrelViewport::DoRenderProc;
    using TVantrelViewport::TVantrelViewport;
};
PLATFORM_IMPLEMENT_CLASS(TCullingBoxViewport, "Tests.CullingBoxes") {}

// A game's mesh that places its drawing by a matrix of its own, and reports the change as the
// control's header asks.
class TShiftingMesh : public TVantrelMesh {
    PLATFORM_CLASS(TShiftingMesh, TVantrelMesh)
public:
    using TVantrelMesh::TVantrelMesh;
    TMatrix3D GetMeshMatrix() override { return TVantrelMesh::GetMeshMatrix() * FShift; }
    void ShiftTo(const TPoint3D& AAt) {
        FShift = TMatrix3D::CreateTranslation(AAt);
        ReportBoxChange();
    }

private:
    TMatrix3D FShift = TMatrix3D::Identity;
};
PLATFORM_IMPLEMENT_CLASS(TShiftingMesh, "Tests.CullingBoxes") {}

constexpr int CULLING_SIDE = 48;
constexpr TAlphaColor CULLING_CLEAR = 0xFF000000, CULLED_GREEN = 0xFF00FF00, CULLED_RED = 0xFFFF0000;

// A 2 x 2 square facing the camera, centred on AAt.
std::vector<TPoint3D> SquareAround(const TPoint3D& AAt) {
    return {AAt + TPoint3D{-1, -1, 0}, AAt + TPoint3D{1, -1, 0}, AAt + TPoint3D{1, 1, 0},
            AAt + TPoint3D{-1, 1, 0}};
}

// Every position of ABuffer moved by ABy, in place.
void MoveVertices(TVertexBuffer& ABuffer, const TPoint3D& ABy) {
    for (int i = 0; i < ABuffer.Length(); ++i)
        ABuffer.SetVertex(i, ABuffer.GetVertex(i) + ABy);
}

class CullingBoxes : public VantrelTest::TGlTest {
public:
    static void TearDownTestSuite() {}

    // The legacy renderer, the camera on the z axis looking at the origin.
    void SetUp() override {
        TGlTest::SetUp();
        Root = CreateOwned<TComponent>(nullptr);
        Form = Create<TForm>(Root.get());
        Form->SetBounds(0, 0, CULLING_SIDE, CULLING_SIDE);
        Viewport = Create<TCullingBoxViewport>(Form);
        Viewport->SetRendererType(TRendererType::LegacyRenderer);
        Viewport->SetColor(CULLING_CLEAR);
        Viewport->SetBounds(0, 0, CULLING_SIDE, CULLING_SIDE);
        auto* camera = Create<TCamera>(Root.get());
        camera->SetParent(Viewport);
        camera->Position()->SetPoint({0, 0, -10});
        Viewport->SetCamera(camera);
        Viewport->SetUsingDesignCamera(false);
        for (TAlphaColor color : {CULLED_GREEN, CULLED_RED}) {
            auto* source = Create<TVantrelDefaultMaterialSource>(Root.get());
            source->SetUseLighting(false);
            source->SetDiffuse(color);
            source->SetEmissive(color);
            (color == CULLED_GREEN ? Green : Red) = source;
        }
    }
    void TearDown() override {
        Meshes.reset();
        Root.reset();
        while (CheckSynchronize()) {
        }
        TGlTest::TearDown();
    }
    // The meshes of the case before gone (their kept state with them), culling on.
    void NewScene() {
        Meshes.reset();
        Meshes = CreateOwned<TComponent>(nullptr);
        Viewport->SetFrustumCulling(true);
    }
    TMeshDef* SquareDef(const TPoint3D& AAt, bool AStatic) {
        auto* def = new TMeshDef(nullptr);
        def->SetId("square" + std::to_string(++Defs));
        def->SetFaceOrientation(TFaceOrientation::TwoFace);
        MeshDefHelpers::Fill(*def, SquareAround(AAt), {0, 1, 2, 0, 2, 3});
        if (AStatic)
            def->SetIsStatic(true);
        return def;
    }
    // A mesh drawing ADef (which it frees) in AColour's material, in the viewport unless AOutside.
    template <class T = TVantrelMesh>
    T* MeshOf(TMeshDef* ADef, TAlphaColor AColour = CULLED_GREEN, bool AOutside = false) {
        auto* mesh = Create<T>(Meshes.get());
        mesh->LoadFromDefinition(ADef);
        mesh->SetOpaque(true);
        mesh->SetMaterialSource(AColour == CULLED_GREEN ? Green : Red);
        if (!AOutside)
            mesh->SetParent(Viewport);
        return mesh;
    }
    TBitmap& Frame() {
        VantrelTest::DrawFormFrame(*Form, *Viewport, CULLING_SIDE, CULLING_SIDE);
        return *Viewport->FrameBitmap();
    }
    std::vector<TAlphaColor> Pixels(TBitmap& ABitmap) {
        TBitmapData data;
        EXPECT_TRUE(ABitmap.Map(TMapAccess::Read, data));
        std::vector<TAlphaColor> pixels(CULLING_SIDE * CULLING_SIDE);
        for (int y = 0; y < CULLING_SIDE; ++y)
            std::memcpy(&pixels[std::size_t(y * CULLING_SIDE)],
                        static_cast<const std::uint8_t*>(data.Data) + y * data.Pitch, CULLING_SIDE * 4);
        ABitmap.Unmap(data);
        return pixels;
    }

    TObjectPtr<TComponent> Root;
    TObjectPtr<TComponent> Meshes;
    TForm* Form = nullptr;
    TCullingBoxViewport* Viewport = nullptr;
    TVantrelDefaultMaterialSource* Green = nullptr;
    TVantrelDefaultMaterialSource* Red = nullptr;
    int Defs = 0;
    // What a case made, for its move.
    TVantrelMesh* Mesh = nullptr;
    TVantrelMesh* Source = nullptr;
    TVantrelMeshInstance* Instance = nullptr;
};

// Green, as an unlit green surface shows.
bool IsGreen(TAlphaColor APixel) {
    return ((APixel >> 8) & 0xFF) > 128 && ((APixel >> 16) & 0xFF) < 100 && (APixel & 0xFF) < 100;
}

int GreenPixels(const std::vector<TAlphaColor>& APixels) {
    int count = 0;
    for (TAlphaColor pixel : APixels)
        count += IsGreen(pixel);
    return count;
}

TEST_F(CullingBoxes, EveryPathThatMovesWhatAMeshDrawsMovesTheBoxItIsCulledAndOrderedBy) {
    struct TPath {
        const char* Name;
        // Makes a green drawing at AFrom (out of the final picture's way); Move brings it to ATo
        // through the path.
        void (*Make)(CullingBoxes& T, const TPoint3D& AFrom, const TPoint3D& ATo);
        void (*Move)(CullingBoxes& T, const TPoint3D& AFrom, const TPoint3D& ATo);
    };
    const TPath paths[] = {
        {"a mesh linked to another's buffers, the source edited, refreshed and told",
         [](CullingBoxes& T, const TPoint3D& AFrom, const TPoint3D&) {
             TMeshDef* source = T.SquareDef(AFrom, true);
             // Buffers of its own, as a source edited before has (or one too large to share
             // them): a refresh writes into them.
             source->RefreshMeshBuffer(false);
             T.Source = T.MeshOf(source, CULLED_GREEN, true);
             auto* linked = new TMeshDef(nullptr);
             linked->SetId("linked");
             linked->SetFaceOrientation(TFaceOrientation::TwoFace);
             linked->LinkMeshBuffer(*source);
             T.Mesh = T.MeshOf(linked);
         },
         [](CullingBoxes& T, const TPoint3D& AFrom, const TPoint3D& ATo) {
             auto* def = static_cast<TMeshDef*>(T.Source->Def());
             MoveVertices(*def->GetVertexSource(), ATo - AFrom);
             def->RefreshMeshBuffer(false);
             T.Source->BoundingBoxChanged();
         }},
        {"a subclass's own mesh matrix, reported",
         [](CullingBoxes& T, const TPoint3D& AFrom, const TPoint3D&) {
             auto* mesh = T.MeshOf<TShiftingMesh>(T.SquareDef({0, 0, 0}, true));
             mesh->ShiftTo(AFrom);
             T.Mesh = mesh;
         },
         [](CullingBoxes& T, const TPoint3D&, const TPoint3D& ATo) {
             static_cast<TShiftingMesh*>(T.Mesh)->ShiftTo(ATo);
         }},
        {"an instance moved through its item, the mesh itself away",
         [](CullingBoxes& T, const TPoint3D& AFrom, const TPoint3D&) {
             T.Mesh = T.MeshOf(T.SquareDef({0, 0, 0}, true));
             T.Mesh->Position()->SetPoint({-30, 0, 0});
             T.Instance = T.Mesh->AddInstanceItem("tree");
             T.Instance->Position()->SetPoint(AFrom);
         },
         [](CullingBoxes& T, const TPoint3D&, const TPoint3D& ATo) {
             T.Instance->Position()->SetPoint(ATo);
         }},
        {"a raw instance set, the mesh itself away",
         [](CullingBoxes& T, const TPoint3D& AFrom, const TPoint3D&) {
             T.Mesh = T.MeshOf(T.SquareDef({0, 0, 0}, true));
             T.Mesh->Position()->SetPoint({-30, 0, 0});
             T.Mesh->AddInstance(TMatrix3D::CreateTranslation(AFrom));
         },
         [](CullingBoxes& T, const TPoint3D&, const TPoint3D& ATo) {
             T.Mesh->SetInstance(1, TMatrix3D::CreateTranslation(ATo));
         }},
        {"the first of a forest leaving, an instance staying",
         [](CullingBoxes& T, const TPoint3D&, const TPoint3D& ATo) {
             T.Mesh = T.MeshOf(T.SquareDef({0, 0, 0}, true));
             T.Mesh->Position()->SetPoint(ATo);
             T.Mesh->AddInstanceItem("tree", TMatrix3D::CreateTranslation(ATo));
         },
         [](CullingBoxes& T, const TPoint3D& AFrom, const TPoint3D&) {
             T.Mesh->Position()->SetPoint(AFrom);
         }},
        {"the mesh's own data, edited through MeshData() and told",
         [](CullingBoxes& T, const TPoint3D& AFrom, const TPoint3D&) {
             T.Mesh = T.MeshOf(T.SquareDef(AFrom, false));
         },
         [](CullingBoxes& T, const TPoint3D& AFrom, const TPoint3D& ATo) {
             MoveVertices(T.Mesh->MeshData()->VertexBuffer(), ATo - AFrom);
             T.Mesh->BoundingBoxChanged();
         }},
        {"its definition edited, refreshed and the mesh told",
         [](CullingBoxes& T, const TPoint3D& AFrom, const TPoint3D&) {
             T.Mesh = T.MeshOf(T.SquareDef(AFrom, true));
         },
         [](CullingBoxes& T, const TPoint3D& AFrom, const TPoint3D& ATo) {
             auto* def = static_cast<TMeshDef*>(T.Mesh->Def());
             MoveVertices(*def->GetVertexSource(), ATo - AFrom);
             def->RefreshMeshBuffer(false);
             T.Mesh->BoundingBoxChanged();
         }},
    };
    for (const TPath& path : paths)
        for (const bool warm : {true, false})
            for (const bool ordered : {false, true}) {
                SCOPED_TRACE(std::string(path.Name) + (warm ? ", warm" : ", cold") +
                             (ordered ? ", drawn in order" : ", culled"));
                NewScene();
                if (!ordered) {
                    // From out of view into the middle of it.
                    path.Make(*this, {30, 0, 0}, {0, 0, 0});
                    if (warm)
                        Frame();
                    path.Move(*this, {30, 0, 0}, {0, 0, 0});
                    const std::vector<TAlphaColor> culled = Pixels(Frame());
                    // The whole scene drawn, none of it culled: the picture the culled frame must give.
                    Viewport->SetFrustumCulling(false);
                    Viewport->SceneTreeChanged();
                    const std::vector<TAlphaColor> whole = Pixels(Frame());
                    EXPECT_GT(GreenPixels(whole), 80);
                    EXPECT_EQ(GreenPixels(culled), GreenPixels(whole));
                    EXPECT_TRUE(culled == whole);
                    continue;
                }
                // The same material earlier in the list, off the middle; a red square in the middle;
                // then the moving drawing, from behind the red square onto it. At equal depth the
                // later draw shows: it may not be moved before the red one, which it now meets.
                MeshOf(SquareDef({2.6f, 2.6f, 0}, true));
                MeshOf(SquareDef({0, 0, 0}, true), CULLED_RED);
                path.Make(*this, {0, 0, 3}, {0, 0, 0});
                if (warm)
                    Frame();
                path.Move(*this, {0, 0, 3}, {0, 0, 0});
                TBitmap& picture = Frame();
                const std::vector<TAlphaColor> pixels = Pixels(picture);
                const TAlphaColor middle =
                    pixels[std::size_t(CULLING_SIDE / 2 * CULLING_SIDE + CULLING_SIDE / 2)];
                EXPECT_TRUE(IsGreen(middle)) << std::hex << middle;
                if (warm && &path == &paths[0])
                    VantrelTest::WriteTestPicture(picture, "linked-warm-ordered");
            }
}

// A model's node carries a matrix of its own, which the mesh made from it takes as its own: the
// vertices are drawn through it once, and the box must hold them there.
TEST_F(CullingBoxes, AMeshFromANodeWithAMatrixOfItsOwnIsCulledWhereItDraws) {
    for (const bool isStatic : {true, false}) {
        SCOPED_TRACE(isStatic ? "static" : "drawing its own data");
        NewScene();
        // Partly in view at the right edge; twice as far to the right, out of view.
        TMeshDef* def = SquareDef({0, 0, 0}, isStatic);
        def->SetTransform(TMatrix3D::CreateTranslation({3.3f, 0, 0}));
        def->BoundingBoxChanged();
        MeshOf(def);
        const std::vector<TAlphaColor> culled = Pixels(Frame());
        Viewport->SetFrustumCulling(false);
        Viewport->SceneTreeChanged();
        const std::vector<TAlphaColor> whole = Pixels(Frame());
        EXPECT_GT(GreenPixels(whole), 40);
        EXPECT_TRUE(culled == whole);
    }
}

} // namespace
