#!/usr/bin/python3
"""The game's three pieces of music, kept as data, and a writer for their MIDI files.

Notes are written bar by bar as "PITCH:BEATS" words, e.g. "D5:0.5 B4:0.5 G4:1";
"r" is a rest, and "C4+E4+G4:2" a chord. Accompaniment follows a chord chart and a
rhythm pattern. Usage: score.py PIECE OUT.mid [--repeat N]
"""
import argparse
import sys

import mido

TICKS_PER_BEAT = 480
DRUM_CHANNEL = 9

NOTE_OFFSETS = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}


def midi_note(name):
    """'F#5' -> 78; middle C is C4 = 60."""
    offset = NOTE_OFFSETS[name[0]]
    rest = name[1:]
    while rest and rest[0] in "#b":
        offset += 1 if rest[0] == "#" else -1
        rest = rest[1:]
    return 12 * (int(rest) + 1) + offset


# Chord symbols: root and chord tones from the bass upwards.
CHORDS = {
    "G": ("G2", ["G3", "B3", "D4"]),
    "C": ("C3", ["G3", "C4", "E4"]),
    "D": ("D3", ["F#3", "A3", "D4"]),
    "D7": ("D3", ["F#3", "C4", "D4"]),
    "Em": ("E2", ["G3", "B3", "E4"]),
    "Am": ("A2", ["A3", "C4", "E4"]),
    "A7": ("A2", ["G3", "C#4", "E4"]),
    "F": ("F2", ["A3", "C4", "F4"]),
    "Bb": ("Bb2", ["F3", "Bb3", "D4"]),
}


def fifth_above(bass):
    return bass + 7


# ---------------------------------------------------------------------------
# "Hintergrund": a cheerful spring garden tune in G major, 32 bars of 4/4 that
# loop. The last bar ends with a short staccato pickup into the first, and all
# accompaniment stops a little before the downbeat: the loop's seam lies in the
# breath before it.

GARDEN_CHART = (
    # A: bars 1-8
    "G C D G Em C D7 G "
    # A': bars 9-16
    "G C D G Em C D7 G "
    # B: bars 17-24
    "C G Am D C G A7 D7 "
    # A'': bars 25-32
    "G C D G Em C D7 G"
).split()

GARDEN_TUNE_A = [
    "D5:0.5 B4:0.5 G4:1 B4:0.5 D5:0.5 G5:1",
    "E5:0.5 G5:0.5 E5:0.5 C5:0.5 E5:1 r:1",
    "D5:0.5 E5:0.5 F#5:0.5 D5:0.5 A5:1.5 F#5:0.5",
    "G5:1 D5:1 B4:1 r:1",
    "B4:0.5 C5:0.5 D5:0.5 E5:0.5 B4:1 G4:1",
    "C5:0.5 D5:0.5 E5:0.5 G5:0.5 E5:1 C5:1",
    "A4:0.5 B4:0.5 C5:0.5 D5:0.5 F#5:1 A5:1",
    "G5:1.5 D5:0.5 G4:1 r:1",
]

GARDEN_TUNE_A2 = [
    "G5:0.5 F#5:0.25 G5:0.25 D5:0.5 B4:0.5 G5:1 B5:1",
    "C6:0.5 B5:0.5 A5:0.5 G5:0.5 E5:1 G5:1",
    "F#5:0.5 G5:0.5 A5:0.5 F#5:0.5 D5:1 A5:1",
    "B5:1 A5:0.5 G5:0.5 D5:1 r:1",
    "E5:0.5 F#5:0.5 G5:0.5 B5:0.5 E5:1 B4:1",
    "C5:0.5 E5:0.5 G5:0.5 C6:0.5 B5:1 G5:1",
    "A5:0.5 G5:0.5 F#5:0.5 E5:0.5 D5:1 F#5:1",
    "G5:2 r:2",
]

GARDEN_TUNE_B = [
    "E5:1.5 D5:0.5 C5:1 E5:1",
    "D5:1.5 C5:0.5 B4:1 D5:1",
    "C5:1 E5:1 A5:1.5 G5:0.5",
    "F#5:2 D5:1 r:1",
    "E5:0.5 F5:0.5 G5:1 C6:1 G5:1",
    "B4:0.5 C5:0.5 D5:1 G5:1 D5:1",
    "C#5:0.5 D5:0.5 E5:1 G5:1 E5:1",
    "D5:1 F#5:1 A5:1 C6:1",
]

GARDEN_TUNE_END = GARDEN_TUNE_A[:7] + ["G5:1 D5:0.5 B4:0.5 G4:1 A4:0.5 B4:0.25 C5:0.15 r:0.1"]
GARDEN_BELLS_END = GARDEN_TUNE_A[:7] + ["G5:1 D5:0.5 B4:0.5 G4:1 r:1"]

