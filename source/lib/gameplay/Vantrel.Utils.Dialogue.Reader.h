// Reads the dialogue XML file into a dialogue component: the dialogues of the file are added
// to what the component holds.
#pragma once

#include "lib/gameplay/Vantrel.Xml.Document.h"
#include "platform/objects/Platform.Classes.h"
#include "platform/runtime/Platform.Streams.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <memory>
#include <string>

namespace Vantrel {

class TVantrelDialogueSystem;
class TVantrelDialogueParentItem;
class TVantrelDialogueParameterizedItem;
class TVantrelDialogueCustomItem;
class TVantrelDialogueItem;
class TVantrelDialogue;

// A file whose structure is not a dialogue file's.
class EVantrelDialogueReaderException : public Platform::Exception {
public:
    using Exception::Exception;
};

class TVantrelDialogueReader : public Platform::TObject {
public:
    TVantrelDialogueReader();
    ~TVantrelDialogueReader() override;

    // A new component without owner, filled from the stream; the caller owns it.
    TVantrelDialogueSystem* LoadFromStream(Platform::TStream& AStream);
    TVantrelDialogueSystem* LoadFromFile(const std::string& AFileName);
    // Parses the stream from its start and reads it into ASystem: its Id and Language are
    // overwritten, the dialogues appended. Malformed XML raises EKw_XmlParseError and adds
    // nothing; a wrong structure raises EVantrelDialogueReaderException, keeping what was read.
    void AddFromStream(Platform::TStream& AStream, TVantrelDialogueSystem* ASystem);
    void AddFromFile(const std::string& AFileName, TVantrelDialogueSystem* ASystem);

protected:
    void ReadSystem(TKw_XmlNode* ARoot);
    void ReadDialogs(TKw_XmlElement* ANode);
    void ReadDialog(TKw_XmlElement* ANode);
    void ReadDialogCharacters(TKw_XmlElement* ANode, TVantrelDialogue* ADialogue);
    void ReadDialogCharacter(TKw_XmlElement* ANode, TVantrelDialogueParentItem* AParent);
    void ReadDialogCharacterParams(TKw_XmlElement* ANode, TVantrelDialogueParameterizedItem* AOwner);
    void ReadDialogItems(TKw_XmlElement* ANode, TVantrelDialogueParentItem* AParent);
    void ReadDialogItem(TKw_XmlElement* ANode, TVantrelDialogueParentItem* AParent);
    void ReadDialogItemParams(TKw_XmlElement* ANode, TVantrelDialogueParameterizedItem* AOwner);
    void ReadDialogItemEvents(TKw_XmlElement* ANode, TVantrelDialogueItem* AItem);
    void ReadDialogItemEvent(TKw_XmlElement* ANode, TVantrelDialogueItem* AItem);

private:
    // "id", "enabled" and "position", which every dialogue object has.
    void ReadCommon(TKw_XmlElement* ANode, TVantrelDialogueCustomItem* AObject);

    TVantrelDialogueSystem* FSystem = nullptr;
    std::unique_ptr<TKw_XmlDocument> FDocument;
};

} // namespace Vantrel
