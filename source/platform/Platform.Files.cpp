/*
 * Splits and joins path strings, reads and replaces whole files, and finds the user's standard
 * folders. The path functions work on text alone and cut where NameStart and ExtensionStart say,
 * without touching the disk. Reading and writing raise exceptions that carry the system's reason,
 * while the existence tests and DeleteFile answer false on failure. The documents, downloads and
 * public folders go through UserDirectory, which builds on GetHomePath. Nothing is cached between
 * calls, so a changed environment or configuration file shows at the next call.
 */
#include "platform/Platform.Files.h"

#include "platform/Platform.SysUtils.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

namespace Platform {

bool IsPathDelimiter(char AChar) {
    return AChar == '/' || AChar == '\\';
}

namespace {

// Index just past the last separator, which is also the length of the folder part: 3 for
// "/a/b.txt", 0 for "b.txt", and the full length for "dir/", whose name is empty.
size_t NameStart(std::string_view APath) {
    const size_t slash = APath.find_last_of("/\\");
    return slash == std::string_view::npos ? 0 : slash + 1;
}

// Returns the path's length when there is no extension, so callers can cut there without a special
// case. A dot inside a folder name does not count: in "/a.b/c" the dot at 2 lies before the name
// at 5. A leading dot does count, so ".profile" is all extension.
size_t ExtensionStart(std::string_view APath) {
    const size_t dot = APath.find_last_of('.');
    return dot == std::string_view::npos || dot < NameStart(APath) ? APath.size() : dot;
}

} // namespace

std::string ExtractFileName(std::string_view APath) {
    return std::string(APath.substr(NameStart(APath)));
}

std::string ExtractFilePath(std::string_view APath) {
    return std::string(APath.substr(0, NameStart(APath)));
}

std::string ExtractFileDir(std::string_view APath) {
    const size_t start = NameStart(APath);
    // Without a separator there is no folder, and start - 1 below would wrap around.
    if (start == 0)
        return {};
    // The root folder keeps its separator.
    return std::string(APath.substr(0, start == 1 ? 1 : start - 1));
}

std::string ExtractFileExt(std::string_view APath) {
    return std::string(APath.substr(ExtensionStart(APath)));
}

// AExtension must bring its own dot: "a.txt" with ".png" gives "a.png", with "png" it gives
// "apng". A path without an extension gets it appended.
std::string ChangeFileExt(std::string_view APath, std::string_view AExtension) {
    return std::string(APath.substr(0, ExtensionStart(APath))) + std::string(AExtension);
}

std::string IncludeTrailingPathDelimiter(std::string_view APath) {
    std::string result(APath);
    // An empty path becomes the delimiter alone, which is the root folder; CombinePath returns
    // early for an empty first part and so avoids this.
    if (result.empty() || !IsPathDelimiter(result.back()))
        result.push_back(PathDelim);
    return result;
}

std::string ExcludeTrailingPathDelimiter(std::string_view APath) {
    // The length test keeps the root "/" intact. Only one delimiter is removed, so "a//" becomes
    // "a/".
    if (APath.size() > 1 && IsPathDelimiter(APath.back()))
        APath.remove_suffix(1);
    return std::string(APath);
}

std::string ToNativePath(std::string_view APath) {
    std::string result(APath);
    std::replace(result.begin(), result.end(), '\\', PathDelim);
    return result;
}

std::string CombinePath(std::string_view APath1, std::string_view APath2) {
    // A second path that starts at the root replaces the first instead of being joined to it.
    if (APath1.empty() || (!APath2.empty() && IsPathDelimiter(APath2.front())))
        return std::string(APath2);
    if (APath2.empty())
        return std::string(APath1);
    return IncludeTrailingPathDelimiter(APath1) + std::string(APath2);
}

bool IsRelativePath(std::string_view APath) {
    if (!APath.empty() && IsPathDelimiter(APath[0]))
        return false;
    // A drive prefix such as "C:" also makes a path non-relative, whatever follows the colon.
    const bool letter =
        !APath.empty() && ((APath[0] >= 'A' && APath[0] <= 'Z') || (APath[0] >= 'a' && APath[0] <= 'z'));
    return !(letter && APath.size() >= 2 && APath[1] == ':');
}

bool DeleteFile(const std::string& APath) {
    struct stat info {};
    // lstat looks at a link itself rather than at what it names, so a link to a folder can be
    // deleted while a real folder is refused.
    return ::lstat(APath.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && ::unlink(APath.c_str()) == 0;
}

bool FileExists(const std::string& APath) {
    // With an error code the query does not throw for an unreachable path; it yields false.
    std::error_code error;
    return std::filesystem::is_regular_file(APath, error);
}

bool DirectoryExists(const std::string& APath) {
    std::error_code error;
    return std::filesystem::is_directory(APath, error);
}

namespace {

// Writes every byte, retrying short writes and interrupted calls.
bool WriteAll(int AHandle, const uint8_t* AData, size_t ASize) {
    while (ASize > 0) {
        // Each call is capped at 1 GiB, since systems limit a single write; the loop carries on
        // with the rest.
        const ssize_t n = ::write(AHandle, AData, std::min<size_t>(ASize, size_t(1) << 30));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero progress counts as failure, otherwise the loop could spin forever.
        if (n <= 0)
            return false;
        AData += n;
        ASize -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

std::vector<uint8_t> ReadFileBytes(const std::string& AFileName) {
    const int handle = ::open(AFileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0)
        throw EFOpenError("Cannot open file \"" + AFileName + "\": " + SystemErrorReason(errno));
    struct stat info {};
    // Opening a folder for reading succeeds, so it is caught here and reported as an open error
    // instead of a later read error.
    if (::fstat(handle, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(handle);
        throw EFOpenError("Cannot open file \"" + AFileName + "\": " + SystemErrorReason(EISDIR));
    }
    // The size is only a hint: the file may change while it is read, and special files report 0.
    std::vector<uint8_t> bytes;
    // If fstat failed, info is still zeroed, the test is false and the vector simply grows as it
    // is filled.
    if (S_ISREG(info.st_mode) && info.st_size > 0)
        bytes.reserve(static_cast<size_t>(info.st_size));
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(handle, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved first because close may overwrite errno.
            const int error = errno;
            ::close(handle);
            throw EReadError("Cannot read file \"" + AFileName + "\": " + SystemErrorReason(error));
        }
        if (n == 0)
            break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    ::close(handle);
    return bytes;
}

// Writes a temporary file, flushes it and renames it over the target, so readers see either the
// old content or the complete new one. Each failure after the temporary file exists removes it and
// leaves the target's content alone.
void WriteFileAtomically(const std::string& AFileName, const void* AData, size_t ASize) {
    // Through a link the file it names is replaced, so the link itself survives the save.
    std::string target = AFileName;
    // realpath fails for a file that does not exist yet; the given name is then used as it is. Its
    // result is allocated with malloc, hence the free.
    if (char* resolved = ::realpath(AFileName.c_str(), nullptr)) {
        target = resolved;
        std::free(resolved);
    }
    // A fresh name beside the target: the rename stays on one file system. Created with the
    // usual mode (the umask applies) unless the target exists, whose permissions are kept.
    std::random_device random;
    std::string temporary;
    int handle = -1;
    // O_EXCL refuses a name already in use, and only that case is retried, up to 16 times. Other
    // errors, such as a missing folder, end the loop at once.
    for (int attempt = 0; attempt < 16 && handle < 0; ++attempt) {
        temporary = target + "." + IntToHex(random(), 8) + ".tmp";
        handle = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (handle < 0 && errno != EEXIST)
            break;
    }
    if (handle < 0)
        throw EFCreateError("Cannot create file \"" + AFileName + "\": " + SystemErrorReason(errno));
    struct stat existing {};
    // The mask drops the file-type bits from st_mode and keeps the permission bits.
    if (::stat(target.c_str(), &existing) == 0)
        ::fchmod(handle, existing.st_mode & 07777);
    // The flush comes before the rename, so that after a crash the target's name does not stand
    // for data that never reached the disk.
    const bool written = WriteAll(handle, static_cast<const uint8_t*>(AData), ASize) && ::fsync(handle) == 0;
    const int writeError = errno;
    // close comes first in the condition so it runs whether or not the write succeeded. If the
    // write went well, errno is close's; otherwise writeError holds the earlier reason.
    if (::close(handle) != 0 || !written) {
        ::unlink(temporary.c_str());
        throw EWriteError("Cannot write file \"" + AFileName +
                          "\": " + SystemErrorReason(written ? errno : writeError));
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw EFCreateError("Cannot create file \"" + AFileName + "\": " + SystemErrorReason(error));
    }
}

namespace {

// Unset and empty variables look the same to callers.
std::string Environment(const char* AName) {
    const char* value = std::getenv(AName);
    return value ? std::string(value) : std::string();
}

// The folder of AKey ("XDG_DOCUMENTS_DIR") in the user-dirs file, or AFallback under the home
// folder. Lines read KEY="$HOME/Folder" or KEY="/absolute/folder".
std::string UserDirectory(std::string_view AKey, std::string_view AFallback) {
    const std::string home = TPath::GetHomePath();
    std::string config = Environment("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored in favour of the default.
    if (config.empty() || config[0] != '/')
        config = home + "/.config";
    std::ifstream file(config + "/user-dirs.dirs");
    std::string line;
    while (std::getline(file, line)) {
        const std::string text = Trim(line);
        // Requiring '=' right after the key rejects longer keys that merely begin with AKey; the
        // size test keeps that index in range.
        if (!text.starts_with(AKey) || text.size() <= AKey.size() || text[AKey.size()] != '=')
            continue;
        std::string value = text.substr(AKey.size() + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // With home "/home/u", "$HOME/Docs" becomes "/home/u/Docs"; 5 is the length of "$HOME".
        if (value.starts_with("$HOME"))
            value = home + value.substr(5);
        // A relative entry is invalid in that file; it is ignored like a missing one.
        if (!value.empty() && value[0] == '/')
            return ExcludeTrailingPathDelimiter(value);
    }
    return home + "/" + std::string(AFallback);
}

} // namespace

std::string TPath::GetHomePath() {
    std::string home = Environment("HOME");
    if (home.empty()) {
        // The strings of entry live in this buffer, so pw_dir must be copied into home before the
        // block ends.
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
            found->pw_dir)
            home = found->pw_dir;
    }
    // The result is never empty, so callers can append "/..." to it directly.
    return home.empty() ? std::string("/") : ExcludeTrailingPathDelimiter(home);
}

std::string TPath::GetDocumentsPath() {
    return UserDirectory("XDG_DOCUMENTS_DIR", "Documents");
}

std::string TPath::GetDownloadsPath() {
    return UserDirectory("XDG_DOWNLOAD_DIR", "Downloads");
}

std::string TPath::GetPublicPath() {
    return UserDirectory("XDG_PUBLICSHARE_DIR", "Public");
}

std::string TPath::GetLibraryPath() {
    const std::string data = Environment("XDG_DATA_HOME");
    return !data.empty() && data[0] == '/' ? ExcludeTrailingPathDelimiter(data)
                                           : GetHomePath() + "/.local/share";
}

std::string TPath::GetTempPath() {
    const std::string temp = Environment("TMPDIR");
    return !temp.empty() && temp[0] == '/' ? ExcludeTrailingPathDelimiter(temp) : std::string("/tmp");
}

// Eight random characters, a dot and three more. Only a name is made: no file is created and no
// check is made for an existing one.
std::string TPath::GetRandomFileName() {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string name(12, '.');
    // Position 8 keeps the dot the string was filled with. The "- 1" leaves out the alphabet's
    // terminating null.
    for (size_t i = 0; i < name.size(); ++i)
        if (i != 8)
            name[i] = alphabet[random() % (sizeof alphabet - 1)];
    return name;
}

} // namespace Platform
