// The demo's frame as the program renders it: the form read from its file, the orbit stopped at one
// angle, 749 x 534, RenderManual back to back (render, read back into the frame bitmap, paint onto
// the form). Then its parts: the rendering list (CPU), the main pass's draws finished on the GPU,
// the read-back and the blit onto the form's canvas; every GL call of the frame timed with
// timestamp queries and with glFinish brackets; the rate the viewport's 60-fps clock reaches.
//
// The CPU column of the frame and floor benchmarks is the whole process's CPU time: the driver's
// rasterizer threads do most of a frame's work.
//
// Three raw-GL floors. BM_FloorEngineGlsl records one engine frame call by call and replays it
// with no engine code between the calls: the programs compiled again from the engine's generated
// GLSL, the same uniform values, blocks, meshes and state, into frame buffers of its own; its
// read-back must equal the engine's. BM_FloorFiveTargets and BM_FloorSingleTarget draw the demo's
// picture with shaders and buffers of their own (the lit two-layer terrain, the scattering sky,
// the menu), into a five-target G-buffer with composite and FXAA quads, or into one target with
// FXAA; each compares its read-back with the engine's frame before timing. BM_FloorPasses times
// their calls one by one like BM_DemoFramePasses/1.
//
// BM_DemoRatios sets the frames' CPU side by side. The whole run is made at eight rasteriser
// threads and again, in a child process, at two (see main at the end).
#include "CpuClock.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include "demos/Unit2.h"
#include "lib/Vantrel.Engine.h"
#include "lib/definitions/Vantrel.DefTypes.Mesh.h"
#include "lib/materials/Vantrel.Material.SkyBox.h"
#include "lib/materials/Vantrel.Material.Terrain.h"
#include "lib/pipeline/Vantrel.Renderer.h"
#include "lib/rendering/Vantrel.Camera.h"
#include "lib/rendering/Vantrel.Light.h"
#include "lib/rendering/Vantrel.Viewport.h"
#include "lib/scene/Vantrel.Layers.h"
#include "lib/scene/Vantrel.SkyBox.h"
#include "lib/scene/Vantrel.Terrain.h"
#include "platform/gl/Platform.Gl.h"
#include "platform/gl/Platform.GlState.h"
#include "platform/ui/Platform.Forms.h"
#include "platform/ui/Platform.WindowSystem.h"

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

using namespace Platform;
using Halvenscape::TForm2;

namespace {

// The frame's size in pixels, shared by the floors' targets, viewports and read-back buffers. One
// BGRA read-back is 749 * 534 * 4 = 1,599,864 bytes. A row is 2,996 bytes, a multiple of four, so
// a pack alignment of 4 adds no padding. SamePicture refuses to compare if the engine's bitmap has
// another size.
constexpr int WIDTH = 749, HEIGHT = 534;

// The demo's form on an off-screen back end, frames rendered only when asked.
class TDemoScene {
public:
    // Leaves a form that has already rendered, so a benchmark that builds its scene before its
    // loop times neither start-up nor the first frames. The GL context is made current before the
    // engine is initialised, and the off-screen back end is in place before the application and
    // the form exist.
    TDemoScene() {
        Gl::EnsureCurrentContext();
        Vantrel::Initialize();
        Gl::CurrentState().Reset();
        // Installing a back end hands back the one it replaces. It is kept for the scene's
        // lifetime, and the destructor moves it back, so scenes can follow one another in the same
        // process.
        FPreviousBackEnd = SetWindowBackEnd(std::make_unique<TOffscreenWindowBackEnd>());
        FApp = CreateOwned<TApplication>();
        FApp->Initialize();
        FApp->CreateForm(Form);
        // The orbit steps from the viewport's frame step: unhooked, it stays at one angle.
        Form->VantrelViewport1->OnFrameStep = nullptr;
        // With the fixed rate off, a frame is drawn when Frame() calls RenderManual, so the
        // benchmark loops decide how many frames run. BM_DemoFrameClock turns the rate on for its
        // two seconds and off again.
        Form->VantrelViewport1->SetUseFixedFrameRate(false);
        Form->Show();
        FApp->ProcessMessages();
        // The first frames make the passes and compile the programs.
        Frame();
        Frame();
    }
    // Tears down in reverse: the application, then the forms still listed, then the window back
    // end. The loop frees the last form until the list is empty, so it relies on a freed form
    // leaving TForm::Forms().
    ~TDemoScene() {
        FApp.reset();
        while (!TForm::Forms().empty())
            Free(TForm::Forms().back());
        SetWindowBackEnd(std::move(FPreviousBackEnd));
        Gl::CurrentState().Reset();
    }
    void Frame() { Form->VantrelViewport1->RenderManual(); }
    Vantrel::TVantrelViewport& Viewport() const { return *Form->VantrelViewport1; }
    // The matrix a control's mesh is drawn with, as four rows of its column-vector form.
    std::vector<float> Rows(const TMatrix3D& AModel) const {
        const TMatrix3D m = AModel * Form->VantrelCamera1->CameraMatrix() *
                            Viewport().MainPassRenderer()->SharedContext()->CurrentProjectionMatrix();
        return {m.m11, m.m21, m.m31, m.m41, m.m12, m.m22, m.m32, m.m42,
                m.m13, m.m23, m.m33, m.m43, m.m14, m.m24, m.m34, m.m44};
    }

    // Filled in by CreateForm and not owned here: the destructor frees the form through
    // TForm::Forms(). The benchmarks reach the form's components through this pointer, so it must
    // not be used after the scene is gone.
    TForm2* Form = nullptr;

private:
    std::unique_ptr<TWindowBackEnd> FPreviousBackEnd;
    TObjectPtr<TApplication> FApp;
};

// The process's CPU time so far, milliseconds: the driver's rasteriser threads included.
double ProcessCpuMs() {
    // The process clock adds up the time of all threads, so the result can exceed the wall time:
    // eight threads busy for 1 ms each count as 8 ms.
    return VantrelBench::CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) * 1e3;
}

// The median process CPU per frame of each frame benchmark that ran, by name, for the ratios.
std::map<std::string, double>& FrameCpu() {
    // The map is created on the first call and lives until the process ends, which lets a later
    // benchmark read what earlier ones stored. A benchmark that runs again under the same name
    // overwrites its value. The child process started by main begins with an empty map.
    static std::map<std::string, double> cpu;
    return cpu;
}

// Runs AFrame once per iteration and adds the median and the 95th percentile of the frame times
// (milliseconds) as counters, and the median process CPU per frame ("cpu_ms"), which is also kept
// under AName for BM_DemoRatios.
template <class F> void TimeFrames(benchmark::State& AState, const std::string& AName, F&& AFrame) {
    // One entry per iteration in both vectors, so they have equal lengths and the one emptiness
    // test below covers both. The benchmark library may call the function several times with
    // growing iteration counts; these vectors start afresh in each call, and the last call's
    // median is the one left in FrameCpu().
    std::vector<double> times, cpu;
    for (auto _ : AState) {
        const auto start = std::chrono::steady_clock::now();
        // The CPU clock is read inside the wall-clock interval at both ends, so the wall time
        // carries the small cost of the two CPU readings while the CPU time does not carry the
        // wall clock's.
        const double cpuStart = ProcessCpuMs();
        AFrame();
        cpu.push_back(ProcessCpuMs() - cpuStart);
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    // The two vectors are sorted independently. After this, the same index in both no longer means
    // the same frame.
    std::sort(times.begin(), times.end());
    std::sort(cpu.begin(), cpu.end());
    if (times.empty())
        return;
    // With an even number of samples this is the upper of the two middle ones: four samples give
    // index 2, the third smallest.
    AState.counters["median_ms"] = times[times.size() / 2];
    // Integer division picks the sample: 100 frames give index 95, 20 give 19, and 10 give 9, the
    // slowest frame. With few iterations the 95th percentile is therefore simply the maximum.
    AState.counters["p95_ms"] = times[std::min(times.size() - 1, times.size() * 95 / 100)];
    AState.counters["cpu_ms"] = cpu[cpu.size() / 2];
    FrameCpu()[AName] = cpu[cpu.size() / 2];
}

// The full RenderManual frame, timed under the key "frame", which BM_DemoRatios looks up as the
// numerator of its engine ratios. No glFinish is added, because the frame ends with a read-back
// into the bitmap.
void BM_DemoFrame(benchmark::State& AState) {
    TDemoScene scene;
    TimeFrames(AState, "frame", [&] { scene.Frame(); });
}
// Real time steers the number of iterations, since much of the work happens in driver threads that
// the calling thread's own CPU time would miss. MeasureProcessCPUTime makes the reported CPU
// column cover those threads as well.
BENCHMARK(BM_DemoFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// Times the collection of the rendering list alone, without drawing it. It is registered without
// UseRealTime, so the calling thread's CPU time is what the library measures and uses to choose
// the iteration count.
void BM_DemoFrameList(benchmark::State& AState) {
    TDemoScene scene;
    for (auto _ : AState)
        scene.Viewport().CollectRenderingList();
}
BENCHMARK(BM_DemoFrameList)->Unit(benchmark::kMicrosecond);

// The main renderer's pass over the list, finished on the GPU: no pre- or post-processing, no
// read-back. Argument 0 draws the whole list; 1, 2 and 3 only the sky, the terrain or the menu.
void BM_DemoFrameMainPass(benchmark::State& AState) {
    TDemoScene scene;
    // The order of this table gives the arguments their meaning: part i is drawn alone for
    // argument i + 1. Argument 2 hides entry 0 (sky), shows entry 1 (terrain) and hides entry 2
    // (menu). Argument 0 skips the loop and leaves the visibility as the form has it.
    const std::vector<TControl3D*> parts = {scene.Form->VantrelSkyBox1, scene.Form->VantrelTerrain1,
                                            scene.Form->VantrelLayer3D1};
    if (AState.range(0) > 0)
        for (std::size_t i = 0; i < parts.size(); ++i)
            parts[i]->SetVisible(int(i) + 1 == AState.range(0));
    // The list is collected once, after the visibility has been set, so it holds just the chosen
    // parts. The loop then draws the same list again and again, and the collection's cost stays
    // out of the measured time.
    scene.Viewport().CollectRenderingList();
    Vantrel::TRenderer* renderer = scene.Viewport().MainPassRenderer();
    TCamera* camera = scene.Form->VantrelCamera1;
    for (auto _ : AState) {
        // The pipeline run needs this order: the renderer is made current, its pass is begun with
        // the camera's matrix and angle of view, the collected list is drawn, and the pass is
        // ended.
        scene.Viewport().SetCurrentRenderer(renderer);
        renderer->BeginMainRenderPass(camera->CameraMatrix(), camera->AngleOfView());
        scene.Viewport().DoRunRenderingPipeline(nullptr);
        renderer->EndMainRenderPass();
        // GL calls may return before their work is done. Waiting here puts the rasterising into
        // the iteration that asked for it; without it the loop would mostly time the submission of
        // commands.
        glFinish();
    }
}
BENCHMARK(BM_DemoFrameMainPass)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_DemoFrameReadBack(benchmark::State& AState) {
    TDemoScene scene;
    // Nothing is drawn inside the loop: the picture left by the scene's first frames is copied
    // again and again into the viewport's own bitmap, at the bitmap's full size. The result is the
    // cost of the copy alone.
    TBitmap* bitmap = scene.Viewport().FrameBitmap();
    for (auto _ : AState)
        scene.Viewport().Context()->CopyToBitmap(bitmap,
                                                 TRect::Create(0, 0, bitmap->Width(), bitmap->Height()));
}
BENCHMARK(BM_DemoFrameReadBack)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_DemoFrameBlit(benchmark::State& AState) {
    TDemoScene scene;
    TBitmap* bitmap = scene.Viewport().FrameBitmap();
    TCanvas& canvas = *scene.Form->GetCanvas();
    const TRectF whole = TRectF::Create(0, 0, float(WIDTH), float(HEIGHT));
    for (auto _ : AState) {
        // Source and destination are the same 749 x 534 rectangle, so the picture is drawn without
        // scaling. The drawing is bracketed by BeginScene and EndScene within the iteration, so
        // their cost belongs to the blit.
        canvas.BeginScene();
        canvas.DrawBitmap(*bitmap, whole, whole, 1, true);
        canvas.EndScene();
    }
}
BENCHMARK(BM_DemoFrameBlit)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------------------------
// Where the frame's GPU time goes. The draw, read-back and list entry points are wrapped through
// the GL loader's function pointers for the benchmark's run only, so the engine's own calls are
// bracketed by timestamp queries in the order it makes them: the terrain, the sky and the menu
// into the G-buffer, the composite quad, the FXAA quad, then the read-back.

struct TPassClock {
    // The loader's pointers are plain C function pointers, so the wrappers cannot capture an
    // object and find the clock through this static. One clock may exist at a time: a second would
    // save the first one's wrappers as the real entry points, and those wrappers would then call
    // themselves without end.
    static inline TPassClock* Active = nullptr;
    // The entry points as they were before wrapping. The wrappers must call through these, because
    // the loader's own names now lead back to the wrappers.
    static inline decltype(epoxy_glDrawElementsInstanced) Instanced = nullptr;
    static inline decltype(epoxy_glDrawElements) Elements = nullptr;
    static inline decltype(epoxy_glDrawArrays) Arrays = nullptr;
    static inline decltype(epoxy_glReadPixels) ReadPixels = nullptr;

    // Timestamps are used in pairs, start and end, one pair per wrapped call. The 64 queries
    // therefore cover 32 calls in a frame, and EndFrame makes them free again.
    std::vector<GLuint> Queries;
    std::size_t Used = 0;
    std::vector<std::vector<double>> Spans; // per call index within a frame, milliseconds
    std::vector<std::size_t> Calls;         // the vertex or index count of each call, for labels
    // With Finish, each call is also bracketed by glFinish on the CPU: the check on the queries,
    // and the process CPU time the call costs (the rasteriser threads' included).
    bool Finish = false;
    // Indexed like Spans, by call within the frame and then by sample. Brackets holds wall time
    // and BracketCpu process CPU time, both in milliseconds; without Finish they stay empty.
    std::vector<std::vector<double>> Brackets, BracketCpu;

    // Creates the queries, saves the real entry points and puts the wrappers in their place. The
    // benchmarks build their scene first, so the frames its constructor renders are not seen by
    // the clock. A GL context must be current here and in the destructor.
    TPassClock() {
        Queries.resize(64);
        glGenQueries(GLsizei(Queries.size()), Queries.data());
        Instanced = epoxy_glDrawElementsInstanced;
        Elements = epoxy_glDrawElements;
        Arrays = epoxy_glDrawArrays;
        ReadPixels = epoxy_glReadPixels;
        epoxy_glDrawElementsInstanced = [](GLenum AMode, GLsizei ACount, GLenum AType, const void* AIndices,
                                           GLsizei AInstances) {
            Active->Around(std::size_t(ACount),
                           [&] { Instanced(AMode, ACount, AType, AIndices, AInstances); });
        };
        epoxy_glDrawElements = [](GLenum AMode, GLsizei ACount, GLenum AType, const void* AIndices) {
            Active->Around(std::size_t(ACount), [&] { Elements(AMode, ACount, AType, AIndices); });
        };
        epoxy_glDrawArrays = [](GLenum AMode, GLint AFirst, GLsizei ACount) {
            Active->Around(std::size_t(ACount), [&] { Arrays(AMode, AFirst, ACount); });
        };
        epoxy_glReadPixels = [](GLint AX, GLint AY, GLsizei AW, GLsizei AH, GLenum AFormat, GLenum AType,
                                void* APixels) {
            // A read-back has no vertex or index count, so 0 is stored as its label.
            Active->Around(0, [&] { ReadPixels(AX, AY, AW, AH, AFormat, AType, APixels); });
        };
        // The wrappers dereference Active without a test, so no draw or read-back may happen
        // between their installation above and this line.
        Active = this;
    }
    // The real entry points go back before Active is cleared; a wrapper reached with Active null
    // would crash. After this, GL calls run as they did before the clock was made.
    ~TPassClock() {
        epoxy_glDrawElementsInstanced = Instanced;
        epoxy_glDrawElements = Elements;
        epoxy_glDrawArrays = Arrays;
        epoxy_glReadPixels = ReadPixels;
        Active = nullptr;
        glDeleteQueries(GLsizei(Queries.size()), Queries.data());
    }
    // Runs one wrapped GL call between two timestamps and, with Finish, between two glFinish
    // calls. When no pair of queries is left, the call still runs but leaves no record, so the
    // picture does not depend on the measuring.
    template <class F> void Around(std::size_t ACount, F&& ACall) {
        if (Used + 2 > Queries.size()) {
            ACall();
            return;
        }
        // Drains the work of earlier calls first. Without this the bracket would also contain
        // whatever the driver still had queued from the passes before.
        if (Finish)
            glFinish();
        const auto start = std::chrono::steady_clock::now();
        // CPU time can be charged to a single call only when glFinish stands on both sides of it.
        // Without Finish the clock is not read, and the zero is not used.
        const double cpuStart = Finish ? ProcessCpuMs() : 0;
        // The GL stores its own clock when it reaches this command, not when the CPU issues it.
        // The difference between the two timestamps is thus the time the GL spent between them,
        // even while the CPU runs ahead.
        glQueryCounter(Queries[Used++], GL_TIMESTAMP);
        ACall();
        glQueryCounter(Queries[Used++], GL_TIMESTAMP);
        if (Finish) {
            glFinish();
            // Used has already moved past this call's two queries, so Used / 2 is the call's
            // number counted from one. After the third call Used is 6: the vectors must hold three
            // entries, and this call's samples go to index 2.
            if (Brackets.size() < Used / 2) {
                Brackets.resize(Used / 2);
                BracketCpu.resize(Used / 2);
            }
            Brackets[Used / 2 - 1].push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            BracketCpu[Used / 2 - 1].push_back(ProcessCpuMs() - cpuStart);
        }
        // Adds an entry only when a call position is reached for the first time. The counts are
        // therefore those of the first frame that had such a call; later frames do not change
        // them.
        if (Calls.size() < Used / 2)
            Calls.push_back(ACount);
    }
    // Reads the frame's queries back (waiting for them) and starts the next frame.
    void EndFrame() {
        // Walks the queries pair by pair. Six calls leave Used at 12, so i runs 0, 2, up to 10 and
        // the spans go to positions 0 to 5. The timestamps are in nanoseconds, and dividing by 1e6
        // gives milliseconds.
        for (std::size_t i = 0; i + 1 < Used; i += 2) {
            GLuint64 start = 0, end = 0;
            glGetQueryObjectui64v(Queries[i], GL_QUERY_RESULT, &start);
            glGetQueryObjectui64v(Queries[i + 1], GL_QUERY_RESULT, &end);
            if (Spans.size() <= i / 2)
                Spans.resize(i / 2 + 1);
            Spans[i / 2].push_back(double(end - start) / 1e6);
        }
        // From here the same queries are written again by the next frame. The results must have
        // been read before that, since a reissued query drops its old value.
        Used = 0;
    }
};

// Takes its own copy, so sorting does not disturb the caller's samples. An empty vector gives 0,
// and an even count gives the upper middle value: 1, 2, 3, 10 yields 3.
double Median(std::vector<double> AValues) {
    if (AValues.empty())
        return 0;
    std::sort(AValues.begin(), AValues.end());
    return AValues[AValues.size() / 2];
}

// The per-pass medians (process CPU milliseconds, glFinish brackets) of each pass benchmark that ran, by
// frame ("frame", "floor5", "floor1") and pass, for BM_DemoRatios.
std::map<std::string, std::map<std::string, double>>& PassTimes() {
    // Filled by TimePasses when it is asked for glFinish brackets. BM_DemoFramePasses/0 therefore
    // leaves nothing here, while argument 1 and both arguments of BM_FloorPasses do.
    static std::map<std::string, std::map<std::string, double>> times;
    return times;
}

// Frames of AFrame with every draw and read-back call timed on the GPU, labelled ANames in call
// order. Counters: the median of each call's span ("<pass>_ms"), their sum, the frame's own time;
// with AFinish also each call between glFinish brackets ("<pass>_finish_ms"), kept under AKey for
// BM_DemoRatios. AAfter runs after each frame's queries are read. False (the benchmark skipped)
// when the frame makes another number of calls than there are names.
template <class F, class G>
bool TimePasses(benchmark::State& AState, const std::string& AKey, const std::vector<std::string>& ANames,
                bool AFinish, F&& AFrame, G&& AAfter) {
    // The GL entry points stay wrapped until this function returns, including while AAfter runs.
    // Draws or read-backs made in AAfter would take the first positions of the next frame and
    // shift the labels.
    TPassClock clock;
    clock.Finish = AFinish;
    // One frame is run and its samples dropped before the loop, so first-use costs do not enter
    // the medians. The clock's Calls are kept, which means the terrain's index count reported
    // below comes from this frame.
    AFrame();
    clock.EndFrame();
    clock.Spans.clear();
    clock.Brackets.clear();
    clock.BracketCpu.clear();
    std::vector<double> frames;
    for (auto _ : AState) {
        // The frame's own time ends after glFinish and before the queries are read, so neither the
        // waiting for query results nor AAfter is part of "frame_ms". The library's own time for
        // the iteration contains both.
        const auto start = std::chrono::steady_clock::now();
        AFrame();
        glFinish();
        frames.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        clock.EndFrame();
        AAfter();
    }
    // Names are matched to calls by position alone. If the frame gained or lost a call, the later
    // labels would sit on the wrong passes, so the benchmark reports an error instead of
    // publishing a misleading table.
    if (clock.Spans.size() != ANames.size()) {
        AState.SkipWithError(("the frame made " + std::to_string(clock.Spans.size()) +
                              " draw and read-back calls, not the " + std::to_string(ANames.size()) +
                              " this table labels")
                                 .c_str());
        return false;
    }
    // A sum of medians, one per pass. It is not the median of the frames' totals, because the
    // middle sample of one pass may come from another frame than that of the next.
    double sum = 0;
    for (std::size_t i = 0; i < clock.Spans.size(); ++i) {
        const double ms = Median(clock.Spans[i]);
        AState.counters[ANames[i] + "_ms"] = ms;
        sum += ms;
        if (clock.Finish && i < clock.Brackets.size()) {
            AState.counters[ANames[i] + "_finish_ms"] = Median(clock.Brackets[i]);
            const double cpu = Median(clock.BracketCpu[i]);
            AState.counters[ANames[i] + "_finish_cpu_ms"] = cpu;
            // The CPU time is what is kept for the ratios, not the wall time of the bracket. With
            // several rasteriser threads the two differ, and the whole-frame ratios are built on
            // CPU time too.
            PassTimes()[AKey][ANames[i]] = cpu;
        }
    }
    AState.counters["gpu_sum_ms"] = sum;
    AState.counters["frame_ms"] = Median(frames);
    // Position 0 is the terrain in each table of names passed to this function, and its count is
    // the number of indices drawn.
    AState.counters["terrain_indices"] = double(clock.Calls[0]);
    return true;
}

// RenderManual frames with every GL call of the frame timed on the GPU (see TimePasses), and the
// list collection on the CPU. The glFinish brackets of BM_DemoFrameMainPass/1..3 and
// BM_DemoFrameReadBack check the same spans. Argument 1 adds the glFinish brackets around every
// call ("_finish_ms").
void BM_DemoFramePasses(benchmark::State& AState) {
    TDemoScene scene;
    // One sample per frame, added by the callback that runs after the frame's time has been taken.
    // The list collection measured there is an extra one, on top of whatever RenderManual does
    // itself.
    std::vector<double> lists;
    // The engine's order: terrain, sky (after the opaque terrain), menu (G-buffer), composite,
    // FXAA, read-back.
    const bool timed = TimePasses(
        AState, "frame", {"terrain", "sky", "layer", "composite", "fxaa", "readback"}, AState.range(0) == 1,
        [&] { scene.Frame(); },
        [&] {
            const auto listStart = std::chrono::steady_clock::now();
            scene.Viewport().CollectRenderingList();
            lists.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - listStart)
                    .count());
        });
    // The list's median is reported only if the pass table was valid; otherwise the benchmark has
    // already been marked as failed.
    if (timed)
        AState.counters["list_cpu_ms"] = Median(lists);
}
BENCHMARK(BM_DemoFramePasses)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// CPU time (ms) per thread of this process with its name, from /proc (schedstat counts in
// nanoseconds, where stat's clock ticks would round a mostly sleeping thread to nothing).
std::map<int, std::pair<std::string, double>> ThreadTimes() {
    std::map<int, std::pair<std::string, double>> times;
    // The kernel lists one directory per thread, named by its thread id, which becomes the key of
    // the map. Two snapshots can therefore be matched thread by thread even when threads share a
    // name.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm"), schedstat(entry.path() / "schedstat");
        std::string name;
        std::getline(comm, name);
        double running = 0;
        // A thread can end between the listing and the reading. Its file then yields no number and
        // the thread is left out. The first number in schedstat is the time spent running.
        if (!(schedstat >> running))
            continue;
        times[std::stoi(entry.path().filename().string())] = {name, running / 1e6};
    }
    return times;
}

