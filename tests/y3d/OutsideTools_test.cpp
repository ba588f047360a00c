// Y3D files and other programs: bodies written by jq, python3-bson, python's zlib and gzip read to
// the same model (tests/data/y3d/tools/make-bodies.sh made them), and those programs read ours.
#include "Y3DHelpers.h"

#include "ToolRunner.h"

#include "lib/y3d/Vantrel.Y3D.Exporter.h"
#include "lib/y3d/Vantrel.Y3D.Loader.h"
#include "platform/runtime/Platform.Streams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Platform;
using namespace Vantrel;
using namespace Y3DHelpers;
using O = TVantrelY3DOption;

const std::string TOOLS_DATA = VANTREL_TEST_DATA_DIR "/y3d/tools/";
// The system's interpreter, where Debian's python3-bson lives (a user's own python may lack it).
const std::string PYTHON = "/usr/bin/python3";

bool PythonHasBson() {
    // The exit code is non-zero when the module is absent and also when the interpreter itself is,
    // so either case leads to a skip.
    return VantrelTest::RunTool(PYTHON + " -c 'import bson' 2>&1").ExitCode == 0;
}

TEST(Y3DOutsideTools, BodiesWrittenByOtherProgramsReadToTheSameModel) {
    const auto text = VantrelTest::ReadBinaryFile(TOOLS_DATA + "model.json");
    TModelDef direct(nullptr, nullptr);
    const auto document = TJSONValue::Parse(std::string(text.begin(), text.end()));
    // Casting to a reference throws if the root of the document is not an object, so a wrong data
    // file cannot pass unnoticed.
    direct.FromJSON(dynamic_cast<const TJSONObject&>(*document));
    const std::string expected = DocumentText(direct);
    // Makes sure the reference really holds the id and the four vertices. Otherwise definitions
    // that lost the same content on both sides would still compare equal.
    ASSERT_NE(expected.find("Modèle-Ω"), std::string::npos);
    ASSERT_NE(expected.find("\"VertexCount\":4"), std::string::npos);

    for (const char* name : {"jq-indented.y3d", "jq-tabs-gzip.y3d", "pybson.y3d", "pybson-zlib.y3d"}) {
        const auto loaded = LoadY3D(VantrelTest::ReadBinaryFile(TOOLS_DATA + name));
        EXPECT_EQ(DocumentText(*loaded), expected) << name;
        // The id is not ASCII, so this also checks that each encoding brings its UTF-8 text
        // through intact.
        EXPECT_EQ(loaded->GetId(), "Modèle-Ω") << name;
    }
}

TEST(Y3DOutsideTools, PythonReadsOurBodiesAsTheSameDocument) {
    if (!PythonHasBson())
        GTEST_SKIP() << "python3-bson is not installed for " << PYTHON
                     << " (scripts/install-deps installs it)";
    VantrelTest::TTempFolder folder;
    const auto model = MakeModel();
    // The lambda is called on the spot to turn the text into the bytes the writer takes. This text
    // comes from the same model as the exported files.
    VantrelTest::WriteBinaryFile(folder / "reference.json", [&] {
        const std::string text = DocumentText(*model);
        return std::vector<uint8_t>(text.begin(), text.end());
    }());
    struct TCase {
        const char* Name;
        TVantrelY3DFormat Format;
        TVantrelY3DOptions Options;
    };
    const std::vector<TCase> cases{
        {"bson.y3d", TVantrelY3DFormat::BSONFormat, {}},
        {"bson-zlib.y3d", TVantrelY3DFormat::BSONFormat, {O::Zipped, O::MaxCompression}},
        {"json-zlib.y3d", TVantrelY3DFormat::JSONFormat, {O::Zipped, O::Beautified}}};
    std::string names;
    for (const auto& c : cases) {
        TVantrelY3DExporter exporter;
        exporter.SetFormat(c.Format);
        exporter.SetOptions(c.Options);
        VantrelTest::WriteBinaryFile(folder / c.Name, exporter.SaveToBytes(model.get()));
        // The leading space lets the names follow the quoted script directly as its arguments.
        // They are not quoted, so they must stay free of spaces and shell characters.
        names += std::string(" ") + c.Name;
    }
    // Each file: header fields, zlib when zipped, then bson.decode or json.loads; the document must
    // equal python's reading of the compact JSON text, and every number of a BSON body is a float.
    const std::string script = R"(
import bson, json, struct, sys, zlib
reference = json.load(open("reference.json", encoding="utf-8"))
def numbers(v):
    if isinstance(v, dict): return [n for x in v.values() for n in numbers(x)]
    if isinstance(v, list): return [n for x in v for n in numbers(x)]
    return [v] if isinstance(v, (int, float)) and not isinstance(v, bool) else []
for name in sys.argv[1:]:
    data = open(name, "rb").read()
    fmt, options = struct.unpack_from("<IB", data, 24)
    body = data[32:]
    if options & 2: body = zlib.decompress(body)
    document = bson.decode(body) if fmt == 0 else json.loads(body.decode("utf-8"))
    floats = fmt != 0 or all(isinstance(n, float) for n in numbers(document))
    print(name, "same" if document == reference and floats else "differs")
)";
    // The script opens its files by bare name, hence the cd. It reads a little-endian 32-bit
    // format at offset 24, an option byte at 28 and the body from 32. Errors are sent to the same
    // output, so a Python traceback shows up in the failure message.
    const auto result =
        VantrelTest::RunTool("cd " + VantrelTest::ShellQuote(folder.Path()) + " && " + PYTHON + " -c " +
                             VantrelTest::ShellQuote(script) + names + " 2>&1");
    EXPECT_EQ(result.ExitCode, 0) << result.Output;
    // The script prints one line per argument in the order given, so this text must follow the
    // order of the cases.
    EXPECT_EQ(result.Output, "bson.y3d same\nbson-zlib.y3d same\njson-zlib.y3d same\n");
}

} // namespace
