/*
 * Implements the runtime base of the platform layer: streams over memory and files, string lists,
 * the class registry, and the ownership trees of components and collections. The stream helpers
 * build on the virtual Read, Write and Seek, turning short transfers into exceptions, and string
 * lists load and save through them. Components and collection items are linked to their owner in
 * the constructor but announced only in AfterConstruction; Free runs BeforeDestruction before
 * deleting, so observers still see a whole object. The class registry and the list of global
 * components are process-wide, each behind its own mutex.
 */
#include "platform/Platform.Classes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>

namespace Platform {

// Only ASCII letters are folded, so keys that differ merely in ASCII case get the same hash: "Tag"
// and "TAG" both hash as "TAG". Other bytes go in unchanged.
size_t TCaseInsensitiveHash::operator()(std::string_view AKey) const noexcept {
    // FNV-1a over the upper-cased bytes.
    uint64_t hash = 14695981039346656037ull;
    for (const char c : AKey) {
        const auto byte = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        hash = (hash ^ byte) * 1099511628211ull;
    }
    return static_cast<size_t>(hash);
}

// ---------------------------------------------------------------------------------------
// TStream

int64_t TStream::GetSize() {
    // Finds the size by seeking to the end and back, so it needs a seekable stream; the position
    // is restored before returning.
    const int64_t position = Seek(0, TSeekOrigin::soCurrent);
    const int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(position, TSeekOrigin::soBeginning);
    return size;
}

void TStream::SetSize(int64_t) {
    throw ENotSupportedException("This stream cannot change its size");
}

// All or nothing as far as the caller can tell: fewer bytes than asked for raise EReadError,
// though those that did arrive are already in ABuffer and the position has moved. A count of 0
// never reaches Read, so ABuffer may then be null.
void TStream::ReadBuffer(void* ABuffer, int64_t ACount) {
    if (ACount < 0)
        throw EReadError("Stream read of a negative byte count");
    const int64_t read = ACount == 0 ? 0 : Read(ABuffer, ACount);
    if (read != ACount)
        throw EReadError("Stream read error: " + std::to_string(ACount) + " bytes requested, " +
                         std::to_string(read) + " available");
}

// Mirrors ReadBuffer: a short write raises EWriteError, but the part that was written stays in the
// stream.
void TStream::WriteBuffer(const void* ABuffer, int64_t ACount) {
    if (ACount < 0)
        throw EWriteError("Stream write of a negative byte count");
    const int64_t written = ACount == 0 ? 0 : Write(ABuffer, ACount);
    if (written != ACount)
        throw EWriteError("Stream write error: " + std::to_string(ACount) + " bytes to write, " +
                          std::to_string(written) + " written");
}

int64_t TStream::CopyFrom(TStream& ASource, int64_t ACount) {
    // A count of 0 means the whole source from its beginning, whatever its position was; any other
    // count copies from the current position. An empty source then leaves ACount at 0 and nothing
    // is copied.
    if (ACount == 0) {
        ASource.SetPosition(0);
        ACount = ASource.GetSize();
    }
    if (ACount < 0)
        throw EReadError("Stream copy of a negative byte count");
    // The buffer is at most 1 MiB. A copy of 2.5 MiB thus takes three rounds of 1, 1 and 0.5 MiB.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(ACount, 1 << 20)));
    int64_t remaining = ACount;
    while (remaining > 0) {
        const int64_t chunk = std::min<int64_t>(remaining, static_cast<int64_t>(buffer.size()));
        ASource.ReadBuffer(buffer.data(), chunk);
        WriteBuffer(buffer.data(), chunk);
        remaining -= chunk;
    }
    return ACount;
}

std::vector<uint8_t> TStream::ReadToEnd() {
    // A position past the end would give a negative difference; it counts as nothing left to read.
    const int64_t remaining = std::max<int64_t>(GetSize() - GetPosition(), 0);
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(static_cast<size_t>(remaining));
    } catch (const std::exception&) {
        // The size may come from damaged data, so a failed allocation is reported as a stream
        // error like other read failures.
        throw EReadError("Out of memory: cannot read " + std::to_string(remaining) + " bytes from a stream");
    }
    ReadBuffer(bytes.data(), remaining);
    return bytes;
}

// ---------------------------------------------------------------------------------------
// TMemoryStream

int64_t TMemoryStream::Read(void* ABuffer, int64_t ACount) {
    const int64_t size = GetSize();
    // The position may lie past the end after a Seek; such a read gives 0 bytes, not an error.
    if (ACount <= 0 || FPosition >= size)
        return 0;
    const int64_t count = std::min(ACount, size - FPosition);
    std::memcpy(ABuffer, FData.data() + FPosition, static_cast<size_t>(count));
    FPosition += count;
    return count;
}

int64_t TMemoryStream::Write(const void* ABuffer, int64_t ACount) {
    if (ACount <= 0)
        return 0;
    // The end position would not fit in 64 bits. Returning 0 makes WriteBuffer raise its usual
    // error.
    if (ACount > std::numeric_limits<int64_t>::max() - FPosition)
        return 0;
    const int64_t end = FPosition + ACount;
    if (end > GetSize()) {
        // Geometric growth keeps many small writes linear.
        if (static_cast<uint64_t>(end) > FData.capacity())
            Reserve(std::max(static_cast<uint64_t>(end), static_cast<uint64_t>(FData.capacity()) * 2), end);
        // When the position was past the end, the gap is filled with zeros: size 4, position 10
        // and a write of 2 bytes give size 12 with bytes 4 to 9 zero.
        FData.resize(static_cast<size_t>(end));
    }
    std::memcpy(FData.data() + FPosition, ABuffer, static_cast<size_t>(ACount));
    FPosition = end;
    return ACount;
}

