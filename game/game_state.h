// The game's one global record, and the scene table. Both live for the whole process and are
// touched only on the main thread.
#pragma once
#include <stdint.h>

struct GameState {
    // Viewer: rotate by pitch about x, then by yaw about y, then translate by (camX, camY, camZ).
    float camX = 0.0f;
    float camY = -1.65f;
    float camZ = -3.0f;
    float pitch = 10.0f; // degrees; positive tilts the view downward
    float yaw = 0.0f;    // degrees; 0 looks along -z, 90 along +x

    // Control gains, set by every new hunt, cleared when the finale begins.
    float pitchGain = 0.0f;
    float yawGain = 0.0f;
    float walkStep = 0.0f;

    // Pointer and buttons.
    int32_t pointerX = 0;
    int32_t pointerY = 0;
    int32_t pointerInside = 0;
    int32_t walking = 0;
    int32_t lastButton = 0;

    // Hunt and finale.
    // Eggs still hidden minus one: 30 at the start of a hunt, -1 when all 31 eggs are found
    // (so it stays >= 0 while a find leaves eggs to hunt).
    int32_t eggCounter = 0;
    int32_t finaleActive = 0;
    float flightStep = 0.0f;
    float flightT = 1.0f;
    float flightOffsetX = 0.0f;
    float flightOffsetZ = 0.0f;
    float flightOffsetPitch = 0.0f;
    float flightOffsetYaw = 0.0f;
    int32_t finaleSound = 0;

    // Sound engine handles.
    int32_t backgroundSound = 0;
    int32_t eggFoundWave = 0;
    int32_t finaleWave = 0;

    // Texture names.
    uint32_t texNarzise4 = 0;
    uint32_t texBuntei = 0;
    uint32_t texGras2 = 0;
    uint32_t texTux = 0;
    uint32_t texKroBl = 0;
    uint32_t texTulpe = 0;
    uint32_t texTulpe2 = 0;
    uint32_t texNadeln = 0;
    uint32_t texMauer = 0;
    uint32_t texHase = 0;
    uint32_t texOstern = 0;

    // Window and projection.
    int32_t windowWidth = 0;
    int32_t windowHeight = 0;
    float nearPlane = 0.1f;
    float frustumHalf = 0.02f;

    // Light and progress data.
    float lightAmbient[4] = {-0.15f, -0.15f, -0.15f, 0.0f};
    float lightDiffuse[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float lightPosition[4] = {1.0f, 0.0f, 1.0f, 1.0f};
    uint8_t soundProgressChar = '1';
    uint8_t textureProgressChar = 'A';
};

extern GameState game;

// One placed object of the garden; its kind follows from its index in `objects`.
struct SceneObject {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float red = 1.0f;
    float green = 1.0f;
    float blue = 1.0f;
    float size = 0.0f; // 0 = absent: neither drawn nor found
    float angleX = 0.0f;
    float angleY = 0.0f;
    float angleZ = 0.0f;
    uint32_t texture = 0;
    int32_t drawn = 0;
};
static_assert(sizeof(SceneObject) == 48, "twelve 4-byte fields");

constexpr int kSceneObjectCount = 372;
extern SceneObject objects[kSceneObjectCount];
