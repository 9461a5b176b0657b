// What the intro console shows after printing.
#include <gtest/gtest.h>

#include <string>

#include "game/console_grid.h"
#include "game/intro_text.h"

namespace {

// Trims trailing spaces; on an all-blank row find_last_not_of gives npos, npos + 1 wraps to 0, and
// the result is "".
std::string row(const ConsoleGrid& grid, int index) {
    std::string text(grid.cells[index], kConsoleColumns);
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST(ConsoleGrid, CrLfStartsTheNextLineAndCrAloneReturns) {
    ConsoleGrid grid;
    consoleGridClear(grid);
    EXPECT_EQ(consoleGridWrite(grid, "abc\r\ndef"), 0x3u);
    EXPECT_EQ(row(grid, 0), "abc");
    EXPECT_EQ(row(grid, 1), "def");
    // A bare CR goes back to column 0 of the same row, so X overwrites the 'd' of "def".
    consoleGridWrite(grid, "\rX");
    EXPECT_EQ(row(grid, 1), "Xef");
    EXPECT_EQ(grid.row, 1);
    EXPECT_EQ(grid.column, 1);
}

TEST(ConsoleGrid, FullLineWrapsOnlyWhenMoreFollows) {
    ConsoleGrid grid;
    consoleGridClear(grid);
    std::string eighty(80, 'x');
    // The 80 x's fill row 0 exactly, and the CRLF that follows must not leave an empty row 1.
    consoleGridWrite(grid, (eighty + "\r\nnext").c_str());
    EXPECT_EQ(row(grid, 0), eighty);
    EXPECT_EQ(row(grid, 1), "next") << "no empty line after a full one";
    // 82 characters: 80 fill row 2 and "yz" wraps onto row 3.
    consoleGridWrite(grid, ("\r\n" + eighty + "yz").c_str());
    EXPECT_EQ(row(grid, 2), eighty);
    EXPECT_EQ(row(grid, 3), "yz");
}

TEST(ConsoleGrid, PrintingBelowTheLastRowScrolls) {
    ConsoleGrid grid;
    consoleGridClear(grid);
    for (int i = 0; i < 31; ++i)
        consoleGridWrite(grid, ("line " + std::to_string(i) + "\r\n").c_str());
    EXPECT_EQ(row(grid, 0), "line 2");
    EXPECT_EQ(row(grid, 28), "line 30");
    EXPECT_EQ(row(grid, 29), "");
    EXPECT_EQ(grid.row, 29);
}

TEST(ConsoleGrid, ControlCharactersAreNotDrawn) {
    ConsoleGrid grid;
    consoleGridClear(grid);
    // BEL, TAB and DEL leave no cell and do not move the cursor, so 'b' lands right after 'a'.
    consoleGridWrite(grid, "a\x07\tb\x7f");
    EXPECT_EQ(row(grid, 0), "ab");
}

TEST(ConsoleGrid, StartUpScreenLandsOnItsLines) {
    ConsoleGrid grid;
    consoleGridClear(grid);
    consoleGridWrite(grid, introText());
    // The intro ends without a CRLF after "Init ... ": 27 spaces plus 9 characters is column 36 on
    // row 24.
    EXPECT_EQ(grid.row, 24);
    EXPECT_EQ(grid.column, 36);
    consoleGridWrite(grid, "123ABCDEFGHIJK");
    // The prompt starts with " ok!" on the Init row, leaves row 25 blank, puts the key prompt on
    // row 26, and its final two CRLFs put the cursor at row 28, column 0.
    consoleGridWrite(grid, startPromptText());
    EXPECT_EQ(row(grid, 0), "Wiesenfund 3D" + std::string(53, ' ') + "Meadowfind 3D");
    EXPECT_EQ(row(grid, 24), std::string(27, ' ') + "Init ... 123ABCDEFGHIJK ok!");
    EXPECT_EQ(row(grid, 25), "");
    EXPECT_EQ(row(grid, 26), "Taste druecken!" + std::string(52, ' ') + "Press a key!");
    EXPECT_EQ(grid.row, 28);
    EXPECT_EQ(grid.column, 0);
}

TEST(ConsoleGrid, FailedEngineStartFitsBelowTheIntro) {
    ConsoleGrid grid;
    consoleGridClear(grid);
    consoleGridWrite(grid, introText());
    // The error text continues the Init row; its CRLFs move the rest to the rows below.
    consoleGridWrite(grid, "Error: kla_Init() !\r\nno sound device\r\n");
    consoleGridWrite(grid, failurePromptLine());
    consoleGridWrite(grid, "\r\n");
    EXPECT_EQ(row(grid, 0), "Wiesenfund 3D" + std::string(53, ' ') + "Meadowfind 3D");
    EXPECT_EQ(row(grid, 24), std::string(27, ' ') + "Init ... Error: kla_Init() !");
    EXPECT_EQ(row(grid, 25), "no sound device");
    EXPECT_EQ(row(grid, 26), std::string(failurePromptLine()));
}

} // namespace
