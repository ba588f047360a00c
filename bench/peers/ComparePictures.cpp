// Compares the peers' pictures of each case, pixel by pixel: peer_compare_pictures <folder>
// prints, for every case, each peer's differing pixels and largest channel difference against the
// first peer's picture (in name order) of that case, and how many pixels are lit (not black) in
// one picture only: where sides shade differently, that still tells whether they drew the same.
// Exit status 1 when a case differs by more than the tolerance (--tolerance N, channel steps,
// default 2: 8-bit material colours and per-vertex versus per-pixel rounding differ by a step or
// two).
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

struct TPicture {
    std::string Peer;
    std::vector<unsigned char> Rgb;
};

bool Load(const std::filesystem::path& path, std::vector<unsigned char>& rgb) {
    int width = 0, height = 0, channels = 0;
    unsigned char* data = stbi_load(path.c_str(), &width, &height, &channels, 3);
    if (!data)
        return false;
    rgb.assign(data, data + width * height * 3);
    stbi_image_free(data);
    return width == 64 && height == 64;
}

} // namespace

int main(int argc, char** argv) {
    std::string folder;
    int tolerance = 2;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--tolerance" && i + 1 < argc)
            tolerance = std::atoi(argv[++i]);
        else
            folder = argument;
    }
    if (folder.empty()) {
        std::fprintf(stderr, "usage: %s [--tolerance N] <folder of <Peer>-<layout>-<N>.png>\n", argv[0]);
        return 2;
    }
    // Case ("interleaved-1000") -> pictures of every peer that drew it.
    std::map<std::string, std::vector<TPicture>> cases;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".png")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        const std::string stem = path.stem().string();
        const auto dash = stem.find('-');
        if (dash == std::string::npos)
            continue;
        TPicture picture{stem.substr(0, dash), {}};
        std::string name = stem.substr(dash + 1);
        // A peer's extra culling mode draws the culling case: compared with it, under its own name.
        const std::string extra = "culling-frustum-";
        if (name.rfind(extra, 0) == 0) {
            name = "culling-" + name.substr(extra.size());
            picture.Peer += "(frustum)";
        }
        if (!Load(path, picture.Rgb)) {
            std::fprintf(stderr, "cannot read a 64 x 64 picture from %s\n", path.c_str());
            return 2;
        }
        cases[name].push_back(std::move(picture));
    }
    bool same = true;
    for (const auto& [name, pictures] : cases) {
        const TPicture& first = pictures.front();
        int lit = 0;
        for (size_t p = 0; p < first.Rgb.size(); p += 3)
            lit += first.Rgb[p] || first.Rgb[p + 1] || first.Rgb[p + 2];
        std::printf("%-20s %s: %d lit pixels\n", name.c_str(), first.Peer.c_str(), lit);
        for (size_t k = 1; k < pictures.size(); ++k) {
            int differing = 0, largest = 0, covered = 0;
            for (size_t p = 0; p < first.Rgb.size(); p += 3) {
                const auto isLit = [&](const std::vector<unsigned char>& ARgb) {
                    return ARgb[p] || ARgb[p + 1] || ARgb[p + 2];
                };
                covered += isLit(first.Rgb) != isLit(pictures[k].Rgb);
                int difference = 0;
                for (int c = 0; c < 3; ++c)
                    difference =
                        std::max(difference, std::abs(int(first.Rgb[p + c]) - int(pictures[k].Rgb[p + c])));
                differing += difference > tolerance;
                largest = std::max(largest, difference);
            }
            same = same && differing == 0;
            std::printf("%-20s %s: %d pixels differ by more than %d (largest difference %d); %d lit in one "
                        "picture only\n",
                        "", pictures[k].Peer.c_str(), differing, tolerance, largest, covered);
        }
    }
    return same ? 0 : 1;
}
