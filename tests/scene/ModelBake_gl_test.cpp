// A skinned model read from a Y3D stream, its animation baked: every frame holds what the
// armature skins on the CPU at that frame's time, and a baked frame draws the pixels of the mesh
// skinned on the CPU.
#include "GlFixture.h"
#include "GlesContext.h"
#include "SkinnedScene.h"
#include "TestViewport.h"

#include "lib/context/Vantrel.Context.h"
#include "lib/materials/Vantrel.Material.Default.Source.h"
#include "lib/y3d/Vantrel.Y3D.Exporter.h"
#include "platform/objects/Platform.Animation.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/runtime/Platform.Streams.h"
#include "platform/scene3d/Platform.MeshData.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace Platform;
using namespace Vantrel;
using C = TMeshBufferComponent;
using VantrelTest::TSkinnedScene;

// Two triangles on a hip and a knee above it; "walk" moves the knee by (0.4, 0.2, 0) in a second.
std::vector<uint8_t> TwoBoneModel() {
    // The corners come in threes, one triangle each, so the two shared corners are listed twice: 0
    // and 3 are the same point, and so are 2 and 4.
    TSkinnedScene scene({{-0.5f, -0.6f, 0},
                         {0.5f, -0.6f, 0},
                         {0.5f, 0.6f, 0},
                         {-0.5f, -0.6f, 0},
                         {0.5f, 0.6f, 0},
                         {-0.5f, 0.6f, 0}});
    scene.Body->SetFaceOrientation(TFaceOrientation::TwoFace);
    TJointDef* knee = scene.Joint(scene.Hip, "knee", TMatrix3D::CreateTranslation({0, 0.1f, 0}));
    // The weights of each vertex add up to 1 over the two joints. Vertex 2 is split, 0.5 here and
    // 0.5 on the knee, which makes the skin blend two joints; 0, 1 and 3 follow the hip alone, 4
    // and 5 the knee alone.
    scene.Link(scene.Hip, {0, 1, 3, 2}, {1, 1, 1, 0.5f});
    scene.Link(knee, {2, 4, 5}, {0.5f, 1, 1});
    scene.Animation("walk", knee, {0.4f, 0.2f, 0});
    TVantrelY3DExporter exporter;
    // The scene dies on return, so the tests share no definition with it, only these bytes.
    return exporter.SaveToBytes(scene.Model.get());
}

// Keeps the exported bytes and a root that owns what a test creates. A test loads the bytes twice
// when it needs a baked model beside an unbaked one.
class ModelBakeGl : public VantrelTest::TGlTest {
protected:
    static constexpr int SIZE = 32; // pixels on each side of the target

    void SetUp() override {
        TGlTest::SetUp();
        Bytes = TwoBoneModel();
        Root = CreateOwned<TComponent>(nullptr);
    }
    // The components go first, while the base fixture is still up. The queue is then emptied by
    // calling until nothing more is reported, so no queued call runs into the next test. A test
    // that has already reset the root makes the first step do nothing.
    void TearDown() override {
        Root.reset();
        TAnimation::AniTimer().SetEnabled(true);
        while (CheckSynchronize()) {
        }
        TGlTest::TearDown();
    }