// The viewport's own 60-fps clock for two seconds: frames rendered (the read-backs counted), the
// rate reached, and the CPU time of the threads other than the main one and the rasteriser's.
void BM_DemoFrameClock(benchmark::State& AState) {
    TDemoScene scene;
    for (auto _ : AState) {
        // Used here as a counter of the frame's calls. Finish stays false, because waiting after
        // each draw would slow down the very rate being measured.
        TPassClock clock;
        // Taken before the viewport's clock starts. A thread that appears later is missing here,
        // and the comparison below then counts its whole running time.
        const auto before = ThreadTimes();
        scene.Viewport().SetUseFixedFrameRate(true);
        scene.Viewport().FrameClock()->SetActive(true);
        const auto start = std::chrono::steady_clock::now();
        std::size_t frames = 0;
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
            // The loop asks for no frame itself. It gives the main thread the chance to run the
            // work queued for it, with a 5 ms limit passed on each turn so that the two-second
            // check above is made often enough.
            CheckSynchronize(5);
            // Six timed calls make a complete frame: terrain, sky, menu, composite, FXAA and
            // read-back. A frame that has got less far is left to grow. Once one is complete,
            // EndFrame empties the queries and the counting starts again from zero.
            frames += clock.Used / 2 >= 6 ? 1 : 0;
            if (clock.Used / 2 >= 6)
                clock.EndFrame();
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        scene.Viewport().FrameClock()->SetActive(false);
        scene.Viewport().SetUseFixedFrameRate(false);
        const auto after = ThreadTimes();
        double clockCpu = 0, mainCpu = 0, othersCpu = 0;
        std::string clockName;
        // On Linux the main thread's id equals the process id, which is how it is told apart from
        // the other threads below.
        const int self = int(getpid());
        int others = 0;
        for (const auto& [tid, entry] : after) {
            const auto was = before.find(tid);
            // CPU time spent between the snapshots. A thread at 120 ms before and 150 ms after
            // spent 30 ms; one not seen before is measured from zero.
            const double spent = entry.second - (was == before.end() ? 0 : was->second.second);
            if (tid == self) {
                mainCpu = spent;
                continue;
            }
            // The llvmpipe driver's rasteriser threads are recognised by the start of their name.
            // They carry the drawing itself, which would hide the small cost of the clock, so they
            // enter neither the count nor the sums.
            if (entry.first.rfind("llvmpipe", 0) == 0)
                continue;
            ++others;
            othersCpu += spent;
            if (spent > clockCpu) {
                clockCpu = spent;
                clockName = entry.first;
            }
        }
        // The clock's thread is unnamed: the busiest thread besides the main one and the
        // rasteriser's bounds its CPU time from above, the sum of all of them bounds it again.
        AState.SetLabel("busiest other thread: " + clockName);
        AState.counters["other_threads"] = others;
        AState.counters["frames"] = double(frames);
        AState.counters["fps"] = double(frames) / seconds;
        // The viewport's own idea of its rate, reported beside the rate counted here so the two
        // can be compared.
        AState.counters["viewport_fps"] = scene.Viewport().FPS();
        AState.counters["clock_thread_cpu_ms_per_s"] = clockCpu / seconds;
        AState.counters["other_threads_cpu_ms_per_s"] = othersCpu / seconds;
        AState.counters["main_cpu_ms_per_s"] = mainCpu / seconds;
    }
}
// One iteration is enough, since the body itself runs for two seconds and divides by the time that
// really passed.
BENCHMARK(BM_DemoFrameClock)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------------------------
// The raw-GL floors: the demo's picture drawn with plain GL, shaders and buffers of their own,
// built before timing from the data the demo's form holds (the terrain's vertices, heights and
// two texture layers with their height bands and tiling, the light, the procedural sky's
// settings, the menu's painted picture, the camera). BM_FloorFiveTargets draws it the way the
// engine does, into a G-buffer (albedo, position and normal for the opaque terrain and sky; a
// weighted accumulation and an alpha target for the translucent menu) with a composite and an
// FXAA quad; BM_FloorSingleTarget draws it forward into one colour target, the menu blended over,
// then the same FXAA quad. Both read back like the engine (rows top to bottom, BGRA). Before
// timing, each compares its read-back with the engine's frame and skips with an error if the
// pictures differ beyond PICTURE_MEAN_LIMIT over the frame or PICTURE_REGION_LIMIT in any cell
// of a PICTURE_CELLS x PICTURE_CELLS grid (mean absolute difference per channel, 0..255).

constexpr double PICTURE_MEAN_LIMIT = 0.5;
// The cell limit catches a local fault that the mean would hide. If one of the 64 cells is off by
// 10 on average, the frame's mean rises by only about 10 / 64 = 0.16, well inside its limit, while
// that cell is far beyond 2.0.
constexpr double PICTURE_REGION_LIMIT = 2.0;
constexpr int PICTURE_CELLS = 8;

// Both values start at -1, meaning that nothing was compared yet. Within() demands a mean of at
// least zero, so a result that was never filled in does not pass as a match.
struct TPictureDifference {
    double Mean = -1, WorstCell = -1;
    bool Within() const {
        return Mean >= 0 && Mean <= PICTURE_MEAN_LIMIT && WorstCell <= PICTURE_REGION_LIMIT;
    }
};

// Two BGRA pictures of WIDTH x HEIGHT, rows in the same order.
TPictureDifference ComparePictures(const std::uint8_t* AOurs, const std::uint8_t* ATheirs) {
    // Sums the absolute channel differences over the frame and per grid cell in one pass, then
    // divides. Both pictures must hold WIDTH * HEIGHT * 4 bytes without row padding; nothing here
    // checks that.
    std::vector<double> cells(std::size_t(PICTURE_CELLS) * PICTURE_CELLS, 0);
    std::vector<std::size_t> counts(cells.size(), 0);
    double total = 0;
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x) {
            const std::size_t at = (std::size_t(y) * WIDTH + std::size_t(x)) * 4;
            double d = 0;
            // Three of the four bytes are compared: blue, green and red. Alpha is left out, so
            // pictures that differ only there count as equal.
            for (int c = 0; c < 3; ++c)
                d += std::abs(int(AOurs[at + std::size_t(c)]) - int(ATheirs[at + std::size_t(c)]));
            // Integer arithmetic maps the pixel to its cell. The last pixel, x = 748 and y = 533,
            // gives 748 * 8 / 749 = 7 and 533 * 8 / 534 = 7, hence cell 63. Neither dimension
            // divides by eight, so the cells differ slightly in size and each needs its own count.
            const std::size_t cell = std::size_t(y * PICTURE_CELLS / HEIGHT) * PICTURE_CELLS +
                                     std::size_t(x * PICTURE_CELLS / WIDTH);
            cells[cell] += d;
            counts[cell] += 3;
            total += d;
        }
    TPictureDifference result;
    result.Mean = total / (double(WIDTH) * HEIGHT * 3);
    // Replaces the -1 marker before the maximum is taken. An empty cell would contribute 0 instead
    // of dividing by zero.
    result.WorstCell = 0;
    for (std::size_t i = 0; i < cells.size(); ++i)
        result.WorstCell = std::max(result.WorstCell, counts[i] ? cells[i] / double(counts[i]) : 0);
    return result;
}

// The shaders of both floors; GBUFFER is defined for the five-target one.
constexpr const char* TERRAIN_VS = R"(
layout(location = 0) in vec3 a_Position;
layout(location = 1) in vec3 a_Normal;
layout(location = 2) in vec2 a_TexCoord;
uniform mat4 u_ModelViewProjection;
uniform mat4 u_Model;
uniform mat4 u_ModelInverse;
out vec3 v_World;
out vec3 v_Normal;
out vec2 v_TexCoord;
out float v_Height;
void main() {
  vec4 p = vec4(a_Position, 1.0);
  v_World = (u_Model * p).xyz;
  v_Normal = normalize(a_Normal * mat3(u_ModelInverse));
  v_TexCoord = a_TexCoord;
  v_Height = a_Position.y;
  gl_Position = u_ModelViewProjection * p;
}
)";

// Two layers, each in full inside its height band and fading out over the transitions beside it;
// one point light with its attenuation, Lambert shading.
constexpr const char* TERRAIN_FS = R"(
in vec3 v_World;
in vec3 v_Normal;
in vec2 v_TexCoord;
in float v_Height;
uniform sampler2D u_Layer[2];
uniform vec4 u_Band[2];
uniform vec2 u_Tiling[2];
uniform vec3 u_LightPosition;
uniform vec3 u_LightDiffuse;
uniform vec3 u_Ambient;
uniform vec3 u_Attenuation;
float bandWeight(vec4 b) {
  float h = v_Height;
  if (h <= b.x && h >= b.y)
    return 1.0;
  float w = 0.0;
  if (h <= b.x + b.z && h >= b.x)
    w = 1.0 - abs(b.x - h) / max(b.z, 1e-5);
  if (h >= b.y - b.w && h <= b.y)
    w = 1.0 - abs(b.y - h) / max(b.w, 1e-5);
  return w;
}
#ifdef GBUFFER
layout(location = 0) out vec4 o_Albedo;
layout(location = 1) out vec4 o_Position;
layout(location = 2) out vec4 o_Normal;
#else
layout(location = 0) out vec4 o_Colour;
#endif
void main() {
  vec4 base = vec4(0.0);
  for (int i = 0; i < 2; ++i) {
    float w = bandWeight(u_Band[i]);
    if (w != 0.0)
      base += w * texture(u_Layer[i], fract(v_TexCoord * u_Tiling[i]));
  }
  vec3 toLight = u_LightPosition - v_World;
  float d = length(toLight);
  float attenuation = 1.0 / (u_Attenuation.x + u_Attenuation.y * d + u_Attenuation.z * d * d);
  float diffuse = max(0.0, dot(v_Normal, toLight / d)) * attenuation;
  vec4 colour = vec4(clamp(attenuation, 0.0, 1.0) * (u_Ambient + u_LightDiffuse * diffuse) * base.rgb, base.a);
#ifdef GBUFFER
  o_Albedo = colour;
  o_Position = vec4(v_World, gl_FragCoord.z);
  o_Normal = vec4(v_Normal, 0.0);
#else
  o_Colour = colour;
#endif
}
)";

