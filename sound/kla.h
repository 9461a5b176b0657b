/* The sound engine's public C interface. Every function here is exported from libkla.so;
 * nothing else is. Unless a comment says otherwise a function returns 1 on success and 0 on
 * failure, and hands results back through out-pointers. */
#ifndef KLA_H
#define KLA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KLA_API __attribute__((visibility("default")))
#else
#define KLA_API
#endif

/* Callbacks get (buffer, channel count, frames) and may change the samples in place. */
typedef void (*KLA_CALLBACK)(void* buffer, int32_t channels, int32_t frames);

/* ---- Life cycle, plug-ins, queries and master settings ---------------------------------- */
KLA_API int32_t KLA_INIT(int32_t rate, int32_t channels, int32_t buffers, int32_t frames,
                         int32_t plugArgument);
KLA_API int32_t KLA_START(void);
KLA_API int32_t KLA_STOP(void);
KLA_API int32_t KLA_EXIT(void);

KLA_API const char* KLA_GET_PLUGPATH(void);
KLA_API int32_t KLA_SET_PLUGPATH(const char* path);
KLA_API int32_t KLA_GET_NUMOFPLUGOUTS(void);
KLA_API const char* KLA_GET_PLUGNAME(void);
KLA_API const char* KLA_GET_PLUGDEVICE(void);
KLA_API const char* KLA_GET_PLUGERROR(void);
KLA_API int32_t KLA_GET_PLUGRATE(void);
KLA_API int32_t KLA_GET_PLUGBITS(void);
KLA_API int32_t KLA_GET_PLUGCHANNELS(void);
KLA_API int32_t KLA_GET_PLUGBUFFERS(void);
KLA_API int32_t KLA_GET_PLUGBUFFERSIZE(void);
KLA_API int32_t KLA_GET_PLUGFRAMES(void);
KLA_API int32_t KLA_GET_PLUGFRAMESIZE(void);
KLA_API int32_t KLA_GET_PLUGSIGNED(void);
KLA_API int32_t KLA_GET_PLUGRUNNING(void);

KLA_API int32_t KLA_GET_PLAYINGSOUNDS(void);
KLA_API int32_t KLA_GET_PLAYINGSTREAMS(void);
KLA_API int32_t KLA_GET_PLAYEDBYTES(void);
KLA_API int32_t KLA_GET_PLAYEDSAMPLES(void);
KLA_API double KLA_GET_PLAYTIME(void);

KLA_API int32_t KLA_SET_MASTERVOLUME(float volume);
KLA_API int32_t KLA_GET_MASTERVOLUME(float* volume);
KLA_API int32_t KLA_SET_MAXCHANNELS(int32_t channels);
KLA_API int32_t KLA_GET_MAXCHANNELS(int32_t* channels);
KLA_API int32_t KLA_SET_MASTERCALLBACK(KLA_CALLBACK callback);
KLA_API int32_t KLA_ENABLE_MASTERCALLBACK(void);
KLA_API int32_t KLA_DISABLE_MASTERCALLBACK(void);

KLA_API double KLA_RAD2DEG(double x);
KLA_API double KLA_DEG2RAD(double x);
KLA_API float KLA_VOLUME_2_DB(float volume);
KLA_API float KLA_DB_2_VOLUME(float db);
KLA_API double KLA_POW(double x, double y);
KLA_API int32_t KLA_GET_KEYCODE(void);

/* ---- Waves and sounds --------------------------------------------------------------------- */
KLA_API int32_t KLA_CREATE_WAVE(int32_t frames, int32_t* wave, void** data);
KLA_API int32_t KLA_DESTROY_WAVE(int32_t* wave);
KLA_API int32_t KLA_GET_WAVELENGTH(int32_t wave, int32_t* milliseconds);
KLA_API int32_t KLA_GET_WAVEPOINTERS(int32_t wave, void** start, void** end, int32_t* channels);

KLA_API int32_t KLA_PLAY_WAVE(int32_t wave, int32_t loops, float speed, float volume, float pan,
                              int32_t* sound);