    // Each call parses the bytes again and so gives a model with a definition of its own: baking
    // one leaves the other unbaked. A failed load is only recorded here, and the null goes back to
    // the caller.
    TVantrelModel* Load() {
        TBytesStream stream(Bytes);
        TVantrelModel* model = TVantrelModel::LoadNewModelFromStream(
            Root.get(), &stream, TVantrelLoadOptions::Create("two-bone.y3d", nullptr, nullptr));
        EXPECT_NE(model, nullptr);
        return model;
    }
    // Null when no control has that name or it is not a mesh.
    static TVantrelMesh* Body(TVantrelModel* AModel) {
        return dynamic_cast<TVantrelMesh*>(AModel->FindControlByDeepSearch("body"));
    }
    // The reference: the model's armature skins its body on the CPU with "walk" at ATime.
    static std::vector<TPoint3D> SkinnedAt(TVantrelModel* AModel, double ATime) {
        TVantrelAnimation* walk = AModel->GetAnimationManager()->PlayAnimation("walk");
        // The times asked for jump backwards too, for example from the end of the animation to 0,
        // so nothing cached for an earlier time may be carried over.
        for (TPropertyKeyAnimation* interpolator : walk->Skeleton()->Interpolators())
            interpolator->ResetCaching();
        // The joints have to be posed before the skin is computed from them, so this comes ahead
        // of AnimateSkin.
        walk->Skeleton()->ProcessAnimationRemote(0, ATime);
        AModel->GetFirstArmature()->AnimateSkin(nullptr);
        // The skinned vertices are read from the body's own mesh data and stay there after the
        // return. The drawing test relies on that and ignores the returned copy.
        const TVertexBuffer& vertices = Body(AModel)->MeshData()->VertexBuffer();
        std::vector<TPoint3D> positions;
        for (int i = 0; i < vertices.Length(); ++i)
            positions.push_back(vertices.GetVertex(i));
        return positions;
    }
    // The positions a stored frame holds: packed or at the start of each whole vertex.
    static std::vector<TPoint3D> FramePositions(TMeshBufferObject& AFrame, C AComponent, bool ACompressed,
                                                int AVertexSize, int ACount) {
        std::vector<uint8_t> bytes;
        // A compressed frame is unpacked in memory; an uploaded one exists as a GL buffer and is
        // read back from there, which needs the buffer bound during the call.
        if (ACompressed) {
            const auto stream = AFrame.Decompress(AComponent);
            bytes.assign(stream->Memory(), stream->Memory() + stream->GetSize());
        } else {
            TBufferObject* buffer = AFrame.GetComponent(AComponent);
            bytes.resize(size_t(buffer->Size()));
            buffer->Bind();
            glGetBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(bytes.size()), bytes.data());
            buffer->Unbind();
        }
        // A frame of positions alone is tightly packed. In a frame of whole vertices the next
        // position is a full vertex size further on.
        const size_t stride = AComponent == C::Vertex ? sizeof(TPoint3D) : size_t(AVertexSize);
        EXPECT_EQ(bytes.size(), stride * size_t(ACount));
        std::vector<TPoint3D> positions(static_cast<size_t>(ACount));
        // The bound keeps the copy inside the bytes when a frame is too short: with a stride of 12
        // and 30 bytes, only positions 0 and 1 are copied, and the size check above has already
        // failed the test.
        for (size_t i = 0; i < positions.size() && (i + 1) * stride <= bytes.size(); ++i)
            std::memcpy(&positions[i], bytes.data() + i * stride, sizeof(TPoint3D));
        return positions;
    }

    std::vector<uint8_t> Bytes;
    TObjectPtr<TComponent> Root;
};

