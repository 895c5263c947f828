#!/usr/bin/env bash
# Runs the end-to-end suites against the test build of the program on a
# virtual display with its own D-Bus session bus.
set -euo pipefail
cd "$(dirname "$0")/.."
export THREADKEEP_BINARY="${THREADKEEP_BINARY:-$PWD/build/threadkeep-testbuild}"
export THREADKEEP_INVOKE="${THREADKEEP_INVOKE:-$PWD/build/threadkeep-invoke}"
# Keep the web process off GPU paths that virtual displays lack.
export WEBKIT_DISABLE_DMABUF_RENDERER=1
export LIBGL_ALWAYS_SOFTWARE=1
exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- npx vitest run --config vitest.e2e.config.ts "$@"