// The sky needs no normal, so attribute 1 of the shared mesh layout is not declared. The world
// position is handed on because the fragment shader builds the view direction from it and the eye.
// The text has no version line; Program puts that in front.
constexpr const char* SKY_VS = R"(
layout(location = 0) in vec3 a_Position;
layout(location = 2) in vec2 a_TexCoord;
uniform mat4 u_ModelViewProjection;
uniform mat4 u_Model;
out vec3 v_World;
out vec2 v_TexCoord;
void main() {
  vec4 p = vec4(a_Position, 1.0);
  v_World = (u_Model * p).xyz;
  v_TexCoord = a_TexCoord;
  gl_Position = u_ModelViewProjection * p;
}
)";

// The scattering sky: the sun's direction, the air's extinction and the tone curve's white are
// worked out once on the CPU; per pixel the in-scattered light, the sun disc with the crescent's
// shadow, the stars, the clouds (skipped when the sun leaves them no weight) and the tone curve.
constexpr const char* SKY_FS = R"(
in vec3 v_World;
in vec2 v_TexCoord;
uniform vec3 u_Eye;
uniform vec3 u_SunDirection;
uniform vec3 u_ShadowDirection;
uniform vec3 u_BetaR;
uniform vec3 u_BetaM;
uniform vec3 u_WhiteScale;
uniform vec4 u_SunTerms;    // sun fade, sun intensity, in-scatter mix, output exponent
uniform vec4 u_Scattering;  // Rayleigh zenith length, Mie zenith length, Mie g, sun diameter
uniform vec4 u_Moon;        // crescent, moon surface, exposure, cloud weight
uniform vec4 u_Stars;       // density, probability, size, spark
uniform vec4 u_StarColour;  // rgb, brightness
uniform vec4 u_Clouds;      // rgb * alpha, frequency
uniform vec2 u_CloudShape;  // amplitude, iterations
uniform vec2 u_Resolution;
uniform vec4 u_Diffuse;
const float PI = 3.141592653589793;
const vec3 UP = vec3(0.0, -1.0, 0.0);
float hash(vec3 p) {
  return fract(sin(p.x * 15.32758341 + p.y * 39.786792357 + p.z * 59.4583127 + 7.5312) * 43758.236237153) - 0.5;
}
float corner(vec3 i, vec3 f, vec3 o) {
  int h = int(1e4 * hash(i + o)) & 15;
  vec3 p = f - o;
  float u = h < 8 ? p.x : p.y;
  float v = h < 4 ? p.y : ((h == 12 || h == 14) ? p.x : p.z);
  return ((h & 1) == 0 ? u : -u) + ((h & 2) == 0 ? v : -v);
}
float noise(vec3 p) {
  vec3 i = floor(p);
  vec3 f = p - i;
  vec3 s = f * f * f * (f * (6.0 * f - 15.0) + 10.0);
  float x00 = mix(corner(i, f, vec3(0, 0, 0)), corner(i, f, vec3(1, 0, 0)), s.x);
  float x10 = mix(corner(i, f, vec3(0, 1, 0)), corner(i, f, vec3(1, 1, 0)), s.x);
  float x01 = mix(corner(i, f, vec3(0, 0, 1)), corner(i, f, vec3(1, 0, 1)), s.x);
  float x11 = mix(corner(i, f, vec3(0, 1, 1)), corner(i, f, vec3(1, 1, 1)), s.x);
  return mix(mix(x00, x10, s.y), mix(x01, x11, s.y), s.z);
}
float random(vec2 p) {
  return fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453123);
}
float starLight(vec2 uv) {
  float size = u_Stars.x, probability = u_Stars.y;
  vec2 q = uv * u_Resolution;
  q = q + q * sin(uv);
  vec2 cell = floor(q / size);
  float r0 = random(cell);
  if (r0 > probability) {
    vec2 centre = size * cell + vec2(size * 0.5, size * 0.5);
    float t = (0.9 + 0.2 * sin(8.0 + (r0 - probability) / (1.0 - probability) * 45.0)) * u_Stars.z;
    float d = smoothstep(0.0, u_Stars.w, distance(q, centre) / (0.5 * size));
    return (1.0 - clamp(d, 0.0, 1.0)) * t / abs(q.y - centre.y) * t / abs(q.x - centre.x);
  }
  if (random(uv / 20.0) > 0.996) {
    float r = random(uv);
    return r * (0.85 * sin(r * 5.0 + 720.0 * r) + 0.95) * u_StarColour.w;
  }
  return 0.0;
}
vec3 filmic(vec3 x) {
  return ((x * (0.15 * x + 0.05) + 0.004) / (x * (0.15 * x + 0.5) + 0.06)) - 0.02 / 0.3;
}
#ifdef GBUFFER
layout(location = 0) out vec4 o_Albedo;
layout(location = 1) out vec4 o_Position;
layout(location = 2) out vec4 o_Normal;
#else
layout(location = 0) out vec4 o_Colour;
#endif
void main() {
  vec3 view = normalize(v_World - u_Eye);
  float viewAngle = max(0.0, dot(UP, view));
  float zenith = acos(viewAngle);
  float denominator = cos(zenith) + 0.15 * pow(93.885 - ((zenith * 180.0) / PI), -1.253);
  vec3 extinction = exp(-(u_BetaR * (u_Scattering.x / denominator) + u_BetaM * (u_Scattering.y / denominator)));
  float cosTheta = dot(view, u_SunDirection);
  float rayleigh = (3.0 / (16.0 * PI)) * (1.0 + pow(cosTheta * 0.5 + 0.5, 2.0));
  float g = u_Scattering.z;
  float mie = (1.0 / (4.0 * PI)) * ((1.0 - g * g) / pow(1.0 - 2.0 * g * cosTheta + g * g, 1.5));
  float sunE = u_SunTerms.y;
  vec3 ratio = (u_BetaR * rayleigh + u_BetaM * mie) / (u_BetaR + u_BetaM);
  vec3 inScatter = pow(sunE * ratio * (1.0 - extinction), vec3(1.5));
  inScatter *= mix(vec3(1.0), pow(sunE * ratio * extinction, vec3(0.5)), u_SunTerms.z);
  float k = cos(u_Scattering.w);
  float disc = smoothstep(k, k + 0.00002, cosTheta);
  if (disc > 0.0 && abs(u_Moon.x) > 0.0001) {
    if (u_Moon.y > 0.0) {
      float s = noise(v_World);
      disc *= 1.0 - clamp(smoothstep(s, s + 1.0, u_Moon.y), 0.0, 1.0);
    }
    float k2 = cos(u_Scattering.w * 0.98);
    float shadow = disc * u_Moon.x * 0.005;
    float m = smoothstep(k2, k2 + 0.00002, dot(view, u_ShadowDirection));
    disc = (u_Moon.x > 0.0 ? mix(disc, 0.0, m) : mix(0.0, disc, m)) + shadow;
  }
  vec3 colour = (inScatter + 0.1 * extinction + sunE * 19000.0 * extinction * disc) * 0.04 +
                vec3(0.0, 0.001, 0.0025) * 0.3;
  if (viewAngle > 0.0 && u_Stars.x >= 1.0 && u_Stars.z >= 0.0001) {
    float v = starLight(v_TexCoord);
    colour += v * v * u_StarColour.rgb * viewAngle;
  }
  if (u_Moon.w > 0.0) {
    float sum = 0.0, frequency = u_Clouds.w, amplitude = u_CloudShape.x;
    for (int i = 0; i < int(u_CloudShape.y); ++i) {
      sum += noise(v_World * frequency) * amplitude;
      amplitude *= 0.5;
      frequency *= 2.0;
    }
    colour += u_Clouds.rgb * sum * u_Moon.w;
  }
  vec3 sky = pow(filmic(u_Moon.z * colour) * u_WhiteScale, vec3(u_SunTerms.w));
  vec4 albedo = vec4(sky, 1.0) * u_Diffuse;
#ifdef GBUFFER
  o_Albedo = albedo;
  o_Position = vec4(v_World, gl_FragCoord.z);
  o_Normal = vec4(0.0);
#else
  o_Colour = albedo;
#endif
}
)";

// Uses the same attribute locations as the other meshes: position at 0, texture coordinate at 2.
// One text serves both floors, as the choice of outputs is made in the fragment shader alone.
constexpr const char* MENU_VS = R"(
layout(location = 0) in vec3 a_Position;
layout(location = 2) in vec2 a_TexCoord;
uniform mat4 u_ModelViewProjection;
out vec2 v_TexCoord;
void main() {
  v_TexCoord = a_TexCoord;
  gl_Position = u_ModelViewProjection * vec4(a_Position, 1.0);
}
)";

// The menu's picture, translucent: accumulated for the composite, or blended straight over with
// the composite's saturation of translucent colour.
constexpr const char* MENU_FS = R"(
in vec2 v_TexCoord;
uniform sampler2D u_Picture;
uniform vec3 u_Colour;
uniform float u_Saturation;
#ifdef GBUFFER
layout(location = 0) out vec4 o_Accum;
layout(location = 1) out vec4 o_Alpha;
#else
layout(location = 0) out vec4 o_Colour;
#endif
void main() {
  vec4 c = texture(u_Picture, fract(v_TexCoord));
  c.rgb *= u_Colour;
  if (c.a < 0.003)
    discard;
#ifdef GBUFFER
  o_Accum = vec4(c.rgb * c.a, c.a);
  o_Alpha = vec4(c.a);
#else
  vec3 grey = vec3(dot(c.rgb, vec3(0.2125, 0.7154, 0.0721)));
  o_Colour = vec4(mix(grey, c.rgb, u_Saturation), c.a);
#endif
}
)";

// Makes one triangle from the vertex number, with no vertex data: vertices 0, 1 and 2 land at (-1,
// -1), (3, -1) and (-1, 3). That triangle covers the whole viewport, and what lies outside is
// clipped, so the quad passes draw three vertices.
constexpr const char* QUAD_VS = R"(
void main() {
  vec2 p = vec2(float((gl_VertexID & 1) << 2) - 1.0, float((gl_VertexID & 2) << 1) - 1.0);
  gl_Position = vec4(p, 0.0, 1.0);
}
)";

// The translucent accumulation over the opaque albedo, the translucent colour saturated.
constexpr const char* COMPOSITE_FS = R"(
uniform sampler2D u_Albedo, u_Accum, u_Alpha;
uniform float u_Saturation;
out vec4 o_Colour;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec3 colour = texelFetch(u_Albedo, p, 0).rgb;
  vec4 accum = texelFetch(u_Accum, p, 0);
  if (accum.a > 1e-8) {
    float alpha = texelFetch(u_Alpha, p, 0).r;
    vec3 c = accum.rgb / accum.a;
    c = mix(vec3(dot(c, vec3(0.2125, 0.7154, 0.0721))), c, u_Saturation);
    colour = colour * (1.0 - alpha) + c * alpha;
  }
  o_Colour = vec4(colour, 1.0);
}
)";

// FXAA: the luma of the four diagonal neighbours gives the edge's direction, two and four taps
// along it, the four-tap blend kept unless it leaves the neighbourhood's luma range.
constexpr const char* FXAA_FS = R"(
uniform sampler2D u_Input;
uniform vec2 u_Texel;
out vec4 o_Colour;
const vec3 LUMA = vec3(0.299, 0.587, 0.114);
void main() {
  vec2 uv = gl_FragCoord.xy * u_Texel;
  vec3 nw = texture(u_Input, uv - u_Texel).rgb;
  vec3 ne = texture(u_Input, uv + vec2(u_Texel.x, -u_Texel.y)).rgb;
  vec3 sw = texture(u_Input, uv + vec2(-u_Texel.x, u_Texel.y)).rgb;
  vec3 se = texture(u_Input, uv + u_Texel).rgb;
  vec3 m = texture(u_Input, uv).rgb;
  float lnw = dot(nw, LUMA), lne = dot(ne, LUMA), lsw = dot(sw, LUMA), lse = dot(se, LUMA), lm = dot(m, LUMA);
  float lmin = min(lm, min(min(lnw, lne), min(lsw, lse)));
  float lmax = max(lm, max(max(lnw, lne), max(lsw, lse)));
  vec2 dir = vec2(-((lnw + lne) - (lsw + lse)), (lnw + lsw) - (lne + lse));
  float reduce = max((lnw + lne + lsw + lse) * (0.25 / 8.0), 1.0 / 128.0);
  dir = clamp(dir / (min(abs(dir.x), abs(dir.y)) + reduce), vec2(-8.0), vec2(8.0)) * u_Texel;
  vec4 a = 0.5 * (texture(u_Input, uv + dir * (1.0 / 3.0 - 0.5)) + texture(u_Input, uv + dir * (2.0 / 3.0 - 0.5)));
  vec4 b = a * 0.5 + 0.25 * (texture(u_Input, uv - dir * 0.5) + texture(u_Input, uv + dir * 0.5));
  float lb = dot(b.rgb, LUMA);
  o_Colour = (lb < lmin || lb > lmax) ? a : b;
}
)";

// Compiles and links one floor program. The shader texts carry no version line, because GLSL wants
// it ahead of everything else and the GBUFFER definition has to follow it directly. A compile or
// link failure throws, the former with the driver's log.
GLuint Program(const char* AVertex, const char* AFragment, bool AGBuffer) {
    const std::string prefix = std::string("#version 430\n") + (AGBuffer ? "#define GBUFFER\n" : "");
    auto compile = [&](GLenum AType, const char* AText) {
        const GLuint shader = glCreateShader(AType);
        // The GL joins the strings in order, so the prefix comes first. A null length array means
        // that both are zero-terminated.
        const char* texts[2] = {prefix.c_str(), AText};
        glShaderSource(shader, 2, texts, nullptr);
        glCompileShader(shader);
        GLint ok = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            char log[2048];
            glGetShaderInfoLog(shader, sizeof log, nullptr, log);
            throw Exception(std::string("floor shader: ") + log);
        }
        return shader;
    };
    const GLuint program = glCreateProgram();
    const GLuint vs = compile(GL_VERTEX_SHADER, AVertex), fs = compile(GL_FRAGMENT_SHADER, AFragment);
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // Deleting an attached shader only marks it; it goes away together with the program. Deleting
    // the program later is therefore enough.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked)
        throw Exception("a floor program does not link");
    return program;
}

// A picture as a texture sampled like the engine's: linear, no mipmaps; AWrap at the edges.
GLuint Texture(const TBitmap& ABitmap, GLenum AWrap) {
    // Uploads the bitmap into a texture with a single level. The texture stays bound to whichever
    // unit is active, so callers must set the bindings they need before drawing.
    GLuint texture;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, ABitmap.Width(), ABitmap.Height());
    // Unpack settings are context state that earlier code may have changed. They are set here so
    // that the rows are read as tightly packed, four bytes to a pixel.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, ABitmap.Width(), ABitmap.Height(), GL_BGRA, GL_UNSIGNED_BYTE,
                    ABitmap.Bits().data());
    // A new texture's default filter expects mipmaps. With only one level stored, it would count
    // as incomplete and could not be sampled, so the plain linear filter is required.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GLint(AWrap));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GLint(AWrap));
    const GLfloat transparent[4] = {0, 0, 0, 0};
    glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, transparent);
    return texture;
}

