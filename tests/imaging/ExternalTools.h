// Running the outside tools the image tests compare against (Pillow, nvcompress, nvdecompress) on
// files the tests make in a scratch folder.
#pragma once

#include "ToolRunner.h"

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

using VantrelTest::TTempFolder;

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
