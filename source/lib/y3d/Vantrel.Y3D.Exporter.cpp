/*
 * Turns a model definition into the bytes of a .y3d file: a header followed by a body. The model
 * first becomes a JSON DOM, which Serialize writes as text or as BSON; SaveToBytes then compresses
 * the body if asked and puts the header in front. The stream and file methods pass on what
 * SaveToBytes returns, so the options held in FHeader decide the layout for all of them.
 * InitializeY3DExporter makes the exporter available under its extension.
 */
#include "lib/y3d/Vantrel.Y3D.Exporter.h"

#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "platform/objects/Platform.Bson.h"
#include "platform/runtime/Platform.Files.h"
#include "platform/runtime/Platform.Streams.h"

#include <zlib.h>

#include <bit>
#include <cstdint>
#include <cstring>

namespace Vantrel {

using namespace Platform;

namespace {

// Declared ahead because WriteValue and WriteMembers call each other, one level of recursion per
// level of nesting.
void WriteValue(TBsonWriter& AWriter, const std::string& AName, const TJSONValue& AValue);

// Every number text of the DOM converts as a double, so the writer never needs the integer forms.
double NumberValue(const TJSONValue& AValue) {
    try {
        return static_cast<const TJSONNumber&>(AValue).AsDouble();
    } catch (const EJSONException&) {
        // Replaces the library's message but keeps the exception type, so callers need only one
        // handler.
        throw EJSONException("failed to read number value");
    }
}

// Copies the value's memory as it stands, which gives the right byte order only on a little-endian
// machine; the assertion stops the build elsewhere.
template <class T> void AppendLittleEndian(std::vector<uint8_t>& AOut, T AValue) {
    static_assert(std::endian::native == std::endian::little, "BSON is little-endian");
    const size_t at = AOut.size();
    AOut.resize(at + sizeof(T));
    std::memcpy(AOut.data() + at, &AValue, sizeof(T));
}

// Writes the contents without opening or closing a document, so it serves the unnamed root as well
// as nested values. AValue must be an object or an array: anything that is not an object is cast
// to an array.
void WriteMembers(TBsonWriter& AWriter, const TJSONValue& AValue) {
    if (AValue.Kind() == TJSONKind::Object) {
        for (const auto& pair : static_cast<const TJSONObject&>(AValue))
            WriteValue(AWriter, pair.Name(), *pair.JsonValue());
        return;
    }
    const auto& array = static_cast<const TJSONArray&>(AValue);
    // BSON stores an array as a document whose names are the decimal positions, so [7, 8] becomes
    // "0": 7, "1": 8.
    for (int i = 0; i < array.Count(); ++i)
        WriteValue(AWriter, std::to_string(i), *array.Items(i));
}

void WriteValue(TBsonWriter& AWriter, const std::string& AName, const TJSONValue& AValue) {
    switch (AValue.Kind()) {
    case TJSONKind::Object:
        AWriter.BeginDocument(AName);
        WriteMembers(AWriter, AValue);
        AWriter.EndDocument();
        break;
    case TJSONKind::Array:
        AWriter.BeginArray(AName);
        WriteMembers(AWriter, AValue);
        AWriter.EndArray();
        break;
    case TJSONKind::Number:
        AWriter.AppendDouble(AName, NumberValue(AValue));
        break;
    case TJSONKind::True:
    case TJSONKind::False:
        AWriter.AppendBool(AName, AValue.Kind() == TJSONKind::True);
        break;
    case TJSONKind::String:
        AWriter.AppendString(AName, static_cast<const TJSONString&>(AValue).Text());
        break;
    case TJSONKind::Null:
        AWriter.AppendNull(AName);
        break;
    }
}

// FastestCompression wins when both options are set; with neither, zlib picks its default level.
int CompressionLevel(const TVantrelY3DHeader& AHeader) {
    if (AHeader.Has(TVantrelY3DOption::FastestCompression))
        return 1;
    if (AHeader.Has(TVantrelY3DOption::MaxCompression))
        return 9;
    return Z_DEFAULT_COMPRESSION;
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& ABody, int ALevel) {
    // Zeroed, so zlib uses its own default allocator.
    z_stream z{};
    if (deflateInit2(&z, ALevel, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw EStreamError("failed to start zlib compression");
    // deflateBound gives the worst-case size for this input, which lets a single deflate call with
    // Z_FINISH complete without a loop that grows the buffer.
    std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(ABody.size())));
    z.next_in = const_cast<Bytef*>(ABody.data());
    z.avail_in = static_cast<uInt>(ABody.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    const size_t written = z.total_out;
    // Released before the result is checked, so a failed compression does not leak the zlib state.
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        throw EStreamError("zlib compression failed");
    // Cuts the worst-case buffer down to the bytes actually produced.
    out.resize(written);
    return out;
}

} // namespace

// The root has no name in BSON, so its members go straight into the writer instead of through
// WriteValue.
std::vector<uint8_t> TVantrelBSONWriter::WriteJsonObject(const TJSONObject& AValue) {
    TBsonWriter writer;
    WriteMembers(writer, AValue);
    return writer.Finish();
}

// Gives only a value's payload, without the type byte and name that precede it in a document.
// Objects and arrays are refused.
std::vector<uint8_t> TVantrelBSONWriter::WriteRawJsonValue(const TJSONValue& AValue) {
    std::vector<uint8_t> out;
    switch (AValue.Kind()) {
    case TJSONKind::Object:
        throw EJSONException("raw bson for json-object not supported");
    case TJSONKind::Array:
        throw EJSONException("raw bson for json-array not supported");
    case TJSONKind::Number:
        AppendLittleEndian(out, NumberValue(AValue));
        break;
    case TJSONKind::True:
    case TJSONKind::False:
        out.push_back(AValue.Kind() == TJSONKind::True ? 1 : 0);
        break;
    case TJSONKind::String: {
        const std::string& text = static_cast<const TJSONString&>(AValue).Text();
        // The stored length counts the terminating zero and must fit an int32, so the longest text
        // allowed is INT32_MAX - 1 bytes.
        if (text.size() >= size_t(INT32_MAX))
            throw EJSONException("string too long for bson");
        // "abc" gives the length 4 in four bytes, then the three characters and a zero: 8 bytes in
        // all.
        AppendLittleEndian(out, static_cast<int32_t>(text.size() + 1));
        const size_t at = out.size();
        out.resize(at + text.size() + 1, 0);
        std::memcpy(out.data() + at, text.data(), text.size());
        break;
    }
    // A BSON null has no payload, so the result stays empty.
    case TJSONKind::Null:
        break;
    }
    return out;
}

TVantrelY3DExporter::TVantrelY3DExporter()
    : FHeader(TVantrelY3DHeader::Create(false, TVantrelY3DFormat::JSONFormat)) {
    // Clears whatever options Create chose, leaving Beautified as the only default.
    FHeader.Options = 0;
    FHeader.Set(TVantrelY3DOption::Beautified, true);
}

// Replaces the whole set: an option missing from AValue is off afterwards, including the
// constructor's Beautified.
void TVantrelY3DExporter::SetOptions(TVantrelY3DOptions AValue) {
    FHeader.Options = 0;
    for (auto option : {TVantrelY3DOption::None, TVantrelY3DOption::Zipped, TVantrelY3DOption::Beautified,
                        TVantrelY3DOption::FastestCompression, TVantrelY3DOption::MaxCompression})
        FHeader.Set(option, AValue.Contains(option));
}

std::vector<uint8_t> TVantrelY3DExporter::Serialize(const TModelDef* ADef) const {
    const auto document = ADef->ToJSON();
    switch (FHeader.Format) {
    case TVantrelY3DFormat::BSONFormat:
        return TVantrelBSONWriter::WriteJsonObject(*document);
    case TVantrelY3DFormat::JSONFormat: {
        // Beautified matters only here; BSON has no indentation.
        const std::string text = GetBeautified() ? document->ToIndentedJSON() : document->ToString();
        return std::vector<uint8_t>(text.begin(), text.end());
    }
    }
    // Reached only with a format value that neither case handles; the body is then empty.
    return {};
}

std::vector<uint8_t> TVantrelY3DExporter::SaveToBytes(const TModelDef* ADef) {
    const auto header = FHeader.ToBytes();
    std::vector<uint8_t> body = Serialize(ADef);
    // Only the body is compressed; the header stays plain, so its format and options can be read
    // before anything is inflated.
    if (GetZipped())
        body = Deflate(body, CompressionLevel(FHeader));
    std::vector<uint8_t> bytes(header.size() + body.size());
    std::memcpy(bytes.data(), header.data(), header.size());
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!body.empty())
        std::memcpy(bytes.data() + header.size(), body.data(), body.size());
    return bytes;
}

void TVantrelY3DExporter::SaveToStream(const TModelDef* ADef, TStream& AStream) {
    const auto bytes = SaveToBytes(ADef);
    AStream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TVantrelY3DExporter::SaveToStreamAs(const TModelDef* ADef, TStream& AStream,
                                         const TVantrelExportLayout& ALayout) {
    // Uses an exporter of its own, so the settings come from ALayout alone.
    TVantrelY3DExporter exporter;
    exporter.SetFormat(ALayout.Binary ? TVantrelY3DFormat::BSONFormat : TVantrelY3DFormat::JSONFormat);
    // Must come before the two setters below, since it resets every option.
    exporter.SetOptions({});
    exporter.SetZipped(ALayout.Compressed);
    exporter.SetBeautified(ALayout.Indented);
    exporter.SaveToStream(ADef, AStream);
}

void TVantrelY3DExporter::SaveToFile(const TModelDef* ADef, const std::string& AFilename) {
    // The bytes are complete before the file is touched, so an error while serializing or
    // compressing leaves an existing file as it was.
    const auto bytes = SaveToBytes(ADef);
    WriteFileAtomically(AFilename, bytes.data(), bytes.size());
}

void TVantrelY3DExporter::SaveModelDefToFile(const TModelDef* ADef, const std::string& AFilename,
                                             TVantrelY3DFormat AFormat, TVantrelY3DOptions AOptions) {
    TVantrelY3DExporter exporter;
    exporter.SetFormat(AFormat);
    exporter.SetOptions(AOptions);
    exporter.SaveToFile(ADef, AFilename);
}

void InitializeY3DExporter() {
    // Registers a factory, so each request gets a new exporter with default options.
    TVantrelExporter::RegisterExporter(".y3d", [] { return std::make_unique<TVantrelY3DExporter>(); });
}

void FinalizeY3DExporter() {
    // Must name the same extension as the registration.
    TVantrelExporter::UnregisterExporter(".y3d");
}

} // namespace Vantrel
