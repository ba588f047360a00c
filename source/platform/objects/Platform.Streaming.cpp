/*
 * Turns a tree of components into a JSON form and rebuilds such a tree from the form's text.
 * Writing walks properties, defined properties, events and children recursively, with a stack of
 * open arrays collecting what a defined property's writer puts out. Reading makes or finds the
 * components, reads their pairs, and keeps references by name until the whole tree exists; then it
 * resolves them and runs Loaded. The reader's lists of created and loaded components decide what
 * is freed or reset when a read fails. Both directions share conventions that must change
 * together: header names, "Items" for collections with settings, dotted references and base64 for
 * binary data.
 */
#include "platform/objects/Platform.Streaming.h"

#include "platform/objects/Platform.FormEvents.h"
#include "platform/objects/Platform.FormMerge.h"
#include "platform/runtime/Platform.Files.h"
#include "platform/runtime/Platform.Log.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <unordered_set>

namespace Platform {

namespace {

constexpr char Base64Chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Shortens a value for an error message: up to 40 characters stay whole, and a longer text becomes
// its first 37 characters plus three dots, so 40 again.
std::string Describe(const TJSONValue& AValue) {
    std::string text = AValue.ToJSON();
    if (text.size() > 40)
        text = text.substr(0, 37) + "...";
    return text;
}

// Builds the dotted place used in reading errors: "Cube1" and "Position" give "Cube1.Position",
// and an empty path gives the bare name without a leading dot.
std::string JoinPath(const std::string& APath, const std::string& AName) {
    return APath.empty() ? AName : APath + "." + AName;
}

// A root read into need not have its class registered: its own ancestry answers.
bool IsOfClassNamed(const TObject* AInstance, std::string_view AName) {
    // Starts at the instance's own class and climbs the parents, so a form that names an ancestor
    // class is accepted too, by its short or its qualified name.
    for (const TClassInfo* c = AInstance->ClassType(); c; c = c->Parent)
        if (SameText(c->Name, AName) || SameText(c->QualifiedClassName(), AName))
            return true;
    return false;
}

// Which component-level pairs are not properties.
bool IsHeaderName(const std::string& AName) {
    // At component level these three keys are handled by ReadComponent itself. Nested objects and
    // collection items may have real properties with these names, so the test applies to
    // components alone.
    return AName == "Class" || AName == "Name" || AName == "Children";
}

// Hears which components go while the components of a form run their Loaded, or while a form that
// failed frees what it made.
class TLoadedWatch : public TComponent {
public:
    using TComponent::TComponent;
    ~TLoadedWatch() override = default;
    // Holds addresses for lookup, not for use: a component listed here is going away, and its
    // pointer must not be dereferenced.
    std::unordered_set<const TComponent*> FGone;

protected:
    // Reached for the components registered with FreeNotification on this watch. The base class
    // goes first so that its own bookkeeping for the removal still happens.
    void Notification(TComponent* AComponent, TOperation AOperation) override {
        TComponent::Notification(AComponent, AOperation);
        if (AOperation == opRemove)
            FGone.insert(AComponent);
    }
};

} // namespace

std::string Base64Encode(const uint8_t* AData, size_t ASize) {
    std::string out;
    // Three bytes become four characters, rounded up: 1 byte reserves (1 + 2) / 3 * 4 = 4
    // characters, and 4 bytes reserve 8.
    out.reserve((ASize + 2) / 3 * 4);
    for (size_t i = 0; i < ASize; i += 3) {
        // Packs up to three bytes into 24 bits, with zeros for bytes past the end. A single byte
        // 0x4D gives 0x4D0000, whose upper two groups of six bits are 19 and 16: "TQ", followed by
        // "==".
        const uint32_t chunk = uint32_t(AData[i]) << 16 | (i + 1 < ASize ? uint32_t(AData[i + 1]) << 8 : 0) |
                               (i + 2 < ASize ? uint32_t(AData[i + 2]) : 0);
        out += Base64Chars[(chunk >> 18) & 63];
        out += Base64Chars[(chunk >> 12) & 63];
        out += i + 1 < ASize ? Base64Chars[(chunk >> 6) & 63] : '=';
        out += i + 2 < ASize ? Base64Chars[chunk & 63] : '=';
    }
    return out;
}

std::vector<uint8_t> Base64Decode(std::string_view AText) {
    // Unpadded text is refused here, which also lets the loop below read four characters per step
    // without a bounds check. Empty text passes and gives an empty vector.
    if (AText.size() % 4 != 0)
        throw EConvertError("Invalid base64 text: its length is not a multiple of 4");
    const auto value = [&](size_t AIndex) -> int {
        const char ch = AText[AIndex];
        // strchr also finds the terminating zero of the table, so a zero character in the text has
        // to be ruled out separately or it would count as digit 64.
        if (const char* at = std::strchr(Base64Chars, ch); at && ch != '\0')
            return static_cast<int>(at - Base64Chars);
        return -1;
    };
    std::vector<uint8_t> out;
    out.reserve(AText.size() / 4 * 3);
    for (size_t i = 0; i < AText.size(); i += 4) {
        const bool last = i + 4 == AText.size();
        // Padding counts in the last group alone, and a '=' in third place counts only when the
        // fourth is '=' as well. Any other '=' is looked up as a digit and fails: "A===" has
        // padding 2 and is refused at offset 1.
        const int padding = last ? (AText[i + 3] == '=') + (AText[i + 2] == '=' && AText[i + 3] == '=') : 0;
        int digits[4];
        for (int k = 0; k < 4 - padding; ++k)
            if ((digits[k] = value(i + k)) < 0)
                throw EConvertError("Invalid base64 text at offset " + std::to_string(i + k));
        for (int k = 4 - padding; k < 4; ++k)
            digits[k] = 0;
        // The reverse of the encoder's packing: "TQ==" has the digits 19, 16, 0, 0, which make
        // 0x4D0000. With padding 2 just the top byte, 0x4D, is kept.
        const uint32_t chunk = uint32_t(digits[0]) << 18 | uint32_t(digits[1]) << 12 |
                               uint32_t(digits[2]) << 6 | uint32_t(digits[3]);
        out.push_back(uint8_t(chunk >> 16));
        if (padding < 2)
            out.push_back(uint8_t(chunk >> 8));
        if (padding < 1)
            out.push_back(uint8_t(chunk));
    }
    return out;
}

// TWriter

TWriter::~TWriter() = default;

// Starts a write at the root, which the deeper steps need for asking for children, shortening
// references and matching event handlers. FRoot stays set after the call returns.
std::unique_ptr<TJSONObject> TWriter::WriteRootComponent(TComponent* ARoot) {
    FRoot = ARoot;
    // Clears csWriting on the components visited and empties the list on the way out, by return or
    // by exception. WriteComponent records a component as soon as it sets the state, so a write
    // that fails halfway leaves none marked.
    struct TWritingState {
        std::vector<TComponent*>& List;
        ~TWritingState() {
            for (TComponent* c : List)
                c->SetState(csWriting, false);
            List.clear();
        }
    } state{FWriting};
    return WriteComponent(ARoot);
}

std::unique_ptr<TJSONObject> TWriter::WriteComponent(TComponent* AComponent) {
    AComponent->SetState(csWriting, true);
    FWriting.push_back(AComponent);
    auto out = std::make_unique<TJSONObject>();
    out->AddPair("Class", FForeign && AComponent == FRoot && !FForeign->RootClass.empty()
                              ? FForeign->RootClass
                              : AComponent->ClassName());
    if (!AComponent->Name().empty())
        out->AddPair("Name", AComponent->Name());
    WriteProperties(AComponent, *out);
    auto children = std::make_unique<TJSONArray>();
    // GetChildren decides which components belong under this one; the root is passed along so that
    // it can judge by ownership. Each child handed over is written by the same method, so the
    // depth of recursion is that of the tree.
    AComponent->GetChildren([&](TComponent* AChild) { children->Add(WriteComponent(AChild)); }, FRoot);
    // An empty list is left out; the reader takes a missing "Children" as no children.
    if (children->Count() > 0)
        out->AddPair("Children", std::move(children));
    return out;
}

// Writes what differs from the defaults into AOut: declared properties first, then defined
// properties, then events. It calls itself for nested objects, collections and their items, so a
// rule changed here applies at each of those levels.
void TWriter::WriteProperties(TPersistent* AInstance, TJSONObject& AOut) {
    for (const TPropertyInfo* property : AInstance->ClassType()->GetProperties()) {
        if (!property->IsStored(AInstance))
            continue;
        if (property->Kind() != TPropertyKind::Object) {
            if (property->Streamable() && !property->IsDefault(AInstance))
                AOut.AddPair(property->Name(), property->WriteJson(AInstance));
            continue;
        }
        TObject* value = property->GetObject(AInstance);
        // A null object property leaves no pair at all, so reading the form back does not touch
        // that property.
        if (!value)
            continue;
        if (auto* collection = dynamic_cast<TCollection*>(value)) {
            // A collection with settings of its own is an object: the settings, then "Items".
            auto own = std::make_unique<TJSONObject>();
            // The collection is first written as an ordinary object to see whether it has settings
            // to store. Without any, two items give a plain array [{...}, {...}]; with one, the
            // result is {"Setting": ..., "Items": [...]}. ReadCollectionFrom accepts both shapes.
            WriteProperties(collection, *own);
            if (own->Count() > 0) {
                if (collection->Count() > 0)
                    own->AddPair("Items", CollectionToJson(collection));
                AOut.AddPair(property->Name(), std::move(own));
            } else if (collection->Count() > 0) {
                AOut.AddPair(property->Name(), CollectionToJson(collection));
            }
            continue;
        }
        auto* component = dynamic_cast<TComponent*>(value);
        // A component is written in place only if it is a subcomponent owned by this very
        // instance. Any other is a reference and is stored by name, since writing its properties
        // here would duplicate a component that lives elsewhere. ReadProperty applies the same
        // test.
        const bool subComponent = component && component->ComponentStyle().Contains(csSubComponent) &&
                                  component->Owner() == AInstance;
        if (component && !subComponent) {
            const std::string name = ReferenceName(component);
            if (name.empty())
                Log::d("Form writer: " + property->Name() +
                       " refers to a component without a name; not stored");
            else
                AOut.AddPair(property->Name(), name);
            continue;
        }
        if (auto* persistent = dynamic_cast<TPersistent*>(value)) {
            auto nested = std::make_unique<TJSONObject>();
            WriteProperties(persistent, *nested);
            // A nested object whose properties are all at their defaults adds nothing, so no empty
            // braces reach the file.
            if (nested->Count() > 0)
                AOut.AddPair(property->Name(), std::move(nested));
        }
    }
    // DefineProperty and DefineBinaryProperty have no parameter for the target object and take it
    // from FOut. The previous target is put back afterwards, also on an exception, because this
    // method can run inside another object's defined property.
    TJSONObject* outer = std::exchange(FOut, &AOut);
    try {
        AInstance->DefineProperties(this);
    } catch (...) {
        FOut = outer;
        throw;
    }
    FOut = outer;
    // Events bound to a handler of the root are stored by the handler's name; others are not.
    if (!FRoot)
        return;
    // An event does not give its handler's name, so the name is found by trial: each handler with
    // the same signature is bound to the root and compared with what the event holds. The first
    // match is stored.
    const std::vector<const THandlerInfo*> handlers = FormHandlersOf(FRoot->ClassType());
    for (const TEventInfo* event : FormEventsOf(AInstance->ClassType())) {
        if (!event->IsAssigned(AInstance)) {
            // An event a foreign form's read left unbound keeps the name the file gave it.
            if (FForeign)
                for (const TForeignForm::TUnboundHandler& unbound : FForeign->Handlers)
                    if (unbound.Instance == AInstance && SameText(unbound.Event, event->Name)) {
                        AOut.AddPair(event->Name, unbound.Handler);
                        break;
                    }
            continue;
        }
        for (const THandlerInfo* handler : handlers)
            if (handler->Signature == event->Signature &&
                event->Holds(AInstance, handler->MakeEvent(FRoot).get())) {
                AOut.AddPair(event->Name, handler->Name);
                break;
            }
    }
}

// Gives the name under which FindReference can find the component again. A component of the root
// is "Camera1"; one owned by another component named Module1 is "Module1.Camera1". An empty result
// means it cannot be referred to, and the caller then skips the property.
std::string TWriter::ReferenceName(const TComponent* AComponent) const {
    if (AComponent->Name().empty())
        return {};
    const TComponent* owner = AComponent->Owner();
    if (AComponent == FRoot || owner == FRoot || !owner || owner->Name().empty())
        return AComponent->Name();
    return owner->Name() + "." + AComponent->Name();
}

std::unique_ptr<TJSONArray> TWriter::CollectionToJson(const TCollection* ACollection) {
    auto items = std::make_unique<TJSONArray>();
    // Each item gets an object even when nothing in it differs from the defaults. An empty {}
    // still counts, since the reader adds one item per array element.
    for (TCollectionItem* item : *ACollection) {
        auto object = std::make_unique<TJSONObject>();
        WriteProperties(item, *object);
        items->Add(std::move(object));
    }
    return items;
}

// AInstance->DefineProperties calls this back once for each property it defines. The reader
// procedure is ignored when writing, and a property without data leaves no pair.
void TWriter::DefineProperty(const std::string& AName, TReaderProc, TWriterProc AWriter, bool AHasData) {
    if (!AHasData || !AWriter || !FOut)
        return;
    FValues.clear();
    // The bottom array is a collector, not part of the output: the writer's values land in it, and
    // the one value it must hold at the end is taken out and stored under the name.
    FValues.push_back(std::make_unique<TJSONArray>());
    AWriter(*this);
    // One array on the stack means that the lists opened were closed again. Two or more mean a
    // WriteListBegin without its WriteListEnd.
    if (FValues.size() != 1)
        throw EWriteError("Defined property " + AName + " left a list open");
    auto written = std::move(FValues.back());
    FValues.clear();
    if (written->Count() != 1)
        throw EWriteError("Defined property " + AName + " must write exactly one value (" +
                          std::to_string(written->Count()) + " written)");
    FOut->AddPair(AName, written->Remove(0));
}

void TWriter::DefineBinaryProperty(const std::string& AName, TStreamProc, TStreamProc AWriteData,
                                   bool AHasData) {
    if (!AHasData || !AWriteData || !FOut)
        return;
    // The data goes through memory first because base64 needs the whole block: its last group
    // depends on where the data ends.
    TMemoryStream data;
    AWriteData(data);
    FOut->AddPair(AName, Base64Encode(data.Memory(), static_cast<size_t>(data.GetSize())));
}

// Adds to the innermost open array, which is the collector or the list begun last. An empty stack
// means that no defined property is being written, so the value would have no place to go.
void TWriter::Put(std::unique_ptr<TJSONValue> AValue) {
    if (FValues.empty())
        throw EWriteError("Values can only be written by a defined property's writer");
    FValues.back()->Add(std::move(AValue));
}

void TWriter::WriteString(const std::string& AValue) {
    Put(std::make_unique<TJSONString>(AValue));
}
void TWriter::WriteInteger(int64_t AValue) {
    Put(std::make_unique<TJSONNumber>(AValue));
}
void TWriter::WriteFloat(double AValue) {
    Put(TJsonCodec<double>::Write(AValue));
}
void TWriter::WriteSingle(float AValue) {
    Put(TJsonCodec<float>::Write(AValue));
}
void TWriter::WriteBoolean(bool AValue) {
    Put(std::make_unique<TJSONBool>(AValue));
}
void TWriter::WriteListBegin() {
    // The new list is kept on the stack, not yet inside its parent. Begin, 1, 2, End takes the
    // stack from one array to two and back, and leaves [1, 2] as a single value in the collector.
    FValues.push_back(std::make_unique<TJSONArray>());
}

void TWriter::WriteListEnd() {
    // The bottom array is the collector and must not be closed as a list, hence at least two.
    if (FValues.size() < 2)
        throw EWriteError("WriteListEnd without WriteListBegin");
    auto list = std::move(FValues.back());
    FValues.pop_back();
    FValues.back()->Add(std::move(list));
}

void TWriter::WriteCollection(const TCollection* ACollection) {
    // The items' own defined properties write into their objects, not into this value.
    auto values = std::move(FValues);
    TJSONObject* out = FOut;
    auto items = CollectionToJson(ACollection);
    // The state is put back before Put, so the finished array lands in the list that was open when
    // the collection was begun. A defined property of an item would have cleared the stack
    // meanwhile.
    FValues = std::move(values);
    FOut = out;
    Put(std::move(items));
}

namespace {

bool IsContainer(const TJSONValue& AValue) {
    return AValue.Kind() == TJSONKind::Array || AValue.Kind() == TJSONKind::Object;
}

// An array of plain values (numbers, strings, Booleans, nulls: a vector, a colour, a set, a list
// of lines) stays on its line, so a change to it is a change to one line.
bool StaysOnItsLine(const TJSONValue& AValue) {
    // An object is spread over lines whatever it holds, while an array stays together unless one
    // of its items is an array or object. An empty array stays on its line too.
    if (AValue.Kind() != TJSONKind::Array)
        return false;
    for (const auto& item : static_cast<const TJSONArray&>(AValue))
        if (IsContainer(*item))
            return false;
    return true;
}

} // namespace

// Strings and numbers go through the compact writer, so both layouts hold the same text for them.
// Recursion is bounded by the depth of the tree, as in the compact writer.
void AppendIndented(const TJSONValue& AValue, int ALevel, std::string& AOut) {
    const bool isArray = AValue.Kind() == TJSONKind::Array;
    if (!IsContainer(AValue)) {
        AValue.AppendJSON(AOut);
        return;
    }
    // Exactly one of the two pointers is set, chosen by the kind; the loop below relies on isArray
    // to use the right one.
    const auto* array = isArray ? static_cast<const TJSONArray*>(&AValue) : nullptr;
    const auto* object = isArray ? nullptr : static_cast<const TJSONObject*>(&AValue);
    const int count = isArray ? array->Count() : object->Count();
    const bool oneLine = StaysOnItsLine(AValue);
    AOut += isArray ? '[' : '{';
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            AOut += oneLine ? ", " : ",";
        if (!oneLine) {
            AOut += '\n';
            // One space per level: {"A":[1,2]} becomes an opening brace, a line with one space and
            // "A": [1, 2], and a closing brace at the margin.
            AOut.append(static_cast<size_t>(ALevel) + 1, ' ');
        }
        if (isArray) {
            AppendIndented(*array->Items(i), ALevel + 1, AOut);
        } else {
            JSONEscapeString(object->Pairs(i).Name(), AOut);
            AOut += ": ";
            AppendIndented(*object->Pairs(i).JsonValue(), ALevel + 1, AOut);
        }
    }
    // With nothing inside, the closing bracket follows directly, so an empty object is written as
    // {} and not over two lines.
    if (!oneLine && count > 0) {
        AOut += '\n';
        AOut.append(static_cast<size_t>(ALevel), ' ');
    }
    AOut += isArray ? ']' : '}';
}

