/*
 * Turns corners that index each attribute list separately into vertices with a single index,
 * shared between triangles. The add and set methods fill the source lists first, because GetVertex
 * resolves a corner against what those lists hold at that moment. AddTriangle and AddPolygon pick
 * the corner order and hand over to AddCorners, which builds three vertices, lets AddVertex reuse
 * equal ones and notes each under its source position. The caller passes in the output lists, but
 * the hash buckets and index map stay here and hold indices into that vertex list, so a new list
 * calls for ClearMaps first.
 */
#include "lib/definitions/Vantrel.DefTypes.VertexCache.h"

#include "platform/runtime/Platform.SysUtils.h"

#include <algorithm>
#include <string>
#include <utility>

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TVertexCache, "Vantrel.DefTypes") {}

namespace {

// Must run before the set arrays are indexed, since their operator[] does not check. ACount is
// exclusive: texture index 32 of 32 sets raises "texture set 32 out of range 0..31".
void CheckSet(int AIndex, int ACount, const char* AKind) {
    if (AIndex < 0 || AIndex >= ACount)
        throw EArgumentOutOfRangeException(
            Format("%s set %d out of range 0..%d", {AKind, AIndex, ACount - 1}));
}

void CheckLength(std::span<const float> ASource, size_t ANeeded) {
    if (ASource.size() < ANeeded)
        throw ERangeError(Format("%d values given where %d are needed",
                                 {static_cast<int64_t>(ASource.size()), static_cast<int64_t>(ANeeded)}));
}

TPoint3D PointOf(std::span<const float> ASource) {
    CheckLength(ASource, 3);
    return {ASource[0], ASource[1], ASource[2]};
}

// The subtraction runs in double and is rounded to float once; v = 0.25 becomes 0.75.
TPointF TexturePoint(float AU, float AV, bool AConvertToUV) {
    return {AU, AConvertToUV ? static_cast<float>(1.0 - static_cast<double>(AV)) : AV};
}

void SetTriples(std::vector<TPoint3D>& AList, std::span<const float> ASource) {
    AList.clear();
    AList.reserve(ASource.size() / 3);
    // Writing the test as i + 3 <= size avoids size - 3, which would wrap around for fewer than
    // three values. Seven values give two points and the seventh is dropped.
    for (size_t i = 0; i + 3 <= ASource.size(); i += 3)
        AList.push_back({ASource[i], ASource[i + 1], ASource[i + 2]});
}

template <class T> int Append(std::vector<T>& AList, const T& AValue) {
    AList.push_back(AValue);
    return static_cast<int>(AList.size()) - 1;
}

// The closing ';' keeps neighbouring numbers apart: 1 then 23 gives "1;23;", while 12 then 3 gives
// "12;3;".
void AppendDecimal(std::string& AText, int32_t AValue) {
    AText += std::to_string(AValue);
    AText += ';';
}

} // namespace

// GetHash and GetVertex use this as their loop limit over fixed arrays, so the clamp is what keeps
// a count such as 40 from reading past entry 31.
int TVertexID::TextureCount() const {
    return std::clamp<int>(Textures.Count, 0, VERTEX_TEXTURE_SETS);
}

int TVertexID::ColorCount() const {
    return std::clamp<int>(Colors.Count, 0, VERTEX_COLOR_SETS);
}

uint64_t TVertexID::GetHash() const {
    std::string text;
    for (int32_t value : {Position, Normal, Binormal, Tangent, SmoothGroup})
        AppendDecimal(text, value);
    for (int k = 0; k < TextureCount(); ++k)
        AppendDecimal(text, Textures.Indices[k]);
    for (int k = 0; k < ColorCount(); ++k)
        AppendDecimal(text, Colors.Indices[k]);
    // A shift, not a rotation: the bits moved past bit 63 are lost. The text is ASCII, so its
    // UTF-16 code units are its bytes.
    uint64_t h = 0;
    for (unsigned char c : text) {
        if (c >= 'A' && c <= 'Z')
            c |= 0x20;
        h ^= c;
        // For a text starting "0;", '0' (48) makes h 1536, then ';' (59) makes it 1595 and, after
        // the shift, 51040. Any change to the mixing or to the order of the fields changes every
        // key.
        h = (h >> 27) | (h << 5);
    }
    return h;
}

