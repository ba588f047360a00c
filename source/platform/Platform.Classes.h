// Containers and streams: the insertion-ordered dictionary, the string list, and the byte
// streams (memory, bytes, file) that loaders and writers work on.
#pragma once

#include "Platform.SysUtils.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Platform {

// ---------------------------------------------------------------------------------------
// Dictionary

enum TCollectionNotification { cnAdded, cnRemoved, cnExtracted };

// ASCII case-insensitive hashing and equality for dictionaries keyed by names.
struct TCaseInsensitiveHash {
    size_t operator()(std::string_view AKey) const noexcept;
};
struct TCaseInsensitiveEqual {
    bool operator()(std::string_view A, std::string_view B) const noexcept { return SameText(A, B); }
};

// A dictionary that enumerates its pairs in the order they were added: written files come out
// the same on every run and "the first match" is well defined. Replacing a value keeps the
// pair's place; removing a pair keeps the order of the others. Lookups are hashed.
template <class K, class V, class THash = std::hash<K>, class TEqual = std::equal_to<K>> class TDictionary {
public:
    using TPair = std::pair<K, V>;
    using TNotify = std::function<void(const K& AKey, V& AValue, TCollectionNotification AAction)>;

    TDictionary() = default;
    TDictionary(const TDictionary&) = default;
    TDictionary(TDictionary&&) = default;
    TDictionary& operator=(const TDictionary&) = default;
    TDictionary& operator=(TDictionary&&) = default;
    ~TDictionary() { Clear(); }

    // Called when a value enters or leaves the dictionary (also when Clear or the destructor
    // removes it, and for the old value that AddOrSetValue replaces).
    TNotify OnValueNotify;

    int Count() const { return static_cast<int>(FItems.size()); }
    bool IsEmpty() const { return FItems.empty(); }

    // Raises EDuplicateKey when the key is present.
    void Add(K AKey, V AValue) {
        if (FIndex.count(AKey) != 0)
            throw EDuplicateKey("Duplicate key in dictionary");
        Append(std::move(AKey), std::move(AValue));
    }

    void AddOrSetValue(K AKey, V AValue) {
        const auto found = FIndex.find(AKey);
        if (found == FIndex.end()) {
            Append(std::move(AKey), std::move(AValue));
            return;
        }
        TPair& pair = FItems[found->second];
        Notify(pair.first, pair.second, cnRemoved);
        pair.second = std::move(AValue);
        Notify(pair.first, pair.second, cnAdded);
    }

    bool ContainsKey(const K& AKey) const { return FIndex.count(AKey) != 0; }

    bool TryGetValue(const K& AKey, V& AValue) const {
        const auto found = FIndex.find(AKey);
        if (found == FIndex.end())
            return false;
        AValue = FItems[found->second].second;
        return true;
    }

    // A pointer to the stored value, or nullptr.
    V* Find(const K& AKey) {
        const auto found = FIndex.find(AKey);
        return found == FIndex.end() ? nullptr : &FItems[found->second].second;
    }
    const V* Find(const K& AKey) const {
        const auto found = FIndex.find(AKey);
        return found == FIndex.end() ? nullptr : &FItems[found->second].second;
    }

    // Raises EKeyNotFound when the key is missing.
    V& operator[](const K& AKey) {
        if (V* value = Find(AKey))
            return *value;
        throw EKeyNotFound("Key not found in dictionary");
    }
    const V& operator[](const K& AKey) const {
        if (const V* value = Find(AKey))
            return *value;
        throw EKeyNotFound("Key not found in dictionary");
    }

    // Removes the pair (the value is notified as removed and destroyed); nothing when missing.
    void Remove(const K& AKey) {
        const auto found = FIndex.find(AKey);
        if (found == FIndex.end())
            return;
        TPair pair = Erase(found->second);
        Notify(pair.first, pair.second, cnRemoved);
    }

    // Removes the pair and hands it to the caller (notified as extracted).
    TPair ExtractPair(const K& AKey) {
        const auto found = FIndex.find(AKey);
        if (found == FIndex.end())
            throw EKeyNotFound("Key not found in dictionary");
        TPair pair = Erase(found->second);
        Notify(pair.first, pair.second, cnExtracted);
        return pair;
    }

    void Clear() {
        std::vector<TPair> items = std::move(FItems);
        FItems.clear();
        FIndex.clear();
        for (TPair& pair : items)
            Notify(pair.first, pair.second, cnRemoved);
    }

    std::vector<K> Keys() const {
        std::vector<K> keys;
        keys.reserve(FItems.size());
        for (const TPair& pair : FItems)
            keys.push_back(pair.first);
        return keys;
    }

    // Pairs in insertion order. Keys must not be changed through these.
    auto begin() { return FItems.begin(); }
    auto end() { return FItems.end(); }
    auto begin() const { return FItems.cbegin(); }
    auto end() const { return FItems.cend(); }
    const TPair& At(int AIndex) const { return FItems.at(static_cast<size_t>(AIndex)); }

private:
    void Append(K&& AKey, V&& AValue) {
        FItems.emplace_back(std::move(AKey), std::move(AValue));
        try {
            FIndex.emplace(FItems.back().first, FItems.size() - 1);
        } catch (...) {
            FItems.pop_back();
            throw;
        }
        Notify(FItems.back().first, FItems.back().second, cnAdded);
    }

    TPair Erase(size_t AIndex) {
        TPair pair = std::move(FItems[AIndex]);
        FIndex.erase(pair.first);
        FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(AIndex));
        for (size_t i = AIndex; i < FItems.size(); ++i)
            FIndex[FItems[i].first] = i;
        return pair;
    }

    void Notify(const K& AKey, V& AValue, TCollectionNotification AAction) {
        if (OnValueNotify)
            OnValueNotify(AKey, AValue, AAction);
    }

    std::vector<TPair> FItems;
    std::unordered_map<K, size_t, THash, TEqual> FIndex;
};

