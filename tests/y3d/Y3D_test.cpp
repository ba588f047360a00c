/*
 * Checks that a model survives being written and read back as Y3D, and that damaged input fails
 * with a known message. Most tests save a model to bytes, sometimes patch those bytes at computed
 * offsets, load them and compare document text with what the model's own JSON gives in memory. The
 * offsets rest on a 32-byte header with the format at byte 24 and the options at byte 28, followed
 * by a JSON or BSON body that may be compressed. Helpers at the top build headers, bodies and
 * expected text; the last tests compare mesh buffers and single BSON values byte for byte.
 */
#include "ToolRunner.h"
#include "Y3DHelpers.h"

#include "AssetsFake.h"

#include "lib/assets/Vantrel.AssetsManager.Kinds.h"
#include "lib/y3d/Vantrel.Y3D.Exporter.h"
#include "lib/y3d/Vantrel.Y3D.Loader.h"
#include "platform/objects/Platform.Bson.h"
#include "platform/runtime/Platform.Encoding.h"
#include "platform/runtime/Platform.Files.h"
#include "platform/runtime/Platform.Streams.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <set>
#include <thread>

namespace {

using namespace Platform;
using namespace Vantrel;
using namespace Y3DHelpers;
using VantrelTest::TTempFolder;
using O = TVantrelY3DOption;

// What reading AModel's document straight from memory gives, named APath: the file forms must
// give the same.
std::string Expected(const TModelDef& AModel, const std::string& APath = "") {
    // The model goes out to JSON and back in before it is printed, so anything that round trip
    // normalises is normalised on the expected side as well.
    auto document = AModel.ToJSON();
    if (!APath.empty()) {
        // The old pair has to go first, because AddPair appends and a JSON object here can hold
        // the same name twice.
        document->RemovePair("Filename");
        document->AddPair("Filename", URLEncode(APath));
    }
    TModelDef read(nullptr, nullptr);
    read.FromJSON(*document);
    return DocumentText(read);
}

std::vector<uint8_t> Save(const TModelDef& AModel, TVantrelY3DFormat AFormat, TVantrelY3DOptions AOptions) {
    TVantrelY3DExporter exporter;
    exporter.SetFormat(AFormat);
    exporter.SetOptions(AOptions);
    return exporter.SaveToBytes(&AModel);
}

// Builds a header alone, for tests that supply their own body. The options are set as a raw byte,
// so a header can announce a form the body does not have.
std::vector<uint8_t> Header(TVantrelY3DFormat AFormat, uint8_t AOptions) {
    auto header = TVantrelY3DHeader::Create(false, AFormat);
    header.Options = AOptions;
    const auto bytes = header.ToBytes();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// AWindowBits picks the wrapper as zlib defines it: 15 gives a zlib stream, 31 (15 + 16) a gzip
// one.
std::vector<uint8_t> Compress(const std::vector<uint8_t>& AData, int AWindowBits) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, AWindowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The whole input is deflated in one call with Z_FINISH, which ends the stream only if the
    // output buffer can hold all of it; hence the size comes from deflateBound plus a margin.
    std::vector<uint8_t> out(deflateBound(&z, AData.size()) + 32);
    z.next_in = const_cast<Bytef*>(AData.data());
    z.avail_in = static_cast<uInt>(AData.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // The buffer was sized for the worst case, so it is trimmed to what was written. total_out
    // must be read before deflateEnd releases the stream.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The offset of the first byte after ANeedle in ABytes.
size_t Find(const std::vector<uint8_t>& ABytes, const std::string& ANeedle) {
    const auto at = std::search(ABytes.begin(), ABytes.end(), ANeedle.begin(), ANeedle.end());
    EXPECT_NE(at, ABytes.end()) << ANeedle;
    return size_t(at - ABytes.begin()) + ANeedle.size();
}

// A is taken by value, so the caller's vector stays as it was and the extended copy is returned.
std::vector<uint8_t> Join(std::vector<uint8_t> A, const std::vector<uint8_t>& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

TEST(Y3D, DefaultExporterWritesTheHeaderAndAnIndentedBody) {
    const auto model = MakeModel();
    TVantrelY3DExporter exporter;
    const auto bytes = exporter.SaveToBytes(model.get());
    // Fatal on purpose: the checks below read up to byte 34 and would run past the end of a
    // shorter result.
    ASSERT_GT(bytes.size(), 35u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 10), "Vantrel3D ");
    const std::vector<uint8_t> fields(bytes.begin() + 10, bytes.begin() + 32);
    const std::vector<uint8_t> expected{0, 0, 3, 0, 0, 0};
    // Six bytes follow the ten of the signature, which brings the double at offset 16 onto a
    // multiple of eight.
    EXPECT_EQ(std::vector<uint8_t>(fields.begin(), fields.begin() + 6), expected);
    // Two little-endian 32-bit values: format 1 is JSON, and options 4 is the Beautified bit, so
    // indenting is on unless a caller turns it off.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 24, bytes.begin() + 32),
              (std::vector<uint8_t>{1, 0, 0, 0, 4, 0, 0, 0}));
    double stamp;
    std::memcpy(&stamp, bytes.data() + 16, 8);
    // The stamp is taken during the save, so it can only be compared with the present time within
    // a tolerance.
    EXPECT_NEAR(stamp, Now(), 1.0);
    // The body starts right at byte 32, and the line break after the brace is CR LF on every
    // platform.
    EXPECT_EQ(std::string(bytes.begin() + 32, bytes.begin() + 35), "{\r\n");
}

TEST(Y3D, EveryBodyFormReadsBackToTheSameDocument) {
    const auto model = MakeModel();
    // Computed once from memory, so the six forms are held to one reference rather than merely to
    // each other.
    const std::string expected = Expected(*model);
    struct TCase {
        TVantrelY3DFormat Format;
        TVantrelY3DOptions Options;
    };
    for (const auto& c :
         std::vector<TCase>{{TVantrelY3DFormat::JSONFormat, {}},
                            {TVantrelY3DFormat::JSONFormat, {O::Beautified}},
                            {TVantrelY3DFormat::JSONFormat, {O::Zipped, O::FastestCompression}},
                            {TVantrelY3DFormat::JSONFormat, {O::Zipped, O::MaxCompression, O::Beautified}},
                            {TVantrelY3DFormat::BSONFormat, {}},
                            {TVantrelY3DFormat::BSONFormat, {O::Zipped}}}) {
        const auto bytes = Save(*model, c.Format, c.Options);
        const auto loaded = LoadY3D(bytes);
        // An id with letters outside ASCII shows that the text encoding survives in JSON, BSON and
        // compressed bodies alike.
        EXPECT_EQ(loaded->GetId(), "Modèle-Ω");
        EXPECT_EQ(DocumentText(*loaded), expected) << int(c.Format) << " " << int(bytes[28]);
    }
}

TEST(Y3D, CompressionLevelsAndGzipBodies) {
    const auto model = MakeModel();
    const auto fast = Save(*model, TVantrelY3DFormat::JSONFormat, {O::Zipped, O::FastestCompression});
    // 0x0A is Zipped (0x02) plus FastestCompression (0x08).
    EXPECT_EQ(fast[28], 0x0A);
    // The compressed body starts at byte 32 with a zlib header: 0x78 stands for deflate with a 32
    // KB window, and the next byte reflects the level, 0x01 for fastest, 0x9C for default and 0xDA
    // for best.
    EXPECT_EQ(fast[32], 0x78);
    EXPECT_EQ(fast[33], 0x01);
    EXPECT_EQ(Save(*model, TVantrelY3DFormat::JSONFormat, {O::Zipped, O::MaxCompression})[33], 0xDA);
    EXPECT_EQ(Save(*model, TVantrelY3DFormat::JSONFormat, {O::Zipped})[33], 0x9C);

    TVantrelY3DExporter exporter;
    exporter.SetBeautified(false);
    const auto plain = exporter.Serialize(model.get());
    // Serialize gives the body without a header, so one is put in front by hand. The Zipped bit is
    // the same for both wrappers, which means the loader has to recognise gzip from the body
    // itself.
    const auto gzip = Join(Header(TVantrelY3DFormat::JSONFormat, 0x02), Compress(plain, 31));
    EXPECT_EQ(DocumentText(*LoadY3D(gzip)), Expected(*model));
}

TEST(Y3D, BsonBodiesHoldOnlyDoublesAndKeepRepeatedNames) {
    auto document = std::make_unique<TJSONObject>();
    document->AddPair("n", int64_t(3));
    document->AddPair("n", 2.5);
    auto array = std::make_unique<TJSONArray>();
    array->Add(std::make_unique<TJSONNumber>(int64_t(7)));
    array->Add(std::make_unique<TJSONString>("é"));
    document->AddPair("a", std::move(array));
    const auto bytes = TVantrelBSONWriter::WriteJsonObject(*document);
    // Element type bytes of the three numbers: each a double (0x01).
    EXPECT_EQ(bytes[4], 0x01);
    // Skips to the second element: 4 bytes of document length, 1 of type, 2 for the name "n" with
    // its terminator and 8 for the double, which is offset 15.
    EXPECT_EQ(bytes[4 + 1 + 2 + 8], 0x01);
    const auto back = ReadBsonDocument(bytes.data(), bytes.size());
    ASSERT_EQ(back->Count(), 3);
    EXPECT_EQ(back->Pairs(0).Name(), "n");
    EXPECT_EQ(back->Pairs(1).Name(), "n");
    // Doubles with a whole value print without a fraction, so 3 and 7 return as they were written
    // although BSON held them as 3.0 and 7.0.
    EXPECT_EQ(back->ToString(), "{\"n\":3,\"n\":2.5,\"a\":[7,\"é\"]}");
}

TEST(Y3D, IdsAreNumberedAndDistinctAcrossThreads) {
    // Saved without options, so the body after byte 32 is plain JSON text that can be parsed and
    // edited directly.
    const auto bytes = Save(TModelDef(nullptr, nullptr), TVantrelY3DFormat::JSONFormat, {});
    // A document without "Id": strip it.
    auto document = TJSONValue::Parse(std::string(bytes.begin() + 32, bytes.end()));
    static_cast<TJSONObject*>(document.get())->RemovePair("Id");
    const std::string text = document->ToString();
    const auto noId =
        Join(Header(TVantrelY3DFormat::JSONFormat, 0), std::vector<uint8_t>(text.begin(), text.end()));

    // "Y3DModel" is 8 characters long, so substr(8) leaves the number. The counter is shared by
    // the process and earlier loads may have advanced it; the test therefore compares with the
    // first number it sees, not with a fixed one.
    const int first = std::stoi(LoadY3D(noId)->GetId().substr(8));
    EXPECT_EQ(LoadY3D(noId)->GetId(), "Y3DModel" + std::to_string(first + 1));

    // Sized before any thread starts, so the references the threads capture stay valid, and each
    // thread appends to its own list without a lock.
    std::vector<std::vector<std::string>> ids(4);
    std::vector<std::thread> threads;
    for (auto& list : ids)
        threads.emplace_back([&list, &noId] {
            for (int i = 0; i < 25; ++i)
                list.push_back(LoadY3D(noId)->GetId());
        });
    for (auto& thread : threads)
        thread.join();
    // A set drops duplicates: 4 threads with 25 loads each leave 100 entries only if no id was
    // given twice.
    std::set<std::string> all;
    for (const auto& list : ids)
        all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), 100u);
}