TVertexCache::TVertexCache() = default;

TVertexCache::~TVertexCache() {
    FDestroyed = true;
}

std::vector<TPointF>& TVertexCache::TextureSet(int AIndex) {
    CheckSet(AIndex, VERTEX_TEXTURE_SETS, "texture");
    return FTextureSource[AIndex];
}

std::vector<TAlphaColorF>& TVertexCache::ColorSet(int AIndex) {
    CheckSet(AIndex, VERTEX_COLOR_SETS, "colour");
    return FColorSource[AIndex];
}

const std::vector<TPointF>& TVertexCache::GetTextureSource(int AIndex) const {
    CheckSet(AIndex, VERTEX_TEXTURE_SETS, "texture");
    return FTextureSource[AIndex];
}

const std::vector<TAlphaColorF>& TVertexCache::GetColorSource(int AIndex) const {
    CheckSet(AIndex, VERTEX_COLOR_SETS, "colour");
    return FColorSource[AIndex];
}

const std::vector<TPointF>* TVertexCache::GetTextureSourceArray(int AIndex) const {
    return AIndex >= 0 && AIndex < VERTEX_TEXTURE_SETS ? &FTextureSource[AIndex] : nullptr;
}

const std::vector<TAlphaColorF>* TVertexCache::GetColorSourceArray(int AIndex) const {
    return AIndex >= 0 && AIndex < VERTEX_COLOR_SETS ? &FColorSource[AIndex] : nullptr;
}

int TVertexCache::AddPositionSource(const TPoint3D& ASource) {
    return Append(FPositionSource, ASource);
}

int TVertexCache::AddPositionSource(std::span<const float> ASource) {
    return Append(FPositionSource, PointOf(ASource));
}

int TVertexCache::AddNormalSource(const TPoint3D& ASource) {
    return Append(FNormalSource, ASource);
}

int TVertexCache::AddNormalSource(std::span<const float> ASource) {
    return Append(FNormalSource, PointOf(ASource));
}

int TVertexCache::AddBinormalSource(const TPoint3D& ASource) {
    return Append(FBiNormalSource, ASource);
}

int TVertexCache::AddBinormalSource(std::span<const float> ASource) {
    return Append(FBiNormalSource, PointOf(ASource));
}

int TVertexCache::AddTangentSource(const TPoint3D& ASource) {
    return Append(FTangentSource, ASource);
}

int TVertexCache::AddTangentSource(std::span<const float> ASource) {
    return Append(FTangentSource, PointOf(ASource));
}

int TVertexCache::AddTangentSource(std::span<const TVector3D> ASource) {
    int last = -1;
    for (const TVector3D& v : ASource)
        last = Append(FTangentSource, TPoint3D{v.X, v.Y, v.Z});
    return last;
}

int TVertexCache::AddTextureSource(int AIndex, const TPointF& ASource, bool AConvertToUV) {
    return Append(TextureSet(AIndex), TexturePoint(ASource.X, ASource.Y, AConvertToUV));
}

int TVertexCache::AddTextureSource(int AIndex, std::span<const float> ASource, bool AConvertToUV) {
    // The set is looked up before the length check, so a bad index is reported ahead of a short
    // array, and in both cases nothing is appended.
    auto& set = TextureSet(AIndex);
    CheckLength(ASource, 2);
    return Append(set, TexturePoint(ASource[0], ASource[1], AConvertToUV));
}

int TVertexCache::AddColorSource(int AIndex, const TAlphaColorF& ASource) {
    return Append(ColorSet(AIndex), ASource);
}

int TVertexCache::AddColorSource(int AIndex, std::span<const float> ASource) {
    auto& set = ColorSet(AIndex);
    CheckLength(ASource, 4);
    return Append(set, TAlphaColorF{ASource[0], ASource[1], ASource[2], ASource[3]});
}

