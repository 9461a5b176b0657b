/* libkla: a sound library for WAV, MP3, Ogg Vorbis, Ogg Opus, FLAC and AIFF playback, with a mixer,
 * master equalisers, a stream that plays and loops any of these formats, a pitch shifter and
 * output plug-ins for ALSA, OSS and the sound server.
 *
 * Overview
 * ========
 *
 * Build a program with `cc prog.c $(pkg-config --cflags --libs kla)` and #include <kla.h>.
 * The manual page klaplay(1) shows the library at work from the command line.
 *
 * Life cycle
 *   1. KLA_SET_PLUGPATH("/folder/of/the/plug-ins/")  -- needed unless the plug-ins lie in
 *      the program's own folder; the installed folder is in `pkg-config --variable=plugindir
 *      kla` (see "Plug-ins" below).
 *   2. KLA_INIT(44100, 2, 3, 2048, -1)  -- finds the output plug-ins, opens the first that
 *      accepts and STARTS OUTPUT: from here on the library mixes and plays (silence until a
 *      sound plays). Read the format the device really took with KLA_GET_PLUGRATE() etc.
 *   3. KLA_LOAD_FILE (any WAV, MP3, Ogg Vorbis, Ogg Opus, FLAC or AIFF file) -> a wave
 *      handle (KLA_GET_LOADERROR() says why when it fails);
 *      KLA_PLAY_WAVE -> a playing sound; change it with KLA_SET_SOUND...; KLA_DESTROY_....
 *   4. KLA_EXIT()  -- stops output and frees every wave and sound. It also runs by itself when
 *      the process exits, so a program may simply return from main().
 *   KLA_STOP / KLA_START pause and resume the whole output; they are not needed around
 *   KLA_INIT, which starts output itself.
 *
 * Waves and sounds
 *   A wave is a block of samples held in memory, already converted to the output device's
 *   format (16-bit signed, the device's channel count and rate) when it is loaded or created.
 *   A sound is one playing (or ready) instance of a wave with its own position, loop count,
 *   speed, volume, pan, mute and pause state; any number of sounds may share a wave.
 *
 * Handles
 *   Waves and sounds are named by int32 handles: small indices into the library's tables, -1
 *   for none; wave handles and sound handles are counted separately (wave 0 and sound 0 are
 *   different things). A handle stays valid until its wave or sound is destroyed (or
 *   KLA_EXIT); after that the same number is handed out again to the next new wave or sound,
 *   so forget a handle once it has been destroyed: a stale number may name somebody else's
 *   newer wave or sound. (Destroying through the same variable twice is safe: the first
 *   destroy sets it to -1, and -1 always fails.) Destroying a wave also ends and invalidates
 *   every sound made from it.
 *
 * Return convention
 *   Unless a function says otherwise it returns 1 on success and 0 on failure, and hands
 *   results back through out-pointers. A function that fails changes nothing, except that
 *   handle out-parameters receive -1 when creating or loading fails. Failures are: an engine
 *   that is not initialised (where the function needs KLA_INIT), an invalid handle, a null
 *   out-pointer, a file that cannot be used. Setters do not reject values out of range: they
 *   clamp them and return 1. Nothing is printed. (One exception to both: if memory for a
 *   sound's mix buffer runs out, KLA_PLAY_WAVE / KLA_CREATE_SOUND wait for a key on the
 *   terminal and end the process with exit status 1.)
 *   "Needs KLA_INIT" below means: returns 0 (or does nothing) unless KLA_INIT has opened a
 *   device and KLA_EXIT has not been called since. Before KLA_INIT and after KLA_EXIT only
 *   these work: KLA_STOP, KLA_EXIT and KLA_END_STREAM (returning 1), the plug-in path,
 *   the channel limit, the arithmetic helpers and KLA_GET_KEYCODE, the processor probes and
 *   the kernels; texts are "" and counters 0.
 *
 * Levels
 *   Loaded files are stored at HALF of full scale: a full-scale WAV, MP3 or Ogg file plays 6 dB
 *   below a full-scale output sample, so that two loud sounds can be mixed before they clip.
 *   Streams and waves filled through KLA_CREATE_WAVE are not halved. Sounds are added
 *   with saturation (clamped to -32768 ... 32767); there is no other headroom, limiter or
 *   normalisation. Volumes are linear gains (1 = unchanged).
 *
 * Units
 *   Rates in Hz; lengths in milliseconds (KLA_GET_WAVELENGTH, KLA_GET_SOUNDLENGTH);
 *   KLA_GET_PLAYTIME in seconds; KLA_GET_PLAYEDSAMPLES in sample FRAMES (one per channel pair
 *   on a stereo device); KLA_GET_PLAYEDBYTES in bytes. Speed 1 = as recorded, 2 = twice as
 *   fast and an octave higher, negative = backwards. Pan -1 = left only, 0 = centre, 1 = right
 *   only. Equaliser gain in dB, bandwidth in octaves. Kernels (kla_kernels.h) count bytes.
 *
 * Threads
 *   - The output plug-in mixes on a thread of its own (the playback thread), from KLA_INIT to
 *     KLA_STOP or KLA_EXIT. All callbacks run there. That thread never waits for a caller.
 *   - The life cycle (KLA_INIT, KLA_START, KLA_STOP, KLA_EXIT) belongs to one controlling
 *     thread, and no other KLA_ call may run while one of them runs.
 *   - Between KLA_INIT and KLA_EXIT, the wave, sound, loader and master functions may be
 *     called from any thread, also from several at once: changes to the tables are serialised
 *     inside the library, and single settings (volume, pan, speed, loops, ...) are atomic. A
 *     change takes effect from the next buffer the playback thread mixes. What a program does
 *     with one handle from two threads at once (destroying it on one while setting it on the
 *     other) is the program's race: one of the calls simply fails.
 *   - Texts returned (KLA_GET_PLUGPATH, ...NAME, ...DEVICE, ...ERROR, KLA_GET_DEVICEINFO) are
 *     kept per calling thread. Other rules are noted at the functions (the pitch shifter, the
 *     stream).
 *   - Callbacks run on the playback thread while the device waits for the buffer: keep them
 *     short, do not wait, do not load files, and do not call KLA_INIT or KLA_EXIT from them.
 *     They may change the samples in place and may call the setters and KLA_STOP.
 *
 * Plug-ins
 *   Output goes through plug-ins, shared libraries tried in this order: libplug-alsa.so (ALSA),
 *   libplug-dsp.so (OSS), libplug-arts.so (the sound server). KLA_INIT loads every one that
 *   loads and opens the first that accepts the device. The plug-in path is a PREFIX: file
 *   names are formed as path + "libplug-alsa.so", so "/opt/x/lib/" looks in that folder and
 *   "/opt/x/lib/my-" finds "/opt/x/lib/my-libplug-alsa.so". Only when the prefix finds none
 *   of the three and the path names an existing folder without its trailing "/" ("/opt/x/lib")
 *   is that folder searched. The default path is the folder of the running program's
 *   executable (not of this library): a program using the installed library sets it to the
 *   installed plug-in folder, which `pkg-config --variable=plugindir kla` prints.
 *   The ALSA plug-in plays on the ALSA device named by the environment variable
 *   KLA_ALSA_DEVICE (default "default"; e.g. "null", "pulse", "plughw:1"); the OSS plug-in on
 *   KLA_OSS_DEVICE (default /dev/dsp). Both are read when KLA_INIT opens the plug-in, and
 *   are what "the default" means for that plug-in (see "Devices").
 *   When the device or the sound server goes away while playing (a server restarted, a
 *   headset unplugged), mixing goes on at the device's pace, the counters keep running and
 *   KLA_GET_PLUGRUNNING() stays 1; the plug-in tries to open the same device with the same
 *   format again about twice a second, and the sound comes back when the device does (a
 *   device that comes back with another rate or channel count is not used). No call waits
 *   for that; KLA_GET_PLUGERROR() tells the last failure, also after the device is back.
 *
 * Devices
 *   KLA_GET_NUMOFDEVICES takes the list of output devices from every plug-in that loaded;
 *   KLA_SET_DEVICE chooses one of them, also while playing. A device name is the plug-in's
 *   prefix, a colon and the plug-in's own name for the device: "alsa:" (ALSA PCMs: "default",
 *   the sound server's "pulse" or "pipewire", "null", and "hw:"/"plughw:" of each card),
 *   "server:" (the sound server's sinks by their server names, and "server:default") and
 *   "oss:" (the /dev/dsp* devices). A plug-in that cannot list its devices is listed as
 *   "<prefix>:default" and opens only that.
 *   The default (KLA_SET_DEVICE(null), as before any choice): KLA_INIT tries the plug-ins in
 *   their order, each on its default device (KLA_ALSA_DEVICE / KLA_OSS_DEVICE when set, else
 *   ALSA's "default", /dev/dsp, the server's default sink). Output opened on the default
 *   follows the desktop: when the user picks another output in the sound settings (or plugs
 *   in a headset the desktop switches to), the sound server moves the stream there, through
 *   the sound-server plug-in and through ALSA's "default" or "pulse" on a sound server.
 *   "server:default" is the same, through the sound-server plug-in only.
 *   A named device stays chosen: output never moves off it on its own. When it goes away,
 *   mixing and the counters go on by the clock, KLA_GET_DEVICELOST() is 1 and the plug-in
 *   opens it again when it comes back (see "Plug-ins").
 *   KLA_GET_DEVICESTATE() counts events: devices added or removed, the server's default
 *   changed, the open device lost or back, the output moved. Poll it (from a program thread,
 *   e.g. once a frame or a second) and list the devices again when it has risen; nothing
 *   calls the program for it. Added and removed devices are seen as they happen on the sound
 *   server; ALSA and OSS devices are seen when the list is taken again.
 *   Threads: KLA_SET_DEVICE belongs to the controlling thread, like KLA_INIT (a move stops and
 *   starts the output). KLA_GET_NUMOFDEVICES and KLA_GET_DEVICEINFO may be called from any
 *   program thread but not while the controlling thread runs KLA_INIT, KLA_EXIT or
 *   KLA_SET_DEVICE, and never from a callback (listing asks the devices and the server and
 *   takes milliseconds). KLA_GET_DEVICESTATE and KLA_GET_DEVICELOST return at once and may be
 *   called from any program thread, not from a callback.
 *
 * Temporary files
 *   KLA_LOAD_MP3FILE and KLA_LOAD_OGGFILE decode through a temporary WAV file. Unless the
 *   caller names it, it is "tmpfilemp3N.wav" / "tmpfileoggN.wav" (N counts the loads) in the
 *   CURRENT folder; a regular file of that name is replaced and lost. The temporary file is
 *   deleted again before the load returns. Where the name cannot be used (the folder is not
 *   writable or full, or something other than a regular file has the name -- that is left
 *   alone), a private file in $TMPDIR or /tmp is used instead.
 *
 * Counters that wrap
 *   The played-byte counter is an int32 that is never reset: after 2^31 bytes (3 h 22 min at
 *   44100 Hz stereo) it turns negative, KLA_GET_PLAYEDSAMPLES and KLA_GET_PLAYTIME read 0 for
 *   as long again, and then they count up from 0 once more. Measure long times with your own
 *   clock.
 */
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

