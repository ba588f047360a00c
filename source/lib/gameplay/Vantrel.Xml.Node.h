// The node classes of the engine's XML object model. One element class serves ordinary elements,
// the XML declaration, the stylesheet instruction, doc-type, CDATA sections and comments, told
// apart by their kind; attributes and namespace declarations are nodes of their own, kept in two
// tables of their element. Values are kept as text; the typed view comes from the document's
// conversion rule (TKw_XmlDocument::StringToValue).
#pragma once

#include "platform/objects/Platform.Classes.h"
#include "platform/objects/Platform.Collections.h"
#include "platform/objects/Platform.Rtti.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Vantrel {

enum TKw_XmlNodeKind : uint8_t {
    kwDefault = 0,    // ordinary element
    kwDocument = 1,   // the XML declaration, root of every tree the engine reads or writes
    kwDocType = 2,    // "DOCTYPE"
    kwStylesheet = 3, // the "xml-stylesheet" instruction
    kwData = 4,       // CDATA section
    kwComment = 5,
    kwAttribute = 6,
    kwNamespace = 7, // a declaration with the prefix "xmlns"
};

class TKw_XmlDocument;
class TKw_StreamWriter;
class TKw_XmlElement;
class TKw_XmlAttribute;
class TKw_XmlNamespace;
class TKw_XmlFastParser;

// Memory for the nodes a document's parser makes, their lists and their texts: large blocks,
// released together with the document, so a loaded tree costs no allocation per node and its
// nodes are freed in one step. Node classes take their memory from the arena current on the
// thread while one is (the document's, while it loads), else from the heap; deleting an arena
// node releases nothing. Nodes made while a document loads therefore live no longer than that
// document. What an arena node is given later (a new text, a longer list) comes from the same
// arena, so a tree of the document's own node classes needs no destructor run to be released.
class TKw_XmlArena {
public:
    TKw_XmlArena() = default;
    ~TKw_XmlArena();
    TKw_XmlArena(const TKw_XmlArena&) = delete;
    TKw_XmlArena& operator=(const TKw_XmlArena&) = delete;

    // Memory aligned for any node object.
    void* Allocate(size_t ASize) {
        const size_t skip = -reinterpret_cast<uintptr_t>(fNext) & 7;
        if (ASize + skip <= fLeft) {
            char* result = fNext + skip;
            fNext = result + ASize;
            fLeft -= ASize + skip;
            return result;
        }
        return refill(ASize);
    }
    // Memory for characters (no alignment).
    void* AllocateBytes(size_t ASize) {
        if (ASize <= fLeft) {
            char* result = fNext;
            fNext += ASize;
            fLeft -= ASize;
            return result;
        }
        return refill(ASize);
    }
    // A copy of the text in the arena; the empty text costs nothing.
    std::string_view Copy(std::string_view AText) {
        const size_t size = AText.size();
        if (size == 0)
            return {};
        fCopiedBytes += size;
        auto* copy = static_cast<char*>(AllocateBytes(size));
        const char* from = AText.data();
        // Names and most values are short: two overlapping fixed-size moves instead of a call.
        if (size >= 8 && size <= 16) {
            std::memcpy(copy, from, 8);
            std::memcpy(copy + size - 8, from + size - 8, 8);
        } else if (size >= 4 && size < 8) {
            std::memcpy(copy, from, 4);
            std::memcpy(copy + size - 4, from + size - 4, 4);
        } else if (size < 4) {
            for (size_t i = 0; i < size; ++i)
                copy[i] = from[i];
        } else {
            std::memcpy(copy, from, size);
        }
        return {copy, size};
    }
    // Memory for a node object of the arena, behind the header that tells the node classes'
    // operator delete it is not the heap's.
    void* NodeMemory(size_t ASize) {
        auto* header = static_cast<TNodeHeader*>(Allocate(sizeof(TNodeHeader) + ASize));
        header->InArena = true;
        return header + 1;
    }

    // Where the arena stands: rewinding to it gives back everything allocated since (nothing
    // made since may be used any more).
    struct TMark {
        size_t Blocks;
        size_t Large;
        size_t LargeBytes;
        char* Next;
        size_t Left;
        uint64_t CopiedBytes;
    };
    TMark mark() const { return {fBlocks.size(), fLarge.size(), fLargeBytes, fNext, fLeft, fCopiedBytes}; }
    void rewind(const TMark& AMark);