void TVertexCache::SetPositionSource(std::span<const float> ASource) {
    SetTriples(FPositionSource, ASource);
}

void TVertexCache::SetNormalSource(std::span<const float> ASource) {
    SetTriples(FNormalSource, ASource);
}

void TVertexCache::SetNormalSource(std::span<const float> ASource, const TMatrix3D& ATransform) {
    SetTriples(FNormalSource, ASource);
    const TMatrix3D& m = ATransform;
    // The normal is a row vector multiplied by the upper 3x3 part, so each result component uses
    // one matrix column. With m12 = 1 and m11 = m13 = 0, (1, 0, 0) becomes (0, 1, 0). Normalising
    // removes uniform scale: a factor of 2 gives (2, 0, 0), then (1, 0, 0) again.
    for (TPoint3D& n : FNormalSource)
        n = TPoint3D{n.X * m.m11 + n.Y * m.m21 + n.Z * m.m31, n.X * m.m12 + n.Y * m.m22 + n.Z * m.m32,
                     n.X * m.m13 + n.Y * m.m23 + n.Z * m.m33}
                .Normalize();
}

void TVertexCache::SetBiNormalSource(std::span<const float> ASource) {
    SetTriples(FBiNormalSource, ASource);
}

void TVertexCache::SetTangentSource(std::span<const float> ASource) {
    SetTriples(FTangentSource, ASource);
}

void TVertexCache::SetTextureSource(int AIndex, std::span<const float> ASource, bool AConvertToUV,
                                    int AStride) {
    auto& set = TextureSet(AIndex);
    // Checked before the clear, so a bad stride leaves the old set intact, and before the cast,
    // which would turn a negative stride into a huge one.
    if (AStride < 2)
        throw EArgumentOutOfRangeException(Format("texture stride %d below 2", {AStride}));
    set.clear();
    const size_t stride = static_cast<size_t>(AStride);
    set.reserve(ASource.size() / stride);
    // A group must be complete even though only its first two values are read: with stride 3,
    // seven values give points from values 0, 1 and 3, 4, while five values give just one point.
    for (size_t i = 0; i + stride <= ASource.size(); i += stride)
        set.push_back(TexturePoint(ASource[i], ASource[i + 1], AConvertToUV));
}

void TVertexCache::SetColorSource(int AIndex, std::span<const float> ASource) {
    auto& set = ColorSet(AIndex);
    set.clear();
    set.reserve(ASource.size() / 4);
    for (size_t i = 0; i + 4 <= ASource.size(); i += 4)
        set.push_back({ASource[i], ASource[i + 1], ASource[i + 2], ASource[i + 3]});
}