std::string IndentedFormText(const TJSONValue& AValue) {
    std::string out;
    AppendIndented(AValue, 0, out);
    out += '\n';
    return out;
}

std::string WriteComponentText(TComponent* ARoot, TFormTextLayout ALayout) {
    TWriter writer;
    const std::unique_ptr<TJSONObject> json = writer.WriteRootComponent(ARoot);
    return ALayout == TFormTextLayout::Indented ? IndentedFormText(*json) : json->ToJSON();
}

void SaveComponentToFile(TComponent* ARoot, const std::string& AFileName) {
    // The whole text is built before the file is touched, so a component that fails to write
    // leaves an existing file as it was.
    const std::string text = WriteComponentText(ARoot, TFormTextLayout::Indented);
    WriteFileAtomically(AFileName, text.data(), text.size());
}

// TReader

TReader::~TReader() = default;

// Does not return. Callers rely on that: they use pointers right after a failed check without a
// return of their own, and MakeComponent ends its catch with this call.
void TReader::Error(const std::string& APath, const std::string& AMessage) const {
    throw EReadError("Error reading " + APath + ": " + AMessage);
}

// Runs one step of the reading. Without an error list an exception passes through and ends the
// read; with one, its message is kept and the caller goes on with the next pair, child or
// reference, so that one pass can report several faults.
template <class F> void TReader::Listing(F AStep) {
    if (!FErrors)
        return AStep();
    // What a defined property's reading holds while it reads, put back as it was before.
    const std::string definedName = FDefinedName;
    const TJSONValue* definedValue = FDefinedValue;
    const bool definedHandled = FDefinedHandled;
    // A copy, since the step may consume values or move the frames aside before it fails. Reading
    // on with such half-used frames would give the next step the wrong values.
    const std::vector<TFrame> frames = FFrames;
    try {
        AStep();
    } catch (const Exception& e) {
        FErrors->push_back(e.Message());
        FDefinedName = definedName;
        FDefinedValue = definedValue;
        FDefinedHandled = definedHandled;
        FFrames = frames;
    }
}

