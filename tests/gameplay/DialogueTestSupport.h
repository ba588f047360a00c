// Helpers of the dialogue tests: a sample component built in code and a text dump of a whole
// component, so two components compare object by object.
#pragma once

#include "lib/gameplay/Vantrel.Utils.Dialogue.System.h"

#include <string>

namespace VantrelTest {

// Writes entries in the map's own order, such as "{*=bell.ogg;}", and "{}" for an empty map. Texts
// are not escaped, since the result is compared and not read back.
inline std::string DumpMap(const Vantrel::TVantrelLanguageMap& AMap) {
    std::string out = "{";
    for (const auto& [code, text] : AMap)
        out += code + "=" + text + ";";
    return out + "}";
}

// Includes the type name, so a number that comes back with the same text but another type still
// shows as a difference.
inline std::string DumpParams(const Vantrel::TVantrelDialogueParameters& AParams) {
    std::string out = "[";
    for (const auto& [name, value] : AParams)
        out += name + ":" + value.TypeName() + "=" + value.ToString() + ";";
    return out + "]";
}

// Holds the fields that dialogues, characters, items and events share. It ends without a line
// break because most callers append their own fields.
inline std::string DumpCommon(const Vantrel::TVantrelDialogueParameterizedItem& AObject) {
    return AObject.ClassName() + " id=" + AObject.Ident() + " enabled=" + (AObject.Enabled() ? "1" : "0") +
           " pos=" + Platform::FloatToStr(AObject.Position().X) + "," +
           Platform::FloatToStr(AObject.Position().Y) + " params=" + DumpParams(AObject.Parameters());
}

// Appends to AOut one line per item, then its events, then its children by recursion. Collections
// are walked by index, so a changed order changes the dump.
inline void DumpItems(const Vantrel::TVantrelDialogueItemCollection& AItems, const std::string& AIndent,
                      std::string& AOut) {
    for (int i = 0; i < AItems.Count(); ++i) {
        Vantrel::TVantrelDialogueItem* item = AItems.Items(i);
        AOut += AIndent + DumpCommon(*item) + " kind=" + Vantrel::DialogueItemKindToString(item->Kind()) +
                " name=" + item->OwnDisplayName() + " char=" + item->GetCharacter() +
                " ref=" + item->Reference() + " time=" + std::to_string(item->DisplayTime()) +
                " text=" + DumpMap(item->Text()) + "\n";
        for (int e = 0; e < item->Events()->Count(); ++e) {
            Vantrel::TVantrelDialogueItemEvent* event = item->Events()->Items(e);
            AOut += AIndent + "  event " + DumpCommon(*event) + " owner=" + event->OwnerEvent() +
                    " kind=" + Vantrel::DialogueEventKindToString(event->Kind()) +
                    " trigger=" + Vantrel::DialogueEventTriggerToString(event->Trigger()) +
                    " scope=" + event->Scope() + " iterations=" + std::to_string(event->Iterations()) +
                    " data=" + DumpMap(event->Data()) + "\n";
        }
        // Four more spaces per level keep the parent visible: in the sample "hello" is indented by
        // 2, "ask" by 6, "yes" by 10 and "back" by 14.
        DumpItems(*item->Items(), AIndent + "    ", AOut);
    }
}

// Writes the system's own settings first, then each dialogue with its characters before its items.
// A dialogue without content still gives its one line.
inline std::string DumpSystem(const Vantrel::TVantrelDialogueSystem& ASystem) {
    std::string out = "system id=" + ASystem.Id() + " lang=" + std::to_string(ASystem.Language()) + "\n";
    for (int d = 0; d < ASystem.Dialogues()->Count(); ++d) {
        Vantrel::TVantrelDialogue* dialogue = ASystem.Dialogues()->Items(d);
        out += DumpCommon(*dialogue) + "\n";
        for (int c = 0; c < dialogue->Characters()->Count(); ++c) {
            Vantrel::TVantrelDialogueCharacter* character = dialogue->Characters()->Items(c);
            out += "  character " + DumpCommon(*character) + " name=" + character->Name() + "\n";
        }
        DumpItems(*dialogue->Items(), "  ", out);
    }
    return out;
}

// Two dialogues: the first with two characters and a question whose answers lead on, events of
// several kinds with parameters and texts in two languages that hold quotes, "<" and "]]>"; the
// second empty but disabled.
inline void BuildSampleSystem(Vantrel::TVantrelDialogueSystem& ASystem) {
    using namespace Vantrel;
    ASystem.SetId("Tavern");
    ASystem.SetLanguage(2);
    TVantrelDialogue* dialogue = ASystem.Dialogues()->Add();
    dialogue->SetIdent("greeting");
    // Positions use fractions such as 1.5 and 20.25, which a float holds exactly, so their text
    // form does not depend on rounding.
    dialogue->SetPosition({1.5f, -2});

    TVantrelDialogueCharacter* keeper = dialogue->Characters()->Add();
    keeper->SetIdent("keeper");
    keeper->SetName("Innkeeper");
    keeper->AddParameter("age", Platform::TValue(int32_t(52)));
    TVantrelDialogueCharacter* guest = dialogue->Characters()->Add();
    guest->SetIdent("guest");
    guest->SetName("Traveller");
    guest->SetPosition({10, 20.25f});

    TVantrelDialogueItem* hello = dialogue->Items()->Add();
    hello->SetIdent("hello");
    hello->SetCharacter("keeper");
    hello->SetDisplayTime(2000);
    hello->Text().AddOrSetValue("en-us", "Welcome, \"stranger\" <friend>!");
    // In XML "]]>" ends a CDATA section and "&" starts an entity, so this text survives only where
    // both are handled.
    hello->Text().AddOrSetValue("de-de", "Willkommen ]]> Fremder & Freund");
    TVantrelDialogueItemEvent* sound = hello->Events()->Add();
    sound->SetIdent("bell");
    sound->SetKind(TVantrelDialogueEventKind::Audio);
    sound->SetTrigger(TVantrelDialogueEventTrigger::OnBegin);
    sound->Data().AddOrSetValue("*", "bell.ogg");
    TVantrelDialogueItemEvent* setter = hello->Events()->Add();
    setter->SetIdent("light");
    // Refers to the event "bell" of the same item by its ident.
    setter->SetOwnerEvent("bell");
    setter->SetKind(TVantrelDialogueEventKind::ObjProperty);
    setter->SetTrigger(TVantrelDialogueEventTrigger::OnEnd);
    setter->SetScope("lamp");
    setter->SetIterations(3);
    setter->SetEnabled(false);
    setter->AddParameter("Brightness", Platform::TValue(0.75));
    // Larger than 2147483647, the highest int32_t value, so it would be damaged if the parameter
    // were stored in 32 bits.
    setter->AddParameter("Big", Platform::TValue(int64_t(9000000000)));

    TVantrelDialogueItem* question = hello->Items()->Add();
    question->SetIdent("ask");
    question->SetKind(TVantrelDialogueItemKind::Question);
    // Uses the guest's name, whereas "hello" above gives the ident "keeper". The dump prints what
    // GetCharacter returns.
    question->SetCharacter("Traveller");
    question->AddParameter("urgent", Platform::TValue(true));
    TVantrelDialogueItem* yes = question->Items()->Add();
    yes->SetIdent("yes");
    yes->SetKind(TVantrelDialogueItemKind::Answer);
    yes->SetDisplayName("Yes, a \"room\" <now> & then");
    TVantrelDialogueItem* back = yes->Items()->Add();
    back->SetIdent("back");
    back->SetKind(TVantrelDialogueItemKind::Reference);
    // Leads back to the first item by ident and not by pointer, so the tree itself has no cycle
    // and DumpItems comes to an end.
    back->SetReference("hello");
    TVantrelDialogueItem* no = question->Items()->Add();
    no->SetIdent("no");
    no->SetKind(TVantrelDialogueItemKind::Answer);
    no->SetEnabled(false);

    // Gets neither characters nor items, which covers empty collections and a disabled dialogue at
    // once.
    TVantrelDialogue* other = ASystem.Dialogues()->Add();
    other->SetIdent("farewell");
    other->SetEnabled(false);
}

} // namespace VantrelTest
