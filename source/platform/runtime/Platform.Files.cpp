#include "platform/runtime/Platform.Files.h"

#include "platform/runtime/Platform.SysUtils.h"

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

size_t NameStart(std::string_view APath) {
    const size_t slash = APath.find_last_of("/\\");
    return slash == std::string_view::npos ? 0 : slash + 1;
}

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
    if (start == 0)
        return {};
    // The root folder keeps its separator.
    return std::string(APath.substr(0, start == 1 ? 1 : start - 1));
}

std::string ExtractFileExt(std::string_view APath) {
    return std::string(APath.substr(ExtensionStart(APath)));
}

std::string ChangeFileExt(std::string_view APath, std::string_view AExtension) {
    return std::string(APath.substr(0, ExtensionStart(APath))) + std::string(AExtension);
}

std::string IncludeTrailingPathDelimiter(std::string_view APath) {
    std::string result(APath);
    if (result.empty() || !IsPathDelimiter(result.back()))
        result.push_back(PathDelim);
    return result;
}

std::string ExcludeTrailingPathDelimiter(std::string_view APath) {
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
    if (APath1.empty() || (!APath2.empty() && IsPathDelimiter(APath2.front())))
        return std::string(APath2);
    if (APath2.empty())
        return std::string(APath1);
    return IncludeTrailingPathDelimiter(APath1) + std::string(APath2);
}

bool IsRelativePath(std::string_view APath) {
    if (!APath.empty() && IsPathDelimiter(APath[0]))
        return false;
    const bool letter =
        !APath.empty() && ((APath[0] >= 'A' && APath[0] <= 'Z') || (APath[0] >= 'a' && APath[0] <= 'z'));
    return !(letter && APath.size() >= 2 && APath[1] == ':');
}