// Reads a form into ARoot or, when that is null, into a new root of the class the form names. The
// order matters: the tree first, then references, then the check for collected errors, and Loaded
// last, when the components and their links are complete. A failure frees what was made here and
// passes the exception on.
TComponent* TReader::ReadRootComponent(const TJSONObject& AJson, TComponent* ARoot, TComponent* AOwner) {
    FLoaded.clear();
    FCreated.clear();
    FFixups.clear();
    FPlaces.clear();
    FPictureBytes = 0;
    FRoot = ARoot;
    // Children first: each was made with the root as its owner. A reference fixed up before the
    // fault may have moved one under another made after it (a camera rig takes its camera as a
    // child), which then goes with that one: the watch keeps it from being freed twice.
    const auto freeCreated = [this] {
        TLoadedWatch watch(nullptr);
        for (TComponent* c : FCreated)
            watch.FreeNotification(c);
        // FCreated is in order of creation, with a root made here at the front, so walking it
        // backwards frees that root last. A root passed in by the caller is not in the list and
        // survives.
        for (auto it = FCreated.rbegin(); it != FCreated.rend(); ++it)
            if (!watch.FGone.contains(*it))
                Free(*it);
        FLoaded.clear();
        FCreated.clear();
    };
    try {
        if (!ARoot) {
            const auto* className = AJson.GetValue<TJSONString>("Class");
            if (!className)
                Error("form", "the root has no \"Class\"");
            const auto* rootName = AJson.GetValue<TJSONString>("Name");
            const TClassInfo* rootClass = ClassNamed(
                className->Text(), rootName && !rootName->Text().empty() ? rootName->Text() : "form");
            if (!rootClass->InheritsFrom(TComponent::StaticClass()))
                Error("form", className->Text() + " is not a component class");
            FRoot = MakeComponent(rootClass, AOwner, "form");
            FCreated.push_back(FRoot);
        }
        // The list may already hold messages from before this read. With 2 in it at the start, a
        // third means that this form failed, and entry 2 (its first error) is the one thrown.
        const std::size_t listed = FErrors ? FErrors->size() : 0;
        ReadComponent(AJson, FRoot, nullptr, 0);
        FixupReferences();
        if (FErrors && FErrors->size() > listed)
            throw EReadError((*FErrors)[listed]);
    } catch (...) {
        // Done before anything is freed, while the pointers still hold. It also covers a root or
        // component that existed before the read and goes on living after the failure.
        for (TComponent* c : FLoaded) {
            c->SetState(csReading, false);
            c->SetState(csLoading, false);
        }
        freeCreated();
        throw;
    }
    // Reading ends for the whole form before the first Loaded runs, so a Loaded that looks at
    // another component does not find it still marked as reading.
    for (TComponent* c : FLoaded)
        c->SetState(csReading, false);
    // A Loaded may free other components of the form; those are not called any more.
    TLoadedWatch watch(nullptr);
    // Taken out of the member so that the loop below runs over a fixed list, whatever happens to
    // FLoaded in the meantime.
    const std::vector<TComponent*> loaded = std::move(FLoaded);
    FLoaded.clear();
    for (TComponent* c : loaded)
        watch.FreeNotification(c);
    // Declared outside the try so that the handler knows how far the calls got: the component
    // whose Loaded threw and those after it still need csLoading cleared.
    std::size_t next = 0;
    try {
        for (; next < loaded.size(); ++next)
            if (!watch.FGone.contains(loaded[next]))
                loaded[next]->Loaded();
    } catch (...) {
        // A Loaded that refuses the form (a render pass of a size the driver cannot make) fails
        // the read like any other error: what the read made goes, and nothing stays half loaded.
        for (std::size_t i = next; i < loaded.size(); ++i)
            if (!watch.FGone.contains(loaded[i]))
                loaded[i]->SetState(csLoading, false);
        freeCreated();
        throw;
    }
    return FRoot;
}