// ACapacity is what would be good to have, ANeeded what the caller must have. Only ANeeded is held
// against the vector's limit and named in errors; ACapacity is cut down to that limit.
void TMemoryStream::Reserve(uint64_t ACapacity, int64_t ANeeded) {
    if (static_cast<uint64_t>(ANeeded) > FData.max_size())
        throw EStreamError("A memory stream cannot hold " + std::to_string(ANeeded) + " bytes");
    try {
        FData.reserve(static_cast<size_t>(std::min<uint64_t>(ACapacity, FData.max_size())));
    } catch (const std::exception&) {
        // A size read from a damaged file must give a stream error, not end the program.
        throw EStreamError("Out of memory: a memory stream cannot hold " + std::to_string(ANeeded) +
                           " bytes");
    }
}

int64_t TMemoryStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
    int64_t base = 0;
    if (AOrigin == TSeekOrigin::soCurrent)
        base = FPosition;
    else if (AOrigin == TSeekOrigin::soEnd)
        base = GetSize();
    // Written without computing base + AOffset, which could overflow. base is never negative, so
    // -base always fits.
    if (AOffset < -base)
        throw EStreamError("Seek before the start of the stream");
    if (AOffset > std::numeric_limits<int64_t>::max() - base)
        throw EStreamError("Seek beyond the largest stream position");
    // A position past the end is accepted; the data grows only when something is written there.
    FPosition = base + AOffset;
    return FPosition;
}

void TMemoryStream::SetSize(int64_t ASize) {
    if (ASize < 0)
        throw EStreamError("Negative stream size");
    // Reserves exactly the requested size, without the doubling used by Write, since the final
    // size is already known.
    if (static_cast<uint64_t>(ASize) > FData.capacity())
        Reserve(static_cast<uint64_t>(ASize), ASize);
    FData.resize(static_cast<size_t>(ASize));
    // Shrinking pulls the position back to the new end; growing leaves it where it was and adds
    // zero bytes.
    FPosition = std::min(FPosition, ASize);
}

