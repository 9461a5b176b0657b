/*
 * Reads the X display through Xlib and drives it through the xdotool and convert tools, each run
 * by runTool with a one-minute limit. Window lookup and name waits poll on the monotonic clock.
 * waitForTitleWrites instead counts PropertyNotify events, so only title writes made after it
 * starts are counted. Grabbed pictures are kept row by row as 0xRRGGBB values, compared channel by
 * channel, and saved through a temporary PPM file.
 */
#include "tests/game_play/bot_x11.h"

#include "tests/game_play/bot_process.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

namespace {

constexpr int32_t kToolTimeoutMs = 60000;
// Larger key counts are split into commands of at most this many keys, so each command line stays
// bounded.
constexpr int32_t kKeysPerCommand = 200;

double nowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

void sleepMs(int32_t ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

std::string windowId(Window window) {
    char text[32];
    snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(window));
    return text;
}

// Returning 0 drops the error instead of letting Xlib's default handler end the program.
int32_t ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

} // namespace

Window findWindowNamed(Display* display, const char* name) {
    // A window can vanish between XQueryTree and XFetchName; with errors ignored, that window just
    // reads as an empty name.
    XErrorHandler previous = XSetErrorHandler(reinterpret_cast<XErrorHandler>(ignoreErrors));
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    // Only the root's direct children are searched. XQueryTree also writes the root window back
    // into root.
    if (XQueryTree(display, root, &root, &parent, &children, &count)) {
        // The first match in XQueryTree's order (bottom-most first) wins.
        for (unsigned int i = 0; i < count && !found; i++) {
            if (windowName(display, children[i]) == name) found = children[i];
        }
        if (children) XFree(children);
    }
    XSetErrorHandler(previous);
    return found;
}

Window waitForWindowNamed(Display* display, const char* name, int32_t timeoutMs) {
    const double deadline = nowMs() + timeoutMs;
    for (;;) {
        if (Window window = findWindowNamed(display, name)) return window;
        if (nowMs() > deadline) return 0;
        sleepMs(20);
    }
}

std::string windowName(Display* display, Window window) {
    char* name = nullptr;
    std::string result;
    // An unset or unreadable WM_NAME gives an empty string, which looks the same as an empty
    // title.
    if (XFetchName(display, window, &name) && name) {
        result = name;
        XFree(name);
    }
    return result;
}

std::string windowUtf8Name(Display* display, Window window) {
    const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string result;
    // Reads up to 1024 32-bit units of the property, of any type. items counts elements, so for
    // 8-bit data it is the byte count.
    if (XGetWindowProperty(display, window, netWmName, 0, 1024, False, AnyPropertyType, &type,
                           &format, &items, &after, &data) == Success &&
        data) {
        result.assign(reinterpret_cast<char*>(data), items);
        XFree(data);
    }
    return result;
}

int32_t waitForWindowName(Display* display, Window window, const std::string& expected,
                          int32_t timeoutMs, std::string* seen) {
    const double deadline = nowMs() + timeoutMs;
    for (;;) {
        const std::string name = windowName(display, window);
        // *seen holds the last name read, so a caller that timed out can report what the title
        // was.
        if (seen) *seen = name;
        if (name == expected) return 1;
        if (nowMs() > deadline) return 0;
        sleepMs(5);
    }
}

int32_t waitForTitleWrites(Display* display, Window window, int32_t writes, int32_t timeoutMs) {
    // Selecting PropertyChangeMask and syncing before the deadline starts makes the server report
    // each later title change; writes made before this call are never counted.
    XSelectInput(display, window, PropertyChangeMask);
    XSync(display, False);
    const double deadline = nowMs() + timeoutMs;
    int32_t seen = 0;
    while (seen < writes) {
        // Drains every queued event and counts only WM_NAME changes on this window; all other
        // events are thrown away.
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == PropertyNotify && event.xproperty.window == window &&
                event.xproperty.atom == XA_WM_NAME) {
                seen += 1;
            }
        }
        // Checked before the deadline, so a count reached in the last drain still returns 1.
        if (seen >= writes) break;
        if (nowMs() > deadline) return 0;
        sleepMs(2);
    }
    return 1;
}

