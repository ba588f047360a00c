// Which boxes of a scene meet decides where the opaque stage may regroup draws: the grid's answer
// must be every meeting pair exactly once, as comparing every box with every other finds them, for
// grids of equal boxes, boxes that only touch, a ground under them all, boxes of mixed sizes and
// places, flat boxes, a pile at one place and boxes without finite corners.
#include "lib/rendering/Vantrel.DrawList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using Platform::TBoundingBox;
using Vantrel::TBoxMeetings;
using TPairs = std::set<std::pair<std::uint32_t, std::uint32_t>>;

TBoundingBox Box(float AX, float AY, float AZ, float ASide) {
    return {AX, AY, AZ, AX + ASide, AY + ASide, AZ + ASide};
}

TPairs EveryPair(const std::vector<TBoundingBox>& ABoxes) {
    TPairs pairs;
    for (std::uint32_t j = 0; j < ABoxes.size(); ++j)
        for (std::uint32_t i = 0; i < j; ++i) {
            const TBoundingBox& A = ABoxes[i];
            const TBoundingBox& B = ABoxes[j];
            if (A.Left <= B.Right && B.Left <= A.Right && A.Top <= B.Bottom && B.Top <= A.Bottom &&
                A.Near <= B.Far && B.Near <= A.Far)
                pairs.insert({j, i});
        }
    return pairs;
}

TEST(BoxMeetings, EveryMeetingPairOnceAsComparingEveryBoxFindsThem) {
    std::mt19937 random(7);
    const auto uniform = [&](float ALow, float AHigh) {
        return std::uniform_real_distribution<float>(ALow, AHigh)(random);
    };
    struct TCase {
        const char* Name;
        std::vector<TBoundingBox> Boxes;
    };
    std::vector<TCase> cases;
    {
        // 40 x 40 cubes 0.8 wide, 1 apart: no two meet; then 1 wide: each touches its neighbours.
        TCase apart{"a grid of cubes apart", {}}, touching{"a grid of touching cubes", {}};
        for (int i = 0; i < 1600; ++i) {
            apart.Boxes.push_back(Box(float(i % 40), float(i / 40), 0, 0.8f));
            touching.Boxes.push_back(Box(float(i % 40), float(i / 40), 0, 1));
        }
        cases.push_back(apart);
        cases.push_back(touching);
        TCase ground{"the grid on a ground that meets them all", apart.Boxes};
        ground.Boxes.insert(ground.Boxes.begin() + 700, TBoundingBox{-1, -1, 0.5f, 41, 41, 2});
        cases.push_back(ground);
    }
    {
        TCase mixed{"boxes of mixed sizes at random places", {}};
        for (int i = 0; i < 1500; ++i)
            mixed.Boxes.push_back(Box(uniform(-50, 50), uniform(-50, 50), uniform(-5, 5),
                                      i % 100 == 0 ? uniform(5, 40) : uniform(0.1f, 3)));
        cases.push_back(mixed);
    }
    {
        // Flat quads on one plane (no depth), lines, points and a pile of boxes at one place.
        TCase flat{"flat, line and point boxes and a pile", {}};
        for (int i = 0; i < 300; ++i) {
            const float x = uniform(0, 20), y = uniform(0, 20);
            flat.Boxes.push_back({x, y, 0, x + uniform(0, 2), y + uniform(0, 2), 0});
            flat.Boxes.push_back({x, 0, 0, x, 20, 0});
            flat.Boxes.push_back({y, x, 0, y, x, 0});
        }
        for (int i = 0; i < 40; ++i)
            flat.Boxes.push_back(Box(10, 10, 0, 0.5f));
        cases.push_back(flat);
    }
    {
        const float inf = std::numeric_limits<float>::infinity();
        const float nan = std::numeric_limits<float>::quiet_NaN();
        TCase odd{"boxes without finite corners among others", {}};
        for (int i = 0; i < 200; ++i)
            odd.Boxes.push_back(Box(uniform(0, 30), uniform(0, 30), 0, 1));
        odd.Boxes.insert(odd.Boxes.begin() + 50, TBoundingBox{-inf, -inf, -inf, inf, inf, inf});
        odd.Boxes.insert(odd.Boxes.begin() + 120, TBoundingBox{nan, 0, 0, 1, 1, 1});
        odd.Boxes.push_back({0, 0, 0, inf, 1, 1});
        cases.push_back(odd);
    }
    cases.push_back({"no boxes", {}});
    cases.push_back({"one box", {Box(0, 0, 0, 1)}});
    cases.push_back({"two equal boxes", {Box(3, 3, 3, 0), Box(3, 3, 3, 0)}});

    TBoxMeetings meetings; // one finder for all cases, as the draw list keeps one
    std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        meetings.Find(c.Boxes, found);
        const TPairs expected = EveryPair(c.Boxes);
        const TPairs unique(found.begin(), found.end());
        EXPECT_EQ(unique.size(), found.size()) << "a pair reported twice";
        EXPECT_EQ(unique, expected);
        if (std::string(c.Name) == "a grid of cubes apart") {
            EXPECT_TRUE(found.empty());
        }
        if (std::string(c.Name) == "a grid of touching cubes") {
            // Each inner cube touches eight neighbours (corners count): 2 x 39 x 40 + 2 x 39 x 39.
            EXPECT_EQ(found.size(), std::size_t(2 * 39 * 40 + 2 * 39 * 39));
        }
    }
}

} // namespace
