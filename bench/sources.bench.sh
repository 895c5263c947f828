#!/usr/bin/env bash
# Discovery and reading measured against the plain tools doing the same I/O
# in the same run (medians of several runs, warm page cache):
#   - list_log_files on 20,000 logs in 2,000 folders plus 5,000 decoys in
#     skipped folders, against `find ROOTS -name '*.jsonl' -printf ...`
#     (target: within 1.5x; peak memory under 64 MB);
#   - a 50 MB plain log read, against `cat FILE > /dev/null` (target 1.5x);
#   - a zstd log of 50 MB decompressed, against `zstd -dc FILE > /dev/null`
#     (target 1.3x);
#   - the Copilot CLI (5,000 turns) and OpenCode (2,000 messages x 50 parts)
#     documents: milliseconds and MB/s, beside the sqlite3 shell writing the
#     same rows as JSON;
#   - listing 2,000 sessions in each of the Goose, Hermes Agent, Crush and
#     Zed databases and 4,000 Aider runs, against the sqlite3 shell listing
#     the same ids and find over the histories (target: within 1.5x);
#   - their documents of 2,000 messages, beside sqlite3 -json of the rows.
# BUILD_DIR selects the build (default build); RUNS the runs per figure;
# DOC_RUNS the runs per database document.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
RUNS=${RUNS:-7}
DOC_RUNS=${DOC_RUNS:-$RUNS}
INVOKE="$PWD/$BUILD_DIR/threadkeep-invoke"
DRIVER="$PWD/$BUILD_DIR/bench/bench_sources"
for tool in "$INVOKE" "$DRIVER"; do
  [[ -x $tool ]] || { echo "missing $tool (build first)"; exit 1; }
done
for tool in find cat zstd sqlite3 /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "missing $tool"; exit 1; }
done

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
unset USERPROFILE XDG_DATA_HOME

# median_ms RUNS CMD... : median wall time of CMD in milliseconds (after one
# warm-up run), output discarded.
median_ms() {
  python3 - "$@" <<'PY'
import statistics, subprocess, sys, time
runs = int(sys.argv[1]); cmd = sys.argv[2:]
subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True)
times = []
for _ in range(runs):
    start = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True)
    times.append((time.perf_counter() - start) * 1000)
print("%.2f" % statistics.median(times))
PY
}

ratio() { python3 -c "import sys; print('%.2f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$1" "$2"; }
verdict() { python3 -c "import sys; print('ok' if float(sys.argv[1]) <= float(sys.argv[2]) else 'MISSES target')" "$1" "$2"; }

# --- discovery
HOME_A="$WORK/discovery"
python3 bench/gen_home.py "$HOME_A" --sources 20000 --folders 2000 --decoys 5000 --target-mb 4 \
  --dsh-versions 1 --no-databases > /dev/null
ROOTS=()
for r in .claude/projects .codex/sessions .cursor/projects .gemini .workbuddy/projects .openclaw/agents \
         .codebuddy/projects .kimi-code/sessions .dsh/sessions .config/Code/User/globalStorage .cline/data/sessions \
         .pi/agent/sessions .qwen/projects .factory/sessions .continue/sessions .local/share/amp/threads; do
  [[ -d $HOME_A/$r ]] && ROOTS+=("$HOME_A/$r")
done
listed=$(HOME="$HOME_A" "$DRIVER" list)
LOG_NAMES=(\( -name '*.jsonl' -o -name '*.json' \))
found=$(find "${ROOTS[@]}" "${LOG_NAMES[@]}" | wc -l)
ours=$(HOME="$HOME_A" median_ms "$RUNS" "$INVOKE" list_log_files)
base=$(median_ms "$RUNS" find "${ROOTS[@]}" "${LOG_NAMES[@]}" -printf '%T@ %s %p\n')
r=$(ratio "$ours" "$base")
echo "discovery: $listed sources listed ($found .jsonl and .json files under the roots, decoys included)"
echo "  threadkeep-invoke list_log_files: ${ours} ms; find: ${base} ms; ratio ${r} (target 1.5): $(verdict "$r" 1.5)"
rss_kb=$(HOME="$HOME_A" /usr/bin/time -v "$INVOKE" list_log_files 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}')
rss_mb=$(python3 -c "print('%.1f' % ($rss_kb / 1024))")
echo "  peak memory ${rss_mb} MB (target 64): $(verdict "$rss_mb" 64)"
rm -rf "$HOME_A"