const TClassInfo* TReader::ClassNamed(const std::string& AName, const std::string& APlace) const {
    if (const TClassInfo* cls = GetClass(AName))
        return cls;
    // EClassNotFound, as FindClass raises it, with the place as other reading errors give it.
    std::string message = "Error reading " + APlace + ": Class " + AName + " not found";
    // Where ClassLeftToProgram has a hint for this class name, the message also tells how to
    // register it before the form is read.
    if (const std::string how = ClassLeftToProgram(AName); !how.empty())
        message += ": the program registers it before it reads the form (" + how + ")";
    throw EClassNotFound(message);
}

// The cast is unchecked: callers must have made sure that the class descends from TComponent. An
// EReadError already names its place and passes unchanged, while other exceptions get the path
// added.
TComponent* TReader::MakeComponent(const TClassInfo* AClass, TComponent* AOwner, const std::string& APath) {
    try {
        return static_cast<TComponent*>(CreateInstance(AClass, AOwner));
    } catch (const EReadError&) {
        throw;
    } catch (const Exception& e) {
        Error(APath, e.Message());
    }
}

// Reads one component and, through its children, the tree below it. With AInstance given it reads
// into that one; with null it finds or makes a component. AIndex counts from 0 and serves error
// texts alone, where index 0 appears as "child 1".
TComponent* TReader::ReadComponent(const TJSONObject& AJson, TComponent* AInstance, TComponent* AParent,
                                   int AIndex) {
    const auto* className = AJson.GetValue<TJSONString>("Class");
    const auto* name = AJson.GetValue("Name");
    // The label for errors is the name, else the class, else the word "component", so a message
    // has something to show even when both keys are missing.
    const std::string path =
        name ? name->Value() : (className ? className->Text() : std::string("component"));
    if (!className)
        Error(path, "the component has no \"Class\"");
    if (name && name->Kind() != TJSONKind::String)
        Error(path, "\"Name\" is not a string");
    TComponent* instance = AInstance;
    if (!instance) {
        // Where the class is named: the component that holds it, and the child's name when it has
        // one ("Error reading Cube1 in Viewport1: Class TVantrelCubee not found").
        std::string place =
            AParent ? (AParent->Name().empty() ? AParent->ClassName() : AParent->Name()) : path;
        if (AParent && name && !name->Value().empty())
            place = name->Value() + " in " + place;
        const TClassInfo* cls = ClassNamed(className->Text(), place);
        if (!cls->InheritsFrom(TComponent::StaticClass()))
            Error(path, className->Text() + " is not a component class");
        // A component the root made itself under this name is read into, not made again; a name
        // already read in this form is a duplicate and fails on SetName below.
        TComponent* existing = name && FRoot ? FRoot->FindComponent(name->Value()) : nullptr;
        // Three conditions for reuse: the name exists under the root, the class fits, and the
        // component was not read in this form before. Without the last one, a second entry of the
        // same name would silently overwrite the first.
        if (existing && existing->ClassIs(cls) &&
            std::find(FLoaded.begin(), FLoaded.end(), existing) == FLoaded.end()) {
            instance = existing;
        } else {
            instance = MakeComponent(cls, FRoot, path);
            // A reused component is not entered here, so a failed read leaves it with the root
            // that made it.
            FCreated.push_back(instance);
        }
    } else if (FForeign && instance == FRoot) {
        // For a foreign form the root's class is noted instead of checked, and the writer gives it
        // back as "Class".
        FForeign->RootClass = className->Text();
    } else if (!IsOfClassNamed(instance, className->Text())) {
        Error(path, "the form is for a " + className->Text() + ", not a " + instance->ClassName());
    }
    // Where this component stands, for an error that names it beside another of its name.
    const std::string place = !AParent
                                  ? std::string("the form's root")
                                  : "child " + std::to_string(AIndex + 1) + " of " +
                                        (AParent->Name().empty() ? AParent->ClassName() : AParent->Name());
    // A name is given once in a form: a scene node would otherwise take a made-up one, which
    // differs from run to run, and a reference by the name would find only the first.
    if (name && !name->Value().empty() && FRoot) {
        const TComponent* taken = FRoot->FindComponent(name->Value());
        const auto read = taken ? FPlaces.find(taken) : FPlaces.end();
        // FPlaces holds what this form has already read. A name taken by a component that is not
        // in it is no duplicate within the form, and is left for SetName to accept or refuse.
        if (taken && taken != instance && read != FPlaces.end())
            Error(name->Value() + " (" + place + ")",
                  "the name " + name->Value() + " is given twice: to this component and to the " +
                      taken->ClassName() + " at " + read->second + "; names are unique in a form");
    }
    instance->SetState(csLoading, true);
    instance->SetState(csReading, true);
    // Entered before its children are read, so the parent comes earlier in the list and its Loaded
    // runs before theirs.
    FLoaded.push_back(instance);
    FPlaces.emplace(instance, place);
    try {
        if (name)
            instance->SetName(name->Value());
    } catch (const EComponentError& e) {
        Error(path, e.Message());
    }
    // The parent is set before the properties are read, so setters already see the component in
    // its place in the tree.
    if (AParent) {
        try {
            instance->SetParentComponent(AParent);
        } catch (const Exception& e) {
            Error(path, e.Message());
        }
    }
    ReadProperties(instance, AJson, true, path);
    if (const TJSONValue* children = AJson.GetValue("Children")) {
        const auto* list = dynamic_cast<const TJSONArray*>(children);
        if (!list)
            Error(path, "\"Children\" is not an array");
        int index = 0;
        for (const auto& child : *list) {
            const auto* object = dynamic_cast<const TJSONObject*>(child.get());
            if (!object)
                Error(path, "a child is not an object");
            // Each child is a step of its own: when errors are collected, a broken child is noted
            // and its siblings are still read.
            Listing([&] { ReadComponent(*object, nullptr, instance, index); });
            ++index;
        }
    }
    // Runs after the component's properties and children, when what it holds from the form is in
    // place. It receives the reader itself.
    try {
        instance->CountFormPictures(*this);
    } catch (const EReadError&) {
        throw;
    } catch (const Exception& e) {
        Error(path, e.Message());
    }
    return instance;
}

