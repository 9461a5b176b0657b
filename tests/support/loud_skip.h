// Skips that cannot hide in CI. A test that cannot run its real check on this machine calls
// WF_SKIP(reason): on a developer's machine it is skipped as usual; where CI is set (CI=true)
// it fails instead, unless its name is on the short list of allowed skips in tests/README.md.
// Link the target wf_loud_skip. Shell tests use tests/support/loud_skip.sh the same way.
#pragma once
#include <gtest/gtest.h>

#include <string>

// True when a skip of the test with this name ("Suite.Name", as GoogleTest prints it) must
// fail: CI is set and no pattern on the README's list matches the name. Also writes why.
bool wfSkipMustFail(const std::string& name, std::string* why);

// The running test's full name.
inline std::string wfCurrentTestName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + "." + info->name() : std::string();
}

// Skips the running test with the reason, or fails it in CI (see above). Returns from the
// calling function, like GTEST_SKIP.
#define WF_SKIP(reason)                                                                            \
    do {                                                                                           \
        const std::string wfSkipReason_ = (reason);                                                \
        std::string wfSkipWhy_;                                                                    \
        if (wfSkipMustFail(wfCurrentTestName(), &wfSkipWhy_))                                      \
            GTEST_FAIL() << "could not run its check: " << wfSkipReason_ << " (" << wfSkipWhy_     \
                         << ")";                                                                   \
        GTEST_SKIP() << wfSkipReason_;                                                             \
    } while (0)
