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

// The forms that ship read and stand in the saved layout (the README's recipe for a game's CI): the
// demo's, the example's and every one docs/forms.md shows, each with the handler names its events
// give; merged with themselves, each comes out as it is.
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
              (std::vector<std::string>{"ok", "handlers FormKeyDown, Viewport1FrameStep"}));
    // The game's form class is said once a run, not once a file.
    EXPECT_EQ(result.Output.find("THelloForm is the game's own form class"),
              result.Output.rfind("THelloForm is the game's own form class"));

    const TToolResult layout = Tool("format --check " + Quoted(files));
    EXPECT_EQ(layout.ExitCode, 0) << layout.Output;
    for (const std::string& file : {files[0], files[1], files[2]}) {
        const std::string merged = folder / "merged.form.json";
        const TToolResult merge = Tool("merge -o " + Quoted({merged, file, file, file}));
        EXPECT_EQ(merge.ExitCode, 0) << file << "\n" << merge.Output;
        EXPECT_EQ(Text(merged), Text(file)) << file;
    }
}

// The newcomer's case in a git repository with the driver set up as the README says: two branches
// each add a box at the end of the viewport's list; the merge is clean, reads, is in the saved
// layout and draws both boxes. Two branches that set one width differently conflict: git shows
// the file conflicted, the driver names the conflict, and check refuses the file.
TEST(SceneTool, MergeDriverMergesTwoBranchesInAGitRepository) {
    const TTempFolder folder;
    const std::string repo = folder / "game";
    const auto git = [&](const std::string& ACommand) {
        return RunTool("cd " + ShellQuote(repo) + " && " + ACommand + " 2>&1");
    };
    ASSERT_EQ(RunTool("mkdir " + ShellQuote(repo)).ExitCode, 0);
    const std::string driver = ShellQuote(VANTREL_SCENE_PROGRAM) + " merge --name %P %O %A %B";
    ASSERT_EQ(
        git("git init -q -b main && git config user.name Test && git config user.email test@example.com && "
            "git config merge.vantrel-scene.driver " +
            ShellQuote(driver) + " && printf '*.form.json merge=vantrel-scene\\n' >.gitattributes")
            .ExitCode,
        0);
    const std::string scene = repo + "/scene.form.json";
    Write(scene, ExampleForm());
    ASSERT_EQ(git("git add -A && git commit -qm base").ExitCode, 0);
    // A box at the end of the viewport's list, saved as the game saves it (format).
    const auto addBox = [&](const std::string& ABranch, const std::string& AName, const std::string& AX) {
        const std::string box = R"J(    {"Class": "TVantrelCube", "Name": ")J" + AName +
                                R"J(", "Position": {"Point": "()J" + AX +
                                R"J(,0,0)"}, "MaterialSource": "CubeMaterial"},
    {
     "Class": "TVantrelCube",
     "Name": "Cube1",)J";
        EXPECT_EQ(git("git checkout -q main && git checkout -qb " + ABranch).ExitCode, 0);
        Write(scene, Replaced(Text(scene),
                              "    {\n     \"Class\": \"TVantrelCube\",\n     \"Name\": \"Cube1\",", box));
        const TToolResult format = Tool("format " + ShellQuote(scene));
        EXPECT_EQ(format.ExitCode, 0) << format.Output;
        EXPECT_EQ(git("git commit -qam " + AName).ExitCode, 0);
    };
    addBox("left", "Box2", "3");
    addBox("right", "Box3", "-3");
    const TToolResult merged = git("git merge -q --no-edit left");
    ASSERT_EQ(merged.ExitCode, 0) << merged.Output << Text(scene);
    const std::string result = Text(scene);
    EXPECT_EQ(Tool("check " + ShellQuote(scene)).ExitCode, 0);
    EXPECT_EQ(Tool("format --check " + ShellQuote(scene)).ExitCode, 0) << result;
    EXPECT_NE(result.find("\"Name\": \"Box2\""), std::string::npos);
    EXPECT_NE(result.find("\"Name\": \"Box3\""), std::string::npos);
    // Each box is drawn where its branch drew it: orange in the outer quarter of its side of the
    // picture, where the base has only ground and sky.
    const auto orangeAt = [&](const std::string& ARevision) {
        EXPECT_EQ(git("git show " + ARevision + ":scene.form.json >" + ShellQuote(folder / "at.form.json"))
                      .ExitCode,
                  0);
        const TToolResult render = Tool("render " + ShellQuote(folder / "at.form.json") + " -o " +
                                        ShellQuote(folder / "at.png") + " --size 160x120");
        EXPECT_EQ(render.ExitCode, 0) << render.Output;
        Platform::TBitmap bitmap;
        bitmap.LoadFromFile(folder / "at.png");
        std::pair<int, int> counts{0, 0}; // (left quarter, right quarter)
        for (int y = 0; y < bitmap.Height(); ++y)
            for (int x = 0; x < bitmap.Width(); ++x) {
                const TRgb p = PixelAt(bitmap, x, y);
                if (!(p.R > 80 && p.R > 2 * p.G && p.G >= p.B))
                    continue;
                if (x < 40)
                    ++counts.first;
                else if (x >= 120)
                    ++counts.second;
            }
        return counts;
    };
    EXPECT_EQ(orangeAt("main"), std::make_pair(0, 0));
    // The merge commit is on the right branch: its first parent is that branch before the merge.
    const auto left = orangeAt("left"), right = orangeAt("HEAD^1"), both = orangeAt("HEAD");
    EXPECT_GT(left.first + left.second, 50);
    EXPECT_GT(right.first + right.second, 50);
    EXPECT_EQ(both, std::make_pair(left.first + right.first, left.second + right.second));

    // One property set differently on two branches.
    const auto setWidth = [&](const std::string& ABranch, const std::string& AWidth) {
        EXPECT_EQ(git("git checkout -q main && git checkout -qb " + ABranch).ExitCode, 0);
        Write(scene, Replaced(Text(scene), "\"Width\": 2,", "\"Width\": " + AWidth + ","));
        EXPECT_EQ(git("git commit -qam " + ABranch).ExitCode, 0);
    };
    setWidth("wide", "3");
    setWidth("wider", "4");
    const TToolResult conflict = git("git merge -q --no-edit wide");
    EXPECT_NE(conflict.ExitCode, 0) << conflict.Output;
    EXPECT_NE(conflict.Output.find(
                  "scene.form.json: conflict: Cube1.Width: changed on both sides (ours 4, theirs 3)"),
              std::string::npos)
        << conflict.Output;
    EXPECT_EQ(git("git status --porcelain").Output, "UU scene.form.json\n");
    const std::string marked = Text(scene);
    EXPECT_NE(marked.find("<<<<<<< ours: Cube1.Width"), std::string::npos) << marked;
    const TToolResult refused = Tool("check " + ShellQuote(scene));
    EXPECT_EQ(refused.ExitCode, 1);
    EXPECT_NE(
        refused.Output.find("scene.form.json: Invalid form file: an unresolved merge conflict at line "),
        std::string::npos)
        << refused.Output;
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
        // Every error of a form in one run, one a line, in the order the reader meets them.
        {"several",
         Replaced(Replaced(Replaced(form, "\"TVantrelSkyBox\"", "\"TVantrelSkyBoks\""), "\"Width\": 2,",
                           "\"Width\": \"wide\","),
                  "\"Target\": \"Cube1\"", "\"Target\": \"Cube2\""),
         "Error reading Sky1 in Viewport1: Class TVantrelSkyBoks not found"},
        {"pass-too-large",
         Replaced(form, "\"Light\": \"Sun\"\n", "\"Light\": \"Sun\", \"ViewportWidth\": 100000\n"),
         "Error reading SunShadow.ViewportWidth: a size of 100000 x "},
        {"shadow-without-light", Replaced(form, ",\n   \"Light\": \"Sun\"\n", "\n"), "1 warning"},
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
        EXPECT_EQ(lines.size(), name == "shadow-without-light" || name == "several" ? 3u
                                : name == "paint-fails"                             ? 2u
                                                                                    : 1u)
            << name << "\n"
            << result.Output;
    }
    const std::vector<std::string> several = LinesOf(result.Output, files[4]);
    ASSERT_EQ(several.size(), 3u) << result.Output;
    EXPECT_TRUE(several[1].starts_with("Error reading Cube1.Width: ")) << several[1];
    EXPECT_EQ(several[2], "Error reading Camera1.Target: component \"Cube2\" not found");
    EXPECT_EQ(LinesOf(result.Output, files[6]).back(),
              "warning: SunShadow: a shadow-map pass without a light casts no shadow; set its Light");
    EXPECT_TRUE(LinesOf(result.Output, files[8]).back().starts_with("warning: Unhandled exception: "))
        << result.Output;

    const TToolResult allowed = Tool("check --allow-warnings " + ShellQuote(files[6]));
    EXPECT_EQ(allowed.ExitCode, 0) << allowed.Output;

    const std::string misspelt = folder / "misspelt.form.json";
    Write(misspelt, Replaced(form, "\"OnFrameStep\": \"Viewport1FrameStep\"",
                             "\"OnFrameStep\": \"Viewport1FrameStp\""));
    Write(folder / "handlers.txt", "FormKeyDown\nViewport1FrameStep\n");
    const TToolResult listed = Tool("check " + ShellQuote(misspelt));
    EXPECT_EQ(listed.ExitCode, 0) << listed.Output;
    EXPECT_EQ(LinesOf(listed.Output, misspelt),
              (std::vector<std::string>{"ok", "handlers FormKeyDown, Viewport1FrameStp"}));
    for (const std::string& handlers :
         {std::string("FormKeyDown,Viewport1FrameStep"), "@" + folder / "handlers.txt"}) {
        const TToolResult caught =
            Tool("check --handlers " + ShellQuote(handlers) + " " + ShellQuote(misspelt));
        EXPECT_EQ(caught.ExitCode, 1) << caught.Output;
        EXPECT_EQ(LinesOf(caught.Output, misspelt),
                  (std::vector<std::string>{"Error reading Viewport1.OnFrameStep: Method Viewport1FrameStp "
                                            "not found (not one of --handlers)"}));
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

// The tool at its edges: format leaves a read-only file alone with an error; --check names line
// ends or a byte-order mark when they alone keep a file from the saved layout; a handlers file may
// begin with a byte-order mark and hold # comments; a trailing comma is named as one.
TEST(SceneTool, FormatAndCheckAtTheirEdges) {
    const TTempFolder folder;
    const std::string saved = ExampleForm();
    const std::string readOnly = folder / "read-only.form.json";
    Write(readOnly, Replaced(saved, "\"Width\": 2,", "\"Width\": 2.0,"));
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read |
                                               std::filesystem::perms::group_read |
                                               std::filesystem::perms::others_read);
    const std::string before = Text(readOnly);
    const TToolResult formatted = Tool("format " + ShellQuote(readOnly));
    EXPECT_EQ(formatted.ExitCode, 1) << formatted.Output;
    EXPECT_EQ(LinesOf(formatted.Output, readOnly),
              (std::vector<std::string>{"read-only, left as it is (not in the saved layout)"}));
    EXPECT_EQ(Text(readOnly), before);

    std::string crlf;
    for (const char c : saved)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    struct TCase {
        const char* Name;
        std::string Text;
        const char* Line;
    };
    const TCase cases[] = {
        {"crlf", crlf, "not in the saved layout: its lines end in CR LF (the saved layout ends them in LF)"},
        {"bom", "\xEF\xBB\xBF" + saved,
         "not in the saved layout: it begins with a byte-order mark (the saved layout has none)"},
        {"both", "\xEF\xBB\xBF" + crlf,
         "not in the saved layout: it begins with a byte-order mark (the saved layout has none), and its "
         "lines "
         "end in CR LF (the saved layout ends them in LF)"},
        {"more", Replaced(crlf, "\"Width\": 2,", "\"Width\": 2.0,"), "not in the saved layout"},
    };
    std::vector<std::string> files;
    for (const TCase& c : cases) {
        files.push_back(folder / (std::string(c.Name) + ".form.json"));
        Write(files.back(), c.Text);
    }
    const TToolResult checked = Tool("format --check " + Quoted(files));
    EXPECT_EQ(checked.ExitCode, 1);
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(LinesOf(checked.Output, files[i]), std::vector<std::string>{cases[i].Line})
            << cases[i].Name;

    const std::string form = folder / "hello.form.json";
    Write(form, saved);
    Write(folder / "handlers.txt", "\xEF\xBB\xBF# the game's handlers\nFormKeyDown  # the form's keys\n\n# "
                                   "the frame step\nViewport1FrameStep\n");
    const TToolResult handlers =
        Tool("check --handlers " + ShellQuote("@" + folder / "handlers.txt") + " " + ShellQuote(form));
    EXPECT_EQ(handlers.ExitCode, 0) << handlers.Output;

    const std::string comma = folder / "comma.form.json";
    Write(comma, Replaced(saved, "\"UseTexture0\": false\n      }\n     ]\n    }\n   ]",
                          "\"UseTexture0\": false,\n      }\n     ]\n    }\n   ]"));
    const std::vector<std::string> lines = LinesOf(Tool("check " + ShellQuote(comma)).Output, comma);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Invalid form file: Invalid JSON at line ")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(": a trailing comma: no member follows it before '}'")) << lines[0];
}

