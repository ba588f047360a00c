// The passes whose output materials read: the depth, shadow-map and variance passes, the variance
// shadow map's blur, the planar reflection, the refraction and the environment cube map, each in
// its own unit. Materials know them by what they offer (TPassOutputKind), not by their classes.
#pragma once

#include "lib/pipeline/Vantrel.Controller.Passes.CustomDepth.h"
#include "lib/pipeline/Vantrel.Controller.Passes.Environment.h"
#include "lib/pipeline/Vantrel.Controller.Passes.Reflection.h"
#include "lib/pipeline/Vantrel.Controller.Passes.Refraction.h"
#include "lib/pipeline/Vantrel.Controller.Passes.SMStoreDepth.h"
#include "lib/pipeline/Vantrel.Controller.Passes.VSMBlur.h"
#include "lib/pipeline/Vantrel.Controller.Passes.VSMStoreDepth.h"