// A frame-sized texture with one level, used for colour and for depth alike. Clamping matters to
// FXAA, which samples neighbours one texel and more away: at the picture's border it reads the
// edge colour again instead of wrapping to the opposite side.
GLuint Target(GLenum AFormat) {
    GLuint texture;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexStorage2D(GL_TEXTURE_2D, 1, AFormat, WIDTH, HEIGHT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

// A mesh in one vertex array: positions, normals and texture coordinates interleaved.
struct TFloorMesh {
    // Holds GL names without a destructor, so Free must be called while the context is current.
    // Copies would share the same buffers, and freeing one would take them from the other.
    GLuint Array = 0, Buffers[2] = {0, 0};
    GLsizei Count = 0;
    GLenum IndexType = GL_UNSIGNED_INT;

    // The mesh's vertices and indices: its own data, or its definition's buffers (a static mesh
    // keeps them there).
    void Load(const Vantrel::TVantrelMesh& AMesh) {
        // Copies the engine's mesh into plain vectors and hands them to the other overload. The
        // mesh's own buffers are tried first; when they hold no vertices and the definition has
        // both a vertex and an index source, the pair is taken from there, so the indices always
        // belong to the vertices.
        const TVertexBuffer* vertices = &AMesh.MeshData()->VertexBuffer();
        const TIndexBuffer* indices = &AMesh.MeshData()->IndexBuffer();
        if (vertices->Length() == 0)
            if (const Vantrel::TMeshDef* def = AMesh.GetMeshDef();
                def && def->GetVertexSource() && def->GetIndexSource()) {
                vertices = def->GetVertexSource();
                indices = def->GetIndexSource();
            }
        if (vertices->Length() == 0 || indices->Length() == 0)
            throw Exception("a mesh of the demo has no vertices for the floor");
        std::vector<float> interleaved;
        // Eight floats per vertex: three for the position, three for the normal, two for the
        // texture coordinate. The stride of 32 bytes and the offsets in the second overload depend
        // on this order.
        interleaved.reserve(std::size_t(vertices->Length()) * 8);
        for (int i = 0; i < vertices->Length(); ++i) {
            const TPoint3D p = vertices->GetVertex(i);
            const TPoint3D n = vertices->GetNormal(i);
            const TPointF t = vertices->GetTexCoord(0, i);
            interleaved.insert(interleaved.end(), {p.X, p.Y, p.Z, n.X, n.Y, n.Z, t.X, t.Y});
        }
        std::vector<std::uint32_t> order;
        order.reserve(std::size_t(indices->Length()));
        for (int i = 0; i < indices->Length(); ++i)
            order.push_back(indices->GetIndex(i));
        Load(interleaved, order);
    }
    void Load(const std::vector<float>& AVertices, const std::vector<std::uint32_t>& AIndices) {
        // The vertex array is bound first, because it remembers the element buffer and the
        // attribute pointers set while it is bound. Draw then needs only the array.
        glGenVertexArrays(1, &Array);
        glBindVertexArray(Array);
        glGenBuffers(2, Buffers);
        glBindBuffer(GL_ARRAY_BUFFER, Buffers[0]);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(AVertices.size() * 4), AVertices.data(), GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, Buffers[1]);
        // Sixteen-bit indices where the vertices allow, as the engine sends them.
        const bool narrow = AVertices.size() / 8 <= 65536;
        // Up to 65,536 vertices the highest possible index is 65,535, which still fits into 16
        // bits. The size of the buffer and IndexType must follow the same choice, or Draw would
        // read the indices with the wrong width.
        if (narrow) {
            std::vector<std::uint16_t> shorts(AIndices.begin(), AIndices.end());
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(shorts.size() * 2), shorts.data(),
                         GL_STATIC_DRAW);
        } else {
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(AIndices.size() * 4), AIndices.data(),
                         GL_STATIC_DRAW);
        }
        IndexType = narrow ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
        for (GLuint i = 0; i < 3; ++i)
            glEnableVertexAttribArray(i);
        // Positions start at byte 0, normals at byte 12 and texture coordinates at byte 24 of a
        // 32-byte vertex. The attribute numbers are the layout locations written in the floor
        // shaders.
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 32, nullptr);
        glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(12));
        glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(24));
        // Unbound before returning, so that a later element-buffer binding does not change this
        // array.
        glBindVertexArray(0);
        Count = GLsizei(AIndices.size());
    }
    void Draw() const {
        glBindVertexArray(Array);
        glDrawElements(GL_TRIANGLES, Count, IndexType, nullptr);
    }
    void Free() {
        glDeleteVertexArrays(1, &Array);
        glDeleteBuffers(2, Buffers);
    }
};

// A matrix as GLSL reads it (the engine's row-vector products become column-vector ones).
void SetMatrix(GLuint AProgram, const char* AName, const TMatrix3D& AMatrix) {
    // The sixteen floats are taken from m11 onwards and passed without transposing. GLSL reads
    // them as columns, so a stored row becomes a column, and the engine's v * M becomes M * v in
    // the shader. The program must be in use when this is called.
    glUniformMatrix4fv(glGetUniformLocation(AProgram, AName), 1, GL_FALSE, &AMatrix.m11);
}

// The sky's terms that depend on its settings alone, as the engine's sky shader works them out
// per vertex.
struct TSkyTerms {
    // Worked out once in double precision and stored as floats for the uniforms. Doing it here
    // keeps these terms out of the per-pixel work of the floor's sky shader.
    TPoint3D SunDirection, ShadowDirection, BetaR, BetaM, WhiteScale;
    float SunFade = 0, SunIntensity = 0, InScatterMix = 0, Exponent = 0;

    TSkyTerms(const Vantrel::TSkyBoxShaderData& AData, const TPoint3D& AEye) {
        const double pi = 3.141592653589793;
        // Both angles shift with the eye's position divided by the resolution, so the resolution's
        // X and Y must not be zero. TFloor writes the frame's size into the settings before it
        // builds this object.
        const double theta = pi * (AData.Inclination - AEye.Y / AData.Resolution.Y - 0.5);
        const double phi = 2 * pi * (AData.Azimuth - AEye.X / AData.Resolution.X - 0.5);
        // The sun stands 400,000 units away whatever the angles are. Up is negative Y here, as in
        // the shader's UP constant, so a sun above the horizon has a negative second component.
        const double sun[3] = {400000.0 * std::cos(phi), -400000.0 * std::sin(phi) * std::sin(theta),
                               -400000.0 * std::sin(phi) * std::cos(theta)};
        // With the sun at or below the horizon, sun[1] is zero or positive, the clamp gives 0 and
        // fade is 1. Straight overhead sun[1] is -400,000, exp(-0.889) is about 0.41, and fade
        // falls to that value.
        const double fade = 1.0 - std::clamp(1.0 - std::exp(sun[1] / 450000.0), 0.0, 1.0);
        const auto normal = [](double AX, double AY, double AZ) {
            const double length = std::sqrt(AX * AX + AY * AY + AZ * AZ);
            return TPoint3D{float(AX / length), float(AY / length), float(AZ / length)};
        };
        SunDirection = normal(sun[0], sun[1], sun[2]);
        // The crescent's shadow is aimed at a point beside the sun. An offset of 1 moves that
        // point by 40,000 units, a tenth of the sun's distance, which turns the direction by
        // roughly six degrees.
        ShadowDirection =
            normal(sun[0] + 40000.0 * AData.CrescentOfs.X, sun[1] + 40000.0 * AData.CrescentOfs.Y, sun[2]);
        const double n = AData.RefractiveIndex, d = AData.DepolarizationFactor;
        const double primaries[3] = {AData.Primaries.X, AData.Primaries.Y, AData.Primaries.Z};
        const double k[3] = {AData.MieKCoefficient.X, AData.MieKCoefficient.Y, AData.MieKCoefficient.Z};
        double betaR[3], betaM[3];
        for (int i = 0; i < 3; ++i) {
            const double lambda = primaries[i];
            // The fourth power of the wavelength sits in the divisor, so halving a wavelength
            // scatters sixteen times as much. The last factor lowers the strength by 1 - fade,
            // which means the full Rayleigh value applies when the sun is at or below the horizon.
            betaR[i] = (8.0 * std::pow(pi, 3.0) * std::pow(n * n - 1.0, 2.0) * (6.0 + 3.0 * d)) /
                       (3.0 * AData.NumMolecules * std::pow(lambda, 4.0) * (6.0 - 7.0 * d)) *
                       (AData.Rayleigh - (1.0 - fade));
            const double c = 0.2 * AData.Turbidity * 10e-18;
            betaM[i] = 0.434 * c * pi * std::pow((2.0 * pi) / lambda, AData.MieV - 2.0) * k[i] *
                       AData.MieCoefficient;
        }
        BetaR = {float(betaR[0]), float(betaR[1]), float(betaR[2])};
        BetaM = {float(betaM[0]), float(betaM[1]), float(betaM[2])};
        const double x = AData.TonemapWeighting;
        // The same curve as filmic() in the sky's fragment shader, evaluated at the tone-map
        // weighting. Its reciprocal scales the shader's result so that an input of that size comes
        // out as 1. The two formulas must be changed together.
        const double white = ((x * (0.15 * x + 0.05) + 0.004) / (x * (0.15 * x + 0.5) + 0.06)) - 0.02 / 0.3;
        WhiteScale = {float(1 / white), float(1 / white), float(1 / white)};
        // The cosine of the angle between the sun and the upward direction, which is negative Y.
        // It is taken from the normalised direction, so it has to follow the line that sets
        // SunDirection.
        const double upDotSun = -SunDirection.Y;
        SunFade = float(fade);
        // For a positive steepness, the intensity falls as the sun sinks and reaches zero when its
        // angle from the zenith is pi / 1.95, about 92.3 degrees, slightly below the horizon.
        // Beyond that the exponential exceeds 1 and the maximum holds the result at zero.
        SunIntensity = float(AData.SunIntensityFactor *
                             std::max(0.0, 1.0 - std::exp(-((pi / 1.95 - std::acos(upDotSun)) /
                                                            AData.SunIntensityFalloffSteepness))));
        // Zero with the sun overhead and one with it on the horizon. Below the horizon the base is
        // larger than 1 and the fifth power would grow quickly, for example 1.5 to the fifth is
        // 7.6, so the value is clamped.
        InScatterMix = float(std::clamp(std::pow(1.0 - upDotSun, 5.0), 0.0, 1.0));
        // The output exponent moves between 1 / 1.2 = 0.83 for a fade of 0 and 1 / 2.4 = 0.42 for
        // a fade of 1.
        Exponent = float(1.0 / (1.2 + 1.2 * fade));
    }
};