# A birdlike answer on the piccolo in the second half of some bars.
GARDEN_BIRDS = [
    "r:4", "r:2 G6:0.25 A6:0.25 G6:0.5 r:1", "r:4", "r:2.5 D6:0.25 E6:0.25 D6:0.5 r:0.5",
    "r:4", "r:2 E6:0.25 F#6:0.25 G6:0.5 r:1", "r:4", "r:4",
]

GARDEN = {
    "beats_per_bar": 4,
    "bpm": 112,
    "tracks": [
        # melody: flute, then oboe for the middle part, flute again
        {"channel": 0, "program": 73, "volume": 100, "pan": 70, "reverb": 50,
         "velocity": 92, "bars": GARDEN_TUNE_A + GARDEN_TUNE_A2 + ["r:4"] * 8 + GARDEN_TUNE_END},
        {"channel": 1, "program": 68, "volume": 96, "pan": 56, "reverb": 50,
         "velocity": 88, "bars": ["r:4"] * 16 + GARDEN_TUNE_B + ["r:4"] * 8},
        # glockenspiel doubles the last part, an octave up
        {"channel": 2, "program": 9, "volume": 64, "pan": 84, "reverb": 60,
         "velocity": 70, "transpose": 12, "bars": ["r:4"] * 24 + GARDEN_BELLS_END},
        # piccolo birds in the second eight bars
        {"channel": 3, "program": 72, "volume": 62, "pan": 100, "reverb": 70,
         "velocity": 70, "bars": ["r:4"] * 8 + GARDEN_BIRDS + ["r:4"] * 16},
    ],
    "accompaniment": [
        # plucked bass: root on 1, fifth on 3
        {"channel": 4, "program": 45, "volume": 100, "pan": 60, "reverb": 40, "velocity": 96,
         "chart": GARDEN_CHART, "pattern": [(0, 0.9, "bass"), (2, 0.9, "fifth")]},
        # nylon guitar: off-beat chords
        {"channel": 5, "program": 24, "volume": 84, "pan": 40, "reverb": 45, "velocity": 74,
         "chart": GARDEN_CHART,
         "pattern": [(1, 0.45, "chord"), (1.5, 0.4, "chord"), (3, 0.45, "chord")]},
        # harp arpeggios in the middle part
        {"channel": 6, "program": 46, "volume": 72, "pan": 88, "reverb": 60, "velocity": 66,
         "chart": GARDEN_CHART, "bars_from": 16, "bars_to": 24,
         "pattern": [(0, 0.5, "tone0"), (0.5, 0.5, "tone1"), (1, 0.5, "tone2"),
                     (1.5, 0.5, "tone1"), (2, 0.5, "tone0"), (2.5, 0.5, "tone1"),
                     (3, 0.5, "tone2"), (3.5, 0.4, "tone1")]},
        # soft string pad under the repeats
        {"channel": 7, "program": 49, "volume": 52, "pan": 64, "reverb": 70, "velocity": 60,
         "chart": GARDEN_CHART, "bars_from": 8, "bars_to": 32,
         "pattern": [(0, 3.4, "chord")]},
    ],
    "drums": [
        # shaker on the off-beats, a triangle every second bar
        {"note": 70, "velocity": 34, "beats": [0.5, 1.5, 2.5, 3.5], "every": 1, "bars_to": 32},
        {"note": 81, "velocity": 50, "beats": [0], "every": 2, "bars_to": 32},
    ],
    "final_bar_pattern_cut": 3.0,
}

# ---------------------------------------------------------------------------
# "Eierfund": a bright rising jingle in G major, well under 1.5 seconds.

JINGLE = {
    "beats_per_bar": 4,
    "bpm": 150,
    "tracks": [
        {"channel": 0, "program": 9, "volume": 120, "pan": 64, "reverb": 40, "velocity": 118,
         "bars": ["G5:0.25 B5:0.25 D6:0.25 G6:0.25 B6+D7:2 r:1"]},
        {"channel": 1, "program": 8, "volume": 100, "pan": 50, "reverb": 40, "velocity": 104,
         "bars": ["G6:0.25 B6:0.25 D7:0.25 G7:0.25 G7:2 r:1"]},
        {"channel": 2, "program": 45, "volume": 100, "pan": 78, "reverb": 30, "velocity": 110,
         "bars": ["r:1 G4+D5+G5:0.5 r:2.5"]},
    ],
}

# ---------------------------------------------------------------------------
# "Finale": a festive fanfare in C major. The viewer flies home during the first
# 1/1.63 of it; the full orchestra lands on the tonic with a cymbal right then
# (bar 6 at 120 bpm = 10 s) and closes with a held chord.

FINALE_CHART = "C F G C F G C C".split()

