// Writes a dialogue component as the dialogue XML file: the declaration, then "dialogues" with
// its dialogues, characters, items, events and parameters, one tab per level, CR LF line ends,
// UTF-8 without byte-order mark.
#pragma once

#include "lib/gameplay/Vantrel.Xml.Document.h"
#include "platform/objects/Platform.Classes.h"
#include "platform/runtime/Platform.Streams.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <memory>
#include <string>

namespace Vantrel {

class TVantrelDialogueSystem;
class TVantrelDialogue;
class TVantrelDialogueCharacter;
class TVantrelDialogueItem;
class TVantrelDialogueItemCollection;
class TVantrelDialogueItemEvent;
class TVantrelDialogueParameters;

// Declared with the writer; nothing raises it.
class EVantrelDialogueWriterException : public Platform::Exception {
public:
    using Exception::Exception;
};

class TVantrelDialogueWriter : public Platform::TObject {
public:
    TVantrelDialogueWriter();
    ~TVantrelDialogueWriter() override;

    // Writes the whole file into the stream from its start (the stream is cut to the text).
    // Nothing happens without a component or a stream.
    void SaveToStream(TVantrelDialogueSystem* ASystem, Platform::TStream* AStream);
    // Replaces the file only once the whole text is built and written.
    void SaveToFile(TVantrelDialogueSystem* ASystem, const std::string& AFileName);
    // The file's bytes.
    std::vector<uint8_t> SaveToBytes(TVantrelDialogueSystem* ASystem);

protected:
    void WriteSystem(TKw_XmlElement* AParent);
    void WriteDialogues(TKw_XmlElement* AParent);
    void WriteDialogue(TVantrelDialogue* ADialogue, TKw_XmlElement* AParent);
    void WriteDialogueCharacters(TVantrelDialogue* ADialogue, TKw_XmlElement* AParent);
    void WriteDialogueCharacter(TVantrelDialogueCharacter* ACharacter, TKw_XmlElement* AParent);
    void WriteDialogueItems(TVantrelDialogueItemCollection* AItems, TKw_XmlElement* AParent);
    void WriteDialogueItem(TVantrelDialogueItem* AItem, TKw_XmlElement* AParent);
    void WriteDialogueItemEvents(TVantrelDialogueItem* AItem, TKw_XmlElement* AParent);
    void WriteDialogueItemEvent(TVantrelDialogueItemEvent* AEvent, TKw_XmlElement* AParent);

private:
    TKw_XmlElement* NewElement(TKw_XmlElement* AParent, const std::string& AName);
    void WriteParams(const TVantrelDialogueParameters& AParameters, TKw_XmlElement* AParent);

    Platform::TFormatSettings FFormat;
    TVantrelDialogueSystem* FSystem = nullptr;
    std::unique_ptr<TKw_XmlDocument> FDocument;
};

} // namespace Vantrel