// Only the position is mandatory. The other attributes differ in how they treat an unusable index:
// some fall back to a default or a flag, others raise, as noted at each step.
TVertexData TVertexCache::GetVertex(const TVertexID& AVertex) const {
    const int32_t positions = static_cast<int32_t>(FPositionSource.size());
    if (AVertex.Position < 0 || AVertex.Position >= positions)
        throw Exception(
            Format("invalid index for vertex position coordinate: %d < %d", {AVertex.Position, positions}));
    TVertexData result;
    result.Position = FPositionSource[AVertex.Position];
    result.SmoothGroup = AVertex.SmoothGroup;

    const int textures = AVertex.TextureCount();
    if (textures < 1)
        result.Flags.Include(TVertexDataFlag::CalcTexCoords);
    result.TexCoords.resize(textures);
    for (int k = 0; k < textures; ++k) {
        const int32_t index = AVertex.Textures.Indices[k];
        const auto& set = FTextureSource[k];
        // An index outside its set leaves the entry as resize made it and sets no flag. The slot
        // is kept so that later sets stay at their own number.
        if (index >= 0 && static_cast<size_t>(index) < set.size())
            result.TexCoords[k] = set[index];
    }

    // A normal index past the end is treated like a missing one and asks for calculation, unlike
    // binormals and tangents below, where it is an error.
    if (AVertex.Normal < 0 || static_cast<size_t>(AVertex.Normal) >= FNormalSource.size())
        result.Flags.Include(TVertexDataFlag::CalcNormals);
    else
        result.Normal = FNormalSource[AVertex.Normal];

    // With no binormals loaded, the index is ignored whatever its value; once the list has
    // entries, an index past its end is an error. A missing binormal sets no flag here.
    if (AVertex.Binormal >= 0 && !FBiNormalSource.empty()) {
        if (static_cast<size_t>(AVertex.Binormal) >= FBiNormalSource.size())
            RaiseListIndexError(AVertex.Binormal);
        result.Binormal = FBiNormalSource[AVertex.Binormal];
    }

    // An empty tangent list counts as "no tangents" even for corners that carry an index, so such
    // corners ask for calculation instead of failing.
    if (AVertex.Tangent < 0 || FTangentSource.empty())
        result.Flags.Include(TVertexDataFlag::CalcTangents);
    else {
        if (static_cast<size_t>(AVertex.Tangent) >= FTangentSource.size())
            RaiseListIndexError(AVertex.Tangent);
        result.Tangent = FTangentSource[AVertex.Tangent];
    }

    const int colors = AVertex.ColorCount();
    // Opaque black is the colour for a corner whose index is negative or past the end of its set.
    result.Colors.assign(colors, TAlphaColorF{0, 0, 0, 1});
    for (int k = 0; k < colors; ++k) {
        const int32_t index = AVertex.Colors.Indices[k];
        const auto& set = FColorSource[k];
        if (index >= 0 && static_cast<size_t>(index) < set.size())
            result.Colors[k] = set[index];
    }
    return result;
}

// Returns the index of an equal vertex already in AVertices, or appends this one. The hash only
// selects the candidates; Equals decides, so different vertices that share a hash stay separate,
// for instance with First = 4 and More = {9}.
uint32_t TVertexCache::AddVertex(TVertexData&& AVertex, std::vector<TVertexData>& AVertices) {
    const uint64_t key = AVertex.GetHash();
    // A new hash creates an entry here with First = -1, which the equal test rejects. The
    // reference stays valid because nothing else is inserted into the map below.
    TSameHash& same = FVertexHashes[key];
    const auto equal = [&](int32_t AIndex) {
        // The bounds test keeps a remembered index from reading outside AVertices when that list
        // is shorter than the one the index came from.
        return AIndex >= 0 && static_cast<size_t>(AIndex) < AVertices.size() &&
               AVertices[AIndex].Equals(AVertex);
    };
    if (equal(same.First))
        return static_cast<uint32_t>(same.First);
    for (int32_t index : same.More)
        if (equal(index))
            return static_cast<uint32_t>(index);
    AVertices.push_back(std::move(AVertex));
    const int32_t index = static_cast<int32_t>(AVertices.size() - 1);
    if (same.First < 0)
        same.First = index;
    else
        same.More.push_back(index);
    return static_cast<uint32_t>(index);
}

void TVertexCache::AddCorners(const TVertexID& A, const TVertexID& B, const TVertexID& C,
                              std::vector<TVertexData>& AVertices, std::vector<TTriangleIndex>& AIndices) {
    // Build all three first: a bad corner raises before the triangle is half added.
    TVertexData a = GetVertex(A), b = GetVertex(B), c = GetVertex(C);
    // Braces guarantee evaluation from left to right, so new vertices are appended in the order A,
    // B, C.
    const TTriangleIndex triangle{AddVertex(std::move(a), AVertices), AddVertex(std::move(b), AVertices),
                                  AddVertex(std::move(c), AVertices)};
    AIndices.push_back(triangle);
    // The casts cannot meet a negative position, because GetVertex has already rejected it. One
    // position may lead to several vertices, for instance when two faces use it with different
    // normals.
    FIndexMap.AddIndex(static_cast<uint32_t>(A.Position), triangle[0]);
    FIndexMap.AddIndex(static_cast<uint32_t>(B.Position), triangle[1]);
    FIndexMap.AddIndex(static_cast<uint32_t>(C.Position), triangle[2]);
}

