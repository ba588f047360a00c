// The ordered start-up and shut-down of the units that set something up for the process: every
// such unit does it from here, in one fixed order, not from static initialisers. A program calls
// Vantrel::Initialize()/Finalize() of lib/Vantrel.Engine, which adds the steps of the layers above
// this one and then runs InitializeUnits()/FinalizeUnits().
//
// InitializeUnits, in this order:
//   1. the calling thread becomes the main thread (the one that owns GL, the user interface and
//      the timers); shut-down leaves it as it is;
//   2. the back-end slots of the context units, each unit after those it uses:
//      Vantrel.Context.Texturing.OpenGL, Vantrel.Context.Extension.OpenGL,
//      Vantrel.Context.Memory.OpenGL, Vantrel.Context.Buffers.OpenGL, Vantrel.Context.Shader.OpenGL;
//   3. Vantrel.Context: the context's class-wide values (shader compile errors may raise; the
//      extensions object is freed at shut-down);
//   4. Vantrel.Context.GLES.Windows: TContextOpenGLWindows becomes the platform's default context
//      class; at shut-down the shared GL context is destroyed and never made again in the process;
//   5. Vantrel.Filter.Custom: the platform's filter manager holds the engine's eight GLSL filters;
//   6. the steps added with AddStartupStep, in the order they were added.
// FinalizeUnits undoes the same steps in the reverse order.
//
// Both are idempotent: a second InitializeUnits does nothing, and so does a FinalizeUnits without
// a running start-up. A step that fails stops the steps started before it. FinalizeUnits is safe
// from an exit handler or during static destruction: the slots are constant-initialised and never
// destroyed. Units that start on their own (tests calling a unit's counted Initialize...OpenGL)
// nest inside this, as their slots count.
#pragma once

#include "platform/objects/Platform.Classes.h"

#include <initializer_list>

namespace Vantrel {

void InitializeUnits();
void FinalizeUnits();
// Whether InitializeUnits has run and FinalizeUnits has not.
bool UnitsInitialized();

// Appends a step that higher layers run after the context's own (AStart at start-up, AStop at
// shut-down). AName must outlive the process (a literal). A name already added is ignored. Raises
// EInvalidOperation while the units are running: a step added then would never have been started.
void AddStartupStep(const char* AName, void (*AStart)(), void (*AStop)());
// Takes an added step out of the list; nothing for a name not added. Raises EInvalidOperation while
// the units are running.
void RemoveStartupStep(const char* AName);

// A unit's registrations for form files, made by its start-up step and counted, so that a unit
// started again inside a running start-up (a test starting it on its own) registers once and
// unregisters at the last stop only. AUsers is the unit's own counter. StartUnitClasses registers
// AClasses on the first start; StopUnitClasses unregisters ATakeBack on the last stop (empty for a
// unit whose classes stay known after it stops).
void StartUnitClasses(int& AUsers, std::initializer_list<const Platform::TClassInfo*> AClasses);
void StopUnitClasses(int& AUsers, std::initializer_list<const Platform::TClassInfo*> ATakeBack);

// Test hook: called with each step's name as it starts (AStarting) and as it stops. Returns the
// previous hook; nullptr removes it.
using TStartupTrace = void (*)(const char* AStep, bool AStarting);
TStartupTrace SetStartupTrace(TStartupTrace ATrace);

} // namespace Vantrel
