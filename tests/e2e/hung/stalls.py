#!/usr/bin/python3
"""Measures how long a running program keeps its window's thread from answering.

Usage: stalls.py PID STOPFILE
Every 50 ms reads the text of the program's "Messaggio" field through the accessibility bus, a
call the program's window thread answers, until STOPFILE exists (or ten minutes pass). Prints
"calls N longest MS": MS is the longest wait from the moment a call was due (or sent, whichever
came later) to its answer, in milliseconds. Needs Debian's python3-pyatspi."""

import os
import sys
import time

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import a11y  # noqa: E402  the e2e helpers' own lookups

pid = int(sys.argv[1])
stop = sys.argv[2]
field = a11y.find(a11y.application(pid), "text", "Messaggio").queryText()
longest = 0.0
calls = 0
due = time.monotonic()
end = due + 600
while not os.path.exists(stop) and time.monotonic() < end:
    field.getText(0, -1)
    answered = time.monotonic()
    longest = max(longest, answered - due)
    calls += 1
    due += 0.05
    pause = due - time.monotonic()
    if pause > 0:
        time.sleep(pause)
    else:
        due = time.monotonic()  # late already: the next call is due now
print(f"calls {calls} longest {longest * 1000:.0f}")
