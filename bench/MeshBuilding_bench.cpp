// Mesh building and skin weights.
// - Corners through the vertex cache (build, de-duplicate, triangles, index map) on 1M triangles
//   whose corners repeat an earlier corner 30 % of the time, beside a std::unordered_map keyed on
//   the corner's raw attribute bytes (position, normal, texture point) doing the same
//   de-duplication. items_per_second is corners per second.
// - Weight normalisation and the attachment check on a 50k-vertex skin of 60 joints (four joints
//   per vertex), beside a raw loop that sums every vertex's weights in one pass over the pairs and
//   scales them (the floor of the same work).
#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "lib/definitions/Vantrel.DefTypes.Skinning.h"
#include "lib/definitions/Vantrel.DefTypes.VertexCache.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <random>
#include <string_view>
#include <unordered_map>
#include <vector>

using namespace Platform;
using namespace Vantrel;

namespace {

// Three corners each, so every iteration of the two corner benchmarks handles 3,000,000 corners.
constexpr int TRIANGLES = 1'000'000;

struct TCornerInput {
    // Flat arrays: three floats per position and per normal, two per texture point. An index in
    // Corners has to be multiplied by that width to find its first float.
    std::vector<float> Positions, Normals, Texture;
    std::vector<std::array<int32_t, 3>> Corners; // position, normal, texture index per corner
};

const TCornerInput& Input() {
    // Built once by the lambda and shared by both corner benchmarks, so they see the same corners
    // in the same order.
    static const TCornerInput input = [] {
        TCornerInput in;
        std::mt19937 random(7);
        std::uniform_real_distribution<float> value(-100, 100);
        std::uniform_real_distribution<float> chance(0, 1);
        const int corners = TRIANGLES * 3;
        in.Corners.reserve(corners);
        for (int c = 0; c < corners; ++c) {
            // The first 17 corners, 0 to 16, are new without a draw from chance, since the left
            // test fails first. After that about three in ten are repeats.
            if (c > 16 && chance(random) < 0.3f) {
                // One of the last few thousand corners again, as a neighbouring triangle would.
                std::uniform_int_distribution<int> back(1, std::min(c, 4096));
                // Each pass of the loop appends one corner, so Corners holds c entries here. The
                // step back is 1 to min(c, 4096), which keeps the index valid: c = 17 reaches
                // 0..16, c = 5000 reaches 904..4999. The entry copied may itself be a repeat.
                in.Corners.push_back(in.Corners[c - back(random)]);
                continue;
            }
            // The number of distinct corners made so far, taken before the new floats are added.
            // It lags behind c once repeats occur.
            const int32_t index = static_cast<int32_t>(in.Positions.size() / 3);
            for (int k = 0; k < 3; ++k) {
                in.Positions.push_back(value(random));
                in.Normals.push_back(value(random));
            }
            in.Texture.push_back(value(random));
            in.Texture.push_back(value(random));
            // A new corner has its own position, normal and texture point, all under one number,
            // so two corners are equal exactly when their indices are.
            in.Corners.push_back({index, index, index});
        }
        return in;
    }();
    return input;
}

// Turns the three indices into the cache's corner id: one texture set in slot 0, and -1 for the
// tangent because the benchmark gives the cache no tangent source.
TVertexID CornerId(const std::array<int32_t, 3>& ACorner) {
    TVertexID id;
    id.Position = ACorner[0];
    id.Normal = ACorner[1];
    id.Textures.Count = 1;
    id.Textures.Indices[0] = ACorner[2];
    id.Tangent = -1;
    return id;
}

void BM_VertexCacheCorners(benchmark::State& AState) {
    const TCornerInput& in = Input();
    size_t vertices = 0;
    for (auto _ : AState) {
        // A new cache per iteration, so setting the sources, growing the storage and tearing it
        // down are all part of the measured time.
        TVertexCache cache;
        cache.SetPositionSource(in.Positions);
        cache.SetNormalSource(in.Normals);
        // Set 0 matches the slot filled by CornerId, and 2 matches the two floats Input stores per
        // texture point.
        cache.SetTextureSource(0, in.Texture, false, 2);
        // Each AddTriangle call returns the offset that the next one must be given, so the
        // triangles have to be added in sequence. A new cache starts again at 0.
        uint32_t offset = 0;
        for (size_t c = 0; c < in.Corners.size(); c += 3)
            offset = cache.AddTriangle(
                offset, {CornerId(in.Corners[c]), CornerId(in.Corners[c + 1]), CornerId(in.Corners[c + 2])},
                cache.GetVertices(), cache.GetIndices(), TVertexOrder::CCW);
        vertices = cache.GetVertices().size();
    }
    // Counts corners, not triangles, on both sides of the comparison. The vertices counter shows
    // how many remained after de-duplication.
    AState.SetItemsProcessed(int64_t(AState.iterations()) * int64_t(in.Corners.size()));
    AState.counters["vertices"] = double(vertices);
}
// The iteration count is fixed at two instead of being left to the library's time-based choice, as
// one iteration already covers all three million corners.
BENCHMARK(BM_VertexCacheCorners)->Unit(benchmark::kMillisecond)->Iterations(2);

// Eight floats with no padding between them, so comparing the 32 bytes compares just the
// attributes. A byte comparison does tell 0.0 from -0.0.
struct TRawVertex {
    float Position[3];
    float Normal[3];
    float Texture[2];
};

// The anchor: the same vertices, de-duplicated by their raw bytes in a std::unordered_map.
void BM_UnorderedMapCorners(benchmark::State& AState) {
    const TCornerInput& in = Input();
    size_t vertices = 0;
    for (auto _ : AState) {
        std::unordered_map<std::string_view, uint32_t> index;
        std::vector<TRawVertex> list;
        // The map's keys are views into this vector's memory. Room for the worst case, every
        // corner distinct, means it never reallocates; without that, growing would leave all
        // earlier keys dangling.
        list.reserve(in.Corners.size());
        std::vector<uint32_t> triangles;
        triangles.reserve(in.Corners.size());
        for (const auto& corner : in.Corners) {
            TRawVertex v;
            std::memcpy(v.Position, &in.Positions[size_t(corner[0]) * 3], sizeof v.Position);
            std::memcpy(v.Normal, &in.Normals[size_t(corner[1]) * 3], sizeof v.Normal);
            std::memcpy(v.Texture, &in.Texture[size_t(corner[2]) * 2], sizeof v.Texture);
            // The vertex is stored before the lookup, so that a key which turns out to be new
            // already points at its lasting place.
            list.push_back(v);
            const std::string_view key(reinterpret_cast<const char*>(&list.back()), sizeof(TRawVertex));
            // The id offered is the slot just filled: with five vertices present the sixth gets 5.
            // If the key exists, try_emplace leaves the old entry and its view alone.
            const auto [it, added] = index.try_emplace(key, uint32_t(list.size() - 1));
            // On a repeat the map still views the earlier copy, so the one just appended can go.
            // After this, list holds distinct vertices only, and it->second is the right id in
            // both cases.
            if (!added)
                list.pop_back();
            triangles.push_back(it->second);
        }
        vertices = list.size();
        benchmark::DoNotOptimize(triangles.data());
    }
    AState.SetItemsProcessed(int64_t(AState.iterations()) * int64_t(in.Corners.size()));
    AState.counters["vertices"] = double(vertices);
}
BENCHMARK(BM_UnorderedMapCorners)->Unit(benchmark::kMillisecond)->Iterations(2);

constexpr int SKIN_VERTICES = 50'000;
// The joint choice in TSkinInput works in blocks of four, so this has to stay a multiple of four,
// or the highest block would run past the last joint.
constexpr int SKIN_JOINTS = 60;

struct TSkinInput {
    std::unique_ptr<TModelDef> Model = std::make_unique<TModelDef>(nullptr, nullptr);
    // Reached through the controller of the model that Model holds; this struct does not delete
    // it.
    TSkinDef* Skin = nullptr;
    std::vector<std::vector<float>> Weights; // per linked reference, before normalisation

