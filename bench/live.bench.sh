#!/usr/bin/env bash
# The live archive: memory added by the watches (native, beside walking the
# same folders), then, in the real program on a virtual display, the latency
# from a write to its message drawn and the idle CPU with 5,000 watched
# sources. Knobs: LIVE_BENCH_SOURCES, LIVE_BENCH_WRITES, LIVE_BENCH_IDLE_S.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
SOURCES=${LIVE_BENCH_SOURCES:-5000}
"$BUILD_DIR/bench/bench_watch" "$SOURCES" "$((SOURCES / 10))"
export THREADKEEP_BINARY="${THREADKEEP_BINARY:-$PWD/$BUILD_DIR/threadkeep-testbuild}"
export THREADKEEP_INVOKE="${THREADKEEP_INVOKE:-$PWD/$BUILD_DIR/threadkeep-invoke}"
export WEBKIT_DISABLE_DMABUF_RENDERER=1
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- npx tsx bench/live.bench.ts 2>&1 \
  | grep -v -e dbus-daemon -e SpiRegistry -e CONSOLE
