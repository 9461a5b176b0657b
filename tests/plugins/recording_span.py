#!/usr/bin/python3
"""Where a tone sounds in a recording of 16-bit stereo at the given rate, and at what pitch.

    recording_span.py <file.raw> <rate>

Prints "sounding=S onset=T end=U rms=R hz_onset=F hz_end=G": the seconds of 10 ms blocks above
-30 dBFS, the first and last of them (seconds from the start), the RMS level of those blocks
relative to full scale, and the frequency counted from the zero crossings of the left channel
in 50 ms just after the onset and just before the end. A recording without sound prints sounding=0.
"""
import math
import struct
import sys

BLOCK = 0.010
WINDOW = 0.050
THRESHOLD = 10 ** (-30 / 20) * 32768


def frequency(left, start, count, rate):
    """Half periods between the first and the last zero crossing of the window."""
    window = left[max(start, 0):start + count]
    crossings = [i for i in range(1, len(window)) if (window[i - 1] < 0) != (window[i] < 0)]
    if len(crossings) < 3:
        return 0.0
    return (len(crossings) - 1) / 2 / ((crossings[-1] - crossings[0]) / rate)


def main():
    path, rate = sys.argv[1], int(sys.argv[2])
    with open(path, "rb") as raw:
        data = raw.read()
    samples = struct.unpack("<%dh" % (len(data) // 2), data[: len(data) // 4 * 4])
    left = samples[0::2]
    block = int(rate * BLOCK)
    sounding = []
    energy = 0.0
    for first in range(0, len(left) - block + 1, block):
        part = samples[2 * first:2 * (first + block)]
        power = sum(s * s for s in part) / len(part)
        if math.sqrt(power) > THRESHOLD:
            sounding.append(first)
            energy += power
    if not sounding:
        print("sounding=0 onset=0 end=0 rms=0 hz_onset=0 hz_end=0")
        return
    window = int(rate * WINDOW)
    onset, end = sounding[0], sounding[-1] + block
    rms = math.sqrt(energy / len(sounding)) / 32768
    # The blocks at the edges may be partly silent or ramped; the windows lie inside them.
    print("sounding=%.3f onset=%.3f end=%.3f rms=%.4f hz_onset=%.1f hz_end=%.1f" % (
        len(sounding) * BLOCK, onset / rate, end / rate, rms,
        frequency(left, onset + block, window, rate),
        frequency(left, end - block - window, window, rate)))


main()
