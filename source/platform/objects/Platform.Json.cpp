#include "platform/objects/Platform.Json.h"

#include "platform/runtime/Platform.Encoding.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include <sys/mman.h>

namespace Platform {

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

void AppendUnicodeEscape(uint32_t AUnit, std::string& AOut) {
    AOut += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        AOut += HexDigits[(AUnit >> shift) & 0xF];
}

bool IsIntegerText(std::string_view AText) {
    return AText.find_first_of(".eE") == std::string_view::npos;
}

} // namespace

namespace {

// Arena memory comes in chunks that a finished document gives back for the next one, so a warm
// parse does not touch fresh pages. Chunks of 2 MiB and more are aligned for, and offered to,
// transparent huge pages: a cold parse then faults once per 2 MiB, not once per 4 KiB.
class TChunkPool {
public:
    static constexpr size_t HugePage = size_t(1) << 21;

    struct TChunk {
        char* Data;
        size_t Size;
    };

    static TChunkPool& Instance() {
        // Never destroyed: documents may outlive static destruction.
        static TChunkPool* pool = new TChunkPool;
        return *pool;
    }

    TChunk Take(size_t AMinimum) {
        {
            std::lock_guard lock(FLock);
            // The smallest kept chunk that is large enough.
            auto best = FFree.end();
            for (auto it = FFree.begin(); it != FFree.end(); ++it)
                if (it->Size >= AMinimum && it->Size / 4 <= AMinimum &&
                    (best == FFree.end() || it->Size < best->Size))
                    best = it;
            // Not one much larger than asked: a small document would hold it for its lifetime.
            if (best != FFree.end()) {
                const TChunk chunk = *best;
                *best = FFree.back();
                FFree.pop_back();
                FKept -= chunk.Size;
                return chunk;
            }
        }
        if (AMinimum < HugePage)
            return {static_cast<char*>(::operator new(AMinimum)), AMinimum};
        const size_t size = (AMinimum + HugePage - 1) / HugePage * HugePage;
        char* data = static_cast<char*>(::operator new(size, std::align_val_t(HugePage)));
        madvise(data, size, MADV_HUGEPAGE);
        return {data, size};
    }

    void Give(TChunk AChunk) {
        {
            std::lock_guard lock(FLock);
            if (FKept + AChunk.Size <= KeepLimit) {
                FFree.push_back(AChunk);
                FKept += AChunk.Size;
                return;
            }
        }
        Free(AChunk);
    }

private:
    static constexpr size_t KeepLimit = size_t(128) << 20;

    static void Free(TChunk AChunk) {
        if (AChunk.Size < HugePage)
            ::operator delete(AChunk.Data);
        else
            ::operator delete(AChunk.Data, std::align_val_t(HugePage));
    }

    std::mutex FLock;
    std::vector<TChunk> FFree;
    size_t FKept = 0;
};

} // namespace

// The arena of one parsed document. Live counts the values made in it that still exist; the last
// one to go frees it. While the parse runs, a large bias keeps the count from reaching zero (a
// value freed during the parse, by a failure or by the builder), and the values made are counted
// without atomics, then added at once.
struct TJSONArena {
    static constexpr size_t Bias = size_t(1) << 62;
    std::atomic<size_t> Live{Bias};
    size_t Made = 0;
    std::vector<TChunkPool::TChunk> Chunks;
    char* Next = nullptr;
    char* End = nullptr;
    size_t ChunkSize;
    uint16_t Slot = 0; // how its values name it

    explicit TJSONArena(size_t ATextSize) : ChunkSize(std::clamp<size_t>(ATextSize * 4, 4096, 1 << 26)) {}
    ~TJSONArena();

