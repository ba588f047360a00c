#include "platform/objects/Platform.High.h"