/* Callbacks get (buffer, channel count, frames): the buffer holds `frames` frames of 16-bit
 * signed samples, interleaved left, right on a stereo device. They may change the samples in
 * place and return nothing. They run on the playback thread (see Threads above). */
typedef void (*KLA_CALLBACK)(void* buffer, int32_t channels, int32_t frames);

/* ==== Life cycle ========================================================================== */

/* Opens an output device and starts playing.
 *   rate      sample rate in Hz asked for (the shipped plug-ins accept 4000 ... 192000;
 *             0 or less means 44100).
 *   channels  1 (mono) or 2 (stereo); the shipped plug-ins clamp other values to 1 ... 2.
 *   buffers   device buffers (2 ... 32 with the shipped plug-ins); latency grows with it.
 *   frames    frames per buffer (64 ... 65536; 0 or less means 2048). Every mix step, every
 *             callback and every stream step works on one such buffer.
 *   plugArgument  handed unchanged to the plug-in in its record (PlugInRecord.plugArgument);
 *             the shipped plug-ins ignore it. Pass -1.
 * The plug-in may change rate, channels, buffers and frames to what the device takes; read
 * them back with KLA_GET_PLUGRATE() and friends. Returns 1 when the device is open AND
 * playing. Returns 0 when no plug-in could be loaded or none opened (KLA_GET_PLUGERROR() then
 * says why) -- or when a plug-in opened but did not start: then the engine IS initialised
 * (KLA_GET_PLUGRATE() is not 0, KLA_GET_PLUGRUNNING() is 0) and KLA_START may be tried again.
 * Called again while a device is open, it stops and closes that device and opens one anew;
 * waves already loaded keep the format they were converted to. The plug-in files are loaded
 * once; KLA_EXIT forgets them so that the next KLA_INIT looks in the then current path. A
 * device that does not answer is given up after about three seconds (four when the request for
 * real-time priority, see KLA_GET_PLUGREALTIME, waited for its answer) and the next plug-in is
 * tried. Controlling thread only. */
KLA_API int32_t KLA_INIT(int32_t rate, int32_t channels, int32_t buffers, int32_t frames,
                         int32_t plugArgument);
/* Resumes output after KLA_STOP (KLA_INIT already starts it). Returns the plug-in's answer
 * (1 = playing), 0 when no device is open. Controlling thread only. */
KLA_API int32_t KLA_START(void);
/* Pauses the whole output: the playback thread stops calling the mixer, so sounds keep their
 * positions and the counters stand still. Returns 1 when stopped (also when nothing was open
 * or running), else the plug-in's own result. Returns within about a second however the
 * device behaves (also when it or the sound server has stopped answering). What the device
 * still holds (up to `buffers` buffers) may be dropped rather than played: to hear the end
 * of a sound that has just ended, wait about (buffers + 1) × frames / rate seconds first
 * (also before KLA_EXIT).
 * Controlling thread only; may also be called from inside a callback (the current buffer is
 * still finished). */
KLA_API int32_t KLA_STOP(void);
/* Stops output, ends the stream, frees every wave and sound buffer, closes the device and
 * then sleeps for half a second (so the device can settle); returns within about a second
 * however the device behaves. Every handle becomes invalid; master volume, channel limit,
 * master callback, equalisers and the device chosen with KLA_SET_DEVICE are kept for the
 * next KLA_INIT. Forgets the loaded plug-ins (also when nothing was open, e.g. after a list
 * taken before KLA_INIT), so that the next KLA_INIT or list loads them from the plug-in path
 * anew. Always returns 1. Runs by itself at process exit. Controlling thread only. */
KLA_API int32_t KLA_EXIT(void);

/* ==== Plug-ins and the device ============================================================= */

/* Texts returned by these functions belong to the library and are kept per calling thread:
 * one stays valid and unchanged until the same thread calls the same function again (or ends);
 * other threads' calls do not touch it. Do not free them; copy them to keep them longer. They
 * are never null ("" when memory runs out). */

/* The plug-in path exactly as set (see "Plug-ins" above). Any thread. */
KLA_API const char* KLA_GET_PLUGPATH(void);
/* Sets the plug-in path, kept unchanged: a prefix of the plug-ins' file names, normally a
 * folder with its trailing "/" (a folder without it is searched too when the prefix finds
 * nothing). Null means "". Takes effect when plug-ins are loaded next: at the first KLA_INIT
 * or KLA_GET_NUMOFDEVICES, and after KLA_EXIT. Works without KLA_INIT; 0 only when out of
 * memory. Any thread. */
KLA_API int32_t KLA_SET_PLUGPATH(const char* path);
/* Number of plug-ins that loaded (0 to 3); 0 before KLA_INIT (or KLA_GET_NUMOFDEVICES) and
 * after KLA_EXIT. */
KLA_API int32_t KLA_GET_NUMOFPLUGOUTS(void);
/* The open plug-in's name (e.g. "ALSA") and device name (e.g. "default"), at most 63
 * characters; "" when no device is open. */
KLA_API const char* KLA_GET_PLUGNAME(void);
KLA_API const char* KLA_GET_PLUGDEVICE(void);
/* The open plug-in's last error text; with no device open, why the last KLA_INIT opened none
 * ("" if it has not failed). */
KLA_API const char* KLA_GET_PLUGERROR(void);
/* The open device's format: rate in Hz, bits per sample (always 16), channels (1 or 2),
 * number of device buffers, bytes per buffer, frames per buffer, bytes per frame (2 × channels),
 * and whether samples are signed (1). 0 when no device is open. The buffers and frames are
 * those the device took, which may differ from those asked of KLA_INIT where the device has
 * its own steps or limits. */
