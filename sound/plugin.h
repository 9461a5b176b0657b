/* The record an output plug-in shares with the sound engine, and the plug-in's entry points.
 * Output plug-ins are built against this header alone; its layout is fixed. */
#ifndef KLA_PLUGIN_H
#define KLA_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct PlugInRecord;
typedef void (*KLA_FILLBUFFER)(struct PlugInRecord* record);

typedef struct PlugInRecord {
    void* library;   /* dlopen handle, engine */
    void* plugError; /* entry addresses, engine */
    void* plugIsAny;
    void* plugInit;
    void* plugStart;
    void* plugStop;
    void* plugExit;
    uint8_t pluginPrivate[8];  /* never touched by the engine */
    KLA_FILLBUFFER fillBuffer; /* the mixer, engine */
    char plugName[64];         /* zero-terminated, plug-in */
    char deviceName[64];       /* zero-terminated, plug-in */
    int32_t frameSize;         /* bytes per sample frame, plug-in */
    int32_t frames;            /* frames per buffer, engine, plug-in may change */
    int32_t buffers;           /* device buffers, engine, plug-in may change */
    int32_t bufferSize;        /* bytes per buffer, plug-in */
    void* buffer;              /* the buffer to fill next, plug-in */
    int32_t pluginPrivateInt;  /* never touched by the engine */
    int32_t rate;              /* Hz, engine, plug-in may change */
    int32_t bits;              /* 16, engine */
    int32_t channels;          /* 1 or 2, engine, plug-in may change */
    int32_t isSigned;          /* plug-in */
    int32_t plugArgument;      /* engine, passed through */
} PlugInRecord;

#if defined(__x86_64__)
#ifdef __cplusplus
#include <cstddef>
#define KLA_PLUGIN_ASSERT static_assert
#else
#include <stddef.h>
#define KLA_PLUGIN_ASSERT _Static_assert
#endif
KLA_PLUGIN_ASSERT(offsetof(PlugInRecord, library) == 0, "layout");
KLA_PLUGIN_ASSERT(offsetof(PlugInRecord, plugError) == 8, "layout");
KLA_PLUGIN_ASSERT(offsetof(PlugInRecord, plugExit) == 48, "layout");
KLA_PLUGIN_ASSERT(offsetof(PlugInRecord, pluginPrivate) == 56, "layout");
KLA_PLUGIN_ASSERT(offsetof(PlugInRecord, fillBuffer) == 64, "layout");
KLA_PLUGIN_ASSERT(offsetof(PlugInRecord, plugName) == 72, "layout");
KLA_PLUGIN_ASSERT(offsetof(PlugInRecord, deviceName) == 136, "layout");
KLA_PLUGIN_ASSERT(offsetof(PlugInRecord, frameSize) == 200, "layout");
KLA_PLUGIN_ASSERT(offsetof(PlugInRecord, frames) == 204, "layout");
KLA_PLUGIN_ASSERT(offsetof(PlugInRecord, buffers) == 208, "layout");
KLA_PLUGIN_ASSERT(offsetof(PlugInRecord, bufferSize) == 212, "layout");
KLA_PLUGIN_ASSERT(offsetof(PlugInRecord, buffer) == 216, "layout");
KLA_PLUGIN_ASSERT(offsetof(PlugInRecord, pluginPrivateInt) == 224, "layout");
KLA_PLUGIN_ASSERT(offsetof(PlugInRecord, rate) == 228, "layout");
KLA_PLUGIN_ASSERT(offsetof(PlugInRecord, bits) == 232, "layout");
KLA_PLUGIN_ASSERT(offsetof(PlugInRecord, channels) == 236, "layout");
KLA_PLUGIN_ASSERT(offsetof(PlugInRecord, isSigned) == 240, "layout");
KLA_PLUGIN_ASSERT(offsetof(PlugInRecord, plugArgument) == 244, "layout");
KLA_PLUGIN_ASSERT(sizeof(PlugInRecord) == 248, "layout");
#undef KLA_PLUGIN_ASSERT
#endif

/* Entry points every output plug-in exports. */
#if defined(__GNUC__)
#define PLUG_API __attribute__((visibility("default")))
#else
#define PLUG_API
#endif
typedef int32_t (*PLUG_ISANY_FN)(PlugInRecord* record);
typedef int32_t (*PLUG_INIT_FN)(PlugInRecord* record);
typedef int32_t (*PLUG_START_FN)(void);
typedef int32_t (*PLUG_STOP_FN)(void);
typedef int32_t (*PLUG_EXIT_FN)(void);
typedef const char* (*PLUG_ERROR_FN)(void);

PLUG_API int32_t PLUG_ISANY(PlugInRecord* record);
PLUG_API int32_t PLUG_INIT(PlugInRecord* record);
PLUG_API int32_t PLUG_START(void);
PLUG_API int32_t PLUG_STOP(void);
PLUG_API int32_t PLUG_EXIT(void);
PLUG_API const char* PLUG_ERROR(void);

#ifdef __cplusplus
}
#endif

#endif
