/*
 * Runs a fixed table of start and stop functions, followed by steps that other code appends, as
 * one numbered sequence. Starting walks the sequence upwards and stopping walks it downwards, so a
 * step can rely on those before it in both directions. One flag records that the whole sequence
 * has started; it turns repeated calls into no-ops and locks the list of added steps. The state is
 * plain globals with no lock, so callers must not use these functions from several threads at
 * once.
 */
#include "lib/context/Vantrel.Context.Startup.h"

#include "lib/context/Vantrel.Context.Buffers.OpenGL.h"
#include "lib/context/Vantrel.Context.Extension.OpenGL.h"
#include "lib/context/Vantrel.Context.GLES.Windows.h"
#include "lib/context/Vantrel.Context.Memory.OpenGL.h"
#include "lib/context/Vantrel.Context.Shader.OpenGL.h"
#include "lib/context/Vantrel.Context.Texturing.OpenGL.h"
#include "lib/context/Vantrel.Context.h"
#include "lib/context/Vantrel.Filter.Custom.h"
#include "platform/objects/Platform.Threading.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>

namespace Vantrel {

namespace {

struct TStartupStep {
    const char* Name;
    void (*Start)();
    void (*Stop)();
};

// The order of the header's comment; FinalizeUnits walks it backwards.
void KeepMainThread() {}

// Stop is called without a null check, so a step with nothing to undo needs an empty function
// here.
constexpr TStartupStep STEPS[] = {
    {"Platform.Threading main thread", &Platform::SetMainThread, &KeepMainThread},
    {"Vantrel.Context.Texturing.OpenGL", &InitializeContextTexturingOpenGL, &FinalizeContextTexturingOpenGL},
    {"Vantrel.Context.Extension.OpenGL", &InitializeContextExtensionOpenGL, &FinalizeContextExtensionOpenGL},
    {"Vantrel.Context.Memory.OpenGL", &InitializeContextMemoryOpenGL, &FinalizeContextMemoryOpenGL},
    {"Vantrel.Context.Buffers.OpenGL", &InitializeContextBuffersOpenGL, &FinalizeContextBuffersOpenGL},
    {"Vantrel.Context.Shader.OpenGL", &InitializeContextShaderOpenGL, &FinalizeContextShaderOpenGL},
    {"Vantrel.Context", &InitializeContext, &FinalizeContext},
    {"Vantrel.Context.GLES.Windows", &InitializeContextWindows, &FinalizeContextWindows},
    {"Vantrel.Filter.Custom", &InitializeFilterCustom, &FinalizeFilterCustom},
};

// Room for the steps of the layers above; a fixed array, so that nothing here is destroyed at exit.
constexpr std::size_t MAX_ADDED_STEPS = 32;

// Plain values, constant-initialised: nothing here is destroyed at exit.
constinit bool Started = false;
constinit TStartupTrace Trace = nullptr;
constinit TStartupStep AddedSteps[MAX_ADDED_STEPS] = {};
constinit std::size_t AddedCount = 0;

constexpr std::size_t StepCount() {
    return std::size(STEPS);
}

// Joins both arrays under one index: with nine fixed steps, index 8 is the last of them and index
// 9 is AddedSteps[0]. The index must be below StepCount() + AddedCount.
const TStartupStep& Step(std::size_t AIndex) {
    return AIndex < std::size(STEPS) ? STEPS[AIndex] : AddedSteps[AIndex - std::size(STEPS)];
}

// Takes how many steps have started, not an index: 3 stops steps 2, 1 and 0.
void StopSteps(std::size_t ACount) {
    while (ACount > 0) {
        const TStartupStep& step = Step(--ACount);
        if (Trace)
            Trace(step.Name, false);
        step.Stop();
    }
}

} // namespace

void InitializeUnits() {
    if (Started)
        return;
    const std::size_t count = StepCount() + AddedCount;
    std::size_t done = 0;
    try {
        // The count goes up only after Start returns. If step 4 throws, done is 4, so steps 3 to 0
        // are stopped and step 4, which never finished, is not.
        for (; done < count; ++done) {
            if (Trace)
                Trace(Step(done).Name, true);
            Step(done).Start();
        }
    } catch (...) {
        // A failed start-up leaves nothing half started.
        StopSteps(done);
        // Started is still false here, so a later call begins again from the first step.
        throw;
    }
    Started = true;
}

void FinalizeUnits() {
    if (!Started)
        return;
    // Cleared before the steps stop, so a nested call from a Stop function returns at once.
    Started = false;
    StopSteps(StepCount() + AddedCount);
}

bool UnitsInitialized() {
    return Started;
}

void AddStartupStep(const char* AName, void (*AStart)(), void (*AStop)()) {
    // The duplicate test comes first, so adding a known name again is harmless even while running
    // or when the list is full.
    for (std::size_t i = 0; i < AddedCount; ++i)
        if (std::strcmp(AddedSteps[i].Name, AName) == 0)
            return;
    if (Started)
        throw Platform::EInvalidOperation(std::string("start-up step ") + AName +
                                          " added while the units are running");
    if (AddedCount == MAX_ADDED_STEPS)
        throw Platform::EInvalidOperation(std::string("too many start-up steps to add ") + AName);
    AddedSteps[AddedCount++] = {AName, AStart, AStop};
}

void RemoveStartupStep(const char* AName) {
    if (Started)
        throw Platform::EInvalidOperation(std::string("start-up step ") + AName +
                                          " removed while the units are running");
    for (std::size_t i = 0; i < AddedCount; ++i)
        if (std::strcmp(AddedSteps[i].Name, AName) == 0) {
            // Closing the gap keeps the order of the rest: removing entry 1 of 4 moves entries 2
            // and 3 down, then clears slot 3.
            for (std::size_t j = i + 1; j < AddedCount; ++j)
                AddedSteps[j - 1] = AddedSteps[j];
            AddedSteps[--AddedCount] = {};
            return;
        }
}

void StartUnitClasses(int& AUsers, std::initializer_list<const Platform::TClassInfo*> AClasses) {
    if (AUsers++ > 0)
        return;
    Platform::RegisterClasses(AClasses);
}

void StopUnitClasses(int& AUsers, std::initializer_list<const Platform::TClassInfo*> ATakeBack) {
    // The zero test keeps an unmatched stop from making the counter negative, which would upset
    // the next first start.
    if (AUsers == 0 || --AUsers > 0)
        return;
    for (const Platform::TClassInfo* info : ATakeBack)
        Platform::UnRegisterClass(info);
}

TStartupTrace SetStartupTrace(TStartupTrace ATrace) {
    const TStartupTrace previous = Trace;
    Trace = ATrace;
    return previous;
}

} // namespace Vantrel
