// Baked animation frames uploaded to the GL context: what reaches each frame's buffer, read back.
#include "AnimationCacheFakes.h"
#include "GlFixture.h"

#include "platform/objects/Platform.Animation.h"
#include "platform/objects/Platform.Threading.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace Platform;
using namespace Vantrel;
using namespace CacheFakes;
using C = TMeshBufferComponent;

class AnimationCacheGl : public VantrelTest::TGlTest {
protected:
    void SetUp() override {
        TGlTest::SetUp();
        // Runs whatever an earlier test left queued for the main thread, until nothing is left, so
        // it cannot run in the middle of this bake.
        while (CheckSynchronize()) {
        }
    }

    // Reads a whole buffer object back. The read goes by target, so Bind has to put the buffer on
    // GL_ARRAY_BUFFER; this serves vertex data, not indices.
    static std::vector<uint8_t> ReadBack(TBufferObject* ABuffer) {
        std::vector<uint8_t> bytes(static_cast<size_t>(ABuffer->Size()));
        ABuffer->Bind();
        glGetBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(bytes.size()), bytes.data());
        ABuffer->Unbind();
        return bytes;
    }
};

TEST_F(AnimationCacheGl, UploadedFramesHoldTheSkinnedVertices) {
    struct TCase {
        const char* Name;
        TAnimationCachingFlags Flags;
        C Component;
    };
    const TCase cases[] = {
        {"positions", {TAnimationCachingFlag::VertexPosition}, C::Vertex},
        {"whole vertices", {TAnimationCachingFlag::AllAttributes}, C::All},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TCacheScene scene(0.5f);
        TJournal journal;
        TFakeCacheModel model(scene.Model.get(), "walk", journal);
        TObjectPtr<TAnimationCaching> caching(Create<TAnimationCaching>(scene.Model.get(), c.Flags, &model));
        scene.Walk->Cache(caching.get());
        ASSERT_EQ(scene.Walk->GetFrameCount(), 30);
        // 30 frames have 29 steps between them, so frame 0 lies at 0 s and frame 29 at the full
        // 0.5 s.
        const double frameTime = 0.5 / 29;
        for (TMeshDef* mesh : {scene.A, scene.B})
            for (int frame : {0, 13, 29}) {
                SCOPED_TRACE(mesh->GetId() + " frame " + std::to_string(frame));
                TMeshBufferObject* stored = scene.Walk->GetNextCacheFrame(mesh, frame);
                ASSERT_NE(stored, nullptr);
                ASSERT_TRUE(stored->ComponentAvailable(c.Component));
                // The time the fake skins at is summed frame by frame, as the bake steps it.
                double time = 0;
                // The bytes are compared exactly below, and 13 additions may round differently
                // from one multiplication by 13, so the sum is repeated here.
                for (int k = 1; k <= frame; ++k)
                    time += frameTime;
                TVertexBuffer expected(*mesh->GetVertexSource());
                for (int i = 0; i < expected.Length(); ++i)
                    expected.SetVertex(i, expected.GetVertex(i) + TPoint3D{float(time), 0, 0});
                std::vector<uint8_t> bytes;
                if (c.Component == C::All) {
                    bytes.assign(expected.Buffer(), expected.Buffer() + expected.Size());
                } else {
                    // A positions-only frame is packed without gaps, 12 bytes a vertex: 36 bytes
                    // for mesh "a" with 3 vertices, 48 for "b" with 4.
                    for (int i = 0; i < expected.Length(); ++i) {
                        const TPoint3D p = expected.GetVertex(i);
                        const auto* raw = reinterpret_cast<const uint8_t*>(&p);
                        bytes.insert(bytes.end(), raw, raw + sizeof p);
                    }
                }
                EXPECT_EQ(ReadBack(stored->GetComponent(c.Component)), bytes);
                // Indices and the attributes not baked come from the mesh's own GPU set.
                EXPECT_EQ(stored->StaticBuffer(), mesh->GetBufferObject());
                // The bind answers the size of the index data in bytes, not the number of indices.
                EXPECT_EQ(stored->BindStaticIndices(), int64_t(mesh->GetIndexSource()->Size()));
                stored->UnbindStaticIndices();
            }
    }
    EXPECT_EQ(VantrelTest::DrainGlErrors(), GLenum(GL_NO_ERROR));
}

} // namespace
