/*
 * Keeps a mesh's vertices and indices in memory, reads and writes them as JSON, and gives a static
 * mesh a GPU buffer set made from them. FromJSON or the Add and Append calls fill the sources;
 * SetIsStatic, UpdateMeshBuffer and RefreshMeshBuffer carry them into a TMeshBufferObject, work
 * that runs on the main thread or is queued for it. Linked meshes share another mesh's sources and
 * buffers and follow it when it gets a new set. TMeshDef adds children, normals, texture
 * coordinates, polygons and ray casts; TVertexGroupDef has its own indices but borrows its owner's
 * vertices.
 */
#include "lib/definitions/Vantrel.DefTypes.Mesh.h"

#include "lib/context/Vantrel.Context.h"
#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "lib/utils/Vantrel.Utils.Math.h"
#include "platform/objects/Platform.Threading.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TCustomMeshDef, "Vantrel.DefTypes") {}
PLATFORM_IMPLEMENT_CLASS(TMeshDef, "Vantrel.DefTypes") {}
PLATFORM_IMPLEMENT_CLASS(TVertexGroupDef, "Vantrel.DefTypes") {}

namespace {

// The format a new mesh starts with, until CreateVertexSource, SetVertexFormatByVertexData or
// FromJSON chooses another.
const TVertexFormats DEFAULT_VERTEX_FORMAT{TVertexFormat::Vertex,   TVertexFormat::Normal,
                                           TVertexFormat::ColorF0,  TVertexFormat::TexCoord0,
                                           TVertexFormat::BiNormal, TVertexFormat::Tangent};

// These tables go by set number: entry i of the formats and entry i of the keys belong to set i,
// and the loops over the four sets rely on that order.
constexpr TVertexFormat TEXCOORD_FORMATS[] = {TVertexFormat::TexCoord0, TVertexFormat::TexCoord1,
                                              TVertexFormat::TexCoord2, TVertexFormat::TexCoord3};
constexpr TVertexFormat COLOR_FORMATS[] = {TVertexFormat::Color0, TVertexFormat::Color1,
                                           TVertexFormat::Color2, TVertexFormat::Color3};
// ReadVertexValues accepts a key such as Color2 also when the mesh stores that set as floats
// (ColorF2), which is why the float formats are looked up by the same set number.
constexpr TVertexFormat COLORF_FORMATS[] = {TVertexFormat::ColorF0, TVertexFormat::ColorF1,
                                            TVertexFormat::ColorF2, TVertexFormat::ColorF3};
constexpr const char* TEXCOORD_KEYS[] = {"TexCoord0", "TexCoord1", "TexCoord2", "TexCoord3"};
constexpr const char* COLOR_KEYS[] = {"Color0", "Color1", "Color2", "Color3"};

// The tag under which a set freed away from the main thread waits for it: no definition owns it.
const char GReleaseTag = 0;

// Static geometry shared by content: definitions whose vertices and indices are the same (a forest
// of one tree, a hall of one chair) draw from one GPU copy, so that drawing them one after another
// binds nothing new. Each entry keeps a copy of what its set holds, compared byte for byte; only
// small geometry is shared (where a draw's own cost matters), so the copy stays small. Main thread
// only, like the sets.
constexpr size_t SHARED_GEOMETRY_MAX_BYTES = 64 * 1024;

// A byte copy of vertices and indices, with the kind and formats that give those bytes their
// meaning, and the set that holds them on the GPU.
struct TSharedGeometry {
    TVantrelPrimitivesKind Kind;
    TVertexFormats Format;
    TIndexFormat IndexFormat;
    std::vector<uint8_t> Vertices;
    std::vector<uint8_t> Indices;
    // Weak, so that the table does not keep GPU buffers alive. The definitions that draw from the
    // set hold it through SetSharedGeometry, and when the last of them lets go the entry expires.
    std::weak_ptr<TMeshBufferObject> Set;

    // Sizes are compared before the bytes, so memcmp reads no further than both sides reach. The
    // formats count too, since the same bytes under another format are other geometry.
    bool Holds(TVantrelPrimitivesKind AKind, const TVertexBuffer& AVertices,
               const TIndexBuffer& AIndices) const {
        return Kind == AKind && Format == AVertices.Format() && IndexFormat == AIndices.Format() &&
               Vertices.size() == AVertices.Size() && Indices.size() == AIndices.Size() &&
               std::memcmp(Vertices.data(), AVertices.Buffer(), Vertices.size()) == 0 &&
               std::memcmp(Indices.data(), AIndices.Buffer(), Indices.size()) == 0;
    }
};

// Keyed by GeometryHash. Entries whose hashes collide lie in one vector and are told apart by
// Holds.
std::unordered_map<size_t, std::vector<TSharedGeometry>>& SharedGeometries() {
    static std::unordered_map<size_t, std::vector<TSharedGeometry>> geometries;
    return geometries;
}

// Mixes the hashes of both byte arrays with the kind and the index format. The vertex format is
// left out, which costs at most a shared bucket, because Holds compares it.
size_t GeometryHash(TVantrelPrimitivesKind AKind, const TVertexBuffer& AVertices,
                    const TIndexBuffer& AIndices) {
    const std::hash<std::string_view> hash;
    const auto bytes = [](const uint8_t* AData, size_t ASize) {
        return std::string_view(reinterpret_cast<const char*>(AData), ASize);
    };
    size_t value = hash(bytes(AVertices.Buffer(), AVertices.Size()));
    value = value * 31 + hash(bytes(AIndices.Buffer(), AIndices.Size()));
    return value * 31 + (size_t(AKind) << 8) + size_t(AIndices.Format());
}

[[noreturn]] void ReadError(std::string_view AKey, const char* AWhat) {
    throw EReadError(Format("invalid mesh data in \"%s\": %s", {AKey, AWhat}));
}

// Runs for every number of a vertex or index array: the text is read where it stands, and a number
// a binary document kept binary is taken as it is where that gives what its text would.
template <class T> T ParseNumber(const TJSONNumberRef& ANumber, std::string_view AKey) {
    // Strings, objects and the like are refused here, before their text could be mistaken for a
    // number.
    if (ANumber.Form == TJSONNumberRef::TForm::Other)
        ReadError(AKey, "a value is not a number");
    T fast{};
    if constexpr (std::is_same_v<T, float>) {
        if (ANumber.TryFastSingle(fast))
            return fast;
    } else {
        static_assert(std::is_same_v<T, int64_t>);
        if (ANumber.TryFastInt64(fast))
            return fast;
    }
    // The slow path parses the text. The scratch string must outlive the view, which may point
    // into it.
    std::string scratch;
    const std::string_view text = ANumber.Text(scratch);
    const char* first = text.data();
    const char* last = first + text.size();
    // std::from_chars takes a minus sign but no plus sign, so "+1.5" is read from its second
    // character.
    if (first != last && *first == '+')
        ++first;
    T result{};
    const auto [end, error] = std::from_chars(first, last, result);
    // The whole text has to be used up: "12abc" stops at the "a" and raises, as do an empty text
    // and a number too large for T.
    if (error != std::errc() || end != last || first == last)
        throw EConvertError(Format("'%s' is not a valid number in \"%s\"", {std::string(text), AKey}));
    return result;
}

// The number of ATupleSize-tuples AArray holds; raises when it is not whole.
int TupleCount(const TJSONArray& AArray, int ATupleSize, std::string_view AKey) {
    // For example, 9 numbers in tuples of 3 give 3, while 8 leave a remainder of 2 and raise.
    if (AArray.Count() % ATupleSize != 0)
        throw EArgumentOutOfRangeException(Format("\"%s\" holds %d numbers, not a whole number of %d-tuples",
                                                  {AKey, AArray.Count(), ATupleSize}));
    return AArray.Count() / ATupleSize;
}

void AddNumbers(TJSONArray& AArray, std::initializer_list<float> AValues) {
    for (float value : AValues)
        AArray.Add(static_cast<double>(value));
}

// Returns the number of bytes written, so that GetHash can move its write position along.
uint32_t HashPoint(uint8_t* AOut, const TPoint3D& APoint) {
    std::memcpy(AOut, &APoint, sizeof(APoint));
    return sizeof(APoint);
}

bool SameColor(const TAlphaColorF& A, const TAlphaColorF& B) {
    return A == B;
}

} // namespace

// TVertexData

std::unique_ptr<TJSONObject> TVertexData::ToJSON() const {
    auto json = std::make_unique<TJSONObject>();
    json->AddPair("Position", Point3DToString(Position));
    json->AddPair("Normal", Point3DToString(Normal));
    json->AddPair("Binormal", Point3DToString(Binormal));
    json->AddPair("Tangent", Point3DToString(Tangent));
    // TexCoords and Colors are written only when there are entries. FromJSON takes a missing array
    // as an empty one, so nothing is lost.
    if (!TexCoords.empty()) {
        auto array = std::make_unique<TJSONArray>();
        for (const TPointF& point : TexCoords)
            array->Add(PointFToString(point));
        json->AddPair("TexCoords", std::move(array));
    }
    if (!Colors.empty()) {
        auto array = std::make_unique<TJSONArray>();
        for (const TAlphaColorF& color : Colors)
            array->Add(ColorFToString(color, true));
        json->AddPair("Colors", std::move(array));
    }
    json->AddPair("SmoothGroup", static_cast<int64_t>(SmoothGroup));
    return json;
}

// The four vectors and SmoothGroup are required and raise when missing, while TexCoords and Colors
// are optional. The lists are cleared first, so entries from an earlier load do not stay behind.
void TVertexData::FromJSON(const TJSONObject& AValue) {
    const auto point = [&](const char* AKey, const char* AName) {
        const TJSONValue* value = AValue.GetValue(AKey);
        if (!value)
            throw Exception(Format("failed to load vertexdata from json - %s not found", {AName}));
        return StringToPoint3D(value->Value());
    };
    Position = point("Position", "position");
    Normal = point("Normal", "normal");
    Binormal = point("Binormal", "binormal");
    Tangent = point("Tangent", "tangent");
    TexCoords.clear();
    if (const TJSONArray* array = TCustomDef::ReadOptionalJsonArray(AValue, "TexCoords"))
        for (const auto& element : *array)
            TexCoords.push_back(StringToPointF(element->Value()));
    Colors.clear();
    if (const TJSONArray* array = TCustomDef::ReadOptionalJsonArray(AValue, "Colors"))
        for (const auto& element : *array)
            Colors.push_back(StringToColorF(element->Value()));
    const TJSONValue* smooth = AValue.GetValue("SmoothGroup");
    if (!smooth)
        throw Exception("failed to load vertexdata from json - smoothgroup not found");
    // The kind is checked because Value() gives text for a string as well; "3" in quotes is
    // refused, a plain 3 is taken.
    if (smooth->Kind() != TJSONKind::Number)
        throw Exception("failed to load vertexdata from json - smoothgroup contains invalid value");
    SmoothGroup = StrToInt(smooth->Value());
}

