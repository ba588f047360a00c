// Paths that accept both separators, file queries, whole-file reading, the atomic writer that
// every save goes through, and the user's folders.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

// Paths. Both '/' and '\' separate folders (files written on other systems carry '\').

constexpr char PathDelim = '/';

bool IsPathDelimiter(char AChar);
// The name after the last separator.
std::string ExtractFileName(std::string_view APath);
// The folder with its trailing separator ("" when the path has no folder).
std::string ExtractFilePath(std::string_view APath);
// The folder without its trailing separator.
std::string ExtractFileDir(std::string_view APath);
// The extension of the file name with its dot: ".y3d" for "model.y3d" and for ".y3d"; ""
// when the name has no dot ("dir.d/file").
std::string ExtractFileExt(std::string_view APath);
std::string ChangeFileExt(std::string_view APath, std::string_view AExtension);
std::string IncludeTrailingPathDelimiter(std::string_view APath);
std::string ExcludeTrailingPathDelimiter(std::string_view APath);
// Every '\' becomes '/'.
std::string ToNativePath(std::string_view APath);
// APath2 alone when it is absolute, else APath1 and APath2 joined with one separator.
std::string CombinePath(std::string_view APath1, std::string_view APath2);
// False for a path that starts at a root: a separator, or a drive such as "C:" in a path written
// on another system.
bool IsRelativePath(std::string_view APath);
bool FileExists(const std::string& APath);
// Removes the file (not a folder); false when there is none or it cannot be removed.
bool DeleteFile(const std::string& APath);
bool DirectoryExists(const std::string& APath);
// The whole content of the file. Raises EFOpenError (also for a folder) or EReadError naming
// the path and the system's reason.
std::vector<uint8_t> ReadFileBytes(const std::string& AFileName);
// Replaces (or creates) the file with ASize bytes so that it is never seen half written: the
// bytes go to a new file beside it, are flushed, and that file is renamed over the target. An
// existing file keeps its permissions; a symbolic link keeps pointing at the replaced file.
// Raises EFCreateError or EWriteError naming the path; the old file is then left untouched.
void WriteFileAtomically(const std::string& AFileName, const void* AData, size_t ASize);

// Writes every byte to an open file through AWrite (the system's write), retrying short writes and
// interrupted calls. Returns 0, or the error that stopped it: a write that takes nothing is
// reported as ENOSPC, never as whatever errno held before.
using TWriteCall = ssize_t (*)(int AHandle, const void* AData, size_t ACount);
int WriteAllBytes(int AHandle, const void* AData, size_t ASize, TWriteCall AWrite = ::write);

// The user's folders, without a trailing separator. Folders named in the XDG user-dirs file
// ($XDG_CONFIG_HOME/user-dirs.dirs) are taken from it; otherwise the usual folder under the home
// folder. This system has no folders shared by all users: the user's public folder stands in.
struct TPath {
    // $HOME, else the home folder of the user's account.
    static std::string GetHomePath();
    static std::string GetDocumentsPath(); // XDG_DOCUMENTS_DIR, else ~/Documents
    static std::string GetDownloadsPath(); // XDG_DOWNLOAD_DIR, else ~/Downloads
    static std::string GetPublicPath();    // XDG_PUBLICSHARE_DIR, else ~/Public
    static std::string GetLibraryPath();   // $XDG_DATA_HOME, else ~/.local/share
    static std::string GetSharedDocumentsPath() { return GetPublicPath(); }
    static std::string GetSharedDownloadsPath() { return GetPublicPath(); }
    // $TMPDIR, else /tmp.
    static std::string GetTempPath();
    // A random name of the form "xxxxxxxx.xxx" (lower-case letters and digits).
    static std::string GetRandomFileName();
};

} // namespace Platform
