// The engine's console in the game: what the engine prints shows in the intro console and
// reaches standard error too.
#include <gtest/gtest.h>

#include <string>

#include "game/engine_console.h"
#include "game/intro_console.h"

namespace {

TEST(EngineConsole, MessagesShowInTheConsoleAndOnStandardError) {
    const RtConsoleProvider* console = engineConsoleProvider();
    testing::internal::CaptureStdout(); // the terminal stands in while no window is open
    testing::internal::CaptureStderr();
    console->write("!!! pointer value are corrupt !!!");
    console->write("\r\n");
    const std::string errors = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(errors, "!!! pointer value are corrupt !!!\n");

    char line[kConsoleColumns + 1];
    bool shown = false;
    for (int32_t row = 0; row < kConsoleRows; row++) {
        introConsoleRow(row, line);
        if (std::string(line).find("!!! pointer value are corrupt !!!") == 0) shown = true;
    }
    EXPECT_TRUE(shown);
    EXPECT_EQ(console->waitKey, introConsoleWaitKey);
    EXPECT_EQ(console->takeKey, introConsoleTakeKey);
}

} // namespace