    // The memory the arena holds (its blocks and large requests), and the bytes of text copied
    // into it: what cost checks count, since a tree's memory should grow with its text, not with
    // the square of it.
    size_t heldBytes() const;
    uint64_t copiedBytes() const { return fCopiedBytes; }
    // Set once a node of the arena holds something the arena does not release by itself (a node
    // of another class or from the heap, a hash index): the tree is then freed node by node.
    bool needsDestructors() const { return fNeedsDestructors; }
    void setNeedsDestructors() { fNeedsDestructors = true; }

    // Node memory comes from AArena on this thread while the scope lives.
    class TScope {
    public:
        explicit TScope(TKw_XmlArena* AArena);
        ~TScope();
        TScope(const TScope&) = delete;
        TScope& operator=(const TScope&) = delete;

    private:
        TKw_XmlArena* fPrevious;
    };

    // The allocation functions of the node classes: from the arena current on the thread, or
    // from AArena (the heap when null); ReleaseNode frees only what the heap gave.
    static void* AllocateNode(size_t ASize);
    static void* AllocateNode(TKw_XmlArena* AArena, size_t ASize);
    static void ReleaseNode(void* APointer) noexcept;
    // Memory without a header, from AArena or (when null) the heap; ReleaseIn frees it when the
    // heap gave it.
    static void* AllocateIn(TKw_XmlArena* AArena, size_t ASize) {
        return AArena ? AArena->Allocate(ASize) : ::operator new(ASize);
    }
    static void ReleaseIn(TKw_XmlArena* AArena, void* APointer) noexcept {
        if (!AArena)
            ::operator delete(APointer);
    }
    // The arena nodes are made in on this thread now, or null.
    static TKw_XmlArena* current();
    // Frees the blocks released arenas left for the next ones (a bounded number is kept).
    static void ReleaseKept();

private:
    // Every node allocation starts with this header: whether the memory belongs to an arena.
    struct alignas(8) TNodeHeader {
        bool InArena;
    };
    // A fresh block (or, for a large request, memory of its own) and the request from it.
    void* refill(size_t ASize);

    std::vector<void*> fBlocks;
    // Requests too large for a block, and their bytes in all.
    std::vector<void*> fLarge;
    size_t fLargeBytes = 0;
    char* fNext = nullptr;
    size_t fLeft = 0;
    uint64_t fCopiedBytes = 0;
    bool fNeedsDestructors = false;
};

// Entries the node lists and attribute tables of this thread went over one at a time: keys
// compared in a scan, items searched for, and items moved or re-keyed when one is taken out.
// A cost check reads it before and after some work; nothing else depends on it.
uint64_t XmlEntriesVisited();
void CountXmlEntriesVisited(size_t ACount);

// Nodes are made with Platform::Create: the constructor only sets fields, AfterConstruction
// registers the node with its parent element (an element in the child list, an attribute in the
// attribute table, a namespace node in both tables). A node whose parent is null or not an
// element is registered nowhere and belongs to its creator.
class TKw_XmlNode : public Platform::TPersistent {
    PLATFORM_CLASS(TKw_XmlNode, Platform::TPersistent)
public:
    TKw_XmlNode(TKw_XmlDocument* ADocument, TKw_XmlNode* AParent, std::string_view ANamespace,
                std::string_view AName);
    ~TKw_XmlNode() override;
    // Notes whether the node is one of the document's own classes in its document's arena.
    void AfterConstruction() override;

    static void* operator new(size_t ASize) { return TKw_XmlArena::AllocateNode(ASize); }
    static void operator delete(void* APointer) noexcept { TKw_XmlArena::ReleaseNode(APointer); }

    TKw_XmlDocument* document() const { return fDocument; }
    TKw_XmlNode* parent() const { return fParent; }
    void setParent(TKw_XmlNode* AParent) { fParent = AParent; }
    TKw_XmlNodeKind kind() const { return fKind; }
    void setKind(TKw_XmlNodeKind AKind) { fKind = AKind; }
    // The namespace prefix; empty when none. Texts are views of memory the node or its document
    // keeps; they stay valid until the text is set again or the node is freed.
    std::string_view namespacePrefix() const { return fQualified.substr(0, fPrefixSize); }
    void setNamespacePrefix(std::string_view ANamespace) { setQualified(ANamespace, name()); }
    std::string_view name() const { return fPrefixSize ? fQualified.substr(fPrefixSize + 1) : fQualified; }
    void setName(std::string_view AName) { setQualified(namespacePrefix(), AName); }
    // "prefix:name", or the name alone without a prefix, as kept.
    std::string_view qualifiedName() const { return fQualified; }
    bool closed() const { return fClosed; }
    void setClosed(bool AClosed) { fClosed = AClosed; }