    // Room for a value.
    void* Allocate(size_t ASize) {
        ++Made;
        return Bytes(ASize, alignof(TJSONValue));
    }
    // Room for what belongs to a value: its text, its items.
    char* Bytes(size_t ASize, size_t AAlignment = 1) {
        size_t pad = -reinterpret_cast<uintptr_t>(Next) & (AAlignment - 1);
        if (size_t(End - Next) < ASize + pad) {
            const auto chunk = TChunkPool::Instance().Take(std::max(ChunkSize, ASize));
            Chunks.push_back(chunk);
            Next = chunk.Data;
            End = Next + chunk.Size;
            ChunkSize = std::min<size_t>(ChunkSize * 2, 1 << 26);
            pad = 0;
        }
        char* p = Next + pad;
        Next = p + ASize;
        return p;
    }
    // Ends the parse: the values made count from now on, and the arena goes with the last.
    static void Finish(TJSONArena* AArena) {
        const size_t made = AArena->Made;
        if (AArena->Live.fetch_sub(TJSONArena::Bias - made, std::memory_order_acq_rel) ==
            TJSONArena::Bias - made)
            delete AArena;
    }
    static void Release(TJSONArena* AArena) {
        if (AArena->Live.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete AArena;
    }
};

namespace {

// The arenas alive, by the 16-bit slot their values keep instead of a pointer (8 bytes less per
// value). Slot 0 means the heap; when every slot is taken, a parse makes its values on the heap.
class TArenaSlots {
public:
    static TArenaSlots& Instance() {
        // Never destroyed: documents may outlive static destruction.
        static TArenaSlots* slots = new TArenaSlots;
        return *slots;
    }
    // The arena is entered before any of its values exists and leaves after the last, so readers
    // need no lock.
    TJSONArena* operator[](uint16_t ASlot) const { return FArenas[ASlot]; }
    bool Enter(TJSONArena& AArena) {
        std::lock_guard lock(FLock);
        uint16_t slot;
        if (!FFree.empty()) {
            slot = FFree.back();
            FFree.pop_back();
        } else if (size_t(FUsed) + 1 < FArenas.size()) {
            slot = ++FUsed;
        } else {
            return false;
        }
        FArenas[slot] = &AArena;
        AArena.Slot = slot;
        return true;
    }
    void Leave(const TJSONArena& AArena) {
        std::lock_guard lock(FLock);
        FArenas[AArena.Slot] = nullptr;
        FFree.push_back(AArena.Slot);
    }

private:
    std::mutex FLock;
    std::vector<uint16_t> FFree;
    uint16_t FUsed = 0;
    std::array<TJSONArena*, 65536> FArenas{};
};

// Where the values made on this thread come from: the arena of the parse under way, or the heap.
thread_local TJSONArena* CurrentArena = nullptr;

} // namespace

TJSONArena::~TJSONArena() {
    // Slot 0 is the heap's: an arena that found every slot taken never held one to give back.
    if (Slot != 0)
        TArenaSlots::Instance().Leave(*this);
    for (const auto& chunk : Chunks)
        TChunkPool::Instance().Give(chunk);
}

void* TJSONValue::operator new(std::size_t ASize) {
    TJSONArena* arena = CurrentArena;
    return arena ? arena->Allocate(ASize) : ::operator new(ASize);
}

void TJSONValue::operator delete(TJSONValue* AValue, std::destroying_delete_t) noexcept {
    TJSONArena* arena = AValue->Arena();
    AValue->~TJSONValue();
    if (arena)
        TJSONArena::Release(arena);
    else
        ::operator delete(AValue);
}

void TJSONValue::operator delete(void* APointer) noexcept {
    // Only a value whose constructor failed comes here, on the thread that was making it.
    if (TJSONArena* arena = CurrentArena)
        TJSONArena::Release(arena);
    else
        ::operator delete(APointer);
}

// A document is mostly torn down container by container: the values of a container's own arena
// are destroyed in place and given back to the arena's count in one step, not one atomic each. The
// count cannot reach zero here, as the container itself is still counted.
void TJSONValue::FreeValue(std::unique_ptr<TJSONValue>& AValue, size_t& AReleased) const {
    if (AValue && FArena && AValue->FArena == FArena) {
        TJSONValue* value = AValue.release();
        // A number, true, false or null in an arena holds nothing else (but a binary number's text
        // once made): its storage simply ends.
        const TJSONKind kind = value->FKind;
        if (kind == TJSONKind::String || kind == TJSONKind::Array || kind == TJSONKind::Object ||
            (kind == TJSONKind::Number && static_cast<TJSONNumber*>(value)->IsBinary()))
            value->~TJSONValue();
        ++AReleased;
    } else {
        AValue.reset();
    }
}

void TJSONValue::DropValues(size_t AReleased) const {
    if (AReleased > 0)
        Arena()->Live.fetch_sub(AReleased, std::memory_order_relaxed);
}

TJSONArena* TJSONValue::Arena() const {
    return FArena ? TArenaSlots::Instance()[FArena] : nullptr;
}

// A value made by a parse lives in its arena (operator new took the memory from there).
TJSONValue::TJSONValue(TJSONKind AKind) : FKind(AKind), FArena(CurrentArena ? CurrentArena->Slot : 0) {}

// The reader has already checked the number's syntax.
struct TJSONParser {
    static std::unique_ptr<TJSONValue> Number(std::string_view AText) {
        return std::unique_ptr<TJSONValue>(new TJSONNumber(TJSONNumber::TRawText{}, AText));
    }
    // The open container's values, moved over in one piece when it closes; a container made by
    // the parse keeps them in its arena.
    static void Adopt(TJSONArray& AArray, std::vector<std::unique_ptr<TJSONValue>>& AValues, size_t AFrom) {
        Reserve(AArray, AArray.FItems, AValues.size() - AFrom);
        for (size_t i = AFrom; i < AValues.size(); ++i)
            AArray.FItems.emplace_back(std::move(AValues[i]));
        AValues.resize(AFrom);
    }
    static void Adopt(TJSONObject& AObject, std::vector<std::unique_ptr<TJSONValue>>& AValues,
                      std::vector<std::string>& ANames, size_t AFrom) {
        Reserve(AObject, AObject.FPairs, AValues.size() - AFrom);
        for (size_t i = AFrom; i < AValues.size(); ++i)
            AObject.FPairs.emplace_back(std::move(ANames[i]), std::move(AValues[i]));
        AValues.resize(AFrom);
        ANames.resize(AFrom);
    }
    template <class TContainer, class T>
    static void Reserve(const TContainer& AContainer, TJSONList<T>& AList, size_t ACount) {
        if (TJSONArena* arena = AContainer.Arena(); arena && ACount > 0)
            AList.UseStorage(arena->Bytes(ACount * sizeof(T), alignof(T)), static_cast<uint32_t>(ACount));
    }
};

namespace {

// Builds the DOM from the reader's events without recursion: the values of the open containers wait
// on one stack (object members with their names beside them) and move into their container, sized
// once, when it closes.
class TDomBuilder {
public:
    std::unique_ptr<TJSONValue> Root;

    void Null() { Put(std::make_unique<TJSONNull>()); }
    void Bool(bool AValue) { Put(std::make_unique<TJSONBool>(AValue)); }
    void Number(std::string_view AText) { Put(TJSONParser::Number(AText)); }
    void String(std::string_view AText) { Put(std::make_unique<TJSONString>(std::string(AText))); }
    void NumberView(const char* AData, size_t ASize, int ACount) {
        Put(TJSONArray::MakeView(TJSONViewForm::Text, AData, ASize, ACount));
    }
    void Key(std::string_view AName) { FName.assign(AName); }
    void StartObject() { Open(std::make_unique<TJSONObject>()); }
    void StartArray() { Open(std::make_unique<TJSONArray>()); }
    // False when the container holds more values than a count can tell.
    bool EndContainer() {
        if (FValues.size() - FOpen.back().From > size_t(std::numeric_limits<int>::max()))
            return false;
        TOpen done = std::move(FOpen.back());
        FOpen.pop_back();
        if (done.Container->Kind() == TJSONKind::Array)
            TJSONParser::Adopt(static_cast<TJSONArray&>(*done.Container), FValues, done.From);
        else
            TJSONParser::Adopt(static_cast<TJSONObject&>(*done.Container), FValues, FNames, done.From);
        FName = std::move(done.Name);
        Put(std::move(done.Container));
        return true;
    }

    TDomBuilder() : FStacks(Stacks()) {}
    // Whatever a failed parse left on the stacks goes here; the stacks keep their room for the
    // next parse on this thread.
    ~TDomBuilder() {
        FStacks.Open.clear();
        FStacks.Values.clear();
        FStacks.Names.clear();
        FName.clear();
    }
    TDomBuilder(const TDomBuilder&) = delete;
    TDomBuilder& operator=(const TDomBuilder&) = delete;

private:
    struct TOpen {
        std::unique_ptr<TJSONValue> Container;
        size_t From;      // its first value on the stack
        std::string Name; // its name in the object that holds it
    };
    struct TStacks {
        std::vector<TOpen> Open;
        std::vector<std::unique_ptr<TJSONValue>> Values;
        std::vector<std::string> Names; // Names[i] names Values[i] where it belongs to an object
    };
    static TStacks& Stacks() {
        thread_local TStacks stacks;
        return stacks;
    }