TEST_F(ModelBakeGl, EveryBakedFrameHoldsTheCpuSkinAtItsTime) {
    struct TCase {
        const char* Name;
        TAnimationCachingFlags Flags;
    };
    // Two layouts, whole vertices or positions, each in two kinds of storage, uploaded or
    // compressed.
    const TCase cases[] = {
        {"whole vertices, uploaded", {TAnimationCachingFlag::AllAttributes}},
        {"whole vertices, compressed",
         {TAnimationCachingFlag::AllAttributes, TAnimationCachingFlag::Compressed}},
        {"positions, uploaded", {TAnimationCachingFlag::VertexPosition}},
        {"positions, compressed", {TAnimationCachingFlag::VertexPosition, TAnimationCachingFlag::Compressed}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TVantrelModel* baked = Load();
        TVantrelModel* reference = Load();
        ASSERT_TRUE(baked && reference);
        TModelDef* def = baked->ModelDef();
        def->CacheAnimations({}, c.Flags, baked);
        TAnimationDef* walk = def->FindAnimationById("walk");
        // The state is checked straight after the call, so the bake has to be complete when
        // CacheAnimations returns.
        ASSERT_EQ(walk->GetBufferingState(), TAnimationBufferingState::Ready);
        ASSERT_EQ(reference->ModelDef()->FindAnimationById("walk")->GetBufferingState(),
                  TAnimationBufferingState::None)
            << "the reference skins on the CPU";

        auto* body = dynamic_cast<TMeshDef*>(Body(baked)->Def());
        const int count = body->GetVertexSource()->Length();
        const int frames = walk->GetFrameCount();
        ASSERT_GE(frames, 60);
        // The flags decide how the stored bytes are read back: which component to ask for, and
        // whether to unpack it.
        const bool positions = c.Flags.Contains(TAnimationCachingFlag::VertexPosition);
        const bool compressed = c.Flags.Contains(TAnimationCachingFlag::Compressed);
        const double duration = walk->GetDurationInSeconds();
        // Every seventh frame is enough to sample the whole move; 60 frames would give 0, 7, 14
        // and so on up to 56.
        for (int frame = 0; frame < frames; frame += 7) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            TMeshBufferObject* stored = walk->GetNextCacheFrame(body, frame);
            ASSERT_NE(stored, nullptr);
            const std::vector<TPoint3D> actual =
                FramePositions(*stored, positions ? C::Vertex : C::All, compressed,
                               body->GetVertexSource()->VertexSize(), count);
            // The frames span the animation with both ends included, hence the division by one
            // less than their number. With 61 frames over one second, frame 0 is at 0, frame 30 at
            // 0.5 and frame 60 at 1.
            const std::vector<TPoint3D> expected = SkinnedAt(reference, frame * duration / (frames - 1));
            // Fatal, because the loop below indexes both lists by the length of one.
            ASSERT_EQ(actual.size(), expected.size());
            for (size_t i = 0; i < actual.size(); ++i) {
                EXPECT_NEAR(actual[i].X, expected[i].X, 1e-5f) << "vertex " << i;
                EXPECT_NEAR(actual[i].Y, expected[i].Y, 1e-5f) << "vertex " << i;
                EXPECT_NEAR(actual[i].Z, expected[i].Z, 1e-5f) << "vertex " << i;
            }
        }
        // The end of the move is no bind pose: the frames differ from the first.
        EXPECT_NE(SkinnedAt(reference, duration)[4].X, SkinnedAt(reference, 0)[4].X);
        // Both go before the next case, which loads its own pair and starts with nothing baked.
        Free(baked);
        Free(reference);
    }
    EXPECT_EQ(VantrelTest::DrainGlErrors(), GLenum(GL_NO_ERROR));
}

TEST_F(ModelBakeGl, ABakedFrameDrawsThePixelsOfTheCpuSkinnedMesh) {
    auto target = std::make_unique<VantrelTest::TTestGlesTarget>(SIZE, SIZE, false);
    auto* context = target->Context.get();
    context->BindDefaultBuffer();
    context->SetContextSize(0, 0, SIZE, SIZE);
    context->SetContextState(TContextState::csZTestOff);
    context->SetCameraMatrix(TMatrix3D::Identity);
    // X and y pass unscaled and only depth is squeezed. The body at rest, 1 by 1.2 units, then
    // takes 0.3 of the 2 by 2 view, about 307 of the 1024 pixels.
    TMatrix3D flat = TMatrix3D::Identity;
    flat.m33 = 0.25f;
    context->SetProjectionMatrix(flat);
    auto* viewport = Create<VantrelTest::TTestViewport>(Root.get());
    // The viewport only borrows the context, so the target has to outlive the root that owns the
    // viewport.
    viewport->Context = context;
    auto* colour = Create<TVantrelDefaultMaterialSource>(Root.get());
    // Without lighting, the picture depends on the positions and the colour, and positions are all
    // that this bake stores.
    colour->SetUseLighting(false);
    colour->SetDiffuseF({0.9f, 0.5f, 0.1f, 1});
    colour->SetEmissiveF({0.9f, 0.5f, 0.1f, 1});

    TVantrelModel* baked = Load();
    TVantrelModel* reference = Load();
    for (TVantrelModel* model : {baked, reference}) {
        model->SetParent(viewport);
        Body(model)->SetMaterialSource(colour);
    }
    baked->ModelDef()->CacheAnimations({}, {TAnimationCachingFlag::VertexPosition}, baked);
    TVantrelAnimation* walk = baked->GetAnimationManager()->PlayAnimation("walk");
    // Draws just the mesh it is given, over opaque black, and reads the whole target back as four
    // bytes a pixel.
    const auto draw = [&](TVantrelMesh* AMesh) {
        context->Clear({TClearTarget::Color}, 0xFF000000, 1, 0);
        AMesh->RenderInternal();
        std::vector<uint8_t> pixels(size_t(SIZE * SIZE * 4));
        glReadPixels(0, 0, SIZE, SIZE, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    };
    const int frames = walk->FrameCount();
    const double duration = walk->Def()->GetDurationInSeconds();
    std::vector<uint8_t> first;
    for (const int frame : {0, frames / 2, frames - 1}) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        // Holds the animation on one frame, so the picture does not depend on the clock.
        walk->SetFixedCacheFrame(frame);
        const std::vector<uint8_t> shown = draw(Body(baked));
        // Called for its effect: it leaves the reference body skinned at the time of this frame,
        // ready for the next draw.
        SkinnedAt(reference, frame * duration / (frames - 1));
        const std::vector<uint8_t> expected = draw(Body(reference));
        int covered = 0;
        // Looks at the red byte of each pixel: it is 0 in the background and above 0 where the
        // material was drawn. Without this count, two empty pictures would pass as equal.
        for (size_t i = 0; i < expected.size(); i += 4)
            covered += expected[i] > 0;
        EXPECT_GT(covered, SIZE * SIZE / 4);
        EXPECT_EQ(shown, expected);
        if (frame == 0)
            first = shown;
        else
            EXPECT_NE(shown, first) << "the skin moved";
    }
    Free(baked);
    Free(reference);
    context->UnbindDefaultBuffer();
    // The materials made for the drawn meshes hold their programs until they go with the root.
    Root.reset();
    // The shader manager is shut down while the context still exists; the target that owns the
    // context goes last.
    TShaderManager::UnInitialize();
    target.reset();
    EXPECT_EQ(VantrelTest::DrainGlErrors(), GLenum(GL_NO_ERROR));
}

