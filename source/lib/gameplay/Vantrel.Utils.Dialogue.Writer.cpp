/*
 * Turns a dialogue system into an XML document in memory and then saves that tree to a stream, a
 * byte vector or a file. Both other save methods go through SaveToStream, which sets the system
 * and document that the Write methods share and releases them at the end. From there each level
 * creates its element under the parent it is given, adds its attributes and passes the element
 * down to its children. Items may hold further items, so that part recurses. Optional attributes
 * and empty collections are mostly left out, which keeps the file short.
 */
#include "lib/gameplay/Vantrel.Utils.Dialogue.Writer.h"

#include "lib/gameplay/Vantrel.Utils.Dialogue.System.h"
#include "platform/runtime/Platform.Files.h"
#include "platform/runtime/Platform.SysUtils.h"

using namespace Platform;

namespace Vantrel {

namespace {

// Kept apart from WritePositionAndEnabled so that callers can put attributes such as "kind" or
// "owner" between the id and the position.
void WriteCommon(const TVantrelDialogueCustomItem& AObject, TKw_XmlElement* AElement) {
    AElement->addAttribute("id", AObject.Ident());
}

void WritePositionAndEnabled(const TVantrelDialogueCustomItem& AObject, TKw_XmlElement* AElement) {
    AElement->addAttribute("position", PointAttributeText(AObject.Position()));
    // Only the disabled state is written, so an element without this attribute stands for an
    // enabled object.
    if (!AObject.Enabled())
        AElement->addAttribute("enabled", std::string("false"));
}

} // namespace

// The fixed en-US format keeps the decimal point in the XML version independent of the machine's
// regional settings.
TVantrelDialogueWriter::TVantrelDialogueWriter() : FFormat(TFormatSettings::Create("en-US")) {}

TVantrelDialogueWriter::~TVantrelDialogueWriter() = default;

std::vector<uint8_t> TVantrelDialogueWriter::SaveToBytes(TVantrelDialogueSystem* ASystem) {
    TBytesStream stream;
    // With a null system SaveToStream returns before writing, so the result is an empty vector.
    SaveToStream(ASystem, &stream);
    return stream.Bytes();
}

void TVantrelDialogueWriter::SaveToStream(TVantrelDialogueSystem* ASystem, TStream* AStream) {
    if (!ASystem || !AStream)
        return;
    // FSystem is borrowed for this call only. The Write methods read it and FDocument without
    // checking, so both must be set before WriteSystem runs.
    FSystem = ASystem;
    FDocument = std::make_unique<TKw_XmlDocument>();
    // The guard clears both fields on every way out, including an exception during writing, so no
    // pointer to the caller's system stays behind.
    TFinally release([this] {
        FDocument.reset();
        FSystem = nullptr;
    });
    // The XML declaration is itself the root element, marked by its kind, and "dialogues" is
    // attached beneath it as a child.
    auto* declaration = Create<TKw_XmlElement>(FDocument.get(), nullptr, "", "xml");
    declaration->setKind(kwDocument);
    FDocument->setRoot(declaration);
    // The mask "0.0" turns 1 into "1.0"; a locale with a decimal comma would give "1,0", which is
    // not a valid XML version.
    declaration->addAttribute("version", FormatFloat("0.0", 1, FFormat));
    declaration->addAttribute("encoding", std::string("UTF-8"));
    declaration->addAttribute("standalone", std::string("yes"));
    WriteSystem(declaration);
    FDocument->saveToStream(AStream, true);
}

void TVantrelDialogueWriter::SaveToFile(TVantrelDialogueSystem* ASystem, const std::string& AFileName) {
    // This check can't be left to SaveToBytes: its empty result for a null system would go on to
    // replace the file with no content.
    if (!ASystem)
        return;
    const std::vector<uint8_t> bytes = SaveToBytes(ASystem);
    WriteFileAtomically(AFileName, bytes.data(), bytes.size());
}

// Needs a live FDocument, so it works only while SaveToStream is running.
TKw_XmlElement* TVantrelDialogueWriter::NewElement(TKw_XmlElement* AParent, const std::string& AName) {
    return Create<TKw_XmlElement>(FDocument.get(), AParent, "", AName);
}

void TVantrelDialogueWriter::WriteSystem(TKw_XmlElement* AParent) {
    TKw_XmlElement* dialogues = NewElement(AParent, "dialogues");
    dialogues->addAttribute("id", FSystem->Id());
    dialogues->addAttribute("default-lang", GetLanguageName(FSystem->Language()));
    WriteDialogues(dialogues);
}

void TVantrelDialogueWriter::WriteDialogues(TKw_XmlElement* AParent) {
    TVantrelDialogueCollection* dialogues = FSystem->Dialogues();
    // Dialogues are written in collection order, as are characters, items and events further down.
    for (int i = 0; i < dialogues->Count(); ++i)
        WriteDialogue(dialogues->Items(i), AParent);
}

void TVantrelDialogueWriter::WriteDialogue(TVantrelDialogue* ADialogue, TKw_XmlElement* AParent) {
    TKw_XmlElement* element = NewElement(AParent, "dialogue");
    WriteCommon(*ADialogue, element);
    WritePositionAndEnabled(*ADialogue, element);
    // An empty collection gets no element at all, rather than an empty "characters" or "items".
    if (ADialogue->Characters()->Count() > 0)
        WriteDialogueCharacters(ADialogue, element);
    if (ADialogue->Items()->Count() > 0)
        WriteDialogueItems(ADialogue->Items(), element);
}

void TVantrelDialogueWriter::WriteDialogueCharacters(TVantrelDialogue* ADialogue, TKw_XmlElement* AParent) {
    TKw_XmlElement* characters = NewElement(AParent, "characters");
    for (int i = 0; i < ADialogue->Characters()->Count(); ++i)
        WriteDialogueCharacter(ADialogue->Characters()->Items(i), characters);
}

void TVantrelDialogueWriter::WriteDialogueCharacter(TVantrelDialogueCharacter* ACharacter,
                                                    TKw_XmlElement* AParent) {
    TKw_XmlElement* element = NewElement(AParent, "character");
    WriteCommon(*ACharacter, element);
    WritePositionAndEnabled(*ACharacter, element);
    element->addAttribute("name", ACharacter->Name());
    WriteParams(ACharacter->Parameters(), element);
}

// Serves both a dialogue's top-level items and an item's own children. WriteDialogueItem calls
// back into it, so a question with two answers becomes an "item" holding an "items" with two
// "item" elements.
void TVantrelDialogueWriter::WriteDialogueItems(TVantrelDialogueItemCollection* AItems,
                                                TKw_XmlElement* AParent) {
    TKw_XmlElement* items = NewElement(AParent, "items");
    for (int i = 0; i < AItems->Count(); ++i)
        WriteDialogueItem(AItems->Items(i), items);
}

void TVantrelDialogueWriter::WriteDialogueItem(TVantrelDialogueItem* AItem, TKw_XmlElement* AParent) {
    TKw_XmlElement* element = NewElement(AParent, "item");
    WriteCommon(*AItem, element);
    element->addAttribute("kind", DialogueItemKindToString(AItem->Kind()));
    WritePositionAndEnabled(*AItem, element);
    if (const std::string displayName = AItem->DisplayName(); !displayName.empty())
        element->addAttribute("display-name", displayName);
    if (!AItem->GetCharacter().empty())
        element->addAttribute("character", AItem->GetCharacter());
    // The reference is written for this kind alone; one still set on an item of another kind does
    // not reach the file.
    if (AItem->Kind() == TVantrelDialogueItemKind::Reference)
        element->addAttribute("ref", AItem->Reference());
    // Zero and negative times are left out, so they can't be told apart in the file.
    if (AItem->DisplayTime() > 0)
        element->addAttribute("display-time", IntToStr(AItem->DisplayTime()));
    // Child elements follow a fixed order: params, text, events, then nested items.
    WriteParams(AItem->Parameters(), element);
    if (!AItem->Text().IsEmpty())
        AItem->Text().ToXml("text", true, element);
    if (AItem->Events()->Count() > 0)
        WriteDialogueItemEvents(AItem, element);
    if (AItem->Items()->Count() > 0)
        WriteDialogueItems(AItem->Items(), element);
}

void TVantrelDialogueWriter::WriteDialogueItemEvents(TVantrelDialogueItem* AItem, TKw_XmlElement* AParent) {
    TKw_XmlElement* events = NewElement(AParent, "events");
    for (int i = 0; i < AItem->Events()->Count(); ++i)
        WriteDialogueItemEvent(AItem->Events()->Items(i), events);
}

void TVantrelDialogueWriter::WriteDialogueItemEvent(TVantrelDialogueItemEvent* AEvent,
                                                    TKw_XmlElement* AParent) {
    TKw_XmlElement* element = NewElement(AParent, "event");
    WriteCommon(*AEvent, element);
    // The owner is written only when the event names one, and it sits between "id" and "kind".
    if (!AEvent->OwnerEvent().empty())
        element->addAttribute("owner", AEvent->OwnerEvent());
    element->addAttribute("kind", DialogueEventKindToString(AEvent->Kind()));
    WritePositionAndEnabled(*AEvent, element);
    // The trigger is written even when it is Undefined, as "undefined", unlike the optional scope
    // and iterations below.
    element->addAttribute("trigger", DialogueEventTriggerToString(AEvent->Trigger()));
    if (!AEvent->Scope().empty())
        element->addAttribute("scope", AEvent->Scope());
    // As with the display time, a count of zero or less leaves no attribute.
    if (AEvent->Iterations() > 0)
        element->addAttribute("iterations", IntToStr(AEvent->Iterations()));
    WriteParams(AEvent->Parameters(), element);
    if (!AEvent->Data().IsEmpty())
        AEvent->Data().ToXml("data", true, element);
}

void TVantrelDialogueWriter::WriteParams(const TVantrelDialogueParameters& AParameters,
                                         TKw_XmlElement* AParent) {
    // Leaving before NewElement keeps an empty "params" out of the file for characters, items and
    // events alike.
    if (AParameters.IsEmpty())
        return;
    TKw_XmlElement* params = NewElement(AParent, "params");
    // Params appear in the map's iteration order, the name as an attribute and the value as the
    // element's content.
    for (const auto& [name, value] : AParameters) {
        TKw_XmlElement* param = NewElement(params, "param");
        param->addAttribute("name", name);
        param->setValue(value);
    }
}

} // namespace Vantrel
