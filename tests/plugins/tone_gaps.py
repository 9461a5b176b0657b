#!/usr/bin/python3
"""Lists the gaps in a recorded tone: the runs of 5 ms windows more than 20 dB below the
tone's level, between the first and the last window that holds the tone.

    tone_gaps.py <capture.raw> <rate> <channels>

The capture is signed 16-bit little-endian, interleaved; the first channel is read. Prints one
line "gap <start s> <length s>" per gap and then "gaps <count> longest <length s>".
"""
import array
import math
import sys


def main():
    path, rate, channels = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    samples = array.array("h")
    with open(path, "rb") as capture:
        samples.frombytes(capture.read())
    if sys.byteorder != "little":
        samples.byteswap()
    first = samples[0::channels]
    window = rate // 200
    levels = []
    for begin in range(0, len(first) - window + 1, window):
        part = first[begin:begin + window]
        levels.append(math.sqrt(sum(v * v for v in part) / window))
    if not levels or max(levels) == 0:
        print("gaps 0 longest 0 (no tone)")
        return
    tone = sorted(levels)[len(levels) * 9 // 10]  # the tone's level, whatever its share
    loud = [level > tone / 10 for level in levels]
    if True not in loud:
        print("gaps 0 longest 0 (no tone)")
        return
    start, end = loud.index(True), len(loud) - loud[::-1].index(True)
    gaps, run = [], 0
    for index in range(start, end):
        if not loud[index]:
            run += 1
            continue
        if run:
            gaps.append(((index - run) * window / rate, run * window / rate))
        run = 0
    for at, length in gaps:
        print("gap %.3f %.3f" % (at, length))
    print("gaps %d longest %.3f" % (len(gaps), max([g[1] for g in gaps] or [0])))


if __name__ == "__main__":
    main()
