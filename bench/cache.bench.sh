#!/usr/bin/env bash
# Cache indexing, search and snapshot, each against a baseline from the same
# run. Corpora live in a temporary folder that is removed afterwards; see
# bench/bench_cache.cpp for the size settings (TK_BENCH_CACHE_MB=1024 for the
# full-size corpus).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
cmake --build "$build" --target bench_cache >/dev/null
work="$(mktemp -d /tmp/tk-bench-cache.XXXXXX)"
trap 'rm -rf "$work"' EXIT
TK_BENCH_CACHE_DIR="$work" "$build/bench/bench_cache"
