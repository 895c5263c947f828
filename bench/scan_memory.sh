#!/usr/bin/env bash
# A cold scan (bench/scan.bench.sh, SCAN_BENCH_ONLY=cold) with the program's
# memory broken down every half second by bench/sample_memory.py; the
# samples go to $1 (default scan-memory.log). THREADKEEP_BINARY picks the
# build, SCAN_BENCH_HOME the home.
set -euo pipefail
cd "$(dirname "$0")/.."
log="${1:-scan-memory.log}"
binary="${THREADKEEP_BINARY:-$PWD/build/threadkeep-testbuild}"
SCAN_BENCH_ONLY="${SCAN_BENCH_ONLY:-cold}" THREADKEEP_BINARY="$binary" bench/scan.bench.sh &
bench=$!
pid=""
for _ in $(seq 1 600); do
  for p in $(pgrep -f -- "^$binary( |$)" || true); do
    if tr '\0' '\n' < "/proc/$p/environ" 2>/dev/null | grep -qx "HOME=${SCAN_BENCH_HOME:-}.*"; then pid=$p; fi
  done
  [[ -n $pid ]] && break
  sleep 0.2
done
if [[ -n $pid ]]; then python3 bench/sample_memory.py "$pid" > "$log" || true; fi
wait "$bench" || true
tail -1 "$log"
