#!/usr/bin/env bash
# Parser throughput on the newer record shapes against the JSON.parse floor;
# Node only, no display needed.
set -euo pipefail
cd "$(dirname "$0")/.."
npx tsx bench/parse-shapes.bench.ts
