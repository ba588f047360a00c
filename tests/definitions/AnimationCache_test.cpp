/*
 * Bakes the "walk" animation of the fake scene and checks the frames, states, events and log lines
 * that result. A TAnimationCaching ties a model definition to a model component;
 * TAnimationDef::Cache then steps the fake skeleton, has the fake armature shift the vertices by
 * the played time, and stores a frame for each mesh. Since the shift equals the time, a stored
 * position tells which moment was baked. Some tests drive the caching calls by hand instead, to
 * watch the states change. The animation timer and the model factory are shared by the process, so
 * tests that change them put them back.
 */
#include "AnimationCacheFakes.h"
#include "MeshDefHelpers.h"

#include "lib/context/Vantrel.Context.FrameCompression.h"
#include "lib/definitions/Vantrel.DefTypes.Cache.h"
#include "lib/y3d/Vantrel.Y3D.Exporter.h"
#include "lib/y3d/Vantrel.Y3D.Loader.h"
#include "platform/objects/Platform.Animation.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/runtime/Platform.Streams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

using namespace Platform;
using namespace Vantrel;
using namespace CacheFakes;
using C = TMeshBufferComponent;

// Positions of a whole or positions-only vertex buffer packed from decompressed frame bytes.
std::vector<TPoint3D> PositionsFromFrame(TMeshBufferObject& AFrame, C AComponent,
                                         const TVertexBuffer& AShape) {
    auto stream = AFrame.Decompress(AComponent);
    std::vector<TPoint3D> positions;
    // The position comes first in a vertex, so only the stride differs: 12 bytes when positions
    // are stored alone, the mesh's full vertex size (32 bytes in this scene) when whole vertices
    // are.
    const size_t stride = AComponent == C::Vertex ? sizeof(TPoint3D) : AShape.VertexSize();
    EXPECT_EQ(size_t(stream->GetSize()), stride * size_t(AShape.Length()));
    for (int i = 0; i < AShape.Length(); ++i) {
        TPoint3D p;
        // Copied rather than cast, because the stream is plain bytes with no promise of alignment
        // for a point.
        std::memcpy(&p, stream->Memory() + size_t(i) * stride, sizeof p);
        positions.push_back(p);
    }
    return positions;
}

// Holds one scene, one fake model and one journal per test, and starts each test with an empty
// main-thread queue and the animation timer running.
class AnimationCache : public ::testing::Test {
protected:
    void SetUp() override {
        while (CheckSynchronize()) {
        }
        TAnimation::AniTimer().SetEnabled(true);
    }
    void TearDown() override {
        // The timer is process-wide and one test switches it off, so it is turned on again
        // whatever the test did.
        TAnimation::AniTimer().SetEnabled(true);
        while (CheckSynchronize()) {
        }
    }

    // Records the caching events, and whether the timer ran while each frame began.
    void Listen(TAnimationCaching& ACaching) {
        ACaching.SetOnBeginAnimation(
            [this](TAnimationDef* ADef, IVantrelAnimation*, TAnimationCachingState AState) {
                // A state other than the expected one is written as " ?", so a wrong value shows
                // up as a differing journal line.
                Journal.Add("begin " + ADef->GetId() +
                            (AState == TAnimationCachingState::Started ? " started" : " ?"));
            });
        ACaching.SetOnEndAnimation(
            [this](TAnimationDef* ADef, IVantrelAnimation*, TAnimationCachingState AState) {
                Journal.Add("end " + ADef->GetId() +
                            (AState == TAnimationCachingState::Finished ? " finished" : " ?"));
            });
        ACaching.SetOnBeginFrame(
            [this](TAnimationDef*, IVantrelAnimation*, int32_t ACurrent, int32_t ATotal) {
                // The suffix appears only when the timer is running, so a plain "frame 0/2" in the
                // expected lines also proves that the bake had stopped it.
                Journal.Add("frame " + std::to_string(ACurrent) + "/" + std::to_string(ATotal) +
                            (TAnimation::AniTimer().Enabled() ? " timer on" : ""));
            });
        ACaching.SetOnEndFrame([this](TAnimationDef*, IVantrelAnimation*, int32_t ACurrent, int32_t) {
            Journal.Add("frame end " + std::to_string(ACurrent));
        });
        ACaching.SetOnCached(
            [this](TAnimationDef*, IVantrelAnimation* AInstance, int32_t AFrame, TAnimationBuffer* ABuffer) {
                // Also checks that the event carries the fixture model's own animation instance. A
                // test that listens with a different scene must replace Model for this to match.
                Journal.Add("cached " + std::to_string(AFrame) + " " + ABuffer->GetMesh()->GetId() +
                            (AInstance == &Model->Animation ? "" : " ?"));
            });
    }

