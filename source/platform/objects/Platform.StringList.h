// The string list: lines, sorted lookup, delimited text and files.
#pragma once

#include "platform/objects/Platform.Rtti.h"
#include "platform/runtime/Platform.Streams.h"

#include <string>
#include <string_view>
#include <vector>

namespace Platform {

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

    // UTF-8 without byte-order mark; loading detects a byte-order mark. SaveToFile replaces the
    // file only once the new content is complete.
    void SaveToStream(TStream& AStream) const;
    void LoadFromStream(TStream& AStream);
    void SaveToFile(const std::string& AFileName) const;
    void LoadFromFile(const std::string& AFileName);

    auto begin() const { return FItems.cbegin(); }
    auto end() const { return FItems.cend(); }

    // The same lines in the same order (the sorting and comparison settings do not count).
    friend bool operator==(const TStringList& A, const TStringList& B) { return A.FItems == B.FItems; }

private:
    int Compare(std::string_view A, std::string_view B) const;
    void CheckIndex(int AIndex, bool AAllowEnd) const;

    std::vector<std::string> FItems;
    bool FSorted = false;
    bool FCaseSensitive = false;
    TDuplicates FDuplicates = dupIgnore;
};

// A string list as a published property: an array of its lines in form files, its text as a
// value.
PLATFORM_TYPE_NAME(TStringList)

template <> struct TJsonCodec<TStringList> {
    static std::unique_ptr<TJSONValue> Write(const TStringList& AValue);
    // Anything but an array of strings raises EPropertyError.
    static TStringList Read(const TJSONValue& AJson);
};

inline TValue PlatformToValue(const TStringList& AValue) {
    return TValue(AValue.Text());
}
inline TStringList PlatformFromValue(const TStringList*, const TValue& AValue) {
    TStringList result;
    result.SetText(AValue.AsString());
    return result;
}

} // namespace Platform