void TReader::ReadProperties(TPersistent* AInstance, const TJSONObject& AJson, bool AComponentLevel,
                             const std::string& APath) {
    // Another name of a property met while reading this object (inner objects add their own
    // after it and take them away again).
    const size_t sameFrom = FSameNames.size();
    for (const auto& pair : AJson) {
        // "Class", "Name" and "Children" would otherwise be looked up as properties and fail as
        // unknown.
        if (AComponentLevel && IsHeaderName(pair.Name()))
            continue;
        Listing([&] { ReadProperty(AInstance, pair.Name(), *pair.JsonValue(), APath); });
    }
    // Checked after the loop over the pairs, since the property's other name may come before or
    // after the alias in the file.
    for (size_t i = sameFrom; i < FSameNames.size(); ++i)
        Listing(
            [&] { CheckSameProperty(AInstance, AJson, *FSameNames[i].Alias, *FSameNames[i].Value, APath); });
    FSameNames.resize(sameFrom);
}

void TReader::CheckSameProperty(TPersistent* AInstance, const TJSONObject& AJson, const TPropertyInfo& AAlias,
                                const TJSONValue& AValue, const std::string& APath) {
    // With just one of the two names in the object there is nothing to compare, and the value
    // already read stands.
    const TJSONValue* otherValue = AJson.GetValue(AAlias.SameAs());
    const TPropertyInfo* other = AInstance->ClassType()->FindProperty(AAlias.SameAs());
    if (!otherValue || !other || !other->Streamable() || other->ReadOnly())
        return;
    // Both were read; each is read once more and written out as the writer would, so that two
    // spellings of one value agree. Equal, the instance holds that value either way.
    other->ReadJson(AInstance, *otherValue);
    const std::string first = other->WriteJson(AInstance)->ToJSON();
    // Read second, so the instance ends up with the alias's value; where the check passes, that
    // writes out the same as the other one.
    AAlias.ReadJson(AInstance, AValue);
    if (AAlias.WriteJson(AInstance)->ToJSON() != first)
        Error(JoinPath(APath, AAlias.Name()), AAlias.Name() + " and " + other->Name() + " are the same " +
                                                  AAlias.SameAsWhat() + " and differ; keep one");
}