TEST(Y3D, APackageAssetHoldingTheModelIsReturnedUnread) {
    VantrelTest::TFakeAssetsScope scope;
    auto* package = Create<VantrelTest::TFakeAssetsPackage>();
    auto* asset = Create<TVantrelModelAsset>(nullptr);
    auto held = std::make_shared<TModelDef>(nullptr, package);
    asset->SetModel(held);
    // The stream has no bytes, not even a header, so getting a model back at all shows that the
    // asset's model was returned without reading.
    TMemoryStream empty;
    TVantrelLoaderY3D loader;
    EXPECT_EQ(loader.LoadModelDefFromStream(&empty, TVantrelLoadOptions::Create("m.y3d", package, asset)),
              held);
    // Anything but a package in the package slot is refused.
    EXPECT_THROW(loader.LoadModelDefFromStream(&empty, TVantrelLoadOptions::Create("m.y3d", asset, nullptr)),
                 EInvalidCast);
    delete asset;
    delete package;
}

TEST(Y3D, TheReadPathIsTheTextureBase) {
    const auto model = MakeModel();
    model->SetFilename("/elsewhere/original.y3d");
    const auto bytes = Save(*model, TVantrelY3DFormat::JSONFormat, {});
    // A path given at load time wins over the stored one; without a path, as in the next check,
    // the name saved in the document stays.
    EXPECT_EQ(LoadY3D(bytes, "/models/house.y3d")->GetFilename(), "/models/house.y3d");
    EXPECT_EQ(LoadY3D(bytes)->GetFilename(), "/elsewhere/original.y3d");
}

