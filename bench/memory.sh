#!/bin/bash
# Peak memory of `vrell render` against the length of the file: stereo 48 kHz 16-bit input of
# 1 minute, 1 hour and 3 hours, rendered to the default 32-bit float WAV (the 3-hour output
# passes 4 GiB and becomes RF64), then a batch of four 1-minute files over --jobs 4. Prints
# peak resident memory (as /usr/bin/time reports it) and wall time for each.
#   bench/memory.sh [BUILD_DIR]     (default: build)
# Environment: SECONDS_LIST (default "60 3600 10800"), WORK (scratch folder, default a new
# one under /var/tmp; it needs about 3 times the longest output: 2 GB input, 4 GB output for
# 3 hours). Needs sox (to make the inputs) and GNU time.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
vrell="$build/host/vrell"
lengths=${SECONDS_LIST:-"60 3600 10800"}
for tool in sox /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "bench/memory.sh needs $tool" >&2; exit 1; }
done
[ -x "$vrell" ] || cmake --build "$build" --target vrell -j"$(nproc)" >/dev/null
work=${WORK:-$(mktemp -d /var/tmp/vrell-memory-XXXXXX)}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

# Prints "peak-MB seconds" for one command.
measure() {
    /usr/bin/time -f "%M %e" -o "$work/time" "$@" >/dev/null
    read -r kb secs <"$work/time"
    awk -v kb="$kb" -v s="$secs" 'BEGIN { printf "%8.1f %9.1f", kb / 1024, s }'
}

printf "%-22s %10s %10s %8s %9s\n" "input" "in MB" "out MB" "peak MB" "seconds"
for secs in $lengths; do
    in="$work/in-$secs.wav"
    # A loud-quiet pattern, so that the envelope follower has work to do.
    sox -n -r 48000 -c 2 -b 16 "$in" synth "$secs" sine 220 sine 331 tremolo 3 80 gain -3
    result=$(measure "$vrell" render "$in" "$work/out.wav" --quiet --set "Oscillator Mode=1")
    printf "%-22s %10.0f %10.0f %s\n" "$((secs / 60)) min stereo 48 kHz" \
        "$(($(stat -c %s "$in") / 1000000))" "$(($(stat -c %s "$work/out.wav") / 1000000))" "$result"
    rm -f "$work/out.wav"
    [ "$secs" = 60 ] || rm -f "$in"
done

first=$(set -- $lengths; echo "$1")
if [ -f "$work/in-$first.wav" ]; then
    for i in 1 2 3 4; do cp "$work/in-$first.wav" "$work/batch-$i.wav"; done
    mkdir -p "$work/batch-out"
    result=$(measure "$vrell" render "$work"/batch-?.wav --out-dir "$work/batch-out" --jobs 4 --quiet)
    printf "%-22s %10s %10s %s\n" "4 x $((first / 60)) min, --jobs 4" "" "" "$result"
fi