    void Put(std::unique_ptr<TJSONValue> AValue) {
        if (FOpen.empty()) {
            Root = std::move(AValue);
            return;
        }
        if (FOpen.back().Container->Kind() == TJSONKind::Object) {
            FNames.resize(FValues.size());
            FNames.push_back(std::move(FName));
        }
        FValues.push_back(std::move(AValue));
    }
    void Open(std::unique_ptr<TJSONValue> AContainer) {
        FOpen.push_back({std::move(AContainer), FValues.size(), std::move(FName)});
    }

    TStacks& FStacks;
    std::vector<TOpen>& FOpen = FStacks.Open;
    std::vector<std::unique_ptr<TJSONValue>>& FValues = FStacks.Values;
    std::vector<std::string>& FNames = FStacks.Names;
    std::string FName; // the name read for the next member
};

constexpr uint64_t Bytes(uint8_t AByte) {
    return 0x0101010101010101ull * AByte;
}

// Nonzero when a byte of AWord is a quote, a backslash, below U+0020 or above U+007F; the lowest
// byte flagged is the first such byte (a flag can be wrong only above a true one).
constexpr uint64_t StringStops(uint64_t AWord) {
    const auto zero = [](uint64_t v) { return (v - Bytes(1)) & ~v & Bytes(0x80); };
    return zero(AWord ^ Bytes('"')) | zero(AWord ^ Bytes('\\')) |
           ((AWord - Bytes(0x20)) & ~AWord & Bytes(0x80)) | (AWord & Bytes(0x80));
}

constexpr bool IsDigit(char AChar) {
    return AChar >= '0' && AChar <= '9';
}

constexpr bool IsBlank(char AChar) {
    return AChar == ' ' || AChar == '\n' || AChar == '\r' || AChar == '\t';
}

int HexValue(char AChar) {
    if (IsDigit(AChar))
        return AChar - '0';
    const char lower = char(AChar | 0x20);
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

void AppendUtf8(char32_t ACode, std::string& AOut) {
    if (ACode < 0x80) {
        AOut += char(ACode);
    } else if (ACode < 0x800) {
        AOut += char(0xC0 | (ACode >> 6));
        AOut += char(0x80 | (ACode & 0x3F));
    } else if (ACode < 0x10000) {
        AOut += char(0xE0 | (ACode >> 12));
        AOut += char(0x80 | ((ACode >> 6) & 0x3F));
        AOut += char(0x80 | (ACode & 0x3F));
    } else {
        AOut += char(0xF0 | (ACode >> 18));
        AOut += char(0x80 | ((ACode >> 12) & 0x3F));
        AOut += char(0x80 | ((ACode >> 6) & 0x3F));
        AOut += char(0x80 | (ACode & 0x3F));
    }
}

// Reads one JSON text (RFC 8259) and hands its values to the builder in document order, without
// recursion. Strings must be well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF) and their \u escapes whole characters; numbers are checked against the grammar and
// refused only when their magnitude is beyond a double's range. The first fault stops the reading
// and is kept with the offset of the byte where it was seen.
class TJSONReader {
public:
    static constexpr const char* TooManyValues = "more than 2147483647 values in one array or object";

    TJSONReader(std::string_view AText, TDomBuilder& ABuilder, bool AViews = false)
        : FBegin(AText.data()), FPos(AText.data()), FEnd(AText.data() + AText.size()), FBuilder(ABuilder),
          FViews(AViews) {}

    std::string Error;
    size_t ErrorOffset = 0;

    bool Read() {
        SkipBlanks();
        if (FPos == FEnd)
            return Fail("the text holds no value");
        int depth = 0;
        for (;;) {
            if (!ReadValue(depth))
                return false;
            // After a value: close what ends here, then go on to the next element or member.
            for (;;) {
                SkipBlanks();
                if (depth == 0)
                    return FPos == FEnd || Fail("the text goes on after its value");
                const bool inArray = FOpen[depth - 1] == '[';
                if (FPos == FEnd)
                    return Fail(inArray ? "',' or ']' expected after an array element"
                                        : "',' or '}' expected after an object member");
                if (*FPos == ',') {
                    const char* comma = FPos++;
                    SkipBlanks();
                    // Said where the comma stands, not at the line the bracket closes on.
                    if (FPos < FEnd && *FPos == (inArray ? ']' : '}'))
                        return Fail(comma, inArray ? "a trailing comma: no element follows it before ']'"
                                                   : "a trailing comma: no member follows it before '}'");
                    if (!inArray && !ReadName())
                        return false;
                    break;
                }
                if (*FPos != (inArray ? ']' : '}'))
                    return Fail(inArray ? "',' or ']' expected after an array element"
                                        : "',' or '}' expected after an object member");
                if (!FBuilder.EndContainer())
                    return Fail(TooManyValues);
                ++FPos;
                --depth;
            }
        }
    }

private:
    bool Fail(std::string AMessage) { return Fail(FPos, std::move(AMessage)); }
    bool Fail(const char* AAt, std::string AMessage) {
        ErrorOffset = size_t(AAt - FBegin);
        Error = AAt < FEnd && *AAt == '\0' ? "NUL byte in the text" : std::move(AMessage);
        return false;
    }

    void SkipBlanks() {
        while (FPos < FEnd && IsBlank(*FPos))
            ++FPos;
    }

    // Reads the value at FPos. An opened container that is not empty leaves FPos at its first
    // element or member value; an empty one is closed at once.
    bool ReadValue(int& ADepth) {
        for (;;) {
            if (FPos == FEnd)
                return Fail("a value was expected");
            switch (*FPos) {
            case '[':
            case '{': {
                if (ADepth == TJSONValue::MaxDepth)
                    return Fail("nesting deeper than " + std::to_string(TJSONValue::MaxDepth) + " levels");
                if (FViews && *FPos == '[' && ReadNumberView())
                    return true;
                const char open = *FPos++;
                FOpen[ADepth++] = open;
                SkipBlanks();
                if (open == '[') {
                    FBuilder.StartArray();
                    if (FPos < FEnd && *FPos == ']') {
                        ++FPos;
                        --ADepth;
                        return FBuilder.EndContainer();
                    }
                } else {
                    FBuilder.StartObject();
                    if (FPos < FEnd && *FPos == '}') {
                        ++FPos;
                        --ADepth;
                        return FBuilder.EndContainer();
                    }
                    if (!ReadName())
                        return false;
                }
                continue;
            }
            case '"': {
                std::string_view text;
                if (!ReadString(text))
                    return false;
                FBuilder.String(text);
                return true;
            }
            case 't':
                return ReadWord("true") && (FBuilder.Bool(true), true);
            case 'f':
                return ReadWord("false") && (FBuilder.Bool(false), true);
            case 'n':
                return ReadWord("null") && (FBuilder.Null(), true);
            default:
                return ReadNumber();
            }
        }
    }

    // A member's name and its colon, leaving FPos at the member's value.
    bool ReadName() {
        if (FPos == FEnd || *FPos != '"')
            return Fail("a member name in double quotes was expected");
        std::string_view name;
        if (!ReadString(name))
            return false;
        FBuilder.Key(name);
        SkipBlanks();
        if (FPos == FEnd || *FPos != ':')
            return Fail("':' expected after a member name");
        ++FPos;
        SkipBlanks();
        return true;
    }

    bool ReadWord(std::string_view AWord) {
        if (size_t(FEnd - FPos) < AWord.size() || std::string_view(FPos, AWord.size()) != AWord) {
            // The offset of the first byte that differs.
            const char* at = FPos;
            for (char c : AWord) {
                if (at == FEnd || *at != c)
                    break;
                ++at;
            }
            return Fail(at, "a value was expected");
        }
        FPos += AWord.size();
        return true;
    }

    bool ReadNumber() {
        const char* errorAt = nullptr;
        const char* error = nullptr;
        const char* end = ScanNumber(FPos, errorAt, error);
        if (!end)
            return Fail(errorAt, error);
        FBuilder.Number(std::string_view(FPos, size_t(end - FPos)));
        FPos = end;
        return true;
    }

    // The end of the number at AStart, or null with where and what is wrong.
    const char* ScanNumber(const char* AStart, const char*& AErrorAt, const char*& AError) const {
        const char* p = AStart;
        if (*p == '-')
            ++p;
        if (p == FEnd || !IsDigit(*p))
            return AErrorAt = p, AError = "a value was expected", nullptr;
        // The decimal exponent of the first significant digit, to find numbers beyond a double.
        const char* firstInteger = p;
        if (*p == '0')
            ++p;
        else
            while (p < FEnd && IsDigit(*p))
                ++p;
        int64_t magnitude = *firstInteger == '0' ? 0 : int64_t(p - firstInteger) - 1;
        bool nonzero = *firstInteger != '0';
        if (p < FEnd && *p == '.') {
            ++p;
            if (p == FEnd || !IsDigit(*p))
                return AErrorAt = p, AError = "a digit was expected after the decimal point", nullptr;
            const char* fraction = p;
            while (p < FEnd && IsDigit(*p))
                ++p;
            if (!nonzero) {
                const char* q = fraction;
                while (q < p && *q == '0')
                    ++q;
                nonzero = q < p;
                magnitude = -int64_t(q - fraction) - 1;
            }
        }
        if (p < FEnd && (*p == 'e' || *p == 'E')) {
            ++p;
            bool negative = false;
            if (p < FEnd && (*p == '+' || *p == '-'))
                negative = *p++ == '-';
            if (p == FEnd || !IsDigit(*p))
                return AErrorAt = p, AError = "a digit was expected in the exponent", nullptr;
            int64_t exponent = 0;
            for (; p < FEnd && IsDigit(*p); ++p)
                exponent = std::min<int64_t>(exponent * 10 + (*p - '0'), int64_t(1) << 40);
            magnitude += negative ? -exponent : exponent;
        }
        if (size_t(p - AStart) > std::numeric_limits<uint32_t>::max())
            return AErrorAt = AStart, AError = "number text longer than 4 GiB", nullptr;
        // Below 1e308 always fits; around it, the value decides.
        if (nonzero && magnitude >= 308) {
            double value = 0;
            if (magnitude > 308 || std::from_chars(AStart, p, value).ec == std::errc::result_out_of_range)
                return AErrorAt = AStart, AError = "number too large for a double", nullptr;
        }
        return p;
    }

    // The array at FPos read as a view when it holds at least ViewMinimum numbers and nothing else;
    // otherwise (anything else in it, a fault, fewer numbers) FPos stays and the array is read as
    // usual, which reports a fault where it stands.
    bool ReadNumberView() {
        const char* p = FPos + 1;
        int64_t count = 0;
        for (;;) {
            while (p < FEnd && IsBlank(*p))
                ++p;
            if (p == FEnd || !(*p == '-' || IsDigit(*p)))
                return false;
            const char* errorAt = nullptr;
            const char* error = nullptr;
            p = ScanNumber(p, errorAt, error);
            if (!p)
                return false;
            ++count;
            while (p < FEnd && IsBlank(*p))
                ++p;
            if (p == FEnd)
                return false;
            if (*p == ']')
                break;
            if (*p != ',')
                return false;
            ++p;
        }
        if (count < TJSONValue::ViewMinimum || count > std::numeric_limits<int>::max())
            return false;
        ++p;
        FBuilder.NumberView(FPos, size_t(p - FPos), int(count));
        FPos = p;
        return true;
    }

    // Reads the string at FPos (its opening quote). Text without escapes is viewed in place;
    // escaped text is decoded into FScratch.
    bool ReadString(std::string_view& AText) {
        const char* start = ++FPos;
        const char* p = start;
        const char* run = start; // what is not yet in FScratch, once an escape was seen
        bool escaped = false;
        for (;;) {
            while (FEnd - p >= 8) {
                uint64_t word;
                std::memcpy(&word, p, 8);
                if (const uint64_t stops = StringStops(word)) {
                    p += std::countr_zero(stops) / 8;
                    break;
                }
                p += 8;
            }
            while (p < FEnd && uint8_t(*p) >= 0x20 && *p != '"' && *p != '\\' && uint8_t(*p) < 0x80)
                ++p;
            if (escaped)
                FScratch.append(run, p);
            if (p == FEnd)
                return Fail(p, "a string is not closed");
            const uint8_t c = uint8_t(*p);
            if (c == '"') {
                FPos = p + 1;
                AText = escaped ? std::string_view(FScratch) : std::string_view(start, size_t(p - start));
                return true;
            }
            if (c < 0x20)
                return Fail(p, "a control character stands unescaped in a string");
            if (c >= 0x80) {
                const char* after = SkipUtf8(p);
                if (!after)
                    return Fail(p, "bytes that are not UTF-8 in a string");
                if (escaped)
                    FScratch.append(p, after);
                p = after;
            } else {
                if (!escaped) {
                    FScratch.assign(start, p);
                    escaped = true;
                }
                if (!ReadEscape(p))
                    return false;
            }
            run = p;
        }
    }

    // One escape at AAt (its backslash), appended to FScratch; AAt moves past it.
    bool ReadEscape(const char*& AAt) {
        const char* escape = AAt;
        if (FEnd - escape < 2)
            return Fail(escape, "a string is not closed");
        char32_t code;
        switch (escape[1]) {
        case '"':
        case '\\':
        case '/':
            FScratch += escape[1];
            AAt += 2;
            return true;
        case 'b':
            code = '\b';
            break;
        case 'f':
            code = '\f';
            break;
        case 'n':
            code = '\n';
            break;
        case 'r':
            code = '\r';
            break;
        case 't':
            code = '\t';
            break;
        case 'u': {
            int unit = ReadHex4(escape + 2);
            if (unit < 0)
                return Fail(escape, "\\u needs four hex digits");
            AAt = escape + 6;
            if (unit >= 0xDC00 && unit <= 0xDFFF)
                return Fail(escape, "a \\u escape holds half of a UTF-16 surrogate pair");
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                const int low = FEnd - AAt >= 6 && AAt[0] == '\\' && AAt[1] == 'u' ? ReadHex4(AAt + 2) : -1;
                if (low < 0xDC00 || low > 0xDFFF)
                    return Fail(escape, "a \\u escape holds half of a UTF-16 surrogate pair");
                AAt += 6;
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            }
            AppendUtf8(char32_t(unit), FScratch);
            return true;
        }
        default:
            return Fail(escape, "an unknown escape in a string");
        }
        FScratch += char(code);
        AAt += 2;
        return true;
    }

    int ReadHex4(const char* AAt) const {
        if (FEnd - AAt < 4)
            return -1;
        int value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = HexValue(AAt[i]);
            if (digit < 0)
                return -1;
            value = value * 16 + digit;
        }
        return value;
    }

