# klaplay end to end, as a user runs it. The output goes to the test plug-in in real time,
# which writes every mixed buffer to a WAV file; the test compares that capture with what the
# options must make of the file.
#
# Usage: klaplay_test.py CASE KLAPLAY TESTPLUG_DIR SOURCE_DIR
import math
import os
import pty
import re
import select
import signal
import struct
import subprocess
import sys
import tempfile
import time

CASE, KLAPLAY, PLUGINS, SOURCE = sys.argv[1:5]
CORPUS = os.path.join(SOURCE, "tests", "loaders", "corpus")
RATE = 44100
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


# ---- WAV files ---------------------------------------------------------------------------

def write_wav(path, frames, channels=2, rate=RATE):
    data = b"".join(struct.pack("<%dh" % channels, *f) for f in frames)
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack(
        "<IHHIIHH", 16, 1, channels, rate, rate * channels * 2, channels * 2, 16)
    with open(path, "wb") as f:
        f.write(header + b"data" + struct.pack("<I", len(data)) + data)


def read_capture(path):
    """Frames (left, right) of the test plug-in's WAV file, and whether its header was
    finished (the plug-in finishes it when it is stopped)."""
    with open(path, "rb") as f:
        raw = f.read()
    data_size = struct.unpack_from("<I", raw, 40)[0]
    samples = struct.unpack_from("<%dh" % ((len(raw) - 44) // 2), raw, 44)
    frames = list(zip(samples[0::2], samples[1::2]))
    return frames, data_size == len(raw) - 44


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


SCALE16 = f32(1.5259255e-5)


def stored(sample):
    """A 16-bit file sample as the loader stores it on a stereo device: at half scale."""
    return round(32767.0 * f32(f32(sample) * SCALE16))


def scaled(sample, gain):
    """A sample through a gain in 16.16 fixed point, truncated (the engine's volume)."""
    return max(-32768, min(32767, (sample * round(gain * 65536)) >> 16))


def own_level(sample):
    """A loaded 16-bit file sample as klaplay plays it: the stored half-scale sample at
    volume 2, the file's own level again."""
    return scaled(stored(sample), 2.0)


def sox_rms(path):
    """The RMS amplitude of a sound file (0 ... 1) as sox measures it."""
    result = subprocess.run(["sox", path, "-n", "stat"], capture_output=True, text=True)
    for line in result.stderr.splitlines():
        if line.startswith("RMS") and "amplitude" in line:
            return float(line.split(":")[1])
    raise RuntimeError("sox stat gave no RMS amplitude: %r" % result.stderr)


def test_signal(count):
    """Two different tones, starting with a non-zero frame and reaching full scale."""
    frames = []
    for i in range(count):
        left = int(30000 * math.sin(2 * math.pi * 441 * i / RATE + 0.5))
        right = int(20000 * math.sin(2 * math.pi * 1000 * i / RATE + 1.0))
        frames.append((left, right))
    frames[10] = (32767, -32768)
    frames[11] = (-32768, 32767)
    return frames


# ---- running klaplay ---------------------------------------------------------------------

def klaplay_env(capture, extra=None):
    env = dict(os.environ)
    env.update({"KLA_TESTPLUG_MODE": "realtime", "KLA_TESTPLUG_WAV": capture})
    env.pop("KLA_TESTPLUG_FAIL", None)
    env.update(extra or {})
    return env


def run(args, capture, cwd=None, extra=None, timeout=60):
    return subprocess.run([KLAPLAY, "--plugins", PLUGINS] + args, env=klaplay_env(capture, extra),
                          cwd=cwd, capture_output=True, text=True, timeout=timeout)


def sound_in(capture_frames):
    """The capture from its first non-silent frame on, and the index of that frame."""
    for i, frame in enumerate(capture_frames):
        if frame != (0, 0):
            return capture_frames[i:], i
    return [], -1


def expect_sound(frames, expected, what):
    """The capture holds `expected` from its first non-silent frame, then only silence."""
    heard, _ = sound_in(frames)
    got = heard[:len(expected)]
    if got != expected:
        first = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b), len(got))
        check(False, "%s: frame %d differs (got %s, expected %s; %d of %d frames captured)" % (
            what, first, got[first:first + 2], expected[first:first + 2], len(got),
            len(expected)))
        return
    check(all(f == (0, 0) for f in heard[len(expected):]), what + ": silence after the sound")