KLA_API int32_t KLA_GET_PLUGRATE(void);
KLA_API int32_t KLA_GET_PLUGBITS(void);
KLA_API int32_t KLA_GET_PLUGCHANNELS(void);
KLA_API int32_t KLA_GET_PLUGBUFFERS(void);
KLA_API int32_t KLA_GET_PLUGBUFFERSIZE(void);
KLA_API int32_t KLA_GET_PLUGFRAMES(void);
KLA_API int32_t KLA_GET_PLUGFRAMESIZE(void);
KLA_API int32_t KLA_GET_PLUGSIGNED(void);
/* 1 while output runs (after a successful KLA_INIT or KLA_START, until KLA_STOP or KLA_EXIT). */
KLA_API int32_t KLA_GET_PLUGRUNNING(void);
/* Whether the playback thread (see Threads) runs with real-time scheduling, so that a busy
 * machine does not starve the device. The shipped plug-ins ask for real-time round-robin
 * scheduling at a modest priority (3 of 1 ... 99, below a sound server's own threads) as
 * KLA_INIT opens the device: first by the process's own right (root, or an RLIMIT_RTPRIO of at
 * least 3); where that is refused, from rtkit, the desktop's real-time service on the system
 * bus (org.freedesktop.RealtimeKit1), within the limits it sets. For that request they load
 * the D-Bus library (libdbus-1.so.3) at run time, lower the process's RLIMIT_RTTIME (soft and
 * hard) to the service's maximum (rtkit's default: 200 ms of CPU time at real-time priority
 * without a pause; a thread that takes more is sent SIGXCPU, then killed), and wait at most
 * one second for the answer, which may make KLA_INIT that much slower. Where neither is
 * possible, the thread plays on at normal priority; that is no error. Returns:
 *   KLA_REALTIME_NONE (0)     normal priority; also when no device is open.
 *   KLA_REALTIME_OWN (1)      real-time by the process's own right.
 *   KLA_REALTIME_RTKIT (2)    real-time granted by rtkit.
 *   KLA_REALTIME_UNKNOWN (-1) the open plug-in cannot tell (one built before this function).
 * It tells how the thread was set up when KLA_INIT opened the device, valid until KLA_EXIT or
 * the next KLA_INIT; rtkit may take the priority back later (when its watchdog finds the
 * machine starved), which this does not see. Controlling thread, or any thread while no
 * life-cycle call runs. */
#define KLA_REALTIME_UNKNOWN (-1)
#define KLA_REALTIME_NONE 0
#define KLA_REALTIME_OWN 1
#define KLA_REALTIME_RTKIT 2
KLA_API int32_t KLA_GET_PLUGREALTIME(void);
/* Underruns since the last KLA_INIT: the times the device ran out of samples and played a
 * gap (an ALSA xrun, the sound server's underflow). It only rises until the next KLA_INIT, also
 * across a device lost and opened again. -1 when no device is open or its plug-in cannot tell
 * (the OSS plug-in: Linux's OSS interface keeps no count; a plug-in built before this
 * function). Any thread. */
KLA_API int32_t KLA_GET_UNDERRUNS(void);
/* Output latency in seconds: how long a sample takes from its mixing to leaving the device,
 * for the last buffer handed over, as the device reports it (ALSA's delay, the sound server's
 * stream latency, the OSS device's queue) plus the time the buffer waited on the way. Renewed
 * with every buffer while playing; use it to line up picture and sound. 0.0 while unknown: no
 * device open, nothing played yet, or a plug-in that cannot tell (one built before this
 * function). Any thread. */
KLA_API double KLA_GET_LATENCY(void);

/* ==== Devices (see "Devices" above) ====================================================== */

/* Takes the list of output devices anew and returns how many there are (0 when no plug-in
 * loads). Works without KLA_INIT: it loads the plug-ins from the plug-in path if none are
 * loaded (KLA_INIT then uses those). Each call lists again, so a device plugged in since shows
 * up; it takes a few milliseconds (up to a second with a sound server that does not answer).
 * The indexes of KLA_GET_DEVICEINFO refer to the list this call took, until the next call. */
KLA_API int32_t KLA_GET_NUMOFDEVICES(void);
/* Entry `index` (0 to KLA_GET_NUMOFDEVICES() - 1) of the last list: its name, which
 * KLA_SET_DEVICE takes (e.g. "alsa:plughw:CARD=PCH,DEV=0", "server:alsa_output.pci-0000_00_1f.3
 * .analog-stereo", "oss:/dev/dsp1"), and a description for people (e.g. the card's or the
 * sink's description). Either pointer may be null. Returns 1; 0 for an index outside the list,
 * with both texts "". The texts follow the rule of texts above: kept per calling thread, valid
 * until the same thread calls KLA_GET_DEVICEINFO again. */
KLA_API int32_t KLA_GET_DEVICEINFO(int32_t index, const char** name, const char** description);
/* Chooses the output device by a name from the list; null or "" chooses the default. Before
 * KLA_INIT (or between KLA_EXIT and the next KLA_INIT) it only records the choice: a named
 * device makes KLA_INIT open that plug-in and that device only, and fail with the reason in
 * KLA_GET_PLUGERROR() if it cannot. While a device is open it moves the output at once: the
 * old device is closed and the new one opened for the format of the last KLA_INIT; sounds,
 * the stream, the counters and the master settings go on from where they were, after a gap of
 * the new device's start-up (the buffer queued on the old device is dropped). The new device
 * must play at the same rate and on as many channels as the open one (loaded waves are in that
 * format). Returns 1 when chosen (and moved); 0 when the name is not a device name, or the
 * device does not open or plays another format: then the previous choice stays, output goes
 * on (reopened) on the previous device and KLA_GET_PLUGERROR() says why until the next
 * KLA_INIT or KLA_SET_DEVICE. Choosing the device already open does nothing. The choice stays
 * over KLA_EXIT. Controlling thread only. */
KLA_API int32_t KLA_SET_DEVICE(const char* name);
/* A counter of device events (see "Devices" above): it rises whenever the list of devices or
 * the state of the open device changes; compare it with the value you saw last. Counts the
 * events of the plug-ins loaded (by KLA_INIT or KLA_GET_NUMOFDEVICES). Never falls. Returns at
 * once. */
KLA_API int32_t KLA_GET_DEVICESTATE(void);
/* 1 while the open device is lost (unplugged, its server gone) and the output runs by the
 * clock until it is back; 0 otherwise, also with no device open or a plug-in that cannot
 * tell. Returns at once. */
KLA_API int32_t KLA_GET_DEVICELOST(void);

/* ==== Counters ============================================================================ */

/* Sounds (0 ... number of sounds) and streams (0 or 1) that the last mixed buffer counted as
 * playing; muted sounds count, paused ones do not. 0 while output is stopped. */
KLA_API int32_t KLA_GET_PLAYINGSOUNDS(void);
KLA_API int32_t KLA_GET_PLAYINGSTREAMS(void);
/* Bytes mixed since the first KLA_INIT of the process (never reset, also not by KLA_EXIT; an
 * int32 that wraps, see "Counters that wrap"). It counts buffers as they are handed to the
 * device, so it runs ahead of what is audible by up to the device's buffering. 0 while not
 * initialised. */
KLA_API int32_t KLA_GET_PLAYEDBYTES(void);
/* The same in sample frames (bytes / KLA_GET_PLUGFRAMESIZE()); 0 while the byte count is not
 * positive. */
KLA_API int32_t KLA_GET_PLAYEDSAMPLES(void);
/* The same in seconds (frames / rate); 0.0 while the frame count is not positive. */
KLA_API double KLA_GET_PLAYTIME(void);

/* ==== Master volume, channel limit, master callback ====================================== */

/* Master volume, a linear gain applied to every mixed buffer: values below 0.001 (and NaN)
 * become 0, above 2.0 become 2.0. Default 1. Needs KLA_INIT; kept across KLA_EXIT. With ramps on
 * (KLA_SET_RAMPS) a change moves there over 5 ms. */
