#!/usr/bin/python3
"""Finds the audible parts of a recording of the sound server (raw s16le mono, 44100 Hz).

Usage: audible.py FILE [QUIET]
Prints one line for each audible part: "START LENGTH HEAD_HZ TAIL_HZ", the times in seconds from
the recording's start, the frequencies measured near the part's start and near its end.
With QUIET (seconds), fails (status 1) unless the recording has an audible part and has gone
on for QUIET seconds of silence after the last one: the sound has been heard to its end.
"""

import array
import sys

RATE = 44100
WINDOW = RATE // 100  # 10 ms: the resolution of the lengths
THRESHOLD = 0.1 * 32768  # peak; the test's tones are far louder, the null sink's silence is 0
PROBE = 0.15  # seconds measured at each end of a part, inside its first and last 50 ms
EDGE = 0.05


def samples(path):
    with open(path, "rb") as f:
        data = f.read()
    data = data[: len(data) // 2 * 2]  # the recorder may be mid-sample
    a = array.array("h")
    a.frombytes(data)
    if sys.byteorder != "little":
        a.byteswap()
    return a


def loud(chunk):
    return max(chunk) > THRESHOLD or -min(chunk) > THRESHOLD


def parts(a):
    """(first sample, end sample) of each run of loud 10 ms windows."""
    found, start = [], None
    for w in range(len(a) // WINDOW):
        if loud(a[w * WINDOW : (w + 1) * WINDOW]):
            if start is None:
                start = w * WINDOW
        elif start is not None:
            found.append((start, w * WINDOW))
            start = None
    if start is not None:
        found.append((start, len(a) // WINDOW * WINDOW))
    return found


def frequency(a, first, end):
    """Zero crossings upwards, with a little hysteresis, over the span."""
    crossings, armed = 0, False
    for s in a[first:end]:
        if s < -THRESHOLD / 4:
            armed = True
        elif s > THRESHOLD / 4 and armed:
            crossings += 1
            armed = False
    return crossings * RATE / max(end - first, 1)


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    a = samples(argv[1])
    found = parts(a)
    probe, edge = int(PROBE * RATE), int(EDGE * RATE)
    for first, end in found:
        head = frequency(a, first + edge, min(first + edge + probe, end))
        tail = frequency(a, max(end - edge - probe, first), end - edge)
        print(f"{first / RATE:.3f} {(end - first) / RATE:.3f} {head:.0f} {tail:.0f}")
    if len(argv) == 3:
        return 0 if found and (len(a) - found[-1][1]) / RATE >= float(argv[2]) else 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
