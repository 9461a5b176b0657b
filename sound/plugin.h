/* libkla output plug-ins: the record a plug-in shares with the engine, and its entry points.
 *
 * An output plug-in is a shared library named libplug-alsa.so, libplug-dsp.so or
 * libplug-arts.so in the engine's plug-in folder (see kla.h, "Plug-ins"); a plug-in is built
 * against this header alone. It exports the six PLUG_ functions below with C linkage (and may
 * export the optional ones at the end of the call order) and plays
 * 16-bit signed samples that the engine mixes on the plug-in's own thread.
 *
 * Call order (all entry points but fillBuffer are called on the program's controlling thread):
 *   1. PLUG_ISANY(record) once, right after dlopen: return 1 if the plug-in can work on this
 *      machine (its library loaded, a device or server may exist), else 0 and keep a reason
 *      for PLUG_ERROR. `record` is a TEMPORARY record that the engine copies afterwards:
 *      do not keep its address. Keep it quick and leave no device open.
 *   2. PLUG_INIT(record) at KLA_INIT: open the device for the format in the record (rate,
 *      bits, channels, buffers, frames), change those fields to what the device takes, fill
 *      in frameSize, bufferSize, isSigned, plugName and deviceName, and KEEP this record's
 *      address: it stays valid and at the same place until PLUG_EXIT. Return 1 on success;
 *      on 0 the engine tries the next plug-in and will not call START, STOP or EXIT. The
 *      format must be one the engine mixes: bits 16, channels 1 or 2, frameSize 2 × channels,
 *      bufferSize at least 4 and a multiple of frameSize, rate above 0; otherwise the engine
 *      calls PLUG_EXIT at once and tries the next plug-in.
 *   3. PLUG_START(): start playback and return 1. From then on, on a thread of the plug-in's
 *      own, for every device buffer: point record->buffer at bufferSize writable bytes and
 *      call record->fillBuffer(record); the engine writes bufferSize bytes of samples
 *      (interleaved left, right on two channels) into it; hand them to the device. Call it at
 *      the device's pace (never much faster than real time), one call at a time. The engine's
 *      fillBuffer never waits for a lock, file or allocation of the program's threads (unless
 *      the program's own callbacks, which it calls, do).
 *   4. PLUG_STOP(): stop calling fillBuffer; return 1 once it is no longer called (after the
 *      call in progress has returned). PLUG_STOP may be called from INSIDE fillBuffer (a
 *      program's callback calling KLA_STOP): then it must not wait for its own thread; ask
 *      the thread to end after the current buffer, return 1, and collect the thread at the
 *      next START, STOP or EXIT. START and STOP may alternate any number of times; STOP may
 *      come without a START before it (the engine stops unconditionally before re-opening).
 *   5. PLUG_EXIT(): stop if still running, close the device, free what INIT took. Its result
 *      is ignored. The next KLA_INIT calls PLUG_INIT again (without a new ISANY) or, after
 *      KLA_EXIT, loads the plug-in anew from ISANY on; the library itself stays loaded.
 *   PLUG_ERROR() may be called at any time after loading, also after a failed ISANY or INIT.
 * STOP and EXIT are expected to return within about a second however the device behaves, and
 * must never block forever on a device or server that has stopped answering; INIT should give
 * up on a device that does not answer within a few seconds.
 * When the device goes away while playing, a plug-in should keep calling fillBuffer at the
 * device's pace by the clock (so the program's sounds and counters go on), try to open the
 * same device with the same format again in the background at a modest rate, and resume
 * output when it opens (only with the format it had: PLUG_ERROR says why when a device comes
 * back with another). fillBuffer may be called while no device is open; its output is then
 * discarded. The shipped plug-ins do so, and START returns 1 whenever their device is open.
 * The engine learns of an outage only through PLUG_DEVICESTATE, where the plug-in has it.
 *
 * Optional entry points. The engine looks each up with dlsym after a successful ISANY; a
 * plug-in without them loads and plays as above, and is listed with its default device only.
 *   PLUG_DEVICES(found, context) at any time after ISANY, on the controlling thread, also while
 *      playing (it must not touch the open device): call found(context, name, description)
 *      once for each output device the plug-in could open now, then return how many. name is
 *      what PLUG_SETDEVICE takes (without the engine's prefix, see kla.h, "Devices");
 *      description is for people. Both texts only need to live until found returns. -1 with
 *      a reason for PLUG_ERROR when the plug-in cannot tell. Quick: at most about a second.
 *   PLUG_SETDEVICE(name) before PLUG_INIT, on the controlling thread: the device the next
 *      PLUG_INIT opens; null or "" means the plug-in's default (its environment variable, if
 *      set, else its own default). A name is outside input: accept only names of devices the
 *      plug-in lists or would list, never one that steers a path, a file or a command beyond
 *      choosing the device. 1 = accepted; 0 = refused, with a reason for PLUG_ERROR, and the
 *      previous choice is kept.
 *   PLUG_DEVICESTATE(lost) at any time after ISANY, on any thread but the plug-in's own, and
 *      returns at once: a counter that rises whenever the plug-in sees its list of devices or
 *      the state of its open device change (added, removed, the system's default changed, the
 *      open device lost or back). It never falls while the process lives. Sets *lost (when not
 *      null) to 1 while the open device is lost and fillBuffer runs by the clock, else 0.
 *   PLUG_REALTIME() between a successful PLUG_INIT and PLUG_EXIT, on the controlling thread,
 *      and returns at once: how the thread that calls fillBuffer is scheduled, as it was set
 *      up before PLUG_INIT returned: PLUG_REALTIME_NONE (normal priority), PLUG_REALTIME_OWN
 *      (real-time by the process's own right: root, or RLIMIT_RTPRIO) or PLUG_REALTIME_RTKIT
 *      (real-time granted by rtkit, the desktop's real-time service). The engine hands it on
 *      through KLA_GET_PLUGREALTIME; without it the engine cannot tell.
 *   PLUG_UNDERRUNS() and PLUG_LATENCY() between a successful PLUG_INIT and PLUG_EXIT, from
 *      any thread (also from inside fillBuffer), and return at once. PLUG_UNDERRUNS: the times
 *      the device ran out of samples since PLUG_INIT, a count that only rises (a device lost
 *      and opened again keeps counting); -1 when the device cannot tell. PLUG_LATENCY: seconds
 *      from the mixing of the last buffer handed over to the moment its last sample leaves
 *      the device, as the device last reported it, including the time the buffer waited
 *      between fillBuffer and the device; negative while unknown (before the device plays,
 *      or when it cannot tell). The engine hands them on through KLA_GET_UNDERRUNS and
 *      KLA_GET_LATENCY; without them it reports them unknown.
 *
 * Record fields: who writes them.
 *   engine   written by the engine before the call named; the plug-in reads them.
 *   plug-in  written by the plug-in in PLUG_INIT (or as noted); the engine reads them.
 * All int fields are int32, samples are 16-bit signed, native byte order. */