    // The stored text through the document's conversion rule.
    virtual Platform::TValue getValue() const;
    // Stores the value as text: floats in the document's number format, date-times as date-time
    // text, everything else in its text form; the empty value as empty text.
    virtual void setValue(const Platform::TValue& AValue);
    virtual std::string_view getRawValue() const { return fValue; }
    virtual void setRawValue(std::string_view AValue);
    void appendRawValue(std::string_view AText);
    // "prefix:name", or the name alone without a prefix.
    virtual std::string getQualifiedName() const;
    // Whether APrefix is declared for this node (here: the parent's answer).
    virtual bool defined(const std::string& APrefix) const;
    // Writes the node's XML text; the base class has none (EAbstractError).
    virtual void toStream(TKw_StreamWriter& AWriter) const;

    // The node as an element (of any element class), else null; no run-time type lookup.
    TKw_XmlElement* asElement();
    const TKw_XmlElement* asElement() const;

    // Both texts equal the node's prefix and local name exactly.
    bool equals(std::string_view ANamespace, std::string_view AName) const {
        return namespacePrefix() == ANamespace && name() == AName;
    }

    // In the arena of its document (else on the heap); with that, of one of the classes the
    // parser makes by default, so freeing the arena is all its release takes.
    bool inArena() const { return fInArena; }
    bool plain() const { return fPlain; }
    // The arena of the node's memory, or null.
    TKw_XmlArena* arena() const;

protected:
    friend class TKw_XmlFastParser;
    // A node the fast parser makes of a default class in its document's arena, its name already
    // in the arena; nothing is registered.
    struct TParsed {};
    TKw_XmlNode(TParsed, TKw_XmlDocument* ADocument, TKw_XmlNode* AParent, std::string_view AQualified,
                uint32_t APrefixSize, TKw_XmlNodeKind AKind) noexcept
        : fDocument(ADocument), fParent(AParent), fQualified(AQualified), fPrefixSize(APrefixSize),
          fKind(AKind), fInArena(true), fPlain(true) {}

    // Sets a text: a copy in the node's arena, else a heap copy the node owns (AOwned says which
    // flag notes that).
    void assign(std::string_view& ASlot, bool& AOwned, std::string_view AText);
    // The non-virtual part of setRawValue.
    void storeValue(std::string_view AValue);
    // Keeps prefix and name as one text.
    void setQualified(std::string_view APrefix, std::string_view AName);

    TKw_XmlDocument* fDocument;
    TKw_XmlNode* fParent;
    // The qualified name; the prefix is its first fPrefixSize characters (none when 0).
    std::string_view fQualified;
    std::string_view fValue;
    uint32_t fPrefixSize = 0;
    TKw_XmlNodeKind fKind = kwDefault;
    bool fClosed : 1 = false;
    // Set by the element class's constructor.
    bool fIsElement : 1 = false;
    bool fInArena : 1 = false;
    bool fPlain : 1 = false;
    // Whether the texts are heap copies of the node's own.
    bool fOwnsName : 1 = false;
    bool fOwnsValue : 1 = false;
};