// Decides by what the name is: an event first, then a name unknown as a property (offered to
// DefineProperties), then an object property, then a plain value. An event therefore wins over a
// property of the same name.
void TReader::ReadProperty(TPersistent* AInstance, const std::string& AName, const TJSONValue& AValue,
                           const std::string& APath) {
    const std::string path = JoinPath(APath, AName);
    if (const TEventInfo* event = FindFormEvent(AInstance->ClassType(), AName)) {
        // The name of a handler of the root, bound to the root; null leaves the event empty. What
        // the event is given last holds (a name an earlier pair kept for it goes).
        if (FForeign)
            std::erase_if(FForeign->Handlers, [&](const TForeignForm::TUnboundHandler& AUnbound) {
                return AUnbound.Instance == AInstance && AUnbound.Event == event->Name;
            });
        if (AValue.Kind() == TJSONKind::Null)
            return event->Assign(AInstance, nullptr);
        if (AValue.Kind() != TJSONKind::String)
            Error(path, "Invalid property value " + Describe(AValue));
        // The signature is compared as well as the name, because a handler of another shape cannot
        // be bound to this event.
        const THandlerInfo* handler = FRoot ? FindFormHandler(FRoot->ClassType(), AValue.Value()) : nullptr;
        if ((!handler || handler->Signature != event->Signature) && FForeign) {
            // A foreign form may name handlers its root does not have. The name is kept with its
            // instance, the event stays empty, and WriteProperties puts the name back into the
            // file.
            FForeign->Handlers.push_back({AInstance, event->Name, AValue.Value(), path});
            return event->Assign(AInstance, nullptr);
        }
        if (!handler || handler->Signature != event->Signature)
            Error(path, "Method " + AValue.Value() + " not found");
        return event->Assign(AInstance, handler->MakeEvent(FRoot).get());
    }
    const TPropertyInfo* property = AInstance->ClassType()->FindProperty(AName);
    if (!property) {
        // The class offers its defined properties through DefineProperty and DefineBinaryProperty,
        // which react to the name set here and raise FDefinedHandled. The outer values are saved
        // because a defined property can hold a collection whose items have defined properties
        // too.
        const std::string outerName = std::exchange(FDefinedName, AName);
        const TJSONValue* outerValue = std::exchange(FDefinedValue, &AValue);
        const bool outerHandled = std::exchange(FDefinedHandled, false);
        auto frames = std::move(FFrames);
        FFrames.clear();
        try {
            AInstance->DefineProperties(this);
        } catch (const EReadError&) {
            throw;
        } catch (const Exception& e) {
            Error(path, e.Message());
        }
        // Taken before the outer state returns, which overwrites the flag. If it is still false,
        // no defined property had this name and the pair is unknown.
        const bool handled = FDefinedHandled;
        FDefinedName = outerName;
        FDefinedValue = outerValue;
        FDefinedHandled = outerHandled;
        FFrames = std::move(frames);
        if (!handled)
            Error(path, "Property " + AName + " does not exist");
        return;
    }
    if (property->Kind() == TPropertyKind::Object) {
        TObject* current = property->GetObject(AInstance);
        switch (AValue.Kind()) {
        case TJSONKind::String:
            if (property->ReadOnly())
                Error(path, "Property " + AName + " is read-only");
            // A string names another component, which may stand further down in the form and not
            // exist yet. FixupReferences sets it once the tree is read; the path is kept for an
            // error at that point.
            FFixups.push_back({AInstance, property, AValue.Value(), path});
            return;
        case TJSONKind::Null:
            if (property->ReadOnly())
                Error(path, "Property " + AName + " is read-only");
            property->SetObject(AInstance, nullptr);
            return;
        case TJSONKind::Array:
        case TJSONKind::Object:
            // Collections come first because they accept both an array and an object. After this,
            // an array has no meaning for an object property and is refused.
            if (auto* collection = dynamic_cast<TCollection*>(current))
                return ReadCollectionFrom(collection, AValue, path);
            if (AValue.Kind() == TJSONKind::Array)
                Error(path, "Property " + AName + " is not a collection");
            // Only what the instance holds is read into; another component is named, not rewritten.
            if (auto* component = dynamic_cast<TComponent*>(current);
                component &&
                !(component->ComponentStyle().Contains(csSubComponent) && component->Owner() == AInstance))
                Error(path, "Property " + AName + " refers to a component: expected its name");
            // The false marks a nested object, where "Name" or "Class" are ordinary properties.
            if (auto* persistent = dynamic_cast<TPersistent*>(current))
                return ReadProperties(persistent, static_cast<const TJSONObject&>(AValue), false, path);
            Error(path, "Property " + AName + " holds no object to read into");
        default:
            Error(path, "Invalid property value " + Describe(AValue));
        }
    }
    if (property->ReadOnly() || !property->Streamable())
        Error(path, "Property " + AName + " cannot be read");
    // Noted for CheckSameProperty, which ReadProperties runs when the whole object has been read.
    if (!property->SameAs().empty())
        FSameNames.push_back({property, &AValue});
    try {
        property->ReadJson(AInstance, AValue);
    } catch (const EReadError&) {
        throw;
    } catch (const Exception& e) {
        Error(path, e.Message());
    }
}