// A key animation's values stand in the form and come through a format: a box that bobs up is
// drawn elsewhere a second into its run than on its first frame, and the same form without
// values leaves it where it stands. --scale draws the scene at a scale, as on a screen of that
// many pixels a point.
TEST(SceneTool, RenderShowsAKeyAnimationsValuesAndTheScale) {
    const TTempFolder folder;
    const auto form = [](const std::string& AKeys) {
        return R"J({"Class": "TForm", "Name": "Bobbing", "ClientWidth": 160, "ClientHeight": 120, "Children": [
 {"Class": "TVantrelViewport", "Name": "Viewport1", "Align": "Client", "Camera": "Camera1",
  "UsingDesignCamera": false, "Children": [
   {"Class": "TVantrelCamera", "Name": "Camera1", "Position": {"Point": "(0,0,-8)"}},
   {"Class": "TVantrelLight", "Name": "Sun", "LightType": "Directional", "RotationAngle": {"Point": "(-40,40,0)"}},
   {"Class": "TVantrelCube", "Name": "Box1", "MaterialSource": "BoxMaterial", "Children": [
    {"Class": "TVantrelPhongMaterialSource", "Name": "BoxMaterial", "UseTexture0": false, "Diffuse": 4292894752},
    {"Class": "TPoint3DKeyAnimation", "Name": "Bob", "Duration": 2, "Enabled": true, "Loop": true,
     "Keys": )J" +
               AKeys + "}]}]}]}";
    };
    const std::string animated = folder / "animated.form.json", still = folder / "still.form.json";
    Write(
        animated,
        form(
            R"J([{"Key": 0, "Value": [0, 0, 0]}, {"Key": 0.5, "Value": [0, -2, 0]}, {"Key": 1, "Value": [0, 0, 0]}])J"));
    Write(still, form(R"J([{"Key": 0}, {"Key": 0.5}, {"Key": 1}])J"));
    const auto render = [&](const std::string& AFile, const std::string& AOptions) {
        const TToolResult result =
            Tool("render " + ShellQuote(AFile) + " -o " + ShellQuote(folder / "frame.png") + " " + AOptions);
        EXPECT_EQ(result.ExitCode, 0) << result.Output;
        auto bitmap = std::make_unique<Platform::TBitmap>();
        bitmap->LoadFromFile(folder / "frame.png");
        return bitmap;
    };
    const auto first = render(animated, "--frames 1"), later = render(animated, "--frames 60");
    EXPECT_NE(first->Bits(), later->Bits()) << "the box moved";
    // A second in (a quarter of its two-second run) the box stands about 2 units higher: the middle
    // of the picture, where the box was, shows the background.
    const TRgb middleFirst = PixelAt(*first, 80, 60), middleLater = PixelAt(*later, 80, 60);
    EXPECT_TRUE(middleFirst.R > 2 * middleFirst.B) << middleFirst.R << " " << middleFirst.B;
    EXPECT_FALSE(middleLater.R > 2 * middleLater.B) << middleLater.R << " " << middleLater.B;
    EXPECT_EQ(render(still, "--frames 60")->Bits(), render(still, "--frames 1")->Bits());

    const TToolResult formatted = Tool("format " + ShellQuote(animated));
    EXPECT_EQ(formatted.ExitCode, 0) << formatted.Output;
    EXPECT_NE(Text(animated).find("\"Value\": [0, -2, 0]"), std::string::npos) << Text(animated);
    EXPECT_EQ(render(animated, "--frames 60")->Bits(), later->Bits());

    const auto scaled = render(animated, "--frames 60 --scale 2");
    EXPECT_EQ(scaled->Width(), 320);
    EXPECT_EQ(scaled->Height(), 240);
    EXPECT_EQ(Tool("render " + ShellQuote(animated) + " -o x.png --scale 0").ExitCode, 2);
}

// One side renames the cube (and the camera's reference with it) and widens it, the other widens it
// otherwise and adds a camera aimed at it by its old name: the rename is followed (one conflict,
// on the width, under the new name), and the reference the result breaks either way is named with
// the conflict, not left for the person resolving it to meet.
TEST(SceneTool, MergeNamesWhatTheResultBreaksBesideItsConflicts) {
    const TTempFolder folder;
    const std::string form = ExampleForm();
    const std::string base = folder / "base.form.json", ours = folder / "ours.form.json",
                      theirs = folder / "theirs.form.json", out = folder / "out.form.json";
    Write(base, form);
    Write(ours, Replaced(Replaced(Replaced(form, "\"Name\": \"Cube1\"", "\"Name\": \"Hero\""),
                                  "\"Target\": \"Cube1\"", "\"Target\": \"Hero\""),
                         "\"Width\": 2,", "\"Width\": 3,"));
    Write(theirs,
          Replaced(Replaced(form, "\"Width\": 2,", "\"Width\": 4,"),
                   "    {\n     \"Class\": \"TVantrelCamera\",",
                   "    {\"Class\": \"TVantrelCamera\", \"Name\": \"Camera2\", \"Target\": \"Cube1\"},\n"
                   "    {\n     \"Class\": \"TVantrelCamera\","));
    const TToolResult merged = Tool("merge --name scene.form.json -o " + Quoted({out, base, ours, theirs}));
    EXPECT_EQ(merged.ExitCode, 1) << merged.Output;
    EXPECT_EQ(LinesOf(merged.Output, "scene.form.json"),
              (std::vector<std::string>{
                  "conflict: Hero.Width: changed on both sides (ours 3, theirs 4)",
                  "after the merge: Error reading Camera2.Target: component \"Cube1\" not found"}))
        << merged.Output;
    EXPECT_NE(Text(out).find("<<<<<<< ours: Hero.Width"), std::string::npos) << Text(out);
}