KLA_API int32_t KLA_CREATE_SOUND(int32_t wave, int32_t* sound);
KLA_API int32_t KLA_PLAY_SOUND(int32_t sound, int32_t loops);
KLA_API int32_t KLA_DESTROY_SOUND(int32_t* sound);
KLA_API int32_t KLA_GET_SOUNDLENGTH(int32_t sound, int32_t* milliseconds);
KLA_API int32_t KLA_GET_SOUNDPOINTERS(int32_t sound, void** start, void** position, void** end);
KLA_API int32_t KLA_SET_SOUNDPOINTERS(int32_t sound, void* start, void* position, void* end);
KLA_API int32_t KLA_SET_SOUNDSPEED(int32_t sound, float speed);
KLA_API int32_t KLA_GET_SOUNDSPEED(int32_t sound, float* speed);
KLA_API int32_t KLA_SET_SOUNDVOLUME(int32_t sound, float volume);
KLA_API int32_t KLA_GET_SOUNDVOLUME(int32_t sound, float* volume);
KLA_API int32_t KLA_SET_SOUNDPAN(int32_t sound, float pan);
KLA_API int32_t KLA_GET_SOUNDPAN(int32_t sound, float* pan);
KLA_API int32_t KLA_SET_SOUNDLOOPS(int32_t sound, int32_t loops);
KLA_API int32_t KLA_GET_SOUNDLOOPS(int32_t sound, int32_t* loops);
KLA_API int32_t KLA_SET_SOUNDMUTED(int32_t sound, int32_t muted);
KLA_API int32_t KLA_GET_SOUNDMUTED(int32_t sound, int32_t* muted);
KLA_API int32_t KLA_SET_SOUNDPAUSED(int32_t sound, int32_t paused);
KLA_API int32_t KLA_GET_SOUNDPAUSED(int32_t sound, int32_t* paused);
KLA_API int32_t KLA_SET_SOUNDCALLBACK(int32_t sound, KLA_CALLBACK callback);
KLA_API int32_t KLA_ENABLE_SOUNDCALLBACK(int32_t sound);
KLA_API int32_t KLA_DISABLE_SOUNDCALLBACK(int32_t sound);

/* ---- Master filter and pitch shift -------------------------------------------------------- */
KLA_API int32_t KLA_SET_MASTERFILTER(int32_t index, float centre, float gainDb, float octaves,
                                     int32_t enabled);
KLA_API int32_t KLA_ENABLE_MASTERFILTER(int32_t index);
KLA_API int32_t KLA_DISABLE_MASTERFILTER(int32_t index);
KLA_API void KLA_PITCHSHIFT(void* dst, const void* src, float pitch, int32_t frames);

/* ---- Loading sound files ------------------------------------------------------------------ */
KLA_API int32_t KLA_LOAD_WAVFILE(const char* fileName, int32_t* wave);
/* A null or empty tmpFileName picks the automatic temporary file name. */
KLA_API int32_t KLA_LOAD_MP3FILE(const char* fileName, int32_t* wave, const char* tmpFileName);
KLA_API int32_t KLA_LOAD_OGGFILE(const char* fileName, int32_t* wave, const char* tmpFileName);

/* ---- MP3 streams -------------------------------------------------------------------------- */
KLA_API int32_t KLA_CREATE_MP3STREAM(const char* fileName);
KLA_API int32_t KLA_PLAY_MP3STREAM(float volume, float pan);
KLA_API int32_t KLA_END_MP3STREAM(void);
KLA_API int32_t KLA_SET_STREAMVOLUME(float volume);
KLA_API int32_t KLA_GET_STREAMVOLUME(float* volume);
KLA_API int32_t KLA_SET_STREAMPAN(float pan);
KLA_API int32_t KLA_GET_STREAMPAN(float* pan);
KLA_API int32_t KLA_SET_STREAMCALLBACK(KLA_CALLBACK callback);
KLA_API int32_t KLA_ENABLE_STREAMCALLBACK(void);
KLA_API int32_t KLA_DISABLE_STREAMCALLBACK(void);
KLA_API int32_t KLA_GET_STREAMBUFFER(void** buffer, int32_t* channels, int32_t* frames);