    // Bakes the fixture's scene in one blocking call. The caching object is gone when this
    // returns; the frames stay behind in the animation definition, where the tests read them.
    void Bake(TAnimationCachingFlags AFlags) {
        TObjectPtr<TAnimationCaching> caching(
            Create<TAnimationCaching>(Scene.Model.get(), AFlags, Model.get()));
        Listen(*caching);
        Scene.Walk->Cache(caching.get());
    }

    // The order of these members matters: they are built downwards and destroyed upwards. Model
    // keeps a reference to Journal and raw pointers to the mesh definitions in Scene, so it has to
    // come after both, and Gpu outlives them all.
    MeshDefHelpers::TRecordingGpu Gpu;
    TJournal Journal;
    TCacheScene Scene;
    std::unique_ptr<TFakeCacheModel> Model =
        std::make_unique<TFakeCacheModel>(Scene.Model.get(), "walk", Journal);
};

TEST_F(AnimationCache, BakesEveryFrameFromStartToEnd) {
    Bake({TAnimationCachingFlag::Compressed, TAnimationCachingFlag::VertexPosition});

    // 2 seconds give 120 frames, so an animation whose rate was not set runs at 60 frames a
    // second.
    EXPECT_EQ(Scene.Walk->GetFrameCount(), 120);
    EXPECT_EQ(Scene.Walk->GetBufferingState(), TAnimationBufferingState::Ready);
    const auto& buffers = *Scene.Walk->GetBuffers();
    ASSERT_EQ(buffers.Count(), 2);
    // The frames span the whole duration with both ends included: 119 steps between 120 frames put
    // frame 119 at exactly 2 s, which a step of 2.0 / 120 would miss.
    const double frameTime = 2.0 / 119;
    for (TMeshDef* mesh : {Scene.A, Scene.B}) {
        SCOPED_TRACE(mesh->GetId());
        TAnimationBuffer* buffer = buffers.Find(mesh)->get();
        EXPECT_TRUE(buffer->GetIsBuffered());
        ASSERT_EQ(buffer->GetBufferedFrames(), 120);
        for (int frame : {0, 1, 60, 119}) {
            SCOPED_TRACE(frame);
            TMeshBufferObject* stored = buffer->Frame(frame);
            EXPECT_TRUE(stored->GetIsCompressed(C::Vertex));
            // A compressed frame is kept as packed bytes and is not uploaded, so it has no GPU
            // component to offer until it is decompressed.
            EXPECT_FALSE(stored->ComponentAvailable(C::Vertex));
            EXPECT_EQ(stored->StaticBuffer(), mesh->GetBufferObject());
            const TVertexBuffer& base = *mesh->GetVertexSource();
            const std::vector<TPoint3D> positions = PositionsFromFrame(*stored, C::Vertex, base);
            // The bake adds up the frame time step by step while this multiplies, so the two may
            // differ in the last digits; hence the tolerance.
            for (int i = 0; i < base.Length(); ++i)
                MeshDefHelpers::ExpectPointNear(positions[size_t(i)],
                                                base.GetVertex(i) + TPoint3D{float(frame * frameTime), 0, 0},
                                                1e-5f);
        }
    }
    // The key animations start where they were reset and move one frame time per later frame.
    const std::vector<double>& deltas = Model->Animation.Skeleton.Deltas;
    // One step per frame, the first of length 0 so that frame 0 shows the start pose; the other
    // 119 add up to the 2 seconds.
    ASSERT_EQ(deltas.size(), 120u);
    EXPECT_EQ(deltas[0], 0);
    EXPECT_DOUBLE_EQ(deltas[1], frameTime);
    // The fake key starts at -1, so without a reset before frame 0 each pose would be shifted by a
    // second. The count of 2 shows a second reset during the same bake.
    EXPECT_EQ(Model->Animation.Skeleton.Key.Resets, 2);
}

