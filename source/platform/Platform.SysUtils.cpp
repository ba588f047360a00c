#include "Platform.SysUtils.h"
