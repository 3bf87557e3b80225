#!/usr/bin/env python3
"""Writes the bundled sample's sounds (samples/base/kr3gv4/sound/) with Python's wave module.

Every sound the engine and the sample modules register at start-up is made here, from a short
formula, so the samples carry nothing made elsewhere. The output is byte-for-byte the same on
every run; rerun the script after changing a row and commit the files it writes.
"""
import math
import os
import struct
import wave

RATE = 22050  # the mixer's default speed: no resampling on load

# (game path, seconds, start and end frequency in Hz, decay per second): a falling tone whose
# loudness dies away exponentially.
SOUNDS = [
    ("sound/feedback/hit.wav", 0.12, 1400.0, 700.0, 30.0),
]


def tone(seconds, start_hz, end_hz, decay):
    """Mono 16-bit samples of a tone gliding from start_hz to end_hz."""
    count = int(RATE * seconds)
    samples = []
    phase = 0.0
    for i in range(count):
        t = i / RATE
        hz = start_hz + (end_hz - start_hz) * i / count
        phase += 2.0 * math.pi * hz / RATE
        level = 0.6 * math.exp(-decay * t)
        samples.append(int(round(32767 * level * math.sin(phase))))
    return samples


def main():
    base = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "samples", "base", "kr3gv4")
    for path, seconds, start_hz, end_hz, decay in SOUNDS:
        target = os.path.normpath(os.path.join(base, path))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        samples = tone(seconds, start_hz, end_hz, decay)
        with wave.open(target, "wb") as out:
            out.setnchannels(1)
            out.setsampwidth(2)
            out.setframerate(RATE)
            out.writeframes(struct.pack("<%dh" % len(samples), *samples))
        print("wrote %s (%d samples)" % (target, len(samples)))


if __name__ == "__main__":
    main()
