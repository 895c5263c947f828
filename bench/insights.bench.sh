#!/usr/bin/env bash
# load_insights over a year at 1,400,000 messages, for several ranges and
# filters, beside the plain SQL sum of the same usage rows, in the same run
# (bench/bench_insights.cpp).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
cmake --build "$build" --target bench_insights >/dev/null
work="$(mktemp -d /tmp/tk-bench-insights.XXXXXX)"
trap 'rm -rf "$work"' EXIT
TK_BENCH_INSIGHTS_DIR="$work" "$build/bench/bench_insights"