TEST(Y3D, SaveToFileReplacesTheFileWhole) {
    TTempFolder dir;
    const auto model = MakeModel();
    const std::string path = dir / "m.y3d";
    TVantrelY3DExporter::SaveModelDefToFile(model.get(), path, TVantrelY3DFormat::BSONFormat, {O::Zipped});
    // The general loader is asked for the file without being told its type, so the Y3D loader is
    // set up around the call and taken down afterwards.
    InitializeY3DLoader();
    const std::shared_ptr<TModelDef> loaded = TVantrelLoader::LoadUndefinedModelDefFromFile(nullptr, path);
    FinalizeY3DLoader();
    EXPECT_EQ(DocumentText(*loaded), Expected(*model, path));
    // The folder may hold nothing besides the target, so a temporary file left by the save would
    // fail here.
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        EXPECT_EQ(entry.path().filename(), "m.y3d");
}

TEST(Y3D, DamagedFilesFailWithAClearError) {
    const auto model = MakeModel();
    const auto zipped = Save(*model, TVantrelY3DFormat::JSONFormat, {O::Zipped});
    const auto bson = Save(*model, TVantrelY3DFormat::BSONFormat, {});
    auto badLength = bson;
    // Flips one bit in the low byte of the outer length, which puts it off by 64 from the real
    // body size.
    badLength[32] ^= 0x40;
    auto badInner = bson;
    // Past the header (32), the document length (4) and the type byte (1), this is the sixth byte
    // of the first element's name field.
    badInner[32 + 4 + 1 + 5] = 0x7F; // the first element's name runs on
    // A number array whose own length runs into the next element; one whose first element's name
    // is not UTF-8; a body cut inside a number array, its outer length made to match.
    const std::string positions = std::string("\x04Positions") + '\0';
    auto lyingArray = bson;
    {
        const size_t at = Find(lyingArray, positions);
        int32_t length;
        std::memcpy(&length, &lyingArray[at], 4);
        length += 3;
        std::memcpy(&lyingArray[at], &length, 4);
    }
    auto badName = bson;
    // Skips the array's length (4) and the first element's type (1) to reach its name. 0xFF cannot
    // occur in UTF-8.
    badName[Find(badName, positions) + 4 + 1] = 0xFF;
    // The 30 bytes kept are the array length (4), two elements of 11 bytes each (type, one-digit
    // name, terminator, double) and 4 bytes of the third, so the cut falls inside a double.
    auto cutArray =
        std::vector<uint8_t>(bson.begin(), bson.begin() + std::ptrdiff_t(Find(bson, positions) + 30));
    cutArray.push_back(0);
    // Counts the body with the terminator just added, so the outer length is right and the fault
    // is left for the array's own length to reveal.
    const uint32_t cutLength = uint32_t(cutArray.size() - 32);
    std::memcpy(&cutArray[32], &cutLength, 4);
    auto withNan = Header(TVantrelY3DFormat::BSONFormat, 0);
    {
        TBsonWriter writer;
        // BSON can store NaN but JSON has no number for it, so the reader must refuse it.
        writer.AppendDouble("x", std::nan(""));
        withNan = Join(withNan, writer.Finish());
    }
    auto deepRaw = Header(TVantrelY3DFormat::BSONFormat, 0);
    {
        // 600 nested documents built by hand: each is length, type 0x03, name "d", child, end.
        std::vector<uint8_t> doc{5, 0, 0, 0, 0};
        for (int i = 0; i < 600; ++i) {
            std::vector<uint8_t> outer{0, 0, 0, 0, 0x03, 'd', 0};
            outer.insert(outer.end(), doc.begin(), doc.end());
            outer.push_back(0);
            const uint32_t size = static_cast<uint32_t>(outer.size());
            std::memcpy(outer.data(), &size, 4);
            doc = std::move(outer);
        }
        deepRaw = Join(deepRaw, doc);
    }
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Bytes;
        const char* Message;
    };
    const std::vector<TCase> cases{
        {"short header", std::vector<uint8_t>(zipped.begin(), zipped.begin() + 31), "header incomplete"},
        {"cut zlib", std::vector<uint8_t>(zipped.begin(), zipped.end() - 20), "cut short"},
        {"bad zlib", Join(Header(TVantrelY3DFormat::JSONFormat, 0x02), {1, 2, 3, 4}), "damaged Y3D body"},
        {"bad json", Join(Header(TVantrelY3DFormat::JSONFormat, 0), {'{', '"'}), "failed to read json data"},
        {"empty bson", Header(TVantrelY3DFormat::BSONFormat, 0), "failed to read bson data"},
        {"bson length", badLength, "invalid bson data"},
        {"bson element", badInner, "invalid bson data"},
        {"nan", withNan, "not finite"},
        {"array length", lyingArray, "invalid bson data"},
        {"array name", badName, "not UTF-8"},
        {"cut array", cutArray, "invalid bson data"},
        {"deep", deepRaw, "nesting deeper"},
        {"format 2", Join(Header(static_cast<TVantrelY3DFormat>(2), 0), {'{', '}'}),
         "invalid Y3D format set"},
    };
    // Each case must throw and its message must contain the given part; a load that succeeds is
    // reported under the case's name.
    for (const auto& c : cases) {
        try {
            LoadY3D(c.Bytes);
            ADD_FAILURE() << c.Name;
        } catch (const Exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << c.Name << ": " << e.what();
        }
    }

    // A body that would inflate past the cap.
    const uint64_t cap = TVantrelLoaderY3D::MaxInflatedSize;
    // The cap is static and shared with other tests, so it is lowered for one load and put back.
    // EXPECT_THROW does not leave the test on failure, so the restoring line still runs.
    TVantrelLoaderY3D::MaxInflatedSize = 100;
    EXPECT_THROW(LoadY3D(zipped), EReadError);
    TVantrelLoaderY3D::MaxInflatedSize = cap;

    // Format 2 writes the header alone.
    TVantrelY3DExporter exporter;
    exporter.SetFormat(static_cast<TVantrelY3DFormat>(2));
    EXPECT_EQ(exporter.SaveToBytes(model.get()).size(), 32u);
}