// A CRC-32 over a packed image of the vertex. It takes in no more than two texture coordinates and
// two colours, so vertices that differ in a third one share a hash, and Equals has to decide
// between them.
uint32_t TVertexData::GetHash() const {
    // Room for the fullest case: four points of 12 bytes (48), two texture coordinates (16), two
    // colours (32), the smooth group (4) and the flags (1) make 101 bytes. The image starts zeroed
    // because the checksum covers its unused tail too.
    uint8_t image[104] = {};
    uint32_t at = 0;
    at += HashPoint(image + at, Position);
    at += HashPoint(image + at, Normal);
    at += HashPoint(image + at, Binormal);
    at += HashPoint(image + at, Tangent);
    for (size_t i = 0; i < std::min<size_t>(2, TexCoords.size()); ++i) {
        std::memcpy(image + at, &TexCoords[i], 8);
        at += 8;
    }
    for (size_t i = 0; i < std::min<size_t>(2, Colors.size()); ++i) {
        const float rgba[4] = {Colors[i].R, Colors[i].G, Colors[i].B, Colors[i].A};
        std::memcpy(image + at, rgba, 16);
        at += 16;
    }
    std::memcpy(image + at, &SmoothGroup, 4);
    at += 4;
    image[at] = static_cast<uint8_t>(Flags.Bits());
    return static_cast<uint32_t>(crc32(0, image, sizeof(image)));
}

bool TVertexData::Equals(const TVertexData& AOther) const {
    if (!(Position == AOther.Position && Normal == AOther.Normal && Binormal == AOther.Binormal &&
          Tangent == AOther.Tangent && SmoothGroup == AOther.SmoothGroup && Flags == AOther.Flags))
        return false;
    // The counts must match before the loops below, which index the other vertex's lists by this
    // one's length.
    if (TexCoords.size() != AOther.TexCoords.size() || Colors.size() != AOther.Colors.size())
        return false;
    for (size_t i = 0; i < TexCoords.size(); ++i)
        if (!SameValue(TexCoords[i].X, AOther.TexCoords[i].X) ||
            !SameValue(TexCoords[i].Y, AOther.TexCoords[i].Y))
            return false;
    for (size_t i = 0; i < Colors.size(); ++i)
        if (!SameColor(Colors[i], AOther.Colors[i]))
            return false;
    return true;
}

// TVertexIndexMap

void TVertexIndexMap::AddIndex(uint32_t AOriginal, uint32_t ACurrent) {
    // An original vertex maps to a list of current ones without repeats: adding (7, 12) twice
    // leaves 12 once in the list of 7. A key not seen before gets a new list.
    if (std::vector<uint32_t>* list = Find(AOriginal)) {
        if (std::find(list->begin(), list->end(), ACurrent) == list->end())
            list->push_back(ACurrent);
        return;
    }
    Add(AOriginal, {ACurrent});
}

void TVertexIndexMap::Assign(const TVertexIndexMap* AMap) {
    // Without this test, assigning a map to itself would clear it before it is copied. A null map
    // empties this one.
    if (AMap == this)
        return;
    Clear();
    if (AMap)
        for (const auto& [key, list] : *AMap)
            Add(key, list);
}

// TCustomMeshDef

TCustomMeshDef::TCustomMeshDef(TCustomDef* AOwner)
    : TTransformDef(AOwner), FVertexFormat(DEFAULT_VERTEX_FORMAT) {}

// The order matters. The mesh first leaves the source it follows, then cuts off the meshes that
// follow it, so neither side keeps a pointer to it. Queued work captures this definition and must
// be removed before its members go, and the buffer set is released last.
TCustomMeshDef::~TCustomMeshDef() {
    UnlinkMeshBuffer();
    // The meshes linked to this one keep the buffers they share and follow nothing any more.
    for (TCustomMeshDef* linked : FLinked)
        linked->FLinkSource = nullptr;
    FLinked.clear();
    TThread::RemoveQueuedEvents(this);
    ReleaseBufferSet();
}

// Takes ownership of AValue and frees the reference held before; null leaves the mesh without a
// material.
void TCustomMeshDef::SetMaterial(TMaterialRefDef* AValue) {
    FMaterial.reset(AValue);
}

// Points the mesh at a material of the model, reusing the reference it has. Id and target are set
// together, because ToJSON writes the id while drawing goes by the target. Null is ignored and
// does not clear the material.
void TCustomMeshDef::SetMaterialReference(TMaterialDef* AMaterial) {
    if (!AMaterial)
        return;
    if (!FMaterial)
        FMaterial.reset(new TMaterialRefDef());
    FMaterial->SetId(AMaterial->GetId());
    FMaterial->SetReference(AMaterial);
}

void TCustomMeshDef::CreateVertexSource(TVertexFormats AFormat) {
    FVertexFormat = AFormat;
    FVertexSource = std::make_unique<TVertexBuffer>(AFormat, 0);
}

void TCustomMeshDef::CreateIndexSource(TIndexFormat AFormat) {
    FIndexFormat = AFormat;
    FIndexSource = std::make_unique<TIndexBuffer>(0, AFormat);
}

// Makes a new buffer in either case: a copy of AValue, or an empty one in the mesh's format for
// null. Meshes that share the old buffer through a link therefore keep it unchanged.
void TCustomMeshDef::SetVertices(const TVertexBuffer* AValue) {
    FVertexSource =
        AValue ? std::make_unique<TVertexBuffer>(*AValue) : std::make_unique<TVertexBuffer>(FVertexFormat, 0);
}

void TCustomMeshDef::SetIndices(const TIndexBuffer* AValue) {
    FIndexSource =
        AValue ? std::make_unique<TIndexBuffer>(*AValue) : std::make_unique<TIndexBuffer>(0, FIndexFormat);
}

// Derives the format from one sample vertex: position, normal, binormal and tangent are taken as
// present, then one format for each of its first four texture coordinates and colours. A vertex
// with two texture coordinates and one colour adds TexCoord0, TexCoord1 and ColorF0.
void TCustomMeshDef::SetVertexFormatByVertexData(const TVertexData* AValue) {
    if (!AValue)
        return;
    TVertexFormats format{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::BiNormal,
                          TVertexFormat::Tangent};
    for (size_t i = 0; i < std::min<size_t>(4, AValue->TexCoords.size()); ++i)
        format.Include(TEXCOORD_FORMATS[i]);
    for (size_t i = 0; i < std::min<size_t>(4, AValue->Colors.size()); ++i)
        format.Include(COLORF_FORMATS[i]);
    FVertexFormat = format;
}

// FVertexSource must exist and be longer than AVertexIndex. Texture coordinates and colours beyond
// the fourth are dropped, matching the sets SetVertexFormatByVertexData can name.
void TCustomMeshDef::WriteVertexData(const TVertexData& AVertex, int AVertexIndex) {
    TVertexBuffer& buffer = *FVertexSource;
    buffer.SetVertex(AVertexIndex, AVertex.Position);
    buffer.SetNormal(AVertexIndex, AVertex.Normal);
    buffer.SetBiNormal(AVertexIndex, AVertex.Binormal);
    buffer.SetTangent(AVertexIndex, AVertex.Tangent);
    for (size_t i = 0; i < std::min<size_t>(4, AVertex.TexCoords.size()); ++i)
        buffer.SetTexCoord(static_cast<int>(i), AVertexIndex, AVertex.TexCoords[i]);
    for (size_t i = 0; i < std::min<size_t>(4, AVertex.Colors.size()); ++i)
        buffer.SetColor(static_cast<int>(i), AVertexIndex, AVertex.Colors[i].ToAlphaColor());
}

namespace {

// The flat indices of ACount triangles from AIndex (already range-checked).
std::span<const uint32_t> FlatTriangles(std::span<const TTriangleIndices> ATriangles, int AIndex,
                                        int ACount) {
    static_assert(sizeof(TTriangleIndices) == 3 * sizeof(uint32_t));
    // A count of 0 passes the range check even when AIndex equals the array's size, where there is
    // no element to take an address from.
    if (ACount == 0)
        return {};
    return {ATriangles[AIndex].data(), 3 * static_cast<size_t>(ACount)};
}

// The sum is formed in size_t, so two large ints cannot wrap round and slip through. With 4
// elements, index 2 and count 2 pass, and index 2 with count 3 raises.
void CheckRange(size_t AArraySize, int AIndex, int ACount) {
    if (AIndex < 0 || ACount < 0 || static_cast<size_t>(AIndex) + static_cast<size_t>(ACount) > AArraySize)
        throw EArgumentOutOfRangeException(Format("elements %d .. %d are outside the %d given",
                                                  {AIndex, AIndex + ACount - 1, int64_t(AArraySize)}));
}

} // namespace

// Replaces the vertices with ACount entries from AIndex on. The range is checked before the old
// buffer is dropped, so a wrong range leaves the mesh as it was. An empty span leaves the mesh
// without a vertex buffer.
void TCustomMeshDef::AddVertices(std::span<const TVertexData> AVertices, int AIndex, int ACount) {
    if (!AVertices.empty())
        CheckRange(AVertices.size(), AIndex, ACount);
    FVertexSource.reset();
    if (AVertices.empty())
        return;
    // The first vertex of the whole span, not the one at AIndex, decides the format for the rest.
    SetVertexFormatByVertexData(&AVertices[0]);
    FVertexSource = std::make_unique<TVertexBuffer>(FVertexFormat, ACount);
    for (int i = 0; i < ACount; ++i)
        WriteVertexData(AVertices[AIndex + i], i);
}

