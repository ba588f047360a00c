// Form files: a component tree written as JSON and read back.
//
// One JSON object per component: "Class", "Name", the published properties that differ from their
// defaults in declaration order, the defined properties (binary ones in base64), collections as
// arrays of item objects, persistent sub-objects as nested objects, references to components as
// their names, and the child components under "Children". Reading applies the properties in the
// order they stand in the file (some setters act at once), fixes up references once the whole tree
// exists, then calls Loaded on every component read, the root first.
#pragma once

#include "platform/objects/Platform.Classes.h"
#include "platform/objects/Platform.Collections.h"
#include "platform/objects/Platform.Json.h"
#include "platform/runtime/Platform.Streams.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Platform {

class TReader;
class TWriter;

// A game's form read and written without the game (a tool that checks or tidies form files): the
// file's root class, which the program need not know, stands in for the root read into, and an
// event naming a handler the root does not offer is left unbound and kept here by name, so that a
// writer given the same record writes the file's class and handler names back.
struct TForeignForm {
    struct TUnboundHandler {
        TPersistent* Instance;
        std::string Event;   // "OnKeyDown"
        std::string Handler; // "FormKeyDown"
        std::string Path;    // where it stands, as read errors name it ("Timer1.OnTimer")
    };
    // The class the file names for its root (set by a read).
    std::string RootClass;
    // In the order the read met them.
    std::vector<TUnboundHandler> Handlers;
};

// What DefineProperties sees: the reader or the writer.
class TFiler {
public:
    using TReaderProc = std::function<void(TReader&)>;
    using TWriterProc = std::function<void(TWriter&)>;
    using TStreamProc = std::function<void(TStream&)>;

    virtual ~TFiler() = default;
    // A property stored beside the published ones. AWriter writes exactly one value (a list
    // counts as one); it runs only when AHasData is true.
    virtual void DefineProperty(const std::string& AName, TReaderProc AReader, TWriterProc AWriter,
                                bool AHasData) = 0;
    // A property stored as bytes (base64 in the file).
    virtual void DefineBinaryProperty(const std::string& AName, TStreamProc AReadData, TStreamProc AWriteData,
                                      bool AHasData) = 0;
    TComponent* Root() const { return FRoot; }

protected:
    TComponent* FRoot = nullptr;
};

class TWriter final : public TFiler {
public:
    TWriter() = default;
    ~TWriter() override;

    // The root and its tree as one JSON object.
    std::unique_ptr<TJSONObject> WriteRootComponent(TComponent* ARoot);

    void DefineProperty(const std::string& AName, TReaderProc AReader, TWriterProc AWriter,
                        bool AHasData) override;
    void DefineBinaryProperty(const std::string& AName, TStreamProc AReadData, TStreamProc AWriteData,
                              bool AHasData) override;

    // Values for defined properties.
    void WriteString(const std::string& AValue);
    void WriteInteger(int64_t AValue);
    void WriteFloat(double AValue);
    void WriteSingle(float AValue);
    void WriteBoolean(bool AValue);
    void WriteListBegin();
    void WriteListEnd();
    void WriteCollection(const TCollection* ACollection);
    // Writes the root's class and the unbound events as AForm keeps them (null: as the tree has
    // them). AForm outlives the writes.
    void SetForeignForm(const TForeignForm* AForm) { FForeign = AForm; }

private:
    std::unique_ptr<TJSONObject> WriteComponent(TComponent* AComponent);
    void WriteProperties(TPersistent* AInstance, TJSONObject& AOut);
    std::unique_ptr<TJSONArray> CollectionToJson(const TCollection* ACollection);
    void Put(std::unique_ptr<TJSONValue> AValue);
    std::string ReferenceName(const TComponent* AComponent) const;

    std::vector<std::unique_ptr<TJSONArray>> FValues; // open lists of the defined property being written
    TJSONObject* FOut = nullptr;                      // the object DefineProperties writes into
    std::vector<TComponent*> FWriting;
    const TForeignForm* FForeign = nullptr;
};

class TReader final : public TFiler {
public:
    TReader() = default;
    ~TReader() override;

    // Reads AJson into ARoot, or, when ARoot is null, into a new component of the class the file
    // names, owned by AOwner. On an error the components made so far are freed, and the exception
    // (an EReadError naming the component and property, or an EClassNotFound naming the component
    // that holds the unknown class) propagates.
    TComponent* ReadRootComponent(const TJSONObject& AJson, TComponent* ARoot, TComponent* AOwner = nullptr);

    void DefineProperty(const std::string& AName, TReaderProc AReader, TWriterProc AWriter,
                        bool AHasData) override;
    void DefineBinaryProperty(const std::string& AName, TStreamProc AReadData, TStreamProc AWriteData,
                              bool AHasData) override;

    // Values of the defined property being read, in the order they were written.
    std::string ReadString();
    int64_t ReadInteger();
    double ReadFloat();
    // Raises EReadError for a number beyond the Single's range.
    float ReadSingle();
    bool ReadBoolean();
    void ReadListBegin();
    bool EndOfList() const;
    void ReadListEnd();
    // Clears ACollection, then adds and reads one item per stored item.
    void ReadCollection(TCollection* ACollection);

