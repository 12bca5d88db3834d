// The time scale belongs to one server state: a state that runs its limits at a tenth of real
// time leaves another state in the same process at the real limits.
#include "../search/search_env.hpp"

namespace kelvo::test {
namespace {

TEST(TimeScale, EachServerStateKeepsItsOwn) {
    SearchEnv real;
    real.use_real_time_limits();
    SearchEnv scaled; // made after `real`: its scale must not reach `real`
    // The site answers after 2 s: past the scaled keyword limit (420 ms), inside the real one (4.2 s).
    for (SearchEnv* env : {&real, &scaled}) {
        env->set_sites({{"a"}});
        FixtureReply late = list_reply(json::array({vod("a1", "星际穿越")}));
        late.delay = std::chrono::milliseconds(2000);
        env->sites.route("/a/api.php", late);
    }

    auto at_real = SearchEnv::body(real.search({{"wd", "星际"}}));
    EXPECT_EQ(at_real["results"].size(), 1u);
    EXPECT_EQ(at_real["failures"], json::array());

    auto at_tenth = SearchEnv::body(scaled.search({{"wd", "星际"}}));
    EXPECT_EQ(at_tenth["results"], json::array());
    EXPECT_EQ(at_tenth["failures"],
              json::array({{{"sourceId", "a"}, {"sourceName", "站点a"}, {"error", "接口返回异常: 请求超时"}}}));
}

} // namespace
} // namespace kelvo::test
