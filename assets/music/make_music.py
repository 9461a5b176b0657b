#!/usr/bin/python3
"""Render one piece of the score into the MP3 file the game loads.

score.py writes MIDI, fluidsynth plays it with a General MIDI soundfont, sox trims,
fades and sets the level, and lame encodes 44,100 Hz stereo MP3 without its info
frame (the loop below is cut out of a longer encoding, which that frame would describe).

The background music loops. The game's engine hands libmad the whole file at once,
followed by the guard bytes libmad needs to decode the last frame, so it plays every
MP3 frame of the file; without an info frame it trims nothing, so every file starts
with the codec's delay: 1105 samples of silence (576 of encoder delay plus 529 of
decoder delay). So the loop is not encoded on its own. One pass of the tune, cut from
the second of two rendered passes (the first pass's reverb then rings into its
start, as it will when it loops), is encoded with a few frames of the tune
before and after it, without the bit reservoir so that each frame decodes on
its own; then exactly the frames that decode to that pass are kept, and the
loaded wave is one pass long. What is left of the seam is the decoder starting
cold on the first frame: about 13 ms fading in from silence, which is placed in
the short breath before the tune's first downbeat.

Usage: make_music.py PIECE OUT.mp3 --soundfont FILE --work DIR
"""
import argparse
import os
import subprocess
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import score  # noqa: E402

RATE = 44100
FRAME = 1152  # samples per MP3 frame
CODEC_DELAY = 576 + 529  # lame's encoder delay plus the decoder's filterbank delay
BITRATE = "192"
# Frames of the tune encoded before the kept ones (the decoder settles in these) and after.
LEAD_FRAMES = 5
TAIL_FRAMES = 3
# The kept frames start this many samples before the downbeat: the decoder's cold start
# (576 samples) falls into the breath before it.
BREATH = 640
MPEG1_LAYER3_KBPS = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]

# Peak levels (dBFS) before encoding. The background stays low so that a jingle
# mixed on top by saturating addition cannot clip: 10^(-10/20) + 10^(-4/20) < 1.
PEAK_DB = {"Hintergrund": -10.0, "Eierfund": -4.0, "Finale": -2.0}
# Lengths in seconds of the one-shot pieces, and their fade-outs.
ONE_SHOT = {"Eierfund": (1.3, 0.35), "Finale": (16.3, 1.6)}


def run(command):
    subprocess.run(command, check=True)


def render(piece, soundfont, work, repeat):
    midi = os.path.join(work, f"{piece}.mid")
    wav = os.path.join(work, f"{piece}-synth.wav")
    run([sys.executable, os.path.join(HERE, "score.py"), piece, midi, f"--repeat={repeat}"])
    run(["fluidsynth", "-n", "-i", "-q", "-r", str(RATE), "-g", "0.5", "-O", "float",
         "-T", "wav", "-F", wav, soundfont, midi])
    raw = os.path.join(work, f"{piece}-synth.f32")
    run(["sox", "-V1", "-R", wav, "-t", "f32", "-c", "2", "-r", str(RATE), raw])
    return np.fromfile(raw, dtype="<f4").reshape(-1, 2).astype(np.float64)


def ramp(length):
    return 0.5 - 0.5 * np.cos(np.pi * (np.arange(length) + 0.5) / length)


def loop_samples(piece_data, rendered):
    """One pass of the looping piece (starting BREATH samples before its downbeat), with
    LEAD_FRAMES of lead-in before it and TAIL_FRAMES after; returns (samples, kept frames)."""
    pass_length = score.pass_samples(piece_data, RATE)
    frames = round(pass_length / FRAME)
    period = frames * FRAME
    if abs(period - pass_length) > 4:
        sys.exit(f"a pass lasts {pass_length} samples, not a whole number of MP3 frames")
    one_pass = rendered[pass_length : pass_length + period]
    if len(one_pass) < period:
        sys.exit("the rendering is shorter than two passes")
    one_pass = np.roll(one_pass, BREATH, axis=0)
    # The end of the kept part runs into the cold start: fade it out over 3 ms.
    fade = int(0.003 * RATE)
    one_pass[period - fade :] *= ramp(fade)[::-1, None]
    lead = LEAD_FRAMES * FRAME - CODEC_DELAY
    samples = np.concatenate([one_pass[period - lead :], one_pass, one_pass[: TAIL_FRAMES * FRAME]])
    return samples, frames


def mp3_frame_offsets(data):
    """Byte offsets of the frames of a 44,100 Hz MPEG-1 Layer III file, and its end."""
    offsets = []
    at = 0
    while at + 4 <= len(data):
        if data[at] != 0xFF or data[at + 1] & 0xFE != 0xFA:
            sys.exit(f"unexpected bytes at {at} instead of an MPEG-1 Layer III frame")
        kbps = MPEG1_LAYER3_KBPS[data[at + 2] >> 4]
        padding = (data[at + 2] >> 1) & 1
        offsets.append(at)
        at += 144 * kbps * 1000 // RATE + padding
    offsets.append(len(data))
    return offsets


def keep_loop_frames(full_mp3, out_mp3, frames):
    with open(full_mp3, "rb") as source:
        data = source.read()
    offsets = mp3_frame_offsets(data)
    # The engine decodes every frame it is given: the kept ones are the loop, no more.
    last = LEAD_FRAMES + frames
    if last >= len(offsets):
        sys.exit("the encoder made fewer frames than the loop needs")
    with open(out_mp3, "wb") as out:
        out.write(data[offsets[LEAD_FRAMES] : offsets[last]])


def one_shot_samples(piece, rendered):
    length, fade = ONE_SHOT[piece]
    count = int(round(length * RATE))
    samples = np.zeros((count, 2))
    usable = min(count, len(rendered))
    samples[:usable] = rendered[:usable]
    fade_count = int(round(fade * RATE))
    samples[count - fade_count :] *= ramp(fade_count)[::-1, None]
    return samples


def encode(piece, samples, out_mp3, work, lame_options=()):
    raw = os.path.join(work, f"{piece}-cut.f32")
    wav = os.path.join(work, f"{piece}.wav")
    samples.astype("<f4").tofile(raw)
    peak = float(np.abs(samples).max())
    gain_db = PEAK_DB[piece] - 20 * np.log10(peak)
    # -R: repeatable dither, so every build gives the same bytes.
    run(["sox", "-R", "-t", "f32", "-c", "2", "-r", str(RATE), raw, "-b", "16", wav,
         "gain", f"{gain_db:.4f}"])
    run(["lame", "--quiet", "-t", "--noreplaygain", "-b", BITRATE, "-q", "2", "-m", "j",
         *lame_options, wav, out_mp3])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("piece", choices=sorted(score.PIECES))
    parser.add_argument("mp3")
    parser.add_argument("--soundfont", required=True)
    parser.add_argument("--work", required=True, help="folder for intermediate files")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)

    piece_data = score.PIECES[args.piece]
    if args.piece in ONE_SHOT:
        samples = one_shot_samples(args.piece, render(args.piece, args.soundfont, args.work, 1))
        encode(args.piece, samples, args.mp3, args.work)
    else:
        samples, frames = loop_samples(piece_data, render(args.piece, args.soundfont, args.work, 2))
        full = os.path.join(args.work, f"{args.piece}-full.mp3")
        encode(args.piece, samples, full, args.work, ["--nores"])
        keep_loop_frames(full, args.mp3, frames)


if __name__ == "__main__":
    main()
