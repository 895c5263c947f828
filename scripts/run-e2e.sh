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

# The suites, the program and its web processes get a temporary folder of
# their own: runs side by side cannot see each other's files, and whatever a
# suite forgets to remove is found here at the end instead of piling up.
run_tmp="$(mktemp -d "${TMPDIR:-/tmp}/threadkeep-e2e.XXXXXX")"
trap 'rm -rf "$run_tmp"' EXIT

status=0
xvfb-run -a -s "-screen 0 1600x1000x24" \
  dbus-run-session -- env TMPDIR="$run_tmp" npx vitest run --config vitest.e2e.config.ts "$@" || status=$?

left=()
for entry in "$run_tmp"/* "$run_tmp"/.[!.]*; do
  [ -e "$entry" ] || continue
  # Vitest's own module cache (a folder holding only "ssr"), which it removes
  # as it closes: one a slow close left behind is not the suites' doing.
  if [ -d "$entry" ] && [ "$(ls -A "$entry")" = ssr ]; then continue; fi
  left+=("$entry")
done
if [ "${#left[@]}" -gt 0 ]; then
  echo "run-e2e: the suites left these in their temporary folder:" >&2
  ls -ldA "${left[@]}" >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
