// The zip container on arbitrary bytes: open, read every entry, delete one entry in place, close
// (which writes the directory) and open the result again, reading everything once more.
#include "lib/assets/Vantrel.GZip.h"
#include "platform/io/Platform.Zip.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace Platform;

namespace {

void ReadEverything(TZipFile& AZip) {
    for (int i = 0; i < AZip.FileCount(); ++i) {
        TBytesStream out;
        TZipHeader header;
        try {
            AZip.Read(i, out, header);
        } catch (const EZipException&) {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    TBytesStream stream(std::vector<uint8_t>(AData, AData + ASize));
    try {
        TZipFile zip;
        zip.Open(&stream, TZipMode::zmReadWrite);
        ReadEverything(zip);
        if (zip.FileCount() > 0)
            Vantrel::TZipFileHelper::Delete(zip,
                                            zip.FileInfo(static_cast<int>(ASize % zip.FileCount())).FileName);
        zip.Close();
        zip.Open(&stream, TZipMode::zmRead);
        ReadEverything(zip);
    } catch (const Exception&) {
    }
    return 0;
}