#ifndef KLA_PLUGIN_H
#define KLA_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct PlugInRecord;
typedef void (*KLA_FILLBUFFER)(struct PlugInRecord* record);

typedef struct PlugInRecord {
    void* library;   /* engine: the dlopen handle of this plug-in */
    void* plugError; /* engine: addresses of the six entry points */
    void* plugIsAny;
    void* plugInit;
    void* plugStart;
    void* plugStop;
    void* plugExit;
    uint8_t pluginPrivate[8];  /* plug-in: free for the plug-in's use; engine never touches */
    KLA_FILLBUFFER fillBuffer; /* engine, before INIT: the mixer; call with this record */
    char plugName[64];         /* plug-in, INIT: short name, e.g. "ALSA"; zero-terminated */
    char deviceName[64];       /* plug-in, INIT: device opened, e.g. "default"; zero-term. */
    int32_t frameSize;         /* plug-in, INIT: bytes per frame, 2 * channels */
    int32_t frames;            /* engine, before INIT: frames per buffer; plug-in may change */
    int32_t buffers;           /* engine, before INIT: device buffers; plug-in may change */
    int32_t bufferSize;        /* plug-in, INIT: bytes per fillBuffer call (frames * frameSize);
                                  at least 4, a multiple of frameSize, fixed until EXIT */
    void* buffer;              /* plug-in, before each fillBuffer: bufferSize bytes to fill */
    int32_t pluginPrivateInt;  /* plug-in: free for the plug-in's use; engine never touches */
    int32_t rate;              /* engine, before INIT: Hz asked for; plug-in may change */
    int32_t bits;              /* engine, before INIT: always 16 */
    int32_t channels;          /* engine, before INIT: the caller's value, unchecked; the
                                  plug-in must leave 1 or 2 */
    int32_t isSigned;          /* plug-in, INIT: 1 (the engine's samples are signed) */
    int32_t plugArgument;      /* engine, before INIT: the last argument of KLA_INIT, passed
                                  through unchanged; meaning is the plug-in's (the shipped
                                  ones ignore it; programs pass -1) */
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

/* Entry points every output plug-in exports (declared with default visibility, C linkage).
 *   PLUG_ISANY  1 = usable on this machine (see the call order above). The record is temporary.
 *   PLUG_INIT   1 = device open, record filled in; keep the record's address.
 *   PLUG_START  1 = playing: fillBuffer is (or will shortly be) called on the plug-in's thread.
 *   PLUG_STOP   1 = fillBuffer is no longer called (or, from inside fillBuffer, will not be
 *               after the current call); anything else = still running.
 *   PLUG_EXIT   closes the device; result ignored.
 *   PLUG_ERROR  the last error as a zero-terminated text, readable at least until the next
 *               entry point is called (the engine copies it at once); null reads as "". */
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

/* The optional entry points (see the call order above); a plug-in may export any of them. */
#define PLUG_REALTIME_NONE 0
#define PLUG_REALTIME_OWN 1
#define PLUG_REALTIME_RTKIT 2
typedef int32_t (*PLUG_REALTIME_FN)(void);
typedef int32_t (*PLUG_UNDERRUNS_FN)(void);
typedef double (*PLUG_LATENCY_FN)(void);

PLUG_API int32_t PLUG_REALTIME(void);
PLUG_API int32_t PLUG_UNDERRUNS(void);
PLUG_API double PLUG_LATENCY(void);

typedef void (*PLUG_DEVICE_FOUND)(void* context, const char* name, const char* description);
typedef int32_t (*PLUG_DEVICES_FN)(PLUG_DEVICE_FOUND found, void* context);
typedef int32_t (*PLUG_SETDEVICE_FN)(const char* name);
typedef int32_t (*PLUG_DEVICESTATE_FN)(int32_t* lost);

PLUG_API int32_t PLUG_DEVICES(PLUG_DEVICE_FOUND found, void* context);
PLUG_API int32_t PLUG_SETDEVICE(const char* name);
PLUG_API int32_t PLUG_DEVICESTATE(int32_t* lost);

#ifdef __cplusplus
}
#endif

#endif
