// vantrel-scene: checks, tidies, renders and shows form files without the game that reads them.
// Built on the engine's public headers only: the form reader and writer, the off-screen window
// back end and the SDL one. Main.cpp reads the command line; this unit runs the commands. Each
// command returns the process's exit status (0 all well, 1 a file failed, 2 a usage error).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace SceneTool {

struct TCheckOptions {
    std::vector<std::string> Files;
    // The handlers the game offers; unset: every name is accepted and listed.
    std::optional<std::vector<std::string>> Handlers;
    bool AllowWarnings = false;
};

struct TFormatOptions {
    std::vector<std::string> Files;
    // Change nothing; fail on a file that is not in the saved layout.
    bool CheckOnly = false;
};

struct TRenderOptions {
    std::string File;
    std::string Output;
    int Frames = 1;
    // 0: the form's client size.
    int Width = 0;
    int Height = 0;
    std::string Camera;
    // The scene's scale (what a HighRes viewport draws at); 1: none.
    float Scale = 1;
};

struct TViewOptions {
    std::string File;
    // How often the file is looked at, in milliseconds.
    int PollMs = 200;
    float Scale = 1;
};

struct TMergeOptions {
    std::string Base;
    std::string Ours;
    std::string Theirs;
    // Where the result goes; empty: over Ours (as a version-control merge driver leaves it).
    std::string Output;
    // The file's name in the lines it prints (a merge driver's files are temporary ones); empty: Ours.
    std::string Name;
};

int Check(const TCheckOptions& AOptions);
int Format(const TFormatOptions& AOptions);
int Render(const TRenderOptions& AOptions);
int View(const TViewOptions& AOptions);
// Exit status 0: merged; 1: conflicts, marked in the result, or a file that could not be read.
int Merge(const TMergeOptions& AOptions);

} // namespace SceneTool
