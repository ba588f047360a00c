// The voxelization pass: its settings, its uniform block against the driver's layout, and the
// voxels it stores for a box, compared with a CPU rasterisation of the box's faces per cascade
// and the CPU's lighting of each face.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "GlFixture.h"
#include "PipelineFixture.h"
#include "UniformBlockLayout.h"
#include "lib/context/Vantrel.Context.Frustum.h"
#include "lib/context/Vantrel.Context.h"
#include "lib/pipeline/Vantrel.Controller.Passes.Voxelize.h"
#include "platform/scene3d/Platform.Context3D.h"

namespace {

using namespace Platform;
using namespace Vantrel;
using VantrelTest::TFakeRenderViewport;

class VoxelizeGl : public VantrelTest::TPipelineTest {
protected:
    void SetUp() override {
        TPipelineTest::SetUp();
        Viewport.reset(Create<TFakeRenderViewport>(nullptr));
        // Neither square nor a multiple of 32, so a pass that took its size from the viewport
        // instead of the voxel size would fail the size checks.
        Viewport->Width = 16;
        Viewport->Height = 8;
        Pass = Create<TVantrelRenderPassVoxelize>(Viewport.get(), "Voxels");
    }
    void TearDown() override {
        Viewport.reset();
        TPipelineTest::TearDown();
    }

    TObjectPtr<TFakeRenderViewport> Viewport;
    TVantrelRenderPassVoxelize* Pass = nullptr;
};

TEST_F(VoxelizeGl, VoxelSizeIsAMultipleOf32UpTo512AndZeroMakesNoGpuObjects) {
    EXPECT_EQ(Pass->VoxelSize(), 128);
    struct TCase {
        int Set, Stored;
    };
    // Sizes are rounded down to a multiple of 32: 100 becomes 3 x 32 = 96 and 31 becomes 0.
    // Negative sizes also end at 0. The last case asks for 32 straight after a zero, so the GPU
    // objects must come back.
    for (const TCase& c : {TCase{100, 96}, TCase{64, 64}, TCase{31, 0}, TCase{-40, 0}, TCase{32, 32}}) {
        Pass->SetVoxelSize(c.Set);
        EXPECT_EQ(Pass->VoxelSize(), c.Stored) << c.Set;
        if (c.Stored > 0) {
            ASSERT_NE(Pass->Renderer(), nullptr);
            EXPECT_EQ(Pass->ViewportSize(), (TPoint{c.Stored, c.Stored}));
            ASSERT_NE(Pass->Voxels(), nullptr);
            EXPECT_EQ(Pass->Voxels()->Width(), c.Stored);
            // The eight cascades share one texture, stacked along its depth: size 96 gives 768
            // slices.
            EXPECT_EQ(Pass->Voxels()->Depth(), 8 * c.Stored);
            EXPECT_TRUE(Pass->GetEnabled());
        } else {
            EXPECT_EQ(Pass->Renderer(), nullptr) << c.Set;
            EXPECT_EQ(Pass->Voxels(), nullptr) << c.Set;
            EXPECT_EQ(Pass->GetTexture3D(), nullptr);
            EXPECT_FALSE(Pass->GetEnabled()) << "a pass without voxels does not run";
        }
    }
    // 600 is kept as 512, whose eight cascades need a 3D texture 4096 deep: where the driver's
    // limit is lower, making it fails with the renderer's message rather than drawing nothing.
    GLint limit = 0;
    glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &limit);
    if (8 * 512 > limit)
        EXPECT_THROW(Pass->SetVoxelSize(600), Exception);
    else
        Pass->SetVoxelSize(600);
    // Holds on both branches: the setter keeps 512 even when making the texture throws.
    EXPECT_EQ(Pass->VoxelSize(), 512);
}

// The pass answers with its orthographic S x S projection from construction on, and after a size
// change, not only once a frame has set its matrices up.
TEST_F(VoxelizeGl, ProjectionIsTheOrthographicCascadeFromConstructionOn) {
    EXPECT_EQ(Pass->GetProjectionMatrix(), TMatrix3D::CreateOrthoRH(128, 128, 0.1f, 1000.0f));
    // Created without an owner, so the smart pointer has to free it. Its size comes from the
    // constructor and no renderer's context is passed in, which shows that the projection depends
    // on the size alone.
    TObjectPtr<TVantrelRenderPassVoxelize> embedded(
        Create<TVantrelRenderPassEmbeddedVoxelize>(nullptr, "Embedded", 64));
    EXPECT_EQ(embedded->GetProjectionMatrix(nullptr), TMatrix3D::CreateOrthoRH(64, 64, 0.1f, 1000.0f));
    Pass->SetVoxelSize(32);
    EXPECT_EQ(Pass->GetProjectionMatrix(), TMatrix3D::CreateOrthoRH(32, 32, 0.1f, 1000.0f));
}

