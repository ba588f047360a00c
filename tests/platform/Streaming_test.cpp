/*
 * Checks that a tree of components survives being written as JSON form text and read back, and
 * that bad forms are refused with an error that names the place. Small test classes publish their
 * properties through registration blocks, and TNode adds hand-written ones in DefineProperties.
 * Most of the streaming tests build a tree with MakeTree or start from literal text, pass it
 * through ReadComponentText and WriteComponentText, and compare texts, fields or error messages.
 * The tests share the class registry, which the fixture fills before each test, and the static log
 * pointer through which Loaded reports its order. The last two tests cover record field tables and
 * Base64 on their own.
 */
#include "platform/objects/Platform.Collections.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/runtime/Platform.Streams.h"
#include "platform/scene3d/Platform.Controls3D.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Platform;

namespace {

enum TShadingMode { smFlat, smLambert, smPhong };
// The names stand in the order of the enumerators. Mode is stored by name, so smPhong is written
// as "smPhong", and a bare 1 is refused on reading.
PLATFORM_ENUM_NAMES(TShadingMode, "smFlat", "smLambert", "smPhong");
PLATFORM_TYPE_NAME(TShadingMode);

// No name table: stored by ordinal.
enum class TQuality : std::uint8_t { Low, High };
PLATFORM_TYPE_NAME(TQuality);

struct TVec3 {
    float X, Y, Z;
    // Compares the floats exactly. DefineProperties uses it to decide whether a vector is stored,
    // and the round-trip test relies on 0.1f coming back with no rounding.
    bool operator==(const TVec3&) const = default;
};

// A persistent sub-object written inline ("Position" -> its coordinates).
class TPointProp : public TPersistent {
    PLATFORM_CLASS(TPointProp, TPersistent)
public:
    float FX = 0, FY = 0;
    float X() const { return FX; }
    void SetX(float AValue) { FX = AValue; }
    float Y() const { return FY; }
    void SetY(float AValue) { FY = AValue; }
};

// Item class of both of TNode's collections: Cache, which is a published property, and
// TextureCache, which is written by hand in DefineProperties.
class TCacheItem : public TCollectionItem {
    PLATFORM_CLASS(TCacheItem, TCollectionItem)
public:
    using TCollectionItem::TCollectionItem;
    std::string FFilename;
    int FSize = 0;
    const std::string& Filename() const { return FFilename; }
    void SetFilename(const std::string& AValue) { FFilename = AValue; }
    int Size() const { return FSize; }
    void SetSize(int AValue) { FSize = AValue; }
};

// The component most tests stream. It holds one property of each kind: plain values, enumerations
// with and without names, a reference, a sub-object, a collection and the defined properties.
// Ownership and parenthood are separate here: in MakeTree the root owns the nodes, while
// FParentNode says under which node one is written.
class TNode : public TComponent {
    PLATFORM_CLASS(TNode, TComponent)
public:
    using TComponent::TComponent;
    // Only the sub-object belongs to the node. FTarget and FParentNode point at components that
    // others own and must not be deleted here.
    ~TNode() override { delete FPosition; }

    // Null unless a StreamingTest is running; Loaded checks it before use.
    static inline std::vector<std::string>* Log = nullptr;

    // The starting values of Width, Mode and Quality must equal the defaults given at
    // registration. A value equal to its default is left out of the text, so the reader leaves
    // whatever the constructor set.
    int FWidth = 100;
    TShadingMode FMode = smLambert;
    TQuality FQuality = TQuality::Low;
    bool FFixed = false;
    float FScale = 0;
    std::string FCaption;
    // A reference, not ownership. Notification clears it when the target is removed.
    TNode* FTarget = nullptr;
    TPointProp* FPosition = new TPointProp;
    TOwnedCollection FCache{this, TCacheItem::StaticClass()};
    TVec3 FVector{0, 0, 0};
    std::vector<uint8_t> FBinary;
    std::string FNote;                                           // stored as one string
    TOwnedCollection FTextures{this, TCacheItem::StaticClass()}; // stored through WriteCollection
    // Null for a node that stands directly under the root, even though such a node still has the
    // root as its owner.
    TNode* FParentNode = nullptr;
    // -1 stands for no renderer, so a value of 0 or more also answers UseRenderer.
    int FRendererWidth = -1; // what the renderer saw when it was made

    int Width() const { return FWidth; }
    void SetWidth(int AValue) { FWidth = AValue; }
    // Acts at once, like a renderer type that makes the renderer at the current size.
    bool UseRenderer() const { return FRendererWidth >= 0; }
    // Copies the width of this moment. A later SetWidth leaves the copy alone, which makes the
    // order of the two setters visible: width first gives 320 in the setter test, renderer first
    // gives 100.
    void SetUseRenderer(bool AValue) { FRendererWidth = AValue ? FWidth : -1; }
    TShadingMode Mode() const { return FMode; }
    void SetMode(TShadingMode AValue) { FMode = AValue; }
    TQuality Quality() const { return FQuality; }
    void SetQuality(TQuality AValue) { FQuality = AValue; }
    float Scale() const { return FScale; }
    void SetScale(float AValue) { FScale = AValue; }
    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& AValue) { FCaption = AValue; }
    TNode* Target() const { return FTarget; }
    // Asking the target for a free notification is what makes Notification run on this node when
    // the target goes; without it FTarget would be left dangling.
    void SetTarget(TNode* AValue) {
        FTarget = AValue;
        if (AValue)
            AValue->FreeNotification(this);
    }
    TPointProp* Position() const { return FPosition; }
    // The getter is const, but streaming fills the collection through the returned pointer, hence
    // the cast.
    TOwnedCollection* Cache() const { return const_cast<TOwnedCollection*>(&FCache); }

    // Serves both directions: each entry gives a name, a reader, a writer and a flag that says
    // whether there is anything to write. The order of the entries is their order in the text,
    // after the published properties.
    void DefineProperties(TFiler* AFiler) override {
        // Stored as a three-number array and left out when all three are zero.
        AFiler->DefineProperty(
            "Vector",
            [this](TReader& R) {
                R.ReadListBegin();
                // Braces evaluate their items from left to right, so the three reads fill X, Y and
                // Z in the order the writer put them. The same reads as function arguments would
                // have no fixed order.
                FVector = {R.ReadSingle(), R.ReadSingle(), R.ReadSingle()};
                // Fails if a value is left: [1,2,3,4] is refused here with "more values", while
                // [1,2] already fails at the third read.
                R.ReadListEnd();
            },
            [this](TWriter& W) {
                W.WriteListBegin();
                W.WriteSingle(FVector.X);
                W.WriteSingle(FVector.Y);
                W.WriteSingle(FVector.Z);
                W.WriteListEnd();
            },
            !(FVector == TVec3{0, 0, 0}));
        // The raw bytes travel as Base64 in a JSON string. The reader takes the stream to its end,
        // so no length is stored beside them.
        AFiler->DefineBinaryProperty(
            "BinaryData", [this](TStream& S) { FBinary = S.ReadToEnd(); },
            [this](TStream& S) { S.WriteBuffer(FBinary.data(), static_cast<int64_t>(FBinary.size())); },
            !FBinary.empty());
        // Only a JSON string is accepted; a number such as 5 raises "expected a string".
        AFiler->DefineProperty(
            "Note", [this](TReader& R) { FNote = R.ReadString(); },
            [this](TWriter& W) { W.WriteString(FNote); }, !FNote.empty());
        // The collection is filled in place, and an error inside an item carries its index, as in
        // TextureCache[0].Size.
        AFiler->DefineProperty(
            "TextureCache", [this](TReader& R) { R.ReadCollection(&FTextures); },
            [this](TWriter& W) { W.WriteCollection(&FTextures); }, FTextures.Count() > 0);
    }

