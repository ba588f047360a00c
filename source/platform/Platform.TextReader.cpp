/*
 * Gives the reader's defaulted destructor its out-of-line definition.
 */
#include "platform/Platform.TextReader.h"

namespace Platform {

TTextReader::~TTextReader() = default;

} // namespace Platform
