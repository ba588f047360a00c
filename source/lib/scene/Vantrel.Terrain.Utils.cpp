/*
 * Fills a mesh's vertex and index buffers with a grid or a sphere, then shifts the finished
 * vertices by heights read from a picture. Each height-map builder runs its plain builder first
 * and reads positions or texture coordinates back from the vertex buffer to pick a pixel, so
 * displacement has to come second. Smoothing works on a temporary picture, leaving the caller's
 * pixels as they were. No state is kept between calls: results go into the mesh or bitmap passed
 * in.
 */
#include "lib/scene/Vantrel.Terrain.Utils.h"

#include "lib/utils/Vantrel.Utils.Math.h"
#include "platform/io/Platform.Graphics.h"
#include "platform/runtime/Platform.SysUtils.h"
#include "platform/scene3d/Platform.MeshData.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

namespace Vantrel {

using namespace Platform;

namespace {

// The pixel index round(ASize x AFraction), halves to even, held inside the picture.
int PixelIndex(int ASize, double AFraction) {
    const double scaled = double(ASize) * AFraction;
    // NaN would pass through the clamp below, and converting it to an integer is undefined.
    if (!std::isfinite(scaled))
        return 0;
    // Clamping before the cast keeps huge values within int32_t. With ASize 5, a fraction of 0.5
    // gives 2.5 and rounds to 2; a fraction of 1.0 gives 5, which the last line brings down to 4.
    const double rounded = std::nearbyint(std::clamp(scaled, -1.0, double(ASize)));
    return Clamp(static_cast<int32_t>(rounded), 0, ASize - 1);
}

// The height of the red byte of pixel (AX, AY).
float HeightAt(const TBitmapData& AData, int AX, int AY, float AScale) {
    // Assumes four bytes a pixel with red at offset 2, as Blur does.
    const uint8_t red = AData.GetScanline(AY)[AX * 4 + 2];
    return float(red) / 255.0f * AScale;
}

// Runs AProc on AHeightMap itself, or on a blurred copy when ASmoothing asks for one; the copy
// goes also when AProc fails.
template <class F> void WithSampledPicture(TBitmap& AHeightMap, int ASmoothing, F AProc) {
    // Without smoothing AProc gets the caller's own bitmap, so it must only read from it.
    if (ASmoothing <= 0) {
        AProc(AHeightMap);
        return;
    }
    TBitmap copy;
    copy.Assign(&AHeightMap);
    // A wider picture is still copied, but sampled unblurred.
    if (copy.Width() <= TVantrelTerrainHelper::MaxBlurWidth)
        TVantrelTerrainHelper::Blur(copy, ASmoothing);
    AProc(copy);
}

// Used only when there is no picture; displaced meshes keep the normals of the plain builder.
void FlatNormalsAndTangents(TMeshData& AMeshData) {
    AMeshData.CalcFaceNormals(true);
    AMeshData.CalcTangentBinormals();
}

} // namespace

void TVantrelTerrainHelper::RebuildPlane(TMeshData* AMeshData, int ASubDivWidth, int ASubDivHeight,
                                         bool ATwoFace) {
    if (!AMeshData)
        return;
    WithTerrainPrefix("TVantrelTerrain.RebuildPlane(): ", [&] {
        const int w = std::max(ASubDivWidth, 1), h = std::max(ASubDivHeight, 1);
        // Checked before any buffer is sized. At the limit of 2048 a side, two faces need
        // 50,331,648 indices, which still fits the int casts below.
        if (w > MaxResolution || h > MaxResolution)
            throw EArgumentOutOfRangeException(Format(
                "a grid of %d x %d cells is too large: each side must lie in 1..%d", {w, h, MaxResolution}));
        const int64_t n = int64_t(w + 1) * (h + 1);
        const int64_t cells = int64_t(w) * h * 6;
        const int sides = ATwoFace ? 2 : 1;
        TVertexBuffer& vb = AMeshData->VertexBuffer();
        TIndexBuffer& ib = AMeshData->IndexBuffer();
        vb.SetLength(static_cast<int>(n * sides));
        ib.SetLength(static_cast<int>(cells * sides));
        const TPoint3D up{0, -1, 0}, down{0, 1, 0};
        for (int j = 0; j <= h; ++j)
            for (int i = 0; i <= w; ++i) {
                const int index = i + j * (w + 1);
                // Dividing by w puts the outer columns exactly on -0.5 and 0.5; with w = 4, column
                // 1 lies at -0.25. The height-map builder adds 0.5 to get the fraction back.
                const TPoint3D position{float(i) / float(w) - 0.5f, 0.0f, float(j) / float(h) - 0.5f};
                const TPointF uv{float(i) / float(w), float(j) / float(h)};
                vb.SetVertex(index, position);
                vb.SetNormal(index, up);
                vb.SetTexCoord(0, index, uv);
                // The back side has its own vertices, n places further on, because its normals
                // point the other way.
                if (ATwoFace) {
                    vb.SetVertex(int(n) + index, position);
                    vb.SetNormal(int(n) + index, down);
                    vb.SetTexCoord(0, int(n) + index, uv);
                }
            }
        auto v = [w](int AI, int AJ) { return uint32_t(AI + AJ * (w + 1)); };
        const uint32_t back = uint32_t(n);
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                const int b = (j * w + i) * 6;
                // Two triangles share the diagonal from (i + 1, j) to (i, j + 1); a 1 x 1 grid
                // gives 3, 1, 2 and 2, 1, 0. TGridLayout::CellIs compares against this exact
                // order, so changing it here alone makes the terrain's ray search fall back to the
                // general mesh search.
                const uint32_t front[6] = {v(i + 1, j + 1), v(i + 1, j), v(i, j + 1),
                                           v(i, j + 1),     v(i + 1, j), v(i, j)};
                for (int k = 0; k < 6; ++k)
                    ib.SetIndex(b + k, front[k]);
                if (ATwoFace) {
                    // The front list read backwards, which turns the winding of both triangles.
                    const uint32_t reversed[6] = {v(i, j),     v(i + 1, j), v(i, j + 1),
                                                  v(i, j + 1), v(i + 1, j), v(i + 1, j + 1)};
                    for (int k = 0; k < 6; ++k)
                        ib.SetIndex(int(cells) + b + k, back + reversed[k]);
                }
            }
        AMeshData->BoundingBoxNeedsUpdate();
    });
}