TEST_F(AnimationCache, EventsComeInOrderWithTheTimerOff) {
    TCacheScene shortScene(1.0f);
    // Two frames a second over one second gives two frames, which keeps the expected journal short
    // enough to write out whole.
    shortScene.Walk->SetFrameRate(2);
    // Listen compares the event's instance with the fixture's Model, so the model for the short
    // scene has to take its place before the bake.
    Model = std::make_unique<TFakeCacheModel>(shortScene.Model.get(), "walk", Journal);
    TObjectPtr<TAnimationCaching> caching(Create<TAnimationCaching>(
        shortScene.Model.get(), TAnimationCachingFlags{TAnimationCachingFlag::Compressed}, Model.get()));
    Listen(*caching);
    shortScene.Walk->Cache(caching.get());
    // Start and stop enclose the frames, and within a frame both meshes are stored before its end
    // is reported. The finished event comes after the stop, so a handler there sees an animation
    // that is no longer playing.
    EXPECT_EQ(Journal.Lines,
              (std::vector<std::string>{"start", "begin walk started", "frame 0/2", "cached 0 a",
                                        "cached 0 b", "frame end 0", "frame 1/2", "cached 1 a", "cached 1 b",
                                        "frame end 1", "stop", "end walk finished"}));
    EXPECT_TRUE(TAnimation::AniTimer().Enabled());
}

TEST_F(AnimationCache, AFailedFrameIsStoredAndTheTimerRestored) {
    // Run with the timer on and off, because the bake must put back the state it found; one that
    // simply switched the timer on at the end would pass the first round only.
    for (const bool timerWasOn : {true, false}) {
        SCOPED_TRACE(timerWasOn);
        TCacheScene scene;
        TFakeCacheModel model(scene.Model.get(), "walk", Journal);
        // Calls are counted from 0 and the fake has one armature, skinned once a frame, so the
        // failure hits the fifth frame, number 4.
        model.Armature.ThrowAt = 4;
        TAnimation::AniTimer().SetEnabled(timerWasOn);
        Journal.Lines.clear();
        TObjectPtr<TAnimationCaching> caching(Create<TAnimationCaching>(
            scene.Model.get(),
            TAnimationCachingFlags{TAnimationCachingFlag::Compressed, TAnimationCachingFlag::VertexPosition},
            &model));
        Listen(*caching);
        try {
            scene.Walk->Cache(caching.get());
            // Does not leave the test, so the checks after the catch still run and show what state
            // the bake left.
            ADD_FAILURE() << "no failure";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "skinning failed");
        }
        EXPECT_EQ(TAnimation::AniTimer().Enabled(), timerWasOn);
        EXPECT_EQ(scene.Walk->GetBufferingState(), TAnimationBufferingState::Ready);
        // Frames 0 to 3 plus the frame whose skinning threw: it is stored as well, with whatever
        // its vertices held at that moment.
        EXPECT_EQ(scene.Walk->GetBuffers()->Find(scene.A)->get()->GetBufferedFrames(), 5);
        // The animation is stopped on failure too, but no "end walk finished" follows, so the
        // finished event cannot be relied on for clean-up.
        EXPECT_EQ(Journal.Lines.back(), "stop");
        EXPECT_EQ(std::count(Journal.Lines.begin(), Journal.Lines.end(), "frame end 4"), 1);
        // The same count as after a complete bake, so the key animations are reset on the failing
        // path as well.
        EXPECT_EQ(model.Animation.Skeleton.Key.Resets, 2);
        EXPECT_TRUE(scene.Walk->GetIsCacheable());
    }
}

TEST_F(AnimationCache, NoAnimationComponentBakesNothing) {
    // This fake only knows "run", so asking it for the instance of "walk" gives null and the bake
    // has nothing to play.
    Model = std::make_unique<TFakeCacheModel>(Scene.Model.get(), "run", Journal);
    Bake({TAnimationCachingFlag::VertexPosition});
    EXPECT_TRUE(Journal.Lines.empty());
    EXPECT_EQ(Scene.Walk->GetBufferingState(), TAnimationBufferingState::None);
    EXPECT_EQ(Scene.Walk->GetBuffers(), nullptr);
    // The frame count follows from duration and frame rate, so it is there even though no buffers
    // were made.
    EXPECT_EQ(Scene.Walk->GetFrameCount(), 120);
}