// The mesh's buffers as read from ABytes, or the error the read raised: with the loader (number
// arrays read where they stand) or from the whole document tree of the uncompressed body.
std::string Outcome(const std::vector<uint8_t>& ABytes, bool ATree) {
    // Errors become text like any other result, so both ways of reading can be compared with one
    // string comparison, messages included.
    try {
        std::shared_ptr<TModelDef> model;
        if (ATree) {
            const uint8_t* body = ABytes.data() + TVantrelY3DHeader::Size;
            const size_t size = ABytes.size() - TVantrelY3DHeader::Size;
            std::unique_ptr<TJSONObject> document;
            // Byte 24 is the low byte of the header's format: 0 is BSON, otherwise the body is
            // parsed as JSON text.
            if (ABytes[24] == 0)
                document = ReadBsonDocument(body, size);
            else
                document.reset(static_cast<TJSONObject*>(
                    TJSONValue::Parse(std::string_view(reinterpret_cast<const char*>(body), size))
                        .release()));
            model = std::make_shared<TModelDef>(nullptr, nullptr);
            model->FromJSON(*document);
        } else {
            model = LoadY3D(ABytes);
        }
        const auto* mesh = dynamic_cast<TMeshDef*>(model->FindChildById("grid", true));
        const TVertexBuffer& vertices = *mesh->GetVertexSource();
        const TIndexBuffer& indices = *mesh->GetIndexSource();
        // The raw buffer bytes are compared, not numbers, so a difference in the last bit or in
        // the sign of a zero shows.
        return std::string(reinterpret_cast<const char*>(vertices.Buffer()), vertices.Size()) + "|" +
               std::string(reinterpret_cast<const char*>(indices.Buffer()), indices.Size());
    } catch (const Exception& e) {
        return std::string("error: ") + e.what();
    }
}

