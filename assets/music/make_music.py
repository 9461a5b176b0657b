#!/usr/bin/python3
"""Render one piece of the score into the MP3 file the game loads.

score.py writes MIDI, fluidsynth plays it with a General MIDI soundfont, sox trims,
fades and sets the level, and lame encodes 44,100 Hz stereo MP3.

The game's engine hands libmad the whole file at once, followed by the guard bytes
libmad needs to decode the last frame, so it plays every MP3 frame of the file. Only
when the file starts with an info frame that carries lame's encoder tag does it leave
that frame out and drop the samples the tag names: the codec's delay at the start
(576 samples of encoder delay plus 529 of decoder delay) and the padding at the end.
The one-shot pieces are encoded without an info frame (-t) and so start with the
codec's delay, 25 ms of silence.

The background music loops. A file that starts the decoder cold cannot loop without
a gap: its first frame fades in from silence. So the loop is not encoded on its own.
One pass of the tune, cut from the second of two rendered passes (the first pass's
reverb then rings into its start, as it will when it loops), is encoded with a few
frames of the tune before and after it, without the bit reservoir so that each frame
decodes on its own. Kept are exactly the frames that decode to that pass, the frame
before them, which holds the end of the pass, and lame's info frame rewritten for
them: its encoder tag makes the engine decode that one frame, only to warm the
decoder up, drop its samples whole and drop nothing at the end. The loaded wave is
one pass, and both sides of its seam sound as if the music ran on.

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
ENCODER_DELAY = 576  # lame's
DECODER_DELAY = 529  # libmad's filterbank
CODEC_DELAY = ENCODER_DELAY + DECODER_DELAY
BITRATE = "192"
# Frames of the tune encoded before the loop's frames and after them. The last lead frame is
# kept to warm the decoder up for the loop's first frame.
LEAD_FRAMES = 5
TAIL_FRAMES = 3
# The loop starts this many samples before the downbeat, in the breath before it.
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


def crc16_table():
    table = []
    for byte in range(256):
        value = byte
        for _ in range(8):
            value = (value >> 1) ^ 0xA001 if value & 1 else value >> 1
        table.append(value)
    return table


CRC16_TABLE = crc16_table()


def crc16(data):
    """The checksum of the encoder tag: CRC-16, polynomial 0x8005 with its bits reflected."""
    crc = 0
    for byte in data:
        crc = (crc >> 8) ^ CRC16_TABLE[(crc ^ byte) & 0xFF]
    return crc


def loop_info_frame(info, frame_count, audio):
    """lame's info frame rewritten for `frame_count` frames of `audio`: its encoder tag tells
    the engine to drop the first frame's samples (delay plus the decoder's own) and nothing at
    the end (padding equal to the decoder's delay)."""
    frame = bytearray(info)
    at = 4 + 32  # header and MPEG-1 stereo side information, no CRC
    if not frame[1] & 1 or frame[at : at + 4] not in (b"Info", b"Xing"):
        sys.exit("the encoder's first frame is not its info frame")
    flags = int.from_bytes(frame[at + 4 : at + 8], "big")
    at += 8
    total = len(frame) + len(audio)
    if flags & 1:
        frame[at : at + 4] = frame_count.to_bytes(4, "big")
        at += 4
    if flags & 2:
        frame[at : at + 4] = total.to_bytes(4, "big")
        at += 4
    if flags & 4:  # seek table: constant bit rate
        frame[at : at + 100] = bytes(i * 256 // 100 for i in range(100))
        at += 100
    if flags & 8:
        at += 4
    # The encoder tag: delay and padding (12 bits each), bytes of music, checksums of the
    # music and of the frame up to the tag's own checksum.
    delay, padding = FRAME - DECODER_DELAY, DECODER_DELAY
    frame[at + 21 : at + 24] = (delay << 12 | padding).to_bytes(3, "big")
    frame[at + 28 : at + 32] = total.to_bytes(4, "big")
    frame[at + 32 : at + 34] = crc16(audio).to_bytes(2, "big")
    frame[at + 34 : at + 36] = crc16(frame[: at + 34]).to_bytes(2, "big")
    return bytes(frame)


def keep_loop_frames(full_mp3, out_mp3, frames):
    with open(full_mp3, "rb") as source:
        data = source.read()
    offsets = mp3_frame_offsets(data)
    # The info frame, then the encoded frames: the loop's, and the one before them, which the
    # engine decodes and drops, so that the loop's first frame does not start the decoder cold.
    first = 1 + LEAD_FRAMES - 1
    last = 1 + LEAD_FRAMES + frames
    if last >= len(offsets):
        sys.exit("the encoder made fewer frames than the loop needs")
    audio = data[offsets[first] : offsets[last]]
    with open(out_mp3, "wb") as out:
        out.write(loop_info_frame(data[: offsets[1]], last - first, audio))
        out.write(audio)


def one_shot_samples(piece, rendered):
    length, fade = ONE_SHOT[piece]
    count = int(round(length * RATE))
    samples = np.zeros((count, 2))
    usable = min(count, len(rendered))
    samples[:usable] = rendered[:usable]
    fade_count = int(round(fade * RATE))
    samples[count - fade_count :] *= ramp(fade_count)[::-1, None]
    return samples


def encode(piece, samples, out_mp3, work, lame_options):
    raw = os.path.join(work, f"{piece}-cut.f32")
    wav = os.path.join(work, f"{piece}.wav")
    samples.astype("<f4").tofile(raw)
    peak = float(np.abs(samples).max())
    gain_db = PEAK_DB[piece] - 20 * np.log10(peak)
    # -R: repeatable dither, so every build gives the same bytes.
    run(["sox", "-R", "-t", "f32", "-c", "2", "-r", str(RATE), raw, "-b", "16", wav,
         "gain", f"{gain_db:.4f}"])
    run(["lame", "--quiet", "--noreplaygain", "-b", BITRATE, "-q", "2", "-m", "j",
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
        encode(args.piece, samples, args.mp3, args.work, ["-t"])
    else:
        samples, frames = loop_samples(piece_data, render(args.piece, args.soundfont, args.work, 2))
        full = os.path.join(args.work, f"{args.piece}-full.mp3")
        encode(args.piece, samples, full, args.work, ["--nores"])
        keep_loop_frames(full, args.mp3, frames)


if __name__ == "__main__":
    main()
