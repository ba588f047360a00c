/*
 * Implements the nodes of the XML tree, the arena memory they and their texts can live in, and the
 * lists and tables that hold them. A node picks arena or heap when it is made, then enters its
 * parent element from AfterConstruction, so creating a node with a parent is enough to insert and
 * hand it over. A namespace declaration sits in two tables of its element, by attribute key and by
 * prefix, and the element code keeps both in step so that a node is freed once. Output runs
 * through toStream, which walks down from an element to its attributes and children.
 */
#include "lib/gameplay/Vantrel.Xml.Node.h"

#include "lib/gameplay/Vantrel.Xml.Document.h"
#include "lib/gameplay/Vantrel.Xml.Writer.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>

using namespace Platform;

namespace Vantrel {

namespace {

// Set by TScope for its lifetime; null means that nodes are taken from the heap.
thread_local TKw_XmlArena* CurrentArena = nullptr;
// One tally per thread, so counting needs no lock. Linear scans for a place and passes over an
// index or a namespace table add to it; hash look-ups do not.
thread_local uint64_t EntriesVisited = 0;

// Arenas take memory in blocks of one size; a larger request gets memory of its own.
constexpr size_t BlockSize = 64 << 10;
// 16 KiB: a request of 16384 bytes still goes into a block, one of 16385 gets its own memory.
// Starting a new block gives up what is left of the current one, so large requests are kept out of
// blocks.
constexpr size_t LargestInBlock = BlockSize / 4;

// Blocks of released arenas, kept for the next ones up to a bound: a program that loads document
// after document reuses memory it has already touched rather than asking the system for fresh
// pages each time (which costs more than the parsing on some systems).
class TKeptBlocks {
public:
    static constexpr size_t MaxKept = 1024; // 64 MiB

