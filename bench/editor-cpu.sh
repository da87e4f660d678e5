#!/bin/bash
# What the editor costs while it runs: CPU seconds (user + system) of `vrell editor` and of the
# LV2 UI in a host's GUI loop, each for a fixed time under a private Xvfb, with the waveform
# moving (the built-in loop, the same loop from a file, or a breathing monitor value), still
# (silent input) and at scale 2. Prints a table: CPU seconds per 10 s, share of one core, ratio
# to the still editor.
#
# Each case runs REPEATS times (3 by default) and the median is shown: a shared machine's noise
# moves single runs by tenths of a percent.
#
# usage: bench/editor-cpu.sh [BUILD_DIR] [SECONDS] [REPEATS]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
seconds=${2:-10}
repeats=${3:-3}
vrell=$build/host/vrell
uiloop=$build/bench-lv2/vrell_lv2_ui_loop
lv2dir=$build/lib/lv2
for needed in "$vrell" Xvfb; do
    command -v "$needed" > /dev/null || { echo "editor-cpu: $needed not found" >&2; exit 1; }
done

work=$(mktemp -d)
xvfb_pid=
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2> /dev/null && wait "$xvfb_pid" 2> /dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# A private X server; -displayfd tells which display number it took.
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp > /dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.05
done
[ -s "$work/display" ] || { echo "editor-cpu: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$work/display")

# One second of 16-bit stereo silence at 48 kHz, which the editor loops.
silent=$work/silent.wav
{
    printf 'RIFF'; printf '%08x' $((36 + 192000)) | sed 's/\(..\)\(..\)\(..\)\(..\)/\\x\4\\x\3\\x\2\\x\1/' | xargs -0 printf
    printf 'WAVEfmt '; printf '\x10\x00\x00\x00\x01\x00\x02\x00\x80\xbb\x00\x00\x00\xee\x02\x00\x04\x00\x10\x00'
    printf 'data'; printf '%08x' 192000 | sed 's/\(..\)\(..\)\(..\)\(..\)/\\x\4\\x\3\\x\2\\x\1/' | xargs -0 printf
    head -c 192000 /dev/zero
} > "$silent"

# CPU seconds (user + system) that a command spent, from the shell's own accounting.
cpu() {
    local t
    t=$( ( "$@" > /dev/null 2>&1; times ) | tail -n1)
    # "0m0.812s 0m0.104s": the children's user and system time.
    echo "$t" | awk '{ split($1, u, /[ms]/); split($2, s, /[ms]/); printf "%.3f", u[1]*60 + u[2] + s[1]*60 + s[2] }'
}

declare -a names values
run() {
    local name=$1 i
    shift
    local samples=()
    for ((i = 0; i < repeats; ++i)); do
        samples+=("$(cpu "$@")")
    done
    names+=("$name")
    values+=("$(printf '%s\n' "${samples[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')")
}

# The built-in loop as a file too: the loop is synthesised when the editor starts, which the
# silent file does not pay for.
"$vrell" demo --out "$work/demo" --quiet > /dev/null

run "editor, waveform moving" "$vrell" editor --seconds "$seconds"
run "editor, still" "$vrell" editor --seconds "$seconds" --input "$silent"
run "editor, moving, loop file" "$vrell" editor --seconds "$seconds" --input "$work/demo/input.wav"
run "editor, moving, scale 2" "$vrell" editor --seconds "$seconds" --scale 2
run "editor, still, scale 2" "$vrell" editor --seconds "$seconds" --scale 2 --input "$silent"
if [ -x "$uiloop" ]; then
    export LV2_PATH=$lv2dir
    run "LV2 UI, waveform moving" "$uiloop" "$seconds" moving
    run "LV2 UI, still" "$uiloop" "$seconds" still
    run "LV2 UI, moving, scale 2" "$uiloop" "$seconds" moving 2
    run "LV2 UI, still, scale 2" "$uiloop" "$seconds" still 2
fi

still=${values[1]}
printf '%-26s %12s %12s %12s\n' "case" "CPU s/10 s" "% of a core" "vs still"
for i in "${!names[@]}"; do
    awk -v n="${names[$i]}" -v v="${values[$i]}" -v s="$still" -v t="$seconds" 'BEGIN {
        per10 = v * 10 / t
        printf "%-26s %12.3f %11.2f%% %11.2fx\n", n, per10, 100 * v / t, (s > 0 ? v / s : 0)
    }'
done