int32_t grabWindow(Display* display, Window window, Picture* picture) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return 0;
    XImage* image =
        XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    // On failure, *picture is left unchanged.
    if (!image) return 0;
    picture->width = attributes.width;
    picture->height = attributes.height;
    picture->pixels.resize(static_cast<size_t>(attributes.width) * attributes.height);
    for (int32_t y = 0; y < attributes.height; y++) {
        for (int32_t x = 0; x < attributes.width; x++) {
            // Masking to the low 24 bits drops any padding byte and gives the 0xRRGGBB form that
            // Picture holds.
            picture->pixels[static_cast<size_t>(y) * attributes.width + x] =
                static_cast<uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF);
        }
    }
    XDestroyImage(image);
    return 1;
}

double differingShare(const Picture& a, const Picture& b, int32_t tolerance) {
    // Pictures of different sizes, or an empty first picture, count as entirely different (1.0).
    if (a.width != b.width || a.height != b.height || a.pixels.empty()) return 1.0;
    size_t differing = 0;
    for (size_t i = 0; i < a.pixels.size(); i++) {
        // A pixel counts once, at its first channel beyond tolerance; e.g. with tolerance 8,
        // 0x102030 against 0x10203A differs (10 > 8) but against 0x102038 does not.
        for (int32_t shift = 0; shift < 24; shift += 8) {
            const int32_t ca = (a.pixels[i] >> shift) & 0xFF;
            const int32_t cb = (b.pixels[i] >> shift) & 0xFF;
            if (abs(ca - cb) > tolerance) {
                differing += 1;
                break;
            }
        }
    }
    return static_cast<double>(differing) / a.pixels.size();
}

int32_t savePicture(const Picture& picture, const std::string& path) {
    // Pixels are written as a binary PPM (P6) next to the target. convert turns it into the format
    // named by path's suffix, and the PPM is removed whether or not that worked.
    const std::string ppm = path + ".ppm";
    FILE* file = fopen(ppm.c_str(), "wb");
    if (!file) return 0;
    fprintf(file, "P6\n%d %d\n255\n", picture.width, picture.height);
    for (uint32_t pixel : picture.pixels) {
        const unsigned char rgb[3] = {static_cast<unsigned char>(pixel >> 16),
                                      static_cast<unsigned char>(pixel >> 8),
                                      static_cast<unsigned char>(pixel)};
        fwrite(rgb, 1, 3, file);
    }
    fclose(file);
    const char* argv[] = {"convert", ppm.c_str(), path.c_str(), nullptr};
    const int32_t converted = runTool(argv, kToolTimeoutMs) == 0;
    remove(ppm.c_str());
    return converted;
}

int32_t sendKeys(const char* key, int32_t count) {
    while (count > 0) {
        // e.g. a count of 450 runs three commands of 200, 200 and 50 keys, 1 ms apart. The first
        // command that fails stops the rest and returns 0.
        const int32_t now = count < kKeysPerCommand ? count : kKeysPerCommand;
        std::vector<const char*> argv = {"xdotool", "key", "--delay", "1"};
        for (int32_t i = 0; i < now; i++) argv.push_back(key);
        // execvp needs the argument list to end with null.
        argv.push_back(nullptr);
        if (runTool(argv.data(), kToolTimeoutMs) != 0) return 0;
        count -= now;
    }
    return 1;
}

int32_t focusWindow(Window window) {
    const std::string id = windowId(window);
    // The window id is passed in decimal, as windowId formats it.
    const char* argv[] = {"xdotool", "windowfocus", "--sync", id.c_str(), nullptr};
    return runTool(argv, kToolTimeoutMs) == 0;
}

int32_t movePointer(int32_t x, int32_t y) {
    const std::string xs = std::to_string(x), ys = std::to_string(y);
    const char* argv[] = {"xdotool", "mousemove", "--sync", xs.c_str(), ys.c_str(), nullptr};
    return runTool(argv, kToolTimeoutMs) == 0;
}

int32_t pressButton(int32_t button) {
    const std::string b = std::to_string(button);
    // Press and release are separate commands, so a caller can hold a button while it moves the
    // pointer.
    const char* argv[] = {"xdotool", "mousedown", b.c_str(), nullptr};
    return runTool(argv, kToolTimeoutMs) == 0;
}

int32_t releaseButton(int32_t button) {
    const std::string b = std::to_string(button);
    const char* argv[] = {"xdotool", "mouseup", b.c_str(), nullptr};
    return runTool(argv, kToolTimeoutMs) == 0;
}
