// Running the outside tools the image tests compare against (Pillow, nvcompress, nvdecompress) on
// files the tests make in a scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ImagingTest {

// A folder of its own under the system's temporary folder, removed at the end of the scope.
class TScratchDir {
public:
    TScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-imaging-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            FPath = pattern;
    }
    ~TScratchDir() {
        std::error_code ignored;
        if (!FPath.empty())
            std::filesystem::remove_all(FPath, ignored);
    }
    TScratchDir(const TScratchDir&) = delete;
    TScratchDir& operator=(const TScratchDir&) = delete;
    std::string File(const std::string& AName) const { return (FPath / AName).string(); }

private:
    std::filesystem::path FPath;
};

inline bool ToolExists(const std::string& AName) {
    return std::system(("command -v " + AName + " >/dev/null 2>&1").c_str()) == 0;
}

// The system's Python with Pillow (a user's own Python may lack it).
inline std::string PillowPython() {
    for (const char* python : {"/usr/bin/python3", "python3"})
        if (std::system((std::string(python) + " -c 'import PIL' >/dev/null 2>&1").c_str()) == 0)
            return python;
    return {};
}

// Runs a shell command with its output kept out of the test log; true on exit status 0.
inline bool RunQuietly(const std::string& ACommand) {
    return std::system((ACommand + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& APath) {
    std::ifstream in(APath, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFileBytes(const std::string& APath, const void* AData, size_t ASize) {
    std::ofstream out(APath, std::ios::binary);
    out.write(static_cast<const char*>(AData), static_cast<std::streamsize>(ASize));
}

} // namespace ImagingTest