// Reads red alone, so blurred pixels turn grey. A picture under 3 pixels in either direction has
// no inner pixels and stays unchanged.
void TVantrelTerrainHelper::Blur(TBitmap& ABitmap, int ASmoothing) {
    TBitmapData data;
    if (ASmoothing <= 0 || !ABitmap.Map(TMapAccess::ReadWrite, data))
        return;
    for (int pass = 0; pass < ASmoothing; ++pass)
        for (int y = 1; y < data.Height - 1; ++y)
            for (int x = 1; x < data.Width - 1; ++x) {
                // Pixels above and to the left already hold this pass's values.
                int sum = 0;
                for (int dy = -1; dy <= 1; ++dy) {
                    const uint8_t* row = data.GetScanline(y + dy);
                    for (int dx = -1; dx <= 1; ++dx)
                        sum += row[(x + dx) * 4 + 2];
                }
                uint8_t* pixel = data.GetScanline(y) + x * 4;
                // The division truncates: a single 255 among eight zeros becomes 28.
                pixel[0] = pixel[1] = pixel[2] = static_cast<uint8_t>(sum / 9);
            }
    ABitmap.Unmap(data);
}

void TVantrelTerrainHelper::BuildTerrainFromHeightMap(TMeshData* AMeshData, int ASubDivWidth,
                                                      int ASubDivHeight, bool ATwoFace, TBitmap* AHeightMap,
                                                      float AHeightScale, int ASmoothing) {
    if (!AMeshData)
        return;
    WithTerrainPrefix("TVantrelTerrain.RebuildTerrain(): ", [&] {
        // An error from here carries both prefixes, RebuildTerrain's in front of RebuildPlane's.
        RebuildPlane(AMeshData, ASubDivWidth, ASubDivHeight, ATwoFace);
        if (!AHeightMap || AHeightMap->IsEmpty()) {
            FlatNormalsAndTangents(*AMeshData);
            return;
        }
        WithSampledPicture(*AHeightMap, ASmoothing, [&](TBitmap& APicture) {
            TBitmapData data;
            if (!APicture.Map(TMapAccess::Read, data))
                return;
            TVertexBuffer& vb = AMeshData->VertexBuffer();
            for (int index = 0; index < vb.Length(); ++index) {
                TPoint3D p = vb.GetVertex(index);
                const int x = PixelIndex(data.Width, double(p.X) + 0.5);
                const int z = PixelIndex(data.Height, double(p.Z) + 0.5);
                // The plane lies at Y = 0, so min lets vertices move only up: red 51 at scale 2
                // gives -0.4, while a negative scale leaves the plane flat. Back vertices share X
                // and Z with the front ones and get the same Y.
                p.Y = std::min(p.Y, -HeightAt(data, x, z, AHeightScale));
                vb.SetVertex(index, p);
            }
            APicture.Unmap(data);
        });
        AMeshData->BoundingBoxNeedsUpdate();
    });
}