    // The end of the well-formed UTF-8 character at AAt (a lead byte above U+007F), or null.
    const char* SkipUtf8(const char* AAt) const {
        const auto byte = [&](ptrdiff_t i) { return AAt + i < FEnd ? uint8_t(AAt[i]) : 0; };
        const uint8_t lead = byte(0);
        const auto tail = [&](ptrdiff_t i, uint8_t low = 0x80, uint8_t high = 0xBF) {
            const uint8_t b = byte(i);
            return b >= low && b <= high;
        };
        if (lead >= 0xC2 && lead <= 0xDF)
            return tail(1) ? AAt + 2 : nullptr;
        if (lead >= 0xE0 && lead <= 0xEF) {
            // No overlong form below U+0800, no surrogates.
            const uint8_t low = lead == 0xE0 ? 0xA0 : 0x80;
            const uint8_t high = lead == 0xED ? 0x9F : 0xBF;
            return tail(1, low, high) && tail(2) ? AAt + 3 : nullptr;
        }
        if (lead >= 0xF0 && lead <= 0xF4) {
            // No overlong form below U+10000, nothing above U+10FFFF.
            const uint8_t low = lead == 0xF0 ? 0x90 : 0x80;
            const uint8_t high = lead == 0xF4 ? 0x8F : 0xBF;
            return tail(1, low, high) && tail(2) && tail(3) ? AAt + 4 : nullptr;
        }
        return nullptr;
    }

