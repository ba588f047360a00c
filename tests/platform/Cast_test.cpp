#include "platform/objects/Platform.Cast.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Platform;

namespace CastTest {

struct TBase {
    virtual ~TBase() = default;
};
struct TFace {
    virtual ~TFace() = default;
    virtual int Tag() const = 0;
};
struct TPlain : TBase {};
// The interface after the base: a cross cast moves the pointer.
struct TWith : TBase, TFace {
    int Tag() const override { return 1; }
};
struct TDeeper : TWith {
    int Tag() const override { return 2; }
};
// The base after the interface: the base does not start the object.
struct TFaceFirst : TFace, TBase {
    int Tag() const override { return 3; }
};
// Two bases in one object, the second away from its start.
struct TLeft : TBase {};
struct TRight : TBase {};
struct TBoth : TLeft, TFace, TRight {
    int Tag() const override { return 4; }
};
// More types than are remembered at once.
template <int N> struct TMany : TBase {};
template <int N> struct TManyWith : TPlain, TFace {
    int Tag() const override { return 10 + N; }
};

} // namespace CastTest

// Objects of many types, several of each at their own addresses, taken in turns and in runs, some
// through a base that does not start them: each cast gives what dynamic_cast gives, converting or
// not, const or not, whatever was met before.
TEST(RememberedCast, AnswersAsDynamicCastForEveryTypeInAnyOrder) {
    std::vector<std::unique_ptr<CastTest::TBoth>> both;
    std::vector<std::unique_ptr<CastTest::TBase>> owned;
    std::vector<CastTest::TBase*> objects;
    for (int copy = 0; copy < 3; ++copy) {
        for (auto make : std::vector<std::function<CastTest::TBase*()>>{
                 [] { return new CastTest::TPlain; }, [] { return new CastTest::TWith; },
                 [] { return new CastTest::TDeeper; }, [] { return new CastTest::TFaceFirst; },
                 [] { return new CastTest::TMany<1>; }, [] { return new CastTest::TMany<2>; },
                 [] { return new CastTest::TMany<3>; }, [] { return new CastTest::TManyWith<1>; },
                 [] { return new CastTest::TManyWith<2>; }, [] { return new CastTest::TManyWith<3>; }}) {
            owned.emplace_back(make());
            objects.push_back(owned.back().get());
        }
        both.push_back(std::make_unique<CastTest::TBoth>());
        objects.push_back(static_cast<CastTest::TLeft*>(both.back().get()));
        objects.push_back(static_cast<CastTest::TRight*>(both.back().get()));
    }
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < objects.size(); ++i)
        order.push_back(i); // in turns
    for (std::size_t i = 0; i < objects.size(); ++i)
        for (int run = 0; run < 3; ++run)
            order.push_back(i); // in runs
    for (std::size_t i = 0; i < 4 * objects.size(); ++i)
        order.push_back((i * 7919) % objects.size()); // scattered
    for (std::size_t at : order) {
        CastTest::TBase* object = objects[at];
        const CastTest::TBase* constant = object;
        const std::string where = "object " + std::to_string(at) + " " + typeid(*object).name();
        ASSERT_EQ(RememberedCast<CastTest::TFace>(object), dynamic_cast<CastTest::TFace*>(object)) << where;
        ASSERT_EQ(RememberedCast<CastTest::TWith>(object), dynamic_cast<CastTest::TWith*>(object)) << where;
        ASSERT_EQ(RememberedCast<const CastTest::TFace>(constant),
                  dynamic_cast<const CastTest::TFace*>(constant))
            << where;
        ASSERT_EQ(RememberedCast<CastTest::TPlain>(object), dynamic_cast<CastTest::TPlain*>(object)) << where;
        if (CastTest::TFace* face = RememberedCast<CastTest::TFace>(object)) {
            EXPECT_EQ(face->Tag(), dynamic_cast<CastTest::TFace*>(object)->Tag()) << where;
        }
    }
    EXPECT_EQ(RememberedCast<CastTest::TFace>(static_cast<CastTest::TBase*>(nullptr)), nullptr);
}