// The detail is passed by reference and changed to the level really taken. Limit 2048 allows 2048
// / 8 = 256 per cascade, so detail 7 drops to 5. Details 0 and 9 give 64 and stay as they were.
// With limit 100 not even 8 x 32 = 256 fits, and the answer is size 32 with detail 0.
TEST_F(VoxelizeGl, DetailLevelsTakeTheLargestSizeWhoseEightCascadesFit) {
    struct TCase {
        int Limit, Detail, Size, DetailTaken;
    };
    for (const TCase& c :
         {TCase{2048, 7, 256, 5}, TCase{4096, 7, 512, 7}, TCase{2048, 3, 128, 3}, TCase{2048, 1, 32, 1},
          TCase{2048, 0, 64, 0}, TCase{2048, 9, 64, 9}, TCase{100, 2, 32, 0}}) {
        int detail = c.Detail;
        EXPECT_EQ(TVantrelRenderPassVoxelize::GetVoxelSizeFromDetail(c.Limit, detail), c.Size)
            << c.Limit << " " << c.Detail;
        EXPECT_EQ(detail, c.DetailTaken) << c.Limit << " " << c.Detail;
    }
    // Against the driver's own limit.
    GLint limit = 0;
    glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &limit);
    int expectedDetail = 7;
    const int expected = TVantrelRenderPassVoxelize::GetVoxelSizeFromDetail(limit, expectedDetail);
    // A fresh variable, because the call above may have lowered its own. The overload that takes a
    // context must agree with the one given the driver's limit directly.
    int detail = 7;
    EXPECT_EQ(TVantrelRenderPassVoxelize::GetVoxelSizeFromDetail(Pass->Renderer()->SharedContext(), detail),
              expected);
    EXPECT_EQ(detail, expectedDetail);
    EXPECT_LE(8 * expected, limit);
}

TEST_F(VoxelizeGl, FocalLengthIsKeptWithinOneToFiftyAndMovesTheCentreAtMostTheCameraDistance) {
    for (auto [set, stored] : {std::pair{0.5f, 1.0f}, std::pair{80.0f, 50.0f}, std::pair{20.0f, 20.0f}}) {
        Pass->SetFocalLength(set);
        EXPECT_EQ(Pass->FocalLength(), stored) << set;
    }
    struct TCase {
        TPoint3D Position, Direction;
        float Focal;
        TPoint3D Centre;
    };
    // The centre moves from the camera along its direction by the smaller of the focal length and
    // the camera's distance from the origin. From z = -5 it moves 5 and not 10, from z = -20 it
    // moves 10, from (3, 4, 0), at distance 5, it moves 2, and from the origin it does not move.
    for (const TCase& c :
         {TCase{{0, 0, -5}, {0, 0, 1}, 10, {0, 0, 0}}, TCase{{0, 0, -20}, {0, 0, 1}, 10, {0, 0, -10}},
          TCase{{3, 4, 0}, {0, 1, 0}, 2, {3, 6, 0}}, TCase{{0, 0, 0}, {1, 0, 0}, 10, {0, 0, 0}}}) {
        const TPoint3D centre = VoxelCenterOf(c.Position, c.Direction, c.Focal);
        EXPECT_NEAR(centre.Distance(c.Centre), 0, 1e-5f);
    }
}