/* ---- Processor features ------------------------------------------------------------------- */
KLA_API int32_t ISFPU(void);
KLA_API int32_t ISTSC(void);
KLA_API int32_t ISCMOV(void);
KLA_API int32_t ISMMX(void);
KLA_API int32_t ISMMX2(void);
KLA_API int32_t ISSSE(void);
KLA_API int32_t ISSSE2(void);
KLA_API int32_t IS3DNOW(void);
KLA_API int32_t IS3DNOW2(void);
KLA_API int32_t MHZ(void);
KLA_API uint64_t CPUCOUNTER(void);

/* ---- Sample kernels (byte counts; positions by reference are read and written back) ------- */
KLA_API void ZERO(void* dst, int32_t nBytes);
KLA_API void ZEROBUFFER(void* start, void** position, void* end, int32_t nBytes);
KLA_API void COPY(void* dst, void* src, int32_t nBytes);
KLA_API void MIX16(void* dst, void* srcA, void* srcB, int32_t nBytes);
KLA_API void SCALE16(void* dst, void* src, float gain, int32_t nBytes);
KLA_API void PAN16(void* dst, const void* src, float leftGain, float rightGain, int32_t nBytes);
KLA_API void COPYRIGHT16(void* dst, void* start, void** position, void* end, int32_t* loops,
                         int32_t nBytes);
KLA_API void COPYRIGHT32(void* dst, void* start, void** position, void* end, int32_t* loops,
                         int32_t nBytes);
KLA_API void MOVERIGHT16(void* start, void** position, void* end, int32_t* loops, int32_t nBytes);
KLA_API void MOVERIGHT32(void* start, void** position, void* end, int32_t* loops, int32_t nBytes);
KLA_API void COPYSLICERIGHT16(void* dst, void* start, void** position, void* end, int32_t* loops,
                              float speed, int32_t nBytes);
KLA_API void COPYSLICERIGHT32(void* dst, void* start, void** position, void* end, int32_t* loops,
                              float speed, int32_t nBytes);
KLA_API void COPYSLICELEFT16(void* dst, void* start, void** position, void* end, int32_t* loops,
                             float speed, int32_t nBytes);
KLA_API void COPYSLICELEFT32(void* dst, void* start, void** position, void* end, int32_t* loops,
                             float speed, int32_t nBytes);
KLA_API void MOVESLICERIGHT16(void* start, void** position, void* end, int32_t* loops, float speed,
                              int32_t nBytes);
KLA_API void MOVESLICERIGHT32(void* start, void** position, void* end, int32_t* loops, float speed,
                              int32_t nBytes);
KLA_API void MOVESLICELEFT16(void* start, void** position, void* end, int32_t* loops, float speed,
                             int32_t nBytes);
KLA_API void MOVESLICELEFT32(void* start, void** position, void* end, int32_t* loops, float speed,
                             int32_t nBytes);
KLA_API void COPYMP3FRAME(void* start, void** position, void* end, void* src, int32_t nBytes);
KLA_API void COPYSLICEMP3FRAME32(void* start, void** position, void* end, void* src, float speed,
                                 int32_t nBytes);
KLA_API void COPYSLICEMP3FRAME16(void* start, void** position, void* end, void* src, float speed,
                                 int32_t nBytes);
KLA_API void SCALEMP3FRAME_22_16(void* dst, const int32_t* left, const int32_t* right,
                                 int32_t nSamples);
KLA_API void SCALEMP3FRAME_21_16(void* dst, const int32_t* left, const int32_t* right,
                                 int32_t nSamples);
KLA_API void SCALEMP3FRAME_12_16(void* dst, const int32_t* mono, int32_t nSamples);
KLA_API void SCALEMP3FRAME_11_16(void* dst, const int32_t* mono, int32_t nSamples);

#ifdef __cplusplus
}
#endif

#endif
