// The intro screen: every line with both columns is 79 characters, German left, English right.
#include "game/intro_text.h"

#include <string.h>

namespace {

// One less than the console's 80 columns, so a two-column line never fills the last column.
constexpr int kLineWidth = 79;

// `english` is read only when `german` is set.
struct IntroLine {
    const char* german; // nullptr: an empty line
    const char* english;
};

const IntroLine kIntroLines[] = {
    {"Wiesenfund 3D", "Meadowfind 3D"},
    {nullptr, nullptr},
    {"Freie Software unter der MIT-Lizenz", "free software under the MIT licence"},
    {"Ein Spiel der Wiesenfund-Entwickler", "a game by the Wiesenfund developers"},
    {"Bilder und Musik: eigene Werke", "pictures and music: our own work"},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {"TASTATURSTEUERUNG", "KEYBOARD CONTROL"},
    {nullptr, nullptr},
    {"Pfeiltasten = Ansicht drehen", "arrows = turn view"},
    {"Leertaste = vorwaerts", "space = forward"},
    {"r = zurueck", "r = backward"},
    {"ESC = beenden", "ESC = quit"},
    {nullptr, nullptr},
    {"MAUSSTEUERUNG", "MOUSECONTROL"},
    {nullptr, nullptr},
    {"Maus am Fensterrand bewirkt", "mouse at border"},
    {"Drehung in diese Richtung.", "turns view in that direction"},
    {"linke Maustaste = vorwaerts", "left mouse button = forward"},
    {"rechte Maustaste = rueckwaerts", "right mouse button = backward"},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {"VIEL SPASS!", "HAVE FUN!"},
    {nullptr, nullptr},
};

// Line 25 carries no line end: the progress characters follow on it.
constexpr char kInitLine[] = "                           Init ... ";

// Each text is built on its first call and returned unchanged afterwards; an empty first byte
// means it is not built yet. The intro text takes about 1.3 KB of its 4096 bytes.
char introBuffer[4096];
char promptBuffer[256];
char failureBuffer[128];

// Appends the two columns so that the English one ends in column 79.
void appendTwoColumns(char* out, const char* german, const char* english) {
    strcat(out, german);
    // Example: "r = zurueck" (11 characters) and "r = backward" (12) give a gap of 56 spaces, for
    // 79 in all. A pair longer than 79 makes the gap negative, and no spaces are added.
    int gap = kLineWidth - static_cast<int>(strlen(german) + strlen(english));
    char* end = out + strlen(out);
    for (int i = 0; i < gap; ++i) *end++ = ' ';
    *end = 0;
    strcat(out, english);
}

} // namespace

const char* introText() {
    if (introBuffer[0]) return introBuffer;
    for (const IntroLine& line : kIntroLines) {
        if (line.german) appendTwoColumns(introBuffer, line.german, line.english);
        // Every line ends in CR LF, empty lines included, so each line starts at column 0 of the
        // next row of the console.
        strcat(introBuffer, "\r\n");
    }
    strcat(introBuffer, kInitLine);
    return introBuffer;
}

const char* startPromptText() {
    if (promptBuffer[0]) return promptBuffer;
    // Begins with " ok!" so that it completes the "Init ... " line that introText leaves open.
    strcpy(promptBuffer, " ok!\r\n\r\n");
    appendTwoColumns(promptBuffer, "Taste druecken!", "Press a key!");
    strcat(promptBuffer, "\r\n\r\n");
    return promptBuffer;
}

const char* failurePromptLine() {
    if (failureBuffer[0]) return failureBuffer;
    // Has no line ends of its own, unlike the start prompt.
    appendTwoColumns(failureBuffer, "Taste druecken", "Press a key!");
    return failureBuffer;
}