    bool HasParent() const override { return FParentNode != nullptr; }
    TComponent* GetParentComponent() const override { return FParentNode; }
    // The root as parent is kept as null, so HasParent is false for top-level nodes. Any parent
    // that is not a TNode also ends as null through the dynamic_cast.
    void SetParentComponent(TComponent* AParent) override {
        FParentNode = AParent == Owner() ? nullptr : dynamic_cast<TNode*>(AParent);
    }
    // Yields the components that are written under this node. The search goes through the root's
    // components because the root owns the whole tree: Mesh belongs to Scene, yet Camera yields
    // it.
    void GetChildren(const std::function<void(TComponent*)>& AProc, TComponent* ARoot) override {
        TComponent::GetChildren(AProc, ARoot);
        // With no root only the inherited call counts. The unchecked cast requires that the
        // components owned by the root are TNodes, which is why test classes placed in such trees
        // derive from TNode.
        if (TComponent* owner = ARoot)
            for (int i = 0; i < owner->ComponentCount(); ++i)
                if (static_cast<TNode*>(owner->Components(i))->FParentNode == this)
                    AProc(owner->Components(i));
    }

protected:
    // Runs for any component this node is told about, so the pointer is compared before the
    // reference is dropped.
    void Notification(TComponent* AComponent, TOperation AOperation) override {
        TComponent::Notification(AComponent, AOperation);
        if (AOperation == opRemove && AComponent == FTarget)
            FTarget = nullptr;
    }
    // Logs the name and, if set, the target's name. An arrow in the log therefore proves that the
    // reference was already resolved when Loaded ran.
    void Loaded() override {
        TComponent::Loaded();
        if (Log)
            Log->push_back("Loaded " + Name() + (FTarget ? " ->" + FTarget->Name() : ""));
    }
};

PLATFORM_IMPLEMENT_CLASS(TPointProp, "Tests.Streaming") {
    // No default is given for X and Y, but zero is still left out: a point of (1.5, 0) is written
    // as {"X":1.5}.
    c.Property("X", &TPointProp::X, &TPointProp::SetX);
    c.Property("Y", &TPointProp::Y, &TPointProp::SetY);
}

PLATFORM_IMPLEMENT_CLASS(TCacheItem, "Tests.Streaming") {
    c.Property("Filename", &TCacheItem::Filename, &TCacheItem::SetFilename);
    // The default of 0 keeps Size out of the text for the "sky.dds" item.
    c.Property("Size", &TCacheItem::Size, &TCacheItem::SetSize, 0);
}

// The order of the lines is the order in the written text, and the reader applies values in text
// order. Width must come before UseRenderer, or the renderer width would be taken from the default
// 100 instead of the streamed width.
PLATFORM_IMPLEMENT_CLASS(TNode, "Tests.Streaming") {
    c.Property("Width", &TNode::Width, &TNode::SetWidth, 100);
    c.Property("UseRenderer", &TNode::UseRenderer, &TNode::SetUseRenderer, false);
    c.Property("Mode", &TNode::Mode, &TNode::SetMode, smLambert);
    c.Property("Quality", &TNode::Quality, &TNode::SetQuality, TQuality::Low);
    c.Property("Scale", &TNode::Scale, &TNode::SetScale);
    // The Stored rule asks UseRenderer at writing time: with no renderer the caption is skipped,
    // whatever it holds.
    c.Property("Caption", &TNode::Caption, &TNode::SetCaption).Stored(&TNode::UseRenderer);
    // Written as the target's component name and looked up again on reading, so the target may
    // stand later in the text.
    c.Property("Target", &TNode::Target, &TNode::SetTarget);
    // With no setter the sub-object cannot be replaced, only filled in place: reading sets X and Y
    // on the existing object, and assigning a value by name raises EPropertyError.
    c.Property("Position", &TNode::Position, nullptr);
    c.Property("Cache", &TNode::Cache, nullptr);
    // Publishes SetWidth under another name for InvokeMethod. A setter that is not listed as a
    // method, such as SetCaption, cannot be invoked by name.
    c.Method("Grow", &TNode::SetWidth);
}

// A root that reads its form when it is made, then runs its OnCreate.
class TSelfReadingNode : public TNode {
    PLATFORM_CLASS(TSelfReadingNode, TNode)
public:
    // The text is kept in a field because it is used only later, in AfterConstruction.
    TSelfReadingNode(TComponent* AOwner, std::string AText) : TNode(AOwner), FText(std::move(AText)) {}
    // ReadComponentText runs the Loaded calls of the whole form before it returns, so "OnCreate"
    // is logged after them. Passing this as the root makes the form fill this object instead of
    // creating another.
    void AfterConstruction() override {
        TNode::AfterConstruction();
        ReadComponentText(FText, this);
        if (Log)
            Log->push_back("OnCreate");
    }
    std::string FText;
};
PLATFORM_IMPLEMENT_CLASS(TSelfReadingNode, "Tests.Streaming") {}

// Made only with an argument a form file cannot give.
class TNeedsArgs : public TNode {
    PLATFORM_CLASS(TNeedsArgs, TNode)
public:
    // The extra int makes the constructor differ from the one that takes just an owner. The class
    // can still be registered; the failure comes when a form asks for an instance.
    TNeedsArgs(TComponent* AOwner, int) : TNode(AOwner) {}
};
PLATFORM_IMPLEMENT_CLASS(TNeedsArgs, "Tests.Streaming") {}

