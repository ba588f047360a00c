// Builders of terrain geometry into platform mesh data: a grid plane spanning -0.5..0.5 in X and
// Z (optionally with a reversed back side) and a sphere of diameter 1, each optionally displaced
// by the red channel of a picture. The platform's Y axis points down, so "up" is -Y: a plane's
// normals are (0, -1, 0) and a height h moves a vertex to y = -h.
//
// Resolutions below 1 (below 2 for the sphere's rows) are taken as the least that builds a
// mesh, so no division by zero reaches a vertex.
#pragma once

#include "platform/runtime/Platform.SysUtils.h"

#include <string>

namespace Platform {
class TBitmap;
class TMeshData;
} // namespace Platform

namespace Vantrel {

// Runs AProc; a platform exception comes back as a new one with APrefix in front of its message
// (so nested operations nest their prefixes), other exceptions pass unchanged.
template <class F> void WithTerrainPrefix(const char* APrefix, F&& AProc) {
    try {
        AProc();
    } catch (const Platform::Exception& e) {
        throw Platform::Exception(std::string(APrefix) + e.what());
    }
}

struct TVantrelTerrainHelper {
    // Pictures wider than this are not blurred by the plane's smoothing.
    static constexpr int MaxBlurWidth = 4096;
    // A plane with more cells a side is refused (it would not fit in memory); resolutions come
    // from form files too.
    static constexpr int MaxResolution = 2048;

    // (W + 1) x (H + 1) vertices, W x H x 6 indices; both doubled with ATwoFace.
    static void RebuildPlane(Platform::TMeshData* AMeshData, int ASubDivWidth, int ASubDivHeight,
                             bool ATwoFace);
    // The plane lifted by the picture: y = min(0, -red / 255 x AHeightScale) at the pixel under
    // each vertex, read from a copy blurred ASmoothing times when that is above 0. Normals stay
    // as the plane has them. An empty picture gives the flat plane with face normals and tangents.
    static void BuildTerrainFromHeightMap(Platform::TMeshData* AMeshData, int ASubDivWidth, int ASubDivHeight,
                                          bool ATwoFace, Platform::TBitmap* AHeightMap, float AHeightScale,
                                          int ASmoothing);
    // A sphere of diameter 1 with poles on Y; ATwoFace has no effect.
    static void RebuildSphere(Platform::TMeshData* AMeshData, int ASubDivAxes, int ASubDivHeight,
                              bool ATwoFace);
    // The sphere, each vertex moved along its normal by red / 255 x AHeightScale of the pixel at
    // its texture coordinate; with smoothing the picture is first drawn at ASubDivAxes x
    // ASubDivHeight pixels and blurred.
    static void BuildSphereTerrainFromHeightMap(Platform::TMeshData* AMeshData, int ASubDivAxes,
                                                int ASubDivHeight, bool ATwoFace,
                                                Platform::TBitmap* AHeightMap, float AHeightScale,
                                                int ASmoothing);

    // ASmoothing in-place passes of the 3 x 3 mean over the red bytes (written to blue and green
    // too); border pixels keep their values, alpha is left alone.
    static void Blur(Platform::TBitmap& ABitmap, int ASmoothing);
};

} // namespace Vantrel