// The large number arrays of a body are read where they stand, not through a document tree; the
// model is the tree's to the bit, for numbers of every form, and so are the errors.
TEST(Y3D, NumberArraysReadInPlaceGiveWhatTheDocumentTreeGives) {
    // A fixed seed makes the numbers repeatable from run to run. The shift drops the low bits,
    // which are the least random in a generator of this kind.
    uint64_t seed = 7;
    const auto next = [&seed] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return seed >> 11;
    };
    auto model = std::make_unique<TModelDef>(nullptr, nullptr);
    auto* mesh = new TMeshDef(model.get());
    mesh->SetId("grid");
    std::vector<TPoint3D> positions;
    std::vector<TPointF> texCoords;
    std::vector<uint32_t> indices;
    for (int i = 0; i < 60; ++i) {
        const auto random = [&] {
            // A whole number within a million either way, scaled by a power of two from -30 to 9.
            // It fits a float's 24-bit mantissa, so the values are exact yet widely spread in
            // size.
            return std::ldexp(float(int(next() % 2000001) - 1000000), int(next() % 40) - 30);
        };
        positions.push_back({random(), random(), random()});
        texCoords.push_back({random(), random()});
        // Indices run from 0 to 59, matching the 60 vertices.
        indices.push_back(uint32_t(next() % 60));
    }
    MeshDefHelpers::Fill(*mesh, positions, indices, texCoords);
    model->AddMesh(mesh);

    std::vector<std::vector<uint8_t>> files;
    for (const TVantrelY3DOptions options : {TVantrelY3DOptions{}, TVantrelY3DOptions{O::Beautified}})
        files.push_back(Save(*model, TVantrelY3DFormat::JSONFormat, options));
    const auto bson = Save(*model, TVantrelY3DFormat::BSONFormat, {});
    files.push_back(bson);

    // Doubles no float holds, as another writer may store them: each position moved by a few of
    // its last bits, and some put about the midpoint between two floats.
    auto moved = bson;
    // Walks the array's elements, starting after its 4-byte length. Each turn begins at a type
    // byte; the array's closing zero is not 0x01 and ends the loop.
    for (size_t at = Find(moved, std::string("\x04Positions") + '\0') + 4; moved[at] == 0x01;) {
        // Finds the end of the element's name, whose length grows with the index ("9", then "10"),
        // and steps over the terminator to the double.
        at = size_t(std::find(moved.begin() + std::ptrdiff_t(at), moved.end(), 0) - moved.begin()) + 1;
        double value;
        std::memcpy(&value, &moved[at], 8);
        const float single = float(value);
        // The midpoint of two neighbouring floats fits a double exactly. Values just beside it
        // round to different floats, so any detour in the conversion would show.
        const double midpoint = (double(single) + double(std::nextafter(single, INFINITY))) / 2;
        const int64_t shift = int64_t(next() % 64) - 32;
        // Adding to the bit pattern as an integer moves the double by that many representable
        // steps, from -32 to 31.
        value = std::bit_cast<double>(std::bit_cast<int64_t>(next() % 2 ? value : midpoint) + shift);
        std::memcpy(&moved[at], &value, 8);
        at += 8;
    }
    files.push_back(moved);

    // Number texts of every form in the text body.
    const auto compact = Save(*model, TVantrelY3DFormat::JSONFormat, {});
    // From just after the opening bracket up to the closing one, which is the first "]" because
    // the array is flat.
    const size_t start = Find(compact, "\"Positions\":[");
    const size_t end =
        size_t(std::find(compact.begin() + std::ptrdiff_t(start), compact.end(), ']') - compact.begin());
    std::string numbers;
    // Among these, 16777217 is 2^24 + 1, halfway between two floats, 3.4028235e38 is the largest
    // float, and -0 must keep its sign.
    const char* forms[] = {"1.50",         "-0", "1e-2", "2.5E+3", "16777217", "0.100000001490116",
                           "3.4028235e38", "7"};
    // 180 numbers are 60 vertices with 3 coordinates each, so the new text leaves the mesh's
    // vertex count unchanged.
    for (int i = 0; i < 180; ++i)
        numbers += std::string(i ? "," : "") + forms[i % std::size(forms)];
    auto texts = compact;
    texts.erase(texts.begin() + std::ptrdiff_t(start), texts.begin() + std::ptrdiff_t(end));
    texts.insert(texts.begin() + std::ptrdiff_t(start), numbers.begin(), numbers.end());
    files.push_back(texts);

    // Faults: a position too large for a float, a fractional index, an index past the vertices.
    const auto replaced = [](std::vector<uint8_t> ABytes, const std::string& AAfter,
                             const std::string& AText) {
        const size_t at = Find(ABytes, AAfter);
        const size_t stop = size_t(std::find_if(ABytes.begin() + std::ptrdiff_t(at), ABytes.end(),
                                                [](uint8_t c) { return c == ',' || c == ']'; }) -
                                   ABytes.begin());
        ABytes.erase(ABytes.begin() + std::ptrdiff_t(at), ABytes.begin() + std::ptrdiff_t(stop));
        ABytes.insert(ABytes.begin() + std::ptrdiff_t(at), AText.begin(), AText.end());
        return ABytes;
    };
    files.push_back(replaced(compact, "\"Positions\":[", "1e39"));
    files.push_back(replaced(compact, "\"Indices\":[", "1.5"));
    // With 60 vertices the last valid index is 59, so 60 is the first one out of range.
    files.push_back(replaced(compact, "\"Indices\":[", "60"));
    auto fractional = bson;
    const double half = 2.5;
    // Past the array's length (4) and the first element's type, name "0" and terminator (3) lies
    // its double, overwritten in place so that no length changes.
    std::memcpy(&fractional[Find(fractional, std::string("\x04Indices") + '\0') + 4 + 3], &half, 8);
    files.push_back(fractional);

    for (size_t i = 0; i < files.size(); ++i) {
        const std::string tree = Outcome(files[i], true);
        EXPECT_EQ(Outcome(files[i], false), tree) << "file " << i;
        // Files 0 to 4 are the valid ones: compact and indented JSON, BSON, moved doubles and
        // number texts. From 5 on they are the faults. Without this check, two readers failing
        // alike on a valid file would pass.
        EXPECT_EQ(tree.starts_with("error"), i >= 5) << "file " << i << ": " << tree.substr(0, 80);
    }
}

} // namespace

