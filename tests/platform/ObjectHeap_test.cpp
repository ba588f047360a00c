// The object heap: where objects live, how freed blocks come back, and several threads at once.
#include "platform/objects/Platform.Classes.h"
#include "platform/scene3d/Platform.Controls3D.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Platform;

namespace {

// An object of (about) N bytes that can tell whether its bytes were overwritten.
template <size_t N> class TSized : public TObject {
public:
    // Fills every byte with the mark, so that Holds can later find a single byte written by
    // someone else.
    explicit TSized(unsigned char AMark) { std::memset(Bytes, AMark, sizeof Bytes); }
    bool Holds(unsigned char AMark) const {
        for (unsigned char byte : Bytes)
            if (byte != AMark)
                return false;
        return true;
    }
    unsigned char Bytes[N];
};

// The throw leaves a constructor whose block is already taken. No destructor runs for such an
// object; the language only calls the matching operator delete, and that is the path the test
// needs.
class TThrowsInConstructor : public TObject {
public:
    TThrowsInConstructor() { throw std::runtime_error("no"); }
    unsigned char Bytes[500] = {};
};

bool StartsACacheLine(const void* APointer) {
    return reinterpret_cast<uintptr_t>(APointer) % 64 == 0;
}

// Makes and frees objects of several sizes below and above the limit, a few alive at a time.
template <class F> void Churn(int ARounds, unsigned char AMark, F ACheck) {
    // A queue, oldest first. Round 16 makes the 17th object and frees the one from round 0, so
    // from then on blocks go back in the order they were taken, and the size freed (8) is not the
    // size just made (200).
    std::vector<TObject*> alive;
    for (int round = 0; round < ARounds; ++round) {
        TObject* object = nullptr;
        switch (round % 5) {
        case 0:
            object = new TSized<8>(AMark);
            break;
        case 1:
            object = new TSized<200>(AMark);
            break;
        case 2:
            object = new TSized<1000>(AMark);
            break;
        case 3:
            object = new TSized<4000>(AMark);
            break;
        default:
            object = new TSized<9000>(AMark);
            break;
        }
        alive.push_back(object);
        if (alive.size() > 16) {
            ACheck(alive.front());
            delete alive.front();
            alive.erase(alive.begin());
        }
    }
    // Frees the up to 16 objects still queued. The tests compare bytes in use before and after
    // Churn, so it must leave nothing alive.
    for (TObject* object : alive) {
        ACheck(object);
        delete object;
    }
}

// An object of another size gives a null cast and counts as holding. Intact can therefore ask for
// all five sizes in turn, and only the one that matches reads bytes. A size added to Churn must be
// added there too, or its objects pass unread.
template <size_t N> bool HoldsIfSized(const TObject* AObject, unsigned char AMark) {
    const auto* sized = dynamic_cast<const TSized<N>*>(AObject);
    return !sized || sized->Holds(AMark);
}

bool Intact(const TObject* AObject, unsigned char AMark) {
    return HoldsIfSized<8>(AObject, AMark) && HoldsIfSized<200>(AObject, AMark) &&
           HoldsIfSized<1000>(AObject, AMark) && HoldsIfSized<4000>(AObject, AMark) &&
           HoldsIfSized<9000>(AObject, AMark);
}

} // namespace

TEST(ObjectHeap, SceneControlsStartACacheLineAndSoDoPooledObjects) {
    // The hot lines of a 3D control are laid out from a line's start: in every build.
    std::vector<TObjectPtr<TDummy>> controls;
    // The controls stay alive in the vector, so the eight checks see eight different addresses.
    for (int i = 0; i < 8; ++i) {
        controls.push_back(CreateOwned<TDummy>(nullptr));
        EXPECT_TRUE(StartsACacheLine(controls.back().get()));
    }
    if (!TObjectHeap::Pooled())
        GTEST_SKIP() << "this build takes objects from the system heap";
    for (int i = 0; i < 8; ++i) {
        auto* small = new TSized<24>(1);
        EXPECT_TRUE(StartsACacheLine(small));
        delete small;
    }
}

TEST(ObjectHeap, FreedBlocksAreTakenAgainSoMakingAndFreeingDoesNotGrowIt) {
    if (!TObjectHeap::Pooled())
        GTEST_SKIP() << "this build takes objects from the system heap";
    // A baseline rather than zero, as other objects may be alive in the process already.
    const size_t inUse = TObjectHeap::BlockBytesInUse();
    // A first run takes the chunks this pattern of sizes needs. The run fifty times as long after
    // it must then manage with the same chunks.
    Churn(1000, 7, [](const TObject*) {});
    const size_t chunks = TObjectHeap::ChunkBytes();
    Churn(50000, 7, [](const TObject* AObject) { ASSERT_TRUE(Intact(AObject, 7)); });
    EXPECT_EQ(TObjectHeap::ChunkBytes(), chunks) << "blocks freed are taken again";
    EXPECT_EQ(TObjectHeap::BlockBytesInUse(), inUse);

    // A constructor that throws gives its block back.
    EXPECT_THROW(delete new TThrowsInConstructor, std::runtime_error);
    EXPECT_EQ(TObjectHeap::BlockBytesInUse(), inUse);
}

TEST(ObjectHeap, ThreadsMakeAndFreeObjectsTogether) {
    const size_t inUse = TObjectHeap::BlockBytesInUse();
    std::vector<std::thread> threads;
    // One counter for each thread, so no lock is needed; they are read only after the joins.
    std::vector<int> broken(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &broken] {
            // The marks run from 0x40 to 0x43. With one mark for all, a block handed to two
            // threads at once would still look intact.
            const auto mark = static_cast<unsigned char>(0x40 + t);
            Churn(20000, mark, [&](const TObject* AObject) { broken[size_t(t)] += !Intact(AObject, mark); });
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(broken, std::vector<int>(4, 0)) << "no object's bytes were handed to another";
    EXPECT_EQ(TObjectHeap::BlockBytesInUse(), inUse);
}
