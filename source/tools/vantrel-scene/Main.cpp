// vantrel-scene: the command line. Reads the command and its options, then runs it (SceneTool).
#include "tools/vantrel-scene/SceneTool.h"

#include "platform/objects/Platform.FormEvents.h"
#include "platform/runtime/Platform.Files.h"
#include "platform/ui/Platform.WindowSystem.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Printed with fputs, not as a format string, so the %P %O %A %B of the merge driver line come out
// as they stand; through printf they would be taken for conversions. Run doesn't read its options
// from this text, so an option added there needs its lines here too.
constexpr const char* CHelp =
    "Usage: vantrel-scene COMMAND [OPTIONS] FILE...\n"
    "\n"
    "Checks, tidies, renders and shows form files without the game that reads them. It knows every\n"
    "class the engine has; a form of the game's own class (\"Class\": \"TGameForm\") is read as a\n"
    "TForm, and the handler names its events give are kept by name, not bound.\n"
    "\n"
    "Commands:\n"
    "  check FILE...          read each form and draw one frame off screen; one line a file\n"
    "                         (FILE: ok, or the reader's error), then its handler names and the\n"
    "                         warnings the engine gave. Exit 1 when a file fails or warns.\n"
    "      --handlers NAMES   the handlers the game offers, comma-separated, or @FILE (names apart\n"
    "                         by commas, blanks or lines): any other name is an error\n"
    "      --allow-warnings   warnings alone do not fail\n"
    "  format FILE...         rewrite each file in the layout a save writes, when that changes\n"
    "                         its text (through a temporary file and a rename); names the files\n"
    "                         it changed. A file that does not read is left as it is.\n"
    "      --check            change nothing; exit 1 naming each file not in that layout\n"
    "  render FILE -o PICTURE.png\n"
    "                         draw the form off screen and write its last frame as PNG\n"
    "      --frames N         frames to draw, 16 ms of the form's clock apart (1)\n"
    "      --size WxH         the form's client size (the form's own)\n"
    "      --camera NAME      the camera its viewport looks through\n"
    "      --scale S          the scene's scale, as on a screen of S pixels a point: a HighRes\n"
    "                         viewport draws S times as many pixels a side (1)\n"
    "  merge BASE OURS THEIRS merge two changed versions of a form with their common base, by\n"
    "                         component and property, into OURS in the layout a save writes (a\n"
    "                         merge driver: git config merge.vantrel-scene.driver\n"
    "                         'vantrel-scene merge --name %P %O %A %B'). Exit 1 naming each\n"
    "                         conflict, one a line, each marked in the file between <<<<<<< and\n"
    "                         >>>>>>> lines.\n"
    "      -o FILE            write the result there instead\n"
    "      --name NAME        the file's name in the lines it prints\n"
    "  view FILE              show the form in a window (needs a display), with a camera rig on\n"
    "                         the viewport's camera unless the form has one; reads the file again\n"
    "                         whenever it changes, keeping the last good scene while it does not\n"
    "                         read. Escape or closing the window ends it.\n"
    "      --scale S          the scene's scale, as for render\n"
    "\n"
    "Exit status: 0 all well, 1 a file failed (for check, also one that only warned; for merge,\n"
    "a conflict), 2 a usage error.\n";

// Gives back 2 so that a caller can write "return Usage(...)" and end the run with the usage
// status. The message goes to stderr, which keeps stdout for the help and the lines about files.
int Usage(const std::string& AMessage) {
    std::fprintf(stderr, "vantrel-scene: %s (vantrel-scene --help says how it is used)\n", AMessage.c_str());
    return 2;
}

// The text must be a number to its last character: for "1.5x" strtof stops at the x, end falls
// short of the text's end, and the answer is false. AValue is written only on success.
bool ParseScale(const std::string& AText, float& AValue) {
    char* end = nullptr;
    const float value = std::strtof(AText.c_str(), &end);
    // The range is tested as "not inside" rather than "outside" because strtof also reads "nan":
    // each comparison with it is false, so this form turns it down where "value <= 0 || value > 8"
    // would let it through.
    if (AText.empty() || end != AText.c_str() + AText.size() || !(value > 0 && value <= 8))
        return false;
    AValue = value;
    return true;
}

// Takes the whole text or nothing: "12a" leaves end before the a and fails. from_chars stores the
// number before the range is tested, so after a false AValue may hold one out of range; the
// callers in Run give up then and don't use it.
bool ParseInt(std::string_view AText, int AMin, int AMax, int& AValue) {
    const auto [end, error] = std::from_chars(AText.data(), AText.data() + AText.size(), AValue);
    return error == std::errc() && end == AText.data() + AText.size() && AValue >= AMin && AValue <= AMax;
}

// The value of an option: the next argument.
bool Next(const std::vector<std::string>& AArgs, std::size_t& AIndex, std::string& AValue) {
    // With the option as the last argument there is no value: AIndex and AValue stay as they were,
    // and the caller reports it.
    if (AIndex + 1 >= AArgs.size())
        return false;
    // Moves the caller's loop index onto the value, so the loop's own step goes on to the argument
    // after it. The value is taken whatever it looks like: "--camera --size" asks for a camera
    // named "--size".
    AValue = AArgs[++AIndex];
    return true;
}

