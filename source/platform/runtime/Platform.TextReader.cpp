/*
 * Gives the abstract reader's virtual destructor its single out-of-line definition.
 */
#include "platform/runtime/Platform.TextReader.h"

namespace Platform {

TTextReader::~TTextReader() = default;

} // namespace Platform
