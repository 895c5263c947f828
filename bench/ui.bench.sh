#!/usr/bin/env bash
# The interface in the real program, on a virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."
export THREADKEEP_BINARY="${THREADKEEP_BINARY:-$PWD/build/threadkeep-testbuild}" THREADKEEP_INVOKE="${THREADKEEP_INVOKE:-$PWD/build/threadkeep-invoke}"
export WEBKIT_DISABLE_DMABUF_RENDERER=1
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- npx tsx bench/ui.bench.ts 2>&1 | grep -v -e dbus-daemon -e SpiRegistry -e CONSOLE
