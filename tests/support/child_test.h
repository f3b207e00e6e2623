// Runs the current test again in a child process of this test binary, so that a runner's start-up
// and shutdown in it leave nothing behind for the other tests of the process.
#pragma once
#include "run_process.h"
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace test_support {

// True in the child (marked by `flag`=1 in its environment), which goes on with the test's body.
// In the parent the child runs with the extra environment and the dummy audio driver, its result
// is checked, and false comes back.
inline bool InChildTest(const char* flag, std::vector<std::string> env = {}) {
    if (getenv(flag)) return true;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = '\0';
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    env.push_back(std::string(flag) + "=1");
    env.push_back("SDL_AUDIODRIVER=dummy");
    ProcessResult r = RunProcess(
        self, {std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()}, env);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
    return false;
}

} // namespace test_support
