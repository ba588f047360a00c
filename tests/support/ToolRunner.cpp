/*
 * Runs outside tools for tests and moves bytes to and from their files. A test makes a
 * TTempFolder, writes its input there, runs a command with the paths passed through ShellQuote,
 * then checks the result. The folder must outlive the commands that use it.
 */
#include "ToolRunner.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/wait.h>

namespace VantrelTest {

TTempFolder::TTempFolder() {
    // mkdtemp writes the chosen name over the six X characters, so it needs this writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder");
    FPath = pattern;
}

TTempFolder::~TTempFolder() {
    std::error_code ignored;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(FPath, ignored);
}

TToolResult RunTool(const std::string& ACommand) {
    TToolResult result;
    FILE* pipe = popen((ACommand + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return result;
    std::array<char, 4096> buffer{};
    size_t got;
    while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        result.Output.append(buffer.data(), got);
    int status = pclose(pipe);
    // A command ended by a signal has no exit status and gives -1.
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string ShellQuote(const std::string& AText) {
    std::string quoted = "'";
    for (char c : AText)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    // For example, it's becomes 'it'\''s'.
    return quoted + "'";
}

std::vector<uint8_t> ReadBinaryFile(const std::string& APath) {
    std::ifstream in(APath, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBinaryFile(const std::string& APath, const std::vector<uint8_t>& AData) {
    std::ofstream out(APath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(AData.data()), static_cast<std::streamsize>(AData.size()));
}

} // namespace VantrelTest
