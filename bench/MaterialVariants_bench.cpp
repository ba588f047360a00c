// The preset material sources: what each costs to make (the counter "generations" is how often
// its program texts were made on the way, the material's presets included), 100 sources made from material
// definitions beside 100 default sources made bare, and the per-pixel cost of the Lambert, Phong, physically
// based and physically based parallax materials on a 1280 x 720 quad under 1, 8 and 32 lights, beside a
// pass-through program drawing the same quad on the same target (the counter
// "ratioToPassThrough" is the fastest frame's time over the fastest pass-through frame's, both
// measured in this run).
#include "GlesContext.h"

#include "lib/context/Vantrel.Context.Startup.h"
#include "lib/definitions/Vantrel.DefTypes.Material.h"
#include "lib/materials/Vantrel.Material.Blinn.h"
#include "lib/materials/Vantrel.Material.BumpMap.h"
#include "lib/materials/Vantrel.Material.Lambert.h"
#include "lib/materials/Vantrel.Material.PBR.h"
#include "lib/materials/Vantrel.Material.Phong.h"
#include "lib/materials/Vantrel.Material.Terrain.h"
#include "lib/materials/Vantrel.Material.VertexColor.h"
#include "lib/scene/Vantrel.Material.h"
#include "platform/gl/Platform.Gl.h"
#include "platform/gl/Platform.GlState.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Vantrel;
using namespace Platform;