void TCustomMeshDef::AppendVertices(std::span<const TVertexData> AVertices, int AIndex, int ACount) {
    if (AVertices.empty())
        return;
    CheckRange(AVertices.size(), AIndex, ACount);
    SetVertexFormatByVertexData(&AVertices[0]);
    // New vertices go behind those present: after 10 vertices the first appended one becomes index
    // 10. A mesh without a buffer starts at 0.
    int start = 0;
    if (FVertexSource) {
        start = FVertexSource->Length();
        FVertexSource->SetLength(start + ACount);
    } else {
        FVertexSource = std::make_unique<TVertexBuffer>(FVertexFormat, ACount);
    }
    for (int i = 0; i < ACount; ++i)
        WriteVertexData(AVertices[AIndex + i], start + i);
}

// The common end of the four index methods. AOffset is subtracted, turning indices into a larger
// vertex array into ones relative to this mesh's part: with an offset of 100, index 103 becomes 3.
// The subtraction is unsigned, so no value may be below AOffset. Without AAppend a new buffer is
// made, and meshes sharing the old one keep theirs.
void TCustomMeshDef::PutIndices(std::span<const uint32_t> AValues, bool AAppend, uint32_t AOffset) {
    if (!AAppend || !FIndexSource)
        FIndexSource = std::make_unique<TIndexBuffer>(0, FIndexFormat);
    const int start = FIndexSource->Length();
    FIndexSource->SetLength(start + static_cast<int>(AValues.size()));
    for (size_t i = 0; i < AValues.size(); ++i)
        FIndexSource->SetIndex(start + static_cast<int>(i), AValues[i] - AOffset);
}

void TCustomMeshDef::AddIndices(std::span<const TTriangleIndices> ATriangles, int AIndex, int ACount,
                                uint32_t AOffset) {
    CheckRange(ATriangles.size(), AIndex, ACount);
    PutIndices(FlatTriangles(ATriangles, AIndex, ACount), false, AOffset);
}

void TCustomMeshDef::AddIndices(std::span<const uint32_t> AIndices, int AIndex, int ACount,
                                uint32_t AOffset) {
    CheckRange(AIndices.size(), AIndex, ACount);
    PutIndices(AIndices.subspan(AIndex, ACount), false, AOffset);
}

void TCustomMeshDef::AppendIndices(std::span<const TTriangleIndices> ATriangles, int AIndex, int ACount,
                                   uint32_t AOffset) {
    CheckRange(ATriangles.size(), AIndex, ACount);
    PutIndices(FlatTriangles(ATriangles, AIndex, ACount), true, AOffset);
}

void TCustomMeshDef::AppendIndices(std::span<const uint32_t> AIndices, int AIndex, int ACount,
                                   uint32_t AOffset) {
    CheckRange(AIndices.size(), AIndex, ACount);
    PutIndices(AIndices.subspan(AIndex, ACount), true, AOffset);
}

// Returns copies of the positions as stored, without the transform; empty when there is no vertex
// buffer.
std::vector<TPoint3D> TCustomMeshDef::GetVertexPositions() const {
    std::vector<TPoint3D> positions;
    if (!FVertexSource)
        return positions;
    positions.reserve(FVertexSource->Length());
    for (int i = 0; i < FVertexSource->Length(); ++i)
        positions.push_back(FVertexSource->GetVertex(i));
    return positions;
}

void TCustomMeshDef::AddVertexIndexMap(const TVertexIndexMap& AMap, uint32_t AOffset) {
    // Offset 0 stands for the first part of a mesh and replaces the map. Later parts, with an
    // offset above 0, are added to what is there.
    if (AOffset == 0) {
        FVertexIndexMap.Assign(&AMap);
        return;
    }
    AppendVertexIndexMap(AMap, AOffset);
}

void TCustomMeshDef::AppendVertexIndexMap(const TVertexIndexMap& AMap, uint32_t AOffset) {
    // Copied first: AMap may be this very map.
    const TVertexIndexMap source = AMap;
    // Each pair is taken by value, so the shifted indices can be moved into the map. With AOffset
    // 100, key 5 with {2, 3} is added as key 5 with {102, 103}; keys are not shifted.
    for (auto [key, list] : source) {
        for (uint32_t& index : list)
            index += AOffset;
        FVertexIndexMap.Add(key, std::move(list));
    }
}

void TCustomMeshDef::ApplyTransformation(const TMatrix3D& AMatrix) {
    FTransform = FTransform * AMatrix;
}

// Linked meshes share one vertex buffer, so a change seen through one of them makes the boxes of
// the whole group stale. The search climbs to the first source and walks down through the
// followers from there.
void TCustomMeshDef::MarkLinkedBoxesOutdated() {
    TCustomMeshDef* root = this;
    // A ring of links has no first source: going up ends after as many steps as a follow takes.
    for (int depth = 0; root->FLinkSource && depth < 64; ++depth)
        root = root->FLinkSource;
    // Remembers the meshes already marked, so a ring of links cannot keep the walk going.
    std::unordered_set<TCustomMeshDef*> seen;
    std::vector<TCustomMeshDef*> pending{root};
    while (!pending.empty()) {
        TCustomMeshDef* def = pending.back();
        pending.pop_back();
        if (!seen.insert(def).second)
            continue;
        def->FBoundingBoxUpdateNeeded = true;
        pending.insert(pending.end(), def->FLinked.begin(), def->FLinked.end());
    }
}

// Works the boxes out again at once, where marking alone would leave that to the next reader.
void TCustomMeshDef::BoundingBoxChanged() {
    MarkBoundingBoxOutdated();
    GetBoundingBox();
}

TBoundingBox TCustomMeshDef::GetBoundingBox() {
    UpdateBoundingBoxes();
    return FBoundingBox;
}

TBoundingBox TCustomMeshDef::GetVertexBoundingBox() {
    UpdateBoundingBoxes();
    return FVertexBoundingBox;
}

// Computes both boxes together when the flag asks for it: one over the stored positions and one
// over the transformed ones. A mesh without vertices gets default boxes, so stale values do not
// outlive its data.
void TCustomMeshDef::UpdateBoundingBoxes() {
    if (!FBoundingBoxUpdateNeeded)
        return;
    FBoundingBoxUpdateNeeded = false;
    if (!FVertexSource || FVertexSource->Size() == 0 || FVertexSource->Length() == 0) {
        FBoundingBox = {};
        FVertexBoundingBox = {};
        return;
    }
    std::vector<TPoint3D> positions = GetVertexPositions();
    FVertexBoundingBox = TBoundingBox::Create(std::span<const TPoint3D>(positions));
    // The points themselves are transformed, not the corners of the first box. After a rotation, a
    // box round the turned corners would often be larger than the mesh.
    for (TPoint3D& position : positions)
        position = position * FTransform;
    FBoundingBox = TBoundingBox::Create(std::span<const TPoint3D>(positions));
}

// GPU buffer set

bool TCustomMeshDef::HasBufferData() const {
    // Both buffers must exist and hold something, which is what PushBuffers and SharedBufferSet
    // take for granted when they dereference them.
    return FVertexSource && FIndexSource && FVertexSource->Length() > 0 && FIndexSource->Length() > 0;
}

// Queued work is filed under this definition, so the destructor and LinkMeshBuffer can withdraw
// it. That is what allows AProc to capture the definition's address.
void TCustomMeshDef::OnMainThread(std::function<void()> AProc) {
    if (TThread::IsMainThread())
        AProc();
    else
        TThread::Queue(this, std::move(AProc));
}

void TCustomMeshDef::PushBuffers(TMeshBufferObject& ASet) const {
    ASet.PushData(TMeshBufferComponent::All, FVertexSource.get());
    ASet.PushData(TMeshBufferComponent::Indices, FIndexSource->Buffer(),
                  static_cast<int64_t>(FIndexSource->Size()));
}

// The primitive kind lives in the buffer set alone. Callers read it before they release the set;
// afterwards the answer would fall back to Triangles.
TVantrelPrimitivesKind TCustomMeshDef::KeptKind() const {
    return FBufferObject ? FBufferObject->Kind() : TVantrelPrimitivesKind::Triangles;
}

// The data is checked inside the queued part as well, since it may have been replaced or emptied
// between the request and its run on the main thread.
void TCustomMeshDef::PostCreateBufferSet(TVantrelPrimitivesKind AKind) {
    OnMainThread([this, AKind] {
        // Without a GL context (a creation failed, or the engine was shut down and started again)
        // nothing can hold the buffers, nor draw them: the mesh keeps its data and draws nothing.
        if (!HasBufferData() || !TVantrelContext::GpuAvailable())
            return;
        auto set = std::make_unique<TMeshBufferObject>();
        set->SetKind(AKind);
        if (std::shared_ptr<TMeshBufferObject> shared = SharedBufferSet(AKind)) {
            // The buffers of the set of this geometry, which stays alive beneath this one.
            set->AssignBufferObject(*shared);
            set->SetSharedGeometry(std::move(shared));
        } else {
            PushBuffers(*set);
        }
        // Every mesh's set is its own static buffer, shared geometry or not.
        set->SetStaticBuffer(set.get());
        // A set made earlier and not yet released (two creations queued) goes the usual way.
        ReplaceBufferSet(std::move(set));
    });
}

namespace {
// How deep linked meshes follow each other: a ring of links ends.
int FollowDepth = 0;
} // namespace

// The place where a new set takes over: the old one is released, the new one learns its maker, and
// the meshes linked to this one are made to follow. The maker is what LinkMeshBuffer later uses to
// find the mesh to follow.
void TCustomMeshDef::ReplaceBufferSet(std::unique_ptr<TMeshBufferObject> ASet) {
    ReleaseBufferSet();
    ASet->SetMaker(this);
    FBufferObject = std::move(ASet);
    // In a ring of links, where A follows B and B follows A, each replacement would start the
    // next. The counter ends that after a fixed depth.
    if (FLinked.empty() || FollowDepth > 64)
        return;
    ++FollowDepth;
    // A copy: a linked mesh's own followers may change the lists as they follow.
    for (TCustomMeshDef* linked : std::vector<TCustomMeshDef*>(FLinked))
        linked->FollowLinkSource(*this);
    --FollowDepth;
}