    // Bytes of pictures this read has decoded so far: all the pictures of one form share one
    // budget, which the readers of picture properties keep through these.
    std::size_t PictureBytes() const { return FPictureBytes; }
    void AddPictureBytes(std::size_t ABytes) { FPictureBytes += ABytes; }
    // With a record, a read into a given root takes a file of any root class (kept in
    // AForm->RootClass) and leaves events naming handlers the root does not offer unbound, listing
    // them in AForm->Handlers; without one (the default) either fails the read. AForm outlives the
    // reads.
    void SetForeignForm(TForeignForm* AForm) { FForeign = AForm; }
    // With a list, a read goes on past each error it can step over (a property's value, a
    // component's class or name, a reference) and adds every error's message to the list, in the
    // order met; the read still fails at its end, with the first. Without one (the default) the
    // first error ends the read. AErrors outlives the reads.
    void SetErrorList(std::vector<std::string>* AErrors) { FErrors = AErrors; }

private:
    struct TFixup {
        TObject* Instance;
        const TPropertyInfo* Property;
        std::string Name;
        std::string Path;
    };
    struct TFrame {
        const TJSONArray* List; // null for the single top-level value
        const TJSONValue* Single;
        int Index;
    };

    // The registered class of that name; else EClassNotFound naming APlace, and for a class the
    // program registers itself, how it does.
    const TClassInfo* ClassNamed(const std::string& AName, const std::string& APlace) const;
    // A new component of AClass (a form file's class name need not be one that can be made).
    TComponent* MakeComponent(const TClassInfo* AClass, TComponent* AOwner, const std::string& APath);
    // AIndex: its place in its parent's "Children".
    TComponent* ReadComponent(const TJSONObject& AJson, TComponent* AInstance, TComponent* AParent,
                              int AIndex);
    void ReadProperties(TPersistent* AInstance, const TJSONObject& AJson, bool AComponentLevel,
                        const std::string& APath);
    // A property read under another name of it (SameAs) and given under its own name too, with a
    // different value: an error naming both.
    void CheckSameProperty(TPersistent* AInstance, const TJSONObject& AJson, const TPropertyInfo& AAlias,
                           const TJSONValue& AValue, const std::string& APath);
    void ReadProperty(TPersistent* AInstance, const std::string& AName, const TJSONValue& AValue,
                      const std::string& APath);
    void ReadCollectionFrom(TCollection* ACollection, const TJSONValue& AValue, const std::string& APath);
    const TJSONValue& Next(const char* AExpected);
    template <class V> V ReadCoded(const char* AExpected);
    void FixupReferences();
    TComponent* FindReference(const std::string& AName) const;
    [[noreturn]] void Error(const std::string& APath, const std::string& AMessage) const;

    std::vector<TComponent*> FLoaded;  // every component read, root first
    std::vector<TComponent*> FCreated; // made by this read (freed on failure)
    std::vector<TFixup> FFixups;
    // Where each component read stands ("child 3 of Viewport1").
    std::unordered_map<const TComponent*, std::string> FPlaces;
    std::vector<TFrame> FFrames;
    struct TSameName {
        const TPropertyInfo* Alias;
        const TJSONValue* Value;
    };
    std::vector<TSameName> FSameNames; // read under another name, waiting for their object's end
    std::string FDefinedName;
    const TJSONValue* FDefinedValue = nullptr;
    bool FDefinedHandled = false;
    std::size_t FPictureBytes = 0;
    TForeignForm* FForeign = nullptr;
    std::vector<std::string>* FErrors = nullptr;
    // Runs AStep; with an error list, an error it raises is listed and the read goes on.
    template <class F> void Listing(F AStep);
};

// How form-file text is laid out. Both hold the same members in the same order, with the same
// strings and numbers: the indented text is the compact one with blanks and line ends added
// outside the strings, and either reads.
enum class TFormTextLayout : std::uint8_t {
    // One line without blanks.
    Compact,
    // What SaveComponentToFile writes, so that a change to one value is a change to one line:
    // one member or item a line, one blank of indent per level, ": " after a name, a line end
    // (LF) at the end. An array of plain values only (numbers, strings, Booleans, nulls) stays on
    // its line, its items apart by ", "; [] and {} for empty ones.
    Indented,
};

// The tree under ARoot as form-file text.
std::string WriteComponentText(TComponent* ARoot, TFormTextLayout ALayout = TFormTextLayout::Compact);
// A JSON document in the indented form-file layout.
std::string IndentedFormText(const TJSONValue& AValue);
// AValue in that layout as it stands ALevel levels deep (its first line not indented, no line end
// after it), appended to AOut.
void AppendIndented(const TJSONValue& AValue, int ALevel, std::string& AOut);
// Form-file text as its JSON object; raises EReadError ("Invalid form file: ...", with the line and
// column of a JSON fault) for a text that is no JSON object.
std::unique_ptr<TJSONObject> ParseFormText(std::string_view AText);
// Reads form-file text into ARoot (or a new root of the named class owned by AOwner). A text that
// is not JSON raises EReadError.
TComponent* ReadComponentText(std::string_view AText, TComponent* ARoot, TComponent* AOwner = nullptr);
// Writes the form file in the indented layout through a temporary file and a rename, so an
// existing file is replaced only by complete content.
void SaveComponentToFile(TComponent* ARoot, const std::string& AFileName);
TComponent* LoadComponentFromFile(const std::string& AFileName, TComponent* ARoot,
                                  TComponent* AOwner = nullptr);

std::string Base64Encode(const uint8_t* AData, size_t ASize);
// Raises EConvertError for text that is not well-formed base64 (padded, no blanks).
std::vector<uint8_t> Base64Decode(std::string_view AText);

} // namespace Platform