// One published property of each numeric type a form file converts to (a node, as the tree of
// nodes expects its children to be).
class TNumbers : public TNode {
    PLATFORM_CLASS(TNumbers, TNode)
public:
    using TNode::TNode;
    // The fields start at the defaults registered below. Their types set the accepted ranges: 255
    // fits Byte and 256 does not, -128 fits ShortInt and -129 does not.
    float FSingle = 0;
    double FDouble = 0;
    std::int32_t FInteger = 0;
    std::int64_t FInt64 = 0;
    std::uint8_t FByte = 0;
    std::uint16_t FWord = 0;
    std::uint32_t FCardinal = 0;
    std::int8_t FShortInt = 0;
    float Single() const { return FSingle; }
    void SetSingle(float AValue) { FSingle = AValue; }
    double Double() const { return FDouble; }
    void SetDouble(double AValue) { FDouble = AValue; }
    std::int32_t Integer() const { return FInteger; }
    void SetInteger(std::int32_t AValue) { FInteger = AValue; }
    std::int64_t Int64() const { return FInt64; }
    void SetInt64(std::int64_t AValue) { FInt64 = AValue; }
    std::uint8_t Byte() const { return FByte; }
    void SetByte(std::uint8_t AValue) { FByte = AValue; }
    std::uint16_t Word() const { return FWord; }
    void SetWord(std::uint16_t AValue) { FWord = AValue; }
    std::uint32_t Cardinal() const { return FCardinal; }
    void SetCardinal(std::uint32_t AValue) { FCardinal = AValue; }
    std::int8_t ShortInt() const { return FShortInt; }
    void SetShortInt(std::int8_t AValue) { FShortInt = AValue; }
};
// Each default is written in its property's own type, hence the casts for the narrow and the
// 64-bit integers.
PLATFORM_IMPLEMENT_CLASS(TNumbers, "Tests.Streaming") {
    c.Property("Single", &TNumbers::Single, &TNumbers::SetSingle, 0.0f);
    c.Property("Double", &TNumbers::Double, &TNumbers::SetDouble, 0.0);
    c.Property("Integer", &TNumbers::Integer, &TNumbers::SetInteger, 0);
    c.Property("Int64", &TNumbers::Int64, &TNumbers::SetInt64, std::int64_t(0));
    c.Property("Byte", &TNumbers::Byte, &TNumbers::SetByte, std::uint8_t(0));
    c.Property("Word", &TNumbers::Word, &TNumbers::SetWord, std::uint16_t(0));
    c.Property("Cardinal", &TNumbers::Cardinal, &TNumbers::SetCardinal, std::uint32_t(0));
    c.Property("ShortInt", &TNumbers::ShortInt, &TNumbers::SetShortInt, std::int8_t(0));
}

struct StreamingTest : ::testing::Test {
    std::vector<std::string> FLog;
    void SetUp() override {
        // Runs before every test, so within one process the same classes are registered
        // repeatedly. Classes that only a single test needs are registered there, and TUnlisted is
        // left out on purpose.
        RegisterClasses({TNode::StaticClass(), TNumbers::StaticClass(), TSelfReadingNode::StaticClass(),
                         TCacheItem::StaticClass(), TFmxObject::StaticClass(), TNeedsArgs::StaticClass()});
        TNode::Log = &FLog;
    }
    // FLog dies with the fixture, so the static pointer must not outlive it.
    void TearDown() override { TNode::Log = nullptr; }

    // Root "Scene" with a camera child, a mesh parented under the camera that refers to a light
    // declared after it, and the light.
    static TObjectPtr<TNode> MakeTree() {
        // The root owns the nodes created below, so the raw pointers stay valid as long as the
        // returned tree does, and freeing the root frees them.
        TObjectPtr<TNode> root(Create<TNode>(nullptr));
        root->SetName("Scene");
        root->SetWidth(640);
        // Comes after SetWidth, so the renderer width is 640. It also makes the caption count as
        // stored.
        root->SetUseRenderer(true);
        // The quotes and the slash need escaping in JSON, so the caption tests that as well.
        root->SetCaption("Demo \"one\"/two");
        root->FPosition->SetX(1.5f);
        // The second size equals the default and must be missing from the text.
        for (auto [file, size] : {std::pair{"brick.png", 64}, std::pair{"sky.dds", 0}}) {
            auto* item = root->FCache.Add<TCacheItem>();
            item->SetFilename(file);
            item->SetSize(size);
        }
        auto* camera = Create<TNode>(root.get());
        camera->SetName("Camera");
        camera->SetMode(smPhong);
        camera->SetScale(0.1f);
        auto* mesh = Create<TNode>(root.get());
        mesh->SetName("Mesh");
        // Sets the parent only; the owner stays the root, so FindComponent on the root still finds
        // the mesh.
        mesh->FParentNode = camera;
        mesh->FVector = {1, -2.5f, 0.1f};
        mesh->FBinary = {0, 1, 2, 250, 255};
        // Looks like a vector but must stay one string through the round trip.
        mesh->FNote = "(1,2,3)";
        mesh->FTextures.Add<TCacheItem>()->SetFilename("wall.png");
        auto* light = Create<TNode>(root.get());
        light->SetName("Light");
        // A forward reference: the light is written after the mesh, so its name cannot be resolved
        // at the moment it is read.
        mesh->SetTarget(light);
        root->SetTarget(mesh);
        return root;
    }
};

} // namespace

TEST_F(StreamingTest, TreeRoundTripsWithCollectionsDefinedPropertiesAndReferences) {
    auto source = MakeTree();
    const std::string text = WriteComponentText(source.get());

    // With a null root the reader creates the root from the "Class" member. The cast is unchecked,
    // so the class is asserted before anything else is used.
    TObjectPtr<TNode> copy(static_cast<TNode*>(ReadComponentText(text, nullptr)));
    ASSERT_TRUE(copy->ClassIs(TNode::StaticClass()));
    EXPECT_EQ(copy->Name(), "Scene");
    EXPECT_EQ(copy->Width(), 640);
    EXPECT_EQ(copy->Caption(), "Demo \"one\"/two");
    EXPECT_EQ(copy->Position()->X(), 1.5f);
    ASSERT_EQ(copy->FCache.Count(), 2);
    EXPECT_EQ(static_cast<TCacheItem*>(copy->FCache.Items(0))->Filename(), "brick.png");
    EXPECT_EQ(static_cast<TCacheItem*>(copy->FCache.Items(0))->Size(), 64);
    auto* camera = static_cast<TNode*>(copy->FindComponent("Camera"));
    auto* mesh = static_cast<TNode*>(copy->FindComponent("Mesh"));
    auto* light = static_cast<TNode*>(copy->FindComponent("Light"));
    // Stops the test before a null pointer is used below.
    ASSERT_TRUE(camera && mesh && light);
    EXPECT_EQ(camera->Mode(), smPhong);
    EXPECT_EQ(camera->Scale(), 0.1f);
    EXPECT_EQ(mesh->FParentNode, camera);
    EXPECT_EQ(mesh->FVector, (TVec3{1, -2.5f, 0.1f}));
    EXPECT_EQ(mesh->FBinary, (std::vector<uint8_t>{0, 1, 2, 250, 255}));
    EXPECT_EQ(mesh->FNote, "(1,2,3)");
    ASSERT_EQ(mesh->FTextures.Count(), 1);
    EXPECT_EQ(static_cast<TCacheItem*>(mesh->FTextures.Items(0))->Filename(), "wall.png");
    EXPECT_EQ(mesh->Target(), light);
    EXPECT_EQ(copy->Target(), mesh);
    // Writing the copy again must give the same text, which also covers the stored values that are
    // not compared one by one above.
    EXPECT_EQ(WriteComponentText(copy.get()), text);
    // Both states belong to the read itself and must be gone once it returns.
    EXPECT_FALSE(copy->ComponentState().Contains(csLoading));
    EXPECT_FALSE(mesh->ComponentState().Contains(csReading));
}