// A dictionary that owns its values: a removed or replaced value is destroyed.
template <class K, class V, class THash = std::hash<K>, class TEqual = std::equal_to<K>>
using TObjectDictionary = TDictionary<K, std::unique_ptr<V>, THash, TEqual>;

// ---------------------------------------------------------------------------------------
// Streams

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// A byte stream with a position. Read and Write move as far as they can and return the count;
// ReadBuffer and WriteBuffer move all or raise.
class TStream {
public:
    virtual ~TStream() = default;

    virtual int64_t Read(void* ABuffer, int64_t ACount) = 0;
    virtual int64_t Write(const void* ABuffer, int64_t ACount) = 0;
    // The new position. A position before the start raises EStreamError; past the end is allowed
    // (a later write fills the gap with zeros).
    virtual int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) = 0;

    int64_t GetPosition() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t APosition) { Seek(APosition, TSeekOrigin::soBeginning); }
    virtual int64_t GetSize();
    // Grows (zero-filled) or truncates; the position is kept unless it lies past the new end.
    // A size that cannot be held raises EStreamError.
    virtual void SetSize(int64_t ASize);

    // Raise EReadError/EWriteError when fewer than ACount bytes move.
    void ReadBuffer(void* ABuffer, int64_t ACount);
    void WriteBuffer(const void* ABuffer, int64_t ACount);

    // Copies ACount bytes from ASource's position; ACount 0 copies the whole of ASource from its
    // start. Raises EReadError when ASource holds fewer bytes. Returns the count copied.
    int64_t CopyFrom(TStream& ASource, int64_t ACount = 0);

    // Fixed-size values in the machine's byte order.
    template <class T> T ReadData() {
        static_assert(std::is_trivially_copyable_v<T>);
        T value;
        ReadBuffer(&value, sizeof(T));
        return value;
    }
    template <class T> void WriteData(const T& AValue) {
        static_assert(std::is_trivially_copyable_v<T>);
        WriteBuffer(&AValue, sizeof(T));
    }

    // The bytes from the position to the end.
    std::vector<uint8_t> ReadToEnd();
};

// A stream over a growable block of memory.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;

    int64_t Read(void* ABuffer, int64_t ACount) override;
    int64_t Write(const void* ABuffer, int64_t ACount) override;
    int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
    int64_t GetSize() override { return static_cast<int64_t>(FData.size()); }
    void SetSize(int64_t ASize) override;

    // The stream's bytes (Size of them); valid until the next write or resize.
    uint8_t* Memory() { return FData.data(); }
    const uint8_t* Memory() const { return FData.data(); }
    void Clear();

    // Replaces the content with the whole of AStream (from its start) or of the file; the
    // position goes to 0.
    void LoadFromStream(TStream& AStream);
    void LoadFromFile(const std::string& AFileName);
    // Writes the whole content (whatever the position).
    void SaveToStream(TStream& AStream) const;
    void SaveToFile(const std::string& AFileName) const;