    TSkinInput() {
        auto* mesh = new TMeshDef(Model.get());
        mesh->SetId("body");
        // Only the vertex count matters here: the buffer has positions alone, and none are filled
        // in.
        TVertexBuffer vertices(TVertexFormats{TVertexFormat::Vertex}, SKIN_VERTICES);
        mesh->SetVertices(&vertices);
        Model->AddMesh(mesh);
        auto* armature = new TArmatureDef(Model.get());
        Model->AddArmature(armature);
        auto* controller = new TControllerDef(mesh);
        Model->AddController(controller);
        Skin = new TSkinDef(controller);
        controller->SetSkin(Skin);
        std::vector<TJointDef*> joints;
        auto* root = new TJointDef(armature);
        root->SetId("j0");
        armature->SetRoot(root);
        joints.push_back(root);
        // The joints form a binary tree: 1 and 2 hang from 0, 3 and 4 from 1, and 59 from 29. A
        // parent's number is smaller than its child's, so it is already in the list.
        for (int j = 1; j < SKIN_JOINTS; ++j) {
            auto* joint = new TJointDef(armature);
            joint->SetId("j" + std::to_string(j));
            joint->SetParent(joints[(j - 1) / 2]);
            joints[(j - 1) / 2]->AddJoint(joint);
            joints.push_back(joint);
        }
        Skin->AddSkeleton(new TJointRefDef(root, controller, true));
        // All sixty joints are linked, because the filling loop below indexes the linked
        // references by joint number up to 59.
        for (TJointDef* joint : joints)
            Skin->LinkJoint(joint);
        std::mt19937 random(11);
        std::uniform_int_distribution<int> pick(0, SKIN_JOINTS - 1);
        std::uniform_real_distribution<float> weight(0.05f, 1.0f);
        for (int v = 0; v < SKIN_VERTICES; ++v)
            for (int k = 0; k < 4; ++k) {
                // Integer division picks a block start from 0 to 56 and k is added: a pick of 37
                // with k = 2 gives 38. The block is drawn anew for each k, but the remainder by
                // four is k, so no joint repeats within a vertex.
                const int j = (pick(random) / 4) * 4 + k; // four distinct joints
                Skin->GetLinkedJoints()[j]->GetIndices().push_back(v);
                // Indices and weights are parallel lists, so both get an entry. Weights start at
                // 0.05, which keeps a vertex's sum at 0.2 or more and the later division away from
                // zero.
                Skin->GetLinkedJoints()[j]->GetWeights().push_back(weight(random));
            }
        // Taken after the filling is complete, as Reset brings back exactly these values.
        for (const auto& reference : Skin->GetLinkedJoints())
            Weights.push_back(reference->GetWeights());
    }