# ---- cases -------------------------------------------------------------------------------

def case_capture(work):
    source = test_signal(5000)
    wav = os.path.join(work, "tone.wav")
    write_wav(wav, source)
    base = [(own_level(l), own_level(r)) for l, r in source]
    # The file's own level is the file itself, but for the bit that the half scale drops.
    check(all(abs(a - b) <= 1 for f, g in zip(base, source) for a, b in zip(f, g)),
          "the model of a loaded file at its own level strays from the file")
    table = [
        ("as it is", [], base),
        ("three loops", ["--loops", "3"], base * 3),
        ("speed 2, step", ["--resampler", "step", "--speed", "2"], base[0::2]),
        ("backwards", ["--speed", "-1"], base[::-1]),
        ("volume 0.5", ["--volume", "0.5"], [(scaled(l, 0.5), scaled(r, 0.5)) for l, r in base]),
        ("pan 0.5", ["--pan", "0.5"], [(scaled(l, 0.5), r) for l, r in base]),
        ("pan -1", ["--pan", "-1"], [(l, 0) for l, r in base]),
        # At the listener's right, twice the reference distance away: the left side silent,
        # the right at half the file's level, the stored sample itself (volume 2 x 0.5).
        ("position 2,0,0", ["--position", "2,0,0"], [(0, scaled(stored(r), 1.0)) for l, r in base]),
    ]
    for what, args, expected in table:
        capture = os.path.join(work, "capture.wav")
        result = run(args + [wav], capture)
        check(result.returncode == 0, "%s: status %d, %s" % (what, result.returncode,
                                                             result.stderr.strip()))
        frames, finished = read_capture(capture)
        check(finished, what + ": capture finished (the plug-in was stopped)")
        expect_sound(frames, expected, what)
        check("tone.wav: WAV PCM, 44100 Hz, stereo, 16 bit, 0:00.1" in result.stdout,
              what + ": file line in " + repr(result.stdout))

    # At 1.5 the interpolating modes read the two tones between their samples, where they lie:
    # away from the two full-scale frames and the ends, the output is the tones themselves (at
    # the file's own level, as klaplay plays it), within a few steps of 16 bits. The step rule
    # is hundreds of steps off at every other frame.
    for mode, tolerance in (("sinc", 6), ("cubic", 20)):
        capture = os.path.join(work, "capture.wav")
        result = run(["--resampler", mode, "--speed", "1.5", wav], capture)
        check(result.returncode == 0, "%s: status %d" % (mode, result.returncode))
        heard, _ = sound_in(read_capture(capture)[0])
        check(len(heard) >= 3300, "%s: %d frames heard" % (mode, len(heard)))
        worst = 0.0
        for i in range(60, min(len(heard), 3270)):
            t = 1.5 * i
            left = 30000 * math.sin(2 * math.pi * 441 * t / RATE + 0.5)
            right = 20000 * math.sin(2 * math.pi * 1000 * t / RATE + 1.0)
            worst = max(worst, abs(heard[i][0] - left), abs(heard[i][1] - right))
        check(worst <= tolerance, "%s at speed 1.5: %.1f steps off the tones" % (mode, worst))

    # Two files one after another, in the order given.
    second = os.path.join(work, "second.wav")
    write_wav(second, [(r, l) for l, r in source[:3000]])
    capture = os.path.join(work, "capture.wav")
    result = run([wav, second], capture)
    check(result.returncode == 0, "two files: status %d" % result.returncode)
    frames, _ = read_capture(capture)
    heard, start = sound_in(frames)
    check(heard[:len(base)] == base, "two files: the first file first")
    rest, _ = sound_in(heard[len(base):])
    check(rest[:3000] == [(own_level(r), own_level(l)) for l, r in source[:3000]],
          "two files: then the second")

    # Every file plays at its own level, loaded or streamed: sox measures the same RMS in the
    # file and in what was heard of it. A stream is played as it is, sample for sample.
    file_rms = sox_rms(wav)
    for what, args in [("loaded", []), ("streamed", ["--stream"])]:
        result = run(args + [wav], capture)
        check(result.returncode == 0, "level, %s: status %d" % (what, result.returncode))
        heard, _ = sound_in(read_capture(capture)[0])
        if what == "streamed":
            expect_sound(read_capture(capture)[0], source, "streamed as it is")
        sound = os.path.join(work, "heard.wav")
        write_wav(sound, heard[:len(source)])
        gain = 20 * math.log10(sox_rms(sound) / file_rms)
        check(abs(gain) < 0.01, "level, %s: %.3f dB against the file's own level" % (what, gain))

    # MP3 and Ogg, loaded and through the stream: they play, and say what they are.
    for name, args, description in [
            ("mp3/stereo-44100.mp3", [], "MP3, 16000 Hz, stereo"),
            ("ogg/stereo-22050.ogg", [], "Ogg Vorbis, 22050 Hz, stereo"),
            ("mp3/stereo-44100.mp3", ["--stream"], "Stream"),
    ]:
        result = run(args + [os.path.join(CORPUS, name)], capture)
        frames, _ = read_capture(capture)
        check(result.returncode == 0, "%s %s: status %d" % (name, args, result.returncode))
        check(sound_in(frames)[1] >= 0, "%s %s: something was heard" % (name, args))
        check(description in result.stdout, "%s: %r in %r" % (name, description, result.stdout))

    # --stream --loops 3 on an Ogg Vorbis file made here from the test signal: the stream
    # loops by itself, so the sound lasts exactly three passes with no silence in between.
    ogg = os.path.join(work, "tone.ogg")
    made = subprocess.run(["oggenc", "-Q", "-q", "6", "-o", ogg, wav]).returncode == 0
    check(made, "oggenc failed")
    if made:
        result = run(["--stream", "--loops", "3", ogg], capture)
        check(result.returncode == 0, "ogg stream, three loops: status %d" % result.returncode)
        frames, _ = read_capture(capture)
        heard, start = sound_in(frames)
        last = max((i for i, f in enumerate(frames) if f != (0, 0)), default=-1)
        check(start >= 0 and abs(last + 1 - start - 3 * len(source)) <= 2,
              "ogg stream, three loops: %d frames of sound for %d" %
              (last + 1 - start, 3 * len(source)))
        longest_quiet = run_length = 0
        for f in heard[:3 * len(source)]:
            run_length = run_length + 1 if abs(f[0]) < 100 and abs(f[1]) < 100 else 0
            longest_quiet = max(longest_quiet, run_length)
        check(longest_quiet < 20, "ogg stream, three loops: %d quiet frames in a row" %
              longest_quiet)

    # A streamed file's line tells its length as its header gives it, exactly (no "~"): the
    # data chunk, STREAMINFO, the last Ogg page (for Opus less the pre-skip).
    flac = os.path.join(work, "tone.flac")
    opus = os.path.join(work, "tone.opus")
    for path, maker, description in [
            (wav, None, "WAV PCM, 44100 Hz, stereo, 16 bit, Stream, 0:00.1"),
            (flac, ["flac", "-s", "-f", "-o", flac, wav], "FLAC, 44100 Hz, stereo, 16 bit, "
             "Stream, 0:00.1"),
            (opus, ["opusenc", "--quiet", wav, opus], "Ogg Opus, stereo, Stream, 0:00.1"),
            (ogg, None, "Ogg Vorbis, 44100 Hz, stereo, Stream, 0:00.1"),
    ]:
        if maker:
            check(subprocess.run(maker).returncode == 0, maker[0] + " failed")
        result = run(["--stream", path], capture)
        check(description in result.stdout, "stream line: %r in %r" % (description,
                                                                      result.stdout))


