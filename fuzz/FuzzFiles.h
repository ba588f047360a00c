// A scratch folder for the targets that read and write real files: made once per process under
// the system's temporary folder and removed, with what is left in it, when the process ends.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace FuzzFiles {

inline const std::string& ScratchFolder() {
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        return pattern;
    }();
    static const struct TRemover {
        ~TRemover() {
            std::error_code error;
            std::filesystem::remove_all(folder, error);
        }
    } remover;
    return folder;
}

// The path of AName in the scratch folder, written with the bytes.
inline std::string WriteScratchFile(const std::string& AName, const uint8_t* AData, size_t ASize) {
    const std::string path = ScratchFolder() + "/" + AName;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(AData), static_cast<std::streamsize>(ASize));
    return path;
}

} // namespace FuzzFiles