// A growing array of node pointers whose memory comes from the arena it was made for (else from
// the heap); what an arena gave is released with it.
template <class T> class TKw_XmlPointerArray {
public:
    explicit TKw_XmlPointerArray(TKw_XmlArena* AArena = nullptr) : fArena(AArena) {}
    ~TKw_XmlPointerArray() { TKw_XmlArena::ReleaseIn(fArena, fItems); }
    TKw_XmlPointerArray(const TKw_XmlPointerArray&) = delete;
    TKw_XmlPointerArray& operator=(const TKw_XmlPointerArray&) = delete;

    int Count() const { return fCount; }
    bool IsEmpty() const { return fCount == 0; }
    std::span<T* const> Span() const { return {fItems, static_cast<size_t>(fCount)}; }
    // The index of the item, or -1.
    int IndexOf(const T* AItem) const {
        for (int i = 0; i < fCount; ++i)
            if (fItems[i] == AItem) {
                CountXmlEntriesVisited(static_cast<size_t>(i) + 1);
                return i;
            }
        CountXmlEntriesVisited(static_cast<size_t>(fCount));
        return -1;
    }
    bool Contains(const T* AItem) const { return IndexOf(AItem) >= 0; }

protected:
    T* at(int AIndex) const { return fItems[AIndex]; }
    void set(int AIndex, T* AItem) { fItems[AIndex] = AItem; }
    void append(T* AItem) {
        if (fCount == fCapacity)
            grow();
        fItems[fCount++] = AItem;
    }
    void insertAt(int AIndex, T* AItem) {
        append(AItem);
        CountXmlEntriesVisited(static_cast<size_t>(fCount - 1 - AIndex));
        for (int i = fCount - 1; i > AIndex; --i)
            fItems[i] = fItems[i - 1];
        fItems[AIndex] = AItem;
    }
    T* eraseAt(int AIndex) {
        T* item = fItems[AIndex];
        CountXmlEntriesVisited(static_cast<size_t>(fCount - 1 - AIndex));
        for (int i = AIndex + 1; i < fCount; ++i)
            fItems[i - 1] = fItems[i];
        --fCount;
        return item;
    }
    // Keeps the items for which AKeep is true, in order; the number taken out.
    template <class TKeep> int keepIf(TKeep AKeep) {
        int kept = 0;
        for (int i = 0; i < fCount; ++i)
            if (AKeep(fItems[i]))
                fItems[kept++] = fItems[i];
        CountXmlEntriesVisited(static_cast<size_t>(fCount));
        const int taken = fCount - kept;
        fCount = kept;
        return taken;
    }
    T* popBack() { return fItems[--fCount]; }
    // Takes AItems (ACount of them, memory of the list's arena) as the items of an empty list.
    void adopt(T** AItems, int ACount) {
        fItems = AItems;
        fCount = ACount;
        fCapacity = ACount;
    }
    // Room for ACount items in all (the list is empty).
    void reserveExactly(int ACount) {
        if (ACount > fCapacity)
            resize(ACount);
    }

    TKw_XmlArena* fArena;

private:
    // Most lists of a document hold one or two items.
    void grow() { resize(fCapacity ? fCapacity * 2 : 1); }
    void resize(int capacity) {
        auto** items =
            static_cast<T**>(TKw_XmlArena::AllocateIn(fArena, sizeof(T*) * static_cast<size_t>(capacity)));
        for (int i = 0; i < fCount; ++i)
            items[i] = fItems[i];
        TKw_XmlArena::ReleaseIn(fArena, fItems);
        fItems = items;
        fCapacity = capacity;
    }

    T** fItems = nullptr;
    int fCount = 0;
    int fCapacity = 0;
};

// The child list of an element, in order; it owns its elements, and frees what it removes. An
// application may have elements make a descendant instead (TKw_XmlElement::nodelist_class): Add is
// how every child enters a list, whichever parser reads the document.
class TKw_XmlNodes : public TKw_XmlPointerArray<TKw_XmlElement> {
public:
    explicit TKw_XmlNodes(TKw_XmlArena* AArena = nullptr) : TKw_XmlPointerArray(AArena) {}
    // Frees the children, the last first.
    virtual ~TKw_XmlNodes() { Clear(); }

    // Made in the arena it is given (on the heap without one).
    static void* operator new(size_t ASize, TKw_XmlArena* AArena) {
        return TKw_XmlArena::AllocateIn(AArena, ASize);
    }
    static void operator delete(void* APointer, TKw_XmlArena* AArena) noexcept {
        TKw_XmlArena::ReleaseIn(AArena, APointer);
    }
    static void operator delete(TKw_XmlNodes* AList, std::destroying_delete_t) {
        TKw_XmlArena* arena = AList->fArena;
        AList->~TKw_XmlNodes();
        TKw_XmlArena::ReleaseIn(arena, AList);
    }
    // A list of this class in AArena (the heap when null): the default list class.
    static TKw_XmlNodes* Make(TKw_XmlArena* AArena);