// After loading, the model's first animation is current but does not play: it has no frame to
// give, and a static body draws its own set as it drew its data before.
TEST_F(ModelBakeGl, AStaticBodyDrawsWhileTheCurrentAnimationStands) {
    auto target = std::make_unique<VantrelTest::TTestGlesTarget>(SIZE, SIZE, false);
    auto* context = target->Context.get();
    context->BindDefaultBuffer();
    context->SetContextSize(0, 0, SIZE, SIZE);
    context->SetContextState(TContextState::csZTestOff);
    context->SetCameraMatrix(TMatrix3D::Identity);
    TMatrix3D flat = TMatrix3D::Identity;
    flat.m33 = 0.25f;
    context->SetProjectionMatrix(flat);
    auto* viewport = Create<VantrelTest::TTestViewport>(Root.get());
    viewport->Context = context;
    auto* colour = Create<TVantrelDefaultMaterialSource>(Root.get());
    colour->SetUseLighting(false);
    colour->SetEmissiveF({0.9f, 0.5f, 0.1f, 1});

    TVantrelModel* model = Load();
    model->SetParent(viewport);
    TVantrelMesh* body = Body(model);
    body->SetMaterialSource(colour);
    TVantrelAnimation* current = model->GetAnimationManager()->GetCurrentAnimation();
    ASSERT_NE(current, nullptr);
    ASSERT_FALSE(current->IsRunning());
    const auto draw = [&] {
        context->Clear({TClearTarget::Color}, 0xFF000000, 1, 0);
        body->RenderInternal();
        std::vector<uint8_t> pixels(size_t(SIZE * SIZE * 4));
        glReadPixels(0, 0, SIZE, SIZE, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    };
    // Taken while the body still has its vertices in main memory, as the picture to match later.
    const std::vector<uint8_t> expected = draw();
    int covered = 0;
    for (size_t i = 0; i < expected.size(); i += 4)
        covered += expected[i] > 0;
    EXPECT_GT(covered, SIZE * SIZE / 4);
    body->SetIsStatic(true);
    // The vertices have left main memory, so the next draw cannot fall back on them and has to use
    // what the static body keeps for itself.
    ASSERT_EQ(body->MeshData()->VertexBuffer().Length(), 0);
    EXPECT_EQ(draw(), expected);

    Free(model);
    context->UnbindDefaultBuffer();
    Root.reset();
    TShaderManager::UnInitialize();
    target.reset();
    EXPECT_EQ(VantrelTest::DrainGlErrors(), GLenum(GL_NO_ERROR));
}

} // namespace