// A raw value has neither type byte nor name. Numbers are 8-byte little-endian doubles, booleans
// one byte, and a string's length counts its terminator: "é" is 2 bytes in UTF-8, so its length is
// 3, and an empty string's is 1. Null yields no bytes.
TEST(Y3D, RawValuesAreBareBsonValues) {
    struct TCase {
        const char* Json;
        std::vector<uint8_t> Bytes;
    };
    const std::vector<TCase> cases{
        {"1.5", {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
        {"-2", {0, 0, 0, 0, 0, 0, 0, 0xC0}},
        {"true", {1}},
        {"false", {0}},
        {"\"é\"", {3, 0, 0, 0, 0xC3, 0xA9, 0}},
        {"\"\"", {1, 0, 0, 0, 0}},
        {"null", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TVantrelBSONWriter::WriteRawJsonValue(*TJSONValue::Parse(c.Json)), c.Bytes) << c.Json;

    // Objects and arrays have no raw form and raise an exception, whose text is compared whole
    // here, not in part.
    for (const auto& [json, message] :
         std::vector<std::pair<const char*, const char*>>{{"{}", "raw bson for json-object not supported"},
                                                          {"[1]", "raw bson for json-array not supported"}}) {
        try {
            TVantrelBSONWriter::WriteRawJsonValue(*TJSONValue::Parse(json));
            ADD_FAILURE() << json << " was written";
        } catch (const EJSONException& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
}