# --- reading
HOME_B="$WORK/reading"
summary=$(python3 bench/gen_home.py "$HOME_B" --sources 0 --no-databases --big-plain 50 --big-zstd 50)
plain=$(python3 -c "import json,sys; print(json.loads(sys.argv[1])['bigPlain'])" "$summary")
packed=$(python3 -c "import json,sys; print(json.loads(sys.argv[1])['bigZstd'])" "$summary")
plain_mb=$(python3 -c "import os,sys; print('%.1f' % (os.path.getsize(sys.argv[1]) / 1e6))" "$plain")
unpacked_mb=$(python3 -c "import json,sys; print('%.1f' % (json.loads(sys.argv[1])['bigZstdBytes'] / 1e6))" "$summary")
arg() { python3 -c "import json,sys; print(json.dumps({'path': sys.argv[1]}))" "$1"; }

ours=$(HOME="$HOME_B" median_ms "$RUNS" "$DRIVER" read "$plain")
base=$(median_ms "$RUNS" sh -c 'cat "$1" > /dev/null' sh "$plain")
r=$(ratio "$ours" "$base")
echo "plain read of ${plain_mb} MB: ${ours} ms; cat: ${base} ms; ratio ${r} (target 1.5): $(verdict "$r" 1.5)"
whole=$(HOME="$HOME_B" median_ms "$RUNS" "$INVOKE" read_log_file "$(arg "$plain")")
echo "  (the whole command with its JSON answer printed: threadkeep-invoke read_log_file ${whole} ms)"

ours=$(HOME="$HOME_B" median_ms "$RUNS" "$DRIVER" read "$packed")
base=$(median_ms "$RUNS" sh -c 'zstd -qdc "$1" > /dev/null' sh "$packed")
r=$(ratio "$ours" "$base")
echo "zstd read to ${unpacked_mb} MB: ${ours} ms; zstd -dc: ${base} ms; ratio ${r} (target 1.3): $(verdict "$r" 1.3)"
whole=$(HOME="$HOME_B" median_ms "$RUNS" "$INVOKE" read_log_file "$(arg "$packed")")
echo "  (the whole command with its JSON answer printed: threadkeep-invoke read_log_file ${whole} ms)"
rm -rf "$HOME_B"

# --- database documents
HOME_C="$WORK/databases"
python3 bench/gen_home.py "$HOME_C" --sources 0 --copilot-sessions 1 --copilot-turns 5000 \
  --opencode-sessions 1 --opencode-messages 2000 --opencode-parts 50 --agent-db-sessions 0 > /dev/null