KLA_API int32_t KLA_SET_MASTERVOLUME(float volume);
KLA_API int32_t KLA_GET_MASTERVOLUME(float* volume);
/* Most sounds heard in one buffer, 1 ... 256 (clamped), default 128. When more play, the ones
 * with the lowest handles are heard and the others wait where they are (they do not advance).
 * Works without KLA_INIT. */
KLA_API int32_t KLA_SET_MAXCHANNELS(int32_t channels);
KLA_API int32_t KLA_GET_MAXCHANNELS(int32_t* channels);
/* Gain ramps. With ramps on (1, the default), a change of a sound's volume, pan or mute, of the
 * stream's volume or pan, or of the master volume is not heard as a step at a buffer boundary
 * but as a straight line from the old gain to the new one over 5 ms (rate × 5 / 1000 frames,
 * rounded: 221 frames at 44,100 Hz; the same length for every change, whatever the buffer
 * size). Pausing a sound, stopping it (KLA_SET_SOUNDLOOPS 0, KLA_DESTROY_SOUND) and
 * KLA_END_STREAM fade it out over that ramp on the samples that follow where it stopped;
 * unpausing fades in. A paused or stopped sound stays where it stopped: the fade-out reads
 * ahead without moving it, and an unpause plays on from there. A new change during a ramp
 * starts a new ramp from the gain reached. What ramps do NOT touch: a sound starting
 * (KLA_PLAY_WAVE, KLA_PLAY_SOUND) plays at its gains from its first sample; a sound that plays
 * out ends with its last sample; KLA_DESTROY_WAVE cuts its sounds at once. Exact: once a ramp
 * has ended, the output is sample for sample what it is without ramps (volume as SCALE16, then
 * pan as PAN16); during a ramp the gains are worked in single precision, rounded to the
 * nearest. Cost: nothing for a sound without a ramp running; one pass over 5 ms of its samples
 * while one runs.
 * With ramps off (0) every change is heard from the next buffer as a step, destroyed sounds
 * stop at once, and the output is exactly that of the engine's buffer-by-buffer arithmetic.
 * Turning them off ends running ramps at their new gains. A sound destroyed while it fades out
 * keeps its record until the fade has ended (its handle is invalid at once), so a sound
 * started meanwhile takes another record. SET takes any value (nonzero is on); GET fails for a
 * null pointer. No KLA_INIT needed; any thread. */
KLA_API int32_t KLA_SET_RAMPS(int32_t enabled);
KLA_API int32_t KLA_GET_RAMPS(int32_t* enabled);
/* The master callback sees every finished output buffer after master volume and equalisers,
 * just before it goes to the device (null = none). Setting one leaves it DISABLED: call
 * KLA_ENABLE_MASTERCALLBACK() too. Needs KLA_INIT. ENABLE returns 1 even when no callback is
 * set (nothing is called then); DISABLE returns 1 only when a callback is set. */
KLA_API int32_t KLA_SET_MASTERCALLBACK(KLA_CALLBACK callback);
KLA_API int32_t KLA_ENABLE_MASTERCALLBACK(void);
KLA_API int32_t KLA_DISABLE_MASTERCALLBACK(void);

/* ==== Arithmetic helpers and the keyboard (no KLA_INIT needed, any thread) ================ */

KLA_API double KLA_RAD2DEG(double x);
KLA_API double KLA_DEG2RAD(double x);
/* 20 × log10(volume): 1 -> 0 dB, 0.5 -> -6.02 dB; 0 -> -infinity. */
KLA_API float KLA_VOLUME_2_DB(float volume);
/* 10^(db / 20): 0 dB -> 1, -6.02 dB -> 0.5. */
KLA_API float KLA_DB_2_VOLUME(float db);
KLA_API double KLA_POW(double x, double y);
/* One pending key press from standard input, without waiting; 0 when none. A plain key gives
 * its character code; a key that sends n characters (arrow keys send an escape sequence)
 * gives (n - 1) × 256 + the code of its last character. Everything pending at the moment is
 * taken as one key. A terminal is switched to unbuffered input without echo only for the
 * moment of the call. */
KLA_API int32_t KLA_GET_KEYCODE(void);

/* ==== Waves =============================================================================== */

/* Creates a silent wave of `frames` frames in the device format and hands back its handle and
 * the address of its samples, which the caller may fill (16-bit signed, interleaved on a stereo
 * device, full scale as written: not halved like loaded files). Fails without writing if an
 * out-pointer is null; writes -1 and fails when no device is open, frames < 1, the size does
 * not fit in int32 bytes, or memory runs out. Needs KLA_INIT. */
KLA_API int32_t KLA_CREATE_WAVE(int32_t frames, int32_t* wave, void** data);
/* Destroys the wave *wave points at and sets *wave to -1. Every sound playing or holding this
 * wave stops at once and its handle becomes invalid (the program's copies of those handles
 * keep their old numbers). Fails for null or an invalid handle. */
KLA_API int32_t KLA_DESTROY_WAVE(int32_t* wave);
/* The wave's length in whole milliseconds (frames × 1000 / rate, truncated). */
KLA_API int32_t KLA_GET_WAVELENGTH(int32_t wave, int32_t* milliseconds);
/* The wave's first sample, the end of its data (one past the last byte) and the device's
 * channel count; each out-pointer may be null. */
KLA_API int32_t KLA_GET_WAVEPOINTERS(int32_t wave, void** start, void** end, int32_t* channels);

/* ==== Sounds ============================================================================== */

/* Plays a wave.
 *   loops   passes to play: 1 = once, 3 = three times; 0 or less = FOREVER (until stopped).
 *   speed   1 = normal; clamped to ±1.5258e-6 ... ±16383; 0 (or NaN) becomes 1. At any
 *           speed but exactly 1 or -1 the sound is resampled as KLA_SET_RESAMPLER (or
 *           KLA_SET_SOUNDRESAMPLER) says; at 1 and -1 its samples are copied unchanged, in
 *           every mode. A NEGATIVE speed plays backwards
 *           from the current position -- which is the wave's FIRST frame here, so the first
 *           pass ends after that one frame and only the next passes play the whole wave
 *           backwards from its end. To play a wave backwards once, make the sound paused
 *           (KLA_CREATE_SOUND, KLA_SET_SOUNDSPEED, KLA_SET_SOUNDPAUSED 1, KLA_PLAY_SOUND),
 *           set its position to the last frame with KLA_SET_SOUNDPOINTERS, then unpause.
 *   volume  linear gain, taken UNCHANGED here (2.5 stays 2.5, a negative value inverts the
 *           signal; samples saturate; only NaN becomes 0), unlike KLA_SET_SOUNDVOLUME, which
 *           clamps.
 *   pan     -1 (left) ... 1 (right), clamped; it only lowers the other side (pan 0.5 plays
 *           the left channel at half level and the right unchanged). No effect on mono.
 *   sound   null: fire and forget, the sound frees itself when it ends. Non-null: receives the
 *           handle; the sound then stays (also after it ended, with loops 0) until
 *           KLA_DESTROY_SOUND, and can be restarted with KLA_PLAY_SOUND.
 * Fails for an invalid wave. Needs KLA_INIT. */
KLA_API int32_t KLA_PLAY_WAVE(int32_t wave, int32_t loops, float speed, float volume, float pan,
                              int32_t* sound);
/* Creates a sound on a wave without playing it (loops 0, speed 1, volume 1, pan 0); start it
 * with KLA_PLAY_SOUND. Fails for a null pointer or an invalid wave. Needs KLA_INIT. */
KLA_API int32_t KLA_CREATE_SOUND(int32_t wave, int32_t* sound);
/* (Re)starts a sound from the WAVE's first sample (also when its loop range starts later; the
 * first pass then plays into the range, the following passes loop the range) with `loops`
 * passes, 0 or less = forever. Leaves mute and pause as they are. */
KLA_API int32_t KLA_PLAY_SOUND(int32_t sound, int32_t loops);
/* Stops and destroys a sound and sets *sound to -1. Fails for null or an invalid handle. The
 * handle is invalid at once; with ramps on, a sound still heard fades out over 5 ms first (see
 * KLA_SET_RAMPS). */
KLA_API int32_t KLA_DESTROY_SOUND(int32_t* sound);
/* How long the sound takes, in milliseconds: the loop range at the sound's speed, times the
 * remaining loops when more than 1 (from the range's start, not from the current position).
 * Negative for a negative speed; saturates to the int32 range (endless sounds, speeds below
 * one frame per second). */