    const char* FBegin;
    const char* FPos;
    const char* FEnd;
    TDomBuilder& FBuilder;
    bool FViews;
    std::string FScratch;
    char FOpen[TJSONValue::MaxDepth]; // '[' or '{' for each open container
};

} // namespace

TJSONArenaScope::TJSONArenaScope(size_t ASizeHint)
    : FArena(new TJSONArena(ASizeHint)), FPrevious(CurrentArena) {
    if (!TArenaSlots::Instance().Enter(*FArena)) {
        delete FArena;
        FArena = nullptr;
    }
    CurrentArena = FArena;
}

TJSONArenaScope::~TJSONArenaScope() {
    CurrentArena = FPrevious;
    if (FArena)
        TJSONArena::Finish(FArena);
}

namespace {

// Where the byte at AOffset of AText lies as an editor shows it: "line L, column C", both from 1.
// LF, CR LF and a lone CR each end one line. Columns count characters, not bytes (a tab is one):
// every byte that does not continue a UTF-8 sequence starts a character. The reader stops at the
// first byte that is not UTF-8, so what lies before a fault is whole characters.
std::string TextPosition(std::string_view AText, size_t AOffset) {
    size_t line = 1, column = 1;
    const size_t end = std::min(AOffset, AText.size());
    for (size_t i = 0; i < end; ++i) {
        const auto c = static_cast<unsigned char>(AText[i]);
        const bool crBeforeLf = c == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n';
        if (c == '\n' || (c == '\r' && !crBeforeLf)) {
            ++line;
            column = 1;
        } else if (!crBeforeLf && (c & 0xC0) != 0x80) {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

std::unique_ptr<TJSONValue> ParseText(std::string_view AText, std::string* AError, bool AViews = false) {
    if (AText.starts_with("\xEF\xBB\xBF"))
        AText.remove_prefix(3);
    // The builder is made before the arena and goes after it: what it still holds after a failure
    // is freed outside the parse.
    TDomBuilder builder;
    TJSONReader reader(AText, builder, AViews);
    bool read;
    {
        TJSONArenaScope arena(AText.size());
        read = reader.Read();
    }
    if (!read) {
        if (AError)
            *AError = "Invalid JSON at " + TextPosition(AText, reader.ErrorOffset) + " (offset " +
                      std::to_string(reader.ErrorOffset) + "): " + reader.Error;
        return nullptr;
    }
    return std::move(builder.Root);
}

} // namespace

namespace {

// What a writer escapes beyond the quote, the backslash and the characters below U+0020.
struct TEscapeRules {
    bool AsciiOnly;            // every character above U+007F as \uXXXX (surrogate pairs beyond the BMP)
    bool EscapeSolidus;        // "/" as "\/"
    bool EscapeLineSeparators; // U+0085, U+2028 and U+2029 as \uXXXX
};

constexpr TEscapeRules CompactAscii{true, true, false};
constexpr TEscapeRules CompactUtf8{false, true, false};
constexpr TEscapeRules Indented{false, false, true};

void AppendEscaped(std::string_view AText, const TEscapeRules& ARules, std::string& AOut) {
    AOut += '"';
    size_t pos = 0;
    while (pos < AText.size()) {
        const size_t start = pos;
        const char32_t cp = Utf8NextChar(AText, pos);
        switch (cp) {
        case '"':
            AOut += "\\\"";
            break;
        case '\\':
            AOut += "\\\\";
            break;
        case '/':
            AOut += ARules.EscapeSolidus ? "\\/" : "/";
            break;
        case '\b':
            AOut += "\\b";
            break;
        case '\t':
            AOut += "\\t";
            break;
        case '\n':
            AOut += "\\n";
            break;
        case '\f':
            AOut += "\\f";
            break;
        case '\r':
            AOut += "\\r";
            break;
        default:
            if (cp < 0x20 || (cp > 0x7F && ARules.AsciiOnly && cp < 0x10000) ||
                (ARules.EscapeLineSeparators && (cp == 0x85 || cp == 0x2028 || cp == 0x2029))) {
                AppendUnicodeEscape(cp, AOut);
            } else if (cp >= 0x10000 && ARules.AsciiOnly) {
                AppendUnicodeEscape(0xD800 + ((cp - 0x10000) >> 10), AOut);
                AppendUnicodeEscape(0xDC00 + ((cp - 0x10000) & 0x3FF), AOut);
            } else if (cp == 0xFFFD && AText.substr(start, pos - start) != "\xEF\xBF\xBD") {
                AOut += "\xEF\xBF\xBD"; // bytes that are not UTF-8 are written as U+FFFD
            } else {
                AOut.append(AText, start, pos - start);
            }
        }
    }
    AOut += '"';
}

std::string IndentedNumber(const TJSONNumber& ANumber) {
    if (ANumber.IsInteger()) {
        int64_t value = 0;
        const std::string_view text = ANumber.Text();
        const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
        // An integer beyond 64 bits keeps its text.
        return result.ec == std::errc() ? std::to_string(value) : std::string(text);
    }
    std::string text = FloatToStr(ANumber.AsDouble(), EnUsFormatSettings());
    // Rounded to 15 digits, the largest doubles pass the largest finite one and no reader takes
    // them back: those keep their own text.
    double back = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), back).ec == std::errc::result_out_of_range)
        return std::string(ANumber.Text());
    return text;
}

// Writes a value and its contents; recursion is bounded by the depth of the tree, which the
// parser limits to MaxDepth.
class TJSONWriter {
public:
    TJSONWriter(std::string& AOut, const TEscapeRules& ARules, bool AIndent)
        : FOut(AOut), FRules(ARules), FIndent(AIndent) {}