def case_bad_files(work):
    garbage = os.path.join(work, "noise.mp3")
    with open(garbage, "wb") as f:
        f.write(bytes((i * 7919) % 251 for i in range(4000)))
    fake_wav = os.path.join(work, "short.wav")
    with open(fake_wav, "wb") as f:
        f.write(b"RIFF\x00\x00\x00\x00WAVEfmt ")
    good = os.path.join(work, "good.wav")
    write_wav(good, test_signal(2000))
    table = [
        ("missing", os.path.join(work, "missing.wav"), "file not found"),
        ("folder", work, "is a folder"),
        ("unknown", garbage, "not a sound file"),
        ("damaged", fake_wav, "cannot be loaded"),
    ]
    capture = os.path.join(work, "capture.wav")
    for what, path, message in table:
        # The bad file is named, reported, and the next file still plays.
        result = run([path, good], capture)
        check(result.returncode == 1, "%s: status %d" % (what, result.returncode))
        check(path in result.stderr and message in result.stderr,
              "%s: message %r" % (what, result.stderr))
        frames, _ = read_capture(capture)
        check(sound_in(frames)[1] >= 0, what + ": the good file after it still played")
    result = run([garbage, "--stream"], capture)
    check(result.returncode == 1, "stream of noise: status %d" % result.returncode)


