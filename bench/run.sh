#!/usr/bin/env bash
# Runs every benchmark; each prints its figure beside a baseline measured in
# the same run, because the machines are shared and noisy.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
for b in bench/*.bench.sh; do
  [[ -e $b ]] || continue
  echo "== $b"
  bash "$b" || status=1
done
exit $status