    void Write(const TJSONValue& AValue, int ALevel = 0) {
        switch (AValue.Kind()) {
        case TJSONKind::String:
            AppendEscaped(static_cast<const TJSONString&>(AValue).Text(), FRules, FOut);
            break;
        case TJSONKind::Number: {
            const auto& number = static_cast<const TJSONNumber&>(AValue);
            if (FIndent)
                FOut += IndentedNumber(number);
            else
                FOut += number.Text();
            break;
        }
        case TJSONKind::True:
        case TJSONKind::False:
        case TJSONKind::Null:
            FOut += AValue.Value();
            break;
        case TJSONKind::Array: {
            const auto& array = static_cast<const TJSONArray&>(AValue);
            FOut += '[';
            for (int i = 0; i < array.Count(); ++i) {
                Separate(i, ALevel + 1);
                Write(*array.Items(i), ALevel + 1);
            }
            Close(array.Count(), ALevel, ']');
            break;
        }
        case TJSONKind::Object: {
            const auto& object = static_cast<const TJSONObject&>(AValue);
            FOut += '{';
            for (int i = 0; i < object.Count(); ++i) {
                Separate(i, ALevel + 1);
                AppendEscaped(object.Pairs(i).Name(), FRules, FOut);
                FOut += FIndent ? ": " : ":";
                Write(*object.Pairs(i).JsonValue(), ALevel + 1);
            }
            Close(object.Count(), ALevel, '}');
            break;
        }
        }
    }

private:
    void NewLine(int ALevel) {
        FOut += "\r\n";
        FOut.append(static_cast<size_t>(ALevel) * 4, ' ');
    }
    void Separate(int AIndex, int ALevel) {
        if (AIndex > 0)
            FOut += ',';
        if (FIndent)
            NewLine(ALevel);
    }
    void Close(int ACount, int ALevel, char ABracket) {
        if (FIndent && ACount > 0)
            NewLine(ALevel);
        FOut += ABracket;
    }

    std::string& FOut;
    const TEscapeRules& FRules;
    bool FIndent;
};

} // namespace

void JSONEscapeString(std::string_view AText, std::string& AOut) {
    AppendEscaped(AText, CompactAscii, AOut);
}

std::string TJSONValue::ToJSON() const {
    std::string out;
    AppendJSON(out);
    return out;
}

void TJSONValue::AppendJSON(std::string& AOut) const {
    TJSONWriter(AOut, CompactAscii, false).Write(*this);
}

std::string TJSONValue::ToString() const {
    std::string out;
    TJSONWriter(out, CompactUtf8, false).Write(*this);
    return out;
}

std::string TJSONValue::ToIndentedJSON() const {
    std::string out;
    TJSONWriter(out, Indented, true).Write(*this);
    return out;
}

std::unique_ptr<TJSONValue> TJSONValue::ParseJSONValue(std::string_view AText) {
    return ParseText(AText, nullptr);
}

std::unique_ptr<TJSONValue> TJSONValue::ParseJSONValueWithViews(std::string_view AText) {
    return ParseText(AText, nullptr, true);
}

std::unique_ptr<TJSONValue> TJSONValue::Parse(std::string_view AText) {
    std::string error;
    auto value = ParseText(AText, &error);
    if (!value)
        throw EJSONParseException(error);
    return value;
}

std::unique_ptr<TJSONNumber> TJSONNumber::FromText(std::string AText) {
    std::string error;
    auto parsed = ParseText(AText, &error);
    if (!parsed || parsed->Kind() != TJSONKind::Number)
        throw EJSONException("Not a JSON number: \"" + AText + "\"");
    return std::unique_ptr<TJSONNumber>(new TJSONNumber(TRawText{}, AText));
}

TJSONNumber::TJSONNumber(TRawText, std::string_view AText) : TJSONValue(TJSONKind::Number) {
    SetText(AText);
}

TJSONNumber::TJSONNumber(int64_t AValue) : TJSONValue(TJSONKind::Number) {
    SetText(std::to_string(AValue));
}

