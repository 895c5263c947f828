#!/usr/bin/env bash
# The scan in the real program on a virtual display: cold scan against its
# stages, responsiveness, warm start. SCAN_BENCH_MB sets the corpus size.
set -euo pipefail
cd "$(dirname "$0")/.."
export THREADKEEP_BINARY="${THREADKEEP_BINARY:-$PWD/build/threadkeep-testbuild}"
export THREADKEEP_INVOKE="${THREADKEEP_INVOKE:-$PWD/build/threadkeep-invoke}"
export WEBKIT_DISABLE_DMABUF_RENDERER=1
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- npx tsx bench/scan.bench.ts 2>&1 \
  | grep -v -e dbus-daemon -e SpiRegistry -e CONSOLE