// Makes this mesh share its source's present buffers, vertices and indices. It ends in
// ReplaceBufferSet, which passes the change on to this mesh's own followers. A source without a
// set changes nothing.
void TCustomMeshDef::FollowLinkSource(const TCustomMeshDef& ASource) {
    if (!ASource.FBufferObject)
        return;
    auto set = std::make_unique<TMeshBufferObject>();
    set->AssignBufferObject(*ASource.FBufferObject);
    // As in LinkMeshBuffer, a set that was its own static buffer yields one that points at itself
    // and does not depend on the source's set.
    if (ASource.FBufferObject->StaticBuffer() == ASource.FBufferObject.get())
        set->SetStaticBuffer(set.get());
    // The old set gives up the buffers it borrowed before ReplaceBufferSet releases it, as
    // UnlinkMeshBuffer does too.
    if (FBufferObject)
        FBufferObject->ClearAssignedBufferObject();
    FVertexSource = ASource.FVertexSource;
    FIndexSource = ASource.FIndexSource;
    MarkBoundingBoxOutdated();
    ReplaceBufferSet(std::move(set));
}

// Finds the set that already holds this geometry, or makes one and enters it. Null means the
// geometry is too large to share and the caller fills a set of its own. Both sources must exist,
// which PostCreateBufferSet has checked.
std::shared_ptr<TMeshBufferObject> TCustomMeshDef::SharedBufferSet(TVantrelPrimitivesKind AKind) const {
    // Vertices and indices count together and the limit itself still passes: 1500 vertices of 40
    // bytes (60000) with 1384 indices of 4 bytes (5536) make exactly 65536 and are shared, and one
    // more index is too much.
    if (FVertexSource->Size() + FIndexSource->Size() > SHARED_GEOMETRY_MAX_BYTES)
        return nullptr;
    std::vector<TSharedGeometry>& alike =
        SharedGeometries()[GeometryHash(AKind, *FVertexSource, *FIndexSource)];
    // Expired entries of this bucket go first, so the search does not compare bytes for sets that
    // no longer exist.
    std::erase_if(alike, [](const TSharedGeometry& AEntry) { return AEntry.Set.expired(); });
    for (const TSharedGeometry& entry : alike)
        if (entry.Holds(AKind, *FVertexSource, *FIndexSource))
            if (std::shared_ptr<TMeshBufferObject> set = entry.Set.lock())
                return set;
    // Nothing alike is alive. The set filled here belongs to no definition and has no maker; the
    // caller's own set borrows its buffers, and the byte copy lets later meshes recognise it.
    auto set = std::make_shared<TMeshBufferObject>();
    set->SetKind(AKind);
    PushBuffers(*set);
    set->SetStaticBuffer(set.get());
    alike.push_back(
        {AKind, FVertexSource->Format(), FIndexSource->Format(),
         std::vector<uint8_t>(FVertexSource->Buffer(), FVertexSource->Buffer() + FVertexSource->Size()),
         std::vector<uint8_t>(FIndexSource->Buffer(), FIndexSource->Buffer() + FIndexSource->Size()), set});
    return set;
}

// Safe to call without a set. The set is freed on the main thread: at once when already there,
// otherwise through the queue.
void TCustomMeshDef::ReleaseBufferSet() {
    if (!FBufferObject)
        return;
    // Frames baked from the set may keep it: it no longer names this definition as its maker.
    FBufferObject->SetMaker(nullptr);
    if (TThread::IsMainThread()) {
        FBufferObject.reset();
        return;
    }
    // The queued call carries the set itself and not this definition, and is filed under
    // GReleaseTag. The RemoveQueuedEvents(this) of a destructor that runs meanwhile therefore does
    // not throw the release away.
    std::shared_ptr<TMeshBufferObject> set(std::move(FBufferObject));
    TThread::Queue(&GReleaseTag, [set]() mutable { set.reset(); });
}

// Turning static on builds a buffer set from the sources, turning it off releases the set. Turning
// it on for a mesh without vertices or indices builds nothing.
void TCustomMeshDef::SetIsStatic(bool AValue) {
    // A mesh control reads its boxes from a static definition alone.
    if (AValue != FIsStatic)
        TMeshBoxSources::Changed();
    if (!AValue) {
        ReleaseBufferSet();
        FIsStatic = false;
        return;
    }
    // Already static with a set in place: building it again would be wasted work. A static mesh
    // whose set is missing goes on and gets one.
    if (FIsStatic && FBufferObject)
        return;
    // Read before the release, since the kind is lost with the set: a mesh drawn as lines would
    // come back as triangles.
    const TVantrelPrimitivesKind kind = KeptKind();
    ReleaseBufferSet();
    if (!HasBufferData())
        return;
    FIsStatic = true;
    PostCreateBufferSet(kind);
}

// Throws the set away and, for a static mesh with data, builds a new one of the same kind. Use it
// when lengths or formats may have changed; RefreshMeshBuffer keeps an unshared set and writes
// into it.
void TCustomMeshDef::UpdateMeshBuffer() {
    const TVantrelPrimitivesKind kind = KeptKind();
    ReleaseBufferSet();
    if (FIsStatic && HasBufferData())
        PostCreateBufferSet(kind);
}

// Pushes changed data into the set the mesh has, and does nothing for a mesh that is not static or
// has no set yet. With ASync the work goes through TThread::Queue, otherwise OnMainThread decides.
void TCustomMeshDef::RefreshMeshBuffer(bool ASync) {
    if (!FIsStatic || !FBufferObject || !HasBufferData())
        return;
    // The conditions are tested again inside, because the set or the data may be gone by the time
    // a queued call runs.
    auto refresh = [this] {
        if (!FBufferObject || !HasBufferData())
            return;
        if (!FBufferObject->SharedGeometry()) {
            PushBuffers(*FBufferObject);
            return;
        }
        // Shared geometry is not written: a definition whose geometry changes leaves the sharing,
        // with buffers of its own that later refreshes write into (and its linked meshes follow).
        auto set = std::make_unique<TMeshBufferObject>();
        set->SetKind(FBufferObject->Kind());
        PushBuffers(*set);
        set->SetStaticBuffer(set.get());
        ReplaceBufferSet(std::move(set));
    };
    if (ASync)
        TThread::Queue(this, refresh);
    else
        OnMainThread(refresh);
}

// Makes this mesh draw from another's buffers. The two sources come as shared pointers by value,
// so dropping this mesh's old ones cannot free them. Afterwards both meshes hold the same vertex
// and index objects, and an edit through one is seen by the other.
void TCustomMeshDef::LinkMeshBuffer(const TMeshBufferObject& ABufferObject,
                                    std::shared_ptr<TVertexBuffer> AVertices,
                                    std::shared_ptr<TIndexBuffer> AIndices) {
    UnlinkMeshBuffer();
    // Work queued for the set this mesh had would fill or replace the shared one.
    TThread::RemoveQueuedEvents(this);
    ReleaseBufferSet();
    auto set = std::make_unique<TMeshBufferObject>();
    set->AssignBufferObject(ABufferObject);
    // A set that is its own static buffer draws its All and Indices through that pointer; the
    // shared copy points at itself, as those buffers are now its own too, so it does not depend on
    // the other set staying alive.
    if (ABufferObject.StaticBuffer() == &ABufferObject)
        set->SetStaticBuffer(set.get());
    set->SetMaker(this);
    FBufferObject = std::move(set);
    FVertexSource = std::move(AVertices);
    FIndexSource = std::move(AIndices);
    // Tells UnlinkMeshBuffer that the sources are borrowed and must be dropped with the link.
    FBuffersLinked = true;
    FIsStatic = true;
    MarkBoundingBoxOutdated();
    // The mesh that made the set is followed from now on.
    if (auto* source = static_cast<TCustomMeshDef*>(ABufferObject.Maker()); source && source != this) {
        FLinkSource = source;
        source->FLinked.push_back(this);
    }
}

// Linking a mesh to itself is ignored, since the unlinking that comes first would drop the very
// buffers to be shared. The source must have its set already, so it has to be made static first.
void TCustomMeshDef::LinkMeshBuffer(const TCustomMeshDef& ASource) {
    if (&ASource == this)
        return;
    if (!ASource.FBufferObject)
        throw Exception("failed to link mesh buffer - source mesh has no buffer object");
    LinkMeshBuffer(*ASource.FBufferObject, ASource.FVertexSource, ASource.FIndexSource);
}

// Leaves the followed mesh and gives up everything borrowed from it: the set, the vertices and the
// indices. The mesh is then empty until it is filled or linked again.
void TCustomMeshDef::UnlinkMeshBuffer() {
    if (FLinkSource) {
        std::erase(FLinkSource->FLinked, this);
        FLinkSource = nullptr;
    }
    // Separate from the test above because a mesh may hold linked buffers with no source to
    // follow, when the set had no maker or the source was destroyed first. A mesh with its own
    // buffers keeps them.
    if (!FBuffersLinked)
        return;
    if (FBufferObject)
        FBufferObject->ClearAssignedBufferObject();
    ReleaseBufferSet();
    FVertexSource.reset();
    FIndexSource.reset();
    FBuffersLinked = false;
    MarkBoundingBoxOutdated();
}

// Size and JSON

int64_t TCustomMeshDef::GetSize() const {
    // Adds the objects and the bytes of their buffers. Linked meshes share their sources, so a sum
    // over several meshes counts the shared bytes once per mesh.
    int64_t size = TTransformDef::GetSize();
    if (FBufferObject)
        size += static_cast<int64_t>(sizeof(TMeshBufferObject));
    if (FVertexSource)
        size += static_cast<int64_t>(sizeof(TVertexBuffer) + FVertexSource->Size());
    if (FIndexSource)
        size += static_cast<int64_t>(sizeof(TIndexBuffer) + FIndexSource->Size());
    if (FMaterial)
        size += FMaterial->GetSize();
    return size;
}

