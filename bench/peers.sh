#!/bin/bash
# Times the stereo LV2 plug-in, in each oscillator mode, beside the nearest peers Debian
# packages: calf-plugins' envelope filter and ring modulator, mda-lv2's RingMod, swh-lv2's
# ring modulator with its own oscillator and LSP's ring modulator where lsp-plugins-lv2 has
# one. Runs on a real test signal, pinned to one core, at blocks of 64 and 512 frames. Ours
# runs at the working settings (a curve, the quantiser, depth and a wet mix: every stage at
# work) and, on rows labelled so, at the parameters' defaults (flat curve, no quantiser, no
# depth), where the power function is skipped. Prints the fastest time per frame over the
# rounds (on a shared machine other processes only ever add time) and each peer's time
# divided by ours at the working settings, mode by mode; a mono peer's time is per mono
# frame. A peer that is not installed prints "not run".
#   bench/peers.sh [BUILD_DIR]     (default: build)
# Environment: CORE (default: the last one allowed), ROUNDS (5), REPEATS (3 per round),
# FRAMES (262144 per repeat), BLOCKS ("64 512").
# Every round measures every plug-in once, so a change of machine load during the run
# falls on all of them alike.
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
working="--set envelope_curve=0.3 --set envelope_resolution=0.6"
working+=" --set envelope_sensitivity=0.7 --set oscillator_env_depth=0.5"
working+=" --set dry_wet_balance=0.8"
# LSP's ring modulator, by whatever name the installed version gives it.
lsp=$(lv2ls 2>/dev/null | grep -m1 -iE '^http://lsp-plug.in/plugins/lv2/.*ring.*(mono|stereo)' ||
    true)
# label|uri|extra arguments; the first three are ours at the working settings, the next
# three at the defaults, then the peers.
configs=(
    "vrell stereo (pure)|$ours|--set oscillator_mode=0 $working"
    "vrell stereo (ring)|$ours|--set oscillator_mode=1 $working"
    "vrell stereo (phase)|$ours|--set oscillator_mode=2 $working"
    "vrell stereo (pure, defaults)|$ours|--set oscillator_mode=0"
    "vrell stereo (ring, defaults)|$ours|--set oscillator_mode=1"
    "vrell stereo (phase, defaults)|$ours|--set oscillator_mode=2"
    "calf envelope filter|http://calf.sourceforge.net/plugins/EnvelopeFilter|"
    "calf ring modulator|http://calf.sourceforge.net/plugins/RingModulator|"
    "mda RingMod|http://drobilla.net/plugins/mda/RingMod|"
    "swh ring mod + LFO (mono)|http://plugin.org.uk/swh-plugins/ringmod_1i1o1l|--set depthp=2"
    "lsp ring modulator|${lsp:-http://lsp-plug.in/plugins/lv2/ring_modulator}|"
)
ourRows=6

# median ns per frame of one plug-in's repeats, or nothing when it isn't installed or fails
measure() {
    local uri=$1 block=$2 extra=$3
    # shellcheck disable=SC2086 # extra is a list of arguments
    taskset -c "$core" "$host" "$uri" --block "$block" --frames "$frames" \
        --repeats "$repeats" $extra 2>/dev/null | awk '/^median_ns_per_frame/ { print $2 }' || true
}

# awk, not grep: a peer that never ran leaves no samples, and grep's "no match" would end the
# script under set -e and pipefail.
fastest() { tr ' ' '\n' | awk 'NF' | sort -g | awk 'NR == 1 { print $1 }'; }

echo "core $core; $rounds rounds of $repeats x $frames frames at 48000 Hz;" \
    "fastest round's median ns per frame"
echo "working settings: curve 0.3, resolution 0.6, sensitivity 0.7, depth 0.5, dry/wet 0.8"
for block in $blocks; do
    declare -A samples=()
    for ((r = 0; r < rounds; ++r)); do
        for i in "${!configs[@]}"; do
            IFS='|' read -r _ uri extra <<<"${configs[$i]}"
            samples[$i]+="$(measure "$uri" "$block" "$extra") "
        done
    done
    declare -A t=()
    for i in "${!configs[@]}"; do t[$i]=$(fastest <<<"${samples[$i]}"); done

    printf '\nblock %s\n%-32s %10s %8s %8s %8s\n' "$block" "plug-in" "ns/frame" "/pure" "/ring" \
        "/phase"
    for i in "${!configs[@]}"; do
        label=${configs[$i]%%|*}
        if [ -z "${t[$i]}" ]; then
            printf '%-32s %10s\n' "$label" "not run"
        elif ((i < ourRows)); then
            printf '%-32s %10.2f\n' "$label" "${t[$i]}"
        else
            awk -v l="$label" -v p="${t[$i]}" -v a="${t[0]:-0}" -v b="${t[1]:-0}" -v c="${t[2]:-0}" '
                function ratio(o) { return o > 0 ? sprintf("%8.2f", p / o) : sprintf("%8s", "-") }
                BEGIN { printf "%-32s %10.2f %s %s %s\n", l, p, ratio(a), ratio(b), ratio(c) }'
        fi
    done
    # goal LABEL THRESHOLD PEER_NS: the peer's time over ours in each mode, against the goal
    goal() {
        awk -v l="$1" -v g="$2" -v p="$3" -v a="${t[0]:-0}" -v b="${t[1]:-0}" -v c="${t[2]:-0}" '
            function mark(o) { r = o > 0 ? p / o : 0; return sprintf("%5.2f %-2s", r, r >= g ? "ok" : "NO") }
            BEGIN { printf "%-43s %s %s %s\n", l, mark(a), mark(b), mark(c) }'
    }
    if [ -n "${t[6]}" ] && [ -n "${t[7]}" ]; then
        cheaper=$(awk -v e="${t[6]}" -v g="${t[7]}" 'BEGIN { print e < g ? e : g }')
        goal "goal: cheaper calf / ours >= 5" 5 "$cheaper"
    fi
    if [ -n "${t[8]}" ]; then goal "goal: mda RingMod / ours >= 1" 1 "${t[8]}"; fi
    unset samples t
done