namespace {

int GGenerations = 0;

// Sources whose materials count their generations of the fragment text (the vertex text is made
// beside each): the set-up, every preset of the material's constructor and every change after it.
#define VANTREL_COUNTING_SOURCE(AName, ASource, AMaterial)                                                   \
    class AName##Material : public AMaterial {                                                               \
        PLATFORM_CLASS(AName##Material, AMaterial)                                                           \
    public:                                                                                                  \
        using AMaterial::AMaterial;                                                                          \
                                                                                                             \
    protected:                                                                                               \
        void DoSetupFragmentShader() override {                                                              \
            ++GGenerations;                                                                                  \
            AMaterial::DoSetupFragmentShader();                                                              \
        }                                                                                                    \
    };                                                                                                       \
    class AName : public ASource {                                                                           \
        PLATFORM_CLASS(AName, ASource)                                                                       \
    public:                                                                                                  \
        using ASource::ASource;                                                                              \
                                                                                                             \
    protected:                                                                                               \
        TObjectPtr<TMaterial> CreateMaterial() override { return CreateOwned<AName##Material>(this); }       \
    };

VANTREL_COUNTING_SOURCE(TCountingVertexColor, TVantrelVertexColorMaterialSource, TVantrelVertexColorMaterial)
VANTREL_COUNTING_SOURCE(TCountingLambert, TVantrelLambertMaterialSource, TVantrelLambertMaterial)
VANTREL_COUNTING_SOURCE(TCountingPhong, TVantrelPhongMaterialSource, TVantrelPhongMaterial)
VANTREL_COUNTING_SOURCE(TCountingBlinn, TVantrelBlinnMaterialSource, TVantrelBlinnMaterial)
VANTREL_COUNTING_SOURCE(TCountingNormalMap, TVantrelNormalMapMaterialSource, TVantrelNormalMapMaterial)
VANTREL_COUNTING_SOURCE(TCountingBumpMap, TVantrelBumpMapMaterialSource, TVantrelBumpMapMaterial)
VANTREL_COUNTING_SOURCE(TCountingPOM, TVantrelPOMMaterialSource, TVantrelPOMMaterial)
VANTREL_COUNTING_SOURCE(TCountingPBR, TVantrelPBRMaterialSource, TVantrelPBRMaterial)
VANTREL_COUNTING_SOURCE(TCountingTerrain, TVantrelTerrainMaterialSource, TVantrelTerrainMaterial)

} // namespace

#define VANTREL_IMPLEMENT_COUNTING(AName)                                                                    \
    PLATFORM_IMPLEMENT_CLASS(AName##Material, "Bench.MaterialVariants") {}                                   \
    PLATFORM_IMPLEMENT_CLASS(AName, "Bench.MaterialVariants") {}

VANTREL_IMPLEMENT_COUNTING(TCountingVertexColor)
VANTREL_IMPLEMENT_COUNTING(TCountingLambert)
VANTREL_IMPLEMENT_COUNTING(TCountingPhong)
VANTREL_IMPLEMENT_COUNTING(TCountingBlinn)
VANTREL_IMPLEMENT_COUNTING(TCountingNormalMap)
VANTREL_IMPLEMENT_COUNTING(TCountingBumpMap)
VANTREL_IMPLEMENT_COUNTING(TCountingPOM)
VANTREL_IMPLEMENT_COUNTING(TCountingPBR)
VANTREL_IMPLEMENT_COUNTING(TCountingTerrain)

namespace {

template <class T> void BM_ConstructSource(benchmark::State& AState) {
    int generations = 0;
    for (auto _ : AState) {
        GGenerations = 0;
        auto source = CreateOwned<T>(nullptr);
        generations = GGenerations;
        benchmark::DoNotOptimize(source.get());
    }
    AState.counters["generations"] = generations;
}
BENCHMARK(BM_ConstructSource<TCountingVertexColor>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConstructSource<TCountingLambert>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConstructSource<TCountingPhong>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConstructSource<TCountingBlinn>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConstructSource<TCountingNormalMap>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConstructSource<TCountingBumpMap>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConstructSource<TCountingPOM>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConstructSource<TCountingPBR>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConstructSource<TCountingTerrain>)->Unit(benchmark::kMillisecond);

constexpr int DEFINITIONS = 100;

// A hundred definitions of every kind but the layered one in turn, with colours, values and
// switches a model file would carry (no pictures: those cost their decoding, not the factory's).
std::vector<std::unique_ptr<TMaterialDef>> Definitions() {
    const TMaterialDefKind kinds[] = {mkDefault,   mkColor,   mkLambert,     mkPhong,  mkBlinnPhong,
                                      mkNormalMap, mkBumpMap, mkVertexColor, mkCustom, mkPBR};
    std::vector<std::unique_ptr<TMaterialDef>> result;
    for (int i = 0; i < DEFINITIONS; ++i) {
        auto definition = std::make_unique<TMaterialDef>(nullptr, "m" + std::to_string(i));
        definition->SetKind(kinds[i % std::size(kinds)]);
        definition->SetDiffuse({0.8f, 0.6f, 0.4f, 1});
        definition->SetSpecPow(float(i % 64));
        definition->SetUseAlphaCutoff(i % 3 == 0);
        definition->SetAlphaCutoff(0.5f);
        result.push_back(std::move(definition));
    }
    return result;
}

void BM_SourcesFromDefinitions(benchmark::State& AState) {
    const auto definitions = Definitions();
    for (auto _ : AState) {
        auto owner = CreateOwned<TComponent>(nullptr);
        for (const auto& definition : definitions)
            benchmark::DoNotOptimize(TVantrelMaterial::CreateMaterial(owner.get(), definition.get()));
    }
    AState.SetItemsProcessed(AState.iterations() * DEFINITIONS);
}
BENCHMARK(BM_SourcesFromDefinitions)->Unit(benchmark::kMillisecond);

// The anchor: as many default sources, made and left as they are.
void BM_BareDefaultSources(benchmark::State& AState) {
    for (auto _ : AState) {
        auto owner = CreateOwned<TComponent>(nullptr);
        for (int i = 0; i < DEFINITIONS; ++i)
            benchmark::DoNotOptimize(Create<TVantrelDefaultMaterialSource>(owner.get()));
    }
    AState.SetItemsProcessed(AState.iterations() * DEFINITIONS);
}
BENCHMARK(BM_BareDefaultSources)->Unit(benchmark::kMillisecond);

constexpr int WIDTH = 1280, HEIGHT = 720;

void StartEngine() {
    static bool started = false;
    if (started)
        return;
    started = true;
    Gl::EnsureCurrentContext();
    Vantrel::InitializeUnits();
    VantrelTest::RegisterTestGlesContext();
    Gl::CurrentState().Reset();
}

// A quad filling the 1280 x 720 target, lit from the front by ALights directional lights.
struct TScreen {
    VantrelTest::TTestGlesTarget Target{WIDTH, HEIGHT, false};
    TVertexBuffer Vertices{{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0,
                            TVertexFormat::Tangent, TVertexFormat::BiNormal},
                           4};
    TIndexBuffer Indices{6};

    explicit TScreen(int ALights) {
        const TPoint3D corners[] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
        for (int i = 0; i < 4; ++i) {
            Vertices.SetVertex(i, corners[i]);
            Vertices.SetNormal(i, {0, 0, 1});
            Vertices.SetTangent(i, {1, 0, 0});
            Vertices.SetBiNormal(i, {0, 1, 0});
            Vertices.SetTexCoord(0, i, {float(i == 1 || i == 2), float(i >= 2)});
        }
        const std::uint32_t order[] = {0, 1, 2, 0, 2, 3};
        for (int i = 0; i < 6; ++i)
            Indices.SetIndex(i, order[i]);
        auto* context = Context();
        context->BindDefaultBuffer();
        context->SetContextSize(0, 0, WIDTH, HEIGHT);
        // The eye one unit in front of the quad, as the material pixel tests place it, so parallax
        // offsets stay small and the quad's fragments are shaded, not discarded at its edges.
        context->SetCameraMatrix(TMatrix3D::CreateTranslation({0, 0, -1}));
        TMatrix3D projection = TMatrix3D::Identity;
        projection.m33 = 0.5f;
        context->SetProjectionMatrix(projection);
        context->SetContextState(TContextState::csZTestOff);
        context->SetContextState(TContextState::csAlphaBlendOff);
        for (int i = 0; i < ALights; ++i) {
            TVantrelShaderLight light{};
            light.Direction = {0, 0, -1, 0};
            light.Diffuse = {1, 1, 1, 1};
            light.Specular = {1, 1, 1, 1};
            light.Intensity = 1.0f / float(ALights);
            light.Enabled = 1;
            context->AddLight(light);
        }
    }
    ~TScreen() { Context()->UnbindDefaultBuffer(); }

    VantrelTest::TTestGlesContext* Context() const { return Target.Context.get(); }
    void Draw(TMaterial* AMaterial) {
        Context()->DrawPrimitives(TPrimitivesKind::Triangles, Vertices, Indices, AMaterial, 1);
        glFinish();
    }
};

// The anchor: a program that passes the position through and writes one colour, drawing the same
// quad into the same target with the engine's state put aside.
class TPassThrough {
public:
    explicit TPassThrough(TScreen& AScreen) : FScreen(AScreen) {
        const char* vertex = "#version 430\nlayout(location = 0) in vec3 a_Position;\n"
                             "void main(){ gl_Position = vec4(a_Position, 1.0); }\n";
        const char* fragment = "#version 430\nlayout(location = 0) out vec4 o_Albedo;\n"
                               "void main(){ o_Albedo = vec4(0.5, 0.5, 0.5, 1.0); }\n";
        FVertex = Compile(GL_VERTEX_SHADER, vertex);
        FFragment = Compile(GL_FRAGMENT_SHADER, fragment);
        FProgram = glCreateProgram();
        glAttachShader(FProgram, FVertex);
        glAttachShader(FProgram, FFragment);
        glLinkProgram(FProgram);
        GLint linked = GL_FALSE;
        glGetProgramiv(FProgram, GL_LINK_STATUS, &linked);
        if (!linked)
            std::abort();
    }
    ~TPassThrough() {
        glDeleteProgram(FProgram);
        glDeleteShader(FVertex);
        glDeleteShader(FFragment);
        Gl::CurrentState().Reset();
    }
    TPassThrough(const TPassThrough&) = delete;
    TPassThrough& operator=(const TPassThrough&) = delete;

    void Draw() {
        Gl::CurrentState().Reset();
        glBindFramebuffer(GL_FRAMEBUFFER, FScreen.Context()->DefaultBuffer()->Name());
        glViewport(0, 0, WIDTH, HEIGHT);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        glUseProgram(FProgram);
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, GLsizei(FScreen.Vertices.VertexSize()),
                              FScreen.Vertices.Buffer());
        glEnableVertexAttribArray(0);
        glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, FScreen.Indices.Buffer());
        glDisableVertexAttribArray(0);
        glUseProgram(0);
        glFinish();
        Gl::CurrentState().Reset();
    }

private:
    static GLuint Compile(GLenum AType, const char* AText) {
        const GLuint shader = glCreateShader(AType);
        glShaderSource(shader, 1, &AText, nullptr);
        glCompileShader(shader);
        return shader;
    }

    TScreen& FScreen;
    GLuint FVertex = 0, FFragment = 0, FProgram = 0;
};

// The fastest of AFrames frames: the least disturbed by the other work on the machine.
double FastestFrame(const std::function<void()>& ADraw, int AFrames) {
    ADraw(); // first use: compile, link, upload
    double fastest = 1e300;
    for (int i = 0; i < AFrames; ++i) {
        const auto start = std::chrono::steady_clock::now();
        ADraw();
        fastest = std::min(fastest,
                           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return fastest;
}

// Pictures in every pool entry, so each sampler reads real texels.
void FillBitmaps(TVantrelDefaultMaterialSource& ASource) {
    for (int i = 0; i < ASource.Bitmaps()->Count(); ++i) {
        TVantrelTextureBitmap* bitmap = ASource.Bitmaps()->Items(i)->Bitmap();
        bitmap->SetSize(256, 256);
        TBitmapData data;
        bitmap->Map(TMapAccess::Write, data);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                data.SetPixel(x, y, 0xFF000000u | TAlphaColor((x ^ y) & 0xFF) * 0x010101u);
        bitmap->Unmap(data);
    }
}

enum TVariant { vLambert, vPhong, vPBR, vPBRParallax };

TObjectPtr<TVantrelDefaultMaterialSource> MakeVariant(TVariant AVariant) {
    switch (AVariant) {
    case vLambert:
        return CreateOwned<TVantrelLambertMaterialSource>(nullptr);
    case vPhong:
        return CreateOwned<TVantrelPhongMaterialSource>(nullptr);
    default: {
        auto source = CreateOwned<TVantrelPBRMaterialSource>(nullptr);
        source->SetUseParallaxOcclusion(AVariant == vPBRParallax);
        return source;
    }
    }
}

void BM_PerPixel(benchmark::State& AState) {
    StartEngine();
    {
        TScreen screen(int(AState.range(1)));
        TPassThrough passThrough(screen);
        const double anchor = FastestFrame([&] { passThrough.Draw(); }, 50);
        auto source = MakeVariant(TVariant(AState.range(0)));
        FillBitmaps(*source);
        TMaterial* material = source->Material();
        screen.Draw(material); // the program is made once, before the timing
        double fastest = 1e300;
        for (auto _ : AState) {
            const auto start = std::chrono::steady_clock::now();
            screen.Draw(material);
            fastest = std::min(
                fastest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        // Fastest frame over fastest frame: the ratio least moved by other work on the machine.
        AState.counters["ratioToPassThrough"] = fastest / anchor;
        AState.counters["passThroughMs"] = anchor * 1000;
        source.reset();
    }
    TShaderManager::UnInitialize();
    AState.SetItemsProcessed(AState.iterations() * WIDTH * HEIGHT);
}
BENCHMARK(BM_PerPixel)
    ->ArgNames({"variant", "lights"})
    ->ArgsProduct({{vLambert, vPhong, vPBR, vPBRParallax}, {1, 8, 32}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime();

} // namespace