// Writes vertices and indices in the value form, as plain number arrays that FromJSON reads back
// by the same keys. The material is stored as its id alone, or as null when there is none.
std::unique_ptr<TJSONObject> TCustomMeshDef::ToJSON() const {
    auto json = TTransformDef::ToJSON();
    json->AddPair("IsStatic", FIsStatic);
    json->AddPair("VertexFormat", VertexFormatsToString(FVertexFormat));
    json->AddPair("VertexCount", static_cast<int64_t>(FVertexSource ? FVertexSource->Length() : 0));
    json->AddPair("VerticesDataType", "Values");
    auto vertices = std::make_unique<TJSONObject>();
    if (const TVertexBuffer* buffer = FVertexSource.get()) {
        const TVertexFormats format = buffer->Format();
        const int count = buffer->Length();
        // Writes one array of x, y, z triples. A part missing from the format still gets its key
        // with an empty array, so two vertices give 6 numbers under "Positions" and possibly none
        // under "Tangents".
        const auto points = [&](const char* AKey, TVertexFormat AFormat,
                                TPoint3D (TVertexBuffer::*AGet)(int) const) {
            auto array = std::make_unique<TJSONArray>();
            if (format.Contains(AFormat))
                for (int i = 0; i < count; ++i) {
                    const TPoint3D p = (buffer->*AGet)(i);
                    AddNumbers(*array, {p.X, p.Y, p.Z});
                }
            vertices->AddPair(AKey, std::move(array));
        };
        points("Positions", TVertexFormat::Vertex, &TVertexBuffer::GetVertex);
        points("Normals", TVertexFormat::Normal, &TVertexBuffer::GetNormal);
        points("Binormals", TVertexFormat::BiNormal, &TVertexBuffer::GetBiNormal);
        points("Tangents", TVertexFormat::Tangent, &TVertexBuffer::GetTangent);
        for (int set = 0; set < 4; ++set) {
            auto array = std::make_unique<TJSONArray>();
            if (format.Contains(TEXCOORD_FORMATS[set]))
                for (int i = 0; i < count; ++i) {
                    const TPointF p = buffer->GetTexCoord(set, i);
                    AddNumbers(*array, {p.X, p.Y});
                }
            vertices->AddPair(TEXCOORD_KEYS[set], std::move(array));
        }
        for (int set = 0; set < 4; ++set) {
            auto array = std::make_unique<TJSONArray>();
            if (format.Contains(COLOR_FORMATS[set]))
                for (int i = 0; i < count; ++i)
                    array->Add(static_cast<int64_t>(buffer->GetColor(set, i)));
            vertices->AddPair(COLOR_KEYS[set], std::move(array));
        }
    }
    json->AddPair("Vertices", std::move(vertices));
    json->AddPair("IndexFormat", static_cast<int>(FIndexFormat));
    json->AddPair("IndexCount", static_cast<int64_t>(FIndexSource ? FIndexSource->Length() : 0));
    json->AddPair("IndicesDataType", "Values");
    auto indices = std::make_unique<TJSONArray>();
    if (FIndexSource)
        for (int i = 0; i < FIndexSource->Length(); ++i)
            indices->Add(static_cast<int64_t>(FIndexSource->GetIndex(i)));
    json->AddPair("Indices", std::move(indices));
    auto map = std::make_unique<TJSONObject>();
    // Object keys must be text, so the original vertex index becomes a decimal string, which
    // FromJSON turns back with StrToInt.
    for (const auto& [key, list] : FVertexIndexMap) {
        auto array = std::make_unique<TJSONArray>();
        for (uint32_t index : list)
            array->Add(static_cast<int64_t>(index));
        map->AddPair(std::to_string(key), std::move(array));
    }
    json->AddPair("VertexIndexMap", std::move(map));
    json->AddPair("FaceOrientation", static_cast<int>(FFaceOrientation));
    if (FMaterial)
        json->AddPair("Material", FMaterial->GetId());
    else
        json->AddPair("Material", std::make_unique<TJSONNull>());
    return json;
}

namespace {

// A document without the data type key, or with another word in it, is read in the byte form.
bool IsValueForm(const TJSONObject& AValue, std::string_view AKey) {
    return TCustomDef::ReadOptionalJsonValue(AValue, AKey, {}) == "Values";
}

// The vertices of the value form, read tuple by tuple into a buffer of AFormat.
std::unique_ptr<TVertexBuffer> ReadVertexValues(const TJSONValue& AVertices, TVertexFormats AFormat,
                                                int ACount) {
    const auto* object = dynamic_cast<const TJSONObject*>(&AVertices);
    if (!object)
        throw Exception("invalid json data type for \"Vertices\"");
    // One row per array of the value form: its key, how many numbers make one entry, the format
    // that must be present, and the set number. The tuple size also picks the reading branch: 3
    // for points, 2 for texture coordinates, 1 for colours.
    struct TSource {
        const char* Key;
        int TupleSize;
        TVertexFormat Format;
        int Set;
    };
    static const TSource SOURCES[] = {
        {"Positions", 3, TVertexFormat::Vertex, 0},    {"Normals", 3, TVertexFormat::Normal, 0},
        {"Binormals", 3, TVertexFormat::BiNormal, 0},  {"Tangents", 3, TVertexFormat::Tangent, 0},
        {"TexCoord0", 2, TVertexFormat::TexCoord0, 0}, {"TexCoord1", 2, TVertexFormat::TexCoord1, 1},
        {"TexCoord2", 2, TVertexFormat::TexCoord2, 2}, {"TexCoord3", 2, TVertexFormat::TexCoord3, 3},
        {"Color0", 1, TVertexFormat::Color0, 0},       {"Color1", 1, TVertexFormat::Color1, 1},
        {"Color2", 1, TVertexFormat::Color2, 2},       {"Color3", 1, TVertexFormat::Color3, 3},
    };
    // Every array is checked before the buffer is made, so a count no array backs allocates nothing.
    const TJSONArray* arrays[std::size(SOURCES)] = {};
    int filled = 0;
    for (size_t s = 0; s < std::size(SOURCES); ++s) {
        const TSource& source = SOURCES[s];
        const TJSONArray* array = TCustomDef::ReadOptionalJsonArray(*object, source.Key);
        const bool colour = source.TupleSize == 1;
        // Arrays for parts the format lacks are passed over, because the buffer has no place for
        // them.
        const bool inFormat =
            AFormat.Contains(source.Format) || (colour && AFormat.Contains(COLORF_FORMATS[source.Set]));
        if (!array || !inFormat)
            continue;
        const int tuples = TupleCount(*array, source.TupleSize, source.Key);
        if (tuples > ACount)
            throw EArgumentOutOfRangeException(
                Format("\"%s\" holds %d entries for %d vertices", {source.Key, tuples, ACount}));
        filled = std::max(filled, tuples);
        arrays[s] = array;
    }
    // At least one array must reach the stated count. Shorter ones are allowed and fill only the
    // front: with a count of 100, 100 positions and 40 normals are accepted.
    if (filled < ACount)
        ReadError("VertexCount", "the count exceeds the vertices given in \"Vertices\"");

    auto buffer = std::make_unique<TVertexBuffer>(AFormat, ACount);
    for (size_t s = 0; s < std::size(SOURCES); ++s) {
        const TJSONArray* array = arrays[s];
        if (!array)
            continue;
        const TSource& source = SOURCES[s];
        const int tuples = array->Count() / source.TupleSize;
        // The numbers in order, each read once.
        TJSONNumberCursor cursor(*array);
        for (int i = 0; i < tuples; ++i) {
            const auto number = [&] { return ParseNumber<float>(cursor.Next(), source.Key); };
            if (source.TupleSize == 3) {
                // Read into named values one after another, since the cursor hands out numbers in
                // order and x, y and z must not be swapped.
                const float x = number();
                const float y = number();
                const TPoint3D p{x, y, number()};
                switch (source.Format) {
                case TVertexFormat::Vertex:
                    buffer->SetVertex(i, p);
                    break;
                case TVertexFormat::Normal:
                    buffer->SetNormal(i, p);
                    break;
                case TVertexFormat::BiNormal:
                    buffer->SetBiNormal(i, p);
                    break;
                default:
                    buffer->SetTangent(i, p);
                    break;
                }
            } else if (source.TupleSize == 2) {
                const float u = number();
                buffer->SetTexCoord(source.Set, i, {u, number()});
            } else {
                const int64_t value = ParseNumber<int64_t>(cursor.Next(), source.Key);
                // Signed and unsigned spellings of a 32-bit colour are both accepted: -1 and
                // 4294967295 give the same bits. Numbers outside both ranges raise and are not cut
                // short.
                if (value < std::numeric_limits<int32_t>::min() ||
                    value > std::numeric_limits<uint32_t>::max())
                    ReadError(source.Key, "a colour is not a 32-bit value");
                buffer->SetColor(source.Set, i, static_cast<TAlphaColor>(value));
            }
        }
    }
    return buffer;
}

// The byte form: the decoded text is the vertex buffer's memory as it stands, so its layout must
// match AFormat.
std::unique_ptr<TVertexBuffer> ReadVertexBytes(const TJSONValue& AVertices, TVertexFormats AFormat,
                                               int ACount) {
    std::vector<uint8_t> bytes;
    TBytesHelper::FromString(AVertices.Value(), bytes);
    // Made empty at first, just to learn the vertex size. Memory for ACount vertices is taken
    // after the bytes have been found sufficient: 10 vertices of 32 bytes need 320, fewer raise,
    // and extra ones are ignored.
    auto buffer = std::make_unique<TVertexBuffer>(AFormat, 0);
    const size_t needed = static_cast<size_t>(ACount) * buffer->VertexSize();
    if (buffer->VertexSize() == 0 || bytes.size() < needed)
        ReadError("VertexCount", "the count exceeds the bytes given in \"Vertices\"");
    buffer->SetLength(ACount);
    std::memcpy(buffer->Buffer(), bytes.data(), needed);
    return buffer;
}

// Indices are checked against the vertex count and what the index format can hold.
std::unique_ptr<TIndexBuffer> ReadIndices(const TJSONObject& AValue, const TJSONValue& AIndices,
                                          TIndexFormat AFormat, int ACount, uint32_t AVertexCount) {
    // The first index that is not allowed. With 70000 vertices and 16-bit indices the limit is
    // 65536, so 65535 passes, and 65536, which would be stored as 0, raises.
    const uint32_t limit =
        AFormat == TIndexFormat::UInt16 ? std::min<uint32_t>(AVertexCount, 65536u) : AVertexCount;
    auto buffer = std::make_unique<TIndexBuffer>(0, AFormat);
    if (IsValueForm(AValue, "IndicesDataType")) {
        const auto* array = dynamic_cast<const TJSONArray*>(&AIndices);
        if (!array)
            throw Exception("invalid json data type for \"Indices\"");
        // In the value form the array must match the count exactly. The byte form below accepts
        // surplus bytes.
        if (array->Count() > ACount)
            throw EArgumentOutOfRangeException(
                Format("\"Indices\" holds %d indices for an index count of %d", {array->Count(), ACount}));
        if (array->Count() < ACount)
            ReadError("IndexCount", "the count exceeds the indices given in \"Indices\"");
        buffer->SetLength(ACount);
        TJSONNumberCursor cursor(*array);
        for (int i = 0; i < ACount; ++i) {
            const int64_t index = ParseNumber<int64_t>(cursor.Next(), "Indices");
            // Compared as a 64-bit number before the cast, so a negative or huge value cannot turn
            // into a valid index.
            if (index < 0 || index >= limit)
                ReadError("Indices", "an index names a missing vertex");
            buffer->SetIndex(i, static_cast<uint32_t>(index));
        }
        return buffer;
    }
    std::vector<uint8_t> bytes;
    TBytesHelper::FromString(AIndices.Value(), bytes);
    const size_t needed = static_cast<size_t>(ACount) * buffer->IndexSize();
    if (bytes.size() < needed)
        ReadError("IndexCount", "the count exceeds the bytes given in \"Indices\"");
    buffer->SetLength(ACount);
    std::memcpy(buffer->Buffer(), bytes.data(), needed);
    // Raw bytes are copied in one go, so their largest index is checked afterwards. The buffer is
    // still local and a raise discards it.
    if (ACount > 0 && buffer->MaxIndex() >= limit)
        ReadError("Indices", "an index names a missing vertex");
    return buffer;
}

} // namespace

