#pragma once
// Removal of one zip entry in place, which the platform's zip container does not offer itself.
#include "platform/io/Platform.Zip.h"

#include <string>
#include <vector>

namespace Vantrel {

struct TZipFileHelper {
    // Removes the entry named AName (every entry of that name, where an archive holds it more
    // than once) from the open archive by moving the entry data after it down over it; nothing
    // happens when there is no such entry. Closing the archive writes the directory at the new
    // end of the entry data.
    static void Delete(Platform::TZipFile& AZip, const std::string& AName);
    // Removes every entry whose name is listed, moving each remaining entry's data down once.
    static void Delete(Platform::TZipFile& AZip, const std::vector<std::string>& ANames);
};

} // namespace Vantrel