KLA_API int32_t KLA_GET_SOUNDLENGTH(int32_t sound, int32_t* milliseconds);
/* The loop range's start, the play position and the range's end, as addresses inside the
 * wave's samples (see KLA_GET_WAVEPOINTERS); each out-pointer may be null. Once a sound has
 * played out, its position stays on the range's edge (its end; its start when backwards). */
KLA_API int32_t KLA_GET_SOUNDPOINTERS(int32_t sound, void** start, void** position, void** end);
/* Sets the loop range and/or position by address (null = leave as it is). Addresses are
 * rounded down to whole frames and clamped into the wave: a start beyond the wave becomes
 * 4 bytes before its end, an end at or before the wave's start becomes 4 bytes after it; a
 * start after the end is swapped with it; a given position is clamped into the range. Without
 * a new position, one at or past the new end goes back to the start, and one before the new
 * start is kept: the current pass then plays from there into the range. Needs KLA_INIT. */
KLA_API int32_t KLA_SET_SOUNDPOINTERS(int32_t sound, void* start, void* position, void* end);

/* Per-sound settings. Each fails for an invalid handle; each getter also for a null pointer.
 * Changes are heard from the next buffer: with ramps on (the default, see KLA_SET_RAMPS) a
 * change of volume, pan, mute or pause, and a stop by LOOPS 0, moves there over 5 ms; the
 * getters give the new value at once.
 *   SPEED   clamped as in KLA_PLAY_WAVE (0 and NaN become 1). Negative: backwards from the
 *           current position; reaching the loop range's start ends a pass, and the next pass
 *           starts at the range's end.
 *   VOLUME  above 2 becomes 2; below 0.0001, negative or NaN becomes 0.
 *   PAN     clamped to -1 ... 1 (NaN becomes 0, infinities the nearer end).
 *   LOOPS   the passes still to play, including the current one: 0 STOPS the sound (a sound
 *           with a handle stays and can be restarted), negative becomes 2147483647 (forever).
 *           The getter shows 0 once the sound has ended.
 *   MUTED   nonzero: the sound advances as usual but is not heard (and takes no channel).
 *   PAUSED  nonzero: the sound neither advances nor is heard. A paused sound without a
 *           handle is not freed while paused. */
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
/* ==== Resampling: sounds at a speed other than 1 ==========================================
 *
 * A sound at a speed other than exactly 1 or -1 reads its wave between the frames. How:
 *   KLA_RESAMPLER_STEP (0)  the old rule: each output frame repeats the frame at the position
 *       (no interpolation), the position steps in 16.16 fixed point and the fraction left at
 *       the end of each buffer is dropped. Cheapest (as fast as speed 1); aliases badly: a tone
 *       played at 1.5 has spurs only about 19 dB (3 kHz) to 9 dB (10 kHz) below it.
 *   KLA_RESAMPLER_CUBIC (1) 4-point third-order (Lagrange) interpolation. Spurs about 68 to
 *       72 dB below a 3 kHz tone, 27 to 31 dB below a 10 kHz one; no anti-alias filter: played
 *       faster, content past the device's Nyquist folds back. Costs about as much as SINC
 *       (both spend much of their time gathering the frames around the position).
 *   KLA_RESAMPLER_SINC (2, the default) band-limited: a Kaiser-windowed sinc (beta 8.5) of 24
 *       taps at speeds up to 1, read from 256 precomputed phases per frame that are linearly
 *       interpolated. Images and aliases stay about 84 dB or more below a tone (measured at
 *       3 and 10 kHz and speeds 0.7071 to 2.3); the response is -3 dB at 0.36 of the device's
 *       rate (15.8 kHz at 44.1 kHz). Played faster than 1, the cutoff falls with the speed (in
 *       steps: the next of 1, 4/3, 5/3, ..., 4 at or above the speed, with 24, 32, ..., 96
 *       taps), so what would pass the device's Nyquist is removed instead of folded back (a
 *       10 kHz tone at 2.3 comes out 93 dB down). Above a speed of 4 the cutoff stays at that
 *       of 4, and content between the device's rate / (2 x speed) and the rate x 0.09
 *       aliases. Its cost grows with the taps: at speed 1.5 (40 taps) a sound costs about 10
 *       times what STEP costs, and 128 such sounds still mix about 40 times faster than real
 *       time on one core of a loaded 3.3 GHz server (speed 1 is unchanged: some 600 to 800
 *       times). The filter's multiply-adds bound it: 80 per stereo frame at 40 taps.
 * CUBIC and SINC read the signal the sound plays at speed 1: across a loop seam the
 * interpolator reads the other end of the loop range (a looped sound stays seamless), before
 * the first pass and after the last one it reads silence, and it never reads outside the loop
 * range. They keep the place between two frames from buffer to buffer to 32 fraction bits, so
 * that a sound is where speed x time puts it, also after hours (STEP loses up to a frame per
 * buffer). Results are not the exact values of an ideal filter (about 16-bit accuracy), and
 * on processors with fused multiply-add a sample may differ by 1 from other processors'.
 * The engine's setting applies to every sound that has none of its own (-1, which every new
 * sound starts with). Values below 0 select STEP and above 2 SINC. Takes effect from the next
 * buffer; the engine's setting works without KLA_INIT and is kept across KLA_INIT and
 * KLA_EXIT; any thread. KLA_SET_SOUNDRESAMPLER fails for an invalid sound; there any negative
 * value means the engine's setting. The getters fail for a null pointer (and an invalid
 * sound). */
#define KLA_RESAMPLER_STEP 0
#define KLA_RESAMPLER_CUBIC 1
#define KLA_RESAMPLER_SINC 2
KLA_API int32_t KLA_SET_RESAMPLER(int32_t mode);
KLA_API int32_t KLA_GET_RESAMPLER(int32_t* mode);
KLA_API int32_t KLA_SET_SOUNDRESAMPLER(int32_t sound, int32_t mode);
KLA_API int32_t KLA_GET_SOUNDRESAMPLER(int32_t sound, int32_t* mode);

/* ==== Sounds in space ======================================================================
 *
 * A listener and positioned sounds: the library turns where a sound is into a gain from its
 * distance, a stereo pan from its direction and, when asked, a doppler shift from its motion.
 *
 * Frame and units: one right-handed frame for the whole program; positions in units of the
 * program's choosing (metres, tiles, ...), velocities in the same units per second. The
 * listener faces `forward` with its head towards `up`: right is forward x up. By default it
 * stands at (0, 0, 0), faces (0, 0, -1) with up (0, 1, 0), so +x is to its right, +y above,
 * -z ahead. A RELATIVE sound's position and velocity are given in the listener's own frame
 * (x right, y up, z behind), counted from the listener, and move with it.
 *
 * Positioned or not: a sound is positioned from its first KLA_SET_SOUNDPOSITION on, until it
 * is started anew in its record (KLA_PLAY_WAVE, KLA_CREATE_SOUND; KLA_PLAY_SOUND keeps it).
 * An unpositioned sound plays exactly as without this section, sample for sample.
 *
 * What a positioned sound sounds like, worked out once per device buffer from the settings as
 * they are then (never per sample):
 *   left  = volume x panLeft(pan)  x distanceGain x cos(a)
 *   right = volume x panRight(pan) x distanceGain x sin(a)
 *   a = (s + 1) x pi / 4, with s = x / distance, x being the sound's offset to the listener's
 *   right (in the listener's frame) and distance the length of the whole offset. This is the
 *   equal-power law: left^2 + right^2 stays the same all round (a sound straight ahead,
 *   above or behind plays at 0.7071 = -3.01 dB on both sides, one at the listener's right
 *   at 0 left and 1 right). A sound behind pans by its left-right component alone, as one
 *   in front does; a sound at the listener's position (distance 0) plays centred. The
 *   sound's own volume and pan (KLA_SET_SOUNDVOLUME, KLA_SET_SOUNDPAN) apply after, as for
 *   any sound. On a mono device only the distance gain applies (and doppler).
 *   distanceGain, by the model KLA_SET_DISTANCEMODEL chooses (the formulas of OpenAL), with
 *   each sound's reference distance r, maximum distance m and rolloff k (KLA_SET_SOUNDDISTANCE):
 *     NONE              1
 *     INVERSE           r / (r + k x (d - r))
 *     LINEAR            max(0, 1 - k x (d - r) / (m - r))
 *     EXPONENT          (d / r) ^ -k
 *     ..._CLAMPED       the same with d first clamped to r ... m (INVERSE_CLAMPED is the
 *                       default); when m < r a clamped model attenuates nothing.
 *   A formula that cannot be worked out (r = 0, m = r for LINEAR, d = 0 for EXPONENT, a
 *   divisor of 0 or less) gives 1. The gain is finally clamped to 0 ... 1: nearer than r a
 *   sound is never louder than at r.
 *   Doppler (off by default, see KLA_SET_DOPPLER): the sound plays at its speed times
 *     (c - vl) / (c - vs)
 *   c being the speed of sound and, with u the unit vector from the sound to the listener,
 *   vs = factor x (sound velocity . u) and vl = factor x (listener velocity . u): a sound
 *   coming closer, or a listener coming closer, sounds higher (a relative sound moves with
 *   the listener: its own velocity is added to the listener's). A sound at 1/10 of c coming
 *   straight at the listener plays 1/0.9 = 1.111 times higher. The ratio is kept within
 *   1/16 ... 16 (a listener outrunning the sound gets 1/16, a sound at or above c 16); none
 *   at distance 0.
 *   The product of speed and ratio is clamped as KLA_SET_SOUNDSPEED clamps, and a speed other
 *   than exactly 1 or -1 goes through the resampler (KLA_SET_RESAMPLER).
 *   Changes: with ramps on (KLA_SET_RAMPS) a change of the gains, from moving or from any
 *   setting here, moves there over 5 ms as volume and pan do; a change of the doppler speed
 *   takes effect from the next buffer, where the resampler goes on from the place between
 *   two frames where it stood (no step in the waveform, only in its frequency).
 *
 * Threads: every function here may be called from any thread, also from several at once and
 * from callbacks (they take turns on a lock of their own, which the playback thread never
 * takes). The playback thread reads the settings once per buffer; one call is taken whole
 * (never half a position, or a forward of one call with the up of another), from the next
 * buffer on. The engine-wide settings (listener, model, doppler) work without KLA_INIT and
 * are kept across KLA_INIT and KLA_EXIT; the sound functions fail for an invalid handle
 * (so they need KLA_INIT). */

