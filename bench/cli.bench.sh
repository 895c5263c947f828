#!/usr/bin/env bash
# The command line's speed (cold processes) beside the in-process search of
# the same queries; see bench/bench_cli.cpp for the settings.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
cmake --build "$build" --target bench_cli threadkeep >/dev/null
work="$(mktemp -d /tmp/tk-bench-cli.XXXXXX)"
trap 'rm -rf "$work"' EXIT
TK_BENCH_CLI_DIR="$work" TK_THREADKEEP="$build/threadkeep" "$build/bench/bench_cli"
