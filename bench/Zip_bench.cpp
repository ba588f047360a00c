// In-place deletion of zip entries beside `zip -d` (on a copy) and libzip's delete and close, and
// reading a large deflated entry beside libzip. The archives are made at run time in the
// temporary folder. Each deletion runs in a child process, so its peak resident memory is the
// child's own ("peak_MiB").
#include "lib/assets/Vantrel.GZip.h"
#include "platform/io/Platform.Zip.h"

#include <benchmark/benchmark.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Platform;

namespace {

// The temporary folder of the run's archives; removed with everything in it when the program
// ends, so a run leaves nothing behind.
struct TTemporaryFolder {
    std::string Path;
    TTemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-zip-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("no temporary folder");
        Path = pattern;
    }
    ~TTemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
};

const std::string& Folder() {
    static const TTemporaryFolder folder;
    return folder.Path;
}

std::string EntryName(int AIndex) {
    return "asset" + std::to_string(AIndex) + ".bin";
}

// 1000 entries of 200 KiB of random bytes: 200 MiB that deflate cannot shrink.
const std::string& BigArchive() {
    static const std::string path = [] {
        std::string p = Folder() + "/big.zip";
        TZipFile zip;
        zip.Open(p, TZipMode::zmWrite);
        std::mt19937_64 random(7);
        std::vector<uint8_t> data(200 * 1024);
        for (int i = 0; i < 1000; ++i) {
            for (size_t j = 0; j + 8 <= data.size(); j += 8) {
                uint64_t v = random();
                std::memcpy(&data[j], &v, 8);
            }
            zip.Add(data, EntryName(i), zcStored);
        }
        zip.Close();
        return p;
    }();
    return path;
}

// One deflated entry of 100 MiB of text-like bytes.
const std::string& DeflatedArchive() {
    static const std::string path = [] {
        std::string p = Folder() + "/deflated.zip";
        std::vector<uint8_t> data(100u << 20);
        std::mt19937 random(3);
        for (uint8_t& b : data)
            b = static_cast<uint8_t>('a' + random() % 16);
        TZipFile zip;
        zip.Open(p, TZipMode::zmWrite);
        zip.Add(data, "big.txt");
        zip.Close();
        return p;
    }();
    return path;
}

// Runs AWork in a child process and gives its peak resident memory in MiB.
double InChild(const std::function<void()>& AWork) {
    pid_t child = fork();
    if (child == 0) {
        try {
            AWork();
        } catch (...) {
            _exit(2);
        }
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("benchmark child failed");
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void Copy(const std::string& AFrom, const std::string& ATo) {
    std::filesystem::copy_file(AFrom, ATo, std::filesystem::copy_options::overwrite_existing);
}

enum TTool { Ours, ZipCommand, Libzip };

void DeleteWith(TTool ATool, const std::string& AArchive, const std::string& AName) {
    switch (ATool) {
    case Ours: {
        TZipFile zip;
        zip.Open(AArchive, TZipMode::zmReadWrite);
        Vantrel::TZipFileHelper::Delete(zip, AName);
        zip.Close();
        break;
    }
    case ZipCommand:
        execlp("zip", "zip", "-q", "-d", AArchive.c_str(), AName.c_str(), static_cast<char*>(nullptr));
        _exit(3);
    case Libzip: {
        int error = 0;
        zip_t* archive = zip_open(AArchive.c_str(), 0, &error);
        if (archive == nullptr)
            throw std::runtime_error("libzip cannot open");
        zip_int64_t index = zip_name_locate(archive, AName.c_str(), 0);
        if (index < 0 || zip_delete(archive, static_cast<zip_uint64_t>(index)) != 0 ||
            zip_close(archive) != 0)
            throw std::runtime_error("libzip cannot delete");
        break;
    }
    }
}

void BM_ZipDelete(benchmark::State& AState) {
    const auto tool = static_cast<TTool>(AState.range(0));
    const std::string name = EntryName(static_cast<int>(AState.range(1)));
    const std::string work = Folder() + "/work.zip";
    double peak = 0;
    for (auto _ : AState) {
        AState.PauseTiming();
        Copy(BigArchive(), work);
        AState.ResumeTiming();
        // `zip -d` always works on a copy of the archive: the copy above is its input, the
        // others change it in place.
        peak = std::max(peak, InChild([&] { DeleteWith(tool, work, name); }));
    }
    AState.counters["peak_MiB"] = peak;
}
BENCHMARK(BM_ZipDelete)
    ->ArgNames({"tool(0=ours,1=zip-d,2=libzip)", "entry"})
    ->ArgsProduct({{Ours, ZipCommand, Libzip}, {0, 500}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Bytes written are counted and dropped.
class TNullStream : public TStream {
public:
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void*, int64_t ACount) override {
        FSize += ACount;
        return ACount;
    }
    int64_t Seek(int64_t, TSeekOrigin) override { return FSize; }
    int64_t FSize = 0;
};

void BM_ZipReadDeflated(benchmark::State& AState) {
    const std::string& path = DeflatedArchive();
    int64_t bytes = 0;
    for (auto _ : AState) {
        if (AState.range(0) == Ours) {
            TZipFile zip;
            zip.Open(path, TZipMode::zmRead);
            TNullStream out;
            TZipHeader header;
            zip.Read("big.txt", out, header);
            bytes += out.FSize;
        } else {
            int error = 0;
            zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
            zip_file_t* file = zip_fopen(archive, "big.txt", 0);
            std::vector<char> buffer(1 << 20);
            zip_int64_t got;
            while ((got = zip_fread(file, buffer.data(), buffer.size())) > 0)
                bytes += got;
            zip_fclose(file);
            zip_close(archive);
        }
    }
    AState.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ZipReadDeflated)
    ->ArgNames({"tool(0=ours,2=libzip)"})
    ->Arg(Ours)
    ->Arg(Libzip)
    ->Unit(benchmark::kMillisecond);

} // namespace
