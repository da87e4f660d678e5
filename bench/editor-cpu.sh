#!/bin/bash
# What the editor costs while it runs: CPU time (user + system, every thread) of `vrell editor`
# and of the LV2 UI in a host's GUI loop, under a private Xvfb, with the waveform moving (the
# built-in loop, the same loop from a file, or a breathing monitor value) and still (silent
# input), at scale 1 and 2. Start-up is left out: each program runs until its window shows,
# then SETTLE more seconds (fonts loaded, first frames drawn, the player running), and only
# the SECONDS after that are counted. Prints a table: CPU seconds per 10 s, share of one core,
# and how far above the still case of the same program and scale (in points of a core, and as
# a ratio).
#
# Each case runs REPEATS times (3 by default), the cases taking turns, and the median is shown:
# a shared machine's noise moves single runs by tenths of a percent. Pin it for steadier
# figures: taskset -c 2 bench/editor-cpu.sh
#
# usage: bench/editor-cpu.sh [BUILD_DIR] [SECONDS] [REPEATS]     environment: SETTLE (2)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
seconds=${2:-10}
repeats=${3:-3}
settle=${SETTLE:-2}
vrell=$build/host/vrell
uiloop=$build/bench/lv2/vrell_lv2_ui_loop
lv2dir=$build/lib/lv2
fail() {
    echo "editor-cpu: $*" >&2
    exit 1
}
for needed in "$vrell" "$uiloop"; do
    [ -x "$needed" ] || fail "$needed is missing: build it first (cmake --build $build)"
done
for needed in Xvfb xdotool; do
    command -v "$needed" > /dev/null || fail "$needed not found"
done
compgen -G "$lv2dir/*/manifest.ttl" > /dev/null || fail "no LV2 bundle under $lv2dir"

work=$(mktemp -d)
xvfb_pid=
child=
cleanup() {
    [ -n "$child" ] && kill "$child" 2> /dev/null && wait "$child" 2> /dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2> /dev/null && wait "$xvfb_pid" 2> /dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# A private X server; -displayfd tells which display number it took. -noreset keeps it
# from resetting when the last client goes, which turns the next one away for a moment.
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset > /dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 200); do
    [ -s "$work/display" ] && break
    sleep 0.05
done
[ -s "$work/display" ] || fail "Xvfb did not tell its display within 10 s"
export DISPLAY=:$(head -n1 "$work/display")
export LV2_PATH=$lv2dir

# One second of 16-bit stereo silence at 48 kHz, which the editor loops.
silent=$work/silent.wav
{
    printf 'RIFF'; printf '%08x' $((36 + 192000)) | sed 's/\(..\)\(..\)\(..\)\(..\)/\\x\4\\x\3\\x\2\\x\1/' | xargs -0 printf
    printf 'WAVEfmt '; printf '\x10\x00\x00\x00\x01\x00\x02\x00\x80\xbb\x00\x00\x00\xee\x02\x00\x04\x00\x10\x00'
    printf 'data'; printf '%08x' 192000 | sed 's/\(..\)\(..\)\(..\)\(..\)/\\x\4\\x\3\\x\2\\x\1/' | xargs -0 printf
    head -c 192000 /dev/zero
} > "$silent"

# The built-in loop as a file too: the loop is synthesised when the editor starts, which the
# silent file does not pay for.
"$vrell" demo --out "$work/demo" --quiet > /dev/null

# Nanoseconds that every thread of process $1 has run, one "tid ns" line per thread.
threads() {
    local f
    for f in /proc/"$1"/task/*/schedstat; do
        read -r ns _ < "$f" 2> /dev/null && { f=${f%/schedstat}; echo "${f##*/} $ns"; }
    done
}

