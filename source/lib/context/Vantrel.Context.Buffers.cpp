#include "lib/context/Vantrel.Context.Buffers.h"

namespace Vantrel {

TFrameBufferObject::~TFrameBufferObject() = default;

TBufferObject::~TBufferObject() = default;

} // namespace Vantrel
