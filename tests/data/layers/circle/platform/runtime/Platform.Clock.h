/*
 * The other half of the circle: each header includes the other.
 */
#pragma once
#include "platform/runtime/Platform.Calendar.h"

struct TClock {};