TEST_F(AnimationCache, WholeVerticesAreBakedIntoWorkingCopies) {
    Bake({TAnimationCachingFlag::AllAttributes, TAnimationCachingFlag::Compressed});
    ASSERT_EQ(Scene.Walk->GetBufferingState(), TAnimationBufferingState::Ready);
    TAnimationBuffer* buffer = Scene.Walk->GetBuffers()->Find(Scene.B)->get();
    ASSERT_EQ(buffer->GetBufferedFrames(), 120);
    // Frame 119 is the end of the animation, so its vertices must have moved by the full 2
    // seconds.
    TMeshBufferObject* last = buffer->Frame(119);
    ASSERT_TRUE(last->GetIsCompressed(C::All));
    const TVertexBuffer& base = *Scene.B->GetVertexSource();
    auto whole = last->Decompress(C::All);
    ASSERT_EQ(size_t(whole->GetSize()), base.Size());
    TVertexBuffer expected(base);
    for (int i = 0; i < base.Length(); ++i)
        expected.SetVertex(i, base.GetVertex(i) + TPoint3D{2.0f, 0, 0});
    for (int i = 0; i < base.Length(); ++i) {
        TPoint3D p;
        // Whole vertices are 32 bytes: 12 for the position, 12 for the normal and 8 for the
        // texture coordinate. The position is compared with a tolerance, the other 20 bytes
        // exactly.
        std::memcpy(&p, whole->Memory() + size_t(i) * base.VertexSize(), sizeof p);
        MeshDefHelpers::ExpectPointNear(p, expected.GetVertex(i), 1e-5f);
        // Everything but the position is the mesh's own data.
        EXPECT_EQ(0, std::memcmp(whole->Memory() + size_t(i) * base.VertexSize() + sizeof p,
                                 base.Buffer() + size_t(i) * base.VertexSize() + sizeof p,
                                 base.VertexSize() - sizeof p));
    }
    // The meshes' own data was never skinned.
    Model->Root->ForEach([](TFakeMesh& AMesh) {
        // The root has no vertices and so no mesh data; it is passed over.
        if (TMeshData* data = AMesh.GetMeshData()) {
            EXPECT_EQ(0, std::memcmp(data->VertexBuffer().Buffer(),
                                     AMesh.GetMeshDef()->GetVertexSource()->Buffer(),
                                     data->VertexBuffer().Size()));
        }
    });
    EXPECT_TRUE(Scene.Walk->GetIsCacheable());
}

TEST_F(AnimationCache, UploadedFramesGoToTheirComponent) {
    struct TCase {
        TAnimationCachingFlags Flags;
        C Component;
        // Three floats make 12 bytes for a position; a whole vertex adds a normal and one texture
        // coordinate, 12 + 12 + 8 = 32.
        int64_t BytesPerVertex;
    };
    const TCase cases[] = {
        {{TAnimationCachingFlag::VertexPosition}, C::Vertex, 12},
        {{TAnimationCachingFlag::AllAttributes}, C::All, 32},
    };
    for (const TCase& c : cases) {
        // Each case needs a scene of its own, since an animation that is Ready stores no more
        // frames. Half a second makes 30 frames, enough for frame 7 to exist.
        TCacheScene scene(0.5f);
        TFakeCacheModel model(scene.Model.get(), "walk", Journal);
        TObjectPtr<TAnimationCaching> caching(Create<TAnimationCaching>(scene.Model.get(), c.Flags, &model));
        scene.Walk->Cache(caching.get());
        TMeshBufferObject* frame = scene.Walk->GetNextCacheFrame(scene.A, 7);
        ASSERT_NE(frame, nullptr);
        EXPECT_FALSE(frame->GetIsCompressed(c.Component));
        ASSERT_TRUE(frame->ComponentAvailable(c.Component));
        // Bind answers the buffer's size in bytes: mesh "a" has 3 vertices, so 36 for positions
        // and 96 for whole vertices.
        EXPECT_EQ(frame->GetComponent(c.Component)->Bind(), 3 * c.BytesPerVertex);
    }
}

