// The small types of the dialogue system: the item, event and trigger kinds with their texts,
// the variables a host hands to dialogues, the parameter map of dialogue objects, and the
// property-setting helper that property events use.
#pragma once

#include "lib/gameplay/Vantrel.Utils.Parameters.h"
#include "platform/objects/Platform.Classes.h"
#include "platform/objects/Platform.Collections.h"
#include "platform/objects/Platform.Rtti.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Vantrel {

enum class TVantrelDialogueItemKind : uint8_t { None = 0, Question = 1, Answer = 2, Flow = 3, Reference = 4 };
PLATFORM_ENUM_NAMES(TVantrelDialogueItemKind, "None", "Question", "Answer", "Flow", "Reference");
PLATFORM_TYPE_NAME(TVantrelDialogueItemKind);

enum class TVantrelDialogueEventKind : uint8_t {
    Text = 0,
    Image = 1,
    Audio = 2,
    Video = 3,
    Animation = 4,
    Method = 5,
    ObjProperty = 6,
    Redirect = 7,
    Timer = 8,
    Misc = 9
};
PLATFORM_ENUM_NAMES(TVantrelDialogueEventKind, "Text", "Image", "Audio", "Video", "Animation", "Method",
                    "ObjProperty", "Redirect", "Timer", "Misc");
PLATFORM_TYPE_NAME(TVantrelDialogueEventKind);

enum class TVantrelDialogueEventTrigger : uint8_t { Undefined = 0, OnBegin = 1, OnEnd = 2, OnTimeout = 3 };
PLATFORM_ENUM_NAMES(TVantrelDialogueEventTrigger, "Undefined", "OnBegin", "OnEnd", "OnTimeout");
PLATFORM_TYPE_NAME(TVantrelDialogueEventTrigger);

// The file texts ("question", "property", "onBegin" ...). A value outside the enumeration gives
// the text of None, Misc and Undefined.
std::string DialogueItemKindToString(TVantrelDialogueItemKind AKind);
std::string DialogueEventKindToString(TVantrelDialogueEventKind AKind);
std::string DialogueEventTriggerToString(TVantrelDialogueEventTrigger ATrigger);
// The text is lower-cased and compared exactly; anything unknown gives None, Misc and Undefined.
TVantrelDialogueItemKind StringToDialogueItemKind(std::string_view AText);
TVantrelDialogueEventKind StringToDialogueEventKind(std::string_view AText);
TVantrelDialogueEventTrigger StringToDialogueEventTrigger(std::string_view AText);

// Host objects that dialogue events may name as their scope; the dictionary does not own them.
class TVantrelDialogueVariables : public Platform::TDictionary<std::string, Platform::TObject*> {
public:
    // Empties itself and copies every pair of ASource; a null source changes nothing.
    void Assign(const TVantrelDialogueVariables* ASource);
};

class TVantrelDialogueParameters : public TVantrelParametersMap {};

struct TObjHelper {
    // Sets AObject's published property AName (inherited ones too) to AValue. An unknown
    // property does nothing; conversion and setter errors propagate unchanged.
    static void SetProperty(Platform::TObject* AObject, std::string_view AName,
                            const Platform::TValue& AValue);
};

} // namespace Vantrel
