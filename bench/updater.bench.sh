#!/usr/bin/env bash
# Installing an update: minisign verification of a program-sized package in
# both forms against a BLAKE2b pass over it, and the atomic replacement
# against a plain write, all measured in this run. It runs on a worker
# thread, so these figures are time to install, not time the window waits.
# BUILD_DIR selects the build (default build); SIZE_MIB and RUNS the load.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
driver="$PWD/$BUILD_DIR/bench/bench_updater"
[[ -x $driver ]] || { echo "missing $driver (build the bench_updater target)"; exit 1; }
"$driver" "${SIZE_MIB:-32}" "${RUNS:-7}"