    TKw_XmlElement* const* begin() const { return Span().data(); }
    TKw_XmlElement* const* end() const { return Span().data() + Count(); }
    // EListError when the index is out of range.
    TKw_XmlElement* Items(int AIndex) const;
    TKw_XmlElement* operator[](int AIndex) const { return Items(AIndex); }
    // Appends; returns the new item's index.
    virtual int Add(TKw_XmlElement* AItem);
    // EListError when the index is out of range (Count is allowed).
    void Insert(int AIndex, TKw_XmlElement* AItem);
    // Takes the item at the index out and frees it (EListError when out of range).
    void Delete(int AIndex);
    // Takes the item out and frees it; the index it had, or -1.
    int Remove(TKw_XmlElement* AItem);
    // Takes the item out without freeing it; null when it is not in the list.
    TKw_XmlElement* Extract(TKw_XmlElement* AItem);
    void Clear();

private:
    friend class TKw_XmlFastParser;
};

class TKw_XmlAttribute : public TKw_XmlNode {
    PLATFORM_CLASS(TKw_XmlAttribute, TKw_XmlNode)
public:
    TKw_XmlAttribute(TKw_XmlDocument* ADocument, TKw_XmlNode* AParent, std::string_view ANamespace,
                     std::string_view AName);
    void AfterConstruction() override;
    // ` name="value"`, the value escaped.
    void toStream(TKw_StreamWriter& AWriter) const override;
    // The key under which the element's attribute table holds this node, which is also the name
    // it is written under: the qualified name, after "xmlns:" for a namespace declaration.
    std::string tableKey() const;
    // Whether tableKey() would give AKey (nothing is built for the comparison).
    bool hasTableKey(std::string_view AKey) const;

private:
    friend class TKw_XmlFastParser;
    TKw_XmlAttribute(TParsed, TKw_XmlDocument* ADocument, TKw_XmlElement* AParent,
                     std::string_view AQualified, uint32_t APrefixSize) noexcept;
};

// A namespace declaration `xmlns:prefix="uri"`: its local name is the declared prefix. The
// attribute table keys it as "xmlns:prefix", so an attribute named like the prefix does not
// take its place; the namespace table keys it by the prefix.
class TKw_XmlNamespace : public TKw_XmlAttribute {
    PLATFORM_CLASS(TKw_XmlNamespace, TKw_XmlAttribute)
public:
    TKw_XmlNamespace(TKw_XmlDocument* ADocument, TKw_XmlNode* AParent, std::string_view ANamespace,
                     std::string_view AName);
    void AfterConstruction() override;
    // True when the declared prefix is APrefix.
    bool defined(const std::string& APrefix) const override { return name() == APrefix; }
    // Written like an attribute under its key: ` xmlns:prefix="uri"`.
    void toStream(TKw_StreamWriter& AWriter) const override;
};

// The attribute table of an element: its attribute and namespace nodes in the order they were
// entered, each under its tableKey(). Looked up by comparing keys while the table is small, by a
// hash index of each key's place once it grows, so a name given again finds the node it replaces
// without a scan however many the element holds. It does not own the nodes (the element does).
class TKw_XmlAttributes : public TKw_XmlPointerArray<TKw_XmlAttribute> {
public:
    explicit TKw_XmlAttributes(TKw_XmlArena* AArena = nullptr) : TKw_XmlPointerArray(AArena) {}
    ~TKw_XmlAttributes();

    // Made in the arena it is given (on the heap without one).
    static void* operator new(size_t ASize, TKw_XmlArena* AArena) {
        return TKw_XmlArena::AllocateIn(AArena, ASize);
    }
    static void operator delete(void* APointer, TKw_XmlArena* AArena) noexcept {
        TKw_XmlArena::ReleaseIn(AArena, APointer);
    }
    static void operator delete(TKw_XmlAttributes* ATable, std::destroying_delete_t) {
        TKw_XmlArena* arena = ATable->fArena;
        ATable->~TKw_XmlAttributes();
        TKw_XmlArena::ReleaseIn(arena, ATable);
    }

    // The node entered under the key, or null.
    TKw_XmlAttribute* Find(std::string_view AKey) const;
    bool ContainsKey(std::string_view AKey) const { return Find(AKey) != nullptr; }
    // Enters the node under its key, in the place of a node held under that key (which is
    // returned, unless it is ANode itself), else at the end.
    TKw_XmlAttribute* Put(TKw_XmlAttribute* ANode);
    // Takes the node out; false when the table does not hold it.
    bool Take(TKw_XmlAttribute* ANode);
    // Takes out every node for which ATaken is true, in one pass; the number taken out.
    template <class TTaken> int TakeIf(TTaken ATaken) {
        const int taken = keepIf([&](TKw_XmlAttribute* ANode) { return !ATaken(ANode); });
        if (taken > 0 && fIndex)
            buildIndex();
        return taken;
    }