TJSONNumber::TJSONNumber(double AValue) : TJSONValue(TJSONKind::Number) {
    if (!std::isfinite(AValue))
        throw EJSONException("JSON cannot hold a number that is not finite");
    SetText(FloatToStr(AValue, EnUsFormatSettings()));
}

std::unique_ptr<TJSONNumber> TJSONNumber::FromDouble(double AValue) {
    if (!std::isfinite(AValue))
        throw EJSONException("JSON cannot hold a number that is not finite");
    std::unique_ptr<TJSONNumber> number(new TJSONNumber(TRawText{}, {}));
    number->FSize = BinarySize;
    number->FBinary = {AValue, nullptr};
    return number;
}

TJSONNumber::~TJSONNumber() {
    if (IsBinary())
        delete[] FBinary.Text;
    else if (FSize > sizeof FInline && !Arena())
        delete[] FText;
}

std::string_view TJSONNumber::BinaryText() const {
    // Readers on several threads may ask at once: the first text stored stays, the others go.
    std::atomic_ref<char*> stored(const_cast<char*&>(FBinary.Text));
    char* text = stored.load(std::memory_order_acquire);
    if (!text) {
        const std::string made = FloatToStr(FBinary.Value, EnUsFormatSettings());
        auto* fresh = new char[made.size() + 1];
        fresh[0] = static_cast<char>(made.size());
        std::memcpy(fresh + 1, made.data(), made.size());
        if (stored.compare_exchange_strong(text, fresh, std::memory_order_acq_rel))
            text = fresh;
        else
            delete[] fresh;
    }
    return {text + 1, static_cast<size_t>(static_cast<unsigned char>(text[0]))};
}

bool TJSONNumber::TryFastSingle(float& AValue) const {
    return IsBinary() && FastSingle(FBinary.Value, AValue);
}

bool TJSONNumber::TryFastInt64(int64_t& AValue) const {
    return IsBinary() && FastInt64(FBinary.Value, AValue);
}

void TJSONNumber::SetText(std::string_view AText) {
    // The reader refuses longer number texts.
    FSize = static_cast<uint32_t>(AText.size());
    if (AText.size() <= sizeof FInline) {
        if (!AText.empty()) // an empty view may hold no pointer at all
            std::memcpy(FInline, AText.data(), AText.size());
        return;
    }
    TJSONArena* arena = Arena();
    char* text = arena ? arena->Bytes(AText.size()) : new char[AText.size()];
    std::memcpy(text, AText.data(), AText.size());
    FText = text;
}

bool TJSONNumber::IsInteger() const {
    return IsIntegerText(Text());
}

double TJSONNumber::AsDouble() const {
    // The text is a JSON number, so it reads directly; only a value beyond the double's range goes
    // the careful way (a tiny one is 0, a huge one is refused).
    const std::string_view text = Text();
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec == std::errc())
        return value;
    if (!TryStrToFloat(std::string(text), value, EnUsFormatSettings()))
        throw EJSONException("JSON number \"" + std::string(text) + "\" is too large for a double");
    return value;
}

int64_t TJSONNumber::AsInt64() const {
    const std::string_view text = Text();
    int64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (!IsInteger() || result.ec != std::errc() || result.ptr != text.data() + text.size())
        throw EJSONException("JSON number \"" + std::string(text) + "\" is not an integer in range");
    return value;
}

int32_t TJSONNumber::AsInt() const {
    const int64_t value = AsInt64();
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        throw EJSONException("JSON number \"" + std::string(Text()) + "\" is not an integer in range");
    return static_cast<int32_t>(value);
}

std::unique_ptr<TJSONValue> TJSONNumber::Clone() const {
    if (IsBinary())
        return FromDouble(FBinary.Value);
    return std::unique_ptr<TJSONValue>(new TJSONNumber(TRawText{}, Text()));
}

TJSONArray::~TJSONArray() {
    size_t released = 0;
    for (auto& item : FItems)
        FreeValue(item, released);
    DropValues(released);
}

std::unique_ptr<TJSONArray> TJSONArray::MakeView(TJSONViewForm AForm, const char* AData, size_t ASize,
                                                 int ACount) {
    if (!AData || ACount < 0)
        throw EJSONException("an array view needs its bytes");
    auto array = std::make_unique<TJSONArray>();
    array->FViewForm = AForm;
    array->FViewSize = ASize;
    array->FViewCount = ACount;
    array->FView.store(AData, std::memory_order_release);
    return array;
}

namespace {
// Made values is a rare path (a reader that wants values, not numbers); one lock serves them all.
std::mutex GViewLock;
} // namespace

void TJSONArray::MakeViewItems() const {
    std::lock_guard lock(GViewLock);
    if (!IsView())
        return;
    TJSONNumberCursor cursor(*this);
    TJSONList<std::unique_ptr<TJSONValue>> items;
    for (int i = 0; i < cursor.Count(); ++i) {
        const TJSONNumberRef ref = cursor.Next();
        switch (ref.Form) {
        case TJSONNumberRef::TForm::Text:
            items.emplace_back(TJSONParser::Number(ref.Chars));
            break;
        case TJSONNumberRef::TForm::Double:
            items.emplace_back(TJSONNumber::FromDouble(ref.Double));
            break;
        default:
            items.emplace_back(std::make_unique<TJSONNumber>(ref.Integer));
            break;
        }
    }
    for (auto& item : items)
        FItems.emplace_back(std::move(item));
    FView.store(nullptr, std::memory_order_release);
}

TJSONValue* TJSONArray::Items(int AIndex) const {
    if (AIndex < 0 || AIndex >= Count())
        throw EListError("JSON array index out of bounds (" + std::to_string(AIndex) + ")");
    MakeItems();
    return FItems[AIndex].get();
}

TJSONValue* TJSONArray::Add(std::unique_ptr<TJSONValue> AValue) {
    if (!AValue)
        throw EJSONException("Cannot add a null value to a JSON array");
    MakeItems();
    return FItems.emplace_back(std::move(AValue)).get();
}

TJSONNumberRef TJSONNumberRef::Of(const TJSONValue* AValue) {
    TJSONNumberRef ref;
    if (!AValue)
        return ref;
    if (AValue->Kind() == TJSONKind::Number) {
        const auto* number = static_cast<const TJSONNumber*>(AValue);
        if (number->IsBinary()) {
            ref.Form = TForm::Double;
            ref.Double = number->FBinary.Value;
        } else {
            ref.Form = TForm::Text;
            ref.Chars = number->Text();
        }
    } else if (AValue->Kind() == TJSONKind::String) {
        ref.Form = TForm::String;
        ref.Chars = static_cast<const TJSONString*>(AValue)->Text();
    }
    return ref;
}