TEST_F(StreamingTest, OnlyValuesThatDifferFromTheirDefaultsAreWritten) {
    auto source = MakeTree();
    const std::string text = WriteComponentText(source.get());
    const auto json = TJSONValue::Parse(text);
    const auto& root = static_cast<const TJSONObject&>(*json);
    // The names are gathered in the order in which they stand in the text, so the check covers
    // order as well as presence.
    std::vector<std::string> names;
    for (const auto& pair : root)
        names.push_back(pair.Name());
    // Declaration order, then defined properties, then children; "Mode" (default) and "Scale" (0) absent.
    EXPECT_EQ(names, (std::vector<std::string>{"Class", "Name", "Width", "UseRenderer", "Caption", "Target",
                                               "Position", "Cache", "Children"}));
    EXPECT_EQ(root.GetValue("Position")->ToJSON(), R"({"X":1.5})");
    EXPECT_EQ(root.GetValue("Cache")->ToJSON(),
              R"([{"Filename":"brick.png","Size":64},{"Filename":"sky.dds"}])");
    const auto* children = root.GetValue<TJSONArray>("Children");
    ASSERT_EQ(children->Count(), 2); // the mesh is written under its parent, the camera
    // The middle piece uses the delimiter x because the note ends in a bracket followed by a
    // quote, which would close a plain raw string too early.
    EXPECT_EQ(
        children->Items(0)->ToJSON(),
        R"({"Class":"TNode","Name":"Camera","Mode":"smPhong","Scale":0.1,"Children":[{"Class":"TNode",)"
        R"x("Name":"Mesh","Target":"Light","Vector":[1,-2.5,0.1],"BinaryData":"AAEC+v8=","Note":"(1,2,3)",)x"
        R"("TextureCache":[{"Filename":"wall.png"}]}]})");
    // The light has nothing but defaults, so only its class and name remain.
    EXPECT_EQ(children->Items(1)->ToJSON(), R"({"Class":"TNode","Name":"Light"})");

    // The stored rule: Caption is stored only while a renderer is in use.
    source->SetUseRenderer(false);
    EXPECT_EQ(WriteComponentText(source.get()).find("Caption"), std::string::npos);
}

TEST_F(StreamingTest, LoadedRunsAfterReferencesAreFixedThenOnCreate) {
    auto source = MakeTree();
    const std::string text = WriteComponentText(source.get());
    // Leaves only the entries of the read below in the log.
    FLog.clear();
    TObjectPtr<TSelfReadingNode> form(Create<TSelfReadingNode>(nullptr, text));
    // The root comes first, then the nodes in the order of the text, with Mesh right after its
    // parent Camera. Mesh already shows its target although Light is read after it, so references
    // are fixed before the first Loaded call.
    EXPECT_EQ(FLog, (std::vector<std::string>{"Loaded Scene ->Mesh", "Loaded Camera", "Loaded Mesh ->Light",
                                              "Loaded Light", "OnCreate"}));
}

namespace {
// Frees a sibling of the form from its Loaded.
class TPruning : public TNode {
    PLATFORM_CLASS(TPruning, TNode)
public:
    using TNode::TNode;

protected:
    void Loaded() override {
        TNode::Loaded();
        // The owner is the form's root. Helper stands after this node in the text, so it has been
        // created by now but has not had its own Loaded call.
        Free(Owner()->FindComponent("Helper"));
    }
};
PLATFORM_IMPLEMENT_CLASS(TPruning, "Tests.Streaming") {}
} // namespace

TEST_F(StreamingTest, AComponentFreedByAnotherOnesLoadedIsNotCalled) {
    // Needed before the read, because the fixture does not register this class.
    RegisterClass(TPruning::StaticClass());
    FLog.clear();
    TObjectPtr<TNode> root(static_cast<TNode*>(ReadComponentText(
        R"({"Class":"TNode","Name":"Form","Children":[{"Class":"TPruning","Name":"Pruner"},)"
        R"({"Class":"TNode","Name":"Helper"}]})",
        nullptr)));
    // No entry for Helper: the reader has to drop a freed component from the calls still to come,
    // or it would call into a deleted object.
    EXPECT_EQ(FLog, (std::vector<std::string>{"Loaded Form", "Loaded Pruner"}));
    EXPECT_EQ(root->ComponentCount(), 1);
}

namespace {
// Refuses the form from its Loaded, as a component does that can check a setting only once every
// other is in.
class TRefusing : public TNode {
    PLATFORM_CLASS(TRefusing, TNode)
public:
    using TNode::TNode;

protected:
    // Throws after the inherited call, when the whole form has been read and some of the Loaded
    // calls have already run.
    void Loaded() override {
        TNode::Loaded();
        throw EReadError("Error reading Refuser.Width: refused");
    }
};
PLATFORM_IMPLEMENT_CLASS(TRefusing, "Tests.Streaming") {}
} // namespace

// A Loaded that raises fails the read like any other error: what the read made is freed, a
// component the root had keeps its place, and none is left loading.
TEST_F(StreamingTest, ALoadedThatRaisesFailsTheReadAndFreesWhatItMade) {
    RegisterClass(TRefusing::StaticClass());
    TObjectPtr<TNode> root(Create<TNode>(nullptr));
    // Exists before the read and shares its name with a child in the form, so the form is read
    // into it. The other three children are created by the read.
    auto* own = Create<TNode>(root.get());
    own->SetName("Camera");
    try {
        ReadComponentText(
            R"({"Class":"TNode","Children":[{"Class":"TNode","Name":"Before"},)"
            R"({"Class":"TRefusing","Name":"Refuser"},{"Class":"TNode","Name":"Camera","Width":7},)"
            R"({"Class":"TNode","Name":"After"}]})",
            root.get());
        ADD_FAILURE() << "the read went through";
    } catch (const EReadError& e) {
        // The message arrives as it was thrown, with no further place put in front of it.
        EXPECT_EQ(e.Message(), "Error reading Refuser.Width: refused");
    }
    // Asserted so that Components(0) is valid on the next line. Before, Refuser and After are
    // gone, and only the component that the read did not make is left.
    ASSERT_EQ(root->ComponentCount(), 1);
    EXPECT_EQ(root->Components(0), own);
    EXPECT_FALSE(own->ComponentState().Contains(csLoading));
    EXPECT_FALSE(root->ComponentState().Contains(csLoading));
}

TEST_F(StreamingTest, ComponentsTheRootMadeItselfAreReadInto) {
    TObjectPtr<TNode> root(Create<TNode>(nullptr));
    auto* own = Create<TNode>(root.get());
    own->SetName("Camera");
    // The child's name matches a component the root already has, so its values go into that one
    // and no second Camera appears.
    ReadComponentText(R"({"Class":"TNode","Children":[{"Class":"TNode","Name":"Camera","Width":7}]})",
                      root.get());
    ASSERT_EQ(root->ComponentCount(), 1);
    EXPECT_EQ(own->Width(), 7);
}

namespace {
// A sub-component: made by its owner, stored inside the owner's object under the property name.
class TAnimator : public TComponent {
    PLATFORM_CLASS(TAnimator, TComponent)
public:
    using TComponent::TComponent;
    // Starts at the registered default of 1, so an untouched animator has nothing to store.
    float FSpeed = 1;
    float Speed() const { return FSpeed; }
    void SetSpeed(float AValue) { FSpeed = AValue; }
};
PLATFORM_IMPLEMENT_CLASS(TAnimator, "Tests.Streaming") {
    c.Property("Speed", &TAnimator::Speed, &TAnimator::SetSpeed, 1.0f);
}

class TAnimated : public TComponent {
    PLATFORM_CLASS(TAnimated, TComponent)
public:
    using TComponent::TComponent;
    TAnimator* FAnimator = nullptr;
    // The animator exists before a form is read into its owner, so the reader fills it and never
    // has to create one.
    void AfterConstruction() override {
        TComponent::AfterConstruction();
        FAnimator = Create<TAnimator>(this);
        // Marks the animator as part of its owner, so its values are written inside the "Animator"
        // property and not as a reference by name or an entry under "Children".
        FAnimator->SetSubComponent(true);
        FAnimator->SetName("Animator");
    }
    TAnimator* Animator() const { return FAnimator; }
};
PLATFORM_IMPLEMENT_CLASS(TAnimated, "Tests.Streaming") {
    c.Property("Animator", &TAnimated::Animator, nullptr);
}
} // namespace

