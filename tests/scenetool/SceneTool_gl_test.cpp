// vantrel-scene as a game's CI runs it: check, format and render on form files, the program itself
// started for each run (off screen, drawing on the GL driver like every GL test).
#include "DocForms.h"
#include "ToolRunner.h"

#include "platform/io/Platform.Graphics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using VantrelTest::RunTool;
using VantrelTest::ShellQuote;
using VantrelTest::TTempFolder;
using VantrelTest::TToolResult;

const std::string SourceDir = std::string(VANTREL_TEST_DATA_DIR) + "/../..";

std::string Text(const std::string& AFile) {
    std::ifstream in(AFile, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void Write(const std::string& AFile, const std::string& AText) {
    std::ofstream(AFile, std::ios::binary) << AText;
}

// The tool with its arguments (each quoted), off screen whatever the machine has.
TToolResult Tool(const std::string& AArguments) {
    return RunTool("env -u DISPLAY -u WAYLAND_DISPLAY VANTREL_WINDOW=offscreen " +
                   ShellQuote(VANTREL_SCENE_PROGRAM) + " " + AArguments);
}

std::string Quoted(const std::vector<std::string>& AFiles) {
    std::string out;
    for (const std::string& file : AFiles)
        out += ShellQuote(file) + " ";
    return out;
}

// The lines of AOutput that begin with AFile + ": ".
std::vector<std::string> LinesOf(const std::string& AOutput, const std::string& AFile) {
    std::vector<std::string> lines;
    std::istringstream in(AOutput);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(AFile + ": "))
            lines.push_back(line.substr(AFile.size() + 2));
    return lines;
}

std::string ExampleForm() {
    return Text(SourceDir + "/examples/hello-scene/scene.form.json");
}

std::string Replaced(std::string AText, const std::string& AFrom, const std::string& ATo) {
    const std::size_t at = AText.find(AFrom);
    EXPECT_NE(at, std::string::npos) << AFrom;
    if (at != std::string::npos)
        AText.replace(at, AFrom.size(), ATo);
    return AText;
}

// A pixel as (red, green, blue).
struct TRgb {
    int R, G, B;
};
TRgb PixelAt(const Platform::TBitmap& APicture, int AX, int AY) {
    const std::uint8_t* p =
        APicture.Bits().data() + (std::size_t(AY) * std::size_t(APicture.Width()) + std::size_t(AX)) * 4;
    return {p[2], p[1], p[0]};
}

} // namespace

// The forms that ship read: the demo's, the example's and every one docs/forms.md shows, each with
// the handler names its events give.
TEST(SceneTool, CheckReadsTheDemosTheExamplesAndEveryDocumentedForm) {
    const TTempFolder folder;
    std::vector<std::string> files = {SourceDir + "/source/demos/Unit2.form.json",
                                      SourceDir + "/examples/hello-scene/scene.form.json"};
    const std::vector<VantrelTest::TDocForm> docs = VantrelTest::DocForms();
    ASSERT_GE(docs.size(), 4u) << "docs/forms.md not found, or its forms are gone";
    for (const VantrelTest::TDocForm& form : docs) {
        files.push_back(folder / ("forms.md-line-" + std::to_string(form.Line) + ".form.json"));
        Write(files.back(), form.Text);
    }
    const TToolResult result = Tool("check " + Quoted(files));
    EXPECT_EQ(result.ExitCode, 0) << result.Output;
    for (const std::string& file : files) {
        const std::vector<std::string> lines = LinesOf(result.Output, file);
        ASSERT_FALSE(lines.empty()) << file << "\n" << result.Output;
        EXPECT_EQ(lines[0], "ok") << file;
    }
    EXPECT_EQ(LinesOf(result.Output, files[1]),
              (std::vector<std::string>{"ok", "handlers FormKeyDown, Timer1Timer"}));
    // The game's form class is said once a run, not once a file.
    EXPECT_EQ(result.Output.find("THelloForm is the game's own form class"),
              result.Output.rfind("THelloForm is the game's own form class"));
}

