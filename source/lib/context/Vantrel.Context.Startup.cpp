#include "lib/context/Vantrel.Context.Startup.h"

#include "lib/context/Vantrel.Context.Buffers.OpenGL.h"
#include "lib/context/Vantrel.Context.Extension.OpenGL.h"
#include "lib/context/Vantrel.Context.Memory.OpenGL.h"
#include "lib/context/Vantrel.Context.Shader.OpenGL.h"
#include "lib/context/Vantrel.Context.Texturing.OpenGL.h"
#include "lib/context/Vantrel.Context.h"
#include "platform/Platform.Threading.h"

#include <cstddef>
#include <iterator>

namespace Vantrel {

namespace {

struct TStartupStep {
    const char* Name;
    void (*Start)();
    void (*Stop)();
};

// The order of the header's comment; Finalize walks it backwards.
void KeepMainThread() {}

constexpr TStartupStep STEPS[] = {
    {"Platform.Threading main thread", &Platform::SetMainThread, &KeepMainThread},
    {"Vantrel.Context.Texturing.OpenGL", &InitializeContextTexturingOpenGL, &FinalizeContextTexturingOpenGL},
    {"Vantrel.Context.Extension.OpenGL", &InitializeContextExtensionOpenGL, &FinalizeContextExtensionOpenGL},
    {"Vantrel.Context.Memory.OpenGL", &InitializeContextMemoryOpenGL, &FinalizeContextMemoryOpenGL},
    {"Vantrel.Context.Buffers.OpenGL", &InitializeContextBuffersOpenGL, &FinalizeContextBuffersOpenGL},
    {"Vantrel.Context.Shader.OpenGL", &InitializeContextShaderOpenGL, &FinalizeContextShaderOpenGL},
    {"Vantrel.Context", &InitializeContext, &FinalizeContext},
};

// Plain values, constant-initialised: nothing here is destroyed at exit.
constinit bool Started = false;
constinit TStartupTrace Trace = nullptr;

void StopSteps(std::size_t ACount) {
    while (ACount > 0) {
        const TStartupStep& step = STEPS[--ACount];
        if (Trace)
            Trace(step.Name, false);
        step.Stop();
    }
}

} // namespace

void Initialize() {
    if (Started)
        return;
    std::size_t done = 0;
    try {
        for (; done < std::size(STEPS); ++done) {
            if (Trace)
                Trace(STEPS[done].Name, true);
            STEPS[done].Start();
        }
    } catch (...) {
        // A failed start-up leaves nothing half started.
        StopSteps(done);
        throw;
    }
    Started = true;
}

void Finalize() {
    if (!Started)
        return;
    Started = false;
    StopSteps(std::size(STEPS));
}

bool Initialized() {
    return Started;
}

TStartupTrace SetStartupTrace(TStartupTrace ATrace) {
    const TStartupTrace previous = Trace;
    Trace = ATrace;
    return previous;
}

} // namespace Vantrel