// Walks the states by hand, without storing a single frame: None, then Started after
// InitializeCaching, then Ready after FinalizeCaching. Before Ready, asking for a frame gives null
// even though the buffers already exist.
TEST_F(AnimationCache, FramesAreServedOnlyWhenReady) {
    EXPECT_EQ(Scene.Walk->GetNextCacheFrame(Scene.A, 0), nullptr);
    Scene.Walk->PrepareAnimationData();
    Scene.Walk->InitializeCaching(Scene.Model.get());
    EXPECT_EQ(Scene.Walk->GetBufferingState(), TAnimationBufferingState::Started);
    EXPECT_EQ(Scene.Walk->GetBuffers()->Count(), 2);
    EXPECT_EQ(Scene.Walk->GetNextCacheFrame(Scene.A, 0), nullptr);
    Scene.Walk->FinalizeCaching();
    TAnimationBuffer* buffer = Scene.Walk->GetBuffers()->Find(Scene.A)->get();
    ASSERT_EQ(buffer->FrameCount(), 120);
    EXPECT_EQ(Scene.Walk->GetNextCacheFrame(Scene.A, 5), buffer->Frame(5));
    // Valid frames are 0 to 119. An index outside them, below or above, falls back to frame 0
    // rather than giving null.
    EXPECT_EQ(Scene.Walk->GetNextCacheFrame(Scene.A, -1), buffer->Frame(0));
    EXPECT_EQ(Scene.Walk->GetNextCacheFrame(Scene.A, 120), buffer->Frame(0));
    // The model definition is the root mesh, which has no vertices and no buffer among the two, so
    // the answer is null.
    EXPECT_EQ(Scene.Walk->GetNextCacheFrame(Scene.Model.get(), 0), nullptr);
    // Ready is final: nothing more is stored.
    EXPECT_EQ(Scene.Walk->StartCaching(Scene.A), nullptr);
    // A new frame rate resizes the buffers, dropping their frames.
    Scene.Walk->SetFrameRate(30);
    EXPECT_EQ(buffer->FrameCount(), 60);
}

TEST_F(AnimationCache, StoringFramesFollowsTheStateTable) {
    TCacheScene scene(1.0f);
    // One frame a second over one second leaves room for a single frame per mesh, so one stored
    // frame already fills a buffer.
    scene.Walk->SetFrameRate(1);
    ASSERT_EQ(scene.Walk->GetFrameCount(), 1);
    scene.Walk->InitializeCaching(scene.Model.get());
    TAnimationBuffer* buffer = scene.Walk->StartCaching(scene.A);
    ASSERT_NE(buffer, nullptr);
    const TVertexBuffer& vertices = *scene.A->GetVertexSource();
    const TIndexBuffer& indices = *scene.A->GetIndexSource();
    const TAnimationCachingFlags flags{TAnimationCachingFlag::Compressed};
    // A missing vertex or index buffer stores nothing, and the state stays Started.
    scene.Walk->CacheFrame(buffer, nullptr, &indices, flags);
    scene.Walk->CacheFrame(buffer, &vertices, nullptr, flags);
    EXPECT_EQ(scene.Walk->GetBufferingState(), TAnimationBufferingState::Started);
    scene.Walk->CacheFrame(buffer, &vertices, &indices, flags);
    EXPECT_EQ(scene.Walk->GetBufferingState(), TAnimationBufferingState::Cached);
    EXPECT_EQ(buffer->GetBufferedFrames(), 1);
    scene.Walk->CacheFrame(scene.Walk->StartCaching(scene.B), &vertices, &indices, flags);
    EXPECT_EQ(scene.Walk->GetBufferingState(), TAnimationBufferingState::Cached);
    // The buffer's one frame is taken, so this call changes neither the count nor the state.
    scene.Walk->CacheFrame(buffer, &vertices, &indices, flags);
    EXPECT_EQ(buffer->GetBufferedFrames(), 1);
    EXPECT_EQ(scene.Walk->GetBufferingState(), TAnimationBufferingState::Cached);
    // Holding every frame is not enough to count as buffered; that takes StopCaching.
    EXPECT_FALSE(buffer->GetIsBuffered());
    scene.Walk->StopCaching(buffer);
    EXPECT_TRUE(buffer->GetIsBuffered());
}

TEST_F(AnimationCache, OneFrameShowsTheStartAndNoFramesLeaveTheAnimationUncached) {
    TCacheScene single(1.0f);
    single.Walk->SetFrameRate(1);
    TFakeCacheModel model(single.Model.get(), "walk", Journal);
    TObjectPtr<TAnimationCaching> caching(Create<TAnimationCaching>(
        single.Model.get(), TAnimationCachingFlags{TAnimationCachingFlag::Compressed}, &model));
    single.Walk->Cache(caching.get());
    ASSERT_EQ(single.Walk->GetFrameCount(), 1);
    // With one frame there are no steps to divide the duration by (1 - 1 = 0), so the single step
    // must be 0 and the frame shows the start pose.
    EXPECT_EQ(model.Animation.Skeleton.Deltas, (std::vector<double>{0}));
    EXPECT_TRUE(single.Walk->GetIsCacheable());

    // A model whose meshes hold no vertices stores nothing: the animation ends Ready but not cacheable.
    TModelDef empty(nullptr, nullptr);
    auto* mesh = new TMeshDef(&empty);
    empty.AddMesh(mesh);
    TAnimationDef* idle = empty.AddEmptyAnimation("walk");
    auto* stage = new TAnimationStageDef(idle);
    idle->AddStage(stage);
    stage->AddInterpolator(new TPoint3DInterpolatorDef(stage));
    TFakeCacheModel emptyModel(&empty, "walk", Journal);
    TObjectPtr<TAnimationCaching> emptyCaching(Create<TAnimationCaching>(
        &empty, TAnimationCachingFlags{TAnimationCachingFlag::VertexPosition}, &emptyModel));
    idle->Cache(emptyCaching.get());
    EXPECT_EQ(idle->GetBufferingState(), TAnimationBufferingState::Ready);
    EXPECT_FALSE(idle->GetIsCacheable());
}