// The demo's picture in raw GL.
class TFloor {
public:
    // Copies what the picture needs out of the scene once: meshes, textures, matrices, light and
    // sky settings. Matrices are fixed in the uniforms here, so the floor matches the engine only
    // while the camera and the objects stay where they are.
    explicit TFloor(TDemoScene& AScene) {
        TForm2& form = *AScene.Form;
        auto* terrain = form.VantrelTerrain1;
        auto* sky = form.VantrelSkyBox1;
        auto* layer = form.VantrelLayer3D1;
        auto* light = form.VantrelLight1;
        auto* material = form.VantrelTerrainMaterialSource1;
        const TMatrix3D view = form.VantrelCamera1->CameraMatrix();
        const TMatrix3D projection =
            AScene.Viewport().MainPassRenderer()->SharedContext()->CurrentProjectionMatrix();
        const TPoint3D eye = view.EyePosition();

        // The program arrays are indexed by the flag itself: element 1 holds the G-buffer variant,
        // element 0 the one for a single colour target. DrawOpaque and DrawMenu select with the
        // same flag.
        for (bool gbuffer : {true, false}) {
            FTerrainProgram[gbuffer] = Program(TERRAIN_VS, TERRAIN_FS, gbuffer);
            FSkyProgram[gbuffer] = Program(SKY_VS, SKY_FS, gbuffer);
            FMenuProgram[gbuffer] = Program(MENU_VS, MENU_FS, gbuffer);
        }
        // The quad programs exist in one variant, as both write a single colour and their texts do
        // not test GBUFFER.
        FComposite = Program(QUAD_VS, COMPOSITE_FS, false);
        FFxaa = Program(QUAD_VS, FXAA_FS, false);

        // The terrain: its mesh, its layers' pictures, bands and tiling, the light.
        FTerrain.Load(*terrain);
        // Products read from left to right in the engine's row-vector form: the mesh's own matrix
        // acts first, then the object's placement, and later the view and the projection.
        const TMatrix3D terrainModel = terrain->GetMeshMatrix() * terrain->AbsoluteMatrix();
        auto* pool = material->Bitmaps();
        // The shader's arrays, the band and tiling arrays and FLayers are sized for two layers.
        // Another count would leave entries unset or layers undrawn, so it is refused here.
        if (pool->Count() != 2)
            throw Exception("the floor draws a terrain of two layers");
        float bands[8], tiling[4];
        for (int i = 0; i < 2; ++i) {
            auto* entry = static_cast<Vantrel::TVantrelTerrainBitmap*>(pool->Items(i));
            // The layers' stored wrap is Clamp, which holds the edge texel at the tiles' edges.
            FLayers[i] = Texture(*entry->Bitmap(), GL_CLAMP_TO_EDGE);
            // The order is the one bandWeight reads. It takes the first value as the numerically
            // upper end and the second as the lower, and adds the third above and the fourth
            // below. For {0, -10, 2, 3} a height of -5 weighs 1, a height of 1 weighs 1 - 1/2 =
            // 0.5, and a height of 3 weighs 0.
            const float band[4] = {entry->GetMinHeight(), entry->GetMaxHeight(), entry->GetLowTransition(),
                                   entry->GetHighTransition()};
            std::copy_n(band, 4, bands + 4 * i);
            tiling[2 * i] = entry->TilingX();
            tiling[2 * i + 1] = entry->TilingY();
        }
        // The light's position in the world is where its matrix carries the origin.
        const TPoint3D lightPosition = TPoint3D{0, 0, 0} * light->AbsoluteMatrix();
        const TAlphaColorF lightColour = TAlphaColorF::Create(light->Color());
        const TAlphaColorF ambient = material->GetAmbientF(), diffuse = material->GetDiffuseF();
        const TAlphaColorF lightAmbient = light->GetAmbient();
        for (bool gbuffer : {true, false}) {
            const GLuint p = FTerrainProgram[gbuffer];
            glUseProgram(p);
            SetMatrix(p, "u_ModelViewProjection", terrainModel * view * projection);
            SetMatrix(p, "u_Model", terrainModel);
            // The shader multiplies the normal from the left with this inverse, which amounts to
            // using the inverse transpose. Normals then stay perpendicular to the surface even
            // when the model is scaled unevenly.
            SetMatrix(p, "u_ModelInverse", terrainModel.Inverse());
            // Texture units 0 and 1, where DrawOpaque binds the two layers.
            const GLint units[2] = {0, 1};
            glUniform1iv(glGetUniformLocation(p, "u_Layer"), 2, units);
            glUniform4fv(glGetUniformLocation(p, "u_Band"), 2, bands);
            glUniform2fv(glGetUniformLocation(p, "u_Tiling"), 2, tiling);
            glUniform3f(glGetUniformLocation(p, "u_LightPosition"), lightPosition.X, lightPosition.Y,
                        lightPosition.Z);
            const float intensity = light->GetIntensity();
            // Material colour, light colour and intensity are multiplied here, per channel,
            // because they are the same for the whole terrain. The ambient product below does not
            // include the intensity.
            glUniform3f(glGetUniformLocation(p, "u_LightDiffuse"), diffuse.R * lightColour.R * intensity,
                        diffuse.G * lightColour.G * intensity, diffuse.B * lightColour.B * intensity);
            glUniform3f(glGetUniformLocation(p, "u_Ambient"), ambient.R * lightAmbient.R,
                        ambient.G * lightAmbient.G, ambient.B * lightAmbient.B);
            glUniform3f(glGetUniformLocation(p, "u_Attenuation"), light->GetConstantAttenuation(),
                        light->GetLinearAttenuation(), light->GetQuadraticAttenuation());
        }

        // The sky: its cube and the settings of its scattering.
        FSky.Load(*sky);
        const TMatrix3D skyModel = sky->GetMeshMatrix() * sky->AbsoluteMatrix();
        // A copy of the material's settings, so replacing the resolution in the next line leaves
        // the engine's material untouched. TSkyTerms divides by that resolution, and the same size
        // goes to the shader.
        Vantrel::TSkyBoxShaderData settings = sky->SkyMaterial()->ShaderData();
        settings.Resolution = TVector3D::Create(float(WIDTH), float(HEIGHT), 0, 0);
        const TSkyTerms terms(settings, eye);
        for (bool gbuffer : {true, false}) {
            const GLuint p = FSkyProgram[gbuffer];
            glUseProgram(p);
            SetMatrix(p, "u_ModelViewProjection", skyModel * view * projection);
            SetMatrix(p, "u_Model", skyModel);
            const auto vec3 = [&](const char* AName, const TPoint3D& AValue) {
                glUniform3f(glGetUniformLocation(p, AName), AValue.X, AValue.Y, AValue.Z);
            };
            vec3("u_Eye", eye);
            vec3("u_SunDirection", terms.SunDirection);
            vec3("u_ShadowDirection", terms.ShadowDirection);
            vec3("u_BetaR", terms.BetaR);
            vec3("u_BetaM", terms.BetaM);
            vec3("u_WhiteScale", terms.WhiteScale);
            glUniform4f(glGetUniformLocation(p, "u_SunTerms"), terms.SunFade, terms.SunIntensity,
                        terms.InScatterMix, terms.Exponent);
            glUniform4f(glGetUniformLocation(p, "u_Scattering"), settings.RayleighZenithLength,
                        settings.MieZenithLength, settings.MieDirectionalG,
                        settings.SunAngularDiameterDegrees);
            // A weight of zero makes the shader skip its cloud loop. That happens without
            // iterations, with a practically transparent cloud colour, or when the sun's fade has
            // reached 1.
            const float clouds =
                settings.CloudIterations > 0 && settings.CloudColor.A > 0.0001f ? 1 - terms.SunFade : 0;
            // The third component is the exposure derived from the luminance: 1 gives log2(2) = 1,
            // and 0.5 gives log2(2 / 0.0625) = 5. A darker setting is thus exposed more strongly.
            glUniform4f(glGetUniformLocation(p, "u_Moon"), settings.CrescentMoon, settings.MoonSurface,
                        float(std::log2(2.0 / std::pow(double(settings.Luminance), 4.0))), clouds);
            glUniform4f(glGetUniformLocation(p, "u_Stars"), settings.StarDensity, settings.StarProbe,
                        settings.StarSize, settings.StarSpark);
            glUniform4f(glGetUniformLocation(p, "u_StarColour"), settings.StarColor.R, settings.StarColor.G,
                        settings.StarColor.B, settings.StarBrightness);
            const TAlphaColorF cloud = settings.CloudColor;
            // The colour is multiplied by its alpha in advance, which leaves the fourth component
            // free to carry the cloud frequency.
            glUniform4f(glGetUniformLocation(p, "u_Clouds"), cloud.R * cloud.A, cloud.G * cloud.A,
                        cloud.B * cloud.A, settings.CloudFrequency);
            glUniform2f(glGetUniformLocation(p, "u_CloudShape"), settings.CloudAmplitude,
                        float(settings.CloudIterations));
            glUniform2f(glGetUniformLocation(p, "u_Resolution"), float(WIDTH), float(HEIGHT));
            glUniform4f(glGetUniformLocation(p, "u_Diffuse"), settings.Diffuse.R, settings.Diffuse.G,
                        settings.Diffuse.B, settings.Diffuse.A);
        }

        // The menu: the layer's painted picture on its rectangle, centred on the layer.
        const float w = layer->Width(), h = layer->Height();
        // Four corners with eight floats each, in the layout TFloorMesh expects, starting at the
        // origin and going round by way of (w, 0), (w, h) and (0, h). The texture coordinates run
        // with x and y, and two triangles share the diagonal between corners 1 and 3.
        FMenu.Load({0, 0, 0, 0, 0, -1, 0, 0, w, 0, 0, 0, 0, -1, 1, 0,
                    w, h, 0, 0, 0, -1, 1, 1, 0, h, 0, 0, 0, -1, 0, 1},
                   {0, 1, 3, 3, 1, 2});
        // The layer's buffer is copied at this moment. If the menu were painted again later, the
        // floor would go on showing the old picture.
        FPicture = Texture(*layer->Buffer(), GL_CLAMP_TO_EDGE);
        // The rectangle starts at the origin, so it is moved back by half its size before the
        // layer's own matrix places it.
        const TMatrix3D menuModel =
            TMatrix3D::CreateTranslation(TPoint3D{-w / 2, -h / 2, 0}) * layer->AbsoluteMatrix();
        // The composite's saturation of translucent colour (the demo leaves opaque and composited
        // colour as they are; the picture check notices if that changes).
        const float saturation = AScene.Viewport().GetTranslucentSaturation();
        for (bool gbuffer : {true, false}) {
            const GLuint p = FMenuProgram[gbuffer];
            glUseProgram(p);
            SetMatrix(p, "u_ModelViewProjection", menuModel * view * projection);
            glUniform1i(glGetUniformLocation(p, "u_Picture"), 0);
            glUniform3f(glGetUniformLocation(p, "u_Colour"), 1, 1, 1);
            // The saturation is read only by the variant without GBUFFER. In the other the
            // location is -1, which glUniform1f ignores; there the composite applies the
            // saturation after the menu has been accumulated.
            glUniform1f(glGetUniformLocation(p, "u_Saturation"), saturation);
        }
        glUseProgram(FComposite);
        // Units 0, 1 and 2 follow the order of the inputs array in FiveTargetFrame; the two must
        // stay in step.
        glUniform1i(glGetUniformLocation(FComposite, "u_Albedo"), 0);
        glUniform1i(glGetUniformLocation(FComposite, "u_Accum"), 1);
        glUniform1i(glGetUniformLocation(FComposite, "u_Alpha"), 2);
        glUniform1f(glGetUniformLocation(FComposite, "u_Saturation"), saturation);
        glUseProgram(FFxaa);
        glUniform1i(glGetUniformLocation(FFxaa, "u_Input"), 0);
        glUniform2f(glGetUniformLocation(FFxaa, "u_Texel"), 1.0f / WIDTH, 1.0f / HEIGHT);
        glUseProgram(0);

        // Targets: albedo, position, normal, accumulation, alpha, depth; the composite's and the
        // final picture.
        const GLenum formats[5] = {GL_RGBA8, GL_RGBA16F, GL_RGBA16F, GL_RGBA16F, GL_R16F};
        // The index is also the attachment number. Positions and normals go into half floats
        // because they can be negative or exceed 1, and the accumulation likewise adds up beyond
        // 1. The alpha target needs a single channel.
        for (int i = 0; i < 5; ++i)
            FTargets[i] = Target(formats[i]);
        // This depth texture and FComposited below serve both kinds of frame. That is possible
        // because a frame clears the depth and rewrites the colour before anything reads them.
        FDepth = Target(GL_DEPTH24_STENCIL8);
        FComposited = Target(GL_RGBA8);
        FFinal = Target(GL_RGBA8);
        glGenFramebuffers(5, FFrames);
        glBindFramebuffer(GL_FRAMEBUFFER, FFrames[0]); // the G-buffer
        // All five colour textures are attached to one frame buffer, and the frame switches
        // between them with glDrawBuffers. The menu therefore tests against the depth the terrain
        // and the sky have just written.
        for (int i = 0; i < 5; ++i)
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + GLenum(i), GL_TEXTURE_2D,
                                   FTargets[i], 0);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, FDepth, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, FFrames[1]); // the composite
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, FComposited, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, FFrames[2]); // FXAA's output
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, FFinal, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, FFrames[3]); // the single target, with depth
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, FComposited, 0);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, FDepth, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // An array without attributes. The quad passes read no vertex data, but a core-profile
        // context still requires some vertex array to be bound for a draw.
        glGenVertexArrays(1, &FQuadArray);
        // Sized once for the whole picture. ReadBack writes into it without checking, so the size
        // must stay WIDTH * HEIGHT * 4.
        Pixels.resize(std::size_t(WIDTH) * HEIGHT * 4);
    }
    // Bindings are dropped first, since a program still in use would only be marked for deletion.
    // The GL context must be current, which holds in the benchmarks because the floor is declared
    // after the scene and so destroyed before it.
    ~TFloor() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glBindVertexArray(0);
        glUseProgram(0);
        for (TFloorMesh* mesh : {&FTerrain, &FSky, &FMenu})
            mesh->Free();
        glDeleteTextures(2, FLayers);
        glDeleteTextures(1, &FPicture);
        glDeleteFramebuffers(5, FFrames);
        glDeleteTextures(5, FTargets);
        for (GLuint texture : {FDepth, FComposited, FFinal})
            glDeleteTextures(1, &texture);
        glDeleteVertexArrays(1, &FQuadArray);
        for (bool gbuffer : {true, false})
            for (GLuint program : {FTerrainProgram[gbuffer], FSkyProgram[gbuffer], FMenuProgram[gbuffer]})
                glDeleteProgram(program);
        for (GLuint program : {FComposite, FFxaa})
            glDeleteProgram(program);
        // The floor has been changing bindings with raw GL calls, so the platform's GL state
        // object is reset before the scene is torn down.
        Gl::CurrentState().Reset();
    }

    // Terrain and sky into albedo, position and normal; the menu accumulated into its two
    // targets, depth tested, not written; composite; FXAA; read back.
    void FiveTargetFrame() {
        // A shader output numbered n goes to entry n of the current list. The terrain and the sky
        // fill attachments 0 to 2, and the menu's outputs 0 and 1 land in attachments 3 and 4. The
        // index given to glClearBufferfv counts in the same list, so it has to follow
        // glDrawBuffers.
        const GLenum opaque[3] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2};
        const GLenum translucent[2] = {GL_COLOR_ATTACHMENT3, GL_COLOR_ATTACHMENT4};
        const GLfloat zero[4] = {0, 0, 0, 0}, black[4] = {0, 0, 0, 1};
        glBindFramebuffer(GL_FRAMEBUFFER, FFrames[0]);
        glViewport(0, 0, WIDTH, HEIGHT);
        glDrawBuffers(3, opaque);
        glClearBufferfv(GL_COLOR, 0, black);
        glClearBufferfv(GL_COLOR, 1, zero);
        glClearBufferfv(GL_COLOR, 2, zero);
        DrawOpaque(true);
        // The depth attachment is not affected by this switch, so the depths already written go on
        // hiding what lies behind them.
        glDrawBuffers(2, translucent);
        glClearBufferfv(GL_COLOR, 0, zero);
        glClearBufferfv(GL_COLOR, 1, zero);
        glEnable(GL_BLEND);
        // Plain addition in both targets. The accumulation collects colour times alpha together
        // with alpha, and the composite divides the one by the other: for a single layer that
        // returns the layer's own colour, which is then mixed in by its alpha.
        glBlendFunc(GL_ONE, GL_ONE);
        DrawMenu(true);
        glDisable(GL_BLEND);
        // DrawMenu turned depth writing off. It is put back here so the state left behind does not
        // block a later depth clear.
        glDepthMask(GL_TRUE);
        glDisable(GL_DEPTH_TEST);

        glBindFramebuffer(GL_FRAMEBUFFER, FFrames[1]);
        glUseProgram(FComposite);
        const GLuint inputs[3] = {FTargets[0], FTargets[3], FTargets[4]};
        // Counts down so that unit 0 is the active one at the end.
        for (int i = 2; i >= 0; --i) {
            glActiveTexture(GL_TEXTURE0 + GLenum(i));
            glBindTexture(GL_TEXTURE_2D, inputs[i]);
        }
        glBindVertexArray(FQuadArray);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        // Antialias also ends with the read-back, so a frame is complete, pixels included, when it
        // returns.
        Antialias();
    }
    // Terrain and sky straight into one colour target, the menu blended over; FXAA; read back.
    void SingleTargetFrame() {
        // No glDrawBuffers call is needed here: a frame buffer object draws to colour attachment 0
        // by default, and that is the only colour attached.
        glBindFramebuffer(GL_FRAMEBUFFER, FFrames[3]);
        glViewport(0, 0, WIDTH, HEIGHT);
        const GLfloat black[4] = {0, 0, 0, 1};
        glClearBufferfv(GL_COLOR, 0, black);
        DrawOpaque(false);
        glEnable(GL_BLEND);
        // The colour is blended by the menu's alpha, while the factors zero and one leave the
        // target's alpha as it was. The blended pixels thus keep the alpha written by the clear or
        // the opaque draws.
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
        DrawMenu(false);
        glDisable(GL_BLEND);
        glDepthMask(GL_TRUE);
        glDisable(GL_DEPTH_TEST);
        Antialias();
    }
    void ReadBack() {
        // Reads the output of the FXAA pass, whichever frame produced it. BM_FloorReadBack calls
        // this alone, which is valid once a frame has been drawn.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, FFrames[2]);
        // GL stores the bottom row first. This Mesa setting has the rows written top first, as the
        // engine's bitmap holds them; without it the comparison would see the picture upside down.
        // It is switched off again below so that other read-backs are not flipped.
        glPixelStorei(GL_PACK_INVERT_MESA, GL_TRUE);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        // Reading into ordinary memory makes the GL finish the drawing first. The floors' frames
        // can therefore be timed without an extra glFinish.
        glReadPixels(0, 0, WIDTH, HEIGHT, GL_BGRA, GL_UNSIGNED_BYTE, Pixels.data());
        glPixelStorei(GL_PACK_INVERT_MESA, GL_FALSE);
        benchmark::DoNotOptimize(Pixels.data());
    }

    // The last read-back, rows top to bottom.
    std::vector<std::uint8_t> Pixels;

private:
    void DrawOpaque(bool AGBuffer) {
        glClearDepth(1);
        // The depth mask also governs clearing. With writing still off from an earlier menu, the
        // clear below would leave the old depths in place.
        glDepthMask(GL_TRUE);
        glClear(GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        // Less-or-equal lets a surface at exactly the cleared depth of 1 pass, so a sky on the far
        // plane would still be drawn.
        glDepthFunc(GL_LEQUAL);
        // Without culling the winding of the triangles does not matter, for the terrain, the sky's
        // box and the menu alike.
        glDisable(GL_CULL_FACE);
        glUseProgram(FTerrainProgram[AGBuffer]);
        // Unit 1 is bound before unit 0, which leaves unit 0 active for the code that follows.
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, FLayers[1]);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, FLayers[0]);
        FTerrain.Draw();
        // The sky after the terrain shades only what the terrain leaves uncovered.
        glUseProgram(FSkyProgram[AGBuffer]);
        FSky.Draw();
    }
    // Relies on the depth test that DrawOpaque has enabled and on the caller's blend settings. The
    // menu is hidden by nearer surfaces but writes no depth itself; both callers turn writing on
    // again afterwards.
    void DrawMenu(bool AGBuffer) {
        glDepthMask(GL_FALSE);
        glUseProgram(FMenuProgram[AGBuffer]);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, FPicture);
        FMenu.Draw();
    }
    // Shared end of both frames: it reads FComposited, which holds either the composite's output
    // or the single target's picture, writes the final texture and reads it back. Blending and the
    // depth test must already be off.
    void Antialias() {
        glBindFramebuffer(GL_FRAMEBUFFER, FFrames[2]);
        glUseProgram(FFxaa);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, FComposited);
        glBindVertexArray(FQuadArray);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glBindVertexArray(0);
        ReadBack();
    }

    TFloorMesh FTerrain, FSky, FMenu;
    GLuint FLayers[2] = {}, FPicture = 0;
    GLuint FTerrainProgram[2] = {}, FSkyProgram[2] = {}, FMenuProgram[2] = {}, FComposite = 0, FFxaa = 0;
    GLuint FTargets[5] = {}, FDepth = 0, FComposited = 0, FFinal = 0;
    // Index 0 is the G-buffer with its five colours, 1 the composite's output, 2 the final picture
    // that ReadBack reads, and 3 the single target with depth.
    GLuint FFrames[5] = {};
    GLuint FQuadArray = 0;
};

// Draws the engine's frame and the floor's once and compares the read-backs; false (with the
// benchmark skipped) when the floor draws another picture.
template <class F>
bool SamePicture(benchmark::State& AState, TDemoScene& AScene, TFloor& AFloor, F&& AFrame) {
    // The engine draws first, and its picture lies in the viewport's bitmap before the floor
    // begins. What the floor does to the GL afterwards no longer touches it.
    AScene.Frame();
    const TBitmap& engine = *AScene.Viewport().FrameBitmap();
    AFrame();
    // ComparePictures assumes WIDTH x HEIGHT in both buffers and has no bounds check, so the size
    // has to be settled first.
    if (engine.Width() != WIDTH || engine.Height() != HEIGHT) {
        AState.SkipWithError("the engine's frame is not the demo's size");
        return false;
    }
    const TPictureDifference difference = ComparePictures(AFloor.Pixels.data(), engine.Bits().data());
    if (!difference.Within()) {
        AState.SkipWithError(
            ("the floor's picture differs from the engine's frame: mean " + std::to_string(difference.Mean) +
             " (limit " + std::to_string(PICTURE_MEAN_LIMIT) + "), worst cell " +
             std::to_string(difference.WorstCell) + " (limit " + std::to_string(PICTURE_REGION_LIMIT) + ")")
                .c_str());
        return false;
    }
    return true;
}

void BM_FloorFiveTargets(benchmark::State& AState) {
    // The scene is declared before the floor, so it is destroyed after it. The floor's GL objects
    // are then deleted while the scene still exists.
    TDemoScene scene;
    TFloor floor(scene);
    // On a mismatch the timing is left out and nothing is stored under "floor5". BM_DemoRatios
    // then omits the ratios that need it instead of comparing different pictures.
    if (!SamePicture(AState, scene, floor, [&] { floor.FiveTargetFrame(); }))
        return;
    TimeFrames(AState, "floor5", [&] { floor.FiveTargetFrame(); });
}
BENCHMARK(BM_FloorFiveTargets)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_FloorSingleTarget(benchmark::State& AState) {
    // Same course as the five-target benchmark: build the floor from the scene, check the picture,
    // then time the frame. The result is kept under "floor1" for the ratios.
    TDemoScene scene;
    TFloor floor(scene);
    if (!SamePicture(AState, scene, floor, [&] { floor.SingleTargetFrame(); }))
        return;
    TimeFrames(AState, "floor1", [&] { floor.SingleTargetFrame(); });
}
BENCHMARK(BM_FloorSingleTarget)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_FloorReadBack(benchmark::State& AState) {
    TDemoScene scene;
    TFloor floor(scene);
    // One frame fills the final texture, so the loop reads back a real picture. The loop itself
    // draws nothing.
    floor.SingleTargetFrame();
    for (auto _ : AState)
        floor.ReadBack();
}
BENCHMARK(BM_FloorReadBack)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The floors' calls timed like the engine's (BM_DemoFramePasses/1), between glFinish brackets:
// argument 5 the five-target floor (terrain, sky, menu, composite, FXAA, read-back), 1 the
// single-target one (no composite).
void BM_FloorPasses(benchmark::State& AState) {
    TDemoScene scene;
    TFloor floor(scene);
    const bool five = AState.range(0) == 5;
    std::vector<std::string> names = {"terrain", "sky", "layer", "composite", "fxaa", "readback"};
    // The single-target floor has no composite draw, so entry 3 is removed. Five names remain, in
    // the order of its five calls.
    if (!five)
        names.erase(names.begin() + 3);
    TimePasses(
        AState, five ? "floor5" : "floor1", names, true,
        [&] {
            if (five)
                floor.FiveTargetFrame();
            else
                floor.SingleTargetFrame();
        },
        [] {});
}
BENCHMARK(BM_FloorPasses)->Arg(5)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------------------------
// The floor with the engine's own GLSL: one RenderManual frame is recorded call by call (every
// clear, draw and the read-back, through the loader's function pointers), with each draw's
// program sources, uniform values, uniform blocks, vertex and index data, textures and state.
// The recording is then replayed in raw GL: programs compiled here from the same sources, frame
// buffers of our own with the same formats, no engine code between the calls. Textures that are
// not the engine's render targets (the terrain's layers, the menu's picture) are its texture
// objects, read as they are.

