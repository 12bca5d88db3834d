// Outside programs started by the cache routes: what the child inherits.
#include "common/process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <pthread.h>

namespace kelvo::server {
namespace {

// The server's threads block SIGINT and SIGTERM for sigwait, and a parent may ignore SIGPIPE;
// neither may reach the folder chooser or the file manager it starts.
TEST(RunCapturingOutput, ChildStartsWithNoSignalBlockedOrIgnored) {
    sigset_t stop, before;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &stop, &before), 0);
    auto old_pipe = std::signal(SIGPIPE, SIG_IGN);

    auto out = run_capturing_output({"grep", "-E", "^Sig(Blk|Ign):", "/proc/self/status"});

    std::signal(SIGPIPE, old_pipe);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ASSERT_TRUE(out) << out.error();
    // Masks in hex, bit n-1 for signal n; only the standard signals 1..31 are ours to judge (the C
    // library keeps its own real-time signals 32 and 33 ignored in every child it starts).
    unsigned long long blocked = 0, ignored = 0;
    ASSERT_EQ(std::sscanf(out->c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blocked, &ignored), 2) << *out;
    EXPECT_EQ(blocked, 0u) << *out;
    EXPECT_EQ(ignored & 0x7FFFFFFFu, 0u) << *out;
}

} // namespace
} // namespace kelvo::server