/* Places the listener. Each pointer may be null to keep that part as it is. Fails (returns 0,
 * changes nothing) for a value that is not finite, a forward or up of length 0, and an up
 * along the forward direction; up need not be at a right angle to forward (its part along
 * forward is ignored), neither vector needs length 1. */
KLA_API int32_t KLA_SET_LISTENER(const float position[3], const float forward[3],
                                 const float up[3]);
/* The listener's velocity, for doppler (default 0, 0, 0). Fails for values that are not
 * finite. */
KLA_API int32_t KLA_SET_LISTENERVELOCITY(float x, float y, float z);
/* Makes the sound positioned and places it (in the world, or relative to the listener, see
 * KLA_SET_SOUNDRELATIVE). Fails for an invalid sound and for values that are not finite. */
KLA_API int32_t KLA_SET_SOUNDPOSITION(int32_t sound, float x, float y, float z);
/* The sound's velocity, for doppler (default 0, 0, 0); same failures. */
KLA_API int32_t KLA_SET_SOUNDVELOCITY(int32_t sound, float x, float y, float z);
/* Nonzero: the sound's position and velocity are in the listener's frame, from the listener
 * (default 0: in the world). Fails for an invalid sound. */
KLA_API int32_t KLA_SET_SOUNDRELATIVE(int32_t sound, int32_t relative);
/* The sound's reference distance (default 1), maximum distance (default FLT_MAX) and rolloff
 * factor (default 1) for the distance models above. Negative values and NaN become 0, +infinity
 * FLT_MAX. Fails for an invalid sound. */
KLA_API int32_t KLA_SET_SOUNDDISTANCE(int32_t sound, float reference, float maximum, float rolloff);
/* The distance model for every positioned sound; values below 0 select NONE, above 6
 * EXPONENT_CLAMPED. Default KLA_DISTANCE_INVERSE_CLAMPED. The getter fails for a null pointer. */
#define KLA_DISTANCE_NONE 0
#define KLA_DISTANCE_INVERSE 1
#define KLA_DISTANCE_INVERSE_CLAMPED 2
#define KLA_DISTANCE_LINEAR 3
#define KLA_DISTANCE_LINEAR_CLAMPED 4
#define KLA_DISTANCE_EXPONENT 5
#define KLA_DISTANCE_EXPONENT_CLAMPED 6
KLA_API int32_t KLA_SET_DISTANCEMODEL(int32_t model);
KLA_API int32_t KLA_GET_DISTANCEMODEL(int32_t* model);
/* Doppler: `factor` scales the velocities (0, the default, switches doppler off; 1 is the
 * physical amount; negative and NaN become 0), `speedOfSound` in position units per second
 * (default 343.3, metres per second in air; below 0.001 and NaN become 0.001). */
KLA_API int32_t KLA_SET_DOPPLER(float factor, float speedOfSound);

/* A per-sound callback sees the sound's own buffer after its volume and pan, before it is
 * mixed with the others; not called while the sound is muted or paused. Setting one leaves it
 * DISABLED (then call ENABLE); ENABLE and DISABLE fail while no callback is set. */
KLA_API int32_t KLA_SET_SOUNDCALLBACK(int32_t sound, KLA_CALLBACK callback);
KLA_API int32_t KLA_ENABLE_SOUNDCALLBACK(int32_t sound);
KLA_API int32_t KLA_DISABLE_SOUNDCALLBACK(int32_t sound);

/* ==== Master equalisers and the pitch shifter ============================================= */

/* Sets master equaliser `index` (0 ... 9): a peaking filter at `centre` Hz with `octaves`
 * bandwidth, run over every mixed buffer after the master volume, filters 0 to 9 in order,
 * before the master callback.
 * NOTE THE GAIN: the boost (or cut) at the centre is TWICE the dB given: gainDb 6 lifts the
 * centre by 12 dB, -3 cuts it by 6 dB. A gain of 0 switches the filter off.
 * Clamped, never rejected: centre to rate / 2000 ... 0.45 × rate (22.05 ... 19845 Hz at
 * 44100 Hz; NaN gives the lowest), octaves to 0.05 ... 4 (NaN gives 0.05), gainDb to
 * -24 ... +24 (so at most ±48 dB at the centre; NaN gives 0). A band that would bring the
 * filter near instability (very narrow with a large boost, very wide near half the rate) is
 * widened or narrowed just enough: the filter is always stable and finite.
 * `enabled` 1 runs the filter, 0 keeps it set but off (see KLA_ENABLE_MASTERFILTER). The new
 * setting is heard from the next buffer, with the filter's memory cleared. The filter is
 * designed for the device's current rate and keeps that design across KLA_EXIT and a later
 * KLA_INIT, even at another rate (set it again then). Results are saturated to 16 bits.
 * Fails for an index outside 0 ... 9. Needs KLA_INIT. Any thread (callers take turns; the
 * playback thread never waits for them). */
KLA_API int32_t KLA_SET_MASTERFILTER(int32_t index, float centre, float gainDb, float octaves,
                                     int32_t enabled);
/* Switch a filter on or off, keeping its setting and its memory. Enabling a filter never set
 * does nothing audible (its gain is 0). Fail for an index outside 0 ... 9. Need KLA_INIT. */
KLA_API int32_t KLA_ENABLE_MASTERFILTER(int32_t index);
KLA_API int32_t KLA_DISABLE_MASTERFILTER(int32_t index);
/* Pitch-shifts `frames` frames of 16-bit samples in the device's channel layout from src into
 * dst (which may be src) by `pitch`, keeping the duration and the level: 2 = an octave up,
 * 0.5 = an octave down; clamped to 1/16 ... 16 (+infinity gives 16); 0, negative factors and
 * NaN give silence for those frames. A phase vocoder with ONE process-wide state per channel
 * layout: successive calls are one continuous signal, and the output lags the input by 1024
 * frames; each KLA_INIT starts afresh (its first 1024 output frames are silent). Typically
 * called from the master callback with (buffer, buffer, pitch, frames). Does nothing before
 * KLA_INIT, for null buffers or frames < 1. On a stereo device the two channels are shifted
 * independently (the stereo image may widen).
 * Threads: calls from several threads take turns on a lock (they are safe, but they feed one
 * signal, so use it from one thread). Because of that lock, do not call it from a callback
 * while another thread may be in KLA_PITCHSHIFT: the playback thread would wait. */
