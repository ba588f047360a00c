#include "platform/objects/Platform.High.h"
#include "platform/runtime/Platform.Low.h"