TEST_F(AnimationCache, AnOverlongAnimationIsRefusedBeforeAnyFrameIsMade) {
    // A million seconds at 60 frames a second is 60000000 frames, the number in the expected
    // message. 1e6 is exact as a float, so the count is not blurred by rounding.
    TCacheScene endless(1e6f);
    TFakeCacheModel model(endless.Model.get(), "walk", Journal);
    TObjectPtr<TAnimationCaching> caching(Create<TAnimationCaching>(
        endless.Model.get(), TAnimationCachingFlags{TAnimationCachingFlag::Compressed}, &model));
    try {
        endless.Walk->Cache(caching.get());
        FAIL() << "baked";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(),
                     "failed to cache animation walk - 60000000 frames, at most 259200 can be baked");
    }
    // The refusal comes before buffers are made and before the animation is started, so the
    // definition is left as it was and the journal stays empty.
    EXPECT_EQ(endless.Walk->GetBuffers(), nullptr);
    EXPECT_EQ(endless.Walk->GetBufferingState(), TAnimationBufferingState::None);
    EXPECT_TRUE(Journal.Lines.empty());
}

TEST_F(AnimationCache, ModelComponentChecksAndTemporaryModels) {
    // A plain component is no TVantrelModel, so making the caching object raises and no bake can
    // begin with it.
    TComponent notAModel(nullptr);
    try {
        TObjectPtr<TAnimationCaching> caching(
            Create<TAnimationCaching>(Scene.Model.get(), TAnimationCachingFlags{}, &notAModel));
        FAIL() << "accepted";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "failed to cache model animations - model not a valid TVantrelModel");
    }

    // Static because the member functions of a local struct cannot use the enclosing function's
    // ordinary variables.
    static int live = 0;
    struct TCountedModel : TFakeCacheModel {
        explicit TCountedModel(TJournal& AJournal) : TFakeCacheModel(nullptr, "walk", AJournal) { ++live; }
        ~TCountedModel() override { --live; }
    };
    TModelDef* def = Scene.Model.get();
    TJournal& journal = Journal;
    // The factory is shared by the process, so the previous one is kept and put back at the end.
    const IVantrelModel::TFactory previous = IVantrelModel::SetFactory(
        [&journal](TComponent*) -> IVantrelModel* { return new TCountedModel(journal); });
    {
        // Given no model component, the caching object has one made by the factory and loads the
        // definition into it. The fake starts without a definition here and builds its mesh tree
        // on that load.
        TObjectPtr<TAnimationCaching> caching(Create<TAnimationCaching>(
            Scene.Model.get(), TAnimationCachingFlags{TAnimationCachingFlag::Compressed}, nullptr));
        EXPECT_TRUE(caching->GetIsModelTemp());
        EXPECT_EQ(live, 1);
        EXPECT_EQ(caching->GetModel()->GetDef().get(), def);
        Scene.Walk->Cache(caching.get());
        EXPECT_EQ(Scene.Walk->GetBuffers()->Find(Scene.A)->get()->GetBufferedFrames(), 120);
    }
    // The temporary model belongs to the caching object and goes with it, while the frames it
    // baked stay in the definition.
    EXPECT_EQ(live, 0);
    IVantrelModel::SetFactory(previous);
}

