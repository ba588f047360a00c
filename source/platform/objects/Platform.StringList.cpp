/*
 * Keeps an ordered list of strings and converts it to and from line text, delimited text, streams,
 * files and JSON arrays. Loading and parsing go through Add, so a sorted target places each string
 * by comparison and applies its duplicate rule, while an unsorted one keeps the incoming order.
 * Sorted lookup is a binary search that holds only while the items stand in the order Compare
 * gives, so positional writes are refused on a sorted list and a change of case sensitivity sorts
 * again.
 */
#include "platform/objects/Platform.StringList.h"

#include "platform/runtime/Platform.Encoding.h"
#include "platform/runtime/Platform.Files.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>

namespace Platform {

int TStringList::Compare(std::string_view A, std::string_view B) const {
    return FCaseSensitive ? CompareStr(A, B) : CompareText(A, B);
}

void TStringList::CheckIndex(int AIndex, bool AAllowEnd) const {
    // AIndex equal to Count passes only with AAllowEnd, which Insert uses so that inserting at the
    // end appends.
    if (AIndex < 0 || AIndex > Count() || (AIndex == Count() && !AAllowEnd))
        RaiseListIndexError(AIndex);
}

const std::string& TStringList::operator[](int AIndex) const {
    CheckIndex(AIndex, false);
    return FItems[static_cast<size_t>(AIndex)];
}

void TStringList::Put(int AIndex, std::string AValue) {
    // A caller-chosen position could break the order that Find's binary search relies on.
    if (FSorted)
        throw EListError("Operation not allowed on a sorted list");
    CheckIndex(AIndex, false);
    FItems[static_cast<size_t>(AIndex)] = std::move(AValue);
}

int TStringList::Add(std::string AValue) {
    // An unsorted list appends without looking at FDuplicates.
    if (!FSorted) {
        FItems.push_back(std::move(AValue));
        return Count() - 1;
    }
    int index = 0;
    // Find leaves the insertion place in index even when it fails: adding "b" to "a", "c" gives 1.
    // With dupAccept an equal string goes in before the ones already there.
    if (Find(AValue, index)) {
        if (FDuplicates == dupIgnore)
            return index;
        if (FDuplicates == dupError)
            throw EListError("String list does not allow duplicates (\"" + AValue + "\")");
    }
    FItems.insert(FItems.begin() + index, std::move(AValue));
    return index;
}

void TStringList::AddStrings(const TStringList& AStrings) {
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
    CheckIndex(AIndex, false);
    FItems.erase(FItems.begin() + AIndex);
}

void TStringList::Assign(const TStringList& ASource) {
    // Without this check the clear below would empty the source as well.
    if (&ASource == this)
        return;
    FItems.clear();
    // Only the strings are taken over; this list's own sorting, duplicate and delimiter settings
    // stay and decide how they are added.
    AddStrings(ASource);
}

int TStringList::IndexOf(std::string_view AValue) const {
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
    // IndexOf and Find call each other, but on opposite values of FSorted, so the calls end. A
    // miss in an unsorted list sets AIndex to -1, not to an insertion place.
    if (!FSorted) {
        AIndex = IndexOf(AValue);
        return AIndex >= 0;
    }
    // Yields the first item not less than AValue, hence the first of several equal ones, or the
    // end when all are less.
    const auto found =
        std::lower_bound(FItems.begin(), FItems.end(), AValue,
                         [this](const std::string& a, std::string_view b) { return Compare(a, b) < 0; });
    AIndex = static_cast<int>(found - FItems.begin());
    return found != FItems.end() && Compare(*found, AValue) == 0;
}

void TStringList::Sort() {
    // Stable, so strings that differ only in case keep their relative order when case is ignored.
    std::stable_sort(FItems.begin(), FItems.end(),
                     [this](const std::string& a, const std::string& b) { return Compare(a, b) < 0; });
}

void TStringList::SetSorted(bool AValue) {
    // Equal strings already in the list stay; FDuplicates is consulted only by Add.
    if (AValue && !FSorted)
        Sort();
    FSorted = AValue;
}

void TStringList::SetCaseSensitive(bool AValue) {
    FCaseSensitive = AValue;
    // The old order may be wrong under the new comparison, and the flag must be set first because
    // Compare reads it.
    if (FSorted)
        Sort();
}

std::string TStringList::Text() const {
    std::string text;
    for (const std::string& item : FItems) {
        text += item;
        text += LineBreak;
    }
    return text;
}

void TStringList::SetText(std::string_view AText) {
    FItems.clear();
    size_t start = 0;
    // A final line break adds no empty item, while adjacent ones do: "a\n\nb\n" gives "a", "" and
    // "b".
    while (start < AText.size()) {
        const size_t end = AText.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            Add(std::string(AText.substr(start)));
            break;
        }
        Add(std::string(AText.substr(start, end - start)));
        // CR LF is skipped as one break; stepping by one would add an empty line between the two
        // characters.
        start = end + (AText[end] == '\r' && end + 1 < AText.size() && AText[end + 1] == '\n' ? 2 : 1);
    }
}

