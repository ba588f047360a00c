// The remembering cast answers as dynamic_cast does for every order of types: after it has
// remembered a type that converts, after one that does not, and for a target whose base part lies
// away from the start of the object.
#include "lib/utils/Vantrel.Utils.Cast.h"

#include <gtest/gtest.h>

namespace {

using Vantrel::KnownTypeCast;

struct TBase {
    virtual ~TBase() = default;
    int Value = 0;
};
struct TTarget : TBase {};
struct TTargetMore : TTarget {};
struct TOther : TBase {};
struct TFront {
    virtual ~TFront() = default;
    double Padding[4] = {};
};
// The base part after another one: the cast from the base moves the pointer back.
struct TShifted : TFront, TTarget {};

template <class TTo> void ExpectLikeTheFullCast(TBase* const (&AObjects)[16]) {
    // Twice round, so that every type follows every other one remembered.
    for (int round = 0; round < 2; ++round)
        for (TBase* object : AObjects) {
            SCOPED_TRACE(object ? typeid(*object).name() : "null");
            EXPECT_EQ(KnownTypeCast<TTo>(object), dynamic_cast<TTo*>(object));
        }
}

TEST(KnownTypeCast, AnswersAsTheFullCastWhateverTypeCameBefore) {
    TTarget target;
    TTargetMore more;
    TOther other;
    TShifted shifted;
    TBase* const objects[16] = {&target,  &other,  &other,   &target, &target, &more, &other,   &more,
                                &shifted, &target, &shifted, &other,  nullptr, &more, &shifted, &other};
    ExpectLikeTheFullCast<TTarget>(objects);
    ExpectLikeTheFullCast<TShifted>(objects);
    ExpectLikeTheFullCast<TTargetMore>(objects);
    TBase* base = &shifted;
    ASSERT_NE(static_cast<void*>(base), static_cast<void*>(&shifted));
    EXPECT_EQ(KnownTypeCast<TShifted>(base), &shifted) << "remembered, and moved back to the object";
}

} // namespace