// Reads everything into locals and assigns at the end, so wrong mesh data raises before this
// class's fields change; the base class has already taken its part by then. A VertexCount of 0 or
// less skips the vertices, indices and index map.
void TCustomMeshDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    TTransformDef::FromJSON(AModel, AValue);
    const TVertexFormats format = StringToVertexFormats(ReadOptionalJsonString(AValue, "VertexFormat", {}));
    const int32_t vertexCount = ReadOptionalJsonInteger(AValue, "VertexCount", 0);

    std::unique_ptr<TVertexBuffer> vertices;
    std::unique_ptr<TIndexBuffer> indices;
    TIndexFormat indexFormat = FIndexFormat;
    // Starts as a copy of the present map, so entries from the document are added to it and the
    // mesh's own stays untouched until the reading has succeeded.
    TVertexIndexMap map = FVertexIndexMap;
    if (vertexCount > 0) {
        if (const TJSONValue* value = AValue.GetValue("Vertices"))
            vertices = IsValueForm(AValue, "VerticesDataType") ? ReadVertexValues(*value, format, vertexCount)
                                                               : ReadVertexBytes(*value, format, vertexCount);
        const int32_t formatValue = ReadOptionalJsonInteger(AValue, "IndexFormat", 0);
        // Checked before the cast, which would otherwise make an enum value that no branch
        // expects.
        if (formatValue != 0 && formatValue != 1)
            ReadError("IndexFormat", "unknown index format");
        indexFormat = static_cast<TIndexFormat>(formatValue);
        const int32_t indexCount = ReadOptionalJsonInteger(AValue, "IndexCount", 0);
        if (indexCount > 0)
            if (const TJSONValue* value = AValue.GetValue("Indices")) {
                // Indices are checked against the vertices just read or, when the document gives
                // none, those the mesh already has. Without either the count is 0 and an index of
                // 0 already raises.
                const TVertexBuffer* known = vertices ? vertices.get() : FVertexSource.get();
                indices = ReadIndices(AValue, *value, indexFormat, indexCount,
                                      known ? uint32_t(known->Length()) : 0);
            }
        if (const TJSONValue* value = AValue.GetValue("VertexIndexMap")) {
            const auto* object = dynamic_cast<const TJSONObject*>(value);
            if (!object)
                throw EInvalidCast("Invalid class typecast: \"VertexIndexMap\" is not an object");
            for (const TJSONPair& pair : *object) {
                const auto* array = dynamic_cast<const TJSONArray*>(pair.JsonValue());
                if (!array)
                    throw EInvalidCast(
                        "Invalid class typecast: \"VertexIndexMap\" holds a value that is not an array");
                std::vector<uint32_t> list;
                list.reserve(array->Count());
                TJSONNumberCursor cursor(*array);
                for (int i = 0; i < cursor.Count(); ++i) {
                    const TJSONNumberRef element = cursor.Next();
                    if (!element.IsNumber())
                        throw EInvalidCast(
                            "Invalid class typecast: \"VertexIndexMap\" holds a value that is not a number");
                    list.push_back(static_cast<uint32_t>(ParseNumber<int64_t>(element, "VertexIndexMap")));
                }
                map.Add(static_cast<uint32_t>(StrToInt(pair.Name())), std::move(list));
            }
        }
    }
    const int32_t orientation = ReadOptionalJsonInteger(AValue, "FaceOrientation", 0);
    if (orientation < 0 || orientation > 2)
        ReadError("FaceOrientation", "unknown face orientation");

    // Everything is read: only now does the mesh change.
    FVertexFormat = format;
    if (vertexCount > 0) {
        FIndexFormat = indexFormat;
        if (vertices)
            FVertexSource = std::move(vertices);
        if (indices)
            FIndexSource = std::move(indices);
        FVertexIndexMap = std::move(map);
        MarkBoundingBoxOutdated();
    }
    FFaceOrientation = static_cast<TFaceOrientation>(orientation);
    const TJSONValue* material = AValue.GetValue("Material");
    // Ids may be written as text or as a number, and a number is used by its text. A null, as
    // ToJSON writes without a material, or a missing key leaves the mesh's material alone.
    if (material && (material->Kind() == TJSONKind::String || material->Kind() == TJSONKind::Number)) {
        auto* reference = new TMaterialRefDef();
        reference->SetId(material->Value());
        // The mesh owns the reference from here on, so a raise in the lookup below does not leak
        // it.
        SetMaterial(reference);
        if (AModel) {
            reference->SetReference(AModel->FindMaterialById(reference->GetId()));
            // The material may come later in the document. The reference keeps its id and is
            // handed to the model's late pass, which looks again.
            if (!reference->GetReference())
                AModel->AddLateResolve(reference, AValue);
        }
    }
}

// TMeshDef

TMeshDef::~TMeshDef() = default;

// Looks at the direct children alone; groups further down belong to meshes that keep their own
// flag.
bool TMeshDef::ContainsVertexGroups() const {
    if (const TTransformDefList* children = GetChildren())
        for (const TTransformDef* child : *children)
            if (dynamic_cast<const TVertexGroupDef*>(child))
                return true;
    return false;
}

int TMeshDef::AddMesh(TMeshDef* AMesh) {
    const int index = AddChild(AMesh);
    // The flag is worked out from the children after each change and not from AMesh: removing one
    // of two vertex groups leaves it set, removing the last one clears it.
    FRenderByVertexGroups = ContainsVertexGroups();
    return index;
}

void TMeshDef::RemoveMesh(TMeshDef* AMesh) {
    RemoveChild(AMesh);
    FRenderByVertexGroups = ContainsVertexGroups();
}

// Passes the setting down through the child meshes, each of which builds or releases its own set.
void TMeshDef::SetIsStatic(bool AValue) {
    TCustomMeshDef::SetIsStatic(AValue);
    ForEachMeshChild([AValue](TMeshDef& AChild) { AChild.SetIsStatic(AValue); });
}

// Finds a child by id and insists that it is a mesh. With AThrowException a child of another kind
// raises its own message; otherwise both cases give null.
TMeshDef* TMeshDef::FindMeshById(std::string_view AName, bool AThrowException) const {
    TTransformDef* found = FindChildById(AName, AThrowException);
    if (!found)
        return nullptr;
    if (auto* mesh = dynamic_cast<TMeshDef*>(found))
        return mesh;
    if (AThrowException)
        throw Exception(Format("transform with id \"%s\" found, but not a mesh node", {AName}));
    return nullptr;
}

// Unites this mesh's box with those of its children, going down the tree.
TBoundingBox TMeshDef::GetCombinedBoundingBox() {
    TBoundingBox box = GetBoundingBox();
    ForEachMeshChild([&box](TMeshDef& AChild) {
        const TBoundingBox child = AChild.GetCombinedBoundingBox();
        // An empty box is replaced, not united, so a node without vertices adds nothing. A parent
        // without geometry over a child reaching from 5 to 7 gives 5 to 7.
        box = box.IsEmpty(0.0001f) ? child : box.Union(child);
    });
    return box;
}

namespace {

bool HasTangents(const TVertexBuffer& AVertices) {
    if (!AVertices.Format().Contains(TVertexFormat::Tangent))
        return false;
    // One tangent that is not zero is enough for the mesh to count as having tangents. A buffer
    // with room for them but only zeros counts as having none.
    for (int i = 0; i < AVertices.Length(); ++i)
        if (!IsZero(AVertices.GetTangent(i), 0.0000001f))
            return true;
    return false;
}

} // namespace

// Fills AData from this definition and then works out what the file left out: normals first, then
// tangents and binormals.
void TMeshDef::ApplyToMeshData(TMeshData* AData) {
    TVertexBuffer* vertices = GetVertexSource();
    if (!AData || !vertices)
        return;
    TIndexBuffer* indices = GetIndexSource();
    DirtyHackApplyMeshDataBuffers(AData, vertices, indices);
    if (!indices || AData->VertexBuffer().Size() == 0)
        return;
    AData->IndexBuffer().Assign(*indices);
    // The first normal stands for the rest: when it is zero the file is taken to have no normals,
    // and they are computed from the faces.
    if (IsZero(AData->VertexBuffer().GetNormal(0), 0.0000001f))
        AData->CalcFaceNormals(true);
    // A frame the file stores is kept: only a mesh without tangents gets them worked out.
    if (!HasTangents(AData->VertexBuffer()))
        CalcTangentBinormals(AData);
}

// Copies both buffers and brings the boxes up to date. The GPU set is not touched here;
// UpdateMeshBuffer or RefreshMeshBuffer does that.
void TMeshDef::ApplyFromMeshData(const TMeshData& AData) {
    SetVertices(&AData.VertexBuffer());
    SetIndices(&AData.IndexBuffer());
    BoundingBoxChanged();
}