def case_interrupt(work):
    """Ctrl-C mid-play: klaplay ends of the signal, the device was closed properly, and
    nothing is left in the current folder or the temporary folder."""
    folder = os.path.join(work, "here")
    temporary = os.path.join(work, "tmp")
    os.mkdir(folder)
    os.mkdir(temporary)
    capture = os.path.join(work, "capture.wav")
    for name in ["mp3/stereo-44100.mp3", "ogg/mono-11025.ogg"]:
        process = subprocess.Popen(
            [KLAPLAY, "--plugins", PLUGINS, "--loops", "0", os.path.join(CORPUS, name)],
            env=klaplay_env(capture, {"TMPDIR": temporary}), cwd=folder,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        shown = b""
        started = name.split("/")[1].encode()
        deadline = time.time() + 20
        while time.time() < deadline and started not in shown:
            if select.select([process.stdout], [], [], 1)[0]:
                shown += os.read(process.stdout.fileno(), 4096)
        check(started in shown, name + ": started: %r" % shown)
        # Playing (forever) for a moment, then interrupted.
        while len(read_capture(capture)[0]) < 8192 and time.time() < deadline:
            time.sleep(0.05)
        process.send_signal(signal.SIGINT)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            check(False, name + ": did not end within 10 s of SIGINT")
        check(process.returncode == -signal.SIGINT,
              "%s: ended by SIGINT (status %s)" % (name, process.returncode))
        check(read_capture(capture)[1], name + ": the device was stopped and closed")
        check(os.listdir(folder) == [], name + ": current folder empty: %s" % os.listdir(folder))
        check(os.listdir(temporary) == [], name + ": TMPDIR empty: %s" % os.listdir(temporary))
        process.stdout.close()
        process.stderr.close()


def run_in_terminal(work, keys, capture):
    """Runs klaplay on a pseudo-terminal between two `stty -g` with two files played forever,
    presses the keys one after another, each once the progress line has been shown again,
    and returns (terminal settings before, after, klaplay's status, what it showed)."""
    first = os.path.join(work, "long.wav")
    write_wav(first, test_signal(RATE))
    second = os.path.join(work, "second.wav")
    write_wav(second, test_signal(RATE // 2))
    script = ('trap "" INT; stty -g > before; "$0" --plugins "$1" --loops 0 "$2" "$3"; '
              'echo "status=$?"; stty -g > after')
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(work)
        os.execvpe("sh", ["sh", "-c", script, KLAPLAY, PLUGINS, first, second],
                   klaplay_env(capture))
    shown = b""
    pending = list(keys)
    lines_at_press = 0
    deadline = time.time() + 30
    while time.time() < deadline:
        if pending and b"dB" in shown and shown.count(b"\r") >= lines_at_press + 3:
            os.write(fd, pending.pop(0))
            lines_at_press = shown.count(b"\r")
        if select.select([fd], [], [], 0.2)[0]:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
    os.waitpid(pid, 0)
    os.close(fd)
    text = shown.decode("utf-8", "replace")
    status = text.split("status=")[1].split()[0] if "status=" in text else "?"
    with open(os.path.join(work, "before")) as b, open(os.path.join(work, "after")) as a:
        return b.read(), a.read(), status, text


def run_in_background(work, capture):
    """Runs klaplay as a background job of a shell with job control on a pseudo-terminal;
    returns what the shell printed."""
    wav = os.path.join(work, "short.wav")
    write_wav(wav, test_signal(4000))
    script = ('set -m; stty -g > before; "$0" --plugins "$1" "$2" & wait $!; '
              'echo "status=$?"; stty -g > after')
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(work)
        os.execvpe("sh", ["sh", "-c", script, KLAPLAY, PLUGINS, wav], klaplay_env(capture))
    shown = b""
    deadline = time.time() + 20
    while time.time() < deadline and b"status=" not in shown:
        if select.select([fd], [], [], 0.2)[0]:
            try:
                shown += os.read(fd, 4096)
            except OSError:
                break
    if b"status=" not in shown:
        os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    os.close(fd)
    return shown.decode("utf-8", "replace")


def case_terminal(work):
    capture = os.path.join(work, "capture.wav")
    # In the background the terminal is not klaplay's: it must neither change it nor be
    # stopped for touching it.
    shown = run_in_background(work, capture)
    check("status=0" in shown, "background job played to its end: %r" % shown[-300:])
    # q and Ctrl-C end at once; n goes on with the second file, p pauses and resumes.
    for keys, status, second in [([b"q"], "0", False), ([b"\x03"], "130", False),
                                 ([b"p", b"p", b"n", b"q"], "0", True)]:
        before, after, got, shown = run_in_terminal(work, keys, capture)
        check(got == status, "keys %r: status %s, expected %s" % (keys, got, status))
        check(before == after, "keys %r: terminal settings restored" % keys)
        check("/ 0:01.0" in shown and "dB" in shown,
              "keys %r: progress line with time and meter: %r" % (keys, shown[-300:]))
        check(("second.wav: WAV" in shown) == second,
              "keys %r: the second file %s" % (keys, "played" if second else "not played"))
        if b"p" in keys:
            check("||" in shown, "keys %r: the pause shown" % keys)


def rms(frames, channel=0):
    values = [f[channel] for f in frames]
    return math.sqrt(sum(v * v for v in values) / max(1, len(values)))


def zero_crossings(values):
    return sum(1 for a, b in zip(values, values[1:]) if a < 0 <= b)


def case_options(work):
    for args in [["--help"], ["--version"]]:
        result = subprocess.run([KLAPLAY] + args, capture_output=True, text=True)
        check(result.returncode == 0 and "klaplay" in result.stdout, "%s: %r" % (args, result))
    help_text = subprocess.run([KLAPLAY, "--help"], capture_output=True, text=True).stdout
    check("--eq" in help_text and "--position X,Y,Z" in help_text, "--help names the options")
    for args in [["--volume", "3", "x.wav"], ["--eq", "1000:6", "x.wav"], ["--bogus", "x.wav"],
                 ["--loops"], [], ["--speed", "0", "x.wav"], ["--resampler", "linear", "x.wav"],
                 ["--eq", "1:1:1"] * 11 + ["x.wav"], ["--position", "1,2", "x.wav"],
                 ["--position", "1,2,x", "x.wav"], ["--position", "1,2,3,4", "x.wav"],
                 ["--position", "nan,0,0", "x.wav"], ["--frames", "32", "x.wav"],
                 ["--frames", "65537", "x.wav"], ["--buffers", "1", "x.wav"],
                 ["--buffers", "33", "x.wav"], ["--frames", "2k", "x.wav"]]:
        result = subprocess.run([KLAPLAY] + args, capture_output=True, text=True)
        check(result.returncode == 2 and result.stderr, "%s: usage error: %r" % (args, result))

    result = run(["--plugins", os.path.join(work, "nowhere"), "x.wav"], "/dev/null")
    check(result.returncode == 3 and "no sound output" in result.stderr,
          "no plug-in: status 3 and a message: %r" % result.stderr)

    # Without --plugins the library's own plug-ins are found; --device picks the ALSA device.
    short = os.path.join(work, "short.wav")
    write_wav(short, test_signal(2000))
    env = dict(os.environ)
    env.pop("KLA_ALSA_DEVICE", None)
    result = subprocess.run([KLAPLAY, "--device", "null", "-q", short], env=env,
                            capture_output=True, text=True, timeout=60)
    check(result.returncode == 0 and 'output: ALSA "null"' in result.stdout,
          "default plug-in folder and --device null: %r" % result)
    # The output line says how the playback thread runs: at real time by the user's own right
    # where chrt may set the same priority, else through rtkit or at normal priority.
    own_right = subprocess.run(["chrt", "-r", "3", "true"], capture_output=True).returncode == 0
    realtime = re.search(r"Echtzeit / real-time: (.*)$", result.stdout, re.M)
    allowed = ["ja / yes"] if own_right else ["rtkit", "nein / no"]
    check(realtime is not None and realtime.group(1) in allowed,
          "the output line names the real-time priority (%s): %r" % (allowed, result.stdout))
    # The buffers asked for reach the device, and what it took is said, with the latency and,
    # at the end, the underruns (ALSA's "null" takes everything at once: none).
    result = subprocess.run([KLAPLAY, "--device", "null", "--frames", "256", "--buffers", "2",
                             "-q", short], env=env, capture_output=True, text=True, timeout=60)
    check(result.returncode == 0 and "stereo, 2 x 256 frames" in result.stdout
          and "latency: " in result.stdout
          and result.stdout.rstrip().endswith("underruns: 0"),
          "--frames 256 --buffers 2: %r" % result)

    # A 1000 Hz tone: an equaliser band at 1000 Hz lifts it by the dB given; the pitch shift
    # doubles its frequency.
    tone = [(int(8000 * math.sin(2 * math.pi * 1000 * i / RATE)),) * 2 for i in range(RATE)]
    wav = os.path.join(work, "tone1000.wav")
    write_wav(wav, tone)
    capture = os.path.join(work, "capture.wav")
    measured = {}
    for what, args in [("plain", []), ("eq", ["--eq", "1000:6:1"]), ("pitch", ["--pitch", "2"])]:
        result = run(args + [wav], capture)
        check(result.returncode == 0, "%s: status %d %s" % (what, result.returncode,
                                                            result.stderr))
        heard, _ = sound_in(read_capture(capture)[0])
        measured[what] = heard[RATE // 4:RATE * 3 // 4] # the steady middle
    gain = 20 * math.log10(rms(measured["eq"]) / rms(measured["plain"]))
    check(abs(gain - 6.0) < 0.5, "--eq 1000:6:1 lifts 1000 Hz by %.2f dB, expected 6" % gain)
    ratio = zero_crossings([f[0] for f in measured["pitch"]]) / zero_crossings(
        [f[0] for f in measured["plain"]])
    check(abs(ratio - 2.0) < 0.1, "--pitch 2 gives %.3f times the frequency" % ratio)


CASES = {
    "capture": case_capture,
    "bad_files": case_bad_files,
    "interrupt": case_interrupt,
    "terminal": case_terminal,
    "options": case_options,
}

with tempfile.TemporaryDirectory(prefix="klaplay-test-") as work:
    CASES[CASE](work)
if failures:
    print("%d check(s) failed" % len(failures))
    sys.exit(1)
print("ok")
