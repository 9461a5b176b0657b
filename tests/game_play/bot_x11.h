// What the hunt bot sees of the X display: windows, their titles, their pixels; and the X
// events it sends through xdotool.
#pragma once
#include <X11/Xlib.h>
#include <stdint.h>
#include <string>
#include <vector>

// The top-level window whose WM_NAME is exactly `name`, 0 if there is none.
Window findWindowNamed(Display* display, const char* name);
// Polls until such a window exists; 0 on time-out.
Window waitForWindowNamed(Display* display, const char* name, int32_t timeoutMs);
// The window's WM_NAME as raw bytes (Latin-1) and its _NET_WM_NAME (UTF-8).
std::string windowName(Display* display, Window window);
std::string windowUtf8Name(Display* display, Window window);
// Polls until WM_NAME equals `expected`; returns 1, or 0 on time-out (last seen in *seen).
int32_t waitForWindowName(Display* display, Window window, const std::string& expected,
                          int32_t timeoutMs, std::string* seen);
// Waits until the window's title has been written `writes` more times (the game writes it
// once a timer tick, after the frames before it were drawn). 1 on success.
int32_t waitForTitleWrites(Display* display, Window window, int32_t writes, int32_t timeoutMs);

struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels; // 0xRRGGBB
};
int32_t grabWindow(Display* display, Window window, Picture* picture);
// Share of pixels whose colour differs by more than `tolerance` in any channel.
double differingShare(const Picture& a, const Picture& b, int32_t tolerance);
// Writes the picture as a PNG (through ImageMagick); 1 on success.
int32_t savePicture(const Picture& picture, const std::string& path);

// xdotool commands; each returns 1 on success.
int32_t sendKeys(const char* key, int32_t count);
int32_t focusWindow(Window window);
int32_t movePointer(int32_t x, int32_t y);
int32_t pressButton(int32_t button);
int32_t releaseButton(int32_t button);