// Replaces the collection's items with those of the form. An object is split into settings and
// "Items" and then handled as the array form, so both shapes end in the same loop.
void TReader::ReadCollectionFrom(TCollection* ACollection, const TJSONValue& AValue,
                                 const std::string& APath) {
    if (const auto* object = dynamic_cast<const TJSONObject*>(&AValue)) {
        // The collection's own settings, and its items under "Items" (none without).
        TJSONObject settings;
        const TJSONValue* listed = nullptr;
        for (const auto& pair : *object)
            if (pair.Name() == "Items")
                listed = pair.JsonValue();
            else
                settings.AddPair(pair.Name(), pair.JsonValue()->Clone());
        ReadProperties(ACollection, settings, false, APath);
        const TJSONArray none;
        // Without "Items" an empty array is read, which clears the collection rather than leaving
        // its former items. The longer path shows in errors: the first item of Columns is then
        // "Columns.Items[0]", not "Columns[0]".
        return ReadCollectionFrom(ACollection, listed ? *listed : none, APath + ".Items");
    }
    const auto* items = dynamic_cast<const TJSONArray*>(&AValue);
    if (!items)
        Error(APath, "Invalid property value " + Describe(AValue) + ": expected a collection");
    // Must be matched by one EndUpdate on each way out; the handler below takes care of the
    // failing one.
    ACollection->BeginUpdate();
    try {
        ACollection->Clear();
        int index = 0;
        for (const auto& item : *items) {
            const auto* object = dynamic_cast<const TJSONObject*>(item.get());
            const std::string path = APath + "[" + std::to_string(index++) + "]";
            if (!object)
                Error(path, "a collection item is not an object");
            ReadProperties(ACollection->Add(), *object, false, path);
        }
    } catch (...) {
        ACollection->EndUpdate();
        throw;
    }
    ACollection->EndUpdate();
}

void TReader::DefineProperty(const std::string& AName, TReaderProc AReader, TWriterProc, bool) {
    // Called for each property the class defines, but acts on the one being looked for. The name
    // has to match exactly, and once a reader has run, a second definition of that name is passed
    // over.
    if (FDefinedHandled || !FDefinedValue || !AReader || AName != FDefinedName)
        return;
    FDefinedHandled = true;
    FFrames.clear();
    // The outermost frame stands for the stored value itself, not for a list: its List is null and
    // it counts as one value.
    FFrames.push_back({nullptr, FDefinedValue, 0});
    AReader(*this);
    // Read whole means back at the outermost frame with its one value taken. A reader that leaves
    // a list open or takes nothing fails here.
    if (FFrames.size() != 1 || FFrames.back().Index != 1)
        Error(FDefinedName, "the stored value was not read whole");
    FFrames.clear();
}

void TReader::DefineBinaryProperty(const std::string& AName, TStreamProc AReadData, TStreamProc, bool) {
    if (FDefinedHandled || !FDefinedValue || !AReadData || AName != FDefinedName)
        return;
    FDefinedHandled = true;
    // Raised as the property's own fault: the property being read prefixes the whole place
    // ("Ground.HeightMap.PNG"), which this name alone does not give.
    const auto* text = dynamic_cast<const TJSONString*>(FDefinedValue);
    if (!text)
        throw EPropertyError("Invalid property value " + Describe(*FDefinedValue) + ": expected base64 text");
    std::vector<uint8_t> bytes = Base64Decode(text->Text());
    TBytesStream data(std::move(bytes));
    AReadData(data);
}

