// The game's X connection on a server that resets whenever its last client leaves: other
// programs coming and going must not make a start fail, and a connection the server drops at
// once must not end the process. And when no connection can be made, the reason says what X
// answered.
#include <gtest/gtest.h>

#include "game/x_connection.h"
#include "tests/game_play/xvfb_session.h"

#include <X11/Xlib.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int32_t kStarts = 400;

// A short-lived client after another, as xdotool, xprop or a game that has just quit.
// It ends with the test, also when the test dies, so that it cannot hold the test's output
// open and leave the runner waiting.
pid_t startChurn(const char* display) {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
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

// A server that hangs up on every connection as soon as it has taken it, as a resetting server
// does with those that arrive during its reset. It listens where Xlib looks first for display
// ":N" on Linux, an abstract socket, so it needs no file.
struct HangUpServer {
    int listener = -1;
    int32_t displayNumber = -1;
    pthread_t thread;
};

void* hangUpOnEveryone(void* argument) {
    const HangUpServer* server = static_cast<const HangUpServer*>(argument);
    for (;;) {
        const int connection = accept(server->listener, nullptr, nullptr);
        if (connection < 0) return nullptr; // the listener was shut down
        close(connection);
    }
}

int32_t startHangUpServer(HangUpServer* server) {
    for (int32_t number = 700; number < 800; number++) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0) return 0;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const int length = snprintf(address.sun_path + 1, sizeof address.sun_path - 1,
                                    "/tmp/.X11-unix/X%d", number);
        const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 && listen(fd, 64) == 0) {
            server->listener = fd;
            server->displayNumber = number;
            return pthread_create(&server->thread, nullptr, hangUpOnEveryone, server) == 0;
        }
        close(fd);
    }
    return 0;
}

void stopHangUpServer(HangUpServer* server) {
    shutdown(server->listener, SHUT_RDWR);
    pthread_join(server->thread, nullptr);
    close(server->listener);
}

// Some of these connections are closed before Xlib has written its greeting; that write must
// fail the attempt, not raise SIGPIPE. The attempts run in a child, a fresh process as far as
// signals go, so that a death by signal is seen and named.
TEST(XConnection, ConnectionsDroppedAtOnceFailWithoutEndingTheProcess) {
    constexpr int32_t kAttempts = 3000;
    HangUpServer server;
    ASSERT_EQ(startHangUpServer(&server), 1) << "no free abstract socket for a display";
    char name[16];
    snprintf(name, sizeof name, ":%d", server.displayNumber);
    const pid_t client = fork();
    ASSERT_GE(client, 0);
    if (client == 0) {
        signal(SIGPIPE, SIG_DFL);
        char why[256] = "";
        int32_t opened = 0;
        for (int32_t attempt = 0; attempt < kAttempts; attempt++) {
            Display* display = openDisplayPatiently(name, 1, 0, why, sizeof why);
            if (display) opened += 1;
        }
        _exit(opened == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(client, &status, 0);
    stopHangUpServer(&server);
    ASSERT_FALSE(WIFSIGNALED(status)) << "the process was ended by signal " << WTERMSIG(status)
                                      << " (" << strsignal(WTERMSIG(status)) << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a dropped connection was taken for an open display";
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