FINALE = {
    "beats_per_bar": 4,
    "bpm": 120,
    # a crescendo towards the arrival in bar 6
    "bar_dynamics": [0.62, 0.66, 0.7, 0.76, 0.84, 1.0, 1.0, 0.95],
    "tracks": [
        # trumpet fanfare
        {"channel": 0, "program": 56, "volume": 110, "pan": 70, "reverb": 50, "velocity": 104,
         "bars": [
             "G4:0.5 G4:0.25 G4:0.25 C5:1 E5:1 G5:1",
             "A5:1.5 G5:0.5 F5:1 C5:1",
             "D5:0.5 E5:0.5 F5:0.5 G5:0.5 B5:1 D6:1",
             "C6:1 G5:0.5 E5:0.5 G5:1 C5:1",
             "F5:0.5 A5:0.5 C6:1 B5:0.5 A5:0.5 G5:0.5 F5:0.5",
             "E5:0.5 G5:0.25 G5:0.25 C6:1 E6:1 C6:1",
             "D6:1 B5:0.5 G5:0.5 F5:1 D5:1",
             "C5+E5+G5+C6:3 r:1",
         ]},
        # horns in harmony from bar 3
        {"channel": 1, "program": 60, "volume": 96, "pan": 50, "reverb": 55, "velocity": 92,
         "bars": [
             "r:4", "r:4",
             "B4:1 C5:1 D5:1 G5:1",
             "E5:1 C5:1 E5:1 G4:1",
             "A4:1 C5:1 D5:1 B4:1",
             "G4:1 C5:1 G5:1 E5:1",
             "F5:1 D5:1 B4:1 G4:1",
             "E4+G4+C5:3 r:1",
         ]},
        # timpani rolls and hits
        {"channel": 2, "program": 47, "volume": 110, "pan": 64, "reverb": 50, "velocity": 100,
         "bars": [
             "C3:1 r:1 G2:1 r:1",
             "C3:1 r:1 C3:1 r:1",
             "G2:1 r:1 G2:0.5 G2:0.5 G2:1",
             "C3:1 r:1 G2:1 r:1",
             "C3:1 r:1 G2:1 G2:0.25 G2:0.25 G2:0.25 G2:0.25",
             "C3:1 r:1 G2:1 r:1",
             "G2:1 r:1 G2:0.5 G2:0.5 G2:0.5 G2:0.5",
             "C3:1 G2:0.25 G2:0.25 C3:1.5 r:1",
         ]},
        # glockenspiel sparkle from the arrival on
        {"channel": 3, "program": 9, "volume": 80, "pan": 90, "reverb": 60, "velocity": 90,
         "bars": ["r:4"] * 5 + [
             "C6:0.5 E6:0.5 G6:0.5 C7:0.5 G6:0.5 E6:0.5 C6:1",
             "D6:0.5 G6:0.5 B6:0.5 D7:0.5 B6:0.5 G6:0.5 D6:1",
             "C7:3 r:1",
         ]},
    ],
    "accompaniment": [
        {"channel": 4, "program": 48, "volume": 100, "pan": 40, "reverb": 60, "velocity": 86,
         "chart": FINALE_CHART, "pattern": [(0, 1.9, "chord"), (2, 1.9, "chord")]},
        {"channel": 5, "program": 32, "volume": 100, "pan": 64, "reverb": 40, "velocity": 100,
         "chart": FINALE_CHART, "pattern": [(0, 0.9, "bass"), (1, 0.9, "fifth"),
                                             (2, 0.9, "bass"), (3, 0.9, "fifth")]},
    ],
    "drums": [
        # snare roll into the arrival, crash cymbals on it and on the last chord
        {"note": 38, "velocity": 70, "beats": [3, 3.25, 3.5, 3.75], "every": 1,
         "bars_from": 4, "bars_to": 5},
        {"note": 49, "velocity": 110, "beats": [0], "every": 1, "bars_from": 5, "bars_to": 6},
        {"note": 57, "velocity": 100, "beats": [0], "every": 1, "bars_from": 7, "bars_to": 8},
        {"note": 35, "velocity": 90, "beats": [0, 2], "every": 1, "bars_from": 5, "bars_to": 7},
    ],
    "final_bar_pattern_cut": 3.0,
}

PIECES = {"Hintergrund": GARDEN, "Eierfund": JINGLE, "Finale": FINALE}


def parse_bar(text):
    """Yield (start beat, length in beats, [notes]) for one bar; rests give no notes."""
    beat = 0.0
    for word in text.split():
        pitch, length = word.split(":")
        length = float(length)
        if pitch != "r":
            yield beat, length, [midi_note(p) for p in pitch.split("+")]
        beat += length


def bar_length(text):
    return sum(float(word.split(":")[1]) for word in text.split())


