/*
 * Converts the dialogue kinds and triggers to their file texts and back through one table per
 * enumeration and two shared templates. Going out, the enumerator's number indexes the table;
 * coming in, the index of the matching text becomes the enumerator. Unknown input ends in the
 * fallback the caller passes, not in an error.
 */
#include "lib/gameplay/Vantrel.Utils.Dialogue.Types.h"

#include "platform/runtime/Platform.SysUtils.h"

#include <array>

using namespace Platform;

namespace Vantrel {

namespace {

// A text's position is its enumerator's number, so these three tables must keep the order of the
// enumerations in the header.
constexpr std::array<std::string_view, 5> ItemKindTexts = {"none", "question", "answer", "flow", "reference"};
constexpr std::array<std::string_view, 10> EventKindTexts = {
    "text", "image", "audio", "video", "animation", "method", "property", "redirect", "timer", "misc"};
constexpr std::array<std::string_view, 4> TriggerTexts = {"undefined", "onBegin", "onEnd", "onTimeout"};

template <size_t N>
std::string TextOf(const std::array<std::string_view, N>& ATexts, size_t AIndex, size_t AFallback) {
    // AFallback is not checked itself and must be below N. With the ten event texts, a value of 12
    // takes fallback 9 and gives "misc".
    return std::string(ATexts[AIndex < N ? AIndex : AFallback]);
}

template <class E, size_t N>
E ValueOf(const std::array<std::string_view, N>& ATexts, std::string_view AText, E AFallback) {
    // Both sides are lower-cased because the tables hold mixed case: "ONBEGIN" becomes "onbegin",
    // matches "onBegin" at index 1 and returns OnBegin.
    const std::string lower = LowerCase(AText);
    for (size_t i = 0; i < N; ++i)
        if (LowerCase(ATexts[i]) == lower)
            return static_cast<E>(i);
    return AFallback;
}

} // namespace

std::string DialogueItemKindToString(TVantrelDialogueItemKind AKind) {
    return TextOf(ItemKindTexts, static_cast<size_t>(AKind), 0);
}

std::string DialogueEventKindToString(TVantrelDialogueEventKind AKind) {
    return TextOf(EventKindTexts, static_cast<size_t>(AKind), 9);
}

std::string DialogueEventTriggerToString(TVantrelDialogueEventTrigger ATrigger) {
    return TextOf(TriggerTexts, static_cast<size_t>(ATrigger), 0);
}

TVantrelDialogueItemKind StringToDialogueItemKind(std::string_view AText) {
    return ValueOf(ItemKindTexts, AText, TVantrelDialogueItemKind::None);
}

TVantrelDialogueEventKind StringToDialogueEventKind(std::string_view AText) {
    return ValueOf(EventKindTexts, AText, TVantrelDialogueEventKind::Misc);
}

TVantrelDialogueEventTrigger StringToDialogueEventTrigger(std::string_view AText) {
    // "undefined" itself reads as Undefined, like anything else unknown.
    return ValueOf(TriggerTexts, AText, TVantrelDialogueEventTrigger::Undefined);
}

void TVantrelDialogueVariables::Assign(const TVantrelDialogueVariables* ASource) {
    // Self-assignment has to leave here, since Clear would empty the source before the loop reads
    // it.
    if (!ASource || ASource == this)
        return;
    Clear();
    for (const auto& [name, object] : *ASource)
        AddOrSetValue(name, object);
}

void TObjHelper::SetProperty(TObject* AObject, std::string_view AName, const TValue& AValue) {
    if (AObject)
        SetPropertyValue(AObject, AName, AValue);
}

} // namespace Vantrel
