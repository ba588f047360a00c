// The mesh keys of a model file for a mesh of one million vertices (position, normal, one texture
// set: eight numbers each), written to text and read from text (parse included), beside a bare std::to_chars
// / std::from_chars loop over the same numbers. Items are vertices.
#include "lib/definitions/Vantrel.DefTypes.Mesh.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <random>
#include <string>
#include <vector>

using namespace Platform;
using namespace Vantrel;

namespace {

constexpr int VertexCount = 1000000;
// Sizes the reserves in Numbers and BM_FromCharsLoop (1,000,000 x 8 = 8,000,000 floats) and has to
// follow the format built in Mesh; a wrong value there would cost regrowth or spare memory, not
// wrong numbers.
constexpr int NumbersPerVertex = 8;

const TMeshDef& Mesh() {
    // Built on the first call and kept until the process ends, never deleted, so every benchmark
    // here works on one mesh and no destructor runs at exit. The fixed seed gives the same
    // vertices in each run.
    static const TMeshDef* mesh = [] {
        auto* result = new TMeshDef(nullptr);
        const TVertexFormats format{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0};
        TVertexBuffer vertices(format, VertexCount);
        std::mt19937 random(11);
        std::uniform_real_distribution<float> value(-100.0f, 100.0f);
        for (int i = 0; i < VertexCount; ++i) {
            // Braced lists are evaluated left to right, so the draws land in x, y, z in a defined
            // order; plain function arguments would not promise that.
            vertices.SetVertex(i, {value(random), value(random), value(random)});
            vertices.SetNormal(i, {value(random), value(random), value(random)});
            vertices.SetTexCoord(0, i, {value(random), value(random)});
        }
        result->SetVertexFormat(format);
        result->SetVertices(&vertices);
        return result;
    }();
    return *mesh;
}

std::vector<float> Numbers() {
    // Reads the numbers back out of the mesh rather than drawing them again, so the bare loops
    // convert the values the mesh really holds.
    const TVertexBuffer& buffer = *Mesh().GetVertexSource();
    std::vector<float> numbers;
    numbers.reserve(size_t(VertexCount) * NumbersPerVertex);
    for (int i = 0; i < VertexCount; ++i) {
        const TPoint3D p = buffer.GetVertex(i), n = buffer.GetNormal(i);
        const TPointF t = buffer.GetTexCoord(0, i);
        numbers.insert(numbers.end(), {p.X, p.Y, p.Z, n.X, n.Y, n.Z, t.X, t.Y});
    }
    return numbers;
}

std::string ToCharsText(const std::vector<float>& ANumbers) {
    std::string text;
    // The longest text needs a sign, 15 digits, a point and an exponent such as e-308, 22
    // characters, so 32 always suffice and the error code needs no check.
    char buffer[32];
    for (float number : ANumbers) {
        // The mesh writer's numbers are the 15-digit text of the widened single.
        const auto result =
            std::to_chars(buffer, buffer + sizeof(buffer), double(number), std::chars_format::general, 15);
        text.append(buffer, result.ptr);
        // The last number gets a comma too; BM_FromCharsLoop steps over one separator after each
        // number and relies on it.
        text += ',';
    }
    return text;
}

void BM_MeshKeysWrite(benchmark::State& AState) {
    const TMeshDef& mesh = Mesh();
    for (auto _ : AState)
        benchmark::DoNotOptimize(mesh.ToJSON()->ToJSON());
    AState.SetItemsProcessed(AState.iterations() * VertexCount);
}
BENCHMARK(BM_MeshKeysWrite)->Unit(benchmark::kMillisecond);

void BM_ToCharsLoop(benchmark::State& AState) {
    const std::vector<float> numbers = Numbers();
    for (auto _ : AState)
        benchmark::DoNotOptimize(ToCharsText(numbers));
    AState.SetItemsProcessed(AState.iterations() * VertexCount);
}
BENCHMARK(BM_ToCharsLoop)->Unit(benchmark::kMillisecond);

void BM_MeshKeysRead(benchmark::State& AState) {
    const std::string text = Mesh().ToJSON()->ToJSON();
    for (auto _ : AState) {
        // The parsed tree and the mesh are made and destroyed in each pass, so their allocation
        // and release count in the time.
        const auto json = TJSONValue::Parse(text);
        TMeshDef mesh(nullptr);
        // The cast to a reference throws std::bad_cast if the root of the text is not an object.
        mesh.FromJSON(nullptr, dynamic_cast<const TJSONObject&>(*json));
        benchmark::DoNotOptimize(mesh.GetVertexSource());
    }
    AState.SetItemsProcessed(AState.iterations() * VertexCount);
}
BENCHMARK(BM_MeshKeysRead)->Unit(benchmark::kMillisecond);

void BM_FromCharsLoop(benchmark::State& AState) {
    const std::string text = ToCharsText(Numbers());
    for (auto _ : AState) {
        std::vector<float> values;
        values.reserve(size_t(VertexCount) * NumbersPerVertex);
        const char* p = text.data();
        const char* const end = p + text.size();
        while (p < end) {
            double value = 0;
            const auto result = std::from_chars(p, end, value);
            values.push_back(static_cast<float>(value));
            // from_chars stops at the comma and the extra one skips it: in "1.5,2," p goes from 0
            // to 4 to 6, which is the end. Without the closing comma p would pass the end.
            p = result.ptr + 1;
        }
        benchmark::DoNotOptimize(values.data());
    }
    AState.SetItemsProcessed(AState.iterations() * VertexCount);
}
BENCHMARK(BM_FromCharsLoop)->Unit(benchmark::kMillisecond);

} // namespace
