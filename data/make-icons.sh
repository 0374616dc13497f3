#!/bin/sh
# Renders data/vigla.svg into data/icons/vigla-NN.png at the sizes desktops ask for.
# Needs rsvg-convert (Debian package librsvg2-bin).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$here/icons"
for size in 16 22 24 32 48 64 128 256; do
    rsvg-convert --width "$size" --height "$size" --format png \
        --output "$here/icons/vigla-$size.png" "$here/vigla.svg"
done