TEST_F(StreamingTest, SubComponentsAreStoredInsideTheirOwner) {
    RegisterClass(TAnimated::StaticClass());
    TObjectPtr<TAnimated> source(Create<TAnimated>(nullptr));
    // With Speed at its default the whole "Animator" member is left out, not written as an empty
    // object.
    EXPECT_EQ(WriteComponentText(source.get()), R"({"Class":"TAnimated"})");
    source->Animator()->SetSpeed(2.5f);
    const std::string text = WriteComponentText(source.get());
    EXPECT_EQ(text, R"({"Class":"TAnimated","Animator":{"Speed":2.5}})");
    TObjectPtr<TAnimated> copy(static_cast<TAnimated*>(ReadComponentText(text, nullptr)));
    EXPECT_EQ(copy->Animator()->Speed(), 2.5f);
    // Still one component: the stored values went into the animator that the copy made for itself.
    EXPECT_EQ(copy->ComponentCount(), 1);
}

TEST_F(StreamingTest, SettersSeeTheValuesStreamedBeforeThem) {
    TObjectPtr<TNode> node(static_cast<TNode*>(
        ReadComponentText(R"({"Class":"TNode","Width":320,"UseRenderer":true})", nullptr)));
    EXPECT_EQ(node->FRendererWidth, 320);
    TObjectPtr<TNode> other(static_cast<TNode*>(
        ReadComponentText(R"({"Class":"TNode","UseRenderer":true,"Width":320})", nullptr)));
    // The renderer was switched on while the width was still the default 100; the 320 that follows
    // does not change that copy.
    EXPECT_EQ(other->FRendererWidth, 100);
}

TEST_F(StreamingTest, BadFormsFailWithAClearErrorAndLeaveNothingBehind) {
    // Message is a part to be found in the error text, not the whole text, so some cases give the
    // full wording and others only a telling fragment.
    struct Case {
        const char* Text;
        const char* Message;
    };
    const Case cases[] = {
        {R"({"Class":"TNode","Children":[{"Class":"TNode","Name":"A","Bogus":1}]})",
         "Error reading A.Bogus: Property Bogus does not exist"},
        {R"({"Class":"TNode","Width":"wide"})", "Error reading TNode.Width"},
        {R"({"Class":"TNode","Width":1e99})", "Error reading TNode.Width"},
        {R"({"Class":"TNode","Mode":"smToon"})", "smToon"},
        {R"({"Class":"TNode","Mode":1})", "Error reading TNode.Mode"},
        // An ordinal beyond what the enumeration holds would be cast into it.
        {R"({"Class":"TNode","Children":[{"Class":"TNode","Name":"Q","Quality":256}]})",
         "Error reading Q.Quality: Invalid property value 256: expected an ordinal of TQuality"},
        {R"({"Class":"TNode","Quality":2147483647})", "Error reading TNode.Quality"},
        {R"({"Class":"TNode","Quality":-1})", "Error reading TNode.Quality"},
        {R"({"Class":"TNode","Target":"Nowhere"})", "component \"Nowhere\" not found"},
        {R"({"Class":"TNode","Children":[{"Class":"TNode","Name":"A"},{"Class":"TNode","Name":"a"}]})",
         "Error reading a (child 2 of TNode): the name a is given twice: to this component and to the TNode "
         "at "
         "child 1 of TNode"},
        {R"({"Class":"TNode","Children":[{"Class":"TNode","Name":"1x"}]})", "not a valid component name"},
        {R"({"Class":"TNode","Children":[{"Class":"TNode","BinaryData":"AA=A"}]})", "Invalid base64"},
        {R"({"Class":"TNode","Note":5})", "expected a string"},
        {R"({"Class":"TNode","TextureCache":[{"Size":"big"}]})", "TextureCache[0].Size"},
        {R"({"Class":"TNode","Children":[{"Class":"TNode","Vector":[1,2]}]})", "ended"},
        {R"({"Class":"TNode","Children":[{"Class":"TNode","Vector":[1,2,3,4]}]})", "more values"},
        {R"({"Class":"TNode","Cache":{"Filename":"x"}})", "Cache.Filename: Property Filename does not exist"},
        {R"({"Class":"TNode","Cache":{"Items":5}})",
         "Cache.Items: Invalid property value 5: expected a collection"},
        {R"({"Class":"TNode","Cache":[{"Nope":1}]})", "Cache[0].Nope"},
        {R"({"Class":"TNode","Children":[{"Class":"TCacheItem"}]})", "not a component class"},
        {R"({"Class":"TNode","Children":[{"Class":"TNeedsArgs"}]})",
         "Cannot create an instance of TNeedsArgs"},
        {R"({"Class":"TNeedsArgs"})", "Cannot create an instance of TNeedsArgs"},
        {R"({"Class":"TNode","Children":[{"Class":"TFmxObject","Name":"F"}]})",
         "Error reading F: A TFmxObject cannot be a child of a TNode"},
        {R"({"Class":"TNode","Children":5})", "\"Children\" is not an array"},
        {R"({"Name":"X"})", "no \"Class\""},
        {R"([1])", "not a JSON object"},
        {R"({"Class":"TNode",)", "Invalid form file: Invalid JSON at line 1, column 18 (offset 17): a member "
                                 "name in double quotes was "
                                 "expected"},
        {"{\r\n  \"Class\": \"TNode\",\r\n  \"Tag\": \r\n}",
         "Invalid form file: Invalid JSON at line 4, column 1 (offset 35): a value was expected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        try {
            // If a case is wrongly accepted, the result is freed here before the failure is
            // reported, and the loop goes on to the next case.
            delete ReadComponentText(c.Text, nullptr);
            ADD_FAILURE() << "no error";
        } catch (const EReadError& e) {
            EXPECT_NE(e.Message().find(c.Message), std::string::npos) << e.Message();
        }
    }
    EXPECT_THROW(ReadComponentText(R"({"Class":"TNoSuchClass"})", nullptr), EClassNotFound);
    // The counterpart of the refused ordinals: 1 is High, the last value of the enumeration, and
    // reads normally.
    TObjectPtr<TNode> high(
        static_cast<TNode*>(ReadComponentText(R"({"Class":"TNode","Quality":1})", nullptr)));
    EXPECT_EQ(high->Quality(), TQuality::High);

    // Reading into an existing root: the components made for the failed read are freed.
    TObjectPtr<TNode> root(Create<TNode>(nullptr));
    // Both children are created before the missing reference comes to light, so the failure has to
    // free A as well as B. The root belongs to the caller and stays.
    EXPECT_THROW(ReadComponentText(R"({"Class":"TNode","Children":[{"Class":"TNode","Name":"A"},)"
                                   R"({"Class":"TNode","Name":"B","Target":"Missing"}]})",
                                   root.get()),
                 EReadError);
    EXPECT_EQ(root->ComponentCount(), 0);
    EXPECT_FALSE(root->ComponentState().Contains(csLoading));

    // A reference is a name: an object in its place must not rewrite the component referred to.
    auto* light = Create<TNode>(root.get());
    light->SetName("Light");
    root->SetTarget(light);
    EXPECT_THROW(ReadComponentText(R"({"Class":"TNode","Target":{"Width":5}})", root.get()), EReadError);
    // Still the default: the 5 inside the object did not reach the light.
    EXPECT_EQ(light->Width(), 100);
}

