/*
 * Turns a dialogue XML document into objects inside a dialogue system. The whole text is parsed
 * into a document tree first, then the Read methods walk down that tree from the root, adding an
 * object to its parent's collection and filling it from the element's attributes before going into
 * its children. The target system and the document are held in fields for the length of one load,
 * so a reader handles one load at a time. Objects are added before they are filled, so an
 * exception in the middle leaves the ones read so far in the system.
 */
#include "lib/gameplay/Vantrel.Utils.Dialogue.Reader.h"

#include "lib/gameplay/Vantrel.Utils.Dialogue.System.h"
#include "platform/runtime/Platform.SysUtils.h"

using namespace Platform;

namespace Vantrel {

namespace {

// The children of a node in document order (none for a leaf).
template <class F> void ForEachChild(TKw_XmlElement* ANode, const char* AName, F AProc) {
    // A leaf has no node list at all, so the null check has to come before the list is
    // dereferenced.
    if (!ANode->nodes())
        return;
    // Reading appends objects, never nodes, so the list stays as it is while we walk it.
    for (TKw_XmlElement* child : *ANode->nodes())
        if (child->kind() == kwDefault && child->name() == AName)
            AProc(child);
}

// Takes the first match in document order and ignores later ones: with two "items" blocks under a
// dialogue, the second is not read. Returns null when there is no match.
TKw_XmlElement* FirstChild(TKw_XmlElement* ANode, const char* AName) {
    TKw_XmlElement* found = nullptr;
    ForEachChild(ANode, AName, [&](TKw_XmlElement* AChild) {
        if (!found)
            found = AChild;
    });
    return found;
}

void ReadPosition(const std::string& AText, TVantrelDialogueCustomItem* AObject) {
    // A bad number is rethrown as the reader's own exception, so a caller meets it as one more
    // structure error and the message names the attribute at fault.
    try {
        AObject->SetPosition(PointFromAttributeText(AText));
    } catch (const EConvertError& e) {
        throw EVantrelDialogueReaderException("invalid \"position\" attribute - " + e.Message());
    }
}

// The attribute's 32-bit integer, when it has one.
bool ReadInteger(TKw_XmlElement* ANode, const char* AName, int32_t& AValue) {
    TValue value;
    // An attribute that is missing or does not hold an integer leaves AValue untouched. Callers
    // pass an uninitialised variable and may read it only after a true result.
    if (!ANode->getAttribute(AName, value) || value.Kind() != tkInteger)
        return false;
    AValue = value.AsInteger();
    return true;
}

} // namespace

TVantrelDialogueReader::TVantrelDialogueReader() = default;

TVantrelDialogueReader::~TVantrelDialogueReader() = default;

TVantrelDialogueSystem* TVantrelDialogueReader::LoadFromStream(TStream& AStream) {
    // The smart pointer holds the new system while it is being filled, so an exception from the
    // load frees the half-read component. Ownership passes to the caller only at release().
    TObjectPtr<TVantrelDialogueSystem> system(Create<TVantrelDialogueSystem>(nullptr));
    AddFromStream(AStream, system.get());
    return system.release();
}

TVantrelDialogueSystem* TVantrelDialogueReader::LoadFromFile(const std::string& AFileName) {
    TFileStream stream(AFileName, fmOpenRead | fmShareDenyWrite);
    return LoadFromStream(stream);
}

void TVantrelDialogueReader::AddFromStream(TStream& AStream, TVantrelDialogueSystem* ASystem) {
    // ReadSystem and ReadDialog reach the target through this field, so it must be set before the
    // walk starts.
    FSystem = ASystem;
    FDocument = std::make_unique<TKw_XmlDocument>();
    // Runs on normal return and on an exception alike. The elements handed from method to method
    // are plain pointers into FDocument, so the document may go only after the walk is over.
    TFinally release([this] {
        FDocument.reset();
        FSystem = nullptr;
    });
    FDocument->loadFromStream(AStream);
    ReadSystem(FDocument->root());
}

void TVantrelDialogueReader::AddFromFile(const std::string& AFileName, TVantrelDialogueSystem* ASystem) {
    TFileStream stream(AFileName, fmOpenRead | fmShareDenyWrite);
    AddFromStream(stream, ASystem);
}

void TVantrelDialogueReader::ReadSystem(TKw_XmlNode* ARoot) {
    // A null root or one that is no element gives null here and ends in the exception below.
    auto* element = dynamic_cast<TKw_XmlElement*>(ARoot);
    // The "dialogues" element may be the root itself or sit directly under a root named "xml";
    // deeper nesting is refused.
    if (element && element->name() == "xml")
        element = FirstChild(element, "dialogues");
    if (!element || element->name() != "dialogues")
        throw EVantrelDialogueReaderException("invalid xml structure - \"dialogues\" tag expected");
    // Id and language are set before the dialogues are looked at, so they stay changed even when
    // ReadDialogs then raises.
    FSystem->SetId(element->getAttribute("id"));
    FSystem->SetLanguage(GetLanguageId(element->getAttribute("default-lang")));
    ReadDialogs(element);
}

void TVantrelDialogueReader::ReadDialogs(TKw_XmlElement* ANode) {
    // The check counts nodes of whatever name. An element whose children are all named otherwise
    // passes it, and the load then adds no dialogue and raises nothing.
    if (!ANode->nodes() || ANode->nodes()->Count() == 0)
        throw EVantrelDialogueReaderException(
            "invalid xml structure - no child nodes inside of \"dialogues\" tag");
    ForEachChild(ANode, "dialogue", [this](TKw_XmlElement* AChild) { ReadDialog(AChild); });
}

void TVantrelDialogueReader::ReadCommon(TKw_XmlElement* ANode, TVantrelDialogueCustomItem* AObject) {
    // The ident is set without asking whether the attribute exists, while enabled and position
    // keep the object's own values when theirs are absent.
    AObject->SetIdent(ANode->getAttribute("id"));
    // Only "true", in upper or lower case, enables the object: "TRUE" does, while "1" or "yes"
    // disables it.
    if (ANode->findAttribute("enabled"))
        AObject->SetEnabled(LowerCase(ANode->getAttribute("enabled")) == "true");
    if (ANode->findAttribute("position"))
        ReadPosition(ANode->getAttribute("position"), AObject);
}

void TVantrelDialogueReader::ReadDialog(TKw_XmlElement* ANode) {
    TVantrelDialogue* dialogue = FSystem->Dialogues()->Add();
    ReadCommon(ANode, dialogue);
    // Characters are read before items whatever their order in the file, because setting an item's
    // character looks it up in the dialogue at once.
    if (TKw_XmlElement* characters = FirstChild(ANode, "characters"))
        ReadDialogCharacters(characters, dialogue);
    if (TKw_XmlElement* items = FirstChild(ANode, "items"))
        ReadDialogItems(items, dialogue);
}

void TVantrelDialogueReader::ReadDialogCharacters(TKw_XmlElement* ANode, TVantrelDialogue* ADialogue) {
    ForEachChild(ANode, "character", [&](TKw_XmlElement* AChild) { ReadDialogCharacter(AChild, ADialogue); });
}

void TVantrelDialogueReader::ReadDialogCharacter(TKw_XmlElement* ANode, TVantrelDialogueParentItem* AParent) {
    // Characters hang on a dialogue alone, never on an item, though the parameter type would allow
    // both. The check runs before Add, so a wrong parent gains nothing.
    auto* dialogue = dynamic_cast<TVantrelDialogue*>(AParent);
    if (!dialogue)
        throw EVantrelDialogueReaderException(
            "failed to read dialogue file - invalid parent component in dialog character " +
            ANode->getAttribute("id"));
    TVantrelDialogueCharacter* character = dialogue->Characters()->Add();
    ReadCommon(ANode, character);
    if (ANode->findAttribute("name"))
        character->SetName(Trim(ANode->getAttribute("name")));
    // Several "params" blocks are merged into one map. Where a name repeats, the later value
    // replaces the earlier one.
    ForEachChild(ANode, "params",
                 [&](TKw_XmlElement* AChild) { ReadDialogCharacterParams(AChild, character); });
}

void TVantrelDialogueReader::ReadDialogCharacterParams(TKw_XmlElement* ANode,
                                                       TVantrelDialogueParameterizedItem* AOwner) {
    ReadDialogItemParams(ANode, AOwner);
}

void TVantrelDialogueReader::ReadDialogItems(TKw_XmlElement* ANode, TVantrelDialogueParentItem* AParent) {
    ForEachChild(ANode, "item", [&](TKw_XmlElement* AChild) { ReadDialogItem(AChild, AParent); });
}

void TVantrelDialogueReader::ReadDialogItem(TKw_XmlElement* ANode, TVantrelDialogueParentItem* AParent) {
    // Items nest, so the parent is either the dialogue, for the top level, or another item.
    if (!dynamic_cast<TVantrelDialogue*>(AParent) && !dynamic_cast<TVantrelDialogueItem*>(AParent))
        throw EVantrelDialogueReaderException(
            "failed to read dialogue file - invalid parent component in dialog item " +
            ANode->getAttribute("id"));
    TVantrelDialogueItem* item = AParent->Items()->Add();
    ReadCommon(ANode, item);
    // The kind has to be set before "ref" is read, since that step asks the item for its kind.
    item->SetKind(StringToDialogueItemKind(ANode->getAttribute("kind")));
    if (ANode->findAttribute("character"))
        item->SetCharacter(Trim(ANode->getAttribute("character")));
    if (ANode->findAttribute("display-name"))
        item->SetDisplayName(Trim(ANode->getAttribute("display-name")));
    // A "ref" on an item of another kind is ignored, so the item's reference keeps the value it
    // was created with.
    if (item->Kind() == TVantrelDialogueItemKind::Reference && ANode->findAttribute("ref"))
        item->SetReference(Trim(ANode->getAttribute("ref")));
    if (int32_t time; ReadInteger(ANode, "display-time", time))
        item->SetDisplayTime(time);
    if (!ANode->nodes())
        return;
    // Children are handled in document order, and repeated blocks are all read, unlike the
    // first-match lookup in ReadDialog. A nested "items" block leads back into ReadDialogItems
    // with this item as parent, so the recursion goes as deep as the file does.
    for (TKw_XmlElement* child : *ANode->nodes()) {
        if (child->kind() != kwDefault)
            continue;
        if (child->name() == "text")
            item->Text().FromXml(child);
        else if (child->name() == "params")
            ReadDialogItemParams(child, item);
        else if (child->name() == "events")
            ReadDialogItemEvents(child, item);
        else if (child->name() == "items")
            ReadDialogItems(child, item);
    }
}

// Shared by characters, items and events, which all keep their parameters in the same base class.
void TVantrelDialogueReader::ReadDialogItemParams(TKw_XmlElement* ANode,
                                                  TVantrelDialogueParameterizedItem* AOwner) {
    ForEachChild(ANode, "param", [&](TKw_XmlElement* AChild) {
        AOwner->AddParameter(AChild->getAttribute("name"), ElementTextToValue(AChild));
    });
}

void TVantrelDialogueReader::ReadDialogItemEvents(TKw_XmlElement* ANode, TVantrelDialogueItem* AItem) {
    ForEachChild(ANode, "event", [&](TKw_XmlElement* AChild) { ReadDialogItemEvent(AChild, AItem); });
}

void TVantrelDialogueReader::ReadDialogItemEvent(TKw_XmlElement* ANode, TVantrelDialogueItem* AItem) {
    // The event joins the item's collection before its attributes are read, so events keep their
    // document order, which is also the order they execute in.
    TVantrelDialogueItemEvent* event = AItem->Events()->Add();
    ReadCommon(ANode, event);
    if (ANode->findAttribute("owner"))
        event->SetOwnerEvent(ANode->getAttribute("owner"));
    event->SetKind(StringToDialogueEventKind(ANode->getAttribute("kind")));
    event->SetTrigger(StringToDialogueEventTrigger(ANode->getAttribute("trigger")));
    event->SetScope(ANode->getAttribute("scope"));
    // Without an integer here the event keeps its initial iteration count.
    if (int32_t iterations; ReadInteger(ANode, "iterations", iterations))
        event->SetIterations(iterations);
    if (!ANode->nodes())
        return;
    for (TKw_XmlElement* child : *ANode->nodes()) {
        if (child->kind() != kwDefault)
            continue;
        if (child->name() == "data")
            event->Data().FromXml(child);
        else if (child->name() == "params")
            ReadDialogItemParams(child, event);
    }
}

} // namespace Vantrel