protected:
    void Reserve(uint64_t ACapacity, int64_t ANeeded);

    std::vector<uint8_t> FData;
    int64_t FPosition = 0;
};

// A memory stream made on a byte array; Bytes() gives the content back.
class TBytesStream : public TMemoryStream {
public:
    TBytesStream() = default;
    explicit TBytesStream(std::vector<uint8_t> ABytes) { FData = std::move(ABytes); }

    const std::vector<uint8_t>& Bytes() const { return FData; }
};

// File open modes. Sharing flags are accepted and ignored: POSIX has no sharing modes.
enum : uint16_t {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareCompat = 0x0000,
    fmShareExclusive = 0x0010,
    fmShareDenyWrite = 0x0020,
    fmShareDenyRead = 0x0030,
    fmShareDenyNone = 0x0040,
    fmCreate = 0xFF00,
};

// A stream on a file. fmCreate creates or truncates the file (read and write); otherwise the
// file must exist and is opened read-only, write-only or read-write. A failure raises
// EFCreateError or EFOpenError naming the path and the system's reason.
class TFileStream : public TStream {
public:
    TFileStream(const std::string& AFileName, uint16_t AMode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Read(void* ABuffer, int64_t ACount) override;
    int64_t Write(const void* ABuffer, int64_t ACount) override;
    int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
    int64_t GetSize() override;
    void SetSize(int64_t ASize) override;

    const std::string& FileName() const { return FFileName; }
    int Handle() const { return FHandle; }

private:
    std::string FFileName;
    int FHandle = -1;
};

// ---------------------------------------------------------------------------------------
// String list

enum TDuplicates { dupIgnore, dupAccept, dupError };

// A list of strings. Text joins the lines with LineBreak (CR LF) and ends the last line with one
// as well; setting Text splits at CR LF, LF or CR. A sorted list keeps its order on Add and
// finds with a binary search; comparisons ignore ASCII case unless CaseSensitive is set.
class TStringList {
public:
    TStringList() = default;

    int Count() const { return static_cast<int>(FItems.size()); }
    bool IsEmpty() const { return FItems.empty(); }
    // Raise EListError for an index out of range.
    const std::string& operator[](int AIndex) const;
    const std::string& Get(int AIndex) const { return (*this)[AIndex]; }
    void Put(int AIndex, std::string AValue);

    // The index of the added string (its sorted place in a sorted list; the existing one's index
    // when a duplicate is ignored). dupError raises EListError.
    int Add(std::string AValue);
    void AddStrings(const TStringList& AStrings);
    void Insert(int AIndex, std::string AValue);
    void Delete(int AIndex);
    void Clear() { FItems.clear(); }
    void Assign(const TStringList& ASource);
    // The first index of the string, or -1.
    int IndexOf(std::string_view AValue) const;
    // Sorted lists: true and the index when found, else false and the insertion index.
    bool Find(std::string_view AValue, int& AIndex) const;
    void Sort();

    bool Sorted() const { return FSorted; }
    void SetSorted(bool AValue);
    bool CaseSensitive() const { return FCaseSensitive; }
    void SetCaseSensitive(bool AValue);
    TDuplicates Duplicates() const { return FDuplicates; }
    void SetDuplicates(TDuplicates AValue) { FDuplicates = AValue; }

    std::string LineBreak = "\r\n";
    char Delimiter = ',';
    char QuoteChar = '"';

    std::string Text() const;
    void SetText(std::string_view AText);
    // The strings joined by Delimiter; a string holding the delimiter, the quote character, a
    // blank or a line break is quoted (quotes doubled inside).
    std::string DelimitedText() const;
    // Splits at Delimiter only; quoted pieces may hold delimiters. Pieces are not trimmed.
    void SetDelimitedText(std::string_view AText);
    std::string CommaText() const;
    void SetCommaText(std::string_view AText);

    // UTF-8 without byte-order mark; loading detects a byte-order mark.
    void SaveToStream(TStream& AStream) const;
    void LoadFromStream(TStream& AStream);
    void SaveToFile(const std::string& AFileName) const;
    void LoadFromFile(const std::string& AFileName);

    auto begin() const { return FItems.cbegin(); }
    auto end() const { return FItems.cend(); }

private:
    int Compare(std::string_view A, std::string_view B) const;
    void CheckIndex(int AIndex, bool AAllowEnd) const;

    std::vector<std::string> FItems;
    bool FSorted = false;
    bool FCaseSensitive = false;
    TDuplicates FDuplicates = dupIgnore;
};

} // namespace Platform
