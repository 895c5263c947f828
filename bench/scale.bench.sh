#!/usr/bin/env bash
# The cache as a first scan fills it at one and five million messages, each
# figure beside its target and a floor from the same run (see
# bench/bench_scale.cpp; TK_BENCH_SKIP_5M=1 on small machines).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
cmake --build "$build" --target bench_scale >/dev/null
work="$(mktemp -d /tmp/tk-bench-scale.XXXXXX)"
trap 'rm -rf "$work"' EXIT
TK_BENCH_CACHE_DIR="$work" "$build/bench/bench_scale"