// Hands out the next value of the innermost frame and moves past it. The reference points into the
// JSON tree, so it stays valid when frames are pushed or popped.
const TJSONValue& TReader::Next(const char* AExpected) {
    if (FFrames.empty())
        throw EReadError("Values can only be read by a defined property's reader");
    TFrame& frame = FFrames.back();
    const int count = frame.List ? frame.List->Count() : 1;
    if (frame.Index >= count)
        Error(FDefinedName, std::string("expected ") + AExpected + " but the stored value ended");
    return frame.List ? *frame.List->Items(frame.Index++) : (++frame.Index, *frame.Single);
}

template <class V> V TReader::ReadCoded(const char* AExpected) {
    const TJSONValue& value = Next(AExpected);
    try {
        return TJsonCodec<V>::Read(value);
    } catch (const EPropertyError& e) {
        Error(FDefinedName, e.Message());
    }
}

std::string TReader::ReadString() {
    return ReadCoded<std::string>("a string");
}
int64_t TReader::ReadInteger() {
    return ReadCoded<int64_t>("an integer");
}
double TReader::ReadFloat() {
    return ReadCoded<double>("a number");
}
float TReader::ReadSingle() {
    return ReadCoded<float>("a number");
}
bool TReader::ReadBoolean() {
    return ReadCoded<bool>("true or false");
}

void TReader::ReadListBegin() {
    const TJSONValue& value = Next("a list");
    const auto* list = dynamic_cast<const TJSONArray*>(&value);
    if (!list)
        Error(FDefinedName, "Invalid property value " + Describe(value) + ": expected a list");
    // Next has already moved the outer frame past this list, so after ReadListEnd the reading goes
    // on with the value behind it.
    FFrames.push_back({list, nullptr, 0});
}

bool TReader::EndOfList() const {
    // Without a frame the answer is true, so a loop that reads until the end of the list stops
    // instead of running on.
    if (FFrames.empty())
        return true;
    const TFrame& frame = FFrames.back();
    return frame.Index >= (frame.List ? frame.List->Count() : 1);
}

void TReader::ReadListEnd() {
    // Two frames are the least here, the value's own and the list's. Leftover items count as an
    // error, so a reader that knows fewer values than the file holds does not drop them silently.
    if (FFrames.size() < 2 || !EndOfList())
        Error(FDefinedName, "the list holds more values than were read");
    FFrames.pop_back();
}

void TReader::ReadCollection(TCollection* ACollection) {
    const TJSONValue& value = Next("a collection");
    const std::string name = FDefinedName;
    // Item properties may be defined properties themselves; keep this value's reading state.
    auto frames = std::move(FFrames);
    FFrames.clear();
    // Next has already consumed the collection in the frames set aside, so once they are back the
    // reader continues after it.
    ReadCollectionFrom(ACollection, value, name);
    FFrames = std::move(frames);
    FDefinedName = name;
}

// The counterpart of ReferenceName. "Module1.Camera1" splits at the first dot into a global owner
// and a component of it; a plain name is tried as the root itself, then within the root, then
// globally, so the form's own components win over outside ones.
TComponent* TReader::FindReference(const std::string& AName) const {
    const auto dot = AName.find('.');
    if (dot != std::string::npos) {
        const TComponent* owner = FindGlobalComponent(AName.substr(0, dot));
        return owner ? owner->FindComponent(AName.substr(dot + 1)) : nullptr;
    }
    if (FRoot && SameText(FRoot->Name(), AName))
        return FRoot;
    if (TComponent* found = FRoot ? FRoot->FindComponent(AName) : nullptr)
        return found;
    return FindGlobalComponent(AName);
}

void TReader::FixupReferences() {
    // The list is moved out first, leaving the member empty for whatever a setter may trigger.
    const std::vector<TFixup> fixups = std::move(FFixups);
    FFixups.clear();
    for (const TFixup& fixup : fixups)
        Listing([&] {
            // Runs inside Listing, so with an error list one missing component does not keep the
            // remaining references from being set.
            TComponent* target = FindReference(fixup.Name);
            if (!target)
                Error(fixup.Path, "component \"" + fixup.Name + "\" not found");
            try {
                fixup.Property->SetObject(fixup.Instance, target);
            } catch (const EReadError&) {
                throw;
            } catch (const Exception& e) {
                Error(fixup.Path, e.Message());
            }
        });
}

// Parses the text and insists on an object at the top, since the root component is one. Parse
// faults come out as EReadError, the type used for other faults in a form.
std::unique_ptr<TJSONObject> ParseFormText(std::string_view AText) {
    std::unique_ptr<TJSONValue> json;
    try {
        json = TJSONValue::Parse(AText);
    } catch (const EJSONParseException& e) {
        // A merge left unresolved: where, rather than the JSON fault its marker lines make.
        if (const int line = ConflictMarkerLine(AText))
            throw EReadError(
                "Invalid form file: an unresolved merge conflict at line " + std::to_string(line) +
                ": keep one side's lines between <<<<<<< and >>>>>>> and delete the marker lines");
        throw EReadError("Invalid form file: " + e.Message());
    }
    if (json->Kind() != TJSONKind::Object)
        throw EReadError("Invalid form file: the document is not a JSON object");
    // The kind was checked just above, which makes the unchecked cast valid; release hands the
    // same object to the new pointer without copying it.
    return std::unique_ptr<TJSONObject>(static_cast<TJSONObject*>(json.release()));
}

TComponent* ReadComponentText(std::string_view AText, TComponent* ARoot, TComponent* AOwner) {
    // Kept alive until the read is over, because the reader holds plain pointers into this tree
    // for defined values and for properties with a second name.
    const std::unique_ptr<TJSONObject> object = ParseFormText(AText);
    TReader reader;
    return reader.ReadRootComponent(*object, ARoot, AOwner);
}

TComponent* LoadComponentFromFile(const std::string& AFileName, TComponent* ARoot, TComponent* AOwner) {
    const std::vector<uint8_t> bytes = ReadFileBytes(AFileName);
    // The view covers the bytes by pointer and length, without a terminating zero, and is valid
    // while the vector lives, which is until this call returns.
    return ReadComponentText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                             ARoot, AOwner);
}

} // namespace Platform
