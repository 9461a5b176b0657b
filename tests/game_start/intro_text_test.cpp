// The intro screen and the prompts, character by character.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/intro_text.h"

namespace {

// Splits only at CRLF, so a bare LF stays inside a line. The rest after the last CRLF is always
// pushed, so "a\r\nb" gives {"a", "b"} and a trailing CRLF would add an empty last entry.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    lines.push_back(text.substr(start));
    return lines;
}

std::string twoColumns(const char* german, int spaces, const char* english) {
    return std::string(german) + std::string(spaces, ' ') + english;
}

TEST(IntroText, HasTwentyFiveLinesEndingBehindInit) {
    std::string text = introText();
    std::vector<std::string> lines = splitLines(text);
    // 25 entries means 24 CRLFs and no CRLF at the end.
    ASSERT_EQ(lines.size(), 25u);
    // 36 characters, the cursor column where the engine's messages continue.
    EXPECT_EQ(lines[24], std::string(27, ' ') + "Init ... ");
    EXPECT_NE(text.substr(text.size() - 2), "\r\n");
    EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1) << "every LF comes after a CR";
}

TEST(IntroText, FixedLinesMatchTheirColumnsExactly) {
    struct Row {
        int line;
        const char* german;
        int spaces;
        const char* english;
    };
    // Line numbers count from 1. In each entry the German text, the gap and the English text add
    // up to 79, e.g. 28 + 33 + 18 for the arrow line.
    const Row rows[] = {
        {1, "Wiesenfund 3D", 53, "Meadowfind 3D"},
        {8, "TASTATURSTEUERUNG", 46, "KEYBOARD CONTROL"},
        {10, "Pfeiltasten = Ansicht drehen", 33, "arrows = turn view"},
        {11, "Leertaste = vorwaerts", 43, "space = forward"},
        {12, "r = zurueck", 56, "r = backward"},
        {13, "ESC = beenden", 56, "ESC = quit"},
        {15, "MAUSSTEUERUNG", 54, "MOUSECONTROL"},
        {17, "Maus am Fensterrand bewirkt", 37, "mouse at border"},
        {18, "Drehung in diese Richtung.", 25, "turns view in that direction"},
        {19, "linke Maustaste = vorwaerts", 25, "left mouse button = forward"},
        {20, "rechte Maustaste = rueckwaerts", 20, "right mouse button = backward"},
        {23, "VIEL SPASS!", 59, "HAVE FUN!"},
    };
    std::vector<std::string> lines = splitLines(introText());
    for (const Row& row : rows) {
        EXPECT_EQ(lines[row.line - 1], twoColumns(row.german, row.spaces, row.english))
            << "line " << row.line;
    }
    for (int empty : {2, 6, 7, 9, 14, 16, 21, 22, 24}) {
        EXPECT_EQ(lines[empty - 1], "") << "line " << empty;
    }
}

TEST(IntroText, LicenceAndCreditLinesAreTwoColumnsOf79) {
    std::vector<std::string> lines = splitLines(introText());
    for (int line : {3, 4, 5}) {
        const std::string& text = lines[line - 1];
        EXPECT_EQ(text.size(), 79u) << "line " << line;
        EXPECT_NE(text[0], ' ') << "German column starts in column 1, line " << line;
        EXPECT_NE(text[78], ' ') << "English column ends in column 79, line " << line;
        EXPECT_NE(text.find("  "), std::string::npos) << "columns apart, line " << line;
    }
    EXPECT_NE(lines[2].find("MIT-Lizenz"), std::string::npos);
    EXPECT_NE(lines[2].find("MIT licence"), std::string::npos);
}

TEST(IntroText, EveryTwoColumnLineIs79Characters) {
    std::vector<std::string> lines = splitLines(introText());
    // Stops before the last line, the 36-character Init line.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (!lines[i].empty()) {
            EXPECT_EQ(lines[i].size(), 79u) << "line " << i + 1;
        }
    }
}

TEST(IntroText, Prompts) {
    // The leading space follows "Init ... 123ABCDEFGHIJK" on the same line; 15 + 52 + 12 = 79.
    EXPECT_EQ(std::string(startPromptText()),
              " ok!\r\n\r\n" + twoColumns("Taste druecken!", 52, "Press a key!") + "\r\n\r\n");
    // This prompt has no "!" after "druecken" and one more space, 14 + 53 + 12 = 79, and no line
    // end of its own.
    EXPECT_EQ(std::string(failurePromptLine()), twoColumns("Taste druecken", 53, "Press a key!"));
}

} // namespace