TEST_F(AnimationCache, CacheAnimationsBakesTheSelectionOnce) {
    TAnimationDef* run = Scene.Model->AddEmptyAnimation("run");
    TLogCapture log;
    // "walk" is picked by its id; the number 3 matches neither of the two animations and is
    // skipped without an error, so the log counts one.
    Scene.Model->CacheAnimations({TValue(std::string("walk")), TValue(int32_t(3))},
                                 {TAnimationCachingFlag::Compressed}, Model.get());
    EXPECT_EQ(Scene.Walk->GetBufferingState(), TAnimationBufferingState::Ready);
    EXPECT_EQ(run->GetBufferingState(), TAnimationBufferingState::None);
    ASSERT_FALSE(log.Lines().empty());
    EXPECT_TRUE(log.Lines().back().starts_with("Caching 1 animations: elapsed time ")) << log.Lines().back();
    EXPECT_TRUE(log.Lines().back().ends_with(" ms"));

    // An empty selection takes every animation not yet baked; "walk" is not baked again.
    Journal.Lines.clear();
    // "run" is selected and counted in the log, but the fake has no instance for it, so nothing is
    // started and its state stays None.
    Scene.Model->CacheAnimations({}, {TAnimationCachingFlag::Compressed}, Model.get());
    EXPECT_TRUE(log.Lines().back().starts_with("Caching 1 animations")) << log.Lines().back();
    EXPECT_EQ(std::count(Journal.Lines.begin(), Journal.Lines.end(), "start"), 0);
    EXPECT_EQ(run->GetBufferingState(), TAnimationBufferingState::None);

    TModelDef bare(nullptr, nullptr);
    // Without animations there is nothing to bake, and passing no model component does no harm;
    // the log line is still written, with a count of 0.
    bare.CacheAnimations({}, {TAnimationCachingFlag::Compressed}, nullptr);
    EXPECT_TRUE(log.Lines().back().starts_with("Caching 0 animations")) << log.Lines().back();
}

TEST_F(AnimationCache, ABakeStartedOnAnotherThreadRunsOnTheMainThread) {
    TObjectPtr<TAnimationCaching> caching(Create<TAnimationCaching>(
        Scene.Model.get(), TAnimationCachingFlags{TAnimationCachingFlag::VertexPosition}, Model.get()));
    std::atomic<bool> onMain{false};
    caching->SetOnBeginAnimation([&](TAnimationDef*, IVantrelAnimation*, TAnimationCachingState) {
        onMain = TThread::IsMainThread();
    });
    std::atomic<bool> done{false};
    std::thread worker([&] {
        Scene.Walk->Cache(caching.get());
        done = true;
    });
    // The main thread has to keep serving its queue here. Going straight to join would hang, as
    // the worker waits in Cache for a bake that only this thread can run.
    while (!done)
        CheckSynchronize(10);
    worker.join();
    EXPECT_TRUE(onMain);
    EXPECT_EQ(Scene.Walk->GetBufferingState(), TAnimationBufferingState::Ready);
    EXPECT_EQ(Scene.Walk->GetBuffers()->Find(Scene.B)->get()->GetBufferedFrames(), 120);
}

TEST_F(AnimationCache, AReaderOnAnotherThreadWaitsForTheBake) {
    TObjectPtr<TAnimationCaching> caching(Create<TAnimationCaching>(
        Scene.Model.get(), TAnimationCachingFlags{TAnimationCachingFlag::Compressed}, Model.get()));
    std::atomic<bool> bakeStarted{false};
    std::atomic<bool> readerAsking{false};
    std::atomic<bool> readerDone{false};
    // Not atomic: the reader writes it and this thread looks at it only after the join, which
    // orders the two.
    TMeshBufferObject* read = nullptr;
    std::thread reader;
    caching->SetOnBeginFrame([&](TAnimationDef*, IVantrelAnimation*, int32_t ACurrent, int32_t) {
        // The reader is started once, from inside the first frame, so that it is certain to ask
        // while the bake is under way.
        if (ACurrent != 0)
            return;
        bakeStarted = true;
        reader = std::thread([&] {
            readerAsking = true;
            read = Scene.Walk->GetNextCacheFrame(Scene.A, 3);
            readerDone = true;
        });
    });
    caching->SetOnEndFrame([&](TAnimationDef*, IVantrelAnimation*, int32_t ACurrent, int32_t) {
        // The reader is blocked on the animation's monitor until the bake lets go of it.
        if (ACurrent == 119) {
            // The flag shows that the reader is about to ask; the short sleep then gives it time
            // to enter the call and block. Without the wait, readerDone could be false merely
            // because the thread had not run yet.
            while (!readerAsking)
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_FALSE(readerDone);
        }
    });
    Scene.Walk->Cache(caching.get());
    // If frame 0 never began, no reader thread was started and join would throw, so the test ends
    // here instead.
    ASSERT_TRUE(bakeStarted);
    reader.join();
    EXPECT_TRUE(readerDone);
    // Asked during the bake, the reader still got a frame: it was served once the bake was Ready.
    EXPECT_EQ(read, Scene.Walk->GetBuffers()->Find(Scene.A)->get()->Frame(3));
}

