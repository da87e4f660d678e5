#!/bin/bash
# Times vrell live's process callback on JACK's dummy driver: the demo loop through the effect
# at the working settings (curve 0.3, resolution 0.6, sensitivity 0.7, depth 0.5, dry/wet 0.8:
# every stage at work) in each oscillator mode, for DURATION seconds per mode, at PERIOD frames
# and RATE Hz. Prints the xruns JACK reported, the mean, 99th and 99.9th percentile and worst
# callback time, and the worst as a share of the period. The worst case on a shared or virtual
# machine is mostly the scheduler's: the percentiles show what the effect itself costs. The
# server is our own (its own name, started and stopped here by its pid).
#   bench/live.sh [BUILD_DIR]     (default: build)
# Environment: PERIOD (64), RATE (48000), DURATION (60), MODES ("0 1 2"),
# REALTIME (1: ask jackd for real-time scheduling; 0: without).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
period=${PERIOD:-64}
rate=${RATE:-48000}
duration=${DURATION:-60}
modes=${MODES:-"0 1 2"}
realtime=${REALTIME:-1}

cmake --build "$build" --target vrell OrvaneVrell -j"$(nproc)" >/dev/null
vrell="$build/host/vrell"
work=$(mktemp -d)
server="vrell-bench-$$"
jackd_pid=
cleanup() {
    if [ -n "$jackd_pid" ]; then kill "$jackd_pid" 2>/dev/null || true; wait "$jackd_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

"$vrell" demo --out "$work/demo" >/dev/null
rt_flag=-R
[ "$realtime" = 1 ] || rt_flag=-r
JACK_NO_AUDIO_RESERVATION=1 jackd -n "$server" "$rt_flag" -d dummy -r "$rate" -p "$period" \
    >"$work/jackd.log" 2>&1 &
jackd_pid=$!
for _ in $(seq 100); do
    JACK_DEFAULT_SERVER=$server jack_lsp >/dev/null 2>&1 && break
    sleep 0.1
done

working=(--set envelope_curve=0.3 --set envelope_resolution=0.6 --set envelope_sensitivity=0.7
    --set oscillator_env_depth=0.5 --set dry_wet_balance=0.8)
period_us=$(awk -v p="$period" -v r="$rate" 'BEGIN { printf "%.1f", p * 1e6 / r }')
echo "vrell live on the dummy driver: $period frames at $rate Hz (a period is $period_us us)," \
    "${duration} s per mode at the working settings," \
    "real-time scheduling: $([ "$realtime" = 1 ] && echo asked || echo off)"
printf '%-6s %-7s %10s %6s %9s %9s %9s %10s %13s\n' period mode callbacks xruns "mean us" \
    "p99 us" "p99.9 us" "worst us" "worst/period"
for mode in $modes; do
    JACK_DEFAULT_SERVER=$server "$vrell" live --no-editor --report-realtime \
        --input "$work/demo/input.wav" "${working[@]}" --set "Oscillator Mode=$mode" \
        2>"$work/live.log" &
    pid=$!
    sleep "$duration"
    kill -INT "$pid"
    wait "$pid" || { cat "$work/live.log"; exit 1; }
    report=$(grep 'realtime:' "$work/live.log")
    calls=$(sed -E 's/.* ([0-9]+) callbacks.*/\1/' <<<"$report")
    mean=$(sed -E 's/.*mean ([0-9.]+) us.*/\1/' <<<"$report")
    worst=$(sed -E 's/.*worst ([0-9.]+) us.*/\1/' <<<"$report")
    p99=$(sed -E 's/.* 99 % under ([0-9.]+) us.*/\1/' <<<"$report")
    p999=$(sed -E 's/.*99\.9 % under ([0-9.]+) us.*/\1/' <<<"$report")
    xruns=$(sed -nE 's/^vrell live: ([0-9]+) xruns?.*/\1/p' "$work/live.log")
    share=$(awk -v w="$worst" -v p="$period_us" 'BEGIN { printf "%.1f %%", 100 * w / p }')
    name=$(sed -n "$((mode + 1))p" <<<$'pure\nring\nphase')
    printf '%-6s %-7s %10s %6s %9s %9s %9s %10s %13s\n' "$period" "$name" "$calls" "$xruns" \
        "$mean" "$p99" "$p999" "$worst" "$share"
done
