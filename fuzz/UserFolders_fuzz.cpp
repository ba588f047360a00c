// The user folders from an outside user-dirs file: whatever it holds, each folder is absolute,
// without doubled or trailing separators.
#include "platform/runtime/Platform.Files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

std::string& ConfigFolder() {
    static std::string folder;
    return folder;
}

void CheckFolder(const std::string& AFolder) {
    // The empty test comes first because the later ones read the first and last characters. The
    // size test lets the root "/" through, while "/a/" aborts.
    if (AFolder.empty() || AFolder[0] != '/' || AFolder.find("//") != std::string::npos ||
        (AFolder.size() > 1 && AFolder.back() == '/'))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // mkdtemp overwrites the X characters in place, so it needs this writable string, which
    // afterwards holds the name of the created folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-fuzz-home-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        std::abort();
    ConfigFolder() = pattern + "/.config";
    // The folder must exist before the first input, as ofstream creates a file but not its parent
    // folders.
    std::filesystem::create_directories(ConfigFolder());
    ::setenv("HOME", (pattern + "//").c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // paths are asked for.
    std::ofstream(ConfigFolder() + "/user-dirs.dirs", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(AData), static_cast<std::streamsize>(ASize));
    CheckFolder(Platform::TPath::GetHomePath());
    CheckFolder(Platform::TPath::GetDocumentsPath());
    CheckFolder(Platform::TPath::GetDownloadsPath());
    CheckFolder(Platform::TPath::GetPublicPath());
    return 0;
}