std::vector<std::uint8_t> BufferBytes(GLuint ABuffer, GLintptr AOffset, GLsizeiptr ASize) {
    // The copy-read binding point is used because neither drawing nor the vertex array refers to
    // it. The previous binding is put back, so the engine's state is unchanged when its draw goes
    // ahead.
    GLint previous = 0;
    glGetIntegerv(GL_COPY_READ_BUFFER_BINDING, &previous);
    glBindBuffer(GL_COPY_READ_BUFFER, ABuffer);
    // A negative size stands for everything from the offset to the end of the buffer. If the
    // offset lies beyond the end, the difference is negative and the result is empty.
    if (ASize < 0) {
        GLint64 size = 0;
        glGetBufferParameteri64v(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &size);
        ASize = GLsizeiptr(size) - AOffset;
    }
    std::vector<std::uint8_t> bytes(std::size_t(std::max<GLsizeiptr>(ASize, 0)));
    if (!bytes.empty())
        glGetBufferSubData(GL_COPY_READ_BUFFER, AOffset, ASize, bytes.data());
    glBindBuffer(GL_COPY_READ_BUFFER, GLuint(previous));
    return bytes;
}

// Bytes of one component, used for the width of indices and for tightly packed strides. Integers,
// unsigned integers and floats fall under the default of 4.
GLsizei TypeBytes(GLenum AType) {
    switch (AType) {
    case GL_BYTE:
    case GL_UNSIGNED_BYTE:
        return 1;
    case GL_SHORT:
    case GL_UNSIGNED_SHORT:
    case GL_HALF_FLOAT:
        return 2;
    case GL_DOUBLE:
        return 8;
    default:
        return 4;
    }
}

// One record serves all five kinds of call, and the fields of the other kinds keep their defaults.
// Vertex, index and block data are copied, but textures, samplers and the program are engine
// object names, so a recording can be replayed only while the engine's objects exist.
struct TRecordedCall {
    enum TKind { Clear, ClearBuffer, ClearTexture, Draw, ReadPixels } Kind = Draw;
    // Frame buffer and state.
    GLuint Frame = 0, ReadFrame = 0;
    // Attachment point, object type and name, for the draw and the read frame buffer: the engine
    // attaches other textures to one frame buffer between passes.
    using TAttachments = std::vector<std::tuple<GLenum, GLint, GLuint>>;
    TAttachments DrawAttachments, ReadAttachments;
    std::vector<GLenum> DrawBuffers;
    GLint Viewport[4] = {};
    GLboolean DepthTest = 0, DepthMask = 0, Blend = 0, Cull = 0, Scissor = 0, ColourMask[4] = {};
    GLint DepthFunc = 0, BlendSrcRgb = 0, BlendDstRgb = 0, BlendSrcAlpha = 0, BlendDstAlpha = 0,
          BlendEqRgb = 0, BlendEqAlpha = 0, CullFace = 0, FrontFace = 0, ScissorBox[4] = {};
    // Clears.
    GLbitfield Mask = 0;
    GLfloat ClearColour[4] = {}, ClearDepth = 1;
    GLenum Buffer = 0;
    GLint DrawBuffer = 0;
    GLfloat Values[4] = {};
    GLint IntValues[4] = {};
    GLuint Texture = 0;
    GLenum Format = 0, Type = 0;
    // Draws.
    GLenum Mode = 0, IndexType = 0;
    GLsizei Count = 0, Instances = 0;
    std::vector<std::uint8_t> Indices;
    GLuint EngineProgram = 0;
    // Data holds the contents of the attribute's buffer, and Offset the place of its first element
    // in it. For arrays in client memory Data starts at the first element and Offset stays 0.
    struct TAttribute {
        GLuint Location = 0;
        GLint Size = 4;
        GLenum Type = GL_FLOAT;
        GLboolean Normalized = 0, Integer = 0;
        GLsizei Stride = 0;
        GLuint Divisor = 0;
        std::uintptr_t Offset = 0;
        std::vector<std::uint8_t> Data;
    };
    std::vector<TAttribute> Attributes;
    std::vector<std::pair<GLuint, std::array<GLfloat, 4>>> Constants; // attributes without arrays
    std::vector<std::pair<GLuint, std::vector<std::uint8_t>>> Blocks; // binding, contents
    // Which texture and sampler object a sampler uniform referred to at the time of the draw. The
    // texture is the engine's name; the replay exchanges it for its own copy if it was a render
    // target.
    struct TSampler {
        GLint Unit = 0;
        GLenum Target = GL_TEXTURE_2D;
        GLuint Texture = 0, Sampler = 0;
    };
    std::vector<TSampler> Samplers;
    // One entry per array element, under its full name with the index. Depending on the type
    // either Floats or Ints is filled, with room for the largest case.
    struct TUniform {
        std::string Name;
        GLenum Type = 0;
        std::vector<GLfloat> Floats;
        std::vector<GLint> Ints;
    };
    std::vector<TUniform> Uniforms;
    // Read-back.
    GLint Rect[4] = {}, PackInvert = 0, PackRowLength = 0, PackAlignment = 4;
    std::vector<std::uint8_t> Pixels;
};

class TFrameRecorder {
public:
    // Works like TPassClock's static: the wrappers reach the recorder through it, and the saved
    // pointers lead to the real entry points. A single recorder may be active at a time.
    static inline TFrameRecorder* Active = nullptr;
    static inline decltype(epoxy_glDrawElementsInstanced) Instanced = nullptr;
    static inline decltype(epoxy_glDrawElements) Elements = nullptr;
    static inline decltype(epoxy_glDrawArrays) Arrays = nullptr;
    static inline decltype(epoxy_glReadPixels) ReadPixels = nullptr;
    static inline decltype(epoxy_glClear) ClearFn = nullptr;
    static inline decltype(epoxy_glClearBufferfv) ClearBufferFv = nullptr;
    static inline decltype(epoxy_glClearBufferiv) ClearBufferIv = nullptr;
    static inline decltype(epoxy_glClearTexImage) ClearTexImage = nullptr;

    // Begin appends here and returns a reference to the new element. The reference is good only
    // until the next call is appended, because the vector may then move its contents.
    std::vector<TRecordedCall> Calls;

    TFrameRecorder() {
        Instanced = epoxy_glDrawElementsInstanced;
        Elements = epoxy_glDrawElements;
        Arrays = epoxy_glDrawArrays;
        ReadPixels = epoxy_glReadPixels;
        ClearFn = epoxy_glClear;
        ClearBufferFv = epoxy_glClearBufferfv;
        ClearBufferIv = epoxy_glClearBufferiv;
        ClearTexImage = epoxy_glClearTexImage;
        epoxy_glDrawElementsInstanced = [](GLenum AMode, GLsizei ACount, GLenum AType, const void* AIndices,
                                           GLsizei AInstances) {
            // The draw is recorded before it is carried out, so the buffers, textures and state
            // are read exactly as the draw will find them.
            Active->RecordDraw(AMode, ACount, AType, AIndices, AInstances);
            Instanced(AMode, ACount, AType, AIndices, AInstances);
        };
        epoxy_glDrawElements = [](GLenum AMode, GLsizei ACount, GLenum AType, const void* AIndices) {
            Active->RecordDraw(AMode, ACount, AType, AIndices, 0);
            Elements(AMode, ACount, AType, AIndices);
        };
        epoxy_glDrawArrays = [](GLenum AMode, GLint AFirst, GLsizei ACount) {
            Active->RecordDraw(AMode, ACount, 0, nullptr, 0, AFirst);
            Arrays(AMode, AFirst, ACount);
        };
        epoxy_glReadPixels = [](GLint AX, GLint AY, GLsizei AW, GLsizei AH, GLenum AFormat, GLenum AType,
                                void* APixels) {
            // Here the order is reversed: the pixels exist only after the real call has run, so
            // the record is made afterwards.
            ReadPixels(AX, AY, AW, AH, AFormat, AType, APixels);
            TRecordedCall& call = Active->Begin(TRecordedCall::ReadPixels);
            call.Rect[0] = AX, call.Rect[1] = AY, call.Rect[2] = AW, call.Rect[3] = AH;
            call.Format = AFormat, call.Type = AType;
            glGetIntegerv(GL_PACK_INVERT_MESA, &call.PackInvert);
            glGetIntegerv(GL_PACK_ROW_LENGTH, &call.PackRowLength);
            glGetIntegerv(GL_PACK_ALIGNMENT, &call.PackAlignment);
            GLint pack = 0;
            glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack);
            // The pixels can be copied only if they lie in ordinary memory, four bytes each,
            // without gaps between the rows. With a pack buffer bound, APixels would be an offset
            // and not an address. Other cases set Unhandled, and the benchmark is skipped.
            if (!pack && AType == GL_UNSIGNED_BYTE && (AFormat == GL_BGRA || AFormat == GL_RGBA) &&
                (call.PackRowLength == 0 || call.PackRowLength == AW)) {
                const auto* bytes = static_cast<const std::uint8_t*>(APixels);
                call.Pixels.assign(bytes, bytes + std::size_t(AW) * AH * 4);
            } else {
                Active->Unhandled = true;
            }
        };
        epoxy_glClear = [](GLbitfield AMask) {
            TRecordedCall& call = Active->Begin(TRecordedCall::Clear);
            call.Mask = AMask;
            // The clear values are GL state and not arguments of the call, so they have to be
            // asked for.
            glGetFloatv(GL_COLOR_CLEAR_VALUE, call.ClearColour);
            glGetFloatv(GL_DEPTH_CLEAR_VALUE, &call.ClearDepth);
            ClearFn(AMask);
        };
        epoxy_glClearBufferfv = [](GLenum ABuffer, GLint ADrawBuffer, const GLfloat* AValues) {
            TRecordedCall& call = Active->Begin(TRecordedCall::ClearBuffer);
            call.Buffer = ABuffer, call.DrawBuffer = ADrawBuffer;
            // A colour buffer takes four values and other buffers one here; copying four for a
            // depth clear could read past the caller's data.
            std::copy_n(AValues, ABuffer == GL_COLOR ? 4 : 1, call.Values);
            ClearBufferFv(ABuffer, ADrawBuffer, AValues);
        };
        epoxy_glClearBufferiv = [](GLenum ABuffer, GLint ADrawBuffer, const GLint* AValues) {
            TRecordedCall& call = Active->Begin(TRecordedCall::ClearBuffer);
            // GL_INT marks the integer form. The float form leaves Type at 0, and the replay
            // chooses between the two calls by this field.
            call.Buffer = ABuffer, call.DrawBuffer = ADrawBuffer, call.Type = GL_INT;
            std::copy_n(AValues, ABuffer == GL_COLOR ? 4 : 1, call.IntValues);
            ClearBufferIv(ABuffer, ADrawBuffer, AValues);
        };
        epoxy_glClearTexImage = [](GLuint ATexture, GLint ALevel, GLenum AFormat, GLenum AType,
                                   const void* AData) {
            TRecordedCall& call = Active->Begin(TRecordedCall::ClearTexture);
            call.Texture = ATexture, call.Format = AFormat, call.Type = AType;
            // The replay clears level 0 to zero and nothing else, so a call with data or another
            // level is marked as not covered.
            if (AData || ALevel != 0)
                Active->Unhandled = true;
            ClearTexImage(ATexture, ALevel, AFormat, AType, AData);
        };
        Active = this;
    }
    ~TFrameRecorder() { Stop(); }
    // Puts the real entry points back. It may be called more than once: after the first time
    // Active is null, so the destructor's call returns at once. It must run before the replay,
    // whose own GL calls would otherwise be recorded.
    void Stop() {
        if (Active != this)
            return;
        epoxy_glDrawElementsInstanced = Instanced;
        epoxy_glDrawElements = Elements;
        epoxy_glDrawArrays = Arrays;
        epoxy_glReadPixels = ReadPixels;
        epoxy_glClear = ClearFn;
        epoxy_glClearBufferfv = ClearBufferFv;
        epoxy_glClearBufferiv = ClearBufferIv;
        epoxy_glClearTexImage = ClearTexImage;
        Active = nullptr;
    }
    // Set as soon as one call cannot be reproduced, and not cleared again. One check after the
    // recording is therefore enough.
    bool Unhandled = false;

