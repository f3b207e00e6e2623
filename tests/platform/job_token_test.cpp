// Task tokens of the job pool: jobs that follow a token wait until its creator released it and
// every job holding it has run; misuse of a token is refused or logged, never a crash.
#include "Platform/Job.h"
#include <atomic>
#include <gtest/gtest.h>
#include <vector>

namespace {

std::atomic<int> s_Done{0};
std::atomic<int> s_SeenByFollower{-1};

void Work(void*) {
    ++s_Done;
}

void Follower(void*) {
    s_SeenByFollower = s_Done.load();
}

TEST(JobTokens, AFollowerRunsAfterTheTokenIsReleasedAndItsJobsHaveRun) {
    s_Done = 0;
    s_SeenByFollower = -1;
    int64_t token = Job_CreateTaskToken();
    for (int i = 0; i < 8; ++i)
        ASSERT_GE(Job_Submit(Work, nullptr, token), 0);
    ASSERT_GE(Job_Submit(Follower, nullptr, -1, token), 0);
    Job_WaitIdle();
    EXPECT_EQ(s_SeenByFollower.load(), -1) << "held back while the creator keeps its reference";
    Job_ReleaseTaskToken(token);
    Job_WaitIdle();
    EXPECT_EQ(s_SeenByFollower.load(), 8);
}

TEST(JobTokens, UnknownTokensAreRefusedAndAReleasedTokenCannotBeReleasedAgain) {
    int64_t token = Job_CreateTaskToken();
    Job_ReleaseTaskToken(token);
    EXPECT_EQ(Job_Submit(Work, nullptr, token), -1) << "a token without references is gone";
    EXPECT_EQ(Job_Submit(Work, nullptr, INT64_MAX), -1);
    Job_ReleaseTaskToken(token); // logged, nothing else
    Job_ReleaseTaskToken(-5);
    // Following a token that no longer exists runs at once.
    s_SeenByFollower = -1;
    s_Done = 3;
    EXPECT_GE(Job_Submit(Follower, nullptr, -1, token), 0);
    Job_WaitIdle();
    EXPECT_EQ(s_SeenByFollower.load(), 3);
}

} // namespace
