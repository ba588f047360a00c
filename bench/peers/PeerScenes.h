#pragma once
// The scenes every peer benchmark builds: one place for positions, materials, moves, camera, light
// and cube, so that every side (the engine's included) draws the same picture from the same numbers.
#include <unistd.h>

#include <cstdio>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace PeerBench {

// Interleaved: neighbours of different materials; Runs: the materials in eight runs; Culling: a
// field of which about 1 % is in view; OwnMaterials: every cube its own colour (a material each);
// Shadowed: cubes on a ground under a sun that casts them a shadow map.
enum class TLayout { Interleaved, Runs, Culling, OwnMaterials, Shadowed };

struct TSetup {
    int Count;
    TLayout Layout;
    // Cubes moved before every frame, spread evenly over the grid (0: a still scene).
    int Moved = 0;
};

// A scene as a game makes and runs it, one per side. The factory makes what a level stands in
// (camera, light, materials, the shared cube, the ground), not the cubes: Build places them.
class TPeerScene {
public:
    virtual ~TPeerScene() = default;
    // Makes and places every cube as a game places copies of one model: one node each over the
    // shared cube, with its material.
    virtual void Build() = 0;
    // Puts cube AIndex at ACentre.
    virtual void Place(int AIndex, const struct TVec3& ACentre) = 0;
    // Frees cube AIndex alone, the rest of the scene staying as it is (an enemy dying).
    virtual void FreeCube(int AIndex) = 0;
    // Draws one whole frame as the side's game loop would and reads the 64 x 64 RGBA pixels back
    // into Pixels (bottom row first, as glReadPixels gives them).
    virtual void Frame() = 0;
    // The cubes the side drew in the last frame by its own statistics, or -1 if it cannot tell.
    virtual int DrawnLastFrame() = 0;
    // Frees every cube node the way the side unloads a level.
    virtual void Teardown() = 0;
    // Bytes of the side's own object store in use, where it keeps one (0: none), so that the
    // memory case can tell the objects' share of the resident memory.
    virtual double ObjectStoreBytes() const { return 0; }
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
// The shadowed scene: 40 x 25 cubes of this side, this far apart, in front of a square ground
// (the cubes stand at z = 0, the camera looks along +z at them and the ground behind them); 10,000
// cubes stand 100 x 100 over the same square, 0.4 as far apart and as large.
constexpr int ShadowedColumns = 40;
constexpr float ShadowedSide = 0.016f;
constexpr float ShadowedSpacing = 0.025f;
constexpr int ShadowedDenseCount = 10000;
constexpr int ShadowedDenseColumns = 100;
constexpr float ShadowedDenseSide = 0.0064f;
constexpr float ShadowedDenseSpacing = 0.01f;
constexpr float GroundSide = 1.4f;
constexpr float GroundDepth = 0.01f;
constexpr float GroundZ = 0.04f;
constexpr int ShadowMapSize = 1024;

struct TVec3 {
    float X, Y, Z;
};

inline TVec3 CubeCentre(const TSetup& setup, int i) {
    if (setup.Layout == TLayout::Culling)
        return {(i % CullingColumns) * Spacing - 1.58f, (i / CullingColumns) * Spacing - 1.58f, 0.0f};
    if (setup.Layout == TLayout::Shadowed && setup.Count >= ShadowedDenseCount)
        return {(i % ShadowedDenseColumns) * ShadowedDenseSpacing - 0.495f,
                (i / ShadowedDenseColumns) * ShadowedDenseSpacing - 0.495f, 0.0f};
    if (setup.Layout == TLayout::Shadowed)
        return {(i % ShadowedColumns) * ShadowedSpacing - 0.4875f,
                (i / ShadowedColumns) * ShadowedSpacing - 0.3f, 0.0f};
    return {(i % 100) * Spacing - 0.495f, ((i / 100) % 100) * Spacing - 0.495f, (i / 10000) * Spacing};
}

inline float CubeSideOf(const TSetup& setup) {
    if (setup.Layout == TLayout::Shadowed)
        return setup.Count >= ShadowedDenseCount ? ShadowedDenseSide : ShadowedSide;
    return CubeSide;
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

// The diffuse colour of cube i: its own with OwnMaterials (a step of 1/255 or more from its
// neighbours', so that 8-bit sides tell them apart too), else its material's.
inline TVec3 CubeColour(const TSetup& setup, int i) {
    if (setup.Layout == TLayout::OwnMaterials)
        return {0.2f + 0.6f * float(i % 100) / 99.0f, 0.3f + 0.4f * float((i / 100) % 100) / 99.0f,
                0.9f - 0.6f * float(i % 100) / 99.0f};
    return MaterialColour(MaterialOf(setup, i));
}

// The ground's diffuse colour in the shadowed scene.
constexpr TVec3 GroundColour{0.8f, 0.8f, 0.8f};

// Whether cube i moves before every frame, and where it stands in frame AFrame (counted from 1):
// half a spacing away from the camera in odd frames, in its place in even ones.
inline bool Moves(const TSetup& setup, int i) {
    return setup.Moved > 0 && i % (setup.Count / setup.Moved) == 0;
}
inline TVec3 MovedCentre(const TSetup& setup, int i, int frame) {
    TVec3 c = CubeCentre(setup, i);
    if (frame & 1)
        c.Z += Spacing * 0.5f;
    return c;
}

// The camera sits on the z axis at -CameraDistance and looks along +z at the origin.
inline float CameraDistance(TLayout layout) {
    return layout == TLayout::Culling ? 0.38f : 1.5f;
}

// The light travels along +z, from the camera towards the grid; the shadowed scene's sun comes
// in at a slant (x and y grow along it), so that each cube's shadow falls beside it on the ground.
inline TVec3 LightDirection(TLayout layout) {
    if (layout == TLayout::Shadowed)
        return {0.3713907f, 0.3713907f, 0.8509035f}; // (0.4, 0.4, 1) normalized
    return {0.0f, 0.0f, 1.0f};
}

// A case's name in every side's benchmarks and pictures: "interleaved/1000", "moved-2000/10000".
inline std::string CaseName(const TSetup& setup) {
    std::string layout;
    switch (setup.Layout) {
    case TLayout::Interleaved:
        layout = "interleaved";
        break;
    case TLayout::Runs:
        layout = "runs";
        break;
    case TLayout::Culling:
        layout = "culling";
        break;
    case TLayout::OwnMaterials:
        layout = "own-materials";
        break;
    case TLayout::Shadowed:
        layout = "shadowed";
        break;
    }
    if (setup.Moved > 0)
        layout = setup.Moved == setup.Count ? "moved-all" : "moved-" + std::to_string(setup.Moved);
    return layout + "/" + std::to_string(setup.Count);
}

// The frame cases every side runs (a side without shadow maps leaves the shadowed one out).
inline const std::vector<TSetup>& FrameCases() {
    static const std::vector<TSetup> cases{{1000, TLayout::Interleaved},
                                           {10000, TLayout::Interleaved},
                                           {10000, TLayout::Runs},
                                           {100000, TLayout::Culling},
                                           {10000, TLayout::Interleaved, 2000},
                                           {10000, TLayout::Interleaved, 10000},
                                           {10000, TLayout::OwnMaterials},
                                           {1000, TLayout::Shadowed},
                                           {10000, TLayout::Shadowed}};
    return cases;
}
// Building, freeing one by one and the resident memory a cube: counts of interleaved cubes.
inline constexpr std::array<int, 1> BuildCounts{10000};
inline constexpr std::array<int, 1> FreeCounts{10000};
inline constexpr std::array<int, 2> TeardownCounts{10000, 100000};
inline constexpr std::array<int, 2> MemoryCounts{10000, 100000};

// The order cubes are freed in one by one: a stride through the grid, neither first to last nor
// last to first (7919 is prime, so every cube comes once).
inline int FreeOrder(int count, int k) {
    return int(static_cast<long long>(k) * 7919 % count);
}

// The process's resident memory in bytes.
inline long ResidentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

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

// Writes a read-back frame (bottom row first) as a PNG, top row first; false on failure.
bool WritePicture(const std::string& path, const std::vector<unsigned char>& pixels);

} // namespace PeerBench