private:
    // Lists what is attached, in a fixed order of attachment points, so equal attachments give
    // equal lists and the list can be a map key. A combined depth-stencil texture appears twice,
    // once per point. The default frame buffer gives an empty list.
    static TRecordedCall::TAttachments Attachments(GLenum ATarget, GLuint AFrame) {
        TRecordedCall::TAttachments attached;
        if (!AFrame)
            return attached;
        std::vector<GLenum> points = {GL_DEPTH_ATTACHMENT, GL_STENCIL_ATTACHMENT};
        for (GLenum i = 0; i < 8; ++i)
            points.push_back(GL_COLOR_ATTACHMENT0 + i);
        for (GLenum point : points) {
            GLint type = GL_NONE, name = 0;
            glGetFramebufferAttachmentParameteriv(ATarget, point, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE,
                                                  &type);
            if (type == GL_NONE)
                continue;
            glGetFramebufferAttachmentParameteriv(ATarget, point, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                                  &name);
            attached.emplace_back(point, type, GLuint(name));
        }
        return attached;
    }
    // Starts a record with the state that any kind of call may depend on. Clears need it too, as
    // the masks and the scissor box affect them. The many queries are slow, but the recorded frame
    // is not the one being timed.
    TRecordedCall& Begin(TRecordedCall::TKind AKind) {
        TRecordedCall& call = Calls.emplace_back();
        call.Kind = AKind;
        GLint value = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &value);
        call.Frame = GLuint(value);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &value);
        call.ReadFrame = GLuint(value);
        call.DrawAttachments = Attachments(GL_DRAW_FRAMEBUFFER, call.Frame);
        call.ReadAttachments = Attachments(GL_READ_FRAMEBUFFER, call.ReadFrame);
        for (int i = 0; i < 8; ++i) {
            glGetIntegerv(GL_DRAW_BUFFER0 + i, &value);
            call.DrawBuffers.push_back(GLenum(value));
        }
        // Unused entries at the end are cut off, while those in between stay, since an entry's
        // position is the number of the shader output: a list of attachment 0, none, attachment 2,
        // none shrinks to three entries.
        while (!call.DrawBuffers.empty() && call.DrawBuffers.back() == GL_NONE)
            call.DrawBuffers.pop_back();
        glGetIntegerv(GL_VIEWPORT, call.Viewport);
        call.DepthTest = glIsEnabled(GL_DEPTH_TEST);
        call.Blend = glIsEnabled(GL_BLEND);
        call.Cull = glIsEnabled(GL_CULL_FACE);
        call.Scissor = glIsEnabled(GL_SCISSOR_TEST);
        glGetBooleanv(GL_DEPTH_WRITEMASK, &call.DepthMask);
        glGetBooleanv(GL_COLOR_WRITEMASK, call.ColourMask);
        glGetIntegerv(GL_DEPTH_FUNC, &call.DepthFunc);
        glGetIntegerv(GL_BLEND_SRC_RGB, &call.BlendSrcRgb);
        glGetIntegerv(GL_BLEND_DST_RGB, &call.BlendDstRgb);
        glGetIntegerv(GL_BLEND_SRC_ALPHA, &call.BlendSrcAlpha);
        glGetIntegerv(GL_BLEND_DST_ALPHA, &call.BlendDstAlpha);
        glGetIntegerv(GL_BLEND_EQUATION_RGB, &call.BlendEqRgb);
        glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &call.BlendEqAlpha);
        glGetIntegerv(GL_CULL_FACE_MODE, &call.CullFace);
        glGetIntegerv(GL_FRONT_FACE, &call.FrontFace);
        glGetIntegerv(GL_SCISSOR_BOX, call.ScissorBox);
        return call;
    }

    // An index type of 0 means a draw without indices, and an instance count of 0 a draw that is
    // not instanced. The replay's Draw picks the GL function by these two values.
    void RecordDraw(GLenum AMode, GLsizei ACount, GLenum AType, const void* AIndices, GLsizei AInstances,
                    GLint AFirst = 0) {
        TRecordedCall& call = Begin(TRecordedCall::Draw);
        call.Mode = AMode, call.Count = ACount, call.IndexType = AType, call.Instances = AInstances;
        // The replay starts its array draws at vertex 0, so another first vertex is not covered.
        if (AFirst != 0)
            Unhandled = true;
        GLint value = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &value);
        call.EngineProgram = GLuint(value);

        // Indices, and from them how many vertices the arrays must hold.
        std::size_t vertices = std::size_t(ACount);
        if (AType) {
            const std::size_t bytes = std::size_t(ACount) * std::size_t(TypeBytes(AType));
            // With an element buffer bound, AIndices is a byte offset into that buffer; otherwise
            // it is the address of the indices themselves.
            glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &value);
            if (value)
                call.Indices = BufferBytes(
                    GLuint(value), GLintptr(reinterpret_cast<std::uintptr_t>(AIndices)), GLsizeiptr(bytes));
            else
                call.Indices.assign(static_cast<const std::uint8_t*>(AIndices),
                                    static_cast<const std::uint8_t*>(AIndices) + bytes);
            // The highest index tells how many vertices a client-memory array must supply: indices
            // 0, 5 and 2 need six vertices. The three index widths are read separately, with
            // memcpy because the byte copy need not be aligned for wider types.
            std::size_t highest = 0;
            for (GLsizei i = 0; i < ACount; ++i) {
                std::uint32_t index = 0;
                if (AType == GL_UNSIGNED_INT)
                    std::memcpy(&index, call.Indices.data() + 4 * std::size_t(i), 4);
                else if (AType == GL_UNSIGNED_SHORT) {
                    std::uint16_t shortIndex = 0;
                    std::memcpy(&shortIndex, call.Indices.data() + 2 * std::size_t(i), 2);
                    index = shortIndex;
                } else
                    index = call.Indices[std::size_t(i)];
                highest = std::max<std::size_t>(highest, index);
            }
            vertices = highest + 1;
        }

        GLint attributes = 0;
        glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &attributes);
        for (GLuint location = 0; location < GLuint(std::min(attributes, 16)); ++location) {
            GLint enabled = 0;
            glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
            // A disabled attribute feeds the shader one constant value. It is context state, so it
            // is recorded on its own and set again at each replayed draw.
            if (!enabled) {
                std::array<GLfloat, 4> constant{};
                glGetVertexAttribfv(location, GL_CURRENT_VERTEX_ATTRIB, constant.data());
                call.Constants.emplace_back(location, constant);
                continue;
            }
            TRecordedCall::TAttribute attribute;
            attribute.Location = location;
            GLint size = 0, type = 0, normalized = 0, integer = 0, stride = 0, divisor = 0, buffer = 0;
            glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
            glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_TYPE, &type);
            glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &normalized);
            glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_INTEGER, &integer);
            glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
            glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_DIVISOR, &divisor);
            glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
            void* pointer = nullptr;
            glGetVertexAttribPointerv(location, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
            attribute.Size = size, attribute.Type = GLenum(type),
            attribute.Normalized = GLboolean(normalized);
            attribute.Integer = GLboolean(integer), attribute.Divisor = GLuint(divisor);
            // A stride of 0 means that elements follow one another directly: three floats give 12
            // bytes. The real distance is stored, so the byte count below can use it.
            attribute.Stride = stride ? stride : size * TypeBytes(GLenum(type));
            // Attributes with a divisor advance per instance and not per vertex, so their length
            // follows the number of instances, with at least one.
            const std::size_t elements = divisor ? std::size_t(std::max(AInstances, 1)) : vertices;
            const std::size_t bytes = elements * std::size_t(attribute.Stride);
            // From a buffer the whole contents are copied and the recorded pointer is kept as an
            // offset, so interleaved data keeps its layout. Without a buffer the pointer is an
            // address, and just the bytes the draw can reach are copied.
            if (buffer) {
                attribute.Offset = reinterpret_cast<std::uintptr_t>(pointer);
                attribute.Data = BufferBytes(GLuint(buffer), 0, -1);
            } else {
                attribute.Data.assign(static_cast<const std::uint8_t*>(pointer),
                                      static_cast<const std::uint8_t*>(pointer) + bytes);
            }
            call.Attributes.push_back(std::move(attribute));
        }

        const GLuint program = call.EngineProgram;
        GLint blocks = 0;
        glGetProgramiv(program, GL_ACTIVE_UNIFORM_BLOCKS, &blocks);
        // Takes down the bytes behind each uniform block the program uses. A buffer bound as a
        // whole reports a size of 0, in which case the size the block declares is copied.
        for (GLuint block = 0; block < GLuint(blocks); ++block) {
            GLint binding = 0, start = 0, size = 0, buffer = 0, dataSize = 0;
            glGetActiveUniformBlockiv(program, block, GL_UNIFORM_BLOCK_BINDING, &binding);
            glGetActiveUniformBlockiv(program, block, GL_UNIFORM_BLOCK_DATA_SIZE, &dataSize);
            glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, GLuint(binding), &buffer);
            glGetIntegeri_v(GL_UNIFORM_BUFFER_START, GLuint(binding), &start);
            glGetIntegeri_v(GL_UNIFORM_BUFFER_SIZE, GLuint(binding), &size);
            if (!buffer) {
                Unhandled = true;
                continue;
            }
            call.Blocks.emplace_back(GLuint(binding),
                                     BufferBytes(GLuint(buffer), start, size ? size : dataSize));
        }

        GLint uniforms = 0, active = 0;
        glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &uniforms);
        // Reading the textures below switches the active unit. It is remembered here and set back
        // after the loop, because the engine's real draw comes next.
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        for (GLuint index = 0; index < GLuint(uniforms); ++index) {
            GLint blockIndex = -1;
            // Members of uniform blocks have been captured with the block's bytes, so only the
            // uniforms outside blocks are read one at a time.
            glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_BLOCK_INDEX, &blockIndex);
            if (blockIndex >= 0)
                continue;
            char name[256];
            GLint size = 0;
            GLenum type = 0;
            glGetActiveUniform(program, index, sizeof name, nullptr, &size, &type, name);
            // An array is reported under its first element's name. The bracket is cut off and a
            // name built per element: "x[0]" with size 2 becomes "x[0]" and "x[1]".
            std::string base = name;
            if (const auto bracket = base.find('['); bracket != std::string::npos)
                base.resize(bracket);
            if (base.rfind("gl_", 0) == 0)
                continue;
            for (GLint element = 0; element < size; ++element) {
                const std::string full = size > 1 ? base + "[" + std::to_string(element) + "]" : base;
                const GLint location = glGetUniformLocation(program, full.c_str());
                if (location < 0)
                    continue;
                // Both stay 0 for types that are not among the four samplers, and that is the test
                // used below to tell textures from plain values.
                GLenum target = 0, binding = 0;
                switch (type) {
                case GL_SAMPLER_2D:
                    target = GL_TEXTURE_2D, binding = GL_TEXTURE_BINDING_2D;
                    break;
                case GL_SAMPLER_CUBE:
                    target = GL_TEXTURE_CUBE_MAP, binding = GL_TEXTURE_BINDING_CUBE_MAP;
                    break;
                case GL_SAMPLER_3D:
                    target = GL_TEXTURE_3D, binding = GL_TEXTURE_BINDING_3D;
                    break;
                case GL_SAMPLER_2D_ARRAY:
                    target = GL_TEXTURE_2D_ARRAY, binding = GL_TEXTURE_BINDING_2D_ARRAY;
                    break;
                default:
                    break;
                }
                TRecordedCall::TUniform uniform;
                uniform.Name = full;
                uniform.Type = type;
                if (target) {
                    GLint unit = 0, texture = 0, sampler = 0;
                    // The value of a sampler uniform is its texture unit. That unit has to be made
                    // active before its binding for the matching target can be read.
                    glGetUniformiv(program, location, &unit);
                    glActiveTexture(GL_TEXTURE0 + GLenum(unit));
                    glGetIntegerv(binding, &texture);
                    glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
                    call.Samplers.push_back({unit, target, GLuint(texture), GLuint(sampler)});
                    uniform.Ints = {unit};
                } else if (type == GL_INT || type == GL_BOOL || type == GL_INT_VEC2 || type == GL_INT_VEC3 ||
                           type == GL_INT_VEC4) {
                    // Room for four integers, the widest vector accepted here. For a shorter type
                    // the rest stays 0, and the replay passes on as many as the type has.
                    uniform.Ints.resize(4);
                    glGetUniformiv(program, location, uniform.Ints.data());
                } else if (type == GL_FLOAT || type == GL_FLOAT_VEC2 || type == GL_FLOAT_VEC3 ||
                           type == GL_FLOAT_VEC4 || type == GL_FLOAT_MAT4 || type == GL_FLOAT_MAT3) {
                    uniform.Floats.resize(16);
                    glGetUniformfv(program, location, uniform.Floats.data());
                } else {
                    Unhandled = true;
                }
                call.Uniforms.push_back(std::move(uniform));
            }
        }
        glActiveTexture(GLenum(active));
    }
};

