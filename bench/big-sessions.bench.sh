#!/usr/bin/env bash
# Heavy sessions in the real program, on a virtual display; see
# big-sessions.bench.ts. BIG_SESSIONS_BASELINE=/path/to/threadkeep-testbuild
# measures another build first, in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
export THREADKEEP_BINARY="${THREADKEEP_BINARY:-$PWD/build/threadkeep-testbuild}" THREADKEEP_INVOKE="${THREADKEEP_INVOKE:-$PWD/build/threadkeep-invoke}"
export WEBKIT_DISABLE_DMABUF_RENDERER=1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
python3 bench/gen_big_sessions.py "$scratch/home" > "$scratch/generated.json"
mv "$scratch/generated.json" "$scratch/home/generated.json"
export BIG_SESSIONS_HOME="$scratch/home"
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- npx tsx bench/big-sessions.bench.ts 2>&1 \
  | grep --line-buffered -v -e dbus-daemon -e SpiRegistry -e CONSOLE