TEST_F(VoxelizeGl, TheBlockRecordHasTheDriversLayout) {
    TVoxelizeMaterial* material = Pass->VoxelMaterial();
    ASSERT_NE(material, nullptr);
    material->Initialize();
    auto* context = Pass->Renderer()->EngineContext();
    // Binding the three shaders makes their linked program current, and its id is then read back
    // from GL, since the layout can only be asked of a linked program.
    context->SetShaders(material->VertexShader(), material->GeometryShader(), material->PixelShader());
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    ASSERT_NE(program, 0);
    // Pairs the shader's member names with the offsets in the C++ record. The record is sent to
    // the shader as raw bytes, so a member added, moved or resized on one side only would feed
    // wrong values to those after it.
    std::vector<VantrelTest::TBlockMember> members = {
        {"_Material._DiffuseColor", offsetof(TVoxelizeShaderData, Material.DiffuseColor)},
        {"_Material._SpecularColor", offsetof(TVoxelizeShaderData, Material.SpecularColor)},
        {"_Material._DiffuseReflectivity", offsetof(TVoxelizeShaderData, Material.DiffuseReflectivity)},
        {"_Material._SpecularReflectivity", offsetof(TVoxelizeShaderData, Material.SpecularReflectivity)},
        {"_Material._Emissivity", offsetof(TVoxelizeShaderData, Material.Emissivity)},
        {"_Material._Transparency", offsetof(TVoxelizeShaderData, Material.Transparency)},
        {"_TextureOffset", offsetof(TVoxelizeShaderData, TextureOffset)},
        {"_NumberOfLights", offsetof(TVoxelizeShaderData, NumberOfLights)},
    };
    // Adds the members of all eight light entries, so the stride of the array is checked along
    // with the first element.
    for (const auto& light :
         VantrelTest::ShaderLightMembers("_Lights", offsetof(TVoxelizeShaderData, Lights), 8))
        members.push_back(light);
    VantrelTest::ExpectBlockLayout(GLuint(program), "VoxelizeShaderData", sizeof(TVoxelizeShaderData),
                                   members);
    VantrelTest::GlState().Reset();
}

// A box of half-size H around the origin, each face two triangles with the face's normal.
struct TBox {
    static constexpr float H = 1.4f;
    TVertexBuffer Vertices{TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal}, 24};
    TIndexBuffer Indices{36};
    // Per face: the axis of its normal and the normal's sign.
    std::vector<std::pair<int, float>> Faces;

    TBox() {
        int v = 0, i = 0;
        for (int axis = 0; axis < 3; ++axis)
            for (float sign : {-1.0f, 1.0f}) {
                // The order is -x, +x, -y, +y, -z, +z. The voxel tests use the index into this
                // list as the face number.
                Faces.push_back({axis, sign});
                // The two other axes in cyclic order, for example y and z for the x faces.
                // FaceVoxels uses the same rule.
                const int u = (axis + 1) % 3, w = (axis + 2) % 3;
                const float corners[4][2] = {{-H, -H}, {H, -H}, {H, H}, {-H, H}};
                for (const auto& corner : corners) {
                    float p[3];
                    p[axis] = sign * H;
                    p[u] = corner[0];
                    p[w] = corner[1];
                    float n[3] = {0, 0, 0};
                    n[axis] = sign;
                    Vertices.SetVertex(v, {p[0], p[1], p[2]});
                    Vertices.SetNormal(v, {n[0], n[1], n[2]});
                    ++v;
                }
                // v has already moved past the four corners, so v - 4 is the first of them. The
                // triangles 0-1-2 and 0-2-3 share a diagonal. Opposite faces list their corners in
                // the same order, so one of each pair winds the other way as seen from outside.
                for (int k : {0, 1, 2, 0, 2, 3})
                    Indices.SetIndex(i++, v - 4 + k);
            }
    }
};

using TVoxel = std::array<int, 3>;

// The voxels of cascade AScale's cube that the pass writes for one face: the pixel centres of
// the S x S projection strictly inside the face, at the face's depth slice.
std::set<TVoxel> FaceVoxels(int AAxis, float ASign, float AScale, int AS) {
    // With scale 2 and 32 voxels a side, the +x face lies at 1.4 / 2 = 0.7, which gives slice
    // int(0.5 x 1.7 x 32) = 27. Pixel centres within 0.7 of the middle are those of indices 5 to
    // 26, so the face covers 22 x 22 = 484 voxels.
    std::set<TVoxel> voxels;
    const float plane = ASign * TBox::H / AScale;
    // The face lies on or outside the cascade's cube, so nothing of it is stored there.
    if (std::fabs(plane) >= 1)
        return voxels;
    const int slice = int(0.5f * (plane + 1) * float(AS));
    const float half = TBox::H / AScale;
    for (int a = 0; a < AS; ++a)
        for (int b = 0; b < AS; ++b) {
            // Centre of pixel a in the range -1 to 1: for 32 pixels, a = 0 gives -0.96875 and a =
            // 31 gives 0.96875.
            const float ca = (a + 0.5f) / AS * 2 - 1, cb = (b + 0.5f) / AS * 2 - 1;
            if (std::fabs(ca) >= half || std::fabs(cb) >= half)
                continue;
            TVoxel voxel{};
            voxel[AAxis] = slice;
            voxel[(AAxis + 1) % 3] = a;
            voxel[(AAxis + 2) % 3] = b;
            voxels.insert(voxel);
        }
    return voxels;
}

