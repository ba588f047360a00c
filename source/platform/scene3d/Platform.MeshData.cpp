/*
 * Holds mesh geometry as packed bytes and derives bounds, normals, tangent frames and ray hits
 * from it. A vertex buffer interleaves the attributes its format names, an index buffer holds
 * 16-bit or 32-bit indices, and a mesh joins one of each, where the vertex buffer may be shared
 * between meshes. The geometry routines read the indices as a triangle list through one helper,
 * which passes over triangles that name missing vertices. The bounding box and the largest index
 * are cached, so a change to the data has to drop them. Normals must be filled in before tangent
 * frames are computed, because the frames are built on them.
 */
#include "platform/scene3d/Platform.MeshData.h"

#include "platform/runtime/Platform.RayShear.h"
#include "platform/scene3d/Platform.Context3D.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>

namespace Platform {

namespace {

// Attributes in memory order (differs from the enumeration order: float colours come last).
constexpr TVertexFormat LayoutOrder[VertexFormatCount] = {
    TVertexFormat::Vertex,    TVertexFormat::Normal,    TVertexFormat::Color0,    TVertexFormat::Color1,
    TVertexFormat::Color2,    TVertexFormat::Color3,    TVertexFormat::TexCoord0, TVertexFormat::TexCoord1,
    TVertexFormat::TexCoord2, TVertexFormat::TexCoord3, TVertexFormat::BiNormal,  TVertexFormat::Tangent,
    TVertexFormat::ColorF0,   TVertexFormat::ColorF1,   TVertexFormat::ColorF2,   TVertexFormat::ColorF3};

// Relies on the four sets of an attribute being consecutive enumerators: TexCoord0 with set 2
// gives TexCoord2. The range check keeps a wrong set from landing on a different attribute.
TVertexFormat Nth(TVertexFormat AFirst, int ASet) {
    if (ASet < 0 || ASet > 3)
        throw EArgumentOutOfRangeException("attribute set " + std::to_string(ASet) + " out of range 0..3");
    return static_cast<TVertexFormat>(int(AFirst) + ASet);
}

// Runs before the length is cast to size_t, where a negative number would become an enormous
// allocation.
void CheckLength(int ALength) {
    if (ALength < 0)
        throw EArgumentOutOfRangeException("negative buffer length " + std::to_string(ALength));
}

// Calls AVisit(i0, i1, i2) for every whole triangle whose indices name existing vertices.
template <typename F> void ForEachTriangle(const TIndexBuffer& AIndices, int AVertexCount, F&& AVisit) {
    // The division drops one or two leftover indices: 8 indices make 2 triangles. The mesh's
    // PrimitiveType plays no part here.
    const int n = AIndices.Length() / 3;
    for (int t = 0; t < n; ++t) {
        uint32_t i0 = AIndices.GetIndex(3 * t), i1 = AIndices.GetIndex(3 * t + 1),
                 i2 = AIndices.GetIndex(3 * t + 2);
        // Compared as unsigned, so a 32-bit index above the int range is rejected too. That is
        // what makes the casts to int in the call below lossless.
        if (i0 >= uint32_t(AVertexCount) || i1 >= uint32_t(AVertexCount) || i2 >= uint32_t(AVertexCount))
            continue;
        AVisit(int(i0), int(i1), int(i2));
    }
}

// The face normal of the engine's winding, (C - A) x (B - A): it points to the side the normals
// of the engine's own geometry give (up for a terrain grid, outwards for a sphere).
TPoint3D FaceNormal(const TVertexBuffer& AVertices, int i0, int i1, int i2) {
    // The result is not normalized: its length is twice the triangle's area, and zero for a
    // degenerate one. For A (0,0,0), B (1,0,0), C (0,1,0) it is (0,1,0) x (1,0,0) = (0,0,-1).
    const TPoint3D a = AVertices.GetVertex(i0);
    return (AVertices.GetVertex(i2) - a).CrossProduct(AVertices.GetVertex(i1) - a);
}

// Points every vertex's slot at the first vertex found within AEpsilon of it (itself when there
// is none). Positions are bucketed in cells of AEpsilon, so the neighbours to test lie in the 27
// cells around a vertex's own. A position too large (or not finite) for a cell number is not
// welded.
void WeldPositions(const TVertexBuffer& AVertices, double AEpsilon, std::vector<int>& ASlot) {
    using TCell = std::array<int64_t, 3>;
    // Multiplying as unsigned lets negative cell numbers wrap instead of overflowing. Cells whose
    // hashes collide are still told apart by the map's key comparison.
    struct TCellHash {
        size_t operator()(const TCell& k) const {
            return size_t(uint64_t(k[0]) * 73856093u ^ uint64_t(k[1]) * 19349663u ^
                          uint64_t(k[2]) * 83492791u);
        }
    };
    // Holds only vertices that started a slot of their own; welded ones are never added. ASlot
    // must come in with every vertex pointing at itself.
    std::unordered_map<TCell, std::vector<int>, TCellHash> cells;
    const double eps2 = AEpsilon * AEpsilon;
    for (int i = 0; i < AVertices.Length(); ++i) {
        const TPoint3D p = AVertices.GetVertex(i);
        // Rounding down keeps every cell equally wide across zero; truncation would make cell 0
        // twice as wide. With an epsilon of 0.5, 1.2 falls in cell 2 and -0.2 in cell -1.
        const double c[3] = {std::floor(p.X / AEpsilon), std::floor(p.Y / AEpsilon),
                             std::floor(p.Z / AEpsilon)};
        // Written as a negated test so that NaN, which fails every comparison, is skipped as well.
        // The bound also keeps the cast to int64_t and the neighbour offsets in range.
        if (!(std::fabs(c[0]) < 1e15 && std::fabs(c[1]) < 1e15 && std::fabs(c[2]) < 1e15))
            continue;
        const TCell cell = {int64_t(c[0]), int64_t(c[1]), int64_t(c[2])};
        int found = -1;
        // Two points within epsilon differ by at most one cell on each axis, so this search cannot
        // miss a match. All three loops stop once one is found.
        for (int dx = -1; dx <= 1 && found < 0; ++dx)
            for (int dy = -1; dy <= 1 && found < 0; ++dy)
                for (int dz = -1; dz <= 1 && found < 0; ++dz) {
                    const auto it = cells.find({cell[0] + dx, cell[1] + dy, cell[2] + dz});
                    if (it == cells.end())
                        continue;
                    for (int j : it->second) {
                        const TPoint3D q = AVertices.GetVertex(j);
                        const double ex = double(q.X) - p.X, ey = double(q.Y) - p.Y, ez = double(q.Z) - p.Z;
                        if (ex * ex + ey * ey + ez * ez <= eps2) {
                            found = j;
                            break;
                        }
                    }
                }
        // The found vertex is its own representative, so slots never form chains. Welding
        // therefore depends on vertex order: with epsilon 1 and x at 0, 0.9 and 1.8, the second
        // joins the first, while the third is 1.8 away from it and starts a new slot.
        if (found >= 0)
            ASlot[size_t(i)] = ASlot[size_t(found)];
        else
            cells[cell].push_back(i);
    }
}

} // namespace

// Bytes per attribute: three floats, one packed 32-bit colour, two floats or four floats. The
// accessors below copy exactly these amounts, so a size changed here must be changed there too.
uint32_t VertexFormatSize(TVertexFormat AFormat) {
    switch (AFormat) {
    case TVertexFormat::Vertex:
    case TVertexFormat::Normal:
    case TVertexFormat::BiNormal:
    case TVertexFormat::Tangent:
        return 12;
    case TVertexFormat::Color0:
    case TVertexFormat::Color1:
    case TVertexFormat::Color2:
    case TVertexFormat::Color3:
        return 4;
    case TVertexFormat::TexCoord0:
    case TVertexFormat::TexCoord1:
    case TVertexFormat::TexCoord2:
    case TVertexFormat::TexCoord3:
        return 8;
    case TVertexFormat::ColorF0:
    case TVertexFormat::ColorF1:
    case TVertexFormat::ColorF2:
    case TVertexFormat::ColorF3:
        return 16;
    }
    return 0;
}

// ---- TVertexBuffer

TVertexBuffer::TVertexBuffer(TVertexFormats AFormat, int ALength) : FFormat(AFormat) {
    // -1 marks an attribute the format lacks; Slot turns it into a null pointer.
    std::fill(std::begin(FOffsets), std::end(FOffsets), -1);
    // Room for the whole declaration at once: a mesh of a level makes one, and growing it took
    // four allocations.
    FDeclaration.reserve(
        static_cast<std::size_t>(std::count_if(std::begin(LayoutOrder), std::end(LayoutOrder),
                                               [&](TVertexFormat f) { return AFormat.Contains(f); })));
    // Offsets are running sums in layout order. Vertex, Normal and TexCoord0 get 0, 12 and 24, for
    // a vertex size of 32.
    uint32_t offset = 0;
    for (auto f : LayoutOrder) {
        if (!AFormat.Contains(f))
            continue;
        FDeclaration.push_back({f, offset});
        FOffsets[size_t(f)] = int(offset);
        offset += VertexFormatSize(f);
    }
    // Must be set before SetLength, which multiplies by it.
    FVertexSize = offset;
    SetLength(ALength);
}

// The buffer knows nothing of the box a mesh caches from it. Code that resizes it or moves
// positions directly has to call the mesh's BoundingBoxNeedsUpdate.
void TVertexBuffer::SetLength(int ALength) {
    CheckLength(ALength);
    FData.resize(size_t(ALength) * FVertexSize);
    FLength = ALength;
}

// Takes over the source's format along with its data, so offsets and vertex size may change.
void TVertexBuffer::Assign(const TVertexBuffer& ASource) {
    if (this != &ASource)
        *this = ASource;
}

// Reuses the const overload for its checks. Casting the const away is valid because this overload
// runs only on a non-const buffer.
uint8_t* TVertexBuffer::Slot(int AIndex, TVertexFormat AFormat) {
    return const_cast<uint8_t*>(static_cast<const TVertexBuffer*>(this)->Slot(AIndex, AFormat));
}

// A bad index throws even when the attribute is absent; an absent attribute gives null, which
// getters read as zeros and setters ignore. With a vertex size of 32, the normal of vertex 2 at
// offset 12 starts at byte 2 * 32 + 12 = 76.
const uint8_t* TVertexBuffer::Slot(int AIndex, TVertexFormat AFormat) const {
    if (AIndex < 0 || AIndex >= FLength)
        throw EArgumentOutOfRangeException("vertex index " + std::to_string(AIndex) + " out of range 0.." +
                                           std::to_string(FLength - 1));
    int offset = FOffsets[size_t(AFormat)];
    if (offset < 0)
        return nullptr;
    return FData.data() + size_t(AIndex) * FVertexSize + size_t(offset);
}

TPoint3D TVertexBuffer::GetPoint(int AIndex, TVertexFormat AFormat) const {
    float v[3] = {0, 0, 0};
    // Copied with memcpy because the storage is plain bytes, which may not be read through a float
    // pointer. The same holds for the other accessors.
    if (const uint8_t* p = Slot(AIndex, AFormat))
        std::memcpy(v, p, sizeof v);
    return TPoint3D(v[0], v[1], v[2]);
}

// Writes 12 bytes, so AFormat must be one of the three-float attributes; a smaller one would spill
// into its neighbour.
void TVertexBuffer::SetPoint(int AIndex, TVertexFormat AFormat, const TPoint3D& AValue) {
    if (uint8_t* p = Slot(AIndex, AFormat)) {
        const float v[3] = {AValue.X, AValue.Y, AValue.Z};
        std::memcpy(p, v, sizeof v);
    }
}

TPoint3D TVertexBuffer::GetVertex(int AIndex) const {
    return GetPoint(AIndex, TVertexFormat::Vertex);
}
void TVertexBuffer::SetVertex(int AIndex, const TPoint3D& AValue) {
    SetPoint(AIndex, TVertexFormat::Vertex, AValue);
}
TPoint3D TVertexBuffer::GetNormal(int AIndex) const {
    return GetPoint(AIndex, TVertexFormat::Normal);
}
void TVertexBuffer::SetNormal(int AIndex, const TPoint3D& AValue) {
    SetPoint(AIndex, TVertexFormat::Normal, AValue);
}
TPoint3D TVertexBuffer::GetBiNormal(int AIndex) const {
    return GetPoint(AIndex, TVertexFormat::BiNormal);
}
void TVertexBuffer::SetBiNormal(int AIndex, const TPoint3D& AValue) {
    SetPoint(AIndex, TVertexFormat::BiNormal, AValue);
}
TPoint3D TVertexBuffer::GetTangent(int AIndex) const {
    return GetPoint(AIndex, TVertexFormat::Tangent);
}
void TVertexBuffer::SetTangent(int AIndex, const TPoint3D& AValue) {
    SetPoint(AIndex, TVertexFormat::Tangent, AValue);
}

// The set comes before the vertex index. Both are ints, so swapped arguments still compile.
TPointF TVertexBuffer::GetTexCoord(int ASet, int AIndex) const {
    float v[2] = {0, 0};
    if (const uint8_t* p = Slot(AIndex, Nth(TVertexFormat::TexCoord0, ASet)))
        std::memcpy(v, p, sizeof v);
    TPointF r;
    r.X = v[0];
    r.Y = v[1];
    return r;
}

void TVertexBuffer::SetTexCoord(int ASet, int AIndex, const TPointF& AValue) {
    if (uint8_t* p = Slot(AIndex, Nth(TVertexFormat::TexCoord0, ASet))) {
        const float v[2] = {AValue.X, AValue.Y};
        std::memcpy(p, v, sizeof v);
    }
}

TAlphaColorF TVertexBuffer::GetColorF(int ASet, int AIndex) const {
    float v[4] = {0, 0, 0, 0};
    if (const uint8_t* p = Slot(AIndex, Nth(TVertexFormat::ColorF0, ASet)))
        std::memcpy(v, p, sizeof v);
    TAlphaColorF c;
    c.R = v[0];
    c.G = v[1];
    c.B = v[2];
    c.A = v[3];
    return c;
}

void TVertexBuffer::SetColorF(int ASet, int AIndex, const TAlphaColorF& AValue) {
    if (uint8_t* p = Slot(AIndex, Nth(TVertexFormat::ColorF0, ASet))) {
        const float v[4] = {AValue.R, AValue.G, AValue.B, AValue.A};
        std::memcpy(p, v, sizeof v);
    }
}

// The packed colour wins when the format has both kinds; the float colour is converted only when
// there is no packed one. With neither, the result is 0, though the vertex index has been checked
// by then.
TAlphaColor TVertexBuffer::GetColor(int ASet, int AIndex) const {
    const TVertexFormat byteSlot = Nth(TVertexFormat::Color0, ASet);
    if (const uint8_t* p = Slot(AIndex, byteSlot)) {
        uint32_t v;
        std::memcpy(&v, p, sizeof v);
        return TAlphaColor(v);
    }
    if (AttributeOffset(Nth(TVertexFormat::ColorF0, ASet)) < 0)
        return TAlphaColor(0);
    return GetColorF(ASet, AIndex).ToAlphaColor();
}

// Follows the same preference as GetColor, so a colour written here is read back from the same
// place. When both kinds exist, the float colour keeps its old value.
void TVertexBuffer::SetColor(int ASet, int AIndex, TAlphaColor AValue) {
    const uint32_t v = uint32_t(AValue);
    if (uint8_t* p = Slot(AIndex, Nth(TVertexFormat::Color0, ASet))) {
        std::memcpy(p, &v, sizeof v);
        return;
    }
    if (AttributeOffset(Nth(TVertexFormat::ColorF0, ASet)) < 0)
        return;
    SetColorF(ASet, AIndex, TAlphaColorF::Create(AValue));
}

// ---- TIndexBuffer

TIndexBuffer::TIndexBuffer(int ALength, TIndexFormat AFormat) : FFormat(AFormat) {
    SetLength(ALength);
}

void TIndexBuffer::SetLength(int ALength) {
    CheckLength(ALength);
    FData.resize(size_t(ALength) * IndexSize());
    FLength = ALength;
    // Shrinking may have cut off the largest index, so the cached maximum is forgotten.
    FMaxIndexKnown = false;
}

void TIndexBuffer::Assign(const TIndexBuffer& ASource) {
    if (this != &ASource)
        *this = ASource;
}

uint32_t TIndexBuffer::GetIndex(int AIndex) const {
    if (AIndex < 0 || AIndex >= FLength)
        throw EArgumentOutOfRangeException("index position " + std::to_string(AIndex) + " out of range 0.." +
                                           std::to_string(FLength - 1));
    if (FFormat == TIndexFormat::UInt16) {
        uint16_t v;
        std::memcpy(&v, FData.data() + size_t(AIndex) * 2, 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, FData.data() + size_t(AIndex) * 4, 4);
    return v;
}

void TIndexBuffer::SetIndex(int AIndex, uint32_t AValue) {
    if (AIndex < 0 || AIndex >= FLength)
        throw EArgumentOutOfRangeException("index position " + std::to_string(AIndex) + " out of range 0.." +
                                           std::to_string(FLength - 1));
    // 65535 is the largest index that fits; 65536 throws before anything is written, leaving the
    // buffer as it was. Without the test the cast would wrap it to 0 and name the wrong vertex.
    if (FFormat == TIndexFormat::UInt16) {
        if (AValue > 0xFFFF)
            throw EArgumentOutOfRangeException("index " + std::to_string(AValue) +
                                               " does not fit a 16-bit index buffer");
        const uint16_t v = uint16_t(AValue);
        std::memcpy(FData.data() + size_t(AIndex) * 2, &v, 2);
    } else {
        std::memcpy(FData.data() + size_t(AIndex) * 4, &AValue, 4);
    }
    // The overwritten index may have been the maximum, so comparing the new value with the cached
    // one would not be enough.
    FMaxIndexKnown = false;
}

// Scans the buffer on the first call after a change and answers from the cache afterwards, so even
// a const call may write to the object.
uint32_t TIndexBuffer::MaxIndex() const {
    if (!FMaxIndexKnown) {
        FMaxIndex = MaxIndexOf(FData.data(), int(IndexSize()), FLength);
        FMaxIndexKnown = true;
    }
    return FMaxIndex;
}

// Gives 0 for no indices, a null pointer or a size other than 2 or 4, so 0 does not prove that
// vertex 0 is used. The 16-bit indices 3, 7, 5 give 7.
uint32_t MaxIndexOf(const void* AIndices, int AIndexSize, int AIndexCount) {
    auto largest = [&](const auto* AIndex) {
        uint32_t result = 0;
        for (int i = 0; i < AIndexCount; ++i)
            result = std::max<uint32_t>(result, AIndex[i]);
        return result;
    };
    if (AIndexCount <= 0 || !AIndices)
        return 0;
    if (AIndexSize == 2)
        return largest(static_cast<const uint16_t*>(AIndices));
    if (AIndexSize == 4)
        return largest(static_cast<const uint32_t*>(AIndices));
    return 0;
}

// ---- TMeshData

TMeshData::TMeshData(TVertexFormats AFormat, TIndexFormat AIndexFormat)
    : FVertexBuffer(std::make_shared<TVertexBuffer>(AFormat)),
      FIndexBuffer(std::make_unique<TIndexBuffer>(0, AIndexFormat)) {}

// Null means an empty buffer of the present format, which is read from the old buffer before that
// is let go. Only this mesh's pointer moves; meshes sharing the old buffer keep it.
void TMeshData::ReplaceVertexBuffer(std::unique_ptr<TVertexBuffer> ABuffer) {
    FVertexBuffer = ABuffer ? std::move(ABuffer) : std::make_unique<TVertexBuffer>(FVertexBuffer->Format());
    BoundingBoxNeedsUpdate();
}

// Both meshes now refer to one buffer, so vertices written through either appear in both. Each
// still caches its own box, and each must be told of a change.
void TMeshData::ShareVertexBuffer(const TMeshData& AOwner) {
    FVertexBuffer = AOwner.FVertexBuffer;
    BoundingBoxNeedsUpdate();
}

// The box depends on vertices alone, so it stays valid here.
void TMeshData::ReplaceIndexBuffer(std::unique_ptr<TIndexBuffer> ABuffer) {
    FIndexBuffer = ABuffer ? std::move(ABuffer) : std::make_unique<TIndexBuffer>(0, FIndexBuffer->Format());
}

// Counts every vertex, whether or not an index uses it. Vertices (1,5,0) and (3,2,-4) give Left 1,
// Top 2, Near -4, Right 3, Bottom 5, Far 0; an empty buffer gives a box of zeros.
TBoundingBox TMeshData::GetBoundingBox() {
    if (FBoundingBoxValid)
        return FBoundingBox;
    TBoundingBox box{};
    const TVertexBuffer& vb = *FVertexBuffer;
    if (vb.Length() > 0) {
        // Starting from the first vertex rather than from zero keeps the origin out of the box of
        // a mesh that lies away from it.
        TPoint3D lo = vb.GetVertex(0), hi = lo;
        for (int i = 1; i < vb.Length(); ++i) {
            const TPoint3D p = vb.GetVertex(i);
            lo = TPoint3D(std::min(lo.X, p.X), std::min(lo.Y, p.Y), std::min(lo.Z, p.Z));
            hi = TPoint3D(std::max(hi.X, p.X), std::max(hi.Y, p.Y), std::max(hi.Z, p.Z));
        }
        box.Left = lo.X;
        box.Top = lo.Y;
        box.Near = lo.Z;
        box.Right = hi.X;
        box.Bottom = hi.Y;
        box.Far = hi.Z;
    }
    FBoundingBox = box;
    FBoundingBoxValid = true;
    return box;
}

void TMeshData::Assign(const TMeshData& ASource) {
    if (this == &ASource)
        return;
    // A new buffer is made instead of writing into the current one, so meshes that share the
    // current one are not changed, and the copy is independent of the source.
    FVertexBuffer = std::make_shared<TVertexBuffer>(*ASource.FVertexBuffer);
    FIndexBuffer = std::make_unique<TIndexBuffer>(*ASource.FIndexBuffer);
    PrimitiveType = ASource.PrimitiveType;
    // The copied vertices are identical, so the source's box, or its lack of a valid one, carries
    // over without a rescan.
    FBoundingBox = ASource.FBoundingBox;
    FBoundingBoxValid = ASource.FBoundingBoxValid;
    TMeshBoxSources::Changed();
}

// Empties the buffers in place and keeps their formats. A mesh sharing the vertex buffer loses its
// vertices as well, unlike with ReplaceVertexBuffer.
void TMeshData::Clear() {
    FVertexBuffer->SetLength(0);
    FIndexBuffer->SetLength(0);
    BoundingBoxNeedsUpdate();
}

int TMeshData::ValidTriangleCount() const {
    int n = 0;
    ForEachTriangle(*FIndexBuffer, FVertexBuffer->Length(), [&](int, int, int) { ++n; });
    return n;
}

// Each triangle overwrites the normals of its corners, so a vertex used by several ends with that
// of the last one. Flat shading needs vertices that triangles do not share. Without ANormalize,
// lengths stay at twice the triangle's area.
void TMeshData::CalcFaceNormals(bool ANormalize) {
    TVertexBuffer& vb = *FVertexBuffer;
    if (vb.AttributeOffset(TVertexFormat::Normal) < 0)
        return;
    ForEachTriangle(*FIndexBuffer, vb.Length(), [&](int i0, int i1, int i2) {
        TPoint3D n = FaceNormal(vb, i0, i1, i2);
        if (ANormalize)
            n = n.Normalize();
        vb.SetNormal(i0, n);
        vb.SetNormal(i1, n);
        vb.SetNormal(i2, n);
    });
}

void TMeshData::CalcSmoothNormals(TCalculateSmoothNormalsMethod AMethod, float AWeldEpsilon) {
    TVertexBuffer& vb = *FVertexBuffer;
    const int n = vb.Length();
    if (vb.AttributeOffset(TVertexFormat::Normal) < 0 || n == 0)
        return;
    // Vertices sharing a position (within the weld tolerance) share one normal slot.
    std::vector<int> slot(static_cast<size_t>(n));
    // Every vertex starts as its own slot. The Fastest method leaves it so, and vertices
    // duplicated at one position then keep separate normals.
    for (int i = 0; i < n; ++i)
        slot[size_t(i)] = i;
    // WeldPositions divides by the tolerance, so zero, a negative number or NaN is replaced by
    // 1e-6.
    if (AMethod != TCalculateSmoothNormalsMethod::Fastest)
        WeldPositions(vb, AWeldEpsilon > 0 ? double(AWeldEpsilon) : 1e-6, slot);
    std::vector<TPoint3D> sum(size_t(n), TPoint3D(0, 0, 0));
    ForEachTriangle(*FIndexBuffer, n, [&](int i0, int i1, int i2) {
        // Summed without normalizing, so larger triangles weigh more: one of area 2 adds a vector
        // of length 4, one of area 0.5 a vector of length 1.
        const TPoint3D f = FaceNormal(vb, i0, i1, i2);
        for (int i : {i0, i1, i2})
            sum[size_t(slot[size_t(i)])] += f;
    });
    // A separate pass, because a slot's sum is complete only after the last triangle. Vertices in
    // one slot get identical normals.
    for (int i = 0; i < n; ++i)
        vb.SetNormal(i, sum[size_t(slot[size_t(i)])].Normalize());
}

// Leaves the mesh alone unless it has normals, tangents and binormals. The normals are read, not
// computed, so they must be filled in first.
void TMeshData::CalcTangentBinormals() {
    TVertexBuffer& vb = *FVertexBuffer;
    const int n = vb.Length();
    if (n == 0 || vb.AttributeOffset(TVertexFormat::Normal) < 0 ||
        vb.AttributeOffset(TVertexFormat::Tangent) < 0 || vb.AttributeOffset(TVertexFormat::BiNormal) < 0)
        return;
    // Per vertex, the sum of the directions in which the texture's u grows.
    std::vector<TPoint3D> tan(size_t(n), TPoint3D(0, 0, 0));
    ForEachTriangle(*FIndexBuffer, n, [&](int i0, int i1, int i2) {
        const TPoint3D p0 = vb.GetVertex(i0), e1 = vb.GetVertex(i1) - p0, e2 = vb.GetVertex(i2) - p0;
        const TPointF t0 = vb.GetTexCoord(0, i0), t1 = vb.GetTexCoord(0, i1), t2 = vb.GetTexCoord(0, i2);
        const float s1 = t1.X - t0.X, s2 = t2.X - t0.X, v1 = t1.Y - t0.Y, v2 = t2.Y - t0.Y;
        // Twice the signed area of the triangle in texture space. It is zero when the texture
        // coordinates coincide or lie on a line, and also when the format has none, since they
        // then read as zeros. Such a triangle has no u direction and adds nothing.
        const float det = s1 * v2 - s2 * v1;
        if (det == 0.0f || !std::isfinite(det))
            return;
        const float r = 1.0f / det;
        // Solves e1 = s1 * U + v1 * V and e2 = s2 * U + v2 * V for U. With e1 (2,0,0), e2 (0,2,0)
        // and texture steps (1,0) and (0,1), det is 1 and U is (2,0,0).
        const TPoint3D sdir((e1.X * v2 - e2.X * v1) * r, (e1.Y * v2 - e2.Y * v1) * r,
                            (e1.Z * v2 - e2.Z * v1) * r);
        // Added per vertex, not per welded position, so vertices split at a texture seam keep
        // separate frames.
        for (int i : {i0, i1, i2})
            tan[size_t(i)] += sdir;
    });
    // The engine's frame: tangent = normalized u direction x normalized normal, binormal = tangent x
    // normal. The engine's shaders and its own tangent generator use this frame, so a mesh must not
    // shade differently depending on which of the two filled in its tangents.
    for (int i = 0; i < n; ++i) {
        const TPoint3D normal = vb.GetNormal(i);
        // The stored tangent is perpendicular to the u direction, not along it: u (1,0,0) with
        // normal (0,0,1) gives tangent (0,-1,0) and binormal (-1,0,0).
        const TPoint3D tangent = tan[size_t(i)].Normalize().CrossProduct(normal.Normalize());
        vb.SetTangent(i, tangent);
        // Uses the normal as stored, so the binormal's length follows the normal's.
        vb.SetBiNormal(i, tangent.CrossProduct(normal));
    }
}

void TMeshData::Render(TContext3D* AContext, TMaterial* AMaterial, float AOpacity) const {
    if (!AContext)
        return;
    // The context skips a draw whose indices name missing vertices.
    AContext->DrawPrimitives(PrimitiveType, *FVertexBuffer, *FIndexBuffer, AMaterial, AOpacity);
}

// Finds the nearest hit by testing every triangle. AIntersection is written only when the result
// is true.
bool TMeshData::RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir,
                                 TPoint3D& AIntersection) const {
    const TVertexBuffer& vb = *FVertexBuffer;
    // Whether the ray passes through a triangle is decided by edge functions in the ray's cross
    // plane, which two triangles sharing an edge compute with opposite signs: a ray through a shared
    // edge or corner takes exactly one of them, none slips between.
    const TRayShear shear = TRayShear::From(ARayPos, ARayDir);
    // Infinity stands for no hit yet, so the first valid distance is smaller.
    double best = std::numeric_limits<double>::infinity();
    ForEachTriangle(*FIndexBuffer, vb.Length(), [&](int i0, int i1, int i2) {
        // Both faces count: picking must not depend on winding.
        const TPoint3D a = vb.GetVertex(i0), b = vb.GetVertex(i1), c = vb.GetVertex(i2);
        if (!shear.Inside(a, b, c))
            return;
        // The distance along the ray to the triangle's plane.
        const double e1x = double(b.X) - a.X, e1y = double(b.Y) - a.Y, e1z = double(b.Z) - a.Z;
        const double e2x = double(c.X) - a.X, e2y = double(c.Y) - a.Y, e2z = double(c.Z) - a.Z;
        // The normal here is e1 x e2, opposite to FaceNormal's. Its sign and length appear in both
        // parts of the quotient below and cancel out.
        const double nx = e1y * e2z - e1z * e2y, ny = e1z * e2x - e1x * e2z, nz = e1x * e2y - e1y * e2x;
        const double nd = nx * ARayDir.X + ny * ARayDir.Y + nz * ARayDir.Z;
        // Zero means the ray runs parallel to the plane or the triangle has no area; dividing
        // would give no usable distance.
        if (nd == 0.0 || !std::isfinite(nd))
            return;
        // Measured in lengths of ARayDir, which need not be a unit vector. From the origin along
        // (0,0,2), a triangle in the plane z = 5 gives t = 2.5, which puts the hit at z = 5.
        const double t = (nx * (double(a.X) - ARayPos.X) + ny * (double(a.Y) - ARayPos.Y) +
                          nz * (double(a.Z) - ARayPos.Z)) /
                         nd;
        // Negative distances lie behind the start of the ray; a hit exactly at the start counts.
        if (t >= 0.0 && t < best)
            best = t;
    });
    if (!std::isfinite(best))
        return false;
    AIntersection = TPoint3D(float(ARayPos.X + ARayDir.X * best), float(ARayPos.Y + ARayDir.Y * best),
                             float(ARayPos.Z + ARayDir.Z * best));
    return true;
}

} // namespace Platform