std::string_view TJSONNumberRef::Text(std::string& AScratch) const {
    switch (Form) {
    case TForm::Text:
    case TForm::String:
        return Chars;
    case TForm::Double:
        AScratch = FloatToStr(Double, EnUsFormatSettings());
        return AScratch;
    case TForm::Integer:
        AScratch = std::to_string(Integer);
        return AScratch;
    case TForm::Other:
        break;
    }
    return {};
}

TJSONNumberCursor::TJSONNumberCursor(const TJSONArray& AArray) {
    const char* view = AArray.FView.load(std::memory_order_acquire);
    if (!view) {
        FItems = &AArray;
        FCount = AArray.Count();
        return;
    }
    FCount = AArray.FViewCount;
    FForm = AArray.FViewForm;
    if (FForm == TJSONViewForm::Text) {
        // Inside the brackets.
        if (AArray.FViewSize < 2)
            Damaged();
        FPos = view + 1;
        FEnd = view + AArray.FViewSize - 1;
    } else {
        // After the length, before the terminating zero.
        if (AArray.FViewSize < 5)
            Damaged();
        FPos = view + 4;
        FEnd = view + AArray.FViewSize - 1;
    }
}

TJSONNumberRef TJSONNumberCursor::NextBson() {
    // The reader checked the document; every step is still bounded by it.
    if (FPos >= FEnd)
        Damaged();
    const uint8_t type = uint8_t(*FPos++);
    const void* nameEnd = std::memchr(FPos, 0, size_t(FEnd - FPos));
    if (!nameEnd)
        Damaged();
    FPos = static_cast<const char*>(nameEnd) + 1;
    TJSONNumberRef ref;
    const auto take = [&](auto& AValue) {
        if (size_t(FEnd - FPos) < sizeof AValue)
            Damaged();
        std::memcpy(&AValue, FPos, sizeof AValue);
        FPos += sizeof AValue;
    };
    switch (type) {
    case 0x01:
        ref.Form = TJSONNumberRef::TForm::Double;
        take(ref.Double);
        break;
    case 0x10: {
        int32_t value;
        take(value);
        ref.Form = TJSONNumberRef::TForm::Integer;
        ref.Integer = value;
        break;
    }
    case 0x12:
        ref.Form = TJSONNumberRef::TForm::Integer;
        take(ref.Integer);
        break;
    default:
        Damaged();
    }
    return ref;
}

void TJSONNumberCursor::Damaged() {
    throw EJSONException("damaged number array");
}

TJSONArray& TJSONArray::Add(std::string AValue) {
    Add(std::make_unique<TJSONString>(std::move(AValue)));
    return *this;
}

TJSONArray& TJSONArray::Add(int64_t AValue) {
    Add(std::make_unique<TJSONNumber>(AValue));
    return *this;
}

TJSONArray& TJSONArray::Add(double AValue) {
    Add(std::make_unique<TJSONNumber>(AValue));
    return *this;
}

TJSONArray& TJSONArray::Add(bool AValue) {
    Add(std::make_unique<TJSONBool>(AValue));
    return *this;
}

std::unique_ptr<TJSONValue> TJSONArray::Remove(int AIndex) {
    Items(AIndex);
    MakeItems();
    auto value = std::move(FItems[AIndex]);
    FItems.erase(size_t(AIndex));
    return value;
}

std::unique_ptr<TJSONValue> TJSONArray::Clone() const {
    auto copy = std::make_unique<TJSONArray>();
    for (const auto& item : *this)
        copy->Add(item->Clone());
    return copy;
}

TJSONPair::TJSONPair(std::string AName, std::unique_ptr<TJSONValue> AValue)
    : FName(std::move(AName)), FValue(std::move(AValue)) {
    if (!FValue)
        throw EJSONException("JSON pair \"" + FName + "\" needs a value");
}

void TJSONPair::SetJsonValue(std::unique_ptr<TJSONValue> AValue) {
    if (!AValue)
        throw EJSONException("JSON pair \"" + FName + "\" needs a value");
    FValue = std::move(AValue);
}

TJSONObject::~TJSONObject() {
    size_t released = 0;
    for (auto& pair : FPairs)
        FreeValue(pair.FValue, released);
    DropValues(released);
}

const TJSONPair& TJSONObject::Pairs(int AIndex) const {
    if (AIndex < 0 || AIndex >= Count())
        throw EListError("JSON object index out of bounds (" + std::to_string(AIndex) + ")");
    return FPairs[AIndex];
}

const TJSONPair* TJSONObject::Get(std::string_view AName) const {
    for (const auto& pair : FPairs)
        if (pair.Name() == AName)
            return &pair;
    return nullptr;
}

TJSONValue* TJSONObject::GetValue(std::string_view AName) const {
    const TJSONPair* pair = Get(AName);
    return pair ? pair->JsonValue() : nullptr;
}

TJSONObject& TJSONObject::AddPair(std::string AName, std::unique_ptr<TJSONValue> AValue) {
    FPairs.emplace_back(std::move(AName), std::move(AValue));
    return *this;
}

TJSONObject& TJSONObject::AddPair(std::string AName, std::string AValue) {
    return AddPair(std::move(AName), std::make_unique<TJSONString>(std::move(AValue)));
}

TJSONObject& TJSONObject::AddPair(std::string AName, int64_t AValue) {
    return AddPair(std::move(AName), std::make_unique<TJSONNumber>(AValue));
}

TJSONObject& TJSONObject::AddPair(std::string AName, double AValue) {
    return AddPair(std::move(AName), std::make_unique<TJSONNumber>(AValue));
}

TJSONObject& TJSONObject::AddPair(std::string AName, bool AValue) {
    return AddPair(std::move(AName), std::make_unique<TJSONBool>(AValue));
}

std::unique_ptr<TJSONValue> TJSONObject::RemovePair(std::string_view AName) {
    for (size_t i = 0; i < FPairs.size(); ++i)
        if (FPairs[i].Name() == AName) {
            auto value = std::move(FPairs[i].FValue);
            FPairs.erase(i);
            return value;
        }
    return nullptr;
}

std::unique_ptr<TJSONValue> TJSONObject::Clone() const {
    auto copy = std::make_unique<TJSONObject>();
    for (const auto& pair : FPairs)
        copy->AddPair(pair.Name(), pair.JsonValue()->Clone());
    return copy;
}

} // namespace Platform
