#!/usr/bin/env bash
# The kept copies' figures, each beside its target, measured in one run:
#   - a cold scan of the generated home (ARCHIVE_BENCH_MB, default 1000 MB)
#     with kept copies against the same scan without them (target: at most
#     10 % slower), the store's size against the sources' (target: at most
#     15 %), and a warm rescan of every source (target: nothing written);
#   - 1,000 appends to one live log: the store's growth beside the
#     compressed size of what was appended;
#   - a home of ARCHIVE_BENCH_SESSIONS (default 20,000) sessions with every
#     third source deleted: every session still listed, read and found; then
#     1,000 sources moved: no session doubled and none left removed.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
DRIVER="$PWD/$BUILD_DIR/bench/bench_archive"
[[ -x $DRIVER ]] || { echo "missing $DRIVER (build first)"; exit 1; }
MB=${ARCHIVE_BENCH_MB:-1000}
SESSIONS=${ARCHIVE_BENCH_SESSIONS:-20000}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
unset USERPROFILE

field() { python3 -c "import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])" "$1" "$2"; }
verdict() { python3 -c "import sys; print('ok' if float(sys.argv[1]) <= float(sys.argv[2]) else 'MISSES target')" "$1" "$2"; }

# --- cold scan with and without copies, the store's size, a warm rescan
python3 bench/gen_home.py "$WORK/home" --sources $((MB * 20)) --folders 400 --target-mb "$MB" --no-databases > /dev/null
out=$(HOME="$WORK/home" XDG_DATA_HOME="$WORK/data" "$DRIVER" scan)
share=$(python3 -c "import json,sys; d=json.loads(sys.argv[1]); print('%.1f' % (100 * d['keptBytes'] / d['sourceBytes']))" "$out")
slower=$(python3 -c "import json,sys; d=json.loads(sys.argv[1]); print('%.1f' % (100 * (d['onSeconds'] / d['offSeconds'] - 1)))" "$out")
echo "cold scan of $(field "$out" sources) sources, $(python3 -c "print('%.0f' % ($(field "$out" sourceBytes) / 1e6))") MB ($(field "$out" failed) failed)"
echo "  kept copies: ${share} % of the sources' size (target 15): $(verdict "$share" 15)"
echo "  without copies $(field "$out" offSeconds) s, with $(field "$out" onSeconds) s: ${slower} % slower (target 10): $(verdict "$slower" 10)"
echo "  warm rescan of every source: $(field "$out" warmWrittenBytes) bytes written to the store (target 0): $(verdict "$(field "$out" warmWrittenBytes)" 0)"
rm -rf "$WORK/home" "$WORK/data"

# --- appends to one live log
mkdir -p "$WORK/live"
out=$(HOME="$WORK/live" XDG_DATA_HOME="$WORK/live-data" "$DRIVER" appends 1000)
echo "1,000 appends of $(field "$out" appendedBytes) bytes to one log: the store grew by $(field "$out" storeGrowth) bytes;" \
  "the appends compress to $(field "$out" appendsCompressedOneByOne) bytes one by one," \
  "$(field "$out" appendedCompressedAtOnce) at once; read back whole: $(field "$out" intact)"

# --- deleting a third of the sources, then moving some
python3 bench/gen_home.py "$WORK/many" --sources "$SESSIONS" --folders 2000 --target-mb $((SESSIONS / 200)) \
  --no-databases --agents claude-code,codex > /dev/null
out=$(HOME="$WORK/many" XDG_DATA_HOME="$WORK/many-data" "$DRIVER" removal 1000)
echo "$(field "$out" sessions) sessions, $(field "$out" deleted) sources deleted:" \
  "$(field "$out" listedAfterDelete) listed ($(field "$out" markedRemoved) marked removed)," \
  "$(field "$out" readAfterDelete) of the deleted read, $(field "$out" foundAfterDelete) of $(field "$out" searched) sampled found by words of a message"
echo "  $(field "$out" moved) sources moved: $(field "$out" listedAfterMoves) sessions listed, $(field "$out" aliases) aliases," \
  "$(field "$out" removedAfterMoves) marked removed (the deleted ones only)"
