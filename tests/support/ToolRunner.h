#pragma once
// Outside tools as test oracles (zip, unzip, python), and scratch folders for their files.
#include <string>
#include <vector>

namespace VantrelTest {

// A fresh folder under the temporary folder, removed with everything in it on destruction.
class TTempFolder {
public:
    TTempFolder();
    ~TTempFolder();
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    const std::string& Path() const { return FPath; }
    // APath joined below the folder.
    std::string operator/(const std::string& AName) const { return FPath + "/" + AName; }

private:
    std::string FPath;
};

struct TToolResult {
    int ExitCode = -1;
    std::string Output; // standard output and standard error together
};

// Runs a shell command; its output is collected.
TToolResult RunTool(const std::string& ACommand);
// A text as one single-quoted shell word.
std::string ShellQuote(const std::string& AText);

std::vector<uint8_t> ReadBinaryFile(const std::string& APath);
void WriteBinaryFile(const std::string& APath, const std::vector<uint8_t>& AData);

} // namespace VantrelTest
