// Stream volume and pan rules shared by the setters and the mixer's stream step.
#pragma once

// Gains for a pan in -1 ... 1: one side is always exactly 1, as the pan kernel requires.
inline void klaStreamPanGains(float pan, float* left, float* right) {
    *right = pan < 0.0f ? 1.0f + pan : 1.0f;
    *left = pan > 0.0f ? 1.0f - pan : 1.0f;
}
