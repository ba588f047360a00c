// The engine's start-up and shut-down: every unit that sets something up for the process does it
// from here, in one fixed order, not from static initialisers.
//
// Initialize, in this order:
//   1. the calling thread becomes the main thread (the one that owns GL, the user interface and
//      the timers); shut-down leaves it as it is;
//   2. the back-end slots of the context units, each unit after those it uses:
//      Vantrel.Context.Texturing.OpenGL, Vantrel.Context.Extension.OpenGL,
//      Vantrel.Context.Memory.OpenGL, Vantrel.Context.Buffers.OpenGL, Vantrel.Context.Shader.OpenGL;
//   3. Vantrel.Context: the context's class-wide values (shader compile errors may raise; the
//      extensions object is freed at shut-down);
//   4. the registration of the engine's context class, once that class exists.
// Finalize undoes the same steps in the reverse order.
//
// Both are idempotent: a second Initialize does nothing, and so does a Finalize without a running
// start-up. Finalize is safe from an exit handler or during static destruction: the slots are
// constant-initialised and never destroyed. Units that start on their own (tests calling a unit's
// counted Initialize...OpenGL) nest inside this, as their slots count.
#pragma once

namespace Vantrel {

void Initialize();
void Finalize();
// Whether Initialize has run and Finalize has not.
bool Initialized();

// Test hook: called with each step's name as it starts (AStarting) and as it stops. Returns the
// previous hook; nullptr removes it.
using TStartupTrace = void (*)(const char* AStep, bool AStarting);
TStartupTrace SetStartupTrace(TStartupTrace ATrace);

} // namespace Vantrel