mapfile -t pseudo < <(HOME="$HOME_C" "$INVOKE" list_log_files | python3 -c "
import json, sys
for log in json.load(sys.stdin): print(log['path'])")
for path in "${pseudo[@]}"; do
  id=${path#*://}
  if [[ $path == copilot://* ]]; then
    db="$HOME_C/.copilot/session-store.db"
    query="SELECT id, cwd, branch, summary, created_at, updated_at FROM sessions WHERE id = '$id';
SELECT user_message, assistant_response, timestamp, turn_index FROM turns WHERE session_id = '$id' ORDER BY turn_index LIMIT 5000;"
    label="Copilot CLI document (5,000 turns)"
  else
    db="$HOME_C/.local/share/opencode/opencode.db"
    # The reader's own statement, as the shell runs it.
    query="SELECT id, title, directory, time_created, time_updated FROM session WHERE id = '$id';
WITH msgs AS (SELECT id, time_created, data, ROW_NUMBER() OVER () AS k FROM message
WHERE session_id = '$id' ORDER BY time_created, id LIMIT 2000),
joined AS (SELECT m.k, m.id AS mid, m.time_created AS mt, m.data AS md, p.message_id AS pm, p.data AS pd,
p.time_created AS pt, p.id AS pid FROM msgs m LEFT JOIN part p ON p.message_id = m.id),
ranked AS (SELECT mid, mt, md, pd, ROW_NUMBER() OVER (PARTITION BY k, pm ORDER BY pt, pid) AS rn FROM joined)
SELECT mid, mt, md, pd FROM ranked WHERE rn <= 200 ORDER BY mt, mid, rn;"
    label="OpenCode document (2,000 messages x 50 parts)"
  fi
  read -r ms bytes < <(HOME="$HOME_C" "$DRIVER" document "$path" "$DOC_RUNS")
  base=$(median_ms "$DOC_RUNS" sqlite3 -readonly -json "$db" "$query")
  mbs=$(python3 -c "import sys; print('%.1f' % (float(sys.argv[2]) / 1e6 / (float(sys.argv[1]) / 1000)))" "$ms" "$bytes")
  mb=$(python3 -c "import sys; print('%.1f' % (float(sys.argv[1]) / 1e6))" "$bytes")
  echo "$label: ${ms} ms for ${mb} MB of JSON (${mbs} MB/s); sqlite3 -json of the same rows: ${base} ms; ratio $(ratio "$ms" "$base")"
done
rm -rf "$HOME_C"

# --- the agents' own databases and Aider histories: listing
HOME_D="$WORK/agent-databases"
python3 bench/gen_home.py "$HOME_D" --sources 0 --copilot-sessions 0 --opencode-sessions 0 \
  --agent-db-sessions 2000 --agent-db-messages 2 > /dev/null
listed=$(HOME="$HOME_D" "$DRIVER" list)
base_list() {
  sqlite3 -readonly "$1/.local/share/goose/sessions/sessions.db" "SELECT id, updated_at FROM sessions" > /dev/null
  sqlite3 -readonly "$1/.hermes/state.db" "SELECT id, parent_session_id, end_reason FROM sessions" > /dev/null
  sqlite3 -readonly "$1/work/crush-app/.crush/crush.db" "SELECT id, updated_at FROM sessions" > /dev/null
  sqlite3 -readonly "$1/.local/share/zed/threads/threads.db" "SELECT id, updated_at FROM threads" > /dev/null
  find "$1" -maxdepth 4 -name .aider.chat.history.md -exec grep -c '^# aider chat started at' {} + > /dev/null
}
export -f base_list
ours=$(HOME="$HOME_D" median_ms "$RUNS" "$INVOKE" list_log_files)
base=$(median_ms "$RUNS" bash -c 'base_list "$1"' bash "$HOME_D")
r=$(ratio "$ours" "$base")
echo "database agents and Aider: $listed sources listed"
echo "  threadkeep-invoke list_log_files: ${ours} ms; sqlite3 x4 + find + grep: ${base} ms; ratio ${r} (target 1.5): $(verdict "$r" 1.5)"
rm -rf "$HOME_D"

# --- their documents
HOME_E="$WORK/agent-documents"
python3 bench/gen_home.py "$HOME_E" --sources 0 --copilot-sessions 0 --opencode-sessions 0 \
  --agent-db-sessions 1 --agent-db-messages 2000 > /dev/null
mapfile -t pseudo < <(HOME="$HOME_E" "$INVOKE" list_log_files | python3 -c "
import json, sys
for log in json.load(sys.stdin):
    if '://' in log['path'] and not log['path'].startswith('aider://'): print(log['path'])")
for path in "${pseudo[@]}"; do
  id=${path#*://}
  case $path in
    goose://*) db="$HOME_E/.local/share/goose/sessions/sessions.db"; rows="SELECT * FROM messages WHERE session_id = '$id' ORDER BY id"; label="Goose" ;;
    hermes://*) db="$HOME_E/.hermes/state.db"; rows="SELECT * FROM messages WHERE session_id = '$id' ORDER BY timestamp, id"; label="Hermes Agent" ;;
    crush://*) db="$HOME_E/work/crush-app/.crush/crush.db"; rows="SELECT * FROM messages WHERE session_id = '$id' ORDER BY created_at"; label="Crush" ;;
    zed://*) db="$HOME_E/.local/share/zed/threads/threads.db"; rows="SELECT id, summary, updated_at FROM threads WHERE id = '$id'"; label="Zed (zstd blob)" ;;
  esac
  read -r ms bytes < <(HOME="$HOME_E" "$DRIVER" document "$path" "$DOC_RUNS")
  base=$(median_ms "$DOC_RUNS" sqlite3 -readonly -json "$db" "$rows")
  mbs=$(python3 -c "import sys; print('%.1f' % (float(sys.argv[2]) / 1e6 / (float(sys.argv[1]) / 1000)))" "$ms" "$bytes")
  mb=$(python3 -c "import sys; print('%.1f' % (float(sys.argv[1]) / 1e6))" "$bytes")
  echo "$label document (2,000 messages): ${ms} ms for ${mb} MB of JSON (${mbs} MB/s); sqlite3 -json of the rows: ${base} ms; ratio $(ratio "$ms" "$base")"
done
