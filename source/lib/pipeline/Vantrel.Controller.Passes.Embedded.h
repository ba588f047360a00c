// Start-up of the composite renderer's embedded passes: fills the renderer's slots for the
// deferred composite, the emissive and global-illumination blurs and FXAA, and empties them at
// shut-down.
#pragma once

namespace Vantrel {

void InitializeEmbeddedPasses();
void FinalizeEmbeddedPasses();

} // namespace Vantrel