std::string TStringList::DelimitedText() const {
    std::string text;
    for (size_t i = 0; i < FItems.size(); ++i) {
        if (i > 0)
            text.push_back(Delimiter);
        const std::string& item = FItems[i];
        // A lone empty item is quoted: unquoted it would read back as an empty list.
        const bool quote =
            (item.empty() && FItems.size() == 1) ||
            item.find_first_of(std::string{Delimiter, QuoteChar, ' ', '\r', '\n'}) != std::string::npos;
        if (!quote) {
            text += item;
            continue;
        }
        text.push_back(QuoteChar);
        for (const char c : item) {
            // The doubling lets the splitter tell a literal quote from the closing one: a"b is
            // written as "a""b".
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
    // Empty text means no items, whereas the push after the loop would make one empty item.
    if (AText.empty())
        return items;
    std::string item;
    bool quoted = false;
    for (size_t i = 0; i < AText.size(); ++i) {
        const char c = AText[i];
        if (quoted) {
            if (c != AQuote)
                item.push_back(c);
            else if (i + 1 < AText.size() && AText[i + 1] == AQuote)
                item.push_back(AText[++i]);
            else
                quoted = false;
        } else if (c == AQuote) {
            // A quote may open in the middle of a piece: a"b,c"d becomes the single item ab,cd. If
            // it is not closed, the rest of the text belongs to the piece.
            quoted = true;
        } else if (c == ADelimiter) {
            items.push_back(std::move(item));
            // A moved-from string has an unspecified value, so it is emptied before the next
            // piece.
            item.clear();
        } else {
            item.push_back(c);
        }
    }
    // The last piece has no delimiter after it; "a," therefore gives "a" and an empty item.
    items.push_back(std::move(item));
    return items;
}

} // namespace

void TStringList::SetDelimitedText(std::string_view AText) {
    FItems.clear();
    for (std::string& item : SplitDelimited(AText, Delimiter, QuoteChar))
        Add(std::move(item));
}

std::string TStringList::CommaText() const {
    TStringList copy;
    // Only the strings are copied, so the comma and double quote defaults apply whatever this
    // list's Delimiter and QuoteChar are.
    copy.FItems = FItems;
    return copy.DelimitedText();
}

void TStringList::SetCommaText(std::string_view AText) {
    FItems.clear();
    for (std::string& item : SplitDelimited(AText, ',', '"'))
        Add(std::move(item));
}

void TStringList::SaveToStream(TStream& AStream) const {
    const std::string text = Text();
    AStream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

void TStringList::LoadFromStream(TStream& AStream) {
    const std::vector<uint8_t> bytes = AStream.ReadToEnd();
    SetText(DecodeText(bytes));
}

void TStringList::SaveToFile(const std::string& AFileName) const {
    const std::string text = Text();
    WriteFileAtomically(AFileName, text.data(), text.size());
}

void TStringList::LoadFromFile(const std::string& AFileName) {
    // Reading and decoding finish before SetText clears the list, so an exception from either
    // leaves the old lines in place.
    SetText(DecodeText(ReadFileBytes(AFileName)));
}

} // namespace Platform

namespace Platform {

std::unique_ptr<TJSONValue> TJsonCodec<TStringList>::Write(const TStringList& AValue) {
    auto lines = std::make_unique<TJSONArray>();
    for (const std::string& line : AValue)
        lines->Add(std::make_unique<TJSONString>(line));
    return lines;
}

TStringList TJsonCodec<TStringList>::Read(const TJSONValue& AJson) {
    const auto* lines = dynamic_cast<const TJSONArray*>(&AJson);
    if (!lines)
        Detail::JsonTypeMismatch(AJson, "an array of lines");
    // A default list is unsorted, so the lines keep their stored order and duplicates.
    TStringList result;
    for (const auto& line : *lines) {
        const auto* text = dynamic_cast<const TJSONString*>(line.get());
        if (!text)
            Detail::JsonTypeMismatch(*line, "a line of text");
        result.Add(text->Text());
    }
    return result;
}

} // namespace Platform
