// Meshes for the geometry and reduction tests: terrain-like grids and a closed sphere.
#pragma once

#include "platform/scene3d/Platform.MeshData.h"

#include <cmath>
#include <map>
#include <memory>
#include <utility>

namespace MeshFixtures {

using Platform::TIndexFormat;
using Platform::TMeshData;
using Platform::TPoint3D;
using Platform::TVertexFormat;
using Platform::TVertexFormats;

inline TVertexFormats TerrainFormat() {
    return {TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0};
}

// An ACells × ACells grid of quads in the XZ plane over [0, 1]², two triangles per quad, heights
// from AHeight(x, z). Each vertex's texture coordinate is its (x, z), so attributes can be traced.
template <typename F>
std::unique_ptr<TMeshData> Grid(int ACells, F&& AHeight, TIndexFormat AIndexFormat = TIndexFormat::UInt32) {
    // ACells must be at least 1, since coordinates are divided by it. The largest index is side *
    // side - 1 and has to fit the chosen index format.
    auto mesh = std::make_unique<TMeshData>(TerrainFormat(), AIndexFormat);
    const int side = ACells + 1;
    auto& vb = mesh->VertexBuffer();
    // The buffer is sized before the loops because vertices are written by position. For ACells =
    // 2, side is 3, giving 9 vertices at 0, 0.5 and 1 along each axis.
    vb.SetLength(side * side);
    for (int z = 0; z < side; ++z)
        for (int x = 0; x < side; ++x) {
            const float fx = float(x) / float(ACells), fz = float(z) / float(ACells);
            vb.SetVertex(z * side + x, {fx, AHeight(fx, fz), fz});
            // The same normal is stored whatever AHeight returns; it does not follow the slope.
            vb.SetNormal(z * side + x, {0, -1, 0});
            vb.SetTexCoord(0, z * side + x, {fx, fz});
        }
    auto& ib = mesh->IndexBuffer();
    ib.SetLength(ACells * ACells * 6);
    int k = 0;
    for (int z = 0; z < ACells; ++z)
        for (int x = 0; x < ACells; ++x) {
            // a and b lie on row z, c and d on the next. With ACells = 2 the first quad is 0, 1,
            // 3, 4 and yields 0 3 1, 1 3 4. The triangles run along their shared edge b-c in
            // opposite directions, which keeps their winding the same.
            const uint32_t a = uint32_t(z * side + x), b = a + 1, c = a + uint32_t(side), d = c + 1;
            for (uint32_t i : {a, c, b, b, c, d})
                ib.SetIndex(k++, i);
        }
    return mesh;
}

inline std::unique_ptr<TMeshData> FlatGrid(int ACells, TIndexFormat AIndexFormat = TIndexFormat::UInt32) {
    return Grid(
        ACells, [](float, float) { return 0.0f; }, AIndexFormat);
}

// Smooth hills, like a height map picture gives.
inline std::unique_ptr<TMeshData> TerrainGrid(int ACells, TIndexFormat AIndexFormat = TIndexFormat::UInt32) {
    return Grid(
        ACells,
        [](float x, float z) {
            // Heights stay within 0.11 of zero, the sum of the two amplitudes.
            return 0.08f * std::sin(6.0f * x) * std::cos(5.0f * z) + 0.03f * std::sin(17.0f * x * z);
        },
        AIndexFormat);
}

// A closed UV sphere with shared vertices (poles are single vertices).
inline std::unique_ptr<TMeshData> Sphere(int ARings, int ASegments, float ARadius = 1.0f) {
    auto mesh = std::make_unique<TMeshData>(TerrainFormat(), TIndexFormat::UInt32);
    auto& vb = mesh->VertexBuffer();
    // Only the rings between the poles have ASegments vertices. With 4 rings and 8 segments that
    // is 24, plus the poles at 24 and 25. A closed surface needs at least 2 rings and 3 segments.
    const int ringVertices = (ARings - 1) * ASegments;
    vb.SetLength(ringVertices + 2);
    const float pi = 3.14159265358979f;
    for (int r = 1; r < ARings; ++r)
        for (int s = 0; s < ASegments; ++s) {
            const float th = pi * float(r) / float(ARings), ph = 2 * pi * float(s) / float(ASegments);
            const TPoint3D p{ARadius * std::sin(th) * std::cos(ph), ARadius * std::cos(th),
                             ARadius * std::sin(th) * std::sin(ph)};
            vb.SetVertex((r - 1) * ASegments + s, p);
            // The centre is the origin, so position over radius is the outward unit normal.
            vb.SetNormal((r - 1) * ASegments + s, p / ARadius);
        }
    const int top = ringVertices, bottom = ringVertices + 1;
    vb.SetVertex(top, {0, ARadius, 0});
    vb.SetVertex(bottom, {0, -ARadius, 0});
    std::vector<uint32_t> idx;
    // The modulo joins the last segment to the first: with 8 segments, at(1, 8) is at(1, 0).
    // Without it the seam would point at the next ring's vertices.
    auto at = [&](int r, int s) { return uint32_t((r - 1) * ASegments + (s % ASegments)); };
    for (int s = 0; s < ASegments; ++s) {
        idx.insert(idx.end(), {uint32_t(top), at(1, s + 1), at(1, s)});
        // The segment order is swapped against the top cap so that both caps wind outward.
        idx.insert(idx.end(), {uint32_t(bottom), at(ARings - 1, s), at(ARings - 1, s + 1)});
    }
    // Bands between neighbouring rings; with 2 rings there are none, and both caps share the
    // single ring.
    for (int r = 1; r + 1 < ARings; ++r)
        for (int s = 0; s < ASegments; ++s) {
            idx.insert(idx.end(), {at(r, s), at(r, s + 1), at(r + 1, s)});
            idx.insert(idx.end(), {at(r, s + 1), at(r + 1, s + 1), at(r + 1, s)});
        }
    auto& ib = mesh->IndexBuffer();
    ib.SetLength(int(idx.size()));
    for (size_t i = 0; i < idx.size(); ++i)
        ib.SetIndex(int(i), idx[i]);
    return mesh;
}

// Number of triangles sharing each undirected edge.
inline std::map<std::pair<uint32_t, uint32_t>, int> EdgeUse(const TMeshData& AMesh) {
    std::map<std::pair<uint32_t, uint32_t>, int> use;
    const auto& ib = AMesh.IndexBuffer();
    for (int t = 0; t + 2 < ib.Length(); t += 3)
        for (int j = 0; j < 3; ++j) {
            // The modulo closes the triangle, taking corner 2 back to corner 0.
            uint32_t a = ib.GetIndex(t + j), b = ib.GetIndex(t + (j + 1) % 3);
            // Neighbours run along a shared edge in opposite directions, so the smaller index goes
            // first to give both the same key. Every edge of a closed sphere then counts 2, while
            // a grid's border edges count 1. Keys are indices, so vertices that merely coincide in
            // position are separate.
            if (a > b)
                std::swap(a, b);
            ++use[{a, b}];
        }
    return use;
}

} // namespace MeshFixtures
