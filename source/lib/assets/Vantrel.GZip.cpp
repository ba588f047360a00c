#include "lib/assets/Vantrel.GZip.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace Vantrel {

namespace {

// The data moves in pieces of this size, so deleting from a large archive needs little memory.
constexpr uint32_t MoveChunkSize = 1 << 20;

} // namespace

void TZipFileHelper::Delete(Platform::TZipFile& AZip, const std::string& AName) {
    int index = AZip.IndexOf(AName);
    if (index < 0)
        return;
    if (AZip.Mode() != Platform::TZipMode::zmReadWrite && AZip.Mode() != Platform::TZipMode::zmWrite)
        throw Platform::EZipException("Zip archive is not open for writing");
    std::vector<Platform::TZipHeader>& files = AZip.Files();
    Platform::TStream& stream = *AZip.Stream();
    const uint32_t x = files[static_cast<size_t>(index)].LocalHeaderOffset;
    const uint32_t end = AZip.EndFileData();
    uint32_t n = end;
    for (const Platform::TZipHeader& h : files)
        if (h.LocalHeaderOffset > x)
            n = std::min(n, h.LocalHeaderOffset);

    // The data after the entry is written down over it before the stream is cut, so an
    // interruption never loses the entries that follow.
    const uint32_t length = end - n;
    std::vector<uint8_t> buffer(std::min(MoveChunkSize, std::max<uint32_t>(length, 1)));
    for (uint32_t moved = 0; moved < length;) {
        uint32_t piece = std::min<uint32_t>(static_cast<uint32_t>(buffer.size()), length - moved);
        stream.SetPosition(static_cast<int64_t>(n) + moved);
        stream.ReadBuffer(buffer.data(), piece);
        stream.SetPosition(static_cast<int64_t>(x) + moved);
        stream.WriteBuffer(buffer.data(), piece);
        moved += piece;
    }
    stream.SetSize(static_cast<int64_t>(x) + length);

    files.erase(files.begin() + index);
    for (Platform::TZipHeader& h : files)
        if (h.LocalHeaderOffset > x)
            h.LocalHeaderOffset -= n - x;
    AZip.SetEndFileData(x + length);
    AZip.SetModified();
}

} // namespace Vantrel