bool DeleteFile(const std::string& APath) {
    struct stat info {};
    return ::lstat(APath.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && ::unlink(APath.c_str()) == 0;
}

bool FileExists(const std::string& APath) {
    std::error_code error;
    return std::filesystem::is_regular_file(APath, error);
}

bool DirectoryExists(const std::string& APath) {
    std::error_code error;
    return std::filesystem::is_directory(APath, error);
}

int WriteAllBytes(int AHandle, const void* AData, size_t ASize, TWriteCall AWrite) {
    const auto* data = static_cast<const uint8_t*>(AData);
    while (ASize > 0) {
        const ssize_t n = AWrite(AHandle, data, std::min<size_t>(ASize, size_t(1) << 30));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return ENOSPC;
        data += n;
        ASize -= static_cast<size_t>(n);
    }
    return 0;
}

std::vector<uint8_t> ReadFileBytes(const std::string& AFileName) {
    const int handle = ::open(AFileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0)
        throw EFOpenError("Cannot open file \"" + AFileName + "\": " + SystemErrorReason(errno));
    struct stat info {};
    if (::fstat(handle, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(handle);
        throw EFOpenError("Cannot open file \"" + AFileName + "\": " + SystemErrorReason(EISDIR));
    }
    // The size is only a hint: the file may change while it is read, and special files report 0.
    std::vector<uint8_t> bytes;
    if (S_ISREG(info.st_mode) && info.st_size > 0)
        bytes.reserve(static_cast<size_t>(info.st_size));
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(handle, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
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

namespace {

// The file a save through AFileName lands in: links are followed, even one whose file does not
// exist yet (the file is made where it points, and the link stays).
std::string SaveTarget(const std::string& AFileName) {
    if (char* resolved = ::realpath(AFileName.c_str(), nullptr)) {
        std::string target = resolved;
        std::free(resolved);
        return target;
    }
    std::filesystem::path target = AFileName;
    for (int hop = 0; hop < 40; ++hop) {
        std::error_code error;
        if (!std::filesystem::is_symlink(target, error))
            break;
        const std::filesystem::path next = std::filesystem::read_symlink(target, error);
        if (error)
            break;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return target.string();
}

// Makes the rename itself durable; a file system that cannot sync a folder is not an error.
void SyncFolderOf(const std::string& AFileName) {
    const std::string folder = std::filesystem::path(AFileName).parent_path().string();
    const int handle = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0)
        return;
    ::fsync(handle);
    ::close(handle);
}

} // namespace

void WriteFileAtomically(const std::string& AFileName, const void* AData, size_t ASize) {
    const std::string target = SaveTarget(AFileName);
    // A fresh name beside the target, so the rename stays on one file system; short and fixed in
    // length, so a target name near the system's limit still leaves room for it. Created with the
    // usual mode (the umask applies) unless the target exists, whose permissions, owner and group
    // are kept where the process may set them.
    const std::filesystem::path folder = std::filesystem::path(target).parent_path();
    std::random_device random;
    std::string temporary;
    int handle = -1;
    for (int attempt = 0; attempt < 16 && handle < 0; ++attempt) {
        temporary = (folder / (".vantrel-" + IntToHex(random(), 8) + ".tmp")).string();
        handle = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (handle < 0 && errno != EEXIST)
            break;
    }
    if (handle < 0)
        throw EFCreateError("Cannot create file \"" + AFileName + "\": " + SystemErrorReason(errno));
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0) {
        if (::fchown(handle, existing.st_uid, existing.st_gid) != 0)
            (void)::fchown(handle, static_cast<uid_t>(-1), existing.st_gid);
        ::fchmod(handle, existing.st_mode & 07777);
    }
    int writeError = WriteAllBytes(handle, AData, ASize);
    if (writeError == 0 && ::fsync(handle) != 0)
        writeError = errno;
    if (::close(handle) != 0 && writeError == 0)
        writeError = errno;
    if (writeError != 0) {
        ::unlink(temporary.c_str());
        throw EWriteError("Cannot write file \"" + AFileName + "\": " + SystemErrorReason(writeError));
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw EFCreateError("Cannot create file \"" + AFileName + "\": " + SystemErrorReason(error));
    }
    SyncFolderOf(target);
}

namespace {

std::string Environment(const char* AName) {
    const char* value = std::getenv(AName);
    return value ? std::string(value) : std::string();
}

// An absolute folder without doubled or trailing separators ("/" stays "/"); empty for anything
// else, which the folder rules treat as unset.
std::string NormalizedFolder(std::string_view AFolder) {
    if (AFolder.empty() || AFolder[0] != '/')
        return {};
    std::string folder;
    for (const char c : AFolder)
        if (c != '/' || folder.empty() || folder.back() != '/')
            folder.push_back(c);
    if (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

std::string EnvironmentFolder(const char* AName) {
    return NormalizedFolder(Environment(AName));
}

// The folder of AKey ("XDG_DOCUMENTS_DIR") in the user-dirs file, or AFallback under the home
// folder. Lines read KEY="$HOME/Folder" or KEY="/absolute/folder".
std::string UserDirectory(std::string_view AKey, std::string_view AFallback) {
    const std::string home = TPath::GetHomePath();
    std::string config = EnvironmentFolder("XDG_CONFIG_HOME");
    if (config.empty())
        config = home + "/.config";
    std::ifstream file(config + "/user-dirs.dirs");
    std::string line;
    while (std::getline(file, line)) {
        const std::string text = Trim(line);
        if (!text.starts_with(AKey) || text.size() <= AKey.size() || text[AKey.size()] != '=')
            continue;
        std::string value = text.substr(AKey.size() + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // "$HOME" only as a whole path segment: "$HOMEWORK/x" names no home.
        if (value == "$HOME" || value.starts_with("$HOME/"))
            value = home + "/" + value.substr(5);
        // A relative entry is invalid in that file; it is ignored like a missing one.
        if (std::string folder = NormalizedFolder(value); !folder.empty())
            return folder;
    }
    return NormalizedFolder(home + "/" + std::string(AFallback));
}

} // namespace

std::string TPath::GetHomePath() {
    // An empty or relative HOME is no home: the account's folder stands in.
    std::string home = EnvironmentFolder("HOME");
    if (home.empty()) {
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
            found->pw_dir)
            home = NormalizedFolder(found->pw_dir);
    }
    return home.empty() ? std::string("/") : home;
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
    const std::string data = EnvironmentFolder("XDG_DATA_HOME");
    return !data.empty() ? data : NormalizedFolder(GetHomePath() + "/.local/share");
}

std::string TPath::GetTempPath() {
    const std::string temp = EnvironmentFolder("TMPDIR");
    return !temp.empty() ? temp : std::string("/tmp");
}

std::string TPath::GetRandomFileName() {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string name(12, '.');
    for (size_t i = 0; i < name.size(); ++i)
        if (i != 8)
            name[i] = alphabet[random() % (sizeof alphabet - 1)];
    return name;
}

} // namespace Platform