void TMemoryStream::Clear() {
    // clear alone would keep the capacity; shrink_to_fit asks for the memory to be given back too.
    FData.clear();
    FData.shrink_to_fit();
    FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& AStream) {
    // Loads the whole source from its start, not from its current position. The bytes are read
    // into a separate vector first, so a failed read leaves the present content as it was.
    AStream.SetPosition(0);
    std::vector<uint8_t> data = AStream.ReadToEnd();
    FData = std::move(data);
    FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& AFileName) {
    TFileStream file(AFileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(file);
}

void TMemoryStream::SaveToStream(TStream& AStream) const {
    // Writes the full content whatever FPosition is, and does not move it.
    AStream.WriteBuffer(FData.data(), static_cast<int64_t>(FData.size()));
}

void TMemoryStream::SaveToFile(const std::string& AFileName) const {
    WriteFileAtomically(AFileName, FData.data(), FData.size());
}

// ---------------------------------------------------------------------------------------
// TFileStream

namespace {

std::string SystemReason(int AError) {
    return std::strerror(AError);
}

} // namespace

TFileStream::TFileStream(const std::string& AFileName, uint16_t AMode) : FFileName(AFileName) {
    if ((AMode & 0xFF00) == fmCreate) {
        // With fmExclusive an existing file makes the open fail; without it, the file is emptied.
        // Mode 0666 is further narrowed by the process's umask.
        const int exclusive = (AMode & fmExclusive) != 0 ? O_EXCL : O_TRUNC;
        FHandle = ::open(AFileName.c_str(), O_RDWR | O_CREAT | exclusive | O_CLOEXEC, 0666);
        if (FHandle < 0)
            throw EFCreateError("Cannot create file \"" + AFileName + "\": " + SystemReason(errno));
    } else {
        // The low two bits pick the access; a value other than write or read-write opens for
        // reading.
        const int access = AMode & 3;
        const int flags = access == fmOpenWrite ? O_WRONLY : access == fmOpenReadWrite ? O_RDWR : O_RDONLY;
        FHandle = ::open(AFileName.c_str(), flags | O_CLOEXEC);
        if (FHandle < 0)
            throw EFOpenError("Cannot open file \"" + AFileName + "\": " + SystemReason(errno));
    }
    // A folder opens read-only on POSIX; as a stream it would only fail later and less clearly.
    struct stat info {};
    // The destructor does not run for an object whose constructor throws, so the handle is closed
    // here before raising.
    if (::fstat(FHandle, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(FHandle);
        FHandle = -1;
        throw EFOpenError("Cannot open file \"" + AFileName + "\": " + SystemReason(EISDIR));
    }
}

TFileStream::~TFileStream() {
    if (FHandle >= 0)
        ::close(FHandle);
}

int64_t TFileStream::Read(void* ABuffer, int64_t ACount) {
    int64_t total = 0;
    auto* out = static_cast<uint8_t*>(ABuffer);
    // The system may return fewer bytes than asked for, so reading goes on until the count is met
    // or the end or an error is reached. An error gives back what was read so far; ReadBuffer
    // turns the shortfall into an exception. Each call asks for at most 1 GiB.
    while (total < ACount) {
        const ssize_t n =
            ::read(FHandle, out + total, static_cast<size_t>(std::min<int64_t>(ACount - total, 1 << 30)));
        // A signal interrupted the call before any data came; that is no failure, so the same read
        // is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += n;
    }
    return total;
}

int64_t TFileStream::Write(const void* ABuffer, int64_t ACount) {
    int64_t total = 0;
    const auto* in = static_cast<const uint8_t*>(ABuffer);
    // Same scheme as Read: partial writes continue where they stopped, interrupted ones are
    // repeated, and an error ends the loop with the count written so far.
    while (total < ACount) {
        const ssize_t n =
            ::write(FHandle, in + total, static_cast<size_t>(std::min<int64_t>(ACount - total, 1 << 30)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += n;
    }
    return total;
}

int64_t TFileStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
    const int whence = AOrigin == TSeekOrigin::soBeginning ? SEEK_SET
                       : AOrigin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                           : SEEK_END;
    // Like a memory stream, a file can be positioned past its end; only a failing lseek, such as
    // one to before the start, raises an error.
    const off_t position = ::lseek(FHandle, static_cast<off_t>(AOffset), whence);
    if (position < 0)
        throw EStreamError("Cannot seek in file \"" + FFileName + "\": " + SystemReason(errno));
    return position;
}

int64_t TFileStream::GetSize() {
    // Asks the file system instead of seeking as the base does, so the file position is not
    // disturbed.
    struct stat info {};
    if (::fstat(FHandle, &info) != 0)
        throw EStreamError("Cannot read the size of file \"" + FFileName + "\": " + SystemReason(errno));
    return info.st_size;
}

void TFileStream::SetSize(int64_t ASize) {
    if (ASize < 0)
        throw EStreamError("Negative stream size");
    if (::ftruncate(FHandle, static_cast<off_t>(ASize)) != 0)
        throw EStreamError("Cannot change the size of file \"" + FFileName + "\": " + SystemReason(errno));
    // ftruncate leaves the file offset alone; without this step a later write would start past the
    // new end and leave a gap of zeros.
    if (GetPosition() > ASize)
        SetPosition(ASize);
}

// ---------------------------------------------------------------------------------------
// TStringList

int TStringList::Compare(std::string_view A, std::string_view B) const {
    // The one comparison used for sorting, searching and duplicate checks, so these always agree
    // on which strings are equal.
    return FCaseSensitive ? CompareStr(A, B) : CompareText(A, B);
}

void TStringList::CheckIndex(int AIndex, bool AAllowEnd) const {
    // AAllowEnd lets the index equal Count, which is a valid place to insert but not to read,
    // replace or delete.
    if (AIndex < 0 || AIndex > Count() || (AIndex == Count() && !AAllowEnd))
        throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
}

const std::string& TStringList::operator[](int AIndex) const {
    CheckIndex(AIndex, false);
    return FItems[static_cast<size_t>(AIndex)];
}

void TStringList::Put(int AIndex, std::string AValue) {
    // A sorted list is searched by halving, so replacing an item in place could break the order
    // that Find relies on.
    if (FSorted)
        throw EListError("Operation not allowed on a sorted list");
    CheckIndex(AIndex, false);
    FItems[static_cast<size_t>(AIndex)] = std::move(AValue);
}

int TStringList::Add(std::string AValue) {
    if (!FSorted) {
        FItems.push_back(std::move(AValue));
        return Count() - 1;
    }
    int index = 0;
    // index is set even when nothing is found: it is the place that keeps the order. With "a" and
    // "c" in the list, adding "b" gives 1.
    if (Find(AValue, index)) {
        // dupIgnore keeps the item already there and returns its index. When duplicates are
        // accepted, the new string goes in before its equals.
        if (FDuplicates == dupIgnore)
            return index;
        if (FDuplicates == dupError)
            throw EListError("String list does not allow duplicates (\"" + AValue + "\")");
    }
    FItems.insert(FItems.begin() + index, std::move(AValue));
    return index;
}

void TStringList::AddStrings(const TStringList& AStrings) {
    // Each item passes through Add, so this list's own sorting and duplicate rules apply.
    for (const std::string& item : AStrings.FItems)
        Add(item);
}

void TStringList::Insert(int AIndex, std::string AValue) {
    if (FSorted)
        throw EListError("Operation not allowed on a sorted list");
    CheckIndex(AIndex, true);
    FItems.insert(FItems.begin() + AIndex, std::move(AValue));
}

void TStringList::Delete(int AIndex) {
    // Allowed on a sorted list too, since taking an item out keeps the others in order.
    CheckIndex(AIndex, false);
    FItems.erase(FItems.begin() + AIndex);
}

void TStringList::Assign(const TStringList& ASource) {
    // Without this check the clear below would empty the source as well.
    if (&ASource == this)
        return;
    FItems.clear();
    AddStrings(ASource);
}

int TStringList::IndexOf(std::string_view AValue) const {
    // For several equal items, both ways return the first one: the binary search of a sorted list
    // and the scan below.
    if (FSorted) {
        int index = 0;
        return Find(AValue, index) ? index : -1;
    }
    for (size_t i = 0; i < FItems.size(); ++i)
        if (Compare(FItems[i], AValue) == 0)
            return static_cast<int>(i);
    return -1;
}

bool TStringList::Find(std::string_view AValue, int& AIndex) const {
    // For an unsorted list a miss sets AIndex to -1. For a sorted one it is set to the insertion
    // place, which Add uses.
    if (!FSorted) {
        AIndex = IndexOf(AValue);
        return AIndex >= 0;
    }
    const auto found =
        std::lower_bound(FItems.begin(), FItems.end(), AValue,
                         [this](const std::string& a, std::string_view b) { return Compare(a, b) < 0; });
    AIndex = static_cast<int>(found - FItems.begin());
    return found != FItems.end() && Compare(*found, AValue) == 0;
}

void TStringList::Sort() {
    // Stable, so strings that compare equal, such as "A" and "a" without case sensitivity, keep
    // their order. Sorting by itself does not make the list a sorted one.
    std::stable_sort(FItems.begin(), FItems.end(),
                     [this](const std::string& a, const std::string& b) { return Compare(a, b) < 0; });
}

void TStringList::SetSorted(bool AValue) {
    // Sorts before the flag is set, because from then on Find searches by halving. Turning the
    // flag off leaves the items in their order.
    if (AValue && !FSorted)
        Sort();
    FSorted = AValue;
}

void TStringList::SetCaseSensitive(bool AValue) {
    FCaseSensitive = AValue;
    // Case changes the order, so a sorted list has to be arranged anew before the next binary
    // search.
    if (FSorted)
        Sort();
}

std::string TStringList::Text() const {
    std::string text;
    for (const std::string& item : FItems) {
        text += item;
        // The last item gets a line break too; SetText does not turn that final break into an
        // extra empty item.
        text += LineBreak;
    }
    return text;
}

void TStringList::SetText(std::string_view AText) {
    FItems.clear();
    size_t start = 0;
    while (start < AText.size()) {
        // Accepts CR LF, a lone CR and a lone LF as line ends. "a\r\n\r\nb" gives "a", "" and "b":
        // the breaks are found at 1 and 3, and the pairs are skipped to 3 and 5.
        const size_t end = AText.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            Add(std::string(AText.substr(start)));
            break;
        }
        Add(std::string(AText.substr(start, end - start)));
        start = end + (AText[end] == '\r' && end + 1 < AText.size() && AText[end + 1] == '\n' ? 2 : 1);
    }
}

std::string TStringList::DelimitedText() const {
    std::string text;
    for (size_t i = 0; i < FItems.size(); ++i) {
        if (i > 0)
            text.push_back(Delimiter);
        const std::string& item = FItems[i];
        // An item is quoted when it contains the delimiter, the quote character, a space or a line
        // break. With a comma and double quotes, the items a b and c become "a b",c.
        const bool quote =
            item.find_first_of(std::string{Delimiter, QuoteChar, ' ', '\r', '\n'}) != std::string::npos;
        if (!quote) {
            text += item;
            continue;
        }
        text.push_back(QuoteChar);
        for (const char c : item) {
            // A quote inside a quoted item is doubled, which SplitDelimited reads back as one.
            if (c == QuoteChar)
                text.push_back(QuoteChar);
            text.push_back(c);
        }
        text.push_back(QuoteChar);
    }
    return text;
}

namespace {

std::vector<std::string> SplitDelimited(std::string_view AText, char ADelimiter, char AQuote) {
    std::vector<std::string> items;
    // Empty text means no items, not one empty item.
    if (AText.empty())
        return items;
    std::string item;
    bool quoted = false;
    for (size_t i = 0; i < AText.size(); ++i) {
        const char c = AText[i];
        // Inside quotes the delimiter is plain text, so "a,b",c gives a,b and c. A doubled quote
        // adds one quote, a single one ends the quoted part, and a quote that is never closed runs
        // to the end of the text.
        if (quoted) {
            if (c != AQuote)
                item.push_back(c);
            else if (i + 1 < AText.size() && AText[i + 1] == AQuote)
                item.push_back(AText[++i]);
            else
                quoted = false;
        } else if (c == AQuote) {
            quoted = true;
        } else if (c == ADelimiter) {
            items.push_back(std::move(item));
            // A moved-from string has no defined content, so it is cleared before the next item is
            // collected.
            item.clear();
        } else {
            item.push_back(c);
        }
    }
    // The last item has no delimiter after it; "a," therefore ends with an empty second item.
    items.push_back(std::move(item));
    return items;
}

} // namespace

void TStringList::SetDelimitedText(std::string_view AText) {
    FItems.clear();
    // Items go through Add, so a sorted list reorders them and applies its duplicate rule.
    for (std::string& item : SplitDelimited(AText, Delimiter, QuoteChar))
        Add(std::move(item));
}

std::string TStringList::CommaText() const {
    // A fresh list brings the default delimiter and quote character, so this list's own settings
    // neither matter nor change. The items are copied directly, which keeps their order.
    TStringList copy;
    copy.FItems = FItems;
    return copy.DelimitedText();
}

void TStringList::SetCommaText(std::string_view AText) {
    FItems.clear();
    // Always splits at commas with double quotes, whatever Delimiter and QuoteChar are set to.
    for (std::string& item : SplitDelimited(AText, ',', '"'))
        Add(std::move(item));
}

void TStringList::SaveToStream(TStream& AStream) const {
    const std::string text = Text();
    AStream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

void TStringList::LoadFromStream(TStream& AStream) {
    // Starts at the stream's current position, unlike TMemoryStream::LoadFromStream, which goes
    // back to the start.
    const std::vector<uint8_t> bytes = AStream.ReadToEnd();
    SetText(DecodeText(bytes));
}

void TStringList::SaveToFile(const std::string& AFileName) const {
    const std::string text = Text();
    WriteFileAtomically(AFileName, text.data(), text.size());
}

void TStringList::LoadFromFile(const std::string& AFileName) {
    TFileStream file(AFileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(file);
}

// ---------------------------------------------------------------------------------------
// Object model

namespace {

// The known classes and the mutex guarding them. The registry is a local static, built at first
// use, so registrations made during static initialisation can already reach it.
struct TClassRegistry {
    std::mutex Lock;
    std::vector<const TClassInfo*> Classes; // in order of registration
    static TClassRegistry& Get() {
        static TClassRegistry registry;
        return registry;
    }
};

// Components that can be found by name without an owner. The list does not own them; each one's
// FGlobal flag tells whether it is in here.
struct TGlobalComponents {
    std::mutex Lock;
    std::vector<TComponent*> Components;
    static TGlobalComponents& Get() {
        static TGlobalComponents globals;
        return globals;
    }
};

std::string IndexText(int AIndex) {
    return "List index out of bounds (" + std::to_string(AIndex) + ")";
}

} // namespace

const TClassInfo* TObject::StaticClass() {
    // Built once, at the first call, and shared from then on, so a class can be identified by the
    // address of its info.
    static const TClassInfo info = [] {
        TClassInfo i;
        i.Name = "TObject";
        i.UnitName = "Platform.Classes";
        i.InstanceSize = sizeof(TObject);
        i.FCreateDefault = []() { return Create<TObject>(); };
        return i;
    }();
    return &info;
}

void Free(TObject* AObject) {
    if (!AObject)
        return;
    // Must come before delete: here virtual calls still reach the derived class, whereas in the
    // base destructor the derived parts are already gone.
    AObject->BeforeDestruction();
    delete AObject;
}

void RegisterClass(const TClassInfo* AClass) {
    auto& registry = TClassRegistry::Get();
    std::scoped_lock lock(registry.Lock);
    for (const TClassInfo* known : registry.Classes) {
        // Registering the same class again does nothing. A different class with an equal short or
        // qualified name, compared without regard to case, is refused, because GetClass could not
        // tell the two apart.
        if (known == AClass)
            return;
        if (SameText(known->Name, AClass->Name) ||
            SameText(known->QualifiedClassName(), AClass->QualifiedClassName()))
            throw EFilerError("A class named " + AClass->Name + " already exists");
    }
    registry.Classes.push_back(AClass);
}

void RegisterClasses(std::initializer_list<const TClassInfo*> AClasses) {
    // Stops at the first class that is refused; those before it stay registered.
    for (const TClassInfo* c : AClasses)
        RegisterClass(c);
}

void UnRegisterClass(const TClassInfo* AClass) {
    auto& registry = TClassRegistry::Get();
    std::scoped_lock lock(registry.Lock);
    std::erase(registry.Classes, AClass);
}

const TClassInfo* GetClass(std::string_view AName) {
    auto& registry = TClassRegistry::Get();
    std::scoped_lock lock(registry.Lock);
    // A name with a dot is compared with the qualified name, any other with the short one.
    const bool qualified = AName.find('.') != std::string_view::npos;
    for (const TClassInfo* c : registry.Classes)
        if (qualified ? SameText(c->QualifiedClassName(), AName) : SameText(c->Name, AName))
            return c;
    return nullptr;
}

const TClassInfo* FindClass(std::string_view AName) {
    if (const TClassInfo* c = GetClass(AName))
        return c;
    throw EClassNotFound("Class " + std::string(AName) + " not found");
}

TObject* CreateInstance(const TClassInfo* AClass, TObject* AOwner) {
    if (!AClass)
        throw EArgumentException("CreateInstance: no class given");
    // The creator that takes an owner is preferred; with only a default creator, AOwner is not
    // used. A class with neither cannot be instantiated.
    if (AClass->FCreateWithOwner)
        return AClass->FCreateWithOwner(AOwner);
    if (AClass->FCreateDefault)
        return AClass->FCreateDefault();
    throw EAbstractError("Cannot create an instance of " + AClass->Name);
}

bool SetPropertyValue(TObject* AInstance, std::string_view AName, const TValue& AValue) {
    const TPropertyInfo* property = AInstance->ClassType()->FindProperty(AName);
    // An unknown name is reported by the result, while a failure inside SetValue goes to the
    // caller as an exception.
    if (!property)
        return false;
    property->SetValue(AInstance, AValue);
    return true;
}

const TPropertyInfo* FindPropertyPath(TObject* AInstance, std::string_view APath, TObject*& AHolder) {
    AHolder = nullptr;
    TObject* current = AInstance;
    // Follows one name per round. For "Font.Size" the first round finds Font, which must hold an
    // object, moves to that object and cuts the path to "Size"; the second round finds Size and
    // returns it with the font as AHolder. A null object on the way ends the loop with no result.
    while (current) {
        const auto dot = APath.find('.');
        const TPropertyInfo* property = current->ClassType()->FindProperty(APath.substr(0, dot));
        if (!property)
            return nullptr;
        if (dot == std::string_view::npos) {
            // Set only on success, so AHolder is null whenever the result is null.
            AHolder = current;
            return property;
        }
        if (property->Kind != TPropertyKind::Object)
            return nullptr;
        current = property->GetObject(current);
        APath.remove_prefix(dot + 1);
    }
    return nullptr;
}

TValue InvokeMethod(TObject* AInstance, std::string_view AName, const std::vector<TValue>& AArgs) {
    const TMethodInfo* method = AInstance->ClassType()->FindMethod(AName);
    if (!method)
        throw ENotSupportedException("Method " + std::string(AName) + " cannot be invoked on " +
                                     AInstance->ClassName());
    return method->Invoke(AInstance, AArgs);
}

// TPersistent

PLATFORM_IMPLEMENT_CLASS(TPersistent, "Platform.Classes") {}

void TPersistent::Assign(const TPersistent* ASource) {
    if (ASource) {
        // The source gets to write itself into the destination. A class overrides Assign for
        // sources it can read, or AssignTo for destinations it can fill.
        ASource->AssignTo(this);
        return;
    }
    AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* ADest) const {
    // The end of the chain: neither side knew the other, so the destination raises the error with
    // this object as the source.
    ADest->AssignError(this);
}

void TPersistent::AssignError(const TPersistent* ASource) const {
    throw EConvertError("Cannot assign a " + (ASource ? ASource->ClassName() : std::string("nil")) +
                        " to a " + ClassName());
}

void TPersistent::DefineProperties(TFiler*) {}

// TComponent

PLATFORM_IMPLEMENT_CLASS(TComponent, "Platform.Classes") {
    c.Property("Tag", &TComponent::Tag, &TComponent::SetTag, intptr_t(0));
}

// ASCII only: a letter or underscore, then letters, digits or underscores. "Edit1" passes, "1Edit"
// and the empty string do not; dots are refused.
bool IsValidIdent(std::string_view AName) {
    const auto alpha = [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_';
    };
    if (AName.empty() || !alpha(AName[0]))
        return false;
    return std::all_of(AName.begin() + 1, AName.end(),
                       [&](char ch) { return alpha(ch) || (ch >= '0' && ch <= '9'); });
}

TComponent::TComponent(TComponent* AOwner) {
    if (AOwner) {
        if (AOwner->FComponentState.Contains(csDesigning))
            FComponentState.Include(csDesigning);
        // Only links the two. The owner is not notified here, because the derived constructors
        // have not run yet; AfterConstruction does that.
        AOwner->Insert(this);
    }
}

TComponent::~TComponent() {
    // Free has done this while the object was whole; a plain delete arrives here first.
    Destroying();
    // After Free these lists are already empty and FOwner is null, so the steps do nothing twice.
    // Owned components are destroyed before this one leaves its owner.
    NotifyFreeNotifies();
    DestroyComponents();
    if (FOwner)
        FOwner->RemoveComponent(this);
    if (FGlobal)
        UnregisterGlobalComponent(this);
}

void TComponent::AfterConstruction() {
    // The owner hears of the new component once it is whole.
    if (FOwner)
        FOwner->Notification(this, opInsert);
}

void TComponent::BeforeDestruction() {
    // Those told of the removal may look at what is going (its class, its overrides): tell them
    // now, while the derived parts still exist, rather than from the base destructor.
    Destroying();
    // Does early what the destructor would otherwise do; owned components are left to the
    // destructor.
    NotifyFreeNotifies();
    if (FOwner)
        FOwner->RemoveComponent(this);
}

void TComponent::NotifyFreeNotifies() {
    // Takes one entry at a time and looks at the list again, since a notified component may change
    // it. Both directions of the link are gone before the call, so neither side keeps a pointer to
    // the other.
    while (!FFreeNotifies.empty()) {
        TComponent* other = FFreeNotifies.back();
        FFreeNotifies.pop_back();
        std::erase(other->FFreeNotifies, this);
        other->Notification(this, opRemove);
    }
}

TComponent* TComponent::Components(int AIndex) const {
    if (AIndex < 0 || AIndex >= ComponentCount())
        throw EListError(IndexText(AIndex));
    return FComponents[AIndex];
}

// Found by a linear search; -1 without an owner.
int TComponent::ComponentIndex() const {
    if (!FOwner)
        return -1;
    const auto& list = FOwner->FComponents;
    return static_cast<int>(std::find(list.begin(), list.end(), this) - list.begin());
}

void TComponent::SetComponentIndex(int AIndex) {
    if (!FOwner)
        return;
    auto& list = FOwner->FComponents;
    const int current = ComponentIndex();
    // An index out of range is moved to the nearest end instead of raising an error.
    AIndex = std::clamp(AIndex, 0, static_cast<int>(list.size()) - 1);
    // AIndex is the final place: moving A to 2 in A, B, C first leaves B, C and then gives B, C,
    // A.
    list.erase(list.begin() + current);
    list.insert(list.begin() + AIndex, this);
}

TComponent* TComponent::FindComponent(std::string_view AName) const {
    // Several components may be without a name, so an empty name finds none of them.
    if (AName.empty())
        return nullptr;
    for (TComponent* c : FComponents)
        if (SameText(c->FName, AName))
            return c;
    return nullptr;
}

void TComponent::InsertComponent(TComponent* AComponent) {
    if (!AComponent || AComponent->FOwner == this)
        return;
    // Checked before anything changes: on a name clash the component stays with its present owner.
    ValidateRename(AComponent, "", AComponent->FName);
    if (AComponent->FOwner)
        AComponent->FOwner->RemoveComponent(AComponent);
    Insert(AComponent);
    if (FComponentState.Contains(csDesigning))
        AComponent->SetDesigning(true);
    Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
    if (!AComponent || AComponent->FOwner != this)
        return;
    // Unlinked first, so the notification goes to the remaining components and not to the one
    // removed. The component is not freed; it just has no owner any more.
    Remove(AComponent);
    Notification(AComponent, opRemove);
}

// Insert and Remove are the bare links: they keep the list and FOwner in step and tell nobody.
void TComponent::Insert(TComponent* AComponent) {
    FComponents.push_back(AComponent);
    AComponent->FOwner = this;
}

void TComponent::Remove(TComponent* AComponent) {
    std::erase(FComponents, AComponent);
    AComponent->FOwner = nullptr;
}

void TComponent::DestroyComponents() {
    // The siblings of each component hear of its removal while they are still whole.
    while (!FComponents.empty()) {
        TComponent* last = FComponents.back();
        // Leaves the list before it is freed, so its own BeforeDestruction finds no owner and does
        // not report the removal again. Going from the back destroys the newest first.
        RemoveComponent(last);
        Free(last);
    }
}

void TComponent::Destroying() {
    // Already marked means its owned components were marked as well; this lets both
    // BeforeDestruction and the destructor call it.
    if (FComponentState.Contains(csDestroying))
        return;
    FComponentState.Include(csDestroying);
    for (TComponent* c : FComponents)
        c->Destroying();
}

void TComponent::SetName(const std::string& ANewName) {
    if (FName == ANewName)
        return;
    // An empty name is allowed and makes the component unnamed.
    if (!ANewName.empty() && !IsValidIdent(ANewName))
        throw EComponentError("'" + ANewName + "' is not a valid component name");
    if (FOwner)
        FOwner->ValidateRename(this, FName, ANewName);
    else
        ValidateRename(nullptr, FName, ANewName);
    ChangeName(ANewName);
}

void TComponent::ValidateRename(TComponent* AComponent, const std::string& ACurName,
                                const std::string& ANewName) {
    // A change of case only, such as "edit1" to "Edit1", counts as the same name and passes. So
    // does a call with no component, as SetName makes for one without an owner.
    if (!AComponent || ANewName.empty() || SameText(ACurName, ANewName))
        return;
    TComponent* existing = FindComponent(ANewName);
    if (existing && existing != AComponent)
        throw EComponentError("A component named " + ANewName + " already exists");
}

void TComponent::SetDesigning(bool AValue, bool ASetChildren) {
    SetState(csDesigning, AValue);
    if (ASetChildren)
        for (TComponent* c : FComponents)
            c->SetDesigning(AValue, true);
}

void TComponent::SetSubComponent(bool AValue) {
    if (AValue)
        FComponentStyle.Include(csSubComponent);
    else
        FComponentStyle.Exclude(csSubComponent);
}

void TComponent::SetState(TComponentStateItem AItem, bool AValue) {
    if (AValue)
        FComponentState.Include(AItem);
    else
        FComponentState.Exclude(AItem);
}

void TComponent::FreeNotification(TComponent* AComponent) {
    if (!AComponent || AComponent == this)
        return;
    // Components of one owner already hear of each other through the owner.
    if (!FOwner || AComponent->FOwner != FOwner) {
        if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end())
            FFreeNotifies.push_back(AComponent);
        if (std::find(AComponent->FFreeNotifies.begin(), AComponent->FFreeNotifies.end(), this) ==
            AComponent->FFreeNotifies.end())
            AComponent->FFreeNotifies.push_back(this);
    }
    AComponent->FComponentState.Include(csFreeNotification);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
    if (!AComponent)
        return;
    // Clears both directions, whichever side asked for the link.
    std::erase(FFreeNotifies, AComponent);
    std::erase(AComponent->FFreeNotifies, this);
}

void TComponent::Notification(TComponent* AComponent, TOperation AOperation) {
    // The component is going away, so a link to it is dropped before the removal is passed on.
    if (AOperation == opRemove && AComponent)
        RemoveFreeNotification(AComponent);
    // A component may free itself or others while it is notified: walk down by index and
    // re-read the list every step.
    for (size_t i = FComponents.size(); i-- > 0;) {
        // The list has shrunk below the index. If the call at index 3 leaves two components, i
        // becomes 2 here and the loop goes on with index 1.
        if (i >= FComponents.size()) {
            i = FComponents.size();
            continue;
        }
        FComponents[i]->Notification(AComponent, AOperation);
    }
}

void TComponent::Loaded() {
    FComponentState.Exclude(csLoading);
}

void TComponent::GetChildren(const std::function<void(TComponent*)>& AProc, TComponent* ARoot) {
    if (ARoot != this)
        return;
    // Works on a copy of the list, so AProc may add or remove owned components without upsetting
    // the loop.
    const std::vector<TComponent*> owned = FComponents;
    // Passes on only components that are stored, are not sub-components and have no parent.
    for (TComponent* c : owned)
        if (c->FStored && !c->FComponentStyle.Contains(csSubComponent) && !c->HasParent())
            AProc(c);
}

void TComponent::SetParentComponent(TComponent*) {}

void RegisterGlobalComponent(TComponent* AComponent) {
    auto& globals = TGlobalComponents::Get();
    std::scoped_lock lock(globals.Lock);
    // The flag keeps a component from being listed twice; the destructor also uses it to know
    // whether it must unregister.
    if (!AComponent->FGlobal) {
        globals.Components.push_back(AComponent);
        AComponent->FGlobal = true;
    }
}

void UnregisterGlobalComponent(TComponent* AComponent) {
    auto& globals = TGlobalComponents::Get();
    std::scoped_lock lock(globals.Lock);
    std::erase(globals.Components, AComponent);
    AComponent->FGlobal = false;
}

TComponent* FindGlobalComponent(std::string_view AName) {
    auto& globals = TGlobalComponents::Get();
    std::scoped_lock lock(globals.Lock);
    for (TComponent* c : globals.Components)
        if (!AName.empty() && SameText(c->Name(), AName))
            return c;
    return nullptr;
}

namespace {
TIsUniqueGlobalComponentNameProc& UniqueGlobalComponentNameProc() {
    // Built at first use and empty until a procedure is set.
    static TIsUniqueGlobalComponentNameProc proc;
    return proc;
}
} // namespace

void SetIsUniqueGlobalComponentNameProc(TIsUniqueGlobalComponentNameProc AProc) {
    UniqueGlobalComponentNameProc() = std::move(AProc);
}

const TIsUniqueGlobalComponentNameProc& IsUniqueGlobalComponentNameProc() {
    return UniqueGlobalComponentNameProc();
}

// TCollectionItem

PLATFORM_IMPLEMENT_CLASS(TCollectionItem, "Platform.Classes") {}

TCollectionItem::TCollectionItem(TCollection* ACollection) {
    if (ACollection)
        ACollection->InsertItem(this);
}

TCollectionItem::~TCollectionItem() {
    // Already done when the item went through Free. A plain delete gets here still linked and only
    // leaves the list, with no notification.
    if (FCollection)
        FCollection->RemoveItem(this);
}

void TCollectionItem::AfterConstruction() {
    Announce();
}

// Shared by construction and by a change of collection: the added item is named first, then the
// collection reports the change as a whole.
void TCollectionItem::Announce() {
    if (!FCollection)
        return;
    FCollection->Notify(this, cnAdded);
    FCollection->Changed();
}

void TCollectionItem::BeforeDestruction() {
    // The collection hears of the removal while the item is still whole.
    if (TCollection* collection = FCollection) {
        // The order matters: the collection is notified while the item is still listed and reports
        // its change when it is gone. The local pointer is needed because RemoveItem sets
        // FCollection to null.
        collection->Notify(this, cnRemoved);
        collection->RemoveItem(this);
        collection->Changed();
    }
}

void TCollectionItem::SetCollection(TCollection* AValue) {
    if (AValue == FCollection)
        return;
    if (TCollection* old = FCollection) {
        // cnExtracted, not cnRemoved: the item leaves this collection but lives on.
        old->Notify(this, cnExtracted);
        old->RemoveItem(this);
        old->Changed();
    }
    if (AValue) {
        // The new collection gives the item a new ID and puts it at the end. A null AValue leaves
        // the item on its own.
        AValue->InsertItem(this);
        Announce();
    }
}

int TCollectionItem::Index() const {
    if (!FCollection)
        return -1;
    const auto& items = FCollection->FItems;
    return static_cast<int>(std::find(items.begin(), items.end(), this) - items.begin());
}

void TCollectionItem::SetIndex(int AValue) {
    const int current = Index();
    // An item outside a collection has index -1, so the call is ignored for it.
    if (current < 0 || AValue == current)
        return;
    auto& items = FCollection->FItems;
    if (AValue < 0 || AValue >= static_cast<int>(items.size()))
        throw EListError(IndexText(AValue));
    // AValue is the index after the move, as in SetComponentIndex. All items between the two
    // places shift, so the change is reported for the whole collection.
    items.erase(items.begin() + current);
    items.insert(items.begin() + AValue, this);
    Changed(true);
}

std::string TCollectionItem::DisplayName() const {
    return ClassName();
}

void TCollectionItem::SetDisplayName(const std::string&) {
    // The base class keeps no name of its own; it only reports that the item changed.
    Changed(false);
}

TPersistent* TCollectionItem::GetOwner() const {
    return FCollection;
}

std::string TCollectionItem::GetNamePath() const {
    if (!FCollection)
        return ClassName();
    // Builds on the collection's own path: the third item of a collection whose path is Columns
    // gives Columns[2].
    return FCollection->GetNamePath() + "[" + std::to_string(Index()) + "]";
}

void TCollectionItem::Changed(bool AAllItems) {
    // Silent while an update is open; the closing EndUpdate then reports one change for
    // everything. A null item tells Update that more than this item may have changed.
    if (FCollection && FCollection->FUpdateCount == 0)
        FCollection->Update(AAllItems ? nullptr : this);
}

// TCollection

PLATFORM_IMPLEMENT_CLASS(TCollection, "Platform.Classes") {}
PLATFORM_IMPLEMENT_CLASS(TOwnedCollection, "Platform.Classes") {}

TCollection::TCollection(const TClassInfo* AItemClass) : FItemClass(AItemClass) {
    if (!AItemClass || !AItemClass->InheritsFrom(TCollectionItem::StaticClass()))
        throw EArgumentException("A collection's item class must derive from TCollectionItem");
}

TCollection::~TCollection() {
    // Holds the count above zero for good, so the Clear below frees the items without calling
    // Update on a collection that is being destroyed.
    FUpdateCount = 1;
    Clear();
}

TCollectionItem* TCollection::Add() {
    if (!FItemClass->FCreateWithOwner)
        throw EAbstractError("Cannot create an instance of " + FItemClass->Name);
    // The new item links itself through its constructor, with this collection as owner; nothing is
    // appended here.
    return static_cast<TCollectionItem*>(FItemClass->FCreateWithOwner(this));
}

TCollectionItem* TCollection::Insert(int AIndex) {
    if (AIndex < 0 || AIndex > Count())
        throw EListError(IndexText(AIndex));
    // The item is made at the end and then moved, so observers first see it there. AIndex equal to
    // Count needs no move.
    TCollectionItem* item = Add();
    item->SetIndex(AIndex);
    return item;
}

void TCollection::Delete(int AIndex) {
    // Freeing is enough: the item's BeforeDestruction takes it out of the list and reports the
    // change.
    Free(Items(AIndex));
}

void TCollection::Clear() {
    if (FItems.empty())
        return;
    BeginUpdate();
    // Each Free removes the last item from FItems, which is what makes the loop end. The open
    // update folds the changes into one report.
    while (!FItems.empty())
        Free(FItems.back());
    EndUpdate();
}

TCollectionItem* TCollection::Items(int AIndex) const {
    if (AIndex < 0 || AIndex >= Count())
        throw EListError(IndexText(AIndex));
    return FItems[AIndex];
}

void TCollection::Exchange(int AIndex1, int AIndex2) {
    // Called for their range checks only, so a bad index raises before anything is swapped.
    Items(AIndex1);
    Items(AIndex2);
    std::swap(FItems[AIndex1], FItems[AIndex2]);
    Changed();
}

// The ID stays with an item when it is moved, unlike its index.
TCollectionItem* TCollection::FindItemID(int AID) const {
    for (TCollectionItem* item : FItems)
        if (item->FID == AID)
            return item;
    return nullptr;
}

void TCollection::EndUpdate() {
    // Only the outermost EndUpdate reports the change; one without a matching BeginUpdate is
    // ignored.
    if (FUpdateCount > 0 && --FUpdateCount == 0)
        Changed();
}

void TCollection::Assign(const TPersistent* ASource) {
    const auto* source = dynamic_cast<const TCollection*>(ASource);
    if (!source) {
        // The source is no collection, so it is given the chance to fill this one through its
        // AssignTo.
        TPersistent::Assign(ASource);
        return;
    }
    if (source == this)
        return;
    BeginUpdate();
    try {
        Clear();
        // Makes new items of this collection's own item class and assigns the contents, so the two
        // collections share no items.
        for (TCollectionItem* item : source->FItems)
            Add()->Assign(item);
    } catch (...) {
        // The update is closed on failure too; otherwise the count would stay up and later changes
        // would go unreported. Items copied before the failure remain.
        EndUpdate();
        throw;
    }
    EndUpdate();
}

std::string TCollection::GetNamePath() const {
    // An owned collection goes by its owner's path; without an owner the class name has to do.
    const TPersistent* owner = GetOwner();
    return owner ? owner->GetNamePath() : ClassName();
}

void TCollection::Update(TCollectionItem* AItem) {
    if (OnUpdate)
        OnUpdate(AItem);
}

// Does nothing here; derived collections override it to follow items coming and going.
void TCollection::Notify(TCollectionItem*, TCollectionNotification) {}

void TCollection::Changed() {
    if (FUpdateCount == 0)
        Update(nullptr);
}

void TCollection::InsertItem(TCollectionItem* AItem) {
    FItems.push_back(AItem);
    AItem->FCollection = this;
    // Numbers only go up, so the ID of a removed item is not given to a later one.
    AItem->FID = FNextID++;
}

void TCollection::RemoveItem(TCollectionItem* AItem) {
    // Unlinks both sides but does not free the item; callers that want it destroyed use Free.
    std::erase(FItems, AItem);
    AItem->FCollection = nullptr;
}

} // namespace Platform