void TVantrelTerrainHelper::RebuildSphere(TMeshData* AMeshData, int ASubDivAxes, int ASubDivHeight, bool) {
    if (!AMeshData)
        return;
    // Two rows at least, so that the first and last rows, which hold the pole triangles, are
    // different rows.
    const int a = std::max(ASubDivAxes, 1), h = std::max(ASubDivHeight, 2);
    const int vw = a + 1;
    TVertexBuffer& vb = AMeshData->VertexBuffer();
    TIndexBuffer& ib = AMeshData->IndexBuffer();
    // The last row needs no seam vertex, hence the -1: a = 4 and h = 2 give 14.
    vb.SetLength((h + 1) * vw - 1);
    // Pole rows take one triangle a column, the others two; a = 4 and h = 3 give 48 indices.
    ib.SetLength((h - 2) * a * 6 + a * 3 + a * 3);
    const double toRadians = std::numbers::pi / 180.0;
    auto point = [](double ATheta, double APhi) {
        return TPoint3D{float(std::cos(ATheta) * std::cos(APhi)), float(std::sin(ATheta)),
                        float(std::cos(ATheta) * std::sin(APhi))};
    };
    int next = 0;
    auto triangle = [&](int A, int B, int C) {
        ib.SetIndex(next++, uint32_t(A));
        ib.SetIndex(next++, uint32_t(B));
        ib.SetIndex(next++, uint32_t(C));
    };
    float theta = -90.0f;
    const float thetaStep = 180.0f / float(h), phiStep = 360.0f / float(a);
    // Row h has no turn of its own; row h - 1 writes it as exact pole values, free of the rounding
    // added up in theta.
    for (int row = 0; row < h; ++row, theta += thetaStep) {
        float phi = 0.0f;
        for (int column = 0; column < a; ++column, phi += phiStep) {
            const TPoint3D direction = point(theta * toRadians, phi * toRadians);
            const int index = column + row * vw;
            vb.SetVertex(index, direction * 0.5f);
            vb.SetNormal(index, direction.Normalize());
            vb.SetTexCoord(0, index, TPointF{float(column) / float(a), float(row) / float(h)});
            // Column 0 is repeated at the end of the row with U = 1, so the last column's texture
            // doesn't run back to 0.
            if (column == 0) {
                vb.SetVertex(a + row * vw, direction * 0.5f);
                vb.SetNormal(a + row * vw, direction.Normalize());
                vb.SetTexCoord(0, a + row * vw, TPointF{1.0f, float(row) / float(h)});
            }
            if (row == 0) {
                // Replaces the coordinate set above: each pole vertex serves one triangle and
                // takes the middle of its column, 0.125 for the first of four.
                vb.SetTexCoord(0, index, TPointF{(float(column) + 0.5f) / float(a), 0.0f});
                triangle(column, (column + 1) + vw, column + vw);
            } else if (row == h - 1) {
                const int pole = column + h * vw;
                vb.SetVertex(pole, TPoint3D{0, 0.5f, 0});
                vb.SetTexCoord(0, pole, TPointF{(float(column) + 0.5f) / float(a), 1.0f});
                vb.SetNormal(pole, TPoint3D{0, 1, 0});
                triangle(column + row * vw, (column + 1) + row * vw, column + (row + 1) * vw);
            } else {
                triangle(column + row * vw, (column + 1) + (row + 1) * vw, column + (row + 1) * vw);
                triangle(column + row * vw, (column + 1) + row * vw, (column + 1) + (row + 1) * vw);
            }
        }
    }
    AMeshData->BoundingBoxNeedsUpdate();
}

void TVantrelTerrainHelper::BuildSphereTerrainFromHeightMap(TMeshData* AMeshData, int ASubDivAxes,
                                                            int ASubDivHeight, bool ATwoFace,
                                                            TBitmap* AHeightMap, float AHeightScale,
                                                            int ASmoothing) {
    if (!AMeshData)
        return;
    WithTerrainPrefix("TVantrelTerrain.RebuildTerrain(): ", [&] {
        RebuildSphere(AMeshData, ASubDivAxes, ASubDivHeight, ATwoFace);
        if (!AHeightMap || AHeightMap->IsEmpty()) {
            FlatNormalsAndTangents(*AMeshData);
            return;
        }
        TBitmap* picture = AHeightMap;
        std::unique_ptr<TBitmap> scaled;
        if (ASmoothing > 0) {
            // Uses the same minimums as RebuildSphere, giving one pixel per column and row; blur
            // strength therefore follows the mesh resolution, not the picture's size.
            scaled = std::make_unique<TBitmap>(std::max(ASubDivAxes, 1), std::max(ASubDivHeight, 2));
            TCanvas* canvas = scaled->Canvas();
            if (canvas->BeginScene()) {
                canvas->DrawBitmap(
                    *AHeightMap,
                    TRectF::Create(0, 0, float(AHeightMap->Width()), float(AHeightMap->Height())),
                    TRectF::Create(0, 0, float(scaled->Width()), float(scaled->Height())), 1.0f, true);
                canvas->EndScene();
            }
            Blur(*scaled, ASmoothing);
            picture = scaled.get();
        }
        TBitmapData data;
        // If mapping fails, the round sphere stays as built.
        if (!picture->Map(TMapAccess::Read, data))
            return;
        TVertexBuffer& vb = AMeshData->VertexBuffer();
        for (int index = 0; index < vb.Length(); ++index) {
            const TPointF uv = vb.GetTexCoord(0, index);
            const int x = PixelIndex(data.Width, uv.X);
            const int y = PixelIndex(data.Height, uv.Y);
            // Normals have unit length, so red 255 at scale 0.1 moves a vertex from radius 0.5 to
            // 0.6. Unlike the plane, a negative scale does act here, pushing inward.
            vb.SetVertex(index,
                         vb.GetVertex(index) + vb.GetNormal(index) * HeightAt(data, x, y, AHeightScale));
        }
        picture->Unmap(data);
        AMeshData->BoundingBoxNeedsUpdate();
    });
}

} // namespace Vantrel