// Options and files may come in any order after the command, and an option given twice keeps its
// last value. The loop only fills the option structs; nothing is run until all the arguments have
// been read.
int Run(const std::vector<std::string>& AArgs) {
    if (AArgs.empty())
        return Usage("no command");
    if (AArgs[0] == "--help" || AArgs[0] == "-h" || AArgs[0] == "help") {
        std::fputs(CHelp, stdout);
        return 0;
    }
    const std::string& command = AArgs[0];
    // Settled before the options are read, since which of them count depends on the command. The
    // end of Run takes whatever is left for view, so a new command needs a branch of its own there
    // as well as a place in this test.
    if (command != "check" && command != "format" && command != "render" && command != "view" &&
        command != "merge")
        return Usage("unknown command \"" + command + "\"");
    SceneTool::TCheckOptions check;
    SceneTool::TFormatOptions format;
    SceneTool::TRenderOptions render;
    SceneTool::TMergeOptions merge;
    std::vector<std::string> files;
    for (std::size_t i = 1; i < AArgs.size(); ++i) {
        // A reference to the option's own element: it still names the option in the messages below
        // after Next has moved i on.
        const std::string& arg = AArgs[i];
        std::string value;
        if (arg == "--help" || arg == "-h") {
            std::fputs(CHelp, stdout);
            return 0;
        } else if (arg == "--") {
            // Takes all that follows "--" as files, which lets a name begin with a dash.
            files.insert(files.end(), AArgs.begin() + static_cast<std::ptrdiff_t>(i) + 1, AArgs.end());
            break;
        } else if (command == "check" && arg == "--allow-warnings") {
            check.AllowWarnings = true;
        } else if (command == "check" && arg == "--handlers") {
            if (!Next(AArgs, i, value))
                return Usage("--handlers needs names");
            try {
                // "@names.txt" puts the file's text in place of the argument, and both then go
                // through the same parser. A file that can't be read ends as a usage error (2),
                // not as the 1 main gives for exceptions.
                if (value.starts_with("@")) {
                    const std::vector<std::uint8_t> bytes = Platform::ReadFileBytes(value.substr(1));
                    value.assign(bytes.begin(), bytes.end());
                }
                // Check compares handler names only once this is set; without the option any name
                // passes.
                check.Handlers = Platform::ParseHandlerNames(value);
            } catch (const std::exception& e) {
                return Usage("--handlers: " + std::string(e.what()));
            }
        } else if (command == "format" && arg == "--check") {
            format.CheckOnly = true;
        } else if (command == "render" && (arg == "-o" || arg == "--output")) {
            if (!Next(AArgs, i, render.Output))
                return Usage(arg + " needs a file name");
        } else if (command == "render" && arg == "--frames") {
            if (!Next(AArgs, i, value) || !ParseInt(value, 1, 100000, render.Frames))
                return Usage("--frames takes a number of frames from 1 to 100000");
        } else if (command == "render" && arg == "--size") {
            // For "640x480" x is 3, giving "640" and "480"; "640x480x2" fails, as the second part
            // isn't all number. A missing value counts as no x, and that is tested first because
            // npos + 1 wraps to 0. The lower limit of 1 matters to Render, which applies a size
            // only when the width is above 0.
            const std::size_t x = Next(AArgs, i, value) ? value.find('x') : std::string::npos;
            if (x == std::string::npos ||
                !ParseInt(std::string_view(value).substr(0, x), 1, 8192, render.Width) ||
                !ParseInt(std::string_view(value).substr(x + 1), 1, 8192, render.Height))
                return Usage("--size takes WIDTHxHEIGHT, each from 1 to 8192");
        } else if ((command == "render" || command == "view") && arg == "--scale") {
            // view shares this field with render; its value is copied to the view's options at the
            // end.
            if (!Next(AArgs, i, value) || !ParseScale(value, render.Scale))
                return Usage("--scale takes the scene's scale, a number above 0 and at most 8");
        } else if (command == "render" && arg == "--camera") {
            if (!Next(AArgs, i, render.Camera))
                return Usage("--camera needs a camera's name");
        } else if (command == "merge" && (arg == "-o" || arg == "--output")) {
            if (!Next(AArgs, i, merge.Output))
                return Usage(arg + " needs a file name");
        } else if (command == "merge" && arg == "--name") {
            if (!Next(AArgs, i, merge.Name))
                return Usage("--name needs the file's name");
        } else if (arg.starts_with("-") && arg != "-") {
            // Another command's option ends here too, as with "format --frames 2". A lone "-"
            // passes as a file name.
            return Usage("unknown option \"" + arg + "\" for " + command);
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty())
        return Usage(command + " needs a form file");
    if (command == "check") {
        check.Files = files;
        return SceneTool::Check(check);
    }
    if (command == "format") {
        format.Files = files;
        return SceneTool::Format(format);
    }
    if (command == "merge") {
        if (files.size() != 3)
            return Usage("merge takes three form files: BASE OURS THEIRS");
        // The order is that of the arguments, and it matters: Merge writes its result over the
        // second file when no output is given.
        merge.Base = files[0];
        merge.Ours = files[1];
        merge.Theirs = files[2];
        return SceneTool::Merge(merge);
    }
    // Only render and view get this far.
    if (files.size() > 1)
        return Usage(command + " takes one form file");
    if (command == "render") {
        if (render.Output.empty())
            return Usage("render needs -o PICTURE.png");
        render.File = files[0];
        return SceneTool::Render(render);
    }
    SceneTool::TViewOptions view;
    view.File = files[0];
    view.Scale = render.Scale;
    return SceneTool::View(view);
}

} // namespace

int main(int argc, char** argv) {
    try {
        // Leaves out the program's name, so the command is the first element.
        return Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const Platform::ESettingError& e) {
        std::fprintf(stderr, "vantrel-scene: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vantrel-scene: %s\n", e.what());
        return 1;
    }
}