    // Enumerates pairs of key and node in table order.
    class TIterator {
    public:
        explicit TIterator(TKw_XmlAttribute* const* AAt) : fAt(AAt) {}
        std::pair<std::string, TKw_XmlAttribute*> operator*() const { return {(*fAt)->tableKey(), *fAt}; }
        TIterator& operator++() {
            ++fAt;
            return *this;
        }
        bool operator==(const TIterator& AOther) const = default;

    private:
        TKw_XmlAttribute* const* fAt;
    };
    TIterator begin() const { return TIterator(Span().data()); }
    TIterator end() const { return TIterator(Span().data() + Count()); }

private:
    friend class TKw_XmlFastParser;
    // Past this many nodes, keys are looked up through the index.
    static constexpr int LinearLimit = 8;
    int linearFind(const TKw_XmlAttribute* ANode) const;
    // Makes the index of the nodes held anew (it lives on the heap).
    void buildIndex();
    // The place of the node, or -1: through the index under its key, else by a scan.
    int placeOf(const TKw_XmlAttribute* ANode) const;

    struct TIndex;
    TIndex* fIndex = nullptr;
};

// Makes a child list; see TKw_XmlElement::nodelist_class.
using TKw_XmlNodesClass = TKw_XmlNodes* (*)(TKw_XmlArena* AArena);
template <class T> TKw_XmlNodes* MakeNodeList(TKw_XmlArena* AArena) {
    return new (AArena) T(AArena);
}

class TKw_XmlElement : public TKw_XmlNode {
    PLATFORM_CLASS(TKw_XmlElement, TKw_XmlNode)
public:
    using TAttributeTable = TKw_XmlAttributes;
    using TNamespaceTable = Platform::TDictionary<std::string, TKw_XmlNamespace*>;

    TKw_XmlElement(TKw_XmlDocument* ADocument, TKw_XmlNode* AParent, std::string_view ANamespace,
                   std::string_view AName);
    // Frees the children, then the attributes, then the namespace nodes (each node once).
    ~TKw_XmlElement() override;
    void AfterConstruction() override;

    // Its namespace table, else the parent's answer.
    bool defined(const std::string& APrefix) const override;
    // Raises EKw_XmlStoringError "invalid node kind" for doc-type, attribute and namespace kinds.
    void toStream(TKw_StreamWriter& AWriter) const override;

    // The child list (null until the first child, and again after clear), the tables (null
    // until first needed).
    TKw_XmlNodes* nodes() const { return fNodes.get(); }
    const TAttributeTable* attributes() const { return fAttributes.get(); }
    const TNamespaceTable* namespaces() const { return fNamespaces.get(); }

    virtual void add(TKw_XmlElement* AChild);
    // Takes the child out of the list and frees it.
    virtual void remove(TKw_XmlElement* AChild);
    virtual void clear();
    // The first child whose local name is AName (case-sensitive, prefix ignored).
    virtual TKw_XmlElement* find(std::string_view AName) const;
    // The first child of the class or a descendant.
    virtual TKw_XmlElement* find(const Platform::TClassInfo* AClass) const;

    // Enters the node under its key; a different node under that key is freed.
    virtual void addAttribute(TKw_XmlAttribute* AAttribute);
    // Sets (or makes, with the whole name as local name) the attribute through setValue.
    virtual void addAttribute(const std::string& AName, const Platform::TValue& AValue);
    virtual void addAttribute(const std::string& AName, const std::string& AValue);
    void addAttribute(const std::string& AName, const char* AValue) {
        addAttribute(AName, std::string(AValue));
    }
    virtual void addAttribute(const std::string& AName, int32_t AValue);
    virtual void addAttribute(const std::string& AName, bool AValue);
    virtual void addAttribute(const std::string& AName, double AValue);
    virtual void addAttribute(const std::string& AName, float AValue);

