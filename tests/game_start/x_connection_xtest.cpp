// The game's X connection on a server that resets whenever its last client leaves: other
// programs coming and going must not make a start fail. And when no connection can be made,
// the reason says what X answered.
#include <gtest/gtest.h>

#include "game/x_connection.h"
#include "tests/game_play/xvfb_session.h"

#include <X11/Xlib.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int32_t kStarts = 400;

// A short-lived client after another, as xdotool, xprop or a game that has just quit.
pid_t startChurn(const char* display) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    for (;;) {
        Display* d = XOpenDisplay(display);
        if (d) XCloseDisplay(d);
    }
}

TEST(XConnection, StartsOnAResettingServerWhileOtherClientsComeAndGo) {
    XvfbSession xvfb;
    xvfb.resetWhenIdle = true;
    ASSERT_EQ(startXvfb(&xvfb, 320, 240), 1) << "Xvfb did not start";
    const pid_t churn = startChurn(xvfb.display);
    ASSERT_GT(churn, 0);
    int32_t failures = 0;
    char why[256] = "";
    for (int32_t start = 0; start < kStarts; start++) {
        Display* display =
            openDisplayPatiently(nullptr, kXConnectAttempts, kXConnectPauseMs, why, sizeof why);
        if (!display) {
            failures += 1;
            ADD_FAILURE() << "start " << start << ": " << why;
            continue;
        }
        XCloseDisplay(display);
    }
    kill(churn, SIGKILL);
    waitpid(churn, nullptr, 0);
    stopXvfb(&xvfb);
    EXPECT_EQ(failures, 0);
}

TEST(XConnection, FailureSaysWhatXAnswered) {
    struct Case {
        const char* display; // nullptr: DISPLAY unset
        const char* expected;
    };
    // Display 9999 has no server: no socket to connect to.
    const Case cases[] = {{nullptr, "DISPLAY is not set"},
                          {":9999", "X display \":9999\" answered: "}};
    for (const Case& c : cases) {
        if (c.display) {
            setenv("DISPLAY", c.display, 1);
        } else {
            unsetenv("DISPLAY");
        }
        char why[256] = "";
        EXPECT_EQ(openDisplayPatiently(nullptr, 2, 1, why, sizeof why), nullptr);
        EXPECT_NE(strstr(why, c.expected), nullptr) << why;
        if (c.display) {
            EXPECT_NE(strstr(why, "(2 attempts)"), nullptr) << why;
        }
    }
}

} // namespace
