// Asset packages on disk: loading a package of 1000 small assets (time and how often the zip is
// opened) beside libzip reading the same entries; the first save and a re-save of 200 stream assets
// of 1 MB beside libzip writing the same entries into a new archive; a texture decoded from the
// archive beside stb_image decoding the same PNG.
//
// ClearPackage/{1000,4000,16000}: a package file of that many small entries cleared with its
// archive (every entry deleted), beside libzip deleting all but the last entry (an archive left
// empty it removes rather than writes) and closing the archive once: one pass over the data and one
// directory write on both sides.
#include "lib/assets/Vantrel.AssetsManager.Kinds.h"
#include "platform/io/Platform.Graphics.h"
#include "platform/runtime/Platform.Files.h"

#include <benchmark/benchmark.h>
#include <stb_image.h>
#include <zip.h>

#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Platform;
using namespace Vantrel;

namespace {

// The assets' start-up step, as the engine runs it: packages need the asset kinds in their rows.
void StartAssets() {
    static const bool started = (InitializeAssetsManager(), true);
    (void)started;
}

std::string ScratchFolder() {
    static const std::string folder = [] {
        auto path =
            std::filesystem::temp_directory_path() / ("vantrel-assets-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
        return path.string();
    }();
    return folder;
}

struct TCleanup {
    ~TCleanup() { std::filesystem::remove_all(ScratchFolder()); }
} GCleanup;

std::vector<uint8_t> NoiseBytes(size_t ASize, uint32_t ASeed) {
    std::mt19937 random(ASeed);
    std::vector<uint8_t> bytes(ASize);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

// The package of 1000 small misc assets, made once.
const std::string& SmallPackage() {
    static const std::string file = [] {
        const std::string path = ScratchFolder() + "/small.zip";
        TObjectPtr<TVantrelAssetsManager> manager(Create<TVantrelAssetsManager>(nullptr));
        TVantrelAssetsPackage* package = manager->AddEmptyPackage("small");
        package->SetFilename(path);
        TVantrelArchiveReference* archive = package->GetArchive();
        archive->Open();
        for (int i = 0; i < 1000; ++i) {
            TBytesStream bytes(NoiseBytes(64, i));
            package->GetAssetFromStream(4, "note" + std::to_string(i) + ".txt", &bytes);
        }
        archive->Close();
        package->SaveToFile(path);
        return path;
    }();
    return file;
}

void BM_LoadSmallAssets(benchmark::State& AState) {
    StartAssets();
    const std::string& file = SmallPackage();
    int64_t opens = 0;
    int64_t assets = 0;
    for (auto _ : AState) {
        TObjectPtr<TVantrelAssetsManager> manager(Create<TVantrelAssetsManager>(nullptr));
        TVantrelAssetsPackage* package = manager->LoadPackageFromFile(file);
        opens = package->GetArchive()->ZipOpens();
        assets = package->GetGroup("MISC")->Assets()->Count();
    }
    AState.counters["zip_opens"] = double(opens);
    AState.counters["assets"] = double(assets);
}
BENCHMARK(BM_LoadSmallAssets)->Unit(benchmark::kMillisecond);

// The anchor: libzip opening the same file and reading every entry.
void BM_LoadSmallAssets_libzip(benchmark::State& AState) {
    const std::string& file = SmallPackage();
    std::vector<uint8_t> buffer(1 << 16);
    int64_t entries = 0;
    for (auto _ : AState) {
        int error = 0;
        zip_t* archive = zip_open(file.c_str(), ZIP_RDONLY, &error);
        entries = zip_get_num_entries(archive, 0);
        for (zip_int64_t i = 0; i < entries; ++i) {
            zip_file_t* entry = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
            while (zip_fread(entry, buffer.data(), buffer.size()) > 0) {
            }
            zip_fclose(entry);
        }
        zip_close(archive);
    }
    AState.counters["entries"] = double(entries);
}
BENCHMARK(BM_LoadSmallAssets_libzip)->Unit(benchmark::kMillisecond);

constexpr int LargeCount = 200;
constexpr size_t LargeSize = 1 << 20;

const std::vector<std::vector<uint8_t>>& LargeContents() {
    static const std::vector<std::vector<uint8_t>> contents = [] {
        std::vector<std::vector<uint8_t>> all;
        for (int i = 0; i < LargeCount; ++i) {
            // Half noise, half text-like: deflate does real work on both halves.
            std::vector<uint8_t> bytes = NoiseBytes(LargeSize / 2, 1000 + i);
            for (size_t j = 0; j < LargeSize / 2; ++j)
                bytes.push_back(static_cast<uint8_t>("the quick brown fox "[(j + i) % 20]));
            all.push_back(std::move(bytes));
        }
        return all;
    }();
    return contents;
}

// Imports 200 assets of 1 MB into a new package file and saves it; then saves it unchanged.
void BM_SaveLargeAssets(benchmark::State& AState) {
    StartAssets();
    const bool resave = AState.range(0) == 1;
    const auto& contents = LargeContents();
    for (auto _ : AState) {
        AState.PauseTiming();
        const std::string path = ScratchFolder() + "/large.zip";
        std::filesystem::remove(path);
        TObjectPtr<TVantrelAssetsManager> manager(Create<TVantrelAssetsManager>(nullptr));
        TVantrelAssetsPackage* package = manager->AddEmptyPackage("large");
        package->SetFilename(path);
        if (resave) {
            for (int i = 0; i < LargeCount; ++i) {
                TBytesStream bytes(contents[i]);
                package->GetAssetFromStream(2, "sound" + std::to_string(i) + ".wav", &bytes);
            }
            package->SaveToFile(path);
        }
        AState.ResumeTiming();
        if (!resave)
            for (int i = 0; i < LargeCount; ++i) {
                TBytesStream bytes(contents[i]);
                package->GetAssetFromStream(2, "sound" + std::to_string(i) + ".wav", &bytes);
            }
        package->SaveToFile(path);
        AState.counters["MB"] = double(std::filesystem::file_size(path)) / 1e6;
        AState.counters["zip_opens"] = double(package->GetArchive()->ZipOpens());
    }
    AState.SetLabel(resave ? "re-save" : "first save");
}
BENCHMARK(BM_SaveLargeAssets)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond);

// The anchor: libzip writing the same 200 payloads (and a descriptor each) into a new archive.
void BM_SaveLargeAssets_libzip(benchmark::State& AState) {
    const auto& contents = LargeContents();
    const std::string descriptor(190, 'd');
    for (auto _ : AState) {
        const std::string path = ScratchFolder() + "/libzip.zip";
        int error = 0;
        zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        for (int i = 0; i < LargeCount; ++i) {
            const std::string folder = "AUDIO/{" + std::to_string(100000 + i) + "}/";
            zip_source_t* json = zip_source_buffer(archive, descriptor.data(), descriptor.size(), 0);
            zip_file_add(archive, (folder + "asset.json").c_str(), json, ZIP_FL_ENC_UTF_8);
            zip_source_t* data = zip_source_buffer(archive, contents[i].data(), contents[i].size(), 0);
            zip_file_add(archive, (folder + "sound.wav").c_str(), data, ZIP_FL_ENC_UTF_8);
        }
        zip_close(archive);
        AState.counters["MB"] = double(std::filesystem::file_size(path)) / 1e6;
    }
}
BENCHMARK(BM_SaveLargeAssets_libzip)->Iterations(2)->Unit(benchmark::kMillisecond);

// A zip of ACount entries of 64 bytes, made once per count and copied to APath.
void CopyManyEntryArchive(int ACount, const std::string& APath) {
    const std::string source = ScratchFolder() + "/many" + std::to_string(ACount) + ".zip";
    if (!std::filesystem::exists(source)) {
        int error = 0;
        zip_t* archive = zip_open(source.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        std::vector<std::vector<uint8_t>> payloads;
        payloads.reserve(size_t(ACount));
        for (int i = 0; i < ACount; ++i) {
            payloads.push_back(NoiseBytes(64, uint32_t(i)));
            zip_source_t* data =
                zip_source_buffer(archive, payloads.back().data(), payloads.back().size(), 0);
            zip_file_add(archive, ("MISC/" + std::to_string(i) + "/note.txt").c_str(), data,
                         ZIP_FL_ENC_UTF_8);
        }
        zip_close(archive);
    }
    std::filesystem::copy_file(source, APath, std::filesystem::copy_options::overwrite_existing);
}

void BM_ClearPackage(benchmark::State& AState) {
    StartAssets();
    const int count = int(AState.range(0));
    for (auto _ : AState) {
        AState.PauseTiming();
        const std::string path = ScratchFolder() + "/clear.zip";
        CopyManyEntryArchive(count, path);
        TObjectPtr<TVantrelAssetsManager> manager(Create<TVantrelAssetsManager>(nullptr));
        TVantrelAssetsPackage* package = manager->AddEmptyPackage("clear");
        package->SetFilename(path);
        package->GetArchive();
        AState.ResumeTiming();
        package->Clear(true);
        AState.PauseTiming();
        if (std::filesystem::file_size(path) != 22)
            AState.SkipWithError("entries left");
        AState.counters["zip_opens"] = double(package->GetArchive()->ZipOpens());
        manager.reset();
        AState.ResumeTiming();
    }
    AState.SetItemsProcessed(AState.iterations() * count);
}
BENCHMARK(BM_ClearPackage)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

void BM_ClearPackage_libzip(benchmark::State& AState) {
    const int count = int(AState.range(0));
    for (auto _ : AState) {
        AState.PauseTiming();
        const std::string path = ScratchFolder() + "/clear-libzip.zip";
        CopyManyEntryArchive(count, path);
        AState.ResumeTiming();
        int error = 0;
        zip_t* archive = zip_open(path.c_str(), 0, &error);
        // All but the last: libzip removes an archive left empty instead of writing it.
        const zip_int64_t entries = zip_get_num_entries(archive, 0);
        for (zip_int64_t i = 0; i + 1 < entries; ++i)
            zip_delete(archive, zip_uint64_t(i));
        zip_close(archive);
    }
    AState.SetItemsProcessed(AState.iterations() * count);
}
BENCHMARK(BM_ClearPackage_libzip)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

// A 1024 x 1024 picture stored as PNG in a package's archive.
struct TPictureFixture {
    TObjectPtr<TVantrelAssetsManager> Manager{Create<TVantrelAssetsManager>(nullptr)};
    TVantrelAssetsPackage* Package = nullptr;
    TVantrelTextureAsset* Asset = nullptr;
    std::vector<uint8_t> Png;

    TPictureFixture() {
        TBitmap picture(1024, 1024);
        TBitmapData data;
        picture.Map(TMapAccess::Write, data);
        for (int y = 0; y < 1024; ++y)
            for (int x = 0; x < 1024; ++x)
                data.SetPixel(x, y,
                              0xFF000000u | uint32_t((x * 7) & 0xFF) << 16 | uint32_t((y * 3) & 0xFF) << 8 |
                                  uint32_t((x ^ y) & 0xFF));
        picture.Unmap(data);
        Png = picture.SaveToBytes(".png");
        Package = Manager->AddEmptyPackage("pictures");
        Asset = dynamic_cast<TVantrelTextureAsset*>(
            Package->GetGroup("TEXTURE")->AddEmptyAsset("wall.png", false));
        Package->GetArchive()->WriteEntry(Asset->GetArchivePath() + "/wall.png", Png);
    }
};

TPictureFixture& Picture() {
    static TPictureFixture fixture;
    return fixture;
}

void BM_TextureFromArchive(benchmark::State& AState) {
    StartAssets();
    TPictureFixture& fixture = Picture();
    for (auto _ : AState) {
        std::shared_ptr<TBitmap> bitmap = fixture.Asset->GetBitmapFromArchive(fixture.Package->GetArchive());
        benchmark::DoNotOptimize(bitmap.get());
    }
}
BENCHMARK(BM_TextureFromArchive)->Unit(benchmark::kMillisecond);

// The anchor: stb_image decoding the same PNG bytes.
void BM_TextureFromArchive_stb_image(benchmark::State& AState) {
    TPictureFixture& fixture = Picture();
    for (auto _ : AState) {
        int w = 0, h = 0, n = 0;
        stbi_uc* pixels =
            stbi_load_from_memory(fixture.Png.data(), static_cast<int>(fixture.Png.size()), &w, &h, &n, 4);
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
}
BENCHMARK(BM_TextureFromArchive_stb_image)->Unit(benchmark::kMillisecond);

} // namespace
