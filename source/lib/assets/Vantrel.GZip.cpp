#include "lib/assets/Vantrel.GZip.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace Vantrel {

namespace {

// The data moves in pieces of this size, so deleting from a large archive needs little memory.
constexpr uint32_t MoveChunkSize = 1 << 20;

void CheckWritable(const Platform::TZipFile& AZip) {
    if (AZip.Mode() != Platform::TZipMode::zmReadWrite && AZip.Mode() != Platform::TZipMode::zmWrite)
        throw Platform::EZipException("Zip archive is not open for writing");
}

// Copies ALength bytes at AFrom down to ATo (ATo < AFrom) through ABuffer, front to back.
void MoveDown(Platform::TStream& AStream, uint32_t AFrom, uint32_t ATo, uint32_t ALength,
              std::vector<uint8_t>& ABuffer) {
    for (uint32_t moved = 0; moved < ALength;) {
        const uint32_t piece = std::min<uint32_t>(static_cast<uint32_t>(ABuffer.size()), ALength - moved);
        AStream.SetPosition(static_cast<int64_t>(AFrom) + moved);
        AStream.ReadBuffer(ABuffer.data(), piece);
        AStream.SetPosition(static_cast<int64_t>(ATo) + moved);
        AStream.WriteBuffer(ABuffer.data(), piece);
        moved += piece;
    }
}

} // namespace

void TZipFileHelper::Delete(Platform::TZipFile& AZip, const std::string& AName) {
    int index = AZip.IndexOf(AName);
    if (index < 0)
        return;
    std::vector<Platform::TZipHeader>& files = AZip.Files();
    // A name another tool wrote twice goes as a whole: reads find the first entry of a name, so a
    // copy left behind would be read in place of whatever is written under the name next.
    if (std::count_if(files.begin() + index, files.end(),
                      [&](const Platform::TZipHeader& AHeader) { return AHeader.FileName == AName; }) > 1) {
        Delete(AZip, std::vector<std::string>{AName});
        return;
    }
    CheckWritable(AZip);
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
    MoveDown(stream, n, x, length, buffer);
    stream.SetSize(static_cast<int64_t>(x) + length);

    files.erase(files.begin() + index);
    for (Platform::TZipHeader& h : files)
        if (h.LocalHeaderOffset > x)
            h.LocalHeaderOffset -= n - x;
    AZip.SetEndFileData(x + length);
    AZip.SetModified();
}

void TZipFileHelper::Delete(Platform::TZipFile& AZip, const std::vector<std::string>& ANames) {
    std::vector<Platform::TZipHeader>& files = AZip.Files();
    const std::unordered_set<std::string_view> names(ANames.begin(), ANames.end());
    std::vector<bool> doomed(files.size());
    bool any = false;
    for (size_t i = 0; i < files.size(); ++i)
        any |= doomed[i] = names.contains(files[i].FileName);
    if (!any)
        return;
    CheckWritable(AZip);
    // Each entry's data runs from its local header to the next entry's (or the end of the data).
    // In the order of the data, the kept pieces move down over the gaps once each, the earliest
    // first, so an interruption never loses an entry that is kept.
    std::vector<size_t> order(files.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::sort(order.begin(), order.end(),
              [&](size_t A, size_t B) { return files[A].LocalHeaderOffset < files[B].LocalHeaderOffset; });
    Platform::TStream& stream = *AZip.Stream();
    const uint32_t end = AZip.EndFileData();
    std::vector<uint8_t> buffer;
    uint32_t write = files[order.front()].LocalHeaderOffset;
    for (size_t k = 0; k < order.size(); ++k) {
        Platform::TZipHeader& h = files[order[k]];
        const uint32_t from = h.LocalHeaderOffset;
        const uint32_t next = k + 1 < order.size() ? files[order[k + 1]].LocalHeaderOffset : end;
        if (doomed[order[k]])
            continue;
        const uint32_t length = next > from ? next - from : 0;
        if (write != from) {
            if (buffer.empty())
                buffer.resize(std::min(MoveChunkSize, std::max<uint32_t>(end, 1)));
            MoveDown(stream, from, write, length, buffer);
            h.LocalHeaderOffset = write;
        }
        write += length;
    }
    stream.SetSize(static_cast<int64_t>(write));
    size_t kept = 0;
    for (size_t i = 0; i < files.size(); ++i)
        if (!doomed[i]) {
            if (kept != i)
                files[kept] = std::move(files[i]);
            ++kept;
        }
    files.resize(kept);
    AZip.SetEndFileData(write);
    AZip.SetModified();
}

} // namespace Vantrel
