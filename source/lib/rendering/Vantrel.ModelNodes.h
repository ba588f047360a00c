// The cameras and lights of models. The model component stands in the scene layer, which cannot see
// the engine's camera and light; this unit gives it the factories that make them from their
// definitions. The engine start-up installs them (InitializeModelNodes); without them a model
// builds no cameras and no lights.
#pragma once

namespace Vantrel {

void InitializeModelNodes();
void FinalizeModelNodes();

} // namespace Vantrel
