// How many capture helpers one user may run: the configuration's limit, and the places that
// count them, held by the process and released with it.
#include "core/sources/HelperLimit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace quillon {
namespace {

TEST(HelperLimit, TheConfigurationSetsTheLimitAndABadValueKeepsTheDefault) {
    const struct {
        const char* Text;
        int Limit;
    } cases[] = {
        {"", DefaultMaxHelpersPerUser},
        {"MaxHelpersPerUser=2\n", 2},
        {"# comment\n\n  MaxHelpersPerUser = 7 \r\n", 7},
        {"MaxHelpersPerUser=2\nMaxHelpersPerUser=3", 3},
        {"#MaxHelpersPerUser=2\n", DefaultMaxHelpersPerUser},
        {"MaxHelpersPerUser=64\n", 64},
        {"MaxHelpersPerUser=65\n", DefaultMaxHelpersPerUser},
        {"MaxHelpersPerUser=0\n", DefaultMaxHelpersPerUser},
        {"MaxHelpersPerUser=-1\n", DefaultMaxHelpersPerUser},
        {"MaxHelpersPerUser=2x\n", DefaultMaxHelpersPerUser},
        {"MaxHelpersPerUser=99999999999\n", DefaultMaxHelpersPerUser},
        {"MaxHelpersPerUserX=2\n", DefaultMaxHelpersPerUser},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MaxHelpersPerUserIn(c.Text), c.Limit) << c.Text;
    EXPECT_EQ(ReadMaxHelpersPerUser("/nonexistent/quillon/capture.conf"), DefaultMaxHelpersPerUser);
}

TEST(HelperLimit, AUserHoldsAtMostTheLimitsPlacesAndAReleasedPlaceIsFreeAgain) {
    // A uid of its own for this run, so no other helper of the machine counts.
    const uid_t user = 2000000000u + static_cast<uid_t>(getpid());
    const uid_t other = user + 1;
    std::string error;
    std::vector<std::unique_ptr<HelperSlot>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(HelperSlot::Take(user, 3, error));
        ASSERT_NE(held.back(), nullptr) << error;
    }
    EXPECT_EQ(HelperSlot::Take(user, 3, error), nullptr);
    EXPECT_EQ(error, TooManyHelpersText(3));
    EXPECT_NE(error.find("at most 3 capture helpers"), std::string::npos);
    error.clear();
    EXPECT_NE(HelperSlot::Take(other, 3, error), nullptr) << "another user has places of its own";
    held[1].reset();
    EXPECT_NE(HelperSlot::Take(user, 3, error), nullptr) << error;
    EXPECT_NE(HelperSlot::Take(0, 1, error), nullptr) << "root is not limited";
}

}  // namespace
}  // namespace quillon
