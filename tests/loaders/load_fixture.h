// The engine opened on the test plug-in for loading tests: a scratch working folder and a
// private TMPDIR, both checked and removed after each test.
#pragma once
#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

// The samples of a wave, interleaved in the device format; empty for a bad handle.
std::vector<int16_t> waveSamples(int32_t wave);

class LoadApi : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    void openDevice(int32_t rate, int32_t channels);
    // Nothing but the given names (the test's own inputs) in the working folder.
    void expectOnly(std::vector<std::string> names);
    // Copies an encoded fixture into the working folder; its name there.
    std::string copyIn(const std::string& kind);

    std::string dir, systemTmp, oldCwd, oldTmp;
    bool hadTmp = false;
};