TEST_F(AnimationCache, FramesKeepTheirMeshSetAlive) {
    Bake({TAnimationCachingFlag::Compressed, TAnimationCachingFlag::VertexPosition});
    TMeshBufferObject* frame = Scene.Walk->GetNextCacheFrame(Scene.A, 10);
    ASSERT_NE(frame, nullptr);
    TMeshBufferObject* set = frame->StaticBuffer();
    ASSERT_EQ(set, Scene.A->GetBufferObject());
    // Counts the buffer objects alive before the mesh lets go of its set; an unchanged count
    // afterwards shows that none was freed.
    const int live = MeshDefHelpers::TRecordingBufferObject::Live;
    // A mesh that is not static gives up its GPU set. The baked frame holds on to it, since a
    // positions-only frame takes its indices and other attributes from there.
    Scene.A->SetIsStatic(false);
    EXPECT_EQ(Scene.A->GetBufferObject(), nullptr);
    // The set's buffers are still there for the frame to draw with.
    EXPECT_EQ(MeshDefHelpers::TRecordingBufferObject::Live, live);
    EXPECT_EQ(frame->StaticBuffer(), set);
    EXPECT_TRUE(set->ComponentAvailable(C::All));
    EXPECT_EQ(set->GetComponent(C::All)->Bind(), int64_t(Scene.A->GetVertexSource()->Size()));
}

TEST_F(AnimationCache, TheY3DLoaderBakesAfterLoadWhenAsked) {
    Scene.Model->SetCurrentAnimation(Scene.Walk);
    TVantrelY3DExporter exporter;
    const std::vector<uint8_t> file = exporter.SaveToBytes(Scene.Model.get());
    // The scene's model makes the document's first animation current as it builds; the fake does
    // the same.
    struct TPlayingModel : TFakeCacheModel {
        explicit TPlayingModel(TJournal& AJournal) : TFakeCacheModel(nullptr, "walk", AJournal) {}
        void LoadFromDefinition(std::shared_ptr<TModelDef> ADef) override {
            // The current animation is set before the base call, so it is already in place when
            // the definition is loaded into the model. The checks cover a null definition and one
            // without animations.
            if (ADef && ADef->GetAnimations())
                ADef->SetCurrentAnimation(ADef->GetAnimations()->Items(0));
            TFakeCacheModel::LoadFromDefinition(std::move(ADef));
        }
    };
    TJournal& journal = Journal;
    const IVantrelModel::TFactory previous = IVantrelModel::SetFactory(
        [&journal](TComponent*) -> IVantrelModel* { return new TPlayingModel(journal); });
    TVantrelLoaderY3D loader;
    for (const bool caching : {false, true}) {
        SCOPED_TRACE(caching);
        // A new stream for each round, so that both loads read the same bytes from the beginning.
        TBytesStream stream(file);
        // The load options decide: an empty flag set means no bake, so the state stays None, and
        // Compressed alone is enough to have the current animation baked.
        const TAnimationCachingFlags flags =
            caching ? TAnimationCachingFlags{TAnimationCachingFlag::Compressed} : TAnimationCachingFlags{};
        TObjectPtr<TComponent> model(dynamic_cast<TComponent*>(loader.LoadModelFromStream(
            nullptr, &stream, TVantrelLoadOptions::Create("m.y3d", flags, nullptr, nullptr))));
        ASSERT_NE(model, nullptr);
        const std::shared_ptr<TModelDef> def = dynamic_cast<IVantrelModel*>(model.get())->GetDef();
        TAnimationDef* walk = def->FindAnimationById("walk");
        ASSERT_NE(walk, nullptr);
        if (!caching) {
            EXPECT_EQ(walk->GetBufferingState(), TAnimationBufferingState::None);
            continue;
        }
        EXPECT_EQ(walk->GetBufferingState(), TAnimationBufferingState::Ready);
        ASSERT_EQ(walk->GetBuffers()->Count(), 2);
        // 120 frames again, so the 2 second duration came through the file unchanged.
        EXPECT_EQ(walk->GetBuffers()->begin()->second->GetBufferedFrames(), 120);
    }
    IVantrelModel::SetFactory(previous);
}

} // namespace
