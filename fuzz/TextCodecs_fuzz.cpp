// The text codecs that read outside text: the URL codec of stored names, numbers and GUIDs as
// text, Format with outside format strings, UTF-8/UTF-16 with byte-order marks, Base64 and string
// lists. The first byte picks the codec, the rest is its input; what a codec writes must read
// back to the same thing.
#include "platform/objects/Platform.Streaming.h"
#include "platform/objects/Platform.StringList.h"
#include "platform/runtime/Platform.Encoding.h"
#include "platform/runtime/Platform.Guid.h"
#include "platform/runtime/Platform.Streams.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Aborts instead of throwing, so a failed check inside a try block cannot be swallowed by the
// handlers that let refused input pass.
void Check(bool ACondition) {
    if (!ACondition)
        std::abort();
}

void Url(std::string_view AText) {
    try {
        const std::string decoded = Platform::URLDecode(AText);
        // The decoded text is compared, not the input, because different inputs can decode alike:
        // "%41" and "A" both give "A", so encoding need not bring AText back.
        Check(Platform::URLDecode(Platform::URLEncode(decoded)) == decoded);
    } catch (const Platform::EConvertError&) {
    }
}

void Numbers(std::string_view AText) {
    double value = 0;
    if (Platform::TryStrToFloat(AText, value)) {
        double back = 0;
        Check(Platform::TryStrToFloat(Platform::FloatToStr(value), back));
        // NaN is the one value unequal to itself, so a NaN has to come back as NaN; for other
        // values the parse checked above is the whole test.
        Check(value != value ? back != back : true);
    }
    try {
        const Platform::TGUID guid = Platform::StringToGUID(AText);
        Check(Platform::StringToGUID(Platform::GUIDToString(guid)) == guid);
    } catch (const Platform::Exception&) {
    }
}

void Formats(std::string_view AText) {
    try {
        // The arguments are fixed while the format string is outside text, so a specifier may ask
        // for a type or an argument that is not there. Only EConvertError counts as a refusal;
        // another exception leaves the function and ends the run.
        Platform::Format(AText, {42, 2.5, "text", -7LL});
    } catch (const Platform::EConvertError&) {
    }
}

void Utf(std::string_view AText) {
    const std::string clean = Platform::SanitizeUtf8(AText);
    // Cleaned text must survive the trip through UTF-16 unchanged. The raw text below may change
    // on the way, but its result must already be valid, so cleaning it again alters nothing.
    Check(Platform::Utf16ToUtf8(Platform::Utf8ToUtf16(clean)) == clean);
    Check(Platform::SanitizeUtf8(Platform::Utf16ToUtf8(Platform::Utf8ToUtf16(AText))) ==
          Platform::Utf16ToUtf8(Platform::Utf8ToUtf16(AText)));
    const std::string decoded =
        Platform::DecodeText(reinterpret_cast<const std::uint8_t*>(AText.data()), AText.size());
    Check(Platform::SanitizeUtf8(decoded) == decoded);
}

void Base64(std::string_view AText) {
    try {
        const std::vector<std::uint8_t> bytes = Platform::Base64Decode(AText);
        // Bytes are compared since several Base64 texts can stand for the same bytes.
        Check(Platform::Base64Decode(Platform::Base64Encode(bytes.data(), bytes.size())) == bytes);
    } catch (const Platform::Exception&) {
    }
}

void StringLists(std::string_view AText) {
    Platform::TStringList list;
    list.SetDelimitedText(AText);
    Platform::TStringList back;
    back.SetDelimitedText(list.DelimitedText());
    // Equal counts are settled first, so the loop can index both lists by one bound.
    Check(back.Count() == list.Count());
    for (int i = 0; i < list.Count(); ++i)
        Check(back[i] == list[i]);
    Platform::TBytesStream stream(std::vector<std::uint8_t>(AText.begin(), AText.end()));
    list.LoadFromStream(stream);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
    if (ASize == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(AData) + 1, ASize - 1);
    // A first byte of 8 gives 8 % 6 = 2 and runs Formats; remainder 5 falls to the default. A
    // one-byte input hands its codec an empty text.
    switch (AData[0] % 6) {
    case 0:
        Url(text);
        break;
    case 1:
        Numbers(text);
        break;
    case 2:
        Formats(text);
        break;
    case 3:
        Utf(text);
        break;
    case 4:
        Base64(text);
        break;
    default:
        StringLists(text);
        break;
    }
    return 0;
}