// Gives ADef copies of this mesh's buffers, with position axes exchanged as asked. Its BVH and
// index map describe the old geometry and are dropped first; box and GPU set are renewed at the
// end.
void TMeshDef::ApplyToMeshDef(TMeshDef* ADef, TCopyVertexOptions AOptions) {
    if (!ADef)
        return;
    if (ADef->GetBVH())
        ADef->ReleaseBVH();
    ADef->FVertexIndexMap.Clear();
    ADef->SetVertices(GetVertexSource());
    ADef->SetIndices(GetIndexSource());
    if (TVertexBuffer* target = ADef->FVertexSource.get())
        for (int i = 0; i < target->Length(); ++i) {
            TPoint3D p = target->GetVertex(i);
            // The exchanges run one after another, each on the result of the last. With YZ and YX
            // together, (1, 2, 3) becomes (1, 3, 2) and then (3, 1, 2).
            if (AOptions.Contains(TCopyVertexOption::ExchangeYZ))
                std::swap(p.Y, p.Z);
            if (AOptions.Contains(TCopyVertexOption::ExchangeYX))
                std::swap(p.Y, p.X);
            if (AOptions.Contains(TCopyVertexOption::ExchangeXZ))
                std::swap(p.X, p.Z);
            target->SetVertex(i, p);
        }
    ADef->BoundingBoxChanged();
    ADef->UpdateMeshBuffer();
}

// Adds ATransform to the node's own transform. Without AModifyVertices the product is just stored;
// with it the product is worked into the vertices of this node and its child meshes, and their
// transforms become identity. The GPU set is left as it is.
void TMeshDef::ApplyTransformationMatrixToVertices(const TMatrix3D& ATransform, bool AModifyVertices) {
    // A null matrix would turn the product null as well, so it is treated as no transform.
    if (MatrixIsNull(FTransform))
        FTransform = TMatrix3D::Identity;
    // Points are multiplied from the left, so the node's own transform acts first and ATransform
    // after it.
    const TMatrix3D combined = FTransform * ATransform;
    if (!AModifyVertices) {
        FTransform = combined;
        MarkBoundingBoxOutdated();
        return;
    }
    // Children receive the combined matrix and put their own transform in front of it: a child
    // vertex ends up multiplied by child, parent and ATransform in that order.
    ForEachMeshChild(
        [&combined](TMeshDef& AChild) { AChild.ApplyTransformationMatrixToVertices(combined, true); });
    // Only the node's own vertices: a vertex group draws its owner's, which the owner bakes itself.
    if (TVertexBuffer* vertices = FVertexSource.get()) {
        const TVertexFormats format = vertices->Format();
        const TPoint3D translation =
            TTransformationMatrixUtils::GetTranslationFromTransformationMatrix(combined);
        // Directions must not be moved. A translation by (5, 0, 0) takes the normal (0, 1, 0) to
        // (5, 1, 0), and subtracting the translation gives (0, 1, 0) back. Normalizing then
        // removes any scale.
        const auto direction = [&](const TPoint3D& AValue) {
            return (AValue * combined - translation).Normalize();
        };
        for (int i = 0; i < vertices->Length(); ++i) {
            vertices->SetVertex(i, vertices->GetVertex(i) * combined);
            if (format.Contains(TVertexFormat::Normal))
                vertices->SetNormal(i, direction(vertices->GetNormal(i)));
            if (format.Contains(TVertexFormat::Tangent))
                vertices->SetTangent(i, direction(vertices->GetTangent(i)));
            if (format.Contains(TVertexFormat::BiNormal))
                vertices->SetBiNormal(i, direction(vertices->GetBiNormal(i)));
        }
    }
    // The vertices hold the transform now; keeping it here would apply it twice.
    FTransform = TMatrix3D::Identity;
    MarkBoundingBoxOutdated();
}

// Shifts the vertices so that the centre of the combined box falls on the origin. A centre of (5,
// 0, 2) gives a translation of (-5, 0, -2), applied after the node's own transform.
void TMeshDef::MoveVerticesToPivot() {
    const TPoint3D centre = GetCombinedBoundingBox().CenterPoint();
    ApplyTransformationMatrixToVertices(TMatrix3D::CreateTranslation(-centre), true);
}

// Texture coordinates, normals and tangents

void TMeshDef::CalcTextureCoordinates() {
    // The stop index is inclusive. An empty buffer gives a range of 0 to -1, which the check in
    // the last overload turns into no work.
    if (TVertexBuffer* vertices = GetVertexSource())
        CalcTextureCoordinates(0, vertices->Length() - 1);
}

void TMeshDef::CalcTextureCoordinates(int AStartIdx, int AStopIdx) {
    CalcTextureCoordinates(GetVertexSource(), GetBoundingBox(), AStartIdx, AStopIdx);
}

void TMeshDef::CalcTextureCoordinates(TVertexBuffer* AVertexBuffer, const TBoundingBox& ABoundingBox,
                                      int AStartIdx, int AStopIdx) {
    if (!AVertexBuffer || AStopIdx < AStartIdx)
        return;
    CalcSphericalTexCoords(*AVertexBuffer, ABoundingBox, AStartIdx, AStopIdx);
}

void TMeshDef::CalcFaceNormals(bool APropagateFaceNormalsToVertices, bool ASubMeshes) {
    if (ASubMeshes)
        ForEachMeshChild(
            [&](TMeshDef& AChild) { AChild.CalcFaceNormals(APropagateFaceNormalsToVertices, ASubMeshes); });
    TVertexBuffer* vertices = GetVertexSource();
    TIndexBuffer* indices = GetIndexSource();
    // The qualified name picks the free function of the namespace; the bare name would find this
    // class's own methods. The result is stored because the smoothing methods start from it.
    if (vertices && indices)
        FFaceNormals = Vantrel::CalcFaceNormals(*vertices, *indices, APropagateFaceNormalsToVertices);
}

void TMeshDef::CalcSmoothNormals(TMeshDefCalculateNormalMethod AMethod, float AWeldEpsilon, bool ASubMeshes) {
    if (ASubMeshes)
        ForEachMeshChild(
            [&](TMeshDef& AChild) { AChild.CalcSmoothNormals(AMethod, AWeldEpsilon, ASubMeshes); });
    CalcSmoothNormalsOfThis(AMethod, AWeldEpsilon);
}

void TMeshDef::CalcSmoothNormalsOfThis(TMeshDefCalculateNormalMethod AMethod, float AWeldEpsilon) {
    TVertexBuffer* vertices = GetVertexSource();
    TIndexBuffer* indices = GetIndexSource();
    if (!vertices || !indices)
        return;
    // The face normals must be fresh, since every branch below averages them. They are not written
    // to the vertices here; the chosen method does that with its smoothed result.
    CalcFaceNormals(false, true);
    switch (AMethod) {
    case cnmDefault:
        CalcSmoothNormalsWelded(*vertices, *indices, FFaceNormals, AWeldEpsilon);
        break;
    case cnmFastest:
        CalcSmoothNormalsByIndex(*vertices, *indices, FFaceNormals);
        break;
    // Whatever is neither cnmDefault nor cnmFastest is smoothed by direction.
    default:
        CalcSmoothNormalsByDirection(*vertices, *indices, FFaceNormals, AWeldEpsilon);
        break;
    }
}

void TMeshDef::CalcTangentBinormals(bool ASubMeshes) {
    if (ASubMeshes)
        ForEachMeshChild([ASubMeshes](TMeshDef& AChild) { AChild.CalcTangentBinormals(ASubMeshes); });
    TVertexBuffer* vertices = GetVertexSource();
    TIndexBuffer* indices = GetIndexSource();
    if (vertices && indices)
        Vantrel::CalcTangentBinormals(*vertices, *indices);
}

void TMeshDef::CalcTangentBinormals(TMeshData* AData) {
    if (AData)
        Vantrel::CalcTangentBinormals(AData->VertexBuffer(), AData->IndexBuffer());
}

// The order of the points decides the side: (0,0,0), (1,0,0), (0,1,0) give (0,0,1), and exchanging
// the last two gives (0,0,-1).
TPoint3D TMeshDef::GetNormalVectorFromPoints(const TPoint3D& A, const TPoint3D& B, const TPoint3D& C) {
    return (B - A).CrossProduct(C - A).Normalize();
}

// Polygons

namespace {

// Puts a flat polygon into the plane z = 0, so the 3D overload does the work for both.
std::vector<TPoint3D> Lifted(const std::vector<TPointF>& APoly) {
    std::vector<TPoint3D> points;
    points.reserve(APoly.size());
    for (const TPointF& p : APoly)
        points.push_back({p.X, p.Y, 0});
    return points;
}

void CheckPolygonLength(size_t ACount) {
    if (ACount < 3)
        throw Exception("invalid polygon length - at least 3 vertices needed");
}

} // namespace

void TMeshDef::AddPolygon(const std::vector<TPointF>& APoly) {
    CheckPolygonLength(APoly.size());
    AddPolygon(Lifted(APoly), {}, {});
}

void TMeshDef::AddPolygon(const std::vector<TPoint3D>& APoly) {
    CheckPolygonLength(APoly.size());
    AddPolygon(APoly, {}, {});
}

void TMeshDef::AddPolygon(const std::vector<TPointF>& APoly, const std::vector<TPointF>& ATexCoords,
                          const std::vector<TPoint3D>& ANormals) {
    AddPolygon(Lifted(APoly), ATexCoords, ANormals);
}

