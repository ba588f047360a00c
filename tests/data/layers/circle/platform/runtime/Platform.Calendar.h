/*
 * Includes Platform.Clock.h, which includes this header back, closing a circle.
 */
#pragma once
#include "platform/runtime/Platform.Clock.h"

struct TCalendar {};
