#!/bin/bash
# LV2: the installed bundle is found through an LV2 path and renders in a host, then the peer
# benchmark prints its table (peers that aren't installed show as "not run"). Uses the
# main build of .ci/run.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

echo "-- install into $prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
export LV2_PATH="$prefix/lib/lv2:/usr/lib/lv2"
for variant in mono mono_stereo stereo mono_key stereo_key; do
    lv2info "https://orvane.com/lv2/vrell#$variant" | sed -n '1p;3,4p;8p'
done
ls "$prefix/share/orvane-vrell/presets/"*.aupreset >/dev/null

echo "-- lv2apply through the installed stereo plug-in"
# One second of a stereo square wave at +-0.25, 32-bit float WAV, written without tools.
{
    printf 'RIFF\x24\xdc\x05\x00WAVEfmt \x10\x00\x00\x00\x03\x00\x02\x00'
    printf '\x80\xbb\x00\x00\x00\xdc\x05\x00\x08\x00\x20\x00data\x00\xdc\x05\x00'
    for _ in $(seq 2400); do
        printf '\x00\x00\x80\x3e\x00\x00\x80\x3e%.0s' 1 2 3 4 5 6 7 8 9 10
        printf '\x00\x00\x80\xbe\x00\x00\x80\xbe%.0s' 1 2 3 4 5 6 7 8 9 10
    done
} >"$prefix/in.wav"
lv2apply -i "$prefix/in.wav" -o "$prefix/out.wav" -c oscillator_mode 1 "https://orvane.com/lv2/vrell#stereo"
test -s "$prefix/out.wav"

echo "-- peers"
ROUNDS=${ROUNDS:-3} REPEATS=${REPEATS:-2} FRAMES=${FRAMES:-131072} bench/peers.sh "$build"