// The offset is a running count for the caller and takes no part in the stored indices: 12 comes
// back as 15. CW keeps the corners' cyclic order, merely starting at corner 1, while CCW reverses
// it.
uint32_t TVertexCache::AddTriangle(uint32_t AIndexOffset, const std::array<TVertexID, 3>& ATriangle,
                                   std::vector<TVertexData>& AVertices, std::vector<TTriangleIndex>& AIndices,
                                   TVertexOrder AVertexOrder) {
    switch (AVertexOrder) {
    case TVertexOrder::CW:
        AddCorners(ATriangle[1], ATriangle[2], ATriangle[0], AVertices, AIndices);
        return AIndexOffset + 3;
    case TVertexOrder::CCW:
        AddCorners(ATriangle[0], ATriangle[2], ATriangle[1], AVertices, AIndices);
        return AIndexOffset + 3;
    }
    // An order value outside the enum adds nothing and leaves the offset unchanged.
    return AIndexOffset;
}

uint32_t TVertexCache::AddPolygon(uint32_t AIndexOffset, std::span<const TVertexID> APolygon,
                                  std::vector<TVertexData>& AVertices, std::vector<TTriangleIndex>& AIndices,
                                  TVertexOrder AVertexOrder) {
    const size_t n = APolygon.size();
    if (n < 3 || (AVertexOrder != TVertexOrder::CW && AVertexOrder != TVertexOrder::CCW))
        return AIndexOffset;
    if (n == 3)
        return AddTriangle(AIndexOffset, {APolygon[0], APolygon[1], APolygon[2]}, AVertices, AIndices,
                           AVertexOrder);
    // Makes n - 2 triangles. Five corners give (1,2,0), (2,3,0), (3,4,0) for CW or (0,2,1),
    // (0,3,2), (0,4,3) for CCW, and the offset grows by 9. The fan matches the outline when corner
    // 0 sees the whole polygon, as in a convex one. If a corner raises, the fan's earlier
    // triangles remain in the lists.
    for (size_t i = 1; i + 1 < n; ++i) {
        if (AVertexOrder == TVertexOrder::CW)
            AddCorners(APolygon[i], APolygon[i + 1], APolygon[0], AVertices, AIndices);
        else
            AddCorners(APolygon[0], APolygon[i + 1], APolygon[i], AVertices, AIndices);
        AIndexOffset += 3;
    }
    return AIndexOffset;
}

void TVertexCache::ClearAll() {
    FPositionSource.clear();
    FNormalSource.clear();
    FBiNormalSource.clear();
    FTangentSource.clear();
    for (auto& set : FTextureSource)
        set.clear();
    for (auto& set : FColorSource)
        set.clear();
    // The call is virtual, so a derived class that overrides ClearVirtualData or ClearMaps also
    // takes part in a full clear.
    ClearVirtualData();
}

// Positions recorded for an earlier mesh would otherwise still lead to that mesh's vertex numbers.
void TVertexCache::ClearMaps() {
    FIndexMap.Clear();
    FVertexMap.clear();
    FVertexHashes.clear();
}

// Maps and vertices go together because the maps hold indices into the vertices. Only the cache's
// own lists are emptied; lists a caller passed to AddTriangle from elsewhere are left alone.
void TVertexCache::ClearVirtualData() {
    ClearMaps();
    FVertices.clear();
    FIndices.clear();
}

void TVertexCache::DoOnCreateSubMesh(TMeshDef*, TMeshDef*) {}

TMaterialDef* TVertexCache::DoOnCreateDefaultMaterial(TMeshDef*) {
    return nullptr;
}

TMaterialRefDef* TVertexCache::DoOnCreateMaterialRef(TMeshDef* AMesh, TMaterialDef* AMaterial) {
    // AMaterial is only tested for null; the reference returned depends on the mesh alone.
    return AMesh && AMaterial ? AMesh->GetMaterial() : nullptr;
}

} // namespace Vantrel