// Each broken file gives its one line, the reader's error or the engine's warning, and fails the
// run; --allow-warnings lets a warning through, and --handlers catches a misspelt handler.
TEST(SceneTool, CheckGivesEachBrokenFileItsLineAndFails) {
    const TTempFolder folder;
    const std::string form = ExampleForm();
    struct TCase {
        const char* Name;
        std::string Text;
        const char* Line;
    };
    const TCase cases[] = {
        {"bad-json", Replaced(form, "\"Width\": 2,", "\"Width\": 2,,"),
         "Invalid form file: Invalid JSON at line "},
        {"unknown-class", Replaced(form, "\"TVantrelSkyBox\"", "\"TVantrelSkyBoks\""),
         "Error reading Sky1 in Viewport1: Class TVantrelSkyBoks not found"},
        {"unknown-property", Replaced(form, "\"TwoSide\"", "\"TwoSides\""),
         "Error reading Sky1.TwoSides: Property TwoSides does not exist"},
        {"wrong-reference", Replaced(form, "\"Target\": \"Cube1\"", "\"Target\": \"Cube2\""),
         "Error reading Camera1.Target: component \"Cube2\" not found"},
        {"pass-too-large",
         Replaced(form, "\"Light\": \"Sun\",", "\"Light\": \"Sun\", \"ViewportWidth\": 100000,"),
         "Error reading SunShadow.ViewportWidth: a size of 100000 x "},
        {"shadow-without-light", Replaced(form, "\"Light\": \"Sun\",", ""), "1 warning"},
        // Forms that cannot show a frame: said at once, not waited for.
        {"no-client-area", R"({"Class": "TForm", "Name": "Empty", "ClientWidth": 0, "ClientHeight": 480})",
         "the form's client area is 0 x 480: there is nothing to draw"},
        {"paint-fails", R"({"Class": "TForm", "Name": "Tall", "ClientWidth": 1, "ClientHeight": 100000})",
         "the form showed no frame"},
    };
    std::vector<std::string> files;
    for (const TCase& c : cases) {
        files.push_back(folder / (std::string(c.Name) + ".form.json"));
        Write(files.back(), c.Text);
    }
    const TToolResult result = Tool("check " + Quoted(files));
    EXPECT_EQ(result.ExitCode, 1) << result.Output;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::vector<std::string> lines = LinesOf(result.Output, files[i]);
        ASSERT_FALSE(lines.empty()) << cases[i].Name << "\n" << result.Output;
        EXPECT_TRUE(lines[0].starts_with(cases[i].Line)) << cases[i].Name << ": " << lines[0];
        const std::string name = cases[i].Name;
        EXPECT_EQ(lines.size(), name == "shadow-without-light" ? 3u
                                : name == "paint-fails"        ? 2u
                                                               : 1u)
            << name << "\n"
            << result.Output;
    }
    EXPECT_EQ(LinesOf(result.Output, files[5]).back(),
              "warning: SunShadow: a shadow-map pass without a light casts no shadow; set its Light");
    EXPECT_TRUE(LinesOf(result.Output, files[7]).back().starts_with("warning: Unhandled exception: "))
        << result.Output;

    const TToolResult allowed = Tool("check --allow-warnings " + ShellQuote(files[5]));
    EXPECT_EQ(allowed.ExitCode, 0) << allowed.Output;

    const std::string misspelt = folder / "misspelt.form.json";
    Write(misspelt, Replaced(form, "\"OnTimer\": \"Timer1Timer\"", "\"OnTimer\": \"Timer1Tmer\""));
    Write(folder / "handlers.txt", "FormKeyDown\nTimer1Timer\n");
    const TToolResult listed = Tool("check " + ShellQuote(misspelt));
    EXPECT_EQ(listed.ExitCode, 0) << listed.Output;
    EXPECT_EQ(LinesOf(listed.Output, misspelt),
              (std::vector<std::string>{"ok", "handlers FormKeyDown, Timer1Tmer"}));
    for (const std::string& handlers :
         {std::string("FormKeyDown,Timer1Timer"), "@" + folder / "handlers.txt"}) {
        const TToolResult caught =
            Tool("check --handlers " + ShellQuote(handlers) + " " + ShellQuote(misspelt));
        EXPECT_EQ(caught.ExitCode, 1) << caught.Output;
        EXPECT_EQ(LinesOf(caught.Output, misspelt),
                  (std::vector<std::string>{
                      "Error reading Timer1.OnTimer: Method Timer1Tmer not found (not one of --handlers)"}));
    }
    // A list that is no list of names is a usage error.
    EXPECT_EQ(Tool("check --handlers 'Form-KeyDown' " + ShellQuote(misspelt)).ExitCode, 2);
}