namespace {
class TUnlisted : public TNode {
    PLATFORM_CLASS(TUnlisted, TNode)
public:
    using TNode::TNode;
};
// Gives the class its type information only. It does not enter the registry, so a form that needs
// to create the class by name cannot find it.
PLATFORM_IMPLEMENT_CLASS(TUnlisted, "Tests.Streaming") {}
} // namespace

// A class the registry does not know fails where the form names it: the component that holds it,
// with the child's name when it has one; a class a library leaves to the program says how the
// program registers it. Nothing of the form stays behind.
TEST_F(StreamingTest, AnUnknownClassNamesItsPlace) {
    // Ties a hint to the class name. When the class is not found, the error adds how to register
    // it, with this text in brackets.
    NoteClassLeftToProgram("TUnlisted", "RegisterClass(TUnlisted::StaticClass())");
    // Here the messages are compared whole. A named child is reported as "Cube1 in Form1", an
    // unnamed one by its parent alone, and an unnamed root as "form".
    const struct {
        const char* Text;
        const char* Message;
    } cases[] = {
        {R"({"Class":"TNodee","Name":"Form1"})", "Error reading Form1: Class TNodee not found"},
        {R"({"Class":"TNodee"})", "Error reading form: Class TNodee not found"},
        {R"({"Class":"TNode","Name":"Form1","Children":[{"Class":"TCubee","Name":"Cube1"}]})",
         "Error reading Cube1 in Form1: Class TCubee not found"},
        {R"({"Class":"TNode","Name":"Form1","Children":[{"Class":"TNode","Name":"Viewport1","Children":[)"
         R"({"Class":"TNode","Name":"Holder"},{"Class":"TCubee","Name":"Cube1"}]}]})",
         "Error reading Cube1 in Viewport1: Class TCubee not found"},
        {R"({"Class":"TNode","Name":"Form1","Children":[{"Class":"TNode","Name":"Viewport1","Children":[)"
         R"({"Class":"TCubee"}]}]})",
         "Error reading Viewport1: Class TCubee not found"},
        {R"({"Class":"TNode","Name":"Form1","Children":[{"Class":"TUnlisted","Name":"Layer1"}]})",
         "Error reading Layer1 in Form1: Class TUnlisted not found: the program registers it before it reads "
         "the form (RegisterClass(TUnlisted::StaticClass()))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        TObjectPtr<TNode> owner(Create<TNode>(nullptr));
        try {
            // The root is null, so the read creates one, and the third argument becomes its owner.
            // That makes leftovers countable: a form not freed after the error would show up in
            // the owner's component count.
            ReadComponentText(c.Text, nullptr, owner.get());
            ADD_FAILURE() << "no error";
        } catch (const EClassNotFound& e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
        EXPECT_EQ(owner->ComponentCount(), 0) << "what the read made is freed";
    }
    // Takes the hint back, so the same class now gives the short message and later tests are not
    // affected.
    ForgetClassLeftToProgram("TUnlisted");
    try {
        ReadComponentText(R"({"Class":"TUnlisted"})", nullptr);
        ADD_FAILURE() << "no error";
    } catch (const EClassNotFound& e) {
        EXPECT_EQ(e.Message(), "Error reading form: Class TUnlisted not found") << "forgotten";
    }
}

// A number its property's type cannot hold is refused where it stands, as any bad value is; the
// largest values that fit read and write back as they were.
TEST_F(StreamingTest, NumbersBeyondTheirPropertysTypeAreRefused) {
    // The refused values lie just past a type's limit or well beyond it. For example, 2147483647
    // is the largest Integer, so 2147483648 fails.
    const struct {
        const char* Property;
        const char* Value;
        const char* Message; // empty: the value reads and is written back the same
    } cases[] = {
        {"Single", "1e39",
         "Error reading N.Single: Invalid property value 1e39: expected a number in the Single range"},
        {"Single", "-3.5e38", "Error reading N.Single"},
        {"Single", "3.4028235e+38", ""},
        {"Single", "-3.4028235e+38", ""},
        {"Single", "1e-50", ""},
        {"Double", "1e309", "number too large for a double"}, // refused as the text is parsed
        {"Double", "1.7976931348623157e+308", ""},
        {"Integer", "2147483648",
         "Error reading N.Integer: Invalid property value 2147483648: expected an integer in range"},
        {"Integer", "-2147483649", "Error reading N.Integer"},
        {"Integer", "-2147483648", ""},
        {"Int64", "9223372036854775808", "Error reading N.Int64"},
        {"Int64", "-9223372036854775808", ""},
        {"Byte", "256", "Error reading N.Byte"},
        {"Byte", "-1", "Error reading N.Byte"},
        {"Byte", "255", ""},
        {"Word", "65536", "Error reading N.Word"},
        {"Word", "65535", ""},
        {"Cardinal", "4294967296", "Error reading N.Cardinal"},
        {"Cardinal", "4294967295", ""},
        {"ShortInt", "-129", "Error reading N.ShortInt"},
        {"ShortInt", "-128", ""},
    };
    for (const auto& c : cases) {
        // The value is pasted in without quotes, so the parser sees exactly the number as it is
        // spelled in the table.
        const std::string child =
            std::string(R"({"Class":"TNumbers","Name":"N",")") + c.Property + R"(":)" + c.Value + "}";
        const std::string text = R"({"Class":"TNode","Children":[)" + child + "]}";
        SCOPED_TRACE(text);
        TObjectPtr<TNode> root(Create<TNode>(nullptr));
        // Tests the first character: an empty message marks a value that must be accepted.
        if (*c.Message) {
            try {
                ReadComponentText(text, root.get());
                ADD_FAILURE() << "no error";
            } catch (const EReadError& e) {
                EXPECT_NE(e.Message().find(c.Message), std::string::npos) << e.Message();
            }
            EXPECT_EQ(root->ComponentCount(), 0); // nothing of the form is kept
            continue;
        }
        // Two written texts are compared, not the text with the table's value. So 1e-50, which is
        // closest to 0 as a float, passes too: it is not refused, and what it became stays stable.
        ReadComponentText(text, root.get());
        const std::string written = WriteComponentText(root.get());
        TObjectPtr<TNode> again(Create<TNode>(nullptr));
        ReadComponentText(written, again.get());
        EXPECT_EQ(WriteComponentText(again.get()), written);
    }
    // Defined properties and point texts are held to the Single's range too.
    for (const char* text :
         {R"({"Class":"TNode","Vector":[1,2,1e39]})", R"({"Class":"TNode","Position":{"X":1e39}})"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(delete ReadComponentText(text, nullptr), EReadError);
    }
}

TEST_F(StreamingTest, AFormIsReadIntoItsRootWithoutTheRootClassRegistered) {
    TObjectPtr<TUnlisted> root(Create<TUnlisted>(nullptr));
    // The root is already there, so the class in the form is checked against the root's own class
    // and nothing has to be created by name.
    ReadComponentText(R"({"Class":"TUnlisted","Width":3})", root.get());
    EXPECT_EQ(root->Width(), 3);
    ReadComponentText(R"({"Class":"TNode","Width":4})", root.get()); // an ancestor's form fits too
    EXPECT_EQ(root->Width(), 4);
    // TAnimated is neither the root's class nor an ancestor of it, so its form does not fit this
    // root.
    EXPECT_THROW(ReadComponentText(R"({"Class":"TAnimated"})", root.get()), EReadError);
}

namespace {

// Opened as binary so that line ends arrive as they stand in the file; the tests compare bytes. A
// file that cannot be opened gives an empty string.
std::string FileText(const std::filesystem::path& AFile) {
    std::ifstream in(AFile, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Splits at line feeds and keeps the rest after the last one, even if it is empty: "a\nb\n" gives
// "a", "b" and "".
std::vector<std::string> TextLines(const std::string& AText) {
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t end = AText.find('\n'); end != std::string::npos; end = AText.find('\n', from)) {
        lines.push_back(AText.substr(from, end - from));
        from = end + 1;
    }
    lines.push_back(AText.substr(from));
    return lines;
}

// The text without the blanks and line ends outside strings.
std::string WithoutLayout(const std::string& AText) {
    std::string out;
    bool inString = false;
    for (size_t i = 0; i < AText.size(); ++i) {
        const char c = AText[i];
        // An escape inside a string is copied as a pair, so the quote in \" does not count as the
        // end of the string.
        if (inString && c == '\\') {
            out += AText.substr(i, 2);
            ++i;
            continue;
        }
        // The state flips before the test below. The quote itself is kept either way, because only
        // blanks and line feeds are ever dropped.
        if (c == '"')
            inString = !inString;
        // Tabs and carriage returns are not dropped, so a layout that used them would fail the
        // comparison with the compact text.
        if (inString || (c != ' ' && c != '\n'))
            out += c;
    }
    return out;
}

} // namespace

TEST_F(StreamingTest, SaveReplacesTheFileWholeAndLoadReadsItBack) {
    // The process id keeps test processes that run at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("vantrel_forms_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "scene.json").string();
    auto source = MakeTree();
    SaveComponentToFile(source.get(), file);
    // The second save meets an existing file and must replace it; the count below shows that no
    // other file remains beside it.
    SaveComponentToFile(source.get(), file);
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir))
        ++entries;
    EXPECT_EQ(entries, 1); // no temporary left behind
    const std::string saved = FileText(file);
    EXPECT_EQ(saved, WriteComponentText(source.get(), TFormTextLayout::Indented));
    EXPECT_EQ(WithoutLayout(saved), WriteComponentText(source.get())) << "the compact text, laid out";
    TObjectPtr<TNode> loaded(static_cast<TNode*>(LoadComponentFromFile(file, nullptr)));
    EXPECT_EQ(WriteComponentText(loaded.get()), WriteComponentText(source.get()));
    // Saved again from what was read: the same bytes.
    const std::string again = (dir / "again.json").string();
    SaveComponentToFile(loaded.get(), again);
    EXPECT_EQ(FileText(again), saved);
    EXPECT_THROW(LoadComponentFromFile((dir / "missing.json").string(), nullptr), EFOpenError);
    // A failed EXPECT does not leave the test, so the directory is removed even when a check above
    // has failed.
    std::filesystem::remove_all(dir);
}

// Each value is written as the compact writer writes it (the slash escaped, characters above
// U+007F as \uXXXX, a number's own text); arrays of plain values stay on their line, everything
// else takes a line per member or item.
TEST_F(StreamingTest, TheIndentedLayoutPutsOneMemberOnALine) {
    struct TCase {
        const char* Json;
        const char* Indented;
    };
    // Indentation is one space per level. "Nested" holds arrays, so it is split over lines while
    // the inner [1, 2] stays on one; empty arrays and objects stay closed on their line. Numbers
    // keep their spelling, so 1.50 does not become 1.5.
    const TCase cases[] = {
        {R"({"Class":"TNode","Caption":"a/b \"q\" \u00e9\u0001\u2028","Width":1.50,"Big":-1e39,"Huge":123456789012345678901234})",
         "{\n"
         " \"Class\": \"TNode\",\n"
         " \"Caption\": \"a\\/b \\\"q\\\" \\u00E9\\u0001\\u2028\",\n"
         " \"Width\": 1.50,\n"
         " \"Big\": -1e39,\n"
         " \"Huge\": 123456789012345678901234\n"
         "}\n"},
        {R"J({"Position":{"Point":"(0,-2,-8)"},"Diffuse":[1,0.9,0.8,1],"Flags":[true,null],"Empty":[],)J"
         R"J("None":{},"Keys":[{"Key":0},{"Key":1}],"Set":["Family","Size"],"Nested":[[1,2],[]]})J",
         "{\n"
         " \"Position\": {\n"
         "  \"Point\": \"(0,-2,-8)\"\n"
         " },\n"
         " \"Diffuse\": [1, 0.9, 0.8, 1],\n"
         " \"Flags\": [true, null],\n"
         " \"Empty\": [],\n"
         " \"None\": {},\n"
         " \"Keys\": [\n"
         "  {\n"
         "   \"Key\": 0\n"
         "  },\n"
         "  {\n"
         "   \"Key\": 1\n"
         "  }\n"
         " ],\n"
         " \"Set\": [\"Family\", \"Size\"],\n"
         " \"Nested\": [\n"
         "  [1, 2],\n"
         "  []\n"
         " ]\n"
         "}\n"},
        {"{}", "{}\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Json);
        const auto json = TJSONValue::Parse(c.Json);
        const std::string indented = IndentedFormText(*json);
        EXPECT_EQ(indented, c.Indented);
        // The layout may add only blanks and line feeds outside strings; with those removed the
        // compact text must appear.
        EXPECT_EQ(WithoutLayout(indented), json->ToJSON());
        EXPECT_EQ(TJSONValue::Parse(indented)->ToJSON(), json->ToJSON());
    }
}

// A change to one property, wherever it stands, is a change to one line of the saved text; and
// either layout reads to the same tree.
TEST_F(StreamingTest, AChangeToOnePropertyIsAChangeToOneLine) {
    // Line is the complete changed line, with its indentation and its comma if another member
    // follows.
    struct TCase {
        const char* What;
        std::function<void(TNode&)> Change;
        const char* Line;
    };
    // The new values avoid the defaults, since setting one would remove a line instead of changing
    // it: smLambert would drop the camera's "Mode". The mesh's line has five spaces because the
    // mesh lies two "Children" arrays deep.
    const TCase cases[] = {
        {"root's width", [](TNode& ARoot) { ARoot.SetWidth(641); }, R"( "Width": 641,)"},
        {"a child's enumeration",
         [](TNode& ARoot) { static_cast<TNode*>(ARoot.FindComponent("Camera"))->SetMode(smFlat); },
         R"(   "Mode": "smFlat",)"},
        {"a vector of a defined property",
         [](TNode& ARoot) { static_cast<TNode*>(ARoot.FindComponent("Mesh"))->FVector.Y = 4; },
         R"(     "Vector": [1, 4, 0.1],)"},
        {"a collection item's value",
         [](TNode& ARoot) { static_cast<TCacheItem*>(ARoot.FCache.Items(0))->SetSize(9); },
         R"(   "Size": 9)"},
        {"a sub-object's value", [](TNode& ARoot) { ARoot.FPosition->SetX(2); }, R"(  "X": 2)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        auto tree = MakeTree();
        // Taken before the change, from a fresh tree for each case, so the changes do not add up.
        const std::vector<std::string> before =
            TextLines(WriteComponentText(tree.get(), TFormTextLayout::Indented));
        c.Change(*tree);
        const std::string text = WriteComponentText(tree.get(), TFormTextLayout::Indented);
        const std::vector<std::string> after = TextLines(text);
        // An assertion, because the loop below uses the same index in both lists.
        ASSERT_EQ(after.size(), before.size()) << text;
        std::vector<std::string> changed;
        for (size_t i = 0; i < after.size(); ++i)
            if (after[i] != before[i])
                changed.push_back(after[i]);
        EXPECT_EQ(changed, std::vector<std::string>{c.Line}) << text;

        // The same tree is read from both layouts, and both copies must then give the same
        // indented text.
        TObjectPtr<TNode> fromIndented(static_cast<TNode*>(ReadComponentText(text, nullptr)));
        TObjectPtr<TNode> fromCompact(
            static_cast<TNode*>(ReadComponentText(WriteComponentText(tree.get()), nullptr)));
        EXPECT_EQ(WriteComponentText(fromIndented.get(), TFormTextLayout::Indented), text);
        EXPECT_EQ(WriteComponentText(fromCompact.get(), TFormTextLayout::Indented), text);
    }
}

TEST_F(StreamingTest, PropertiesByNameThroughValuesPathsAndMethods) {
    auto tree = MakeTree();
    TNode* node = tree.get();
    // Property names are matched without regard to case, and the result says whether the property
    // was found.
    EXPECT_TRUE(SetPropertyValue(node, "width", TValue(int32_t(12))));
    EXPECT_EQ(node->Width(), 12);
    EXPECT_FALSE(SetPropertyValue(node, "NoSuchProperty", TValue(1)));
    // No conversion from text takes place: a string for an integer property is an error, not a
    // parse.
    EXPECT_THROW(SetPropertyValue(node, "Width", TValue("12")), EInvalidCast);
    EXPECT_TRUE(SetPropertyValue(node, "Mode", TValue::FromEnum(TTypeName<TShadingMode>::Get(), smFlat)));
    EXPECT_EQ(node->Mode(), smFlat);
    const TValue mode = node->ClassType()->FindProperty("Mode")->GetValue(node);
    EXPECT_EQ(mode.ToString(), "smFlat");
    EXPECT_EQ(mode.TypeName(), "TShadingMode");
    // Position was published without a setter.
    EXPECT_THROW(SetPropertyValue(node, "Position", TValue(1)), EPropertyError);
    // Inherited from TComponent.
    EXPECT_TRUE(SetPropertyValue(node, "Tag", TValue(int64_t(7))));
    EXPECT_EQ(node->Tag(), 7);

    TObject* holder = nullptr;
    // The path leads through the sub-object, and holder receives the object that has the last
    // property. The accessor must be used on holder, because X belongs to the point and not to the
    // node.
    const TPropertyInfo* x = FindPropertyPath(node, "Position.X", holder);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(holder, node->Position());
    x->SetAs<float>(holder, 4.0f);
    EXPECT_EQ(node->Position()->X(), 4.0f);
    EXPECT_EQ(FindPropertyPath(node, "Position.W", holder), nullptr);
    // Width is a plain number with nothing inside it, so the path ends in null, as it does for an
    // unknown name.
    EXPECT_EQ(FindPropertyPath(node, "Width.X", holder), nullptr);
    // The type has to match exactly; a float is not widened to double.
    EXPECT_THROW(x->GetAs<double>(holder), EInvalidCast);

    InvokeMethod(node, "grow", {TValue(int32_t(99))});
    EXPECT_EQ(node->Width(), 99);
    EXPECT_THROW(InvokeMethod(node, "SetCaption", {TValue("x")}), ENotSupportedException);
    // Grow takes one argument, so an empty list is refused.
    EXPECT_THROW(InvokeMethod(node, "Grow", {}), EArgumentException);
}

TEST(RecordFields, TableGivesNamesKindsOffsetsAndCounts) {
    // Mixes arrays, single values and alignments, so Range cannot be expected right behind the
    // three flag bytes. The test takes such offsets from offsetof rather than fixed numbers.
    struct TLightData {
        float Position[4];
        int32_t Kind;
        uint8_t Flags[3];
        double Range;
    };
    const TRecordInfo& info = RegisterRecordInfo(
        typeid(TLightData),
        {"TLightData",
         sizeof(TLightData),
         {PLATFORM_RECORD_FIELD(TLightData, Position), PLATFORM_RECORD_FIELD(TLightData, Kind),
          PLATFORM_RECORD_FIELD(TLightData, Flags), PLATFORM_RECORD_FIELD(TLightData, Range)}});
    // The lookup must give back the registered entry itself, not a copy, so the addresses are
    // compared.
    EXPECT_EQ(FindRecordInfo(typeid(TLightData)), &info);
    const TFieldInfo* position = info.FindField("Position");
    ASSERT_NE(position, nullptr);
    // For an array the kind is that of one element, and the count tells how many there are; a
    // single value has a count of 1.
    EXPECT_EQ(position->Kind(), TFieldKind::Float);
    EXPECT_EQ(position->Count(), 4u);
    EXPECT_EQ(position->Offset(), 0u);
    EXPECT_EQ(info.FindField("Flags")->Kind(), TFieldKind::UInt8);
    EXPECT_EQ(info.FindField("Flags")->Offset(), offsetof(TLightData, Flags));
    EXPECT_EQ(info.FindField("Range")->Offset(), offsetof(TLightData, Range));
    EXPECT_EQ(info.FindField("Kind")->Count(), 1u);
    EXPECT_EQ(info.FindField("Missing"), nullptr);
}

TEST(Base64, EncodesAndRefusesMalformedText) {
    const std::string raw = "any carnal pleas";
    // Goes through the lengths from 0 to 16, which covers empty input and the three possible
    // remainders of a division by 3, so texts with no, one and two padding signs all occur.
    for (size_t n = 0; n <= raw.size(); ++n) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(raw.data());
        const std::string text = Base64Encode(bytes, n);
        EXPECT_EQ(Base64Decode(text), std::vector<uint8_t>(bytes, bytes + n));
    }
    EXPECT_EQ(Base64Encode(reinterpret_cast<const uint8_t*>("Man"), 3), "TWFu");
    // In turn: a lone character, data after padding, too much padding, a character outside the
    // alphabet, and a line end, which is not skipped.
    for (const char* bad : {"A", "AB=C", "A===", "TW!u", "TWFu\n"})
        EXPECT_THROW(Base64Decode(bad), EConvertError) << bad;
}
