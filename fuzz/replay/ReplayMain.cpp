// Replays a fuzz target's saved inputs as an ordinary test, without libFuzzer:
//   fuzz_corpus_replay <target> <file or folder>...
// Every file given, and every file under each folder given, in name order. A finding fails the run
// as it would under the fuzzer (a crash, a sanitizer report, an exception escaping the target).
// Every target is linked in, its entry points renamed after it (fuzz/CMakeLists.txt).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <string_view>

namespace {

using TRunInput = int (*)(const std::uint8_t*, std::size_t);
using TInitialize = int (*)(int*, char***);

struct TReplayTarget {
    std::string_view Name;
    TRunInput Run;
    TInitialize Initialize; // null: the target has none
};

} // namespace

#define VANTREL_REPLAY_TARGET(NAME)                                                                          \
    extern "C" int VantrelReplayRun_##NAME(const std::uint8_t*, std::size_t);                                \
    extern "C" __attribute__((weak)) int VantrelReplayInit_##NAME(int*, char***);
#include "ReplayTargets.inc"
#undef VANTREL_REPLAY_TARGET

namespace {

#define VANTREL_REPLAY_TARGET(NAME) {#NAME, &VantrelReplayRun_##NAME, &VantrelReplayInit_##NAME},
const TReplayTarget CTargets[] = {
#include "ReplayTargets.inc"
};
#undef VANTREL_REPLAY_TARGET

} // namespace

int main(int argc, char** argv) {
    const TReplayTarget* target = nullptr;
    if (argc >= 2)
        for (const TReplayTarget& t : CTargets)
            if (t.Name == argv[1])
                target = &t;
    if (!target) {
        std::fprintf(stderr, "usage: %s <target> <file or folder>...; the targets:", argv[0]);
        for (const TReplayTarget& t : CTargets)
            std::fprintf(stderr, " %.*s", static_cast<int>(t.Name.size()), t.Name.data());
        std::fprintf(stderr, "\n");
        return 2;
    }
    // The target's own view of the command line: its inputs, as under the fuzzer.
    --argc;
    ++argv;
    if (target->Initialize)
        target->Initialize(&argc, &argv);
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path = argv[i];
        if (!std::filesystem::is_directory(path)) {
            inputs.push_back(path);
            continue;
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
            if (entry.is_regular_file())
                inputs.push_back(entry.path());
    }
    std::sort(inputs.begin(), inputs.end());
    if (inputs.empty()) {
        std::fprintf(stderr, "no saved inputs to replay\n");
        return 1;
    }
    for (const auto& input : inputs) {
        std::ifstream in(input, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", input.c_str());
            return 1;
        }
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                              std::istreambuf_iterator<char>());
        // An empty input gets a valid pointer, as under the fuzzer.
        static const std::uint8_t nothing = 0;
        target->Run(bytes.empty() ? &nothing : bytes.data(), bytes.size());
    }
    std::printf("%zu saved inputs replayed\n", inputs.size());
    return 0;
}
