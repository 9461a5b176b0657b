/*
 * A console for the tests: the runtime gets it from wfConsoleProvider and calls write, waitKey and
 * takeKey, while the tests read the gathered text, queue key presses and count key waits. One
 * mutex guards the text, the key queue and the wait count, so the runtime and the test may use
 * them from different threads.
 */
#include "fake_console.h"

#include <deque>
#include <mutex>
#include <stdio.h>
#include <string.h>

#include "runtime/console.h"

namespace {

std::mutex lock;
std::string written;
std::deque<std::string> keys;
int keyWaits = 0;

void write(const char* text) {
    std::lock_guard<std::mutex> guard(lock);
    written += text;
}

void waitKey() {
    std::lock_guard<std::mutex> guard(lock);
    ++keyWaits;
    fputs("[waiting for a key]\n", stderr); // visible to death tests
}

int32_t takeKey(char* text, int32_t size) {
    std::lock_guard<std::mutex> guard(lock);
    if (keys.empty() || size < 1) return 0;
    std::string key = keys.front();
    keys.pop_front();
    // The key is cut to size - 1 bytes so that the closing zero fits; for example, a 5-byte key
    // given a 4-byte buffer copies and returns 3.
    int32_t length = static_cast<int32_t>(key.size()) < size - 1 ? key.size() : size - 1;
    memcpy(text, key.data(), static_cast<size_t>(length));
    text[length] = 0;
    return length;
}

const RtConsoleProvider provider = {write, waitKey, takeKey};

} // namespace

// Found by the runtime at run time (the test executables export their symbols).
extern "C" const RtConsoleProvider* wfConsoleProvider(void) {
    return &provider;
}

std::string fakeConsoleText() {
    std::lock_guard<std::mutex> guard(lock);
    return written;
}

void fakeConsoleClear() {
    std::lock_guard<std::mutex> guard(lock);
    written.clear();
}

void fakeConsolePressKey(const char* text) {
    std::lock_guard<std::mutex> guard(lock);
    keys.push_back(text);
}

int fakeConsoleKeyWaits() {
    std::lock_guard<std::mutex> guard(lock);
    return keyWaits;
}