// The recorded frame in raw GL objects of our own.
class TReplayFrame {
public:
    // With ASwapFirstDraws the first two draws (the terrain, then the sky box) change places: the
    // sky drawn first is shaded behind the terrain too.
    TReplayFrame(const std::vector<TRecordedCall>& ACalls, bool ASwapFirstDraws) : FCalls(ACalls) {
        // FCalls is a copy, so the recording stays as it was. Whole records are exchanged, state
        // included, and the two draws keep the depth, blend and buffer settings they were recorded
        // with.
        if (ASwapFirstDraws) {
            std::vector<std::size_t> draws;
            for (std::size_t i = 0; i < FCalls.size(); ++i)
                if (FCalls[i].Kind == TRecordedCall::Draw)
                    draws.push_back(i);
            if (draws.size() >= 2)
                std::swap(FCalls[draws[0]], FCalls[draws[1]]);
        }
        // Frame buffers are made for all recorded calls up front. State looks them up with at(),
        // which throws for a set of attachments that was not mirrored.
        for (const TRecordedCall& call : FCalls) {
            Mirror(call.DrawAttachments);
            Mirror(call.ReadAttachments);
        }
        // FDraws follows the order of the draw records after a possible swap. Frame steps through
        // both lists together, so the orders must agree.
        for (TRecordedCall& call : FCalls)
            if (call.Kind == TRecordedCall::Draw)
                FDraws.push_back(Prepare(call));
        glBindVertexArray(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    // Deletes what the replay made itself. Engine textures that were only read are not in the maps
    // and are left alone, and index buffers go with the rest of a draw's Buffers.
    ~TReplayFrame() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        glUseProgram(0);
        for (TDraw& draw : FDraws) {
            glDeleteProgram(draw.Program);
            glDeleteVertexArrays(1, &draw.Array);
            glDeleteBuffers(GLsizei(draw.Buffers.size()), draw.Buffers.data());
        }
        for (const auto& [engine, ours] : FFrames)
            glDeleteFramebuffers(1, &ours);
        for (const auto& [engine, ours] : FTextures)
            glDeleteTextures(1, &ours);
        for (const auto& [engine, ours] : FRenderbuffers)
            glDeleteRenderbuffers(1, &ours);
        Gl::CurrentState().Reset();
    }

    // Replays every call; the read-back lands in Pixels.
    void Frame() {
        std::size_t next = 0;
        for (const TRecordedCall& call : FCalls) {
            // The recorded state is set before each call, clears included, without comparing it to
            // the state already there. A call's result therefore does not depend on what ran
            // before it.
            State(call);
            switch (call.Kind) {
            case TRecordedCall::Clear:
                glClearColor(call.ClearColour[0], call.ClearColour[1], call.ClearColour[2],
                             call.ClearColour[3]);
                glClearDepth(call.ClearDepth);
                glClear(call.Mask);
                break;
            case TRecordedCall::ClearBuffer:
                if (call.Type == GL_INT)
                    glClearBufferiv(call.Buffer, call.DrawBuffer, call.IntValues);
                else
                    glClearBufferfv(call.Buffer, call.DrawBuffer, call.Values);
                break;
            case TRecordedCall::ClearTexture:
                // The texture is exchanged for the replay's own. A null pointer fills it with
                // zeros, the one case the recorder accepts.
                glClearTexImage(Texture(call.Texture), 0, call.Format, call.Type, nullptr);
                break;
            case TRecordedCall::Draw:
                Draw(FDraws[next++], call);
                break;
            case TRecordedCall::ReadPixels:
                // Allocates in the first frame; with the same rectangle later, it changes nothing.
                // BM_FloorEngineGlsl runs one frame before timing, so the allocation is not
                // measured.
                Pixels.resize(std::size_t(call.Rect[2]) * std::size_t(call.Rect[3]) * 4);
                glPixelStorei(GL_PACK_INVERT_MESA, call.PackInvert);
                glPixelStorei(GL_PACK_ALIGNMENT, call.PackAlignment);
                glReadPixels(call.Rect[0], call.Rect[1], call.Rect[2], call.Rect[3], call.Format, call.Type,
                             Pixels.data());
                glPixelStorei(GL_PACK_INVERT_MESA, GL_FALSE);
                benchmark::DoNotOptimize(Pixels.data());
                break;
            }
        }
        glBindVertexArray(0);
        glUseProgram(0);
    }
    // Mean absolute difference per channel between the engine's read-back and ours, and the share
    // of channels that differ by more than 8.
    std::pair<double, double> Difference() const {
        // Looks for the first recorded read-back of the same size as the last replayed one. If
        // there is none, the result is -1 for both values, which the caller treats as a failure.
        for (const TRecordedCall& call : FCalls) {
            if (call.Kind != TRecordedCall::ReadPixels || call.Pixels.size() != Pixels.size())
                continue;
            double sum = 0;
            std::size_t far = 0;
            for (std::size_t i = 0; i < Pixels.size(); ++i) {
                // All four channels count here, alpha included, unlike in ComparePictures.
                const int d = std::abs(int(Pixels[i]) - int(call.Pixels[i]));
                sum += d;
                far += d > 8;
            }
            return {sum / double(Pixels.size()), double(far) / double(Pixels.size())};
        }
        return {-1, -1};
    }
    std::vector<std::uint8_t> Pixels;

private:
    // What one recorded draw needs in GL: its program, vertex array and buffers. The index buffer
    // is listed in Buffers too, which is where the destructor finds it.
    struct TDraw {
        GLuint Program = 0, Array = 0, Indices = 0;
        std::vector<GLuint> Buffers;
        std::vector<std::pair<GLuint, GLuint>> Blocks; // binding, buffer
    };

    GLuint Texture(GLuint AEngine) const {
        // A name without an entry was not attached to a recorded frame buffer. It is an ordinary
        // engine texture and is used directly, so the engine's scene must outlive the replay.
        const auto it = FTextures.find(AEngine);
        return it == FTextures.end() ? AEngine : it->second;
    }

    // A frame buffer of our own with textures of the same formats and sizes as the engine's.
    void Mirror(const TRecordedCall::TAttachments& AAttachments) {
        // The list of attachments is the key, not the engine's frame buffer name, because one name
        // can carry different attachments in different passes. Textures are shared between the
        // sets through FTextures, so what one pass writes the next can read.
        if (AAttachments.empty() || FFrames.count(AAttachments))
            return;
        GLint previous = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
        GLuint frame = 0;
        glGenFramebuffers(1, &frame);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, frame);
        for (const auto& [point, type, engine] : AAttachments) {
            if (type == GL_RENDERBUFFER) {
                // Created once per engine object with the same format and size. The engine's
                // renderbuffer is bound just to ask for these, and its previous binding is
                // restored.
                if (!FRenderbuffers.count(engine)) {
                    GLint previousBuffer = 0, format = 0, width = 0, height = 0;
                    glGetIntegerv(GL_RENDERBUFFER_BINDING, &previousBuffer);
                    glBindRenderbuffer(GL_RENDERBUFFER, engine);
                    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_INTERNAL_FORMAT, &format);
                    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
                    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &height);
                    GLuint ours = 0;
                    glGenRenderbuffers(1, &ours);
                    glBindRenderbuffer(GL_RENDERBUFFER, ours);
                    glRenderbufferStorage(GL_RENDERBUFFER, GLenum(format), width, height);
                    glBindRenderbuffer(GL_RENDERBUFFER, GLuint(previousBuffer));
                    FRenderbuffers[engine] = ours;
                }
                glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, point, GL_RENDERBUFFER,
                                          FRenderbuffers[engine]);
                continue;
            }
            if (!FTextures.count(engine)) {
                GLint format = 0, width = 0, height = 0, active = 0, bound = 0;
                // The active unit and its texture binding are saved before the engine's texture is
                // bound for the queries, and restored once the copy exists.
                glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
                glActiveTexture(GL_TEXTURE0);
                glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
                glBindTexture(GL_TEXTURE_2D, engine);
                glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
                glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
                glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
                GLint minFilter = 0, magFilter = 0, wrapS = 0, wrapT = 0;
                glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
                glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
                glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
                glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
                GLuint ours = 0;
                glGenTextures(1, &ours);
                glBindTexture(GL_TEXTURE_2D, ours);
                glTexStorage2D(GL_TEXTURE_2D, 1, GLenum(format), width, height);
                // The copy has a single level. A mipmap filter would make it incomplete and
                // unreadable, so such a filter is replaced by the plain linear one.
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                                minFilter == GL_LINEAR || minFilter == GL_NEAREST ? minFilter : GL_LINEAR);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, magFilter);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrapS);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrapT);
                glBindTexture(GL_TEXTURE_2D, GLuint(bound));
                glActiveTexture(GLenum(active));
                FTextures[engine] = ours;
            }
            glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, point, GL_TEXTURE_2D, FTextures[engine], 0);
        }
        FFrames[AAttachments] = frame;
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(previous));
    }

    // Builds everything one draw needs before timing begins. Each draw has a program of its own,
    // even where the engine shares one, so the uniform values can be fixed in it.
    TDraw Prepare(const TRecordedCall& ACall) {
        TDraw draw;
        // The program from the engine's own shader sources, attributes at the engine's locations.
        GLuint shaders[4] = {};
        GLsizei count = 0;
        glGetAttachedShaders(ACall.EngineProgram, 4, &count, shaders);
        draw.Program = glCreateProgram();
        for (GLsizei i = 0; i < count; ++i) {
            GLint type = 0, length = 0;
            glGetShaderiv(shaders[i], GL_SHADER_TYPE, &type);
            glGetShaderiv(shaders[i], GL_SHADER_SOURCE_LENGTH, &length);
            // The reported length includes the terminating zero. At least one character is
            // reserved, so a shader without source gives an empty text.
            std::string source(std::size_t(std::max(length, 1)), '\0');
            glGetShaderSource(shaders[i], length, nullptr, source.data());
            const GLuint shader = glCreateShader(GLenum(type));
            const char* text = source.c_str();
            glShaderSource(shader, 1, &text, nullptr);
            glCompileShader(shader);
            GLint ok = 0;
            glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
            if (!ok)
                throw Exception("the engine's shader source does not compile again");
            glAttachShader(draw.Program, shader);
            glDeleteShader(shader);
        }
        GLint attributes = 0;
        // Attribute locations take effect at link time, so they are bound before linking. Left to
        // the linker, they might differ from the locations recorded with the vertex data.
        glGetProgramiv(ACall.EngineProgram, GL_ACTIVE_ATTRIBUTES, &attributes);
        for (GLuint i = 0; i < GLuint(attributes); ++i) {
            char name[256];
            GLint size = 0;
            GLenum type = 0;
            glGetActiveAttrib(ACall.EngineProgram, i, sizeof name, nullptr, &size, &type, name);
            const GLint location = glGetAttribLocation(ACall.EngineProgram, name);
            if (location >= 0)
                glBindAttribLocation(draw.Program, GLuint(location), name);
        }
        glLinkProgram(draw.Program);
        GLint linked = 0;
        glGetProgramiv(draw.Program, GL_LINK_STATUS, &linked);
        if (!linked)
            throw Exception("the engine's shader sources do not link again");

        // Uniform values belong to the program and stay there. They are set once here, and the
        // timed frame has none to send.
        glUseProgram(draw.Program);
        for (const TRecordedCall::TUniform& uniform : ACall.Uniforms) {
            const GLint location = glGetUniformLocation(draw.Program, uniform.Name.c_str());
            if (location < 0)
                continue;
            const GLfloat* f = uniform.Floats.data();
            const GLint* i = uniform.Ints.data();
            switch (uniform.Type) {
            case GL_FLOAT:
                glUniform1fv(location, 1, f);
                break;
            case GL_FLOAT_VEC2:
                glUniform2fv(location, 1, f);
                break;
            case GL_FLOAT_VEC3:
                glUniform3fv(location, 1, f);
                break;
            case GL_FLOAT_VEC4:
                glUniform4fv(location, 1, f);
                break;
            case GL_FLOAT_MAT3:
                glUniformMatrix3fv(location, 1, GL_FALSE, f);
                break;
            case GL_FLOAT_MAT4:
                glUniformMatrix4fv(location, 1, GL_FALSE, f);
                break;
            case GL_INT_VEC2:
                glUniform2iv(location, 1, i);
                break;
            case GL_INT_VEC3:
                glUniform3iv(location, 1, i);
                break;
            case GL_INT_VEC4:
                glUniform4iv(location, 1, i);
                break;
            // Single integers, booleans and samplers; for a sampler the value is the texture unit
            // recorded with the draw.
            default:
                glUniform1iv(location, 1, i);
                break;
            }
        }
        GLint blocks = 0;
        glGetProgramiv(ACall.EngineProgram, GL_ACTIVE_UNIFORM_BLOCKS, &blocks);
        // Blocks are matched by name, as their index may differ in the new program, and are given
        // the engine's binding numbers. The buffers below are attached under the same numbers.
        for (GLuint block = 0; block < GLuint(blocks); ++block) {
            char name[256];
            glGetActiveUniformBlockName(ACall.EngineProgram, block, sizeof name, nullptr, name);
            GLint binding = 0;
            glGetActiveUniformBlockiv(ACall.EngineProgram, block, GL_UNIFORM_BLOCK_BINDING, &binding);
            const GLuint ours = glGetUniformBlockIndex(draw.Program, name);
            if (ours != GL_INVALID_INDEX)
                glUniformBlockBinding(draw.Program, ours, GLuint(binding));
        }
        glUseProgram(0);
        // The recorded bytes go into a buffer of their own that is not written again. Replayed
        // frames therefore skip the cost of updating uniform buffers.
        for (const auto& [binding, bytes] : ACall.Blocks) {
            GLuint buffer = 0;
            glGenBuffers(1, &buffer);
            glBindBuffer(GL_UNIFORM_BUFFER, buffer);
            glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(bytes.size()), bytes.data(), GL_STATIC_DRAW);
            draw.Buffers.push_back(buffer);
            draw.Blocks.emplace_back(binding, buffer);
        }
        glBindBuffer(GL_UNIFORM_BUFFER, 0);

        glGenVertexArrays(1, &draw.Array);
        glBindVertexArray(draw.Array);
        for (const TRecordedCall::TAttribute& attribute : ACall.Attributes) {
            GLuint buffer = 0;
            glGenBuffers(1, &buffer);
            draw.Buffers.push_back(buffer);
            glBindBuffer(GL_ARRAY_BUFFER, buffer);
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(attribute.Data.size()), attribute.Data.data(),
                         GL_STATIC_DRAW);
            const void* offset = reinterpret_cast<const void*>(attribute.Offset);
            // Integer attributes need their own call; the ordinary one would hand the shader
            // values converted to floating point.
            if (attribute.Integer)
                glVertexAttribIPointer(attribute.Location, attribute.Size, attribute.Type, attribute.Stride,
                                       offset);
            else
                glVertexAttribPointer(attribute.Location, attribute.Size, attribute.Type,
                                      attribute.Normalized, attribute.Stride, offset);
            glVertexAttribDivisor(attribute.Location, attribute.Divisor);
            glEnableVertexAttribArray(attribute.Location);
        }
        if (!ACall.Indices.empty()) {
            glGenBuffers(1, &draw.Indices);
            draw.Buffers.push_back(draw.Indices);
            // Bound while the draw's vertex array is bound, which makes it part of that array.
            // Draw then passes a null offset, since the copied bytes begin with the first index.
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, draw.Indices);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(ACall.Indices.size()), ACall.Indices.data(),
                         GL_STATIC_DRAW);
        }
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        return draw;
    }

    static void Toggle(GLenum ACapability, GLboolean AOn) {
        if (AOn)
            glEnable(ACapability);
        else
            glDisable(ACapability);
    }
    void State(const TRecordedCall& ACall) {
        // Frame buffer 0 stays the default one; other names are exchanged for the replay's frame
        // buffer with the same attachments. Draw buffers are set only for the latter, whose list
        // names colour attachments.
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, ACall.Frame ? FFrames.at(ACall.DrawAttachments) : 0);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, ACall.ReadFrame ? FFrames.at(ACall.ReadAttachments) : 0);
        if (ACall.Frame)
            glDrawBuffers(GLsizei(ACall.DrawBuffers.size()), ACall.DrawBuffers.data());
        glViewport(ACall.Viewport[0], ACall.Viewport[1], ACall.Viewport[2], ACall.Viewport[3]);
        Toggle(GL_DEPTH_TEST, ACall.DepthTest);
        Toggle(GL_BLEND, ACall.Blend);
        Toggle(GL_CULL_FACE, ACall.Cull);
        Toggle(GL_SCISSOR_TEST, ACall.Scissor);
        glDepthMask(ACall.DepthMask);
        glColorMask(ACall.ColourMask[0], ACall.ColourMask[1], ACall.ColourMask[2], ACall.ColourMask[3]);
        glDepthFunc(GLenum(ACall.DepthFunc));
        glBlendFuncSeparate(GLenum(ACall.BlendSrcRgb), GLenum(ACall.BlendDstRgb), GLenum(ACall.BlendSrcAlpha),
                            GLenum(ACall.BlendDstAlpha));
        glBlendEquationSeparate(GLenum(ACall.BlendEqRgb), GLenum(ACall.BlendEqAlpha));
        glCullFace(GLenum(ACall.CullFace));
        glFrontFace(GLenum(ACall.FrontFace));
        glScissor(ACall.ScissorBox[0], ACall.ScissorBox[1], ACall.ScissorBox[2], ACall.ScissorBox[3]);
    }
    void Draw(const TDraw& ADraw, const TRecordedCall& ACall) {
        glUseProgram(ADraw.Program);
        // The binding points are shared by all programs, so each draw attaches its own blocks
        // again.
        for (const auto& [binding, buffer] : ADraw.Blocks)
            glBindBufferBase(GL_UNIFORM_BUFFER, binding, buffer);
        // Render targets come from the replay's copies, so the composite and FXAA read what the
        // replay has drawn and not the engine's picture. Sampler objects are the engine's own and
        // are used as they are.
        for (const TRecordedCall::TSampler& sampler : ACall.Samplers) {
            glActiveTexture(GL_TEXTURE0 + GLenum(sampler.Unit));
            glBindTexture(sampler.Target, Texture(sampler.Texture));
            glBindSampler(GLuint(sampler.Unit), sampler.Sampler);
        }
        glActiveTexture(GL_TEXTURE0);
        glBindVertexArray(ADraw.Array);
        // Constant attribute values are not kept in the vertex array, so they have to be set for
        // each draw.
        for (const auto& [location, value] : ACall.Constants)
            glVertexAttrib4fv(location, value.data());
        if (ACall.IndexType == 0)
            glDrawArrays(ACall.Mode, 0, ACall.Count);
        else if (ACall.Instances > 0)
            glDrawElementsInstanced(ACall.Mode, ACall.Count, ACall.IndexType, nullptr, ACall.Instances);
        else
            glDrawElements(ACall.Mode, ACall.Count, ACall.IndexType, nullptr);
    }

    std::vector<TRecordedCall> FCalls;
    std::vector<TDraw> FDraws;
    // Keys are engine objects and values the replay's own: attachment lists lead to frame buffers,
    // and engine names lead to textures and renderbuffers.
    std::map<TRecordedCall::TAttachments, GLuint> FFrames;
    std::map<GLuint, GLuint> FTextures, FRenderbuffers;
};

// The engine's frame replayed in raw GL with its own GLSL. Setup checks that the replay's picture
// matches the engine's read-back (mean channel difference, share of channels off by more than 8).
// Argument 1 draws the sky box before the terrain (the order the engine had), the same picture
// with more shading.
void BM_FloorEngineGlsl(benchmark::State& AState) {
    TDemoScene scene;
    // Made after the scene, whose first frames are therefore not recorded. Exactly one frame runs
    // before the recorder is stopped, and the replay's own calls come after that.
    TFrameRecorder recorder;
    scene.Frame();
    recorder.Stop();
    if (recorder.Unhandled) {
        AState.SkipWithError("the frame made a call the recording does not cover");
        return;
    }
    TReplayFrame replay(recorder.Calls, AState.range(0) == 1);
    // One untimed frame gives the picture to compare and allocates the pixel buffer.
    replay.Frame();
    const auto [mean, far] = replay.Difference();
    AState.counters["picture_mean_diff"] = mean;
    AState.counters["picture_far_share"] = far;
    AState.counters["calls"] = double(recorder.Calls.size());
    // A negative mean says that no read-back could be compared. Otherwise a mean above 1 or more
    // than one channel in a hundred off by over 8 fails; at this frame size that is about 16,000
    // of 1.6 million bytes.
    if (mean < 0 || mean > 1.0 || far > 0.01) {
        AState.SkipWithError(("the replay's picture differs from the engine's: mean " + std::to_string(mean) +
                              ", share off by more than 8 " + std::to_string(far))
                                 .c_str());
        return;
    }
    // The two orders are kept under separate names. BM_DemoRatios looks up "replay", so the
    // variant with the sky first does not replace the value it uses.
    TimeFrames(AState, AState.range(0) == 1 ? "replay_sky_first" : "replay", [&] { replay.Frame(); });
}
BENCHMARK(BM_FloorEngineGlsl)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The ratios of the frame benchmarks that ran before it in this process (median process CPU per
// frame): the engine's frame beside each floor, its replay beside the five-target floor, the
// engine beside its own replay, the five-target floor beside the single-target one; then the
// engine's passes beside each floor's ("<pass>_vs_floor5"), from BM_DemoFramePasses/1 and
// BM_FloorPasses.
void BM_DemoRatios(benchmark::State& AState) {
    const auto& cpu = FrameCpu();
    // Nothing is timed, but the library expects its loop to be run through before the function
    // returns.
    for (auto _ : AState) {
    }
    // Adds a counter only if both benchmarks have run and the divisor is above zero. A frame of 12
    // ms beside a floor of 8 ms gives 1.5; with one of them filtered out on the command line the
    // counter is simply absent.
    const auto ratio = [&](const char* AName, const char* AOf, const char* AAnchor) {
        const auto of = cpu.find(AOf), anchor = cpu.find(AAnchor);
        if (of != cpu.end() && anchor != cpu.end() && anchor->second > 0)
            AState.counters[AName] = of->second / anchor->second;
    };
    ratio("frame_vs_floor5", "frame", "floor5");
    ratio("frame_vs_floor1", "frame", "floor1");
    ratio("replay_vs_floor5", "replay", "floor5");
    ratio("frame_vs_replay", "frame", "replay");
    ratio("floor5_vs_floor1", "floor5", "floor1");
    // Pass by pass (process CPU between glFinish brackets), where both ran.
    const auto& passes = PassTimes();
    for (const char* floorName : {"floor5", "floor1"}) {
        const auto frame = passes.find("frame"), floor = passes.find(floorName);
        if (frame == passes.end() || floor == passes.end())
            continue;
        // Goes through the engine's passes and keeps those the floor has too. The single-target
        // floor has no composite, so no such ratio appears for it.
        for (const auto& [pass, ms] : frame->second) {
            const auto other = floor->second.find(pass);
            if (other != floor->second.end() && other->second > 0)
                AState.counters[std::string(pass) + "_vs_" + floorName] = ms / other->second;
        }
    }
    if (AState.counters.empty())
        AState.SkipWithError("no frame benchmark ran before: run it with BM_DemoFrame and BM_Floor*");
}
// Registered after the others, and benchmarks run in the order of registration, so the stored
// medians are complete when this one starts.
BENCHMARK(BM_DemoRatios)->Iterations(1);

} // namespace

// One run measures at eight rasteriser threads and then, in a child process given the same
// arguments, at two: the driver reads its thread count once, when the context is made. A thread
// count already in the environment (LP_NUM_THREADS) is measured alone.
int main(int argc, char** argv) {
    // Copied before benchmark::Initialize, which removes the flags it understands from argv. The
    // extra element is the null pointer that ends argv, and execv needs it as well.
    const std::vector<char*> arguments(argv, argv + argc + 1);
    const char* given = std::getenv("LP_NUM_THREADS");
    const std::string threads = given ? given : "8";
    // Must be in the environment before the first scene makes the GL context, as that is when the
    // driver reads it.
    setenv("LP_NUM_THREADS", threads.c_str(), 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Written into the report, so the output of the two runs can be told apart.
    benchmark::AddCustomContext("llvmpipe_threads", threads);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // This is also where the child ends: it finds the variable set by its parent, measures that
    // one count and returns without starting another process.
    if (given)
        return 0;
    // Sends the first report out before the child begins to write, so the two reports appear in
    // order.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        setenv("LP_NUM_THREADS", "2", 1);
        // Starts the same program again with the original arguments. A fresh process is needed
        // because the driver has already read its thread count in this one.
        execv("/proc/self/exe", arguments.data());
        // Reached only if execv fails. _exit leaves without running the parent's exit handlers or
        // writing its buffered output a second time; the code 127 then becomes the result of the
        // run.
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return 1;
    // The child's exit code is passed on, so a failure in the second run shows in the overall
    // result. A child ended by a signal has no exit code and counts as 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
