/*
 * Shrinks an indexed triangle mesh in a fixed chain: merge vertices, drop degenerate triangles,
 * drop replicas at high ratios, then simplify towards a target count, losslessly, or both.
 * DecimateMesh drives the chain and edits the mesh in place, so each step works on what the
 * previous one left. The two index clean-ups share a pattern: copy the indices out, judge each
 * triangle on the copy, and write the survivors back through KeepTriangles.
 */
#include "lib/utils/Vantrel.Utils.Reduction.h"

#include "lib/utils/Vantrel.Utils.Reduction.Simplify.h"
#include "lib/utils/Vantrel.Utils.Reduction.Unify.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace Vantrel {

using Platform::TIndexBuffer;
using Platform::TMeshData;

namespace {

// Returns a copy, because KeepTriangles resizes the buffer before it writes the surviving
// triangles.
std::vector<uint32_t> ReadIndices(const TIndexBuffer& AIndices) {
    std::vector<uint32_t> v(static_cast<size_t>(AIndices.Length()));
    for (int i = 0; i < AIndices.Length(); ++i)
        v[size_t(i)] = AIndices.GetIndex(i);
    return v;
}

// Keeps the whole triangles for which AKeep(triangle number) holds, in order.
template <typename F>
void KeepTriangles(TIndexBuffer& AIndices, const std::vector<uint32_t>& ASource, F&& AKeep) {
    // Integer division: one or two indices left over after the last whole triangle are not carried
    // over.
    const int n = int(ASource.size() / 3);
    // The first pass only counts, so the buffer is sized once; AKeep must therefore give the same
    // answer for a triangle in both passes.
    int k = 0;
    for (int t = 0; t < n; ++t)
        if (AKeep(t))
            ++k;
    AIndices.SetLength(3 * k);
    int w = 0;
    for (int t = 0; t < n; ++t)
        if (AKeep(t))
            for (int j = 0; j < 3; ++j)
                AIndices.SetIndex(w++, ASource[size_t(3 * t + j)]);
}

// Share removed, as a percentage: 200 before and 50 after give 75%. ABefore must not be 0, which
// DecimateMesh ensures by rejecting meshes with fewer than 3 vertices or no whole triangle.
std::string Reduction(int ABefore, int AAfter) {
    return Platform::FloatToStr(100.0 - double(AAfter) / double(ABefore) * 100.0) + "%";
}

} // namespace

int TVantrelReduction::RemoveDegenerateTriangles(TIndexBuffer& AIndices) {
    const std::vector<uint32_t> source = ReadIndices(AIndices);
    const int n = int(source.size() / 3);
    auto degenerate = [&](int t) {
        const uint32_t a = source[size_t(3 * t)], b = source[size_t(3 * t + 1)],
                       c = source[size_t(3 * t + 2)];
        return a == b || b == c || a == c;
    };
    int removed = 0;
    for (int t = 0; t < n; ++t)
        removed += degenerate(t) ? 1 : 0;
    // An all-degenerate buffer stays as it is, so that a caller never gets an empty mesh from here.
    if (removed == 0 || removed == n)
        return 0;
    KeepTriangles(AIndices, source, [&](int t) { return !degenerate(t); });
    return removed;
}