// Cuts the polygon into a fan of triangles around its first point and appends them. This suits
// convex polygons; a fan may reach outside others. Lengths and limits are checked first, so a
// raise leaves the mesh unchanged.
void TMeshDef::AddPolygon(const std::vector<TPoint3D>& APoly, const std::vector<TPointF>& ATexCoords,
                          const std::vector<TPoint3D>& ANormals) {
    const size_t n = APoly.size();
    CheckPolygonLength(n);
    if (!ATexCoords.empty() && ATexCoords.size() != n)
        throw Exception(
            "invalid polygon texture coordinates length - number of texture coordinates not equal to "
            "number of vertices");
    if (!ANormals.empty() && ANormals.size() != n)
        throw Exception("invalid polygon normals length - number of normals not equal to number of vertices");
    // A polygon of n points makes n - 2 triangles of three vertices each, and corners are not
    // shared between them: 5 points add 9 vertices and 9 indices.
    const int64_t added = 3 * (static_cast<int64_t>(n) - 2);
    const int64_t vertexCount = GetVertexSource() ? GetVertexSource()->Length() : 0;
    const int64_t indexCount = GetIndexSource() ? GetIndexSource()->Length() : 0;
    const TIndexFormat indexFormat = GetIndexSource() ? GetIndexSource()->Format() : FIndexFormat;
    // The largest index the format can hold. With 65530 vertices and 16-bit indices a quad adds 6,
    // its last index is 65535 and it fits; with one vertex more it is refused.
    const int64_t indexLimit =
        indexFormat == TIndexFormat::UInt16 ? 65535 : std::numeric_limits<int32_t>::max();
    if (vertexCount + added - 1 > indexLimit || indexCount + added > std::numeric_limits<int32_t>::max())
        throw EArgumentOutOfRangeException(
            Format("a polygon of %d points does not fit the mesh's %d vertices and index format",
                   {int64_t(n), vertexCount}));
    if (!GetVertexSource())
        CreateVertexSource(FVertexFormat);
    if (!GetIndexSource())
        CreateIndexSource(FIndexFormat);
    TVertexBuffer& vertices = *GetVertexSource();
    TIndexBuffer& indices = *GetIndexSource();
    int v = vertices.Length();
    int ix = indices.Length();
    const int first = v;
    vertices.SetLength(v + int(added));
    indices.SetLength(ix + int(added));
    // The corners are 0, k and k + 1: a pentagon gives (0,1,2), (0,2,3) and (0,3,4).
    for (size_t k = 1; k + 1 < n; ++k) {
        const size_t corner[3] = {0, k, k + 1};
        for (int j = 0; j < 3; ++j) {
            vertices.SetVertex(v + j, APoly[corner[j]]);
            if (!ATexCoords.empty())
                vertices.SetTexCoord(0, v + j, ATexCoords[corner[j]]);
            if (!ANormals.empty())
                vertices.SetNormal(v + j, ANormals[corner[j]]);
            indices.SetIndex(ix + j, uint32_t(v + j));
        }
        // Without given normals each triangle gets its face normal on its three vertices. That
        // works because triangles do not share vertices.
        if (ANormals.empty()) {
            const TPoint3D normal = GetNormalVectorFromPoints(APoly[0], APoly[k], APoly[k + 1]);
            for (int j = 0; j < 3; ++j)
                vertices.SetNormal(v + j, normal);
        }
        v += 3;
        ix += 3;
    }
    // Only the vertices just added are mapped, so coordinates set earlier are kept.
    if (ATexCoords.empty())
        CalcTextureCoordinates(first, v - 1);
}

// Ray casts

void TMeshDef::AcquireBVH() {
    // Builds the ray cast tree for the children and then for this mesh, and leaves a tree that
    // exists as it is. After a change of the geometry, UpdateBVH has to be called.
    ForEachMeshChild([](TMeshDef& AChild) { AChild.AcquireBVH(); });
    if (FBVH)
        return;
    // Built with the identity matrix, so the tree lies in the mesh's own space. RayCastIntersect
    // brings the ray there, and a moved mesh needs no new tree.
    auto geometry = std::make_unique<TBVHGeometry>(GetVertexSource(), GetIndexSource(), TMatrix3D::Identity);
    AccelerateMeshGeometry(geometry.get());
    FBVH = std::move(geometry);
}

// Rebuilds this mesh's tree. The children get one only where they have none yet.
void TMeshDef::UpdateBVH() {
    if (FBVH) {
        FreeMeshGeometry(FBVH.get());
        FBVH.reset();
    }
    AcquireBVH();
}

void TMeshDef::ReleaseBVH() {
    ForEachMeshChild([](TMeshDef& AChild) { AChild.ReleaseBVH(); });
    if (FBVH) {
        // The counterpart of AccelerateMeshGeometry, called before the geometry object itself
        // goes.
        FreeMeshGeometry(FBVH.get());
        FBVH.reset();
    }
}

// Takes the ray into the mesh's space by the inverse of ATransform, looks for the nearest hit
// there and takes the result back. The outputs count only when the result is true.
bool TMeshDef::RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, const TMatrix3D& ATransform,
                                TPoint3D& AIntersection, TPoint3D& ANormal) {
    const TMatrix3D inverse = ATransform.Inverse();
    const TPoint3D start = ARayPos * inverse;
    // The inverse with its translation taken out, for the direction. For a mesh moved by (5, 0,
    // 0), a ray from (0, 0, -10) along (0, 0, 1) starts at (-5, 0, -10) and still points along (0,
    // 0, 1).
    const TMatrix3D inverseDirection =
        inverse * TMatrix3D::CreateTranslation(
                      -TTransformationMatrixUtils::GetTranslationFromTransformationMatrix(inverse));
    const TPoint3D direction = (ARayDir * inverseDirection).Normalize();
    const auto toWorld = [&](const TRaycastResult& AHit) {
        AIntersection = AHit.Point * ATransform;
        ANormal = TransformNormal(AHit.Normal, inverse);
    };
    AIntersection = {};
    ANormal = {};
    const TVertexBuffer* vertices = GetVertexSource();
    const TIndexBuffer* indices = GetIndexSource();
    if (!vertices || !indices || vertices->Size() == 0 || indices->Size() == 0)
        return false;

    TRaycastData ray;
    ray.Set(start, direction, 1000);
    // With a tree the answer comes from it alone. Without one, the box test below saves the loop
    // over the triangles when the ray passes the mesh by.
    if (FBVH) {
        TRaycastResult hit;
        const bool result = FBVH->Raycast(ray, hit);
        toWorld(hit);
        return result;
    }
    if (TAABB::FromBoundingBox(GetBoundingBox()).Raycast(ray) < 0)
        return false;
    ray.T = 0;
    // Read in place: a pick must not copy the mesh.
    const uint32_t vertexCount = uint32_t(vertices->Length());
    bool result = false;
    float best = 100000;
    // The division drops indices left over at the end: 8 indices give two triangles.
    for (int k = 0; k < indices->Length() / 3; ++k) {
        const uint32_t i0 = indices->GetIndex(3 * k), i1 = indices->GetIndex(3 * k + 1),
                       i2 = indices->GetIndex(3 * k + 2);
        // A triangle that names a missing vertex is passed over, so the reads below stay inside
        // the buffer.
        if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount)
            continue;
        const TTriangle triangle(vertices->GetVertex(int(i2)), vertices->GetVertex(int(i1)),
                                 vertices->GetVertex(int(i0)));
        TRaycastResult hit;
        // Keeps the nearest hit in front of the start: hits at 4, 2 and 3 leave the one at 2 in
        // the outputs.
        if (triangle.Raycast(ray, &hit) && hit.T >= 0 && hit.T < best) {
            toWorld(hit);
            result = true;
            best = hit.T;
        }
    }
    return result;
}

// Size and JSON

int64_t TMeshDef::GetSize() const {
    int64_t size = TCustomMeshDef::GetSize();
    if (FChildren) {
        size += static_cast<int64_t>(sizeof(TTransformDefList));
        for (const TTransformDef* child : *FChildren)
            size += child->GetSize();
    }
    return size;
}

// Reads this mesh's own data first and then the children listed under "Meshes", when that key is
// there.
void TMeshDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    TCustomMeshDef::FromJSON(AModel, AValue);
    if (const TJSONValue* meshes = AValue.GetValue("Meshes"))
        ReadChildren(AModel, *meshes);
}

// TVertexGroupDef

TVertexGroupDef::TVertexGroupDef(TCustomDef* AOwner) : TMeshDef(AOwner) {
    // A group has indices but no vertex buffer of its own. It takes its owner's index format, or
    // 32 bits when the owner is null or not a mesh.
    const auto* mesh = dynamic_cast<const TCustomMeshDef*>(AOwner);
    CreateIndexSource(mesh ? mesh->GetIndexFormat() : TIndexFormat::UInt32);
}

// Hands out the owner's vertices, so the inherited methods that ask for the source work on them.
// Without an owner there are none; an owner that is not a mesh raises.
TVertexBuffer* TVertexGroupDef::GetVertexSource() const {
    if (!FOwner)
        return nullptr;
    const auto* mesh = dynamic_cast<const TCustomMeshDef*>(FOwner);
    if (!mesh)
        RaiseInvalidCast();
    return mesh->GetVertexSource();
}

void TVertexGroupDef::ApplyToMeshData(TMeshData* AData) {
    if (AData)
        DirtyHackApplyMeshDataBuffers(AData, nullptr, FIndexSource.get());
}

// The base class reads indices only together with vertices, and a group normally states none, so
// the indices are read here on their own.
void TVertexGroupDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    TMeshDef::FromJSON(AModel, AValue);
    const int32_t formatValue = ReadOptionalJsonInteger(AValue, "IndexFormat", 0);
    if (formatValue != 0 && formatValue != 1)
        ReadError("IndexFormat", "unknown index format");
    const auto format = static_cast<TIndexFormat>(formatValue);
    const int32_t count = ReadOptionalJsonInteger(AValue, "IndexCount", 0);
    FIndexFormat = format;
    if (count > 0)
        if (const TJSONValue* value = AValue.GetValue("Indices")) {
            // The owner's vertices are read after its children, so only the index format bounds the
            // values here; the late pass checks them against the vertices.
            FIndexSource = ReadIndices(AValue, *value, format, count, std::numeric_limits<uint32_t>::max());
            if (AModel)
                AModel->AddLateResolve(this, AValue);
        }
}

// Runs when the model is read and the owner's vertices are known. With 100 vertices a largest
// index of 99 passes and 100 raises; an owner without vertices allows no index.
bool TVertexGroupDef::LateResolveFromJSON(TModelDef*, const TJSONObject&) {
    const TVertexBuffer* vertices = GetVertexSource();
    const uint32_t count = vertices ? uint32_t(vertices->Length()) : 0;
    if (FIndexSource && FIndexSource->Length() > 0 && FIndexSource->MaxIndex() >= count)
        ReadError("Indices", "an index of the vertex group names a vertex its owner lacks");
    return true;
}

} // namespace Vantrel