// True if the set holds the voxel itself or one of its 26 neighbours, diagonal ones included.
// Positions beyond the cube need no check, as they are simply not in the set.
bool Near(const std::set<TVoxel>& ASet, const TVoxel& AVoxel) {
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dz = -1; dz <= 1; ++dz)
                if (ASet.contains({AVoxel[0] + dx, AVoxel[1] + dy, AVoxel[2] + dz}))
                    return true;
    return false;
}

class VoxelizeRunGl : public VoxelizeGl {
protected:
    static constexpr int S = 32;

    void SetUp() override {
        VoxelizeGl::SetUp();
        // The size comes before the context and the record, since the context is taken from the
        // pass's renderer, and the renderer exists only while the size is above zero.
        Pass->SetVoxelSize(S);
        Context = Pass->Renderer()->EngineContext();
        ASSERT_NE(Context, nullptr);
        // The camera at the origin: the voxel centre stays there.
        Context->SetFrustum(
            TVantrelFrustum::Create(45, 1, 0.1f, 100, {0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}));
        Record = Pass->CreateRenderPassInstance(Context);
        ASSERT_NE(Record, nullptr);
    }
    void TearDown() override {
        // The record was made by the pass, so it goes before the base fixture destroys the
        // viewport and the pass with it.
        Free(Record);
        VoxelizeGl::TearDown();
    }
    // Runs the pass with ADraw as the rendering list and reads the voxels back (x fastest).
    std::vector<std::array<std::uint8_t, 4>> Run(const std::function<void()>& ADraw) {
        TRenderContext frame;
        // The callback is called while the pass runs, so what ADraw draws goes through the
        // voxelization. ADraw and the frame need to live only until ExecuteRenderPass returns.
        frame.ListRenderingProc = [&](TRenderContext*) { ADraw(); };
        Context->ExecuteRenderPass(Record, &frame);
        // One RGBA entry for every voxel of all cascades: 32 x 32 x 256 = 262144.
        std::vector<std::array<std::uint8_t, 4>> voxels(std::size_t(S) * S * 8 * S);
        glBindTexture(GL_TEXTURE_3D, GLuint(Pass->GetTexture3D()->Handle()));
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_3D, 0, GL_RGBA, GL_UNSIGNED_BYTE, voxels.data());
        glBindTexture(GL_TEXTURE_3D, 0);
        VantrelTest::GlState().Reset();
        return voxels;
    }
    static const std::array<std::uint8_t, 4>& At(const std::vector<std::array<std::uint8_t, 4>>& AVoxels,
                                                 int AX, int AY, int AZ) {
        // AZ counts through all cascades, so voxel z of a cascade is at cascade x S + z. For
        // example (1, 2, 33), in cascade 1, is entry (33 x 32 + 2) x 32 + 1 = 33857.
        return AVoxels[(std::size_t(AZ) * S + AY) * S + AX];
    }

    TVantrelContext* Context = nullptr;
    TRenderPass* Record = nullptr;
};