KLA_API void KLA_PITCHSHIFT(void* dst, const void* src, float pitch, int32_t frames);

/* ==== Loading sound files ================================================================= */

/* All loaders decode the whole file into a new wave in the device format (the device's rate,
 * its channel count, 16-bit), stored at HALF of full scale (see Levels).
 * On success *wave receives the handle; on failure *wave is -1 (if wave is not null) and
 * nothing is left behind. They fail for a null `wave`, before KLA_INIT, for a missing, empty or
 * unreadable file, for anything but a regular file (a folder, a FIFO, a device -- these are
 * refused at once, without blocking), for files of 2 GiB or more, and for data they cannot
 * decode. Every failure says why in KLA_GET_LOADERROR(). The file is read on the calling
 * thread; loading takes about as long as decoding (it is meant for start-up, not for the
 * playback path). Any thread, also several at once.
 *
 * Channels: mono is copied to both sides of a stereo device, stereo is averaged for a mono
 * device. More than two channels are mixed down by the usual coefficients (ITU-R BS.775):
 * front left and right at full level into their side, centre at -3 dB into both, surrounds
 * (back and side) at -3 dB into their side, a back centre at -6 dB into both, the LFE channel
 * left out; then everything is scaled by the same factor so that a full-scale file cannot clip
 * (5.1: by 1 / 2.414, so the same signal in every channel keeps its level). The positions come
 * from the file's channel mask where it has one (WAVE_FORMAT_EXTENSIBLE), else from its
 * format's usual order (WAV, FLAC, AIFF: L R C LFE BL BR; 7 and 8 channels with the sides
 * last; Ogg Vorbis and Opus: L C R BL BR LFE). At most 64 channels.
 *
 * Rate: a file at another rate than the device's is converted with libsoxr at its high
 * quality (band-limited: no aliases or images above -100 dB), after decoding and before the
 * rounding to 16 bits, unless KLA_SET_RATECONVERTER selected the old picking rule. At the
 * device's rate nothing is converted: an 8- or 16-bit PCM WAV file at the device's rate gives
 * exactly the samples it always gave. A file rate more than 256 times above or below the
 * device's is refused with a reason (the picking rule still loads it).
 *
 * Formats (by content, whatever the file is called):
 *   WAV  -- RIFF/WAVE, RF64 and Wave64: PCM of 8, 16, 24 and 32 bits, 32- and 64-bit float,
 *           mu-law, A-law, IMA and MS ADPCM, WAVE_FORMAT_EXTENSIBLE of these, any channel
 *           count. 8- and 16-bit PCM with one or two channels is read by the library's own
 *           reader, everything else by libsndfile.
 *   AIFF -- AIFF and AIFF-C (PCM, float, mu-law, A-law, IMA ADPCM), by libsndfile.
 *   FLAC -- native FLAC (not Ogg FLAC), 8 to 24 bits, by libsndfile.
 *   Opus -- Ogg Opus, by libsndfile.
 *   MP3 and Ogg Vorbis -- as KLA_LOAD_MP3FILE and KLA_LOAD_OGGFILE below.
 *   An Ogg file with several streams (a Skeleton track, a video) gives its first Vorbis or
 *   Opus stream.
 * No other format reaches a decoder. A WAV or AIFF file cut short loads the whole frames it
 * holds; a FLAC file cut short is refused ("the FLAC stream ends early"). */

/* Why the calling thread's last load failed, in English words a user can act on; "" after a
 * successful load and before the first. Every loader (KLA_LOAD_FILE, KLA_LOAD_WAVFILE,
 * KLA_LOAD_MP3FILE, KLA_LOAD_OGGFILE) sets it, and so do the calls that create and play a
 * stream (KLA_CREATE_STREAM, KLA_CREATE_MP3STREAM, KLA_PLAY_STREAM and KLA_PLAY_MP3STREAM);
 * nothing else does. Kept per thread: another thread's loads do not change it, and the text
 * stays valid until this thread loads again (or ends). Never null. Works without KLA_INIT;
 * any thread. Texts include:
 *   "the engine is not initialised (KLA_INIT first)", "the file does not exist",
 *   "a folder, not a sound file", "no permission to read the file", "the file is empty",
 *   "not a sound file", "unsupported WAV encoding 0x1234", "the FLAC stream ends early",
 *   "an Ogg file with neither Vorbis nor Opus in it", "no MP3 audio found in the file",
 *   "the Ogg Vorbis stream is damaged", "a FLAC file, not WAV (KLA_LOAD_FILE reads it)",
 *   "the sound is too long for a wave (2 GiB at the device's format)", "out of memory",
 *   "out of memory (no room for a copy of the file, 25703 bytes)". */
KLA_API const char* KLA_GET_LOADERROR(void);

/* Loads any file of the formats listed above, recognised by its content. MP3 and Ogg Vorbis
 * decode as with KLA_LOAD_MP3FILE / KLA_LOAD_OGGFILE but through memory: no temporary file. */
KLA_API int32_t KLA_LOAD_FILE(const char* fileName, int32_t* wave);

/* The sample-rate converter for loads:
 *   KLA_RATECONVERTER_SOXR (1, the default): libsoxr, high quality, as described above.
 *   KLA_RATECONVERTER_PICK (0): the old rule, for programs that need its exact samples --
 *     going up, output frame i repeats source frame floor(i x fileRate / deviceRate); going
 *     down, each output frame is the first source frame that falls on it and the last output
 *     frame is silent. It aliases: a 15 kHz tone in a 48 kHz file gets a 13.2 kHz alias only a
 *     few dB below it on a 44.1 kHz device.
 * Either way the wave has round(frames x deviceRate / fileRate) frames. Values below 0 select
 * PICK, above 1 SOXR. Takes effect for loads that start afterwards; kept across KLA_INIT and
 * KLA_EXIT. Works without KLA_INIT; any thread. The getter fails only for a null pointer. */
#define KLA_RATECONVERTER_PICK 0
#define KLA_RATECONVERTER_SOXR 1
KLA_API int32_t KLA_SET_RATECONVERTER(int32_t converter);
KLA_API int32_t KLA_GET_RATECONVERTER(int32_t* converter);

/* RIFF/WAVE, RF64 and Wave64 files of the WAV encodings listed above (other formats fail with
 * a reason naming them). 8- and 16-bit PCM of one or two channels: a data chunk longer than
 * the file is cut to what the file holds. */
KLA_API int32_t KLA_LOAD_WAVFILE(const char* fileName, int32_t* wave);
/* MP3 (MPEG audio layers I-III) and Ogg Vorbis files. They decode through a temporary WAV file:
 * tmpFileName null or "" picks "tmpfilemp3N.wav" / "tmpfileoggN.wav" in the current folder,
 * anything else is used as the name. Either way a regular file of that name is replaced (its
 * contents are lost) and the temporary file is deleted before the call returns. Anything else
 * under that name (a device, a FIFO, a folder, a symbolic link) is left alone, and so is a
 * name that cannot be written (read-only folder, full disk): the load then uses a private
 * file in $TMPDIR or /tmp and succeeds.
 * MP3: when the first frame is an info frame with an encoder tag (as most encoders write),
 * the wave holds exactly the encoded samples -- without the encoder's and decoder's delay at
 * the start and the padding at the end -- so a looped sound has no gap. Without the tag the
 * wave is the decoder's output as it is: it starts with the codec's delay (usually one to two
 * thousand silent frames) and ends with the encoder's padding. On a mono device a stereo MP3
 * comes out another 6 dB lower (its channels are summed at a quarter each before the halving).
 * Ogg: the stream information of the first logical stream is used; 3 to 8 channels are
 * written to the temporary file in WAV's order.
 * Two loads running at the same time must not be given the same tmpFileName. */
KLA_API int32_t KLA_LOAD_MP3FILE(const char* fileName, int32_t* wave, const char* tmpFileName);
KLA_API int32_t KLA_LOAD_OGGFILE(const char* fileName, int32_t* wave, const char* tmpFileName);

/* ==== The stream ========================================================================= */

