#!/usr/bin/env bash
# Parser throughput per agent against the JSON.parse floor, and peak memory
# for a 50 MB source; Node only, no display needed.
set -euo pipefail
cd "$(dirname "$0")/.."
npx tsx bench/parse.bench.ts
