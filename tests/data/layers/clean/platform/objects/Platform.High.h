#pragma once
#include "platform/runtime/Platform.Low.h"