// A hand-written compact form is rewritten in the saved layout, once; --check fails on it before
// and passes after; a file that does not read stays byte for byte.
TEST(SceneTool, FormatRewritesAHandWrittenFormOnceAndLeavesABrokenOneAlone) {
    const TTempFolder folder;
    const std::string hand = folder / "hand.form.json", broken = folder / "broken.form.json";
    const std::string handText =
        R"J({"Class": "TGameForm", "Name": "GameForm", "ClientWidth": 160, "ClientHeight": 120,
 "OnKeyDown": "FormKeyDown", "Children": [{"Class": "TVantrelViewport", "Name": "Viewport1", "Align": "Client",
  "Camera": "Camera1", "UsingDesignCamera": false, "Children": [
   {"Class": "TVantrelCamera", "Name": "Camera1", "Position": {"Point": "(0,-2,-8)"}},
   {"Class": "TVantrelCube", "Name": "Cube1", "Width": 2}]}]})J";
    const std::string brokenText = Replaced(handText, "\"Width\": 2", "\"Width\": \"wide\"");
    Write(hand, handText);
    Write(broken, brokenText);

    const TToolResult before = Tool("format --check " + ShellQuote(hand));
    EXPECT_EQ(before.ExitCode, 1) << before.Output;
    EXPECT_EQ(LinesOf(before.Output, hand), (std::vector<std::string>{"not in the saved layout"}));
    EXPECT_EQ(Text(hand), handText) << "--check changes nothing";

    const TToolResult formatted = Tool("format " + Quoted({hand, broken}));
    EXPECT_EQ(formatted.ExitCode, 1) << formatted.Output;
    EXPECT_EQ(LinesOf(formatted.Output, hand), (std::vector<std::string>{"formatted"}));
    const std::vector<std::string> brokenLines = LinesOf(formatted.Output, broken);
    ASSERT_EQ(brokenLines.size(), 1u) << formatted.Output;
    EXPECT_TRUE(brokenLines[0].starts_with("Error reading Cube1.Width: ")) << brokenLines[0];
    EXPECT_EQ(Text(broken), brokenText);
    const std::string saved = Text(hand);
    for (const char* line :
         {"{\n \"Class\": \"TGameForm\",\n \"Name\": \"GameForm\",\n", "\n \"OnKeyDown\": \"FormKeyDown\",\n",
          "\n     \"Position\": {\n      \"Point\": \"(0,-2,-8)\"\n"})
        EXPECT_NE(saved.find(line), std::string::npos) << line << saved;
    EXPECT_EQ(saved.back(), '\n');
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left.size(), 2u) << "no temporary file stays";

    const TToolResult again = Tool("format " + ShellQuote(hand));
    EXPECT_EQ(again.ExitCode, 0) << again.Output;
    EXPECT_TRUE(LinesOf(again.Output, hand).empty()) << again.Output;
    EXPECT_EQ(Text(hand), saved);
    EXPECT_EQ(Tool("format --check " + ShellQuote(hand)).ExitCode, 0);
}

