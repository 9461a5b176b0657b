#!/usr/bin/python3
"""Render one piece of the score into the MP3 file the game loads.

score.py writes MIDI, fluidsynth plays it with a General MIDI soundfont, sox trims,
fades and sets the level, and lame encodes 44,100 Hz stereo MP3 without its info
frame (the game's decoder would play that frame as silence).

The background music loops. The game's decoder (libmad, given the whole file at
once) plays every MP3 frame except the last, and the first 1105 samples of any
lame file are silent (576 of encoder delay plus 529 of decoder delay). So the
loop is cut from the second of two rendered passes (the first pass's reverb then
rings into its start, as it will when it loops), and exactly one pass is kept
audible: decoded length = pass length = a whole number of 1152-sample frames,
with the unavoidable 25 ms of silence falling into the rest at the end of the
last bar.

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
BITRATE = "160"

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
    """One pass of the looping piece, laid out for the codec as described above."""
    beats = len(piece_data["tracks"][0]["bars"]) * piece_data["beats_per_bar"]
    pass_length = round(beats * score.piece_tempo(piece_data) * RATE / 1_000_000)
    frames = round(pass_length / FRAME)
    period = frames * FRAME
    if abs(period - pass_length) > 4:
        sys.exit(f"a pass lasts {pass_length} samples, not a whole number of MP3 frames")
    # Heard: samples [0, period - CODEC_DELAY) of the pass. Half a frame more keeps
    # lame's frame count at frames + 1, so the decoder plays exactly `frames` frames.
    heard = period - CODEC_DELAY
    total = period - CODEC_DELAY + FRAME // 2
    start = pass_length
    samples = rendered[start : start + total].copy()
    if len(samples) < total:
        sys.exit("the rendering is shorter than two passes")
    fade_in = int(0.003 * RATE)
    fade_out = int(0.012 * RATE)
    samples[:fade_in] *= ramp(fade_in)[:, None]
    samples[heard - fade_out : heard] *= ramp(fade_out)[::-1, None]
    samples[heard:] = 0.0
    return samples


def one_shot_samples(piece, rendered):
    length, fade = ONE_SHOT[piece]
    count = int(round(length * RATE))
    samples = np.zeros((count, 2))
    usable = min(count, len(rendered))
    samples[:usable] = rendered[:usable]
    fade_count = int(round(fade * RATE))
    samples[count - fade_count :] *= ramp(fade_count)[::-1, None]
    return samples


def encode(piece, samples, out_mp3, work):
    raw = os.path.join(work, f"{piece}-cut.f32")
    wav = os.path.join(work, f"{piece}.wav")
    samples.astype("<f4").tofile(raw)
    peak = float(np.abs(samples).max())
    gain_db = PEAK_DB[piece] - 20 * np.log10(peak)
    # -R: repeatable dither, so every build gives the same bytes.
    run(["sox", "-R", "-t", "f32", "-c", "2", "-r", str(RATE), raw, "-b", "16", wav,
         "gain", f"{gain_db:.4f}"])
    run(["lame", "--quiet", "-t", "--noreplaygain", "-b", BITRATE, "-q", "2", "-m", "j",
         wav, out_mp3])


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
    else:
        samples = loop_samples(piece_data, render(args.piece, args.soundfont, args.work, 2))
    encode(args.piece, samples, args.mp3, args.work)


if __name__ == "__main__":
    main()