    // Typed reads: true when the attribute exists. The strict forms raise EInvalidCast for a
    // value of another kind; an empty value reads as the type's default.
    virtual bool getAttribute(const std::string& AName, Platform::TValue& AValue) const;
    virtual bool getAttribute(const std::string& AName, std::string& AValue) const;
    virtual bool getAttribute(const std::string& AName, int32_t& AValue) const;
    virtual bool getAttribute(const std::string& AName, bool& AValue) const;
    // Integers and floats as they are; a text parsed as a number (also with "," for "."); any
    // other kind gives false and leaves AValue alone.
    virtual bool getAttribute(const std::string& AName, double& AValue) const;
    virtual bool getAttribute(const std::string& AName, float& AValue) const;

    // Takes the node out of the table without freeing it.
    virtual void removeAttribute(TKw_XmlAttribute* AAttribute);
    virtual void clearAttributes();
    virtual void addNamespace(TKw_XmlNamespace* ANamespace);
    virtual void removeNamespace(TKw_XmlNamespace* ANamespace);
    virtual void clearNamespaces();

    // The `attribute` property: the typed value's text form (007 reads as 7); empty when absent.
    std::string getAttribute(const std::string& AName) const;
    // Stores StringToValue(AText) through setValue (so 007 is stored as 7). A new attribute's
    // name is split at ":" into prefix and local name; a name with ":" that does not give two
    // parts raises EKw_XmlParseError.
    void setAttribute(const std::string& AName, const std::string& AText);
    // The stored text; empty when absent.
    std::string getAttributeRaw(const std::string& AName) const;
    // As setAttribute, the text stored unchanged.
    void setAttributeRaw(const std::string& AName, const std::string& AText);
    TKw_XmlAttribute* findAttribute(const std::string& AName) const;
    TKw_XmlNamespace* getNamespace(const std::string& APrefix) const;

    // The list class an element makes for its children when the first one comes, in the arena it
    // is given (the element's; null: the heap). TKw_XmlNodes by default (TKw_XmlNodes::Make);
    // an application may substitute a descendant, MakeNodeList<TMyNodes>, for the elements made
    // from then on. Set it while no document is being read.
    static TKw_XmlNodesClass nodelist_class;

    // The nearest ancestor that is of the class (or has the local name); the climb stops with
    // null at a missing parent or at an ancestor that is not an element.
    TKw_XmlElement* searchUpwardsForNode(const Platform::TClassInfo* AClass) const;
    TKw_XmlElement* searchUpwardsForNode(const std::string& ATagName) const;

private:
    friend class TKw_XmlFastParser;
    TKw_XmlElement(TParsed, TKw_XmlDocument* ADocument, TKw_XmlElement* AParent, std::string_view AQualified,
                   uint32_t APrefixSize, TKw_XmlNodeKind AKind) noexcept
        : TKw_XmlNode(TParsed{}, ADocument, AParent, AQualified, APrefixSize, AKind) {
        fIsElement = true;
    }

    TKw_XmlAttribute* makeAttribute(const std::string& AName, bool ASplit);
    // The attribute table, made (in the element's arena) when missing.
    TKw_XmlAttributes& attributeTable();
    // Frees a node the attribute table no longer holds because AReplacement took its place;
    // a declaration replaced by another of its prefix gives it its entry in the namespace table.
    void releaseReplaced(TKw_XmlAttribute* AReplaced, TKw_XmlAttribute* AReplacement);

    std::unique_ptr<TKw_XmlNodes> fNodes;
    std::unique_ptr<TAttributeTable> fAttributes;
    std::unique_ptr<TNamespaceTable> fNamespaces;
};

// A new element named AName in AParent's document, appended to AParent's children: what the
// writers of every gameplay file build their trees with.
TKw_XmlElement* NewChildElement(TKw_XmlElement* AParent, const std::string& AName);

inline TKw_XmlElement* TKw_XmlNode::asElement() {
    return fIsElement ? static_cast<TKw_XmlElement*>(this) : nullptr;
}
inline const TKw_XmlElement* TKw_XmlNode::asElement() const {
    return fIsElement ? static_cast<const TKw_XmlElement*>(this) : nullptr;
}

using TKw_XmlNodeClass = const Platform::TClassInfo*;
// How the parser makes every element-like node: the document's element class.
using TKw_XmlElementClass = TKw_XmlElement* (*)(TKw_XmlDocument* ADocument, TKw_XmlNode* AParent,
                                                std::string_view ANamespace, std::string_view AName);

} // namespace Vantrel