/* One file at a time can play as a stream: decoded piece by piece on a thread of its own
 * while it plays, about half a second ahead of what is heard (little memory, starts at once),
 * mixed before all sounds. KLA_CREATE_STREAM
 * takes every format KLA_LOAD_FILE loads; KLA_CREATE_MP3STREAM only MP3. Unlike a loaded
 * file a stream plays at FULL scale (6 dB louder than the same file loaded; on a mono device
 * a stereo MP3 plays at a quarter of its channels' sum). A stream is played once, for as many
 * passes as KLA_SET_STREAMLOOPS asks (1 by default), looping without a seam:
 *   KLA_CREATE_STREAM(file) -> [KLA_SET_STREAMLOOPS(n)] -> KLA_PLAY_STREAM(volume, pan) ->
 *   it ends by itself after the last sample of its last pass, or KLA_END_STREAM() ends it
 *   early. Then create the next one. Whether a stream still exists: KLA_GET_STREAMVOLUME
 *   succeeds.
 * Rate: a file at another rate than the device's is converted as loads are (see
 * KLA_SET_RATECONVERTER, read when the stream starts to play): by default with libsoxr's
 * streaming interface at its high quality, across the seams of a loop as well; with the
 * picking rule selected, an MP3 stream repeats or skips samples frame by frame. A leading
 * ID3v2 tag is skipped. With an encoder tag in the info frame (see KLA_LOAD_MP3FILE) an MP3
 * stream plays exactly the encoded samples, lining up with the loaded wave of the same file;
 * the last device buffer is filled up with silence.
 * Threads: create, play and end may be called from any thread, also from two at once; they run
 * one at a time. A call that finds another thread's create, play or end in progress waits for
 * it up to about a second and otherwise fails with 0 and no effect; called from a callback
 * it does not wait for another thread but fails at once. The other stream functions take no
 * lock and may be called from any thread and from callbacks. The playback thread never
 * waits for a stream call. */

/* Opens the file and prepares the stream; it reads the start of the file (at most some 32 KiB
 * after an ID3v2 tag) to make sure MP3 frames decode. Fails before KLA_INIT, while a stream
 * exists, for anything but a regular file, for an empty file, for a file in which no MP3
 * frame decodes within that start, and for a rate more than 256 times the device's or less
 * than a 256th of it (as loads refuse it); KLA_GET_LOADERROR() then tells why. */
KLA_API int32_t KLA_CREATE_MP3STREAM(const char* fileName);
/* Opens a file of any format KLA_LOAD_FILE takes, recognised by its content and not by its
 * name, and prepares the stream: MP3 (as KLA_CREATE_MP3STREAM), Ogg Vorbis (libvorbisfile),
 * and WAV (every encoding KLA_LOAD_FILE reads, also RF64 and Wave64), AIFF, FLAC and Ogg Opus
 * (libsndfile). More than two channels are mixed down as loads do. The stream is then played,
 * looped, controlled and ended with the same calls as an MP3 stream. Fails before KLA_INIT,
 * while a stream exists, for anything but a readable regular file, for data none of the
 * decoders takes, for a rate more than 256 times the device's or less than a 256th of it (as
 * loads refuse it), and when memory runs out; KLA_GET_LOADERROR() then tells the calling
 * thread why ("the engine is not initialised (KLA_INIT first)", "not a sound file", "a stream
 * exists already (end it first)", "the sample rate of 1 Hz is too far from the device's 44100
 * Hz to convert", ...) and is "" after a success. Only the file's
 * start is read here; damage further on ends the stream early, by itself.
 * Level: a stream plays at FULL scale, twice (+6 dB) the samples of a wave loaded from the
 * same file (loads store half scale, see Levels): at the device rate each stream sample is
 * the loaded wave's doubled, within 2 of it (the halving rounds). With the rate converted,
 * the same holds for a stream played once; a looping stream's converter sees the next pass
 * across each seam, where the loaded wave sees silence after its end. Needs KLA_INIT; any
 * thread (see Threads above). */
KLA_API int32_t KLA_CREATE_STREAM(const char* fileName);
/* Starts the created stream with volume (clamped as KLA_SET_STREAMVOLUME) and pan. Returns 1
 * once its decoder runs and has decoded as much as the device holds (KLA_GET_PLUGBUFFERS
 * buffers, or the whole file if it is shorter): a device that fills all its buffers at once
 * never runs the stream dry right after its start, and the mixer takes nothing of the stream
 * before that point. That wait is bounded: after about half a second (more on a busy
 * machine) play returns 1 all the same, and the stream is heard once its decoder has caught
 * up (a slow disk delays its start, it leaves no gap in it). Fails, with KLA_GET_LOADERROR()
 * telling why, without a created stream, when the decoder thread cannot start, and when the
 * decoder fails within that wait because the file's rate cannot be converted (libsoxr out of
 * memory); the stream is then ended. A converter that fails later ends the stream early, as
 * damage does. Called on a stream that is already playing it ENDS that stream and returns 0.
 * Needs KLA_INIT; any thread (see Threads above). */
KLA_API int32_t KLA_PLAY_STREAM(float volume, float pan);
/* Stops the stream at once (what is decoded but not yet played is dropped) and waits for its
 * decoder thread to end. With ramps on (KLA_SET_RAMPS), the 5 ms that would have come next
 * are heard fading out in the next buffers, also after this call has returned. Returns 1, also
 * when there is no stream; 0 only when another thread's create, play or end kept it from
 * running (see Threads above). */
KLA_API int32_t KLA_END_STREAM(void);
/* The older names of KLA_PLAY_STREAM and KLA_END_STREAM, from when streams played only MP3;
 * they serve every format and behave exactly as the names above. */
KLA_API int32_t KLA_PLAY_MP3STREAM(float volume, float pan);
KLA_API int32_t KLA_END_MP3STREAM(void);
/* Stream volume: above 2 becomes 2, below 0.0001 (negative, NaN) becomes 0; default 1. Pan:
 * clamped to -1 ... 1, as for sounds. All four fail while no stream exists (created or
 * playing); the getters also for a null pointer. A setter that races with the stream's end
 * may act on the stream that has just ended (then nothing is heard of it). With ramps on
 * (KLA_SET_RAMPS) a change moves there over 5 ms; a new stream starts at its settings. */
KLA_API int32_t KLA_SET_STREAMVOLUME(float volume);
KLA_API int32_t KLA_GET_STREAMVOLUME(float* volume);
KLA_API int32_t KLA_SET_STREAMPAN(float pan);
KLA_API int32_t KLA_GET_STREAMPAN(float* pan);
/* Passes of the stream, as for sounds: 1 (the default after creating) plays the file once,
 * 3 three times, negative = forever (the getter then shows 2147483647). A looping stream goes
 * from the file's last sample straight to its first, without a gap or a repeated sample:
 * MP3 files need the encoder tag for that (see KLA_LOAD_MP3FILE; without it every pass keeps
 * the codec's delay and padding). The decoder crosses from one pass to the next ahead of
 * what is heard, by up to the stream's read-ahead (half a second, rounded up to whole device
 * buffers, or KLA_GET_PLUGBUFFERS() + 1 buffers where that is longer), and counts the passes
 * down as it does: the getter tells the passes still to decode, including the current one.
 * Setting 0 stops decoding: what is decoded (up to the read-ahead) still plays, then the
 * stream ends by itself. May be set
 * before or while the stream plays. Both fail while no stream exists; the getter also for a
 * null pointer. */
KLA_API int32_t KLA_SET_STREAMLOOPS(int32_t loops);
KLA_API int32_t KLA_GET_STREAMLOOPS(int32_t* loops);
/* The stream callback sees each stream buffer after volume and pan. Setting one leaves it
 * DISABLED (then ENABLE); ENABLE and DISABLE fail while no callback is set. All three fail
 * while no stream exists, but callback and its enabled state carry over to later streams. */
KLA_API int32_t KLA_SET_STREAMCALLBACK(KLA_CALLBACK callback);
KLA_API int32_t KLA_ENABLE_STREAMCALLBACK(void);
KLA_API int32_t KLA_DISABLE_STREAMCALLBACK(void);
/* The decoded data the mixer takes next (one device buffer: *frames frames of *channels
 * channels), for inspection; the playback thread may take and overwrite it at any moment.
 * Fails while no stream exists or for a null pointer. */
KLA_API int32_t KLA_GET_STREAMBUFFER(void** buffer, int32_t* channels, int32_t* frames);

#ifdef __cplusplus
}
#endif

/* Processor probes and sample kernels. */
#include "kla_kernels.h"

#endif
