// When a dead web process is reloaded and when the shell stops: deaths soon after each reload
// count up to the limit, a page that lived long enough starts the count again.
#include "page_recovery.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kelvo::desktop {
namespace {

using Step = PageRecovery::Step;
using std::chrono::seconds;

TEST(PageRecovery, ReloadsUntilThePageKeepsDying) {
    const struct {
        const char* name;
        std::vector<int> deaths; // seconds since the start
        std::vector<Step> expected;
    } rows[] = {
        {"one death", {0}, {Step::Reload}},
        {"dying at once after every reload",
         {0, 1, 2, 3, 4},
         {Step::Reload, Step::Reload, Step::Reload, Step::ShowFailure, Step::Nothing}},
        {"deaths far apart are always reloaded",
         {0, 10, 20, 30, 40, 50},
         {Step::Reload, Step::Reload, Step::Reload, Step::Reload, Step::Reload, Step::Reload}},
        {"a page that lived 10 s starts a new count",
         {0, 9, 18, 28, 29, 30, 31},
         {Step::Reload, Step::Reload, Step::Reload, Step::Reload, Step::Reload, Step::Reload, Step::ShowFailure}},
        {"just under the settling time still counts",
         {0, 9, 18, 27},
         {Step::Reload, Step::Reload, Step::Reload, Step::ShowFailure}},
    };
    for (const auto& row : rows) {
        PageRecovery recovery;
        const auto start = PageRecovery::Clock::time_point{} + seconds(1000);
        std::vector<Step> got;
        for (int at : row.deaths) got.push_back(recovery.on_process_ended(start + seconds(at)));
        EXPECT_EQ(got, row.expected) << row.name;
    }
}

} // namespace
} // namespace kelvo::desktop