    // Restores the weights only, since the benchmarks never change the indices. Without it a
    // second iteration would normalise weights that already sum to one.
    void Reset() {
        for (size_t r = 0; r < Weights.size(); ++r)
            Skin->GetLinkedJoints()[r]->GetWeights() = Weights[r];
    }
};

// One skin shared by the three benchmarks and returned as non-const, because they write to its
// weights. Each resets it before use, so the order they run in does not matter.
TSkinInput& Skin() {
    static TSkinInput input;
    return input;
}

void BM_SkinNormalize(benchmark::State& AState) {
    TSkinInput& in = Skin();
    for (auto _ : AState) {
        // Copying the weights back is kept off the clock; only the normalisation is timed.
        AState.PauseTiming();
        in.Reset();
        AState.ResumeTiming();
        in.Skin->NormalizeJointVertexWeights(1e-5f);
    }
    AState.SetItemsProcessed(int64_t(AState.iterations()) * SKIN_VERTICES);
}
BENCHMARK(BM_SkinNormalize)->Unit(benchmark::kMillisecond);

void BM_SkinCheck(benchmark::State& AState) {
    TSkinInput& in = Skin();
    in.Reset();
    // Prepared once outside the loop, so the check runs on the same normalised weights in every
    // iteration.
    in.Skin->NormalizeJointVertexWeights(1e-5f);
    int result = 0;
    for (auto _ : AState)
        benchmark::DoNotOptimize(result = in.Skin->CheckMeshVerticesToBeAttachedCorrectly(1e-5f));
    // Zero stands for a pass. Any other result marks the run as failed, so a time for a check that
    // found errors is not reported as a normal one.
    if (result != 0)
        AState.SkipWithError("the normalised skin should pass the check");
    AState.SetItemsProcessed(int64_t(AState.iterations()) * SKIN_VERTICES);
}
BENCHMARK(BM_SkinCheck)->Unit(benchmark::kMillisecond);

// The floor: one pass summing each vertex's weights into a dense array, one pass scaling them.
void BM_SkinRawLoopFloor(benchmark::State& AState) {
    TSkinInput& in = Skin();
    for (auto _ : AState) {
        AState.PauseTiming();
        in.Reset();
        AState.ResumeTiming();
        // Allocating and zeroing the sums is inside the timed part.
        std::vector<float> sums(SKIN_VERTICES, 0.0f);
        for (const auto& reference : in.Skin->GetLinkedJoints()) {
            const auto& indices = reference->GetIndices();
            const auto& weights = reference->GetWeights();
            for (size_t j = 0; j < indices.size(); ++j)
                sums[indices[j]] += weights[j];
        }
        // This pass cannot be merged with the first: a vertex's four weights lie in different
        // references, so its sum is complete only after all of them were read. Weights 0.2, 0.4,
        // 0.6 and 0.8 sum to 2 and become 0.1, 0.2, 0.3 and 0.4.
        for (const auto& reference : in.Skin->GetLinkedJoints()) {
            const auto& indices = reference->GetIndices();
            auto& weights = reference->GetWeights();
            for (size_t j = 0; j < indices.size(); ++j)
                weights[j] = static_cast<float>(weights[j] / double(sums[indices[j]]));
        }
        benchmark::DoNotOptimize(sums.data());
    }
    // Items are vertices, not pairs: 50,000 per iteration although 200,000 weights are touched.
    AState.SetItemsProcessed(int64_t(AState.iterations()) * SKIN_VERTICES);
}
BENCHMARK(BM_SkinRawLoopFloor)->Unit(benchmark::kMillisecond);

} // namespace
