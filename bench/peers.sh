#!/bin/bash
# Times the stereo LV2 plug-in, in each oscillator mode, beside the nearest peers Debian
# packages (calf-plugins' envelope filter and ring modulator; for scale, the plain
# oscillators of swh-lv2 and x42-plugins), on a real test signal, pinned to one core, at
# blocks of 64 and 512 frames. Prints the median time per frame and each peer's time divided
# by ours, mode by mode.
#   bench/peers.sh [BUILD_DIR]     (default: build)
# Environment: CORE (default: the last one allowed), ROUNDS (5), REPEATS (3 per round),
# FRAMES (262144 per repeat), BLOCKS ("64 512").
# Every round measures every plug-in once, so a change of machine load during the run
# falls on all of them alike; the median over rounds is reported.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd) # lilv wants absolute LV2 paths
core=${CORE:-$(taskset -cp $$ | sed "s/.*: //; s/.*[,-]//")}
rounds=${ROUNDS:-5}
repeats=${REPEATS:-3}
frames=${FRAMES:-262144}
blocks=${BLOCKS:-"64 512"}

cmake --build "$build" --target vrell_lv2_bundle vrell_lv2_bench -j"$(nproc)" >/dev/null
host="$build/bench/lv2/vrell_lv2_bench"
export LV2_PATH="$build/lib/lv2:/usr/lib/lv2"

ours="https://orvane.com/lv2/vrell#stereo"
# label|uri|extra arguments
configs=(
    "vrell stereo (pure)|$ours|--set oscillator_mode=0"
    "vrell stereo (ring)|$ours|--set oscillator_mode=1"
    "vrell stereo (phase)|$ours|--set oscillator_mode=2"
    "calf envelope filter|http://calf.sourceforge.net/plugins/EnvelopeFilter|"
    "calf ring modulator|http://calf.sourceforge.net/plugins/RingModulator|"
    "swh sine/cosine osc|http://plugin.org.uk/swh-plugins/sinCos|"
    "x42 test signal|http://gareus.org/oss/lv2/testsignal|"
)

# median ns per frame of one plug-in, or nothing when it isn't installed or fails
measure() {
    local uri=$1 block=$2 extra=$3
    # shellcheck disable=SC2086 # extra is a list of arguments
    taskset -c "$core" "$host" "$uri" --block "$block" --frames "$frames" \
        --repeats "$repeats" $extra 2>/dev/null | awk '/^median_ns_per_frame/ { print $2 }' || true
}

# awk, not grep: a peer that never ran leaves no samples, and grep's "no match" would end the
# script under set -e and pipefail.
median() { tr ' ' '\n' | awk 'NF' | sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'; }

echo "core $core; $rounds rounds of $repeats x $frames frames at 48000 Hz; median ns per frame"
for block in $blocks; do
    declare -A samples=()
    for ((r = 0; r < rounds; ++r)); do
        for i in "${!configs[@]}"; do
            IFS='|' read -r _ uri extra <<<"${configs[$i]}"
            samples[$i]+="$(measure "$uri" "$block" "$extra") "
        done
    done
    declare -A t=()
    for i in "${!configs[@]}"; do t[$i]=$(median <<<"${samples[$i]}"); done

    printf '\nblock %s\n%-30s %10s %8s %8s %8s\n' "$block" "plug-in" "ns/frame" "/pure" "/ring" "/phase"
    for i in "${!configs[@]}"; do
        label=${configs[$i]%%|*}
        if [ -z "${t[$i]}" ]; then
            printf '%-30s %10s\n' "$label" "not run"
        elif ((i < 3)); then
            printf '%-30s %10.2f\n' "$label" "${t[$i]}"
        else
            awk -v l="$label" -v p="${t[$i]}" -v a="${t[0]:-0}" -v b="${t[1]:-0}" -v c="${t[2]:-0}" '
                function ratio(o) { return o > 0 ? sprintf("%8.2f", p / o) : sprintf("%8s", "-") }
                BEGIN { printf "%-30s %10.2f %s %s %s\n", l, p, ratio(a), ratio(b), ratio(c) }'
        fi
    done
    if [ -n "${t[3]}" ] && [ -n "${t[4]}" ]; then
        awk -v e="${t[3]}" -v g="${t[4]}" -v a="${t[0]:-0}" -v b="${t[1]:-0}" -v c="${t[2]:-0}" '
            function goal(o) { r = o > 0 ? p / o : 0; return sprintf("%5.2f %-2s", r, r >= 4 ? "ok" : "NO") }
            BEGIN { p = e < g ? e : g
                    printf "%-41s %s %s %s\n", "goal: cheaper calf / ours >= 4", goal(a), goal(b), goal(c) }'
    fi
    unset samples t
done
