// The game window's title on a real X server: GLUT's Latin-1 WM_NAME and the UTF-8
// _NET_WM_NAME must both read as the same text, "ü" included. Run under Xvfb.
#include <gtest/gtest.h>

#include <GL/freeglut.h>
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <string>

#include "game/window_title.h"

namespace {

// What one window property held: its type atom and its raw bytes, with None and an empty string
// when it could not be read.
struct Property {
    Atom type = None;
    std::string bytes;
};

// Syncs first so the title the game just set is in place, then reads at most 1024 32-bit units
// (4096 bytes) without deleting the property; for these 8-bit title properties count is the byte
// count, so bytes holds exactly the value with no terminator.
Property readProperty(Display* display, Window window, const char* name) {
    Property property;
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XSync(display, False);
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False,
                           AnyPropertyType, &actualType, &format, &count, &after,
                           &data) == Success &&
        data) {
        property.type = actualType;
        property.bytes.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return property;
}

class GameWindowTitle : public ::testing::Test {
  protected:
    // Opens the one GLUT window that every case shares; glutInit needs a writable argc and argv,
    // hence the local array, and rememberGameWindow is called only after glutCreateWindow.
    static void SetUpTestSuite() {
        int argc = 1;
        char name[] = "window_title_xtest";
        char* argv[] = {name, nullptr};
        glutInit(&argc, argv);
        glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_ALPHA | GLUT_DEPTH);
        glutInitWindowSize(320, 200);
        glutCreateWindow("Wiesenfund");
        rememberGameWindow();
    }
};

TEST_F(GameWindowTitle, BothTitlePropertiesReadTheSame) {
    struct Case {
        const char* latin1;
        const char* utf8;
    };
    const Case cases[] = {
        {"0 gefundene Eier!    31 Resteier", "0 gefundene Eier!    31 Resteier"},
        {"Alle Eier gefunden! Frohe Ostern w\xFCnschen Brumo & KWN.",
         "Alle Eier gefunden! Frohe Ostern w\xC3\xBCnschen Brumo & KWN."},
    };
    // The window GLUT created is current, so GLX hands back its connection and X window.
    Display* display = glXGetCurrentDisplay();
    Window window = glXGetCurrentDrawable();
    ASSERT_NE(display, nullptr);
    ASSERT_NE(window, 0u);
    for (const Case& c : cases) {
        // Each case passes its Latin-1 text; only the second case's two forms differ in their
        // bytes.
        SETZETITEL(c.latin1);
        Property wmName = readProperty(display, window, "WM_NAME");
        EXPECT_EQ(wmName.type, XA_STRING);
        EXPECT_EQ(wmName.bytes, c.latin1);
        Property netWmName = readProperty(display, window, "_NET_WM_NAME");
        EXPECT_EQ(netWmName.type, XInternAtom(display, "UTF8_STRING", False));
        EXPECT_EQ(netWmName.bytes, c.utf8);
    }
}

} // namespace