TEST_F(VoxelizeRunGl, ABoxFillsTheVoxelsOfItsFacesInEveryCascadeLitAsTheCpuLightsThem) {
    TVantrelShaderLight light{};
    light.LightType = 0;
    // The light shines along +z, so of the box's faces only the one with normal -z is lit.
    light.Direction = TVector3D::Create(0, 0, 1, 0);
    light.Diffuse = {0.5f, 0.5f, 0.5f, 1};
    light.ConstantAttenuation = 1;
    light.Enabled = 1;
    Context->AddLight(light);
    TBox box;
    TObjectPtr<TColorMaterial> placeholder = CreateOwned<TColorMaterial>();
    const auto voxels = Run([&] {
        Context->SetMatrix(TMatrix3D::Identity);
        Context->DrawTriangles(box.Vertices, box.Indices, placeholder.get(), 1);
    });

    for (int cascade = 0; cascade < 8; ++cascade) {
        const float scale = VOXEL_CASCADE_SCALINGS[cascade];
        // The faces are kept apart as well as merged: the merged set checks which voxels are
        // filled, and the separate ones tell which face's colour a voxel should have.
        std::vector<std::set<TVoxel>> faces;
        std::set<TVoxel> expected;
        for (const auto& [axis, sign] : box.Faces) {
            faces.push_back(FaceVoxels(axis, sign, scale, S));
            expected.insert(faces.back().begin(), faces.back().end());
        }
        std::set<TVoxel> found;
        for (int z = 0; z < S; ++z)
            for (int y = 0; y < S; ++y)
                for (int x = 0; x < S; ++x)
                    if (At(voxels, x, y, cascade * S + z)[3] > 0)
                        found.insert({x, y, z});
        // The two loops check both directions, no voxels far from a face and no gaps in a face.
        // Each allows one voxel of difference, because a face close to a slice or pixel border may
        // round either way on the GPU.
        for (const TVoxel& v : found)
            EXPECT_TRUE(Near(expected, v))
                << "cascade " << cascade << " stray voxel " << v[0] << "," << v[1] << "," << v[2];
        for (const TVoxel& v : expected)
            EXPECT_TRUE(Near(found, v))
                << "cascade " << cascade << " missing voxel " << v[0] << "," << v[1] << "," << v[2];
        if (cascade == 0) {
            // Near lets a thinned-out surface through, so this asks for more than 2400 voxels,
            // about 20 x 20 for each of the six faces.
            EXPECT_GT(found.size(), 6u * 20 * 20);
        }
        // Voxels of one face only (away from the others' by more than one voxel): the light
        // (0.75 diffuse + 0.5 x 0.5 specular reflectivity) x max(n . -d, 0) x diffuse, plus 0.1
        // of the white diffuse colour.
        for (std::size_t f = 0; f < faces.size(); ++f) {
            const auto& [axis, sign] = box.Faces[f];
            const float lit = axis == 2 && sign < 0 ? 1.0f : 0.0f;
            // The lit face expects (0.5 + 0.1) x 255 = 153. The other five get only the 0.1 part,
            // 25.5, which rounds to 26.
            const int expectedByte = int(std::lround((1.0f * lit * 0.5f + 0.1f) * 255));
            for (const TVoxel& v : faces[f]) {
                // Along edges and corners, voxels of two or three faces meet and either colour may
                // be the one stored, so only voxels away from the other faces are compared. Where
                // the box is just a few voxels wide, none may remain.
                bool alone = true;
                for (std::size_t g = 0; g < faces.size() && alone; ++g)
                    alone = g == f || !Near(faces[g], v);
                // A voxel the GPU placed one step aside was already accepted above and has no
                // colour to read at this position.
                if (!alone || !found.contains(v))
                    continue;
                const auto& texel = At(voxels, v[0], v[1], cascade * S + v[2]);
                EXPECT_NEAR(texel[0], expectedByte, 2) << "cascade " << cascade << " face " << f;
                EXPECT_EQ(texel[3], 255);
            }
        }
    }
}

// Draws the same box buffers as lines and as points. Alpha stays 0 in a voxel that nothing wrote,
// so the check over all cascades shows that neither kind of primitive stored anything.
TEST_F(VoxelizeRunGl, LinesAndPointsWriteNothing) {
    TBox box;
    TObjectPtr<TColorMaterial> placeholder = CreateOwned<TColorMaterial>();
    const auto voxels = Run([&] {
        Context->DrawLines(box.Vertices, box.Indices, placeholder.get(), 1);
        Context->DrawPoints(box.Vertices, box.Indices, placeholder.get(), 1);
    });
    EXPECT_TRUE(std::all_of(voxels.begin(), voxels.end(), [](const auto& AVoxel) { return AVoxel[3] == 0; }));
}

TEST_F(VoxelizeRunGl, EachRunStartsFromEmptyVoxels) {
    TBox box;
    TObjectPtr<TColorMaterial> placeholder = CreateOwned<TColorMaterial>();
    // Fills the voxels and ignores the result. The second run draws nothing, so any alpha left
    // above 0 would have come from this one.
    Run([&] { Context->DrawTriangles(box.Vertices, box.Indices, placeholder.get(), 1); });
    const auto voxels = Run([] {});
    EXPECT_TRUE(std::all_of(voxels.begin(), voxels.end(), [](const auto& AVoxel) { return AVoxel[3] == 0; }));
}

} // namespace
