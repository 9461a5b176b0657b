// The game's X connection on a server that resets whenever its last client leaves: other
// programs coming and going must not make a start fail, and a connection the server drops at
// once must not end the process. And when no connection can be made, the reason says what X
// answered.
#include <gtest/gtest.h>

#include "game/x_connection.h"
#include "tests/game_play/xvfb_session.h"

#include <X11/Xlib.h>
#include <atomic>
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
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

// A server that hangs up on every connection it has taken, as a resetting server does with
// those that arrive during its reset. It listens where Xlib looks first for display ":N" on
// Linux, an abstract socket, so it needs no file.
//
// Whether the client's greeting meets the connection closed is a race that the client nearly
// always wins: it looks at the connection and writes at once. The handshake below makes the
// server win it every time: the client's greeting write first says so on a pipe and waits for
// the hang-up, and the server closes the connection once it has heard that.
struct HangUpServer {
    int listener = -1;
    int32_t displayNumber = -1;
    int greetings[2] = {-1, -1};            // the client's word that it is about to write
    std::atomic<int32_t> greetingMissed{0}; // a greeting did not come by writev
    pthread_t thread;
};

// Set in the client process only: the pipe end on which its writes announce themselves.
int announceGreeting = -1;

// Waits for the client's word, a few seconds at most; once one has not come, the server hangs
// up at once from then on.
void awaitGreeting(HangUpServer* server) {
    if (server->greetingMissed.load()) return;
    pollfd word{server->greetings[0], POLLIN, 0};
    char byte = 0;
    if (poll(&word, 1, 5000) == 1 && read(server->greetings[0], &byte, 1) == 1) return;
    server->greetingMissed.store(1);
}

void* hangUpOnEveryone(void* argument) {
    HangUpServer* server = static_cast<HangUpServer*>(argument);
    for (;;) {
        const int connection = accept(server->listener, nullptr, nullptr);
        if (connection < 0) return nullptr; // the listener was shut down
        awaitGreeting(server);
        close(connection);
    }
}

int32_t startHangUpServer(HangUpServer* server) {
    if (pipe(server->greetings) != 0) return 0;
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
    close(server->greetings[0]);
    close(server->greetings[1]);
}

} // namespace

// Xlib writes through writev; in the client this one first announces the write and waits for
// the server to hang up, then writes.
ssize_t writev(int fd, const iovec* vector, int count) {
    if (announceGreeting >= 0) {
        const char byte = 1;
        if (write(announceGreeting, &byte, 1) == 1) {
            pollfd hangUp{fd, POLLRDHUP, 0};
            poll(&hangUp, 1, 5000);
        }
    }
    return syscall(SYS_writev, fd, vector, count);
}

namespace {

// What the attempts in the child came to.
struct AttemptTally {
    int32_t opened;      // taken for an open display
    int32_t brokenPipes; // failed writing to a connection the server had closed
    int32_t attempts;
};

// Every one of these connections is closed before Xlib has written its greeting; that write
// must fail the attempt, not raise SIGPIPE. The attempts run in a child, a fresh process as far
// as signals go, so that a death by signal is seen and named. Each attempt's reason ("Broken
// pipe") tells that it did meet the closed connection: where they do not, the test has shown
// nothing and fails.
TEST(XConnection, ConnectionsDroppedAtOnceFailWithoutEndingTheProcess) {
    constexpr int32_t kAttempts = 100;
    HangUpServer server;
    ASSERT_EQ(startHangUpServer(&server), 1) << "no free abstract socket for a display";
    char name[16];
    snprintf(name, sizeof name, ":%d", server.displayNumber);
    int tallyPipe[2];
    ASSERT_EQ(pipe(tallyPipe), 0);
    const pid_t client = fork();
    ASSERT_GE(client, 0);
    if (client == 0) {
        close(tallyPipe[0]);
        close(server.greetings[0]);
        signal(SIGPIPE, SIG_DFL);
        announceGreeting = server.greetings[1];
        const char* brokenPipe = strerror(EPIPE);
        char why[256] = "";
        AttemptTally tally{0, 0, 0};
        for (; tally.attempts < kAttempts; tally.attempts++) {
            Display* display = openDisplayPatiently(name, 1, 0, why, sizeof why);
            if (display) {
                tally.opened += 1;
            } else if (strstr(why, brokenPipe)) {
                tally.brokenPipes += 1;
            }
        }
        announceGreeting = -1;
        const bool sent = write(tallyPipe[1], &tally, sizeof tally) == sizeof tally;
        _exit(sent ? 0 : 1);
    }
    close(tallyPipe[1]);
    AttemptTally tally{-1, -1, -1};
    const bool told = read(tallyPipe[0], &tally, sizeof tally) == sizeof tally;
    close(tallyPipe[0]);
    int status = 0;
    waitpid(client, &status, 0);
    stopHangUpServer(&server);
    ASSERT_FALSE(WIFSIGNALED(status)) << "the process was ended by signal " << WTERMSIG(status)
                                      << " (" << strsignal(WTERMSIG(status)) << ")";
    ASSERT_TRUE(told) << "the child did not report its attempts";
    printf("%d attempts, %d of them writing to a closed connection\n", tally.attempts,
           tally.brokenPipes);
    EXPECT_EQ(tally.opened, 0) << "a dropped connection was taken for an open display";
    EXPECT_EQ(server.greetingMissed.load(), 0)
        << "a greeting was not written through writev, so the handshake could not hold it";
    EXPECT_EQ(tally.brokenPipes, tally.attempts)
        << "not every attempt wrote to a connection already closed: the case was not tried";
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
