#!/bin/bash
# Times the stereo LV2 plug-in, in each oscillator mode, beside the nearest peers Debian
# packages (calf-plugins' envelope filter and ring modulator; for scale, the plain
# oscillators of swh-lv2 and x42-plugins), on a real test signal, pinned to one core, at
# blocks of 64 and 512 frames. Prints the median time per frame and each peer's time divided
# by ours, mode by mode.
#   bench/peers.sh [BUILD_DIR]     (default: build)
# Environment: CORE (default: the last one), REPEATS (7), FRAMES (262144), BLOCKS ("64 512").
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
# The last core this process may run on (containers may allow only some).
core=${CORE:-$(taskset -cp $$ | sed "s/.*: //; s/.*[,-]//")}
repeats=${REPEATS:-7}
frames=${FRAMES:-262144}
blocks=${BLOCKS:-"64 512"}

cmake --build "$build" --target vrell_lv2_bundle vrell_lv2_bench -j"$(nproc)" >/dev/null
host="$build/bench-lv2/vrell_lv2_bench"
export LV2_PATH="$build/lib/lv2:/usr/lib/lv2"

ours="https://orvane.com/lv2/vrell#stereo"
modes=(pure ring phase)
peers=(
    "calf envelope filter|http://calf.sourceforge.net/plugins/EnvelopeFilter"
    "calf ring modulator|http://calf.sourceforge.net/plugins/RingModulator"
    "swh sine/cosine osc|http://plugin.org.uk/swh-plugins/sinCos"
    "x42 test signal|http://gareus.org/oss/lv2/testsignal"
)

# median ns per frame of one plug-in, or "-" when it isn't installed or fails
measure() {
    local uri=$1 block=$2
    shift 2
    taskset -c "$core" "$host" "$uri" --block "$block" --frames "$frames" \
        --repeats "$repeats" "$@" 2>/dev/null | awk '/^median_ns_per_frame/ { print $2 }' || true
}

echo "core $core, $repeats repeats of $frames frames at 48000 Hz, median ns per frame"
for block in $blocks; do
    declare -A mine=()
    printf '\nblock %s\n%-28s %10s %10s %10s %10s\n' "$block" "plug-in" "ns/frame" \
        "÷pure" "÷ring" "÷phase"
    for m in 0 1 2; do
        mine[$m]=$(measure "$ours" "$block" --set oscillator_mode=$m)
        printf '%-28s %10s\n' "vrell stereo (${modes[$m]})" "${mine[$m]:--}"
    done
    cheapest_calf=""
    for entry in "${peers[@]}"; do
        name=${entry%%|*}
        uri=${entry#*|}
        t=$(measure "$uri" "$block")
        if [ -z "$t" ]; then
            printf '%-28s %10s\n' "$name" "not run"
            continue
        fi
        if [[ $name == calf* ]]; then
            cheapest_calf=$(awk -v a="$t" -v b="${cheapest_calf:-$t}" 'BEGIN { print (a < b) ? a : b }')
        fi
        printf '%-28s %10s' "$name" "$t"
        for m in 0 1 2; do
            awk -v p="$t" -v o="${mine[$m]}" 'BEGIN { if (o > 0) printf " %10.2f", p / o; else printf " %10s", "-" }'
        done
        printf '\n'
    done
    if [ -n "$cheapest_calf" ]; then
        printf '%-28s' "goal: cheaper calf ÷ ours ≥ 4"
        for m in 0 1 2; do
            awk -v p="$cheapest_calf" -v o="${mine[$m]}" \
                'BEGIN { r = (o > 0) ? p / o : 0; printf " %5.2f %-4s", r, (r >= 4) ? "met" : "not" }'
        done
        printf '\n'
    fi
    unset mine
done