# Runs a program until its window (named $1) shows, lets it settle, and prints the CPU seconds
# its threads spend in the next $seconds of wall time (scaled to exactly that span).
cpu() {
    local title=$1
    shift
    "$@" > "$work/out" 2>&1 &
    child=$!
    local waited=0
    until xdotool search --name "^$title\$" > /dev/null 2>&1; do
        if ! kill -0 "$child" 2> /dev/null; then
            local status=0
            wait "$child" || status=$?
            child=
            cat "$work/out" >&2
            fail "$* ended (status $status) before its window '$title' showed"
        fi
        ((++waited <= 600)) || { cat "$work/out" >&2; fail "no window named '$title' within 60 s from: $*"; }
        sleep 0.1
    done
    sleep "$settle"
    local t0 t1 before after
    threads "$child" > "$work/before"
    t0=$(date +%s.%N)
    sleep "$seconds"
    threads "$child" > "$work/after"
    t1=$(date +%s.%N)
    kill -0 "$child" 2> /dev/null || { cat "$work/out" >&2; fail "$* ended before its time was up"; }
    kill "$child"
    wait "$child" 2> /dev/null || true
    child=
    # A thread that started in the window counts from 0; one that ended in it is lost, and said.
    awk -v t0="$t0" -v t1="$t1" -v s="$seconds" '
        NR == FNR { before[$1] = $2; next }
        { total += $2 - ($1 in before ? before[$1] : 0); seen[$1] = 1 }
        END {
            for (t in before) if (!(t in seen)) print "editor-cpu: thread " t " ended while measured" > "/dev/stderr"
            printf "%.4f", total / 1e9 * s / (t1 - t0)
        }' "$work/before" "$work/after"
}

# The cases: name, the still case it is compared with, window name, command.
names=() refs=() titles=() commands=()
add() {
    names+=("$1") refs+=("$2") titles+=("$3")
    shift 3
    commands+=("$(printf '%q ' "$@")")
}
long=$((settle + seconds + 60)) # the programs are stopped once measured
add "editor, moving" "editor, still" "Orvane Vrell" "$vrell" editor --seconds "$long"
add "editor, still" "editor, still" "Orvane Vrell" "$vrell" editor --seconds "$long" --input "$silent"
add "editor, moving, loop file" "editor, still" "Orvane Vrell" \
    "$vrell" editor --seconds "$long" --input "$work/demo/input.wav"
add "editor, moving, scale 2" "editor, still, scale 2" "Orvane Vrell" \
    "$vrell" editor --seconds "$long" --scale 2
add "editor, still, scale 2" "editor, still, scale 2" "Orvane Vrell" \
    "$vrell" editor --seconds "$long" --scale 2 --input "$silent"
add "LV2 UI, moving" "LV2 UI, still" "vrell_lv2_ui_loop" "$uiloop" "$long" moving
add "LV2 UI, still" "LV2 UI, still" "vrell_lv2_ui_loop" "$uiloop" "$long" still
add "LV2 UI, moving, scale 2" "LV2 UI, still, scale 2" "vrell_lv2_ui_loop" "$uiloop" "$long" moving 2
add "LV2 UI, still, scale 2" "LV2 UI, still, scale 2" "vrell_lv2_ui_loop" "$uiloop" "$long" still 2

declare -A samples
for ((round = 0; round < repeats; ++round)); do
    for i in "${!names[@]}"; do
        eval "set -- ${commands[$i]}"
        samples[$i]+="$(cpu "${titles[$i]}" "$@") "
    done
done

declare -A median
for i in "${!names[@]}"; do
    median[${names[$i]}]=$(printf '%s\n' ${samples[$i]} | sort -g |
        awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
done
printf '%-26s %12s %12s %12s %10s\n' "case" "CPU s/10 s" "% of a core" "above still" "vs still"
for i in "${!names[@]}"; do
    awk -v n="${names[$i]}" -v v="${median[${names[$i]}]}" -v s="${median[${refs[$i]}]}" \
        -v t="$seconds" 'BEGIN {
        printf "%-26s %12.3f %11.2f%% %+11.2f%% %9.2fx\n", n, v * 10 / t, 100 * v / t,
            100 * (v - s) / t, (s > 0 ? v / s : 0)
    }'
done
