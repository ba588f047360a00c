// An ordered list of object pointers that any one item leaves in constant time, wherever it
// stands: each item keeps its place in the list (a field of its own, reached through TSlotOf), an
// item that leaves leaves a hole, and the holes are closed, the places written again, once they are
// as many as the items or before the list is read by index. The last entry is never a hole, so
// the last item and the emptiness of the list are read without closing anything.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Platform {

// TSlotOf: a callable taking a const T* and giving its place field as std::uint32_t&.
template <class T, class TSlotOf> class TSlottedList {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    std::size_t Count() const { return FItems.size() - FHoles; }
    bool Empty() const { return FItems.empty(); }
    T* Last() const { return FItems.empty() ? nullptr : FItems.back(); }
    // By index, the holes closed first.
    T* At(std::size_t AIndex) const {
        Close();
        return FItems[AIndex];
    }
    const std::vector<T*>& Items() const {
        Close();
        return FItems;
    }
    // With its holes (null entries), for a walk that skips them.
    const std::vector<T*>& Entries() const { return FItems; }

    // Where AItem stands among Items() (npos: not listed). Found by its place; an item that is
    // listed elsewhere too (placed in another list without leaving this one) is looked for.
    std::size_t IndexOf(const T* AItem) const {
        const std::size_t at = Find(AItem);
        if (at == npos || FHoles == 0)
            return at;
        Close();
        return TSlotOf{}(AItem);
    }
    bool Contains(const T* AItem) const { return Find(AItem) != npos; }

    void Add(T* AItem) {
        TSlotOf{}(AItem) = static_cast<std::uint32_t>(FItems.size());
        FItems.push_back(AItem);
    }
    // AIndex among Items(), clamped to the end.
    void Insert(std::size_t AIndex, T* AItem) {
        if (AIndex >= Count()) {
            Add(AItem);
            return;
        }
        Close();
        FItems.insert(FItems.begin() + static_cast<std::ptrdiff_t>(AIndex), AItem);
        Renumber(AIndex);
    }
    // False when AItem is not listed.
    bool Remove(const T* AItem) {
        const std::size_t at = Find(AItem);
        if (at == npos)
            return false;
        FItems[at] = nullptr;
        ++FHoles;
        while (!FItems.empty() && !FItems.back()) {
            FItems.pop_back();
            --FHoles;
        }
        if (FHoles > Count())
            Close();
        return true;
    }
    // Moves AItem to AIndex among Items() (clamped).
    void Move(const T* AItem, std::size_t AIndex) {
        const std::size_t from = IndexOf(AItem);
        if (from == npos)
            return;
        T* item = FItems[from];
        FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(from));
        AIndex = std::min(AIndex, FItems.size());
        FItems.insert(FItems.begin() + static_cast<std::ptrdiff_t>(AIndex), item);
        Renumber(std::min(from, AIndex));
    }
    void Clear() {
        FItems.clear();
        FHoles = 0;
    }

private:
    std::size_t Find(const T* AItem) const {
        const std::uint32_t slot = TSlotOf{}(AItem);
        if (slot < FItems.size() && FItems[slot] == AItem)
            return slot;
        const auto at = std::find(FItems.rbegin(), FItems.rend(), AItem);
        return at == FItems.rend() ? npos : static_cast<std::size_t>(FItems.rend() - at) - 1;
    }
    void Close() const {
        if (FHoles == 0)
            return;
        std::erase(FItems, nullptr);
        FHoles = 0;
        Renumber(0);
    }
    void Renumber(std::size_t AFrom) const {
        for (std::size_t i = AFrom; i < FItems.size(); ++i)
            TSlotOf{}(FItems[i]) = static_cast<std::uint32_t>(i);
    }

    mutable std::vector<T*> FItems;
    mutable std::size_t FHoles = 0;
};

} // namespace Platform