// The example's form rendered: its cube lit in its material's colour in the middle and the sky in
// the top corners, where the example's own picture check finds them; --size and --frames change
// the picture's size and the frame it shows.
TEST(SceneTool, RenderDrawsTheExamplesSceneAtTheSizeAndFrameAsked) {
    const TTempFolder folder;
    const std::string picture = folder / "hello.png";
    const TToolResult rendered =
        Tool("render " + ShellQuote(SourceDir + "/examples/hello-scene/scene.form.json") + " -o " +
             ShellQuote(picture));
    ASSERT_EQ(rendered.ExitCode, 0) << rendered.Output;
    Platform::TBitmap hello;
    hello.LoadFromFile(picture);
    ASSERT_EQ(hello.Width(), 640);
    ASSERT_EQ(hello.Height(), 480);
    // The material's 0xE06020: red well above green, green above blue.
    const TRgb middle = PixelAt(hello, 320, 240);
    EXPECT_TRUE(middle.R > 80 && middle.R > 2 * middle.G && middle.G >= middle.B)
        << middle.R << " " << middle.G << " " << middle.B;
    for (const int x : {640 / 20, 640 - 1 - 640 / 20}) {
        const TRgb sky = PixelAt(hello, x, 480 / 20);
        EXPECT_TRUE(sky.B > sky.R && std::max({sky.R, sky.G, sky.B}) >= 60)
            << x << ": " << sky.R << " " << sky.G << " " << sky.B;
    }

    // Small and later: the picture has the size asked, the scene the same place in it, and the
    // line says which frame it is. The frames' clock, not the machine's, moves the form: the same
    // frame drawn twice is the same picture.
    const std::string form = SourceDir + "/examples/hello-scene/scene.form.json";
    const auto render = [&](const std::string& AName) {
        const TToolResult result = Tool("render " + ShellQuote(form) + " -o " + ShellQuote(folder / AName) +
                                        " --size 160x120 --frames 30");
        EXPECT_EQ(result.ExitCode, 0) << result.Output;
        EXPECT_NE(result.Output.find(": 160x120, frame 30 -> "), std::string::npos) << result.Output;
        auto bitmap = std::make_unique<Platform::TBitmap>();
        bitmap->LoadFromFile(folder / AName);
        EXPECT_EQ(bitmap->Width(), 160);
        EXPECT_EQ(bitmap->Height(), 120);
        return bitmap;
    };
    const auto small = render("small.png");
    const TRgb smallMiddle = PixelAt(*small, 80, 60);
    EXPECT_TRUE(smallMiddle.R > 80 && smallMiddle.R > 2 * smallMiddle.G)
        << smallMiddle.R << " " << smallMiddle.G;
    EXPECT_EQ(render("small-again.png")->Bits(), small->Bits());

    // A second camera, looking at the cube from its side: --camera draws through it.
    const std::string twoCameras = folder / "two-cameras.form.json";
    Write(twoCameras,
          Replaced(ExampleForm(), "    {\n     \"Class\": \"TVantrelLight\",",
                   R"J(    {"Class": "TVantrelCamera", "Name": "Side", "Position": {"Point": "(8,-6,0)"},
     "Target": "Cube1"},
    {
     "Class": "TVantrelLight",)J"));
    const auto bitsOf = [&](const std::string& AArguments) {
        const TToolResult result =
            Tool("render " + ShellQuote(twoCameras) + " -o " + ShellQuote(folder / "camera.png") +
                 " --size 160x120 --frames 30 " + AArguments);
        EXPECT_EQ(result.ExitCode, 0) << result.Output;
        Platform::TBitmap bitmap;
        bitmap.LoadFromFile(folder / "camera.png");
        return bitmap.Bits();
    };
    EXPECT_EQ(bitsOf("--camera Camera1"), small->Bits()) << "the form's own camera, as without --camera";
    EXPECT_NE(bitsOf("--camera Side"), small->Bits());

    // What cannot be rendered says so.
    const TToolResult noCamera =
        Tool("render " + ShellQuote(form) + " -o " + ShellQuote(folder / "x.png") + " --camera Nobody");
    EXPECT_EQ(noCamera.ExitCode, 1);
    EXPECT_NE(noCamera.Output.find("--camera Nobody: the form has no camera of that name"), std::string::npos)
        << noCamera.Output;
    EXPECT_EQ(Tool("render " + ShellQuote(form) + " -o x.png --size 0x10").ExitCode, 2);
    EXPECT_EQ(Tool("render " + ShellQuote(form)).ExitCode, 2);
}

// Without a display there is no window to view in: it says so and fails.
TEST(SceneTool, ViewWithoutADisplaySaysSo) {
    const TToolResult result =
        RunTool("env -u DISPLAY -u WAYLAND_DISPLAY -u VANTREL_WINDOW " + ShellQuote(VANTREL_SCENE_PROGRAM) +
                " view " + ShellQuote(SourceDir + "/examples/hello-scene/scene.form.json"));
    EXPECT_EQ(result.ExitCode, 1) << result.Output;
    EXPECT_NE(result.Output.find("no display to open a window on"), std::string::npos) << result.Output;
}