def chord_tones(symbol, role):
    bass_name, upper = CHORDS[symbol]
    bass = midi_note(bass_name)
    tones = [midi_note(n) for n in upper]
    if role == "bass":
        return [bass]
    if role == "fifth":
        return [fifth_above(bass)]
    if role == "chord":
        return tones
    return [tones[int(role[len("tone"):])]]


def collect_events(piece, repeat):
    """Return (tick, order, message) events of the whole piece, played `repeat` times."""
    beats_per_bar = piece["beats_per_bar"]
    events = []
    bars_in_piece = len(next(iter(piece["tracks"]))["bars"])

    dynamics = piece.get("bar_dynamics")

    def add_note(channel, start_beat, length, note, velocity):
        if dynamics:
            bar = int(start_beat // beats_per_bar) % len(dynamics)
            velocity = max(1, min(127, round(velocity * dynamics[bar])))
        on = round(start_beat * TICKS_PER_BEAT)
        off = round((start_beat + length) * TICKS_PER_BEAT)
        events.append((on, 1, mido.Message("note_on", channel=channel, note=note,
                                           velocity=velocity)))
        events.append((off, 0, mido.Message("note_off", channel=channel, note=note)))

    def setup(track):
        channel = track["channel"]
        for control, value in ((7, track["volume"]), (10, track["pan"]), (91, track["reverb"]),
                               (93, 0)):
            events.append((0, -1, mido.Message("control_change", channel=channel,
                                               control=control, value=value)))
        events.append((0, -1, mido.Message("program_change", channel=channel,
                                           program=track["program"])))

    for track in piece["tracks"]:
        setup(track)
        for bar_text in track["bars"]:
            if abs(bar_length(bar_text) - beats_per_bar) > 1e-9:
                sys.exit(f"bar '{bar_text}' does not last {beats_per_bar} beats")
    for track in piece.get("accompaniment", []):
        setup(track)

    for turn in range(repeat):
        offset = turn * bars_in_piece * beats_per_bar
        for track in piece["tracks"]:
            for bar_index, bar_text in enumerate(track["bars"]):
                for start, length, notes in parse_bar(bar_text):
                    for note in notes:
                        add_note(track["channel"], offset + bar_index * beats_per_bar + start,
                                 length * 0.92, note + track.get("transpose", 0),
                                 track["velocity"])
        for track in piece.get("accompaniment", []):
            chart = track["chart"]
            for bar_index in range(track.get("bars_from", 0), track.get("bars_to", len(chart))):
                last_bar = bar_index == len(chart) - 1
                for start, length, role in track["pattern"]:
                    if last_bar:
                        cut = piece.get("final_bar_pattern_cut", beats_per_bar)
                        if start >= cut:
                            continue
                        length = min(length, cut - start)
                    for note in chord_tones(chart[bar_index], role):
                        add_note(track["channel"], offset + bar_index * beats_per_bar + start,
                                 length, note, track["velocity"])
        for drum in piece.get("drums", []):
            for bar_index in range(drum.get("bars_from", 0), drum.get("bars_to", bars_in_piece)):
                if (bar_index - drum.get("bars_from", 0)) % drum["every"]:
                    continue
                for beat in drum["beats"]:
                    if bar_index == bars_in_piece - 1 and beat >= piece.get(
                        "final_bar_pattern_cut", beats_per_bar
                    ):
                        continue
                    add_note(DRUM_CHANNEL, offset + bar_index * beats_per_bar + beat, 0.2,
                             drum["note"], drum["velocity"])
    events.sort(key=lambda e: (e[0], e[1]))
    return events


def write_midi(piece, path, repeat):
    midi = mido.MidiFile(ticks_per_beat=TICKS_PER_BEAT)
    track = mido.MidiTrack()
    midi.tracks.append(track)
    track.append(mido.MetaMessage("set_tempo", tempo=piece_tempo(piece)))
    track.append(mido.MetaMessage("time_signature", numerator=piece["beats_per_bar"],
                                  denominator=4))
    now = 0
    for tick, _, message in collect_events(piece, repeat):
        track.append(message.copy(time=tick - now))
        now = tick
    track.append(mido.MetaMessage("end_of_track", time=0))
    midi.save(path)


def piece_tempo(piece):
    """Microseconds per beat."""
    return round(60_000_000 / piece["bpm"])


def pass_samples(piece, rate):
    """Samples one pass of the piece lasts at `rate` samples per second."""
    beats = len(piece["tracks"][0]["bars"]) * piece["beats_per_bar"]
    return round(beats * piece_tempo(piece) * rate / 1_000_000)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("piece", choices=sorted(PIECES))
    parser.add_argument("midi")
    parser.add_argument("--repeat", type=int, default=1, help="play the piece N times in a row")
    args = parser.parse_args()
    write_midi(PIECES[args.piece], args.midi, args.repeat)


if __name__ == "__main__":
    main()