    // Hands out the block returned last, with its old contents still in it. The lock covers just
    // the list; a fresh allocation happens outside it, so other threads do not wait for the
    // system.
    void* Take() {
        {
            const std::scoped_lock lock(fLock);
            if (!fBlocks.empty()) {
                void* block = fBlocks.back();
                fBlocks.pop_back();
                return block;
            }
        }
        return ::operator new(BlockSize);
    }
    // Keeps what fits under the bound, frees the rest.
    void Give(std::span<void* const> ABlocks) {
        // With 1020 blocks kept and 10 given, min(10, 1024 - 1020) keeps 4 and the other 6 are
        // freed. The inner min stops the unsigned subtraction from wrapping.
        size_t kept = 0;
        {
            const std::scoped_lock lock(fLock);
            kept = std::min(ABlocks.size(), MaxKept - std::min(MaxKept, fBlocks.size()));
            fBlocks.insert(fBlocks.end(), ABlocks.begin(),
                           ABlocks.begin() + static_cast<std::ptrdiff_t>(kept));
        }
        for (void* block : ABlocks.subspan(kept))
            ::operator delete(block);
    }
    // Swaps the list out under the lock and frees the blocks after it, so other threads can go on
    // taking and giving meanwhile. The pool stays usable.
    void Release() {
        std::vector<void*> blocks;
        {
            const std::scoped_lock lock(fLock);
            blocks.swap(fBlocks);
        }
        for (void* block : blocks)
            ::operator delete(block);
    }
    ~TKeptBlocks() { Release(); }

private:
    std::mutex fLock;
    std::vector<void*> fBlocks;
};

// One pool for all threads, hence its lock. It is built on first use and frees its blocks at
// program exit.
TKeptBlocks& KeptBlocks() {
    static TKeptBlocks kept;
    return kept;
}

} // namespace

// Covers the calling thread and is not reset, so the cost of an operation is the difference
// between two readings.
uint64_t XmlEntriesVisited() {
    return EntriesVisited;
}

void CountXmlEntriesVisited(size_t ACount) {
    EntriesVisited += ACount;
}

// Returns memory without running any node destructor. Whatever holds heap memory of its own
// therefore has to be announced through setNeedsDestructors.
TKw_XmlArena::~TKw_XmlArena() {
    for (void* large : fLarge)
        ::operator delete(large);
    KeptBlocks().Give(fBlocks);
}

// Frees the idle blocks in the pool; blocks held by living arenas are not touched.
void TKw_XmlArena::ReleaseKept() {
    KeptBlocks().Release();
}

// Serves a request either with memory of its own or from the start of a new block. The first path
// leaves fNext and fLeft alone, so the current block goes on being filled afterwards.
void* TKw_XmlArena::refill(size_t ASize) {
    if (ASize > LargestInBlock) {
        // The room in the list is made before the allocation: if push_back had to grow and threw,
        // the new memory would be lost.
        fLarge.reserve(fLarge.size() + 1);
        fLarge.push_back(::operator new(ASize));
        fLargeBytes += ASize;
        return fLarge.back();
    }
    // Grows the list (16, 32, 64 and so on) before a block is taken, so push_back cannot throw
    // while the block is held by nobody.
    if (fBlocks.size() == fBlocks.capacity())
        fBlocks.reserve(fBlocks.empty() ? 16 : fBlocks.size() * 2);
    fNext = static_cast<char*>(KeptBlocks().Take());
    fBlocks.push_back(fNext);
    fLeft = BlockSize;
    // Block memory is aligned for nodes.
    void* result = fNext;
    fNext += ASize;
    fLeft -= ASize;
    return result;
}

// Puts the arena back to the state of the mark; everything allocated since then becomes invalid,
// and no destructors run. Marks have to be used from the newest back, since a rewind drops the
// blocks a later mark refers to.
void TKw_XmlArena::rewind(const TMark& AMark) {
    for (size_t i = AMark.Large; i < fLarge.size(); ++i)
        ::operator delete(fLarge[i]);
    fLarge.resize(AMark.Large);
    fLargeBytes = AMark.LargeBytes;
    // With 2 blocks at the mark and 5 now, blocks 2 to 4 go to the pool. They must be given before
    // the resize, which forgets their addresses.
    KeptBlocks().Give(std::span<void* const>(fBlocks).subspan(AMark.Blocks));
    fBlocks.resize(AMark.Blocks);
    fNext = AMark.Next;
    fLeft = AMark.Left;
    fCopiedBytes = AMark.CopiedBytes;
}

// Counts whole blocks, used or not: 3 blocks and one large request of 20000 bytes make 196608 +
// 20000 = 216608.
size_t TKw_XmlArena::heldBytes() const {
    return fBlocks.size() * BlockSize + fLargeBytes;
}

// Scopes nest: each remembers the arena before it and restores it at its end, so they must end in
// reverse order and on the thread they began on. A scope with a null arena turns heap allocation
// back on for its duration.
TKw_XmlArena::TScope::TScope(TKw_XmlArena* AArena) : fPrevious(CurrentArena) {
    CurrentArena = AArena;
}

TKw_XmlArena::TScope::~TScope() {
    CurrentArena = fPrevious;
}

TKw_XmlArena* TKw_XmlArena::current() {
    return CurrentArena;
}

void* TKw_XmlArena::AllocateNode(size_t ASize) {
    return AllocateNode(CurrentArena, ASize);
}

// ReleaseNode gets a bare pointer and reads the header just in front of it, so arena memory and
// heap memory must both carry one.
void* TKw_XmlArena::AllocateNode(TKw_XmlArena* AArena, size_t ASize) {
    if (AArena)
        return AArena->NodeMemory(ASize);
    auto* header = static_cast<TNodeHeader*>(::operator new(sizeof(TNodeHeader) + ASize));
    header->InArena = false;
    return header + 1;
}

// Accepts null. Arena memory stays where it is until the arena is rewound or destroyed.
void TKw_XmlArena::ReleaseNode(void* APointer) noexcept {
    if (!APointer)
        return;
    TNodeHeader* header = static_cast<TNodeHeader*>(APointer) - 1;
    if (!header->InArena)
        ::operator delete(header);
}

PLATFORM_IMPLEMENT_CLASS(TKw_XmlNode, "Vantrel.Xml.Node") {}
PLATFORM_IMPLEMENT_CLASS(TKw_XmlAttribute, "Vantrel.Xml.Node") {}
PLATFORM_IMPLEMENT_CLASS(TKw_XmlNamespace, "Vantrel.Xml.Node") {}
PLATFORM_IMPLEMENT_CLASS(TKw_XmlElement, "Vantrel.Xml.Node") {}

TKw_XmlNode::TKw_XmlNode(TKw_XmlDocument* ADocument, TKw_XmlNode* AParent, std::string_view ANamespace,
                         std::string_view AName)
    : fDocument(ADocument), fParent(AParent) {
    // The node's memory came from the arena current now (see operator new).
    const TKw_XmlArena* current = TKw_XmlArena::current();
    // Must be settled before setQualified, which lets assign choose between arena and heap for the
    // text. A node made while another document's arena is current counts as not in the arena, so
    // its texts go to the heap.
    fInArena = current && ADocument && current == ADocument->arena();
    setQualified(ANamespace, AName);
}

// The ownership flags are set for heap copies; text in the arena goes with the arena.
TKw_XmlNode::~TKw_XmlNode() {
    if (fOwnsName)
        delete[] fQualified.data();
    if (fOwnsValue)
        delete[] fValue.data();
}

// Plain means in the arena and of exactly one of these three classes; a derived class may have
// members that need a destructor. The derived AfterConstruction methods call this first because
// the parent's containers read plain() when the node is entered.
void TKw_XmlNode::AfterConstruction() {
    inherited::AfterConstruction();
    const TClassInfo* type = ClassType();
    fPlain = fInArena && (type == TKw_XmlElement::StaticClass() || type == TKw_XmlAttribute::StaticClass() ||
                          type == TKw_XmlNamespace::StaticClass());
}

TKw_XmlArena* TKw_XmlNode::arena() const {
    return fInArena ? fDocument->arena() : nullptr;
}

// Replaces a text held by the node. In the arena the old text keeps its space until the arena lets
// go of it, so setting a value again and again makes the arena grow. An empty text on the heap
// path takes no allocation.
void TKw_XmlNode::assign(std::string_view& ASlot, bool& AOwned, std::string_view AText) {
    if (fInArena) {
        ASlot = fDocument->arena()->Copy(AText);
        return;
    }
    // The old buffer is freed last: AText may be a view into it, and if the allocation throws, the
    // slot still holds its old text.
    const char* held = AOwned ? ASlot.data() : nullptr;
    if (AText.empty()) {
        ASlot = {};
        AOwned = false;
    } else {
        char* copy = new char[AText.size()];
        std::memcpy(copy, AText.data(), AText.size());
        ASlot = {copy, AText.size()};
        AOwned = true;
    }
    delete[] held;
}

void TKw_XmlNode::setRawValue(std::string_view AValue) {
    storeValue(AValue);
}

// The flag goes through a local and is written back after assign returns, so a throwing allocation
// leaves text and flag in agreement.
void TKw_XmlNode::storeValue(std::string_view AValue) {
    bool owned = fOwnsValue;
    assign(fValue, owned, AValue);
    fOwnsValue = owned;
}

// Prefix and name are kept as one text, and fPrefixSize tells where to split it: "xs" and
// "element" become "xs:element" with size 2. Size 0 means no prefix and no colon.
void TKw_XmlNode::setQualified(std::string_view APrefix, std::string_view AName) {
    // The size is stored in 32 bits; the limit leaves room for the colon after the prefix as well.
    if (APrefix.size() > UINT32_MAX - 1)
        throw EArgumentOutOfRangeException("namespace prefix too long");
    bool owned = fOwnsName;
    if (APrefix.empty()) {
        assign(fQualified, owned, AName);
    } else if (AName.data() == APrefix.data() + APrefix.size() + 1 && APrefix.data()[APrefix.size()] == ':') {
        // Both parts as written in one text (the parser's case): one copy.
        assign(fQualified, owned, {APrefix.data(), APrefix.size() + 1 + AName.size()});
    } else {
        // The parts lie in different places, so they are joined in a temporary, which assign
        // copies.
        std::string joined;
        joined.reserve(APrefix.size() + 1 + AName.size());
        joined.append(APrefix).append(1, ':').append(AName);
        assign(fQualified, owned, joined);
    }
    fOwnsName = owned;
    fPrefixSize = static_cast<uint32_t>(APrefix.size());
}

// Builds the whole value anew, so many small appends cost time in proportion to the square of the
// final length, and in the arena the space of each earlier value too.
void TKw_XmlNode::appendRawValue(std::string_view AText) {
    if (AText.empty())
        return;
    if (fValue.empty()) {
        storeValue(AText);
        return;
    }
    std::string joined;
    joined.reserve(fValue.size() + AText.size());
    joined.append(fValue).append(AText);
    storeValue(joined);
}

// The node stores text alone; its type is worked out anew on each read. A node without a document
// falls back to the en-US format.
TValue TKw_XmlNode::getValue() const {
    return fDocument ? fDocument->StringToValue(fValue)
                     : TKw_XmlDocument::StringToValue(fValue, EnUsFormatSettings());
}

// Turns the value into text at once. A date-time is tested before a float because it too is read
// as a double and could otherwise end up as a bare number. Floats follow the document's format,
// which getValue uses to read them back.
void TKw_XmlNode::setValue(const TValue& AValue) {
    if (AValue.IsEmpty())
        storeValue({});
    else if (AValue.IsDateTime())
        storeValue(DateTimeToStr(AValue.AsDouble()));
    else if (AValue.IsFloat())
        storeValue(FloatToStr(AValue.AsDouble(), fDocument ? fDocument->format() : EnUsFormatSettings()));
    else
        storeValue(AValue.ToString());
}

std::string TKw_XmlNode::getQualifiedName() const {
    return std::string(fQualified);
}

// Passes the question up the parent chain; elements look in their own table first. At the top,
// with no parent left, the answer is false.
bool TKw_XmlNode::defined(const std::string& APrefix) const {
    return fParent && fParent->defined(APrefix);
}

void TKw_XmlNode::toStream(TKw_StreamWriter&) const {
    throw EAbstractError("Abstract error: " + ClassName() + ".toStream");
}

TKw_XmlAttribute::TKw_XmlAttribute(TKw_XmlDocument* ADocument, TKw_XmlNode* AParent,
                                   std::string_view ANamespace, std::string_view AName)
    : TKw_XmlNode(ADocument, AParent, ANamespace, AName) {
    fKind = kwAttribute;
}

// Takes the name already joined, together with the length of its prefix, instead of two parts to
// join.
TKw_XmlAttribute::TKw_XmlAttribute(TParsed, TKw_XmlDocument* ADocument, TKw_XmlElement* AParent,
                                   std::string_view AQualified, uint32_t APrefixSize) noexcept
    : TKw_XmlNode(TParsed{}, ADocument, AParent, AQualified, APrefixSize, kwAttribute) {}

// The parent element takes the attribute over here and may free another one with the same key.
// Without a parent element the node belongs to its creator.
void TKw_XmlAttribute::AfterConstruction() {
    TKw_XmlNode::AfterConstruction();
    if (auto* element = fParent ? fParent->asElement() : nullptr)
        element->addAttribute(this);
}

// The "xmlns:" in front keeps a declaration of prefix "a" apart from an attribute named "a". It is
// also the name written to the output.
std::string TKw_XmlAttribute::tableKey() const {
    return fKind == kwNamespace ? "xmlns:" + getQualifiedName() : getQualifiedName();
}

// Gives the same answer as comparing with tableKey() but builds no string; the two must be changed
// together. The 6 is the length of "xmlns:".
bool TKw_XmlAttribute::hasTableKey(std::string_view AKey) const {
    if (fKind == kwNamespace) {
        if (!AKey.starts_with("xmlns:"))
            return false;
        AKey.remove_prefix(6);
    }
    return AKey == fQualified;
}

void TKw_XmlAttribute::toStream(TKw_StreamWriter& AWriter) const {
    // The space parts this attribute from the element name or the attribute before it.
    AWriter.write(" ");
    AWriter.write(tableKey());
    AWriter.write("=\"");
    AWriter.writeEscaped(fValue);
    AWriter.write("\"");
}

TKw_XmlNamespace::TKw_XmlNamespace(TKw_XmlDocument* ADocument, TKw_XmlNode* AParent,
                                   std::string_view ANamespace, std::string_view AName)
    : TKw_XmlAttribute(ADocument, AParent, ANamespace, AName) {
    // Overwrites the kind set by the base constructor. It has to be right before
    // AfterConstruction, where the key for the attribute table is formed from it.
    fKind = kwNamespace;
}

// Enters the node in the attribute table first and in the namespace table second, so addNamespace
// can meet an entry that releaseReplaced has already pointed at this node.
void TKw_XmlNamespace::AfterConstruction() {
    TKw_XmlAttribute::AfterConstruction();
    if (auto* element = fParent ? fParent->asElement() : nullptr)
        element->addNamespace(this);
}

void TKw_XmlNamespace::toStream(TKw_StreamWriter& AWriter) const {
    TKw_XmlAttribute::toStream(AWriter);
}

// With an arena the list object itself lies in it too. This is the default of nodelist_class.
TKw_XmlNodes* TKw_XmlNodes::Make(TKw_XmlArena* AArena) {
    return new (AArena) TKw_XmlNodes(AArena);
}

// The list owns its items. One that is not plain needs its destructor run, which the arena has to
// know about.
int TKw_XmlNodes::Add(TKw_XmlElement* AItem) {
    if (fArena && !AItem->plain())
        fArena->setNeedsDestructors();
    append(AItem);
    return Count() - 1;
}

TKw_XmlElement* TKw_XmlNodes::Items(int AIndex) const {
    if (AIndex < 0 || AIndex >= Count())
        RaiseListIndexError(AIndex);
    return at(AIndex);
}

// An index equal to Count() is allowed and appends.
void TKw_XmlNodes::Insert(int AIndex, TKw_XmlElement* AItem) {
    if (AIndex < 0 || AIndex > Count())
        RaiseListIndexError(AIndex);
    if (fArena && !AItem->plain())
        fArena->setNeedsDestructors();
    insertAt(AIndex, AItem);
}

void TKw_XmlNodes::Delete(int AIndex) {
    // Called for its range check; the result is not needed.
    Items(AIndex);
    Free(eraseAt(AIndex));
}

// Frees the item and returns the place it had, or a negative number if it was not in the list.
int TKw_XmlNodes::Remove(TKw_XmlElement* AItem) {
    const int index = IndexOf(AItem);
    if (index >= 0)
        Free(eraseAt(index));
    return index;
}

// Like Remove, but the item is handed to the caller instead of being freed. Its parent pointer is
// not changed here.
TKw_XmlElement* TKw_XmlNodes::Extract(TKw_XmlElement* AItem) {
    const int index = IndexOf(AItem);
    return index >= 0 ? eraseAt(index) : nullptr;
}

// Takes each item out before freeing it, so the list holds no pointer to a freed element. Going
// from the back moves no other items.
void TKw_XmlNodes::Clear() {
    while (!IsEmpty())
        Free(popBack());
}

// Keys to the places of their nodes in the table. Looked up by views of keys, so a look-up
// builds no text.
struct TKw_XmlAttributes::TIndex {
    // The map accepts a string_view in find because both the hash and std::equal_to<> are
    // transparent; with either missing, a std::string would have to be built.
    struct THash {
        using is_transparent = void;
        size_t operator()(std::string_view AKey) const { return std::hash<std::string_view>()(AKey); }
    };
    std::unordered_map<std::string, int, THash, std::equal_to<>> Places;
};

// Deletes the index but not the nodes; the element frees those in clearAttributes.
TKw_XmlAttributes::~TKw_XmlAttributes() {
    delete fIndex;
}

// Returns the place of the first node with the same key, or -1. A hit at place 2 counts 3 entries
// visited, a miss among 5 counts 5.
int TKw_XmlAttributes::linearFind(const TKw_XmlAttribute* ANode) const {
    // Most keys are a plain name; a prefixed or namespace key is built once for the comparison.
    const auto scan = [&](std::string_view AKey) {
        for (int i = 0; i < Count(); ++i)
            if (at(i)->hasTableKey(AKey)) {
                CountXmlEntriesVisited(static_cast<size_t>(i) + 1);
                return i;
            }
        CountXmlEntriesVisited(static_cast<size_t>(Count()));
        return -1;
    };
    if (ANode->kind() != kwNamespace && ANode->namespacePrefix().empty())
        return scan(ANode->name());
    return scan(ANode->tableKey());
}

TKw_XmlAttribute* TKw_XmlAttributes::Find(std::string_view AKey) const {
    if (fIndex) {
        const auto found = fIndex->Places.find(AKey);
        return found == fIndex->Places.end() ? nullptr : at(found->second);
    }
    for (TKw_XmlAttribute* node : Span())
        if (node->hasTableKey(AKey))
            return node;
    return nullptr;
}

// Enters the node, or lets it take the place of one with the same key. The replaced node is
// returned for the caller to free; null means that nothing was replaced, also when the same node
// is put again.
TKw_XmlAttribute* TKw_XmlAttributes::Put(TKw_XmlAttribute* ANode) {
    if (fArena && !ANode->plain())
        fArena->setNeedsDestructors();
    if (fIndex) {
        // One look-up both finds and enters the key. Count() is the place the node gets from the
        // append below.
        auto [found, added] = fIndex->Places.try_emplace(ANode->tableKey(), Count());
        if (added) {
            try {
                append(ANode);
            } catch (...) {
                // Without this the index would keep a place past the end of the table.
                fIndex->Places.erase(found);
                throw;
            }
            return nullptr;
        }
        TKw_XmlAttribute* held = at(found->second);
        if (held == ANode)
            return nullptr;
        set(found->second, ANode);
        return held;
    }
    const int index = linearFind(ANode);
    if (index >= 0) {
        TKw_XmlAttribute* held = at(index);
        set(index, ANode);
        return held != ANode ? held : nullptr;
    }
    append(ANode);
    // Small tables are scanned; the index is built when the count first passes LinearLimit, and
    // from then on Put and Find go through it.
    if (Count() > LinearLimit)
        buildIndex();
    return nullptr;
}

void TKw_XmlAttributes::buildIndex() {
    // Filled before it replaces fIndex, so an exception leaves the table as it was. emplace
    // ignores a key already present, so the first node with a key wins, as in a scan.
    auto index = std::make_unique<TIndex>();
    index->Places.reserve(static_cast<size_t>(Count()));
    for (int i = 0; i < Count(); ++i)
        index->Places.emplace(at(i)->tableKey(), i);
    delete std::exchange(fIndex, index.release());
    // The index lives on the heap.
    if (fArena)
        fArena->setNeedsDestructors();
}

int TKw_XmlAttributes::placeOf(const TKw_XmlAttribute* ANode) const {
    if (fIndex) {
        const auto found = fIndex->Places.find(ANode->tableKey());
        // Another node may hold the same key, so the pointer is compared as well.
        if (found != fIndex->Places.end() && at(found->second) == ANode)
            return found->second;
    }
    // Not held, or held under a key it no longer has (renamed since it was entered).
    return IndexOf(ANode);
}

// Takes the node out without freeing it; the caller decides what becomes of it.
bool TKw_XmlAttributes::Take(TKw_XmlAttribute* ANode) {
    const int index = placeOf(ANode);
    if (index < 0)
        return false;
    eraseAt(index);
    if (fIndex) {
        // The node's entry goes, and every node after it moved one place down.
        CountXmlEntriesVisited(fIndex->Places.size());
        // Taking place 1 out of places 0 to 3 drops that entry and turns 2 and 3 into 1 and 2. The
        // entry is matched by place and not by key, since the node may have been renamed after it
        // was entered.
        for (auto entry = fIndex->Places.begin(); entry != fIndex->Places.end();) {
            if (entry->second == index) {
                entry = fIndex->Places.erase(entry);
                continue;
            }
            if (entry->second > index)
                --entry->second;
            ++entry;
        }
    }
    return true;
}

// The new element adds itself to AParent, which owns it from then on. AParent must not be null.
TKw_XmlElement* NewChildElement(TKw_XmlElement* AParent, const std::string& AName) {
    return Platform::Create<TKw_XmlElement>(AParent->document(), AParent, "", AName);
}

TKw_XmlElement::TKw_XmlElement(TKw_XmlDocument* ADocument, TKw_XmlNode* AParent, std::string_view ANamespace,
                               std::string_view AName)
    : TKw_XmlNode(ADocument, AParent, ANamespace, AName) {
    fIsElement = true;
}

// The order matters little for children, but clearAttributes first drops the declarations it frees
// from the namespace table, so clearNamespaces meets just those that no attribute table held.
TKw_XmlElement::~TKw_XmlElement() {
    clear();
    clearAttributes();
    clearNamespaces();
}

// Appends the element to its parent's children, after the base call has worked out whether it is
// plain.
void TKw_XmlElement::AfterConstruction() {
    TKw_XmlNode::AfterConstruction();
    if (auto* element = fParent ? fParent->asElement() : nullptr)
        element->add(this);
}

bool TKw_XmlElement::defined(const std::string& APrefix) const {
    if (fNamespaces && fNamespaces->ContainsKey(APrefix))
        return true;
    return TKw_XmlNode::defined(APrefix);
}

// Writes the opening mark, the name with the attributes, and then the content with the closing
// mark. An unknown kind throws before anything of this element is written.
void TKw_XmlElement::toStream(TKw_StreamWriter& AWriter) const {
    switch (fKind) {
    case kwDefault:
        AWriter.write("<", true);
        break;
    case kwDocument:
    case kwStylesheet:
        AWriter.write("<?", true);
        break;
    case kwData:
        AWriter.write("<![CDATA[", true);
        break;
    case kwComment:
        AWriter.write("<!--", true);
        break;
    default:
        throw EKw_XmlStoringError(fDocument, &AWriter, "invalid node kind");
    }
    // The parser names CDATA and comment nodes; those names are not part of the text.
    if (fKind != kwData && fKind != kwComment)
        AWriter.write(getQualifiedName());

    if (fKind == kwDocument) {
        // XML fixes this order for the declaration, so the order in the table is not used, missing
        // entries get these defaults, and other attributes are not written.
        static constexpr std::pair<const char*, const char*> declaration[] = {
            {"version", "1.0"}, {"encoding", "UTF-8"}, {"standalone", "yes"}};
        for (const auto& [name, fallback] : declaration) {
            if (const TKw_XmlAttribute* attribute = findAttribute(name)) {
                attribute->toStream(AWriter);
                if (name == std::string_view("encoding"))
                    AWriter.setEncoding(attribute->getRawValue());
            } else {
                AWriter.write(" ");
                AWriter.write(name);
                AWriter.write("=\"");
                AWriter.write(fallback);
                AWriter.write("\"");
            }
        }
    } else if (fAttributes) {
        for (const TKw_XmlAttribute* attribute : fAttributes->Span())
            attribute->toStream(AWriter);
    }

    const bool beautified = AWriter.beautified();
    switch (fKind) {
    case kwDefault:
        // The child list decides, not its count: a list that exists but is empty still gives a
        // start and an end tag. The element's own text comes before all its children.
        if (fNodes || !fValue.empty()) {
            AWriter.write(">");
            AWriter.writeEscaped(fValue);
            if (fNodes) {
                if (beautified)
                    AWriter.crlf();
                AWriter.indent();
                for (const TKw_XmlElement* child : *fNodes)
                    child->toStream(AWriter);
                AWriter.outdent();
            }
            AWriter.write("</", fNodes != nullptr);
            AWriter.write(getQualifiedName());
            AWriter.write(">");
        } else {
            AWriter.write(" />");
        }
        break;
    case kwDocument:
    case kwStylesheet:
        AWriter.write("?>");
        if (beautified)
            AWriter.crlf();
        // A declaration or stylesheet instruction has no end tag, so its children follow it at the
        // same level. The line end is already written, hence the return.
        if (fNodes)
            for (const TKw_XmlElement* child : *fNodes)
                child->toStream(AWriter);
        return;
    case kwData:
        AWriter.writeCData(fValue);
        AWriter.write("]]>");
        break;
    default:
        // Comments alone get here, the first switch having thrown for unknown kinds. Their text is
        // written without escaping.
        AWriter.write(fValue);
        AWriter.write("-->");
        break;
    }
    if (beautified)
        AWriter.crlf();
}

// Shared by all elements and read when an element gets its first child, so a change does not
// affect lists that already exist.
TKw_XmlNodesClass TKw_XmlElement::nodelist_class = &TKw_XmlNodes::Make;

// The list is made with the first child; an element without children keeps a null fNodes, which
// toStream relies on for the short form.
void TKw_XmlElement::add(TKw_XmlElement* AChild) {
    if (!fNodes) {
        TKw_XmlArena* memory = arena();
        fNodes.reset(nodelist_class(memory));
        // A list of another class may hold what the arena does not release by itself.
        if (memory && nodelist_class != &TKw_XmlNodes::Make)
            memory->setNeedsDestructors();
    }
    fNodes->Add(AChild);
}

void TKw_XmlElement::remove(TKw_XmlElement* AChild) {
    if (fNodes)
        fNodes->Remove(AChild);
}

// Drops the list itself and not just its items, so the element is written in the short form again
// if it has no text.
void TKw_XmlElement::clear() {
    fNodes.reset();
}

// Looks at direct children and returns the first match in list order.
TKw_XmlElement* TKw_XmlElement::find(std::string_view AName) const {
    if (fNodes)
        for (TKw_XmlElement* child : *fNodes)
            if (child->name() == AName)
                return child;
    return nullptr;
}

// Matches derived classes too, through InheritsFrom.
TKw_XmlElement* TKw_XmlElement::find(const TClassInfo* AClass) const {
    if (fNodes)
        for (TKw_XmlElement* child : *fNodes)
            if (child->InheritsFrom(AClass))
                return child;
    return nullptr;
}

// Frees an attribute pushed out of the attribute table. The namespace table has to be put right
// first, or it would keep a pointer to the freed node.
void TKw_XmlElement::releaseReplaced(TKw_XmlAttribute* AReplaced, TKw_XmlAttribute* AReplacement) {
    if (fNamespaces && AReplaced->kind() == kwNamespace) {
        const std::string prefix = AReplaced->getQualifiedName();
        TKw_XmlNamespace** held = fNamespaces->Find(prefix);
        if (held && *held == AReplaced) {
            // The same key in the attribute table means the same prefix: a declaration takes the
            // entry over in place. Taking the entry out instead costs a pass over the whole table.
            if (auto* declaration = dynamic_cast<TKw_XmlNamespace*>(AReplacement);
                declaration && AReplacement->kind() == kwNamespace) {
                *held = declaration;
            } else {
                // The replacement is no declaration: an ordinary attribute with prefix "xmlns" and
                // name "xs" has the same key "xmlns:xs". The prefix is then no longer declared
                // here.
                CountXmlEntriesVisited(static_cast<size_t>(fNamespaces->Count()));
                fNamespaces->Remove(prefix);
            }
        }
    }
    Free(AReplaced);
}

TKw_XmlAttributes& TKw_XmlElement::attributeTable() {
    if (!fAttributes)
        fAttributes.reset(new (arena()) TAttributeTable(arena()));
    return *fAttributes;
}

void TKw_XmlElement::addAttribute(TKw_XmlAttribute* AAttribute) {
    attributeTable();
    // The new node takes the replaced one's place in the table's order.
    if (TKw_XmlAttribute* replaced = fAttributes->Put(AAttribute))
        releaseReplaced(replaced, AAttribute);
}

// Returns the attribute already held under this name or creates one, which enters the table by
// itself. With ASplit, "a:b" becomes prefix "a" and name "b"; without it the whole text is the
// name. The table key is "a:b" either way.
TKw_XmlAttribute* TKw_XmlElement::makeAttribute(const std::string& AName, bool ASplit) {
    if (TKw_XmlAttribute* held = attributeTable().Find(AName))
        return held;
    std::string prefix;
    std::string local = AName;
    if (ASplit && AName.find(':') != std::string::npos) {
        std::vector<std::string> parts = SplitString(AName, ":");
        // Empty parts are dropped, so ":b" and "a:" are left with one part and are refused.
        parts.erase(std::remove(parts.begin(), parts.end(), std::string()), parts.end());
        if (parts.size() < 2)
            throw EKw_XmlParseError(fDocument, nullptr,
                                    "invalid attribute name - incomplete namespace declaration");
        prefix = parts[0];
        local = parts[1];
    }
    return Create<TKw_XmlAttribute>(fDocument, this, prefix, local);
}

// The name is not split at a colon here, unlike in setAttribute. An attribute already present
// keeps its place and gets the new value.
void TKw_XmlElement::addAttribute(const std::string& AName, const TValue& AValue) {
    makeAttribute(AName, false)->setValue(AValue);
}

void TKw_XmlElement::addAttribute(const std::string& AName, const std::string& AValue) {
    addAttribute(AName, TValue(AValue));
}

void TKw_XmlElement::addAttribute(const std::string& AName, int32_t AValue) {
    addAttribute(AName, TValue(AValue));
}

void TKw_XmlElement::addAttribute(const std::string& AName, bool AValue) {
    addAttribute(AName, TValue(AValue));
}

void TKw_XmlElement::addAttribute(const std::string& AName, double AValue) {
    addAttribute(AName, TValue(AValue));
}

void TKw_XmlElement::addAttribute(const std::string& AName, float AValue) {
    addAttribute(AName, TValue(AValue));
}

TKw_XmlAttribute* TKw_XmlElement::findAttribute(const std::string& AName) const {
    return fAttributes ? fAttributes->Find(AName) : nullptr;
}

// The result tells whether the attribute exists, which an empty value alone would not show.
bool TKw_XmlElement::getAttribute(const std::string& AName, TValue& AValue) const {
    const TKw_XmlAttribute* attribute = findAttribute(AName);
    AValue = attribute ? attribute->getValue() : TValue();
    return attribute != nullptr;
}

// The text passes through a typed value on the way, so it can differ from what is stored;
// getAttributeRaw returns it unchanged.
bool TKw_XmlElement::getAttribute(const std::string& AName, std::string& AValue) const {
    TValue value;
    if (!getAttribute(AName, value)) {
        AValue.clear();
        return false;
    }
    AValue = value.IsEmpty() ? std::string() : value.AsString();
    return true;
}

// A missing attribute and an empty one both give 0, but the empty one returns true.
bool TKw_XmlElement::getAttribute(const std::string& AName, int32_t& AValue) const {
    TValue value;
    if (!getAttribute(AName, value)) {
        AValue = 0;
        return false;
    }
    AValue = value.IsEmpty() ? 0 : value.AsInteger();
    return true;
}

bool TKw_XmlElement::getAttribute(const std::string& AName, bool& AValue) const {
    TValue value;
    if (!getAttribute(AName, value)) {
        AValue = false;
        return false;
    }
    AValue = value.IsEmpty() ? false : value.AsBoolean();
    return true;
}

bool TKw_XmlElement::getAttribute(const std::string& AName, double& AValue) const {
    TValue value;
    if (!getAttribute(AName, value)) {
        AValue = 0;
        return false;
    }
    switch (value.Kind()) {
    case tkInteger:
    case tkInt64:
    case tkFloat:
        AValue = value.AsDouble();
        return true;
    case tkString: {
        const TFormatSettings& format = fDocument ? fDocument->format() : EnUsFormatSettings();
        std::string text = value.AsString();
        // The document's format is tried first. If it refuses a text such as "1,5", the commas
        // become dots and "1.5" is tried.
        if (TryStrToFloat(text, AValue, format))
            return true;
        std::replace(text.begin(), text.end(), ',', '.');
        return TryStrToFloat(text, AValue, format);
    }
    default:
        return false;
    }
}

bool TKw_XmlElement::getAttribute(const std::string& AName, float& AValue) const {
    TValue value;
    if (!getAttribute(AName, value)) {
        AValue = 0;
        return false;
    }
    AValue = value.IsEmpty() ? 0.0f : value.AsSingle();
    return true;
}

// Takes the attribute out without freeing it. The namespace table is not touched, so a declaration
// needs removeNamespace as well.
void TKw_XmlElement::removeAttribute(TKw_XmlAttribute* AAttribute) {
    if (fAttributes && AAttribute)
        fAttributes->Take(AAttribute);
}

void TKw_XmlElement::clearAttributes() {
    if (!fAttributes)
        return;
    // Moved to a local, so the element no longer refers to the table while its nodes are being
    // freed.
    const std::unique_ptr<TAttributeTable> table = std::move(fAttributes);
    // Namespace nodes sit in both tables; the namespace table lets go of those about to be freed.
    // One look-up each in a set of the freed ones: asking the table (a scan) for every namespace
    // made freeing an element with many declarations quadratic.
    if (fNamespaces) {
        const std::span<TKw_XmlAttribute* const> freed = table->Span();
        const std::unordered_set<const TKw_XmlAttribute*> going(freed.begin(), freed.end());
        auto remaining = std::make_unique<TNamespaceTable>();
        for (const auto& [prefix, node] : *fNamespaces)
            if (!going.contains(node))
                remaining->AddOrSetValue(prefix, node);
        // Declarations missing from the attribute table stay for clearNamespaces. If there are
        // none, the pointer goes back to null, the sign for no declarations.
        fNamespaces = remaining->IsEmpty() ? nullptr : std::move(remaining);
    }
    for (TKw_XmlAttribute* node : table->Span())
        Free(node);
}

void TKw_XmlElement::addNamespace(TKw_XmlNamespace* ANamespace) {
    if (!fNamespaces) {
        fNamespaces = std::make_unique<TNamespaceTable>();
        // The table lives on the heap.
        if (TKw_XmlArena* own = arena())
            own->setNeedsDestructors();
    }
    const std::string prefix = ANamespace->getQualifiedName();
    TKw_XmlNamespace* replaced = nullptr;
    // The entry may already point at ANamespace, because releaseReplaced handed it over; then
    // nothing was replaced and nothing may be freed.
    if (TKw_XmlNamespace** held = fNamespaces->Find(prefix))
        replaced = *held != ANamespace ? *held : nullptr;
    fNamespaces->AddOrSetValue(prefix, ANamespace);
    // A replaced node that no table holds any more would belong to nobody.
    if (replaced && findAttribute(replaced->tableKey()) != replaced)
        Free(replaced);
}

// Drops the entry if it belongs to this very node; another declaration of the same prefix stays.
// The node is not freed and stays in the attribute table if it is there.
void TKw_XmlElement::removeNamespace(TKw_XmlNamespace* ANamespace) {
    if (!fNamespaces || !ANamespace)
        return;
    const std::string prefix = ANamespace->getQualifiedName();
    TKw_XmlNamespace** held = fNamespaces->Find(prefix);
    if (held && *held == ANamespace)
        fNamespaces->Remove(prefix);
}

// Frees the declarations held in the namespace table, after taking them out of the attribute table
// so that it keeps no pointer to them.
void TKw_XmlElement::clearNamespaces() {
    if (!fNamespaces)
        return;
    const std::unique_ptr<TNamespaceTable> table = std::move(fNamespaces);
    if (fAttributes) {
        // One pass: taking the declarations out one by one moved the rest of the table each time.
        fAttributes->TakeIf([&](const TKw_XmlAttribute* ANode) {
            TKw_XmlNamespace* const* held =
                ANode->kind() == kwNamespace ? table->Find(ANode->getQualifiedName()) : nullptr;
            // Compares the node itself, so a declaration that the namespace table does not hold
            // stays in the attribute table.
            return held && *held == ANode;
        });
        if (fAttributes->IsEmpty())
            fAttributes.reset();
    }
    for (const auto& [prefix, node] : *table)
        Free(node);
}

// Returns the same empty string for a missing and an empty attribute; the overloads returning bool
// tell them apart.
std::string TKw_XmlElement::getAttribute(const std::string& AName) const {
    const TKw_XmlAttribute* attribute = findAttribute(AName);
    if (!attribute)
        return {};
    const TValue value = attribute->getValue();
    return value.IsEmpty() ? std::string() : value.ToString();
}

// Reads the text as a typed value and writes that value back as text, so the stored form can
// differ from AText. setAttributeRaw stores it as given.
void TKw_XmlElement::setAttribute(const std::string& AName, const std::string& AText) {
    const TValue value = fDocument ? fDocument->StringToValue(AText)
                                   : TKw_XmlDocument::StringToValue(AText, EnUsFormatSettings());
    makeAttribute(AName, true)->setValue(value);
}

std::string TKw_XmlElement::getAttributeRaw(const std::string& AName) const {
    const TKw_XmlAttribute* attribute = findAttribute(AName);
    return attribute ? std::string(attribute->getRawValue()) : std::string();
}

void TKw_XmlElement::setAttributeRaw(const std::string& AName, const std::string& AText) {
    makeAttribute(AName, true)->setRawValue(AText);
}

// Looks at this element alone; defined also asks the ancestors.
TKw_XmlNamespace* TKw_XmlElement::getNamespace(const std::string& APrefix) const {
    if (!fNamespaces)
        return nullptr;
    TKw_XmlNamespace* const* held = fNamespaces->Find(APrefix);
    return held ? *held : nullptr;
}

// Starts at the parent, so the element itself is not a candidate. The search ends at the first
// ancestor that is not an element.
TKw_XmlElement* TKw_XmlElement::searchUpwardsForNode(const TClassInfo* AClass) const {
    for (TKw_XmlNode* node = fParent; node; node = node->parent()) {
        auto* element = node->asElement();
        if (!element)
            return nullptr;
        if (element->InheritsFrom(AClass))
            return element;
    }
    return nullptr;
}

// The same walk, comparing names instead of classes.
TKw_XmlElement* TKw_XmlElement::searchUpwardsForNode(const std::string& ATagName) const {
    for (TKw_XmlNode* node = fParent; node; node = node->parent()) {
        auto* element = node->asElement();
        if (!element)
            return nullptr;
        if (element->name() == ATagName)
            return element;
    }
    return nullptr;
}

} // namespace Vantrel
