// What a default material source costs to make and to read from a form with eight named
// bitmaps, beside one generation of the same two program texts (the unit every switch or bitmap
// change pays). The counter "generations" is how many times the texts were made per source.
#include "lib/materials/Vantrel.Material.Default.Source.h"
#include "platform/objects/Platform.Streaming.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace Vantrel;
using namespace Platform;

namespace {

// Counts the material's generations of its texts: its set-up and every change after it.
class TCountingSource : public TVantrelDefaultMaterialSource {
    PLATFORM_CLASS(TCountingSource, TVantrelDefaultMaterialSource)
public:
    using TVantrelDefaultMaterialSource::TVantrelDefaultMaterialSource;
    static inline int Generations = 0;

protected:
    // The material's own set-up is reported once, right after it is made; every later
    // regeneration reaches the source as a change of its material.
    void DoMaterialChanged() override {
        ++Generations;
        TVantrelDefaultMaterialSource::DoMaterialChanged();
    }
};

PLATFORM_IMPLEMENT_CLASS(TCountingSource, "Bench.MaterialSource") {}

// A Phong source with reflections and eight layers of its own (settings, no pixels).
std::string EightBitmapForm(const std::string& AClass) {
    std::string items;
    for (int i = 0; i < 8; ++i)
        items += std::string(i ? "," : "") + R"({"Name":"Layer)" + std::to_string(i) +
                 R"(","TilingX":4,"TilingY":4,"WrapS":"Repeated","WrapT":"Repeated","MinFilter":"Nearest"})";
    return R"({"Class":")" + AClass +
           R"(","Name":"Ground","ShadingModel":"smPhong","Shininess":50,)"
           R"("Reflections":true,"ReflectionPower":0.25,"Bitmaps":[)" +
           items + "]}";
}

void BM_GenerateTextsOnce(benchmark::State& AState) {
    auto source = CreateOwned<TVantrelDefaultMaterialSource>(nullptr);
    ReadComponentText(EightBitmapForm("TVantrelDefaultMaterialSource"), source.get());
    const TVantrelDefaultMaterial* material = source->DefaultMaterial();
    for (auto _ : AState) {
        std::string vertex = material->VertexShaderNode()->ToString();
        std::string fragment = material->FragmentShaderNode()->ToString();
        benchmark::DoNotOptimize(vertex.data());
        benchmark::DoNotOptimize(fragment.data());
    }
}
BENCHMARK(BM_GenerateTextsOnce)->Unit(benchmark::kMicrosecond);

void BM_ConstructSource(benchmark::State& AState) {
    int generations = 0;
    for (auto _ : AState) {
        TCountingSource::Generations = 0;
        auto source = CreateOwned<TCountingSource>(nullptr);
        generations = TCountingSource::Generations;
        benchmark::DoNotOptimize(source.get());
    }
    AState.counters["generations"] = generations;
}
BENCHMARK(BM_ConstructSource)->Unit(benchmark::kMicrosecond);

void BM_ReadSourceWithEightBitmaps(benchmark::State& AState) {
    static const bool registered = (RegisterClass(TCountingSource::StaticClass()), true);
    (void)registered;
    const std::string form = EightBitmapForm("TCountingSource");
    int generations = 0;
    for (auto _ : AState) {
        TCountingSource::Generations = 0;
        std::unique_ptr<TComponent, TFreeObject> source(ReadComponentText(form, nullptr));
        generations = TCountingSource::Generations;
        benchmark::DoNotOptimize(source.get());
    }
    AState.counters["generations"] = generations;
}
BENCHMARK(BM_ReadSourceWithEightBitmaps)->Unit(benchmark::kMicrosecond);

} // namespace
