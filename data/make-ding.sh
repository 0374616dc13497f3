#!/bin/sh
# Synthesizes data/ding.wav, the alarm's default sound: a small struck bell, 0.8 s,
# 44100 Hz 16-bit mono PCM. Needs awk and sox; the output is the same on every run.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="${1:-$here/ding.wav}"
rate=44100

# Each partial: frequency ratio, amplitude, decay time constant (s). The inharmonic 2.76
# partial gives the metallic bell colour; the upper partials die out first, like a real bell.
awk -v rate="$rate" 'BEGIN {
    f0 = 1174.66; len = 0.8; attack = 0.004; tail = 0.08
    n = split("1.0 2.0 2.76 4.07", ratio, " ")
    split("1.0 0.30 0.22 0.06", amp, " ")
    split("0.22 0.12 0.06 0.03", tau, " ")
    pi = atan2(0, -1)
    print "; Sample Rate " rate
    print "; Channels 1"
    frames = int(len * rate)
    for (i = 0; i < frames; i++) {
        t = i / rate
        s = 0
        for (k = 1; k <= n; k++)
            s += amp[k] * exp(-t / tau[k]) * sin(2 * pi * f0 * ratio[k] * t)
        env = t < attack ? t / attack : 1
        if (t > len - tail)
            env *= 0.5 * (1 + cos(pi * (t - (len - tail)) / tail))
        printf "%.6f %.6f\n", t, 0.52 * s * env
    }
}' >"$out.dat"
sox -D "$out.dat" -r "$rate" -b 16 -e signed-integer -c 1 -t wav "$out"
rm -f "$out.dat"
