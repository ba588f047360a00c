#pragma once
// The scene every peer benchmark builds: one place for positions, materials, camera and cube, so
// that every side (the engine's included) draws the same picture from the same numbers.
#include <malloc.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace PeerBench {

enum class TLayout { Interleaved, Runs, Culling };

struct TSetup {
    int Count;
    TLayout Layout;
};

class TPeerScene {
public:
    virtual ~TPeerScene() = default;
    // Draws one frame and reads the 64 x 64 RGBA pixels back into Pixels (bottom row first, as
    // glReadPixels gives them).
    virtual void Frame() = 0;
    // The cubes the peer drew in the last frame by its own statistics, or -1 if it cannot tell.
    virtual int DrawnLastFrame() = 0;
    // Frees every cube node the way the peer unloads a level.
    virtual void Teardown() = 0;
    std::vector<unsigned char> Pixels = std::vector<unsigned char>(64 * 64 * 4);
};

constexpr int FrameSize = 64;
constexpr int MaterialCount = 8;
constexpr float CubeSide = 0.008f;
constexpr float Spacing = 0.01f;
constexpr int CullingColumns = 317;
constexpr float FieldOfViewY = 45.0f; // degrees
constexpr float NearPlane = 0.1f;
constexpr float FarPlane = 100.0f;

struct TVec3 {
    float X, Y, Z;
};

inline TVec3 CubeCentre(const TSetup& setup, int i) {
    if (setup.Layout == TLayout::Culling)
        return {(i % CullingColumns) * Spacing - 1.58f, (i / CullingColumns) * Spacing - 1.58f, 0.0f};
    return {(i % 100) * Spacing - 0.495f, ((i / 100) % 100) * Spacing - 0.495f, (i / 10000) * Spacing};
}

inline int MaterialOf(const TSetup& setup, int i) {
    if (setup.Layout == TLayout::Runs)
        // 64-bit product: i * 8 overflows nothing at these counts, but the layout must not
        // depend on that.
        return int(static_cast<long long>(i) * MaterialCount / setup.Count);
    return i % MaterialCount;
}

// Diffuse colour of material k (RGB, 0..1); ambient and specular are black everywhere.
inline TVec3 MaterialColour(int k) {
    return {0.2f + 0.1f * k, 0.5f, 0.9f - 0.1f * k};
}

// The camera sits on the z axis at -CameraDistance and looks along +z at the origin.
inline float CameraDistance(TLayout layout) {
    return layout == TLayout::Culling ? 0.38f : 1.5f;
}

// The light travels along +z, from the camera towards the grid.
constexpr TVec3 LightDirection{0.0f, 0.0f, 1.0f};

inline const char* LayoutName(TLayout layout) {
    switch (layout) {
    case TLayout::Interleaved:
        return "interleaved";
    case TLayout::Runs:
        return "runs";
    case TLayout::Culling:
        return "culling";
    }
    return "?";
}

// The five frame cases and the two teardown sizes every peer runs.
inline const std::array<TSetup, 4>& FrameCases() {
    static const std::array<TSetup, 4> cases{{{1000, TLayout::Interleaved},
                                              {10000, TLayout::Interleaved},
                                              {10000, TLayout::Runs},
                                              {100000, TLayout::Culling}}};
    return cases;
}
inline constexpr std::array<int, 2> TeardownCounts{10000, 100000};

// A unit cube centred on the origin with one normal per face: 24 vertices (position, normal)
// and 36 indices, counter-clockwise seen from outside in a right-handed frame (OpenGL's default
// front faces). Peers with the other convention reverse each triangle.
struct TCubeVertex {
    float Position[3];
    float Normal[3];
};

inline const std::array<TCubeVertex, 24>& CubeVertices() {
    static const std::array<TCubeVertex, 24> vertices = [] {
        std::array<TCubeVertex, 24> v{};
        // Per face two in-plane axes u, w with u x w the outward normal, so that the corners
        // listed (-,-) (+,-) (+,+) (-,+) wind counter-clockwise seen from outside.
        const float corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
        int n = 0;
        for (int axis = 0; axis < 3; ++axis)
            for (int side = 0; side < 2; ++side) {
                const float s = side == 0 ? 1.0f : -1.0f;
                // On a negative face the in-plane axes swap so the winding stays outward.
                const int u = side == 0 ? (axis + 1) % 3 : (axis + 2) % 3;
                const int w = side == 0 ? (axis + 2) % 3 : (axis + 1) % 3;
                for (const auto& c : corners) {
                    TCubeVertex& vertex = v[n++];
                    vertex.Position[axis] = 0.5f * s;
                    vertex.Position[u] = c[0];
                    vertex.Position[w] = c[1];
                    vertex.Normal[0] = vertex.Normal[1] = vertex.Normal[2] = 0.0f;
                    vertex.Normal[axis] = s;
                }
            }
        return v;
    }();
    return vertices;
}

inline const std::array<unsigned short, 36>& CubeIndices() {
    static const std::array<unsigned short, 36> indices = [] {
        std::array<unsigned short, 36> i{};
        for (int face = 0; face < 6; ++face) {
            const unsigned short b = static_cast<unsigned short>(face * 4);
            const unsigned short quad[6] = {
                b, static_cast<unsigned short>(b + 1), static_cast<unsigned short>(b + 2),
                b, static_cast<unsigned short>(b + 2), static_cast<unsigned short>(b + 3)};
            for (int k = 0; k < 6; ++k)
                i[face * 6 + k] = quad[k];
        }
        return i;
    }();
    return indices;
}

// Fixes glibc's allocator thresholds for the whole run. By default they adapt to what was freed
// before: after a small scene, the frames of a larger one kept giving their memory back to the
// system and faulting it in again, every frame (OSG: 250 ms a frame instead of 37, Irrlicht 130
// instead of 40, at 10,000 cubes), depending only on which benchmark ran first. Every side,
// the engine's included, calls this first thing in main.
inline void SteadyAllocator() {
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

// Writes a read-back frame (bottom row first) as a PNG, top row first; false on failure.
bool WritePicture(const std::string& path, const std::vector<unsigned char>& pixels);

} // namespace PeerBench
