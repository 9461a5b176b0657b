// Start-up decisions that need no window: the game window's size and the start prompt's key.
#include <gtest/gtest.h>

#include "game/startup_rules.h"
#include "game/window_title.h"

namespace {

TEST(StartupRules, WindowIsHalfTheDesktopRoundedDown) {
    const int32_t cases[][2] = {{1920, 960}, {1080, 540}, {1366, 683}, {767, 383}, {1, 0}};
    for (const auto& c : cases) EXPECT_EQ(halfDesktopSide(c[0]), c[1]) << c[0];
}

TEST(StartupRules, OnlyAFirstCharacterEscQuits) {
    EXPECT_TRUE(isQuitKey("\x1b", 1));
    EXPECT_TRUE(isQuitKey("\x1b[A", 3));
    EXPECT_FALSE(isQuitKey("a", 1));
    EXPECT_FALSE(isQuitKey(" ", 1));
    EXPECT_FALSE(isQuitKey("\xE0H", 2)) << "arrow keys start the game";
    EXPECT_FALSE(isQuitKey("", 0));
    EXPECT_FALSE(isQuitKey("a\x1b", 2));
}

TEST(WindowTitle, Latin1BecomesUtf8) {
    char out[128];
    const char* finalTitle = "Frohe Ostern w\xFCnschen";
    EXPECT_EQ(latin1ToUtf8(finalTitle, out, sizeof out), 22);
    EXPECT_STREQ(out, "Frohe Ostern w\xC3\xBCnschen");
    // A two-byte character that does not fit is left out whole.
    EXPECT_EQ(latin1ToUtf8("ab\xFC", out, 4), 2);
    EXPECT_STREQ(out, "ab");
}

} // namespace
