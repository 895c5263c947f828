#!/usr/bin/env bash
# The web and network processes' memory through a cold scan and a warm start;
# see webmem.bench.ts. WEBMEM_BINARIES=old:new compares builds in one run.
# [WEBMEM_HOME=/path/to/generated/home] [WEBMEM_BINARIES=a:b] bench/webmem.bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
export THREADKEEP_BINARY="${THREADKEEP_BINARY:-$PWD/build/threadkeep-testbuild}"
export THREADKEEP_INVOKE="${THREADKEEP_INVOKE:-$PWD/build/threadkeep-invoke}"
export WEBKIT_DISABLE_DMABUF_RENDERER=1
# Without a home given, a small one of many sessions is made and removed.
if [[ -z ${WEBMEM_HOME:-} ]]; then
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  python3 bench/gen_home.py "$scratch/home" --seed 14 --sources 3000 --folders 100 --target-mb 60 >/dev/null
  export WEBMEM_HOME="$scratch/home"
fi
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- npx tsx bench/webmem.bench.ts 2>&1 \
  | grep -v -e dbus-daemon -e SpiRegistry -e CONSOLE