int TVantrelReduction::RemoveReplicatedTriangles(TIndexBuffer& AIndices) {
    const std::vector<uint32_t> source = ReadIndices(AIndices);
    const int n = int(source.size() / 3);
    if (n < 2)
        return 0;
    // Key: lowest, middle, highest index and the winding flag. Equal keys are replicas of the
    // first triangle with that key, which a hash set finds without the pairwise comparison.
    struct KeyHash {
        // Collisions cost only time, as the set still compares the full keys.
        size_t operator()(const std::array<uint64_t, 2>& k) const {
            return std::hash<uint64_t>()(k[0] * 0x9E3779B97F4A7C15ull ^ k[1]);
        }
    };
    std::unordered_set<std::array<uint64_t, 2>, KeyHash> seen;
    seen.reserve(size_t(n));
    std::vector<char> replicated(static_cast<size_t>(n), 0);
    int removed = 0;
    for (int t = 0; t < n; ++t) {
        const uint32_t c[3] = {source[size_t(3 * t)], source[size_t(3 * t + 1)], source[size_t(3 * t + 2)]};
        const int lowAt = int(std::min_element(c, c + 3) - c);
        const uint32_t lo = c[lowAt];
        const uint32_t hi = std::max(c[0], std::max(c[1], c[2]));
        // The sum may wrap around at 32 bits, but the subtractions wrap it back, so the middle
        // index is still exact.
        const uint32_t mid = c[0] + c[1] + c[2] - lo - hi;
        // With three distinct indices the one after the lowest is always larger, so both windings
        // get flag 1: (5, 2, 9) and (9, 2, 5) both become 2, 5, 9 with flag 1, and the later one
        // goes.
        const bool winding = int64_t(c[(lowAt + 1) % 3]) - int64_t(lo) > 0;
        // Lowest and highest take 32 bits each of the first word; the middle one is shifted to
        // leave bit 0 for the flag, so different combinations never share a key.
        const std::array<uint64_t, 2> key = {uint64_t(lo) << 32 | hi,
                                             uint64_t(mid) << 1 | (winding ? 1u : 0u)};
        if (!seen.insert(key).second) {
            replicated[size_t(t)] = 1;
            ++removed;
        }
    }
    // The first triangle of each group stays, so this step cannot empty the buffer.
    if (removed > 0)
        KeepTriangles(AIndices, source, [&](int t) { return !replicated[size_t(t)]; });
    return removed;
}

void TVantrelReduction::DecimateMesh(TMeshData& AMesh, float ARatio, float AAggressiveness,
                                     float ATolerance) {
    // Taken before any step runs: the target and the logged percentages both refer to the mesh as
    // it came in.
    const int verticesBefore = AMesh.VertexBuffer().Length();
    const int indicesBefore = AMesh.IndexBuffer().Length();
    Platform::Log::d(Platform::Format("DecimateMesh() : before decimating > vertices=%d, indices=%d",
                                      {verticesBefore, indicesBefore}));
    const int triangles = indicesBefore / 3;
    // The product is a single, so 1000 × 0.0005 is exactly the tie 0.5, which goes to the even 0.
    // A ratio that gives no finite target counts as unusable.
    const float product = float(triangles) * ARatio;
    const double wanted = std::nearbyint(double(product));
    // -1 marks an unusable target. 1000 triangles at ratio 0.25 give 250.
    const int target = std::isfinite(wanted) && wanted <= double(INT32_MAX) ? int(wanted) : -1;
    try {
        if (target < 0 || triangles < 1 || verticesBefore < 3)
            throw Platform::Exception("DecimateMesh() : unable to decimate mesh");
        UnifyVertices(AMesh, ATolerance);
        // Also catches triangles that arrived with repeated indices when no vertices were merged,
        // as with a negative tolerance.
        if (int removed = RemoveDegenerateTriangles(AMesh.IndexBuffer()); removed > 0)
            Platform::Log::d(Platform::Format(" Removed %d degenerate triangles", {removed}));
        if (ARatio >= 3.0f) {
            const int removed = RemoveReplicatedTriangles(AMesh.IndexBuffer());
            Platform::Log::d(Platform::Format(" Removed %d replicated triangles", {removed}));
        }
        // Below ratio 1 both simplifiers run, at exactly 1 only the lossless one, above 1 only the
        // targeted one.
        if (ARatio != 1.0f)
            SimplifyMesh(AMesh, target, AAggressiveness, true);
        else
            Platform::Log::d("Lossless compression only");
        if (ARatio <= 1.0f)
            SimplifyMeshLossless(AMesh);
        const int verticesAfter = AMesh.VertexBuffer().Length();
        const int indicesAfter = AMesh.IndexBuffer().Length();
        Platform::Log::d(
            Platform::Format("DecimateMesh() : after decimating > vertices=%d (-%s), indices=%d (-%s)",
                             {verticesAfter, Reduction(verticesBefore, verticesAfter), indicesAfter,
                              Reduction(indicesBefore, indicesAfter)}));
    } catch (const Platform::Exception& e) {
        // Adds the prefix to the error raised above as well. The mesh is not rolled back, so it
        // may hold the result of the steps already done.
        throw Platform::Exception("failed to decimate mesh: " + e.Message());
    }
}

} // namespace Vantrel
