#!/usr/bin/env python3
"""Writes a home with two heavy Claude Code sessions, deterministic for a seed.

    bench/gen_big_sessions.py OUT_DIR [--tools-mb 37.9] [--single-mb 10] [--seed 3]

- "tools": about --tools-mb MB of turns whose tool outputs run from a line to
  1 MB (build logs, some with terminal colours), with Markdown replies;
- "single": a short session with one tool output of about --single-mb MB.

It prints one JSON object: the home and each session's id and size.
"""

import argparse
import json
import os
import random
import sys

# 2025-01-01T00:00:00Z
BASE_EPOCH = 1735689600
WORDS = (
    "build cache index render worker parser stream buffer module token query "
    "handler network vector schema update kernel option fetch error delta"
).split()
ANSI = ["\x1b[32m", "\x1b[33m", "\x1b[31;1m", "\x1b[36m"]


def iso(seconds):
    import datetime
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.000Z")


def log_lines(rng, size, colour):
    """Build-log text of about `size` characters."""
    out = []
    used = 0
    n = 0
    while used < size:
        n += 1
        words = " ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 14)))
        if colour and n % 3 == 0:
            line = "%s[%5d]\x1b[0m %s" % (rng.choice(ANSI), n, words)
        else:
            line = "[%5d] src/%s/%s.cpp: %s" % (n, rng.choice(WORDS), rng.choice(WORDS), words)
        out.append(line)
        used += len(line) + 1
    return "\n".join(out)


def reply(rng, turn):
    body = " ".join(rng.choice(WORDS) for _ in range(rng.randint(30, 120)))
    return "## Step %d\n\n%s\n\n- **%s** done\n- `%s` next\n\n```python\ndef step(n):\n    return n * %d\n```\n" % (
        turn, body, rng.choice(WORDS), rng.choice(WORDS), rng.randint(2, 99))


def output_size(rng):
    """Mostly small outputs, a tenth large, a few of a full megabyte."""
    roll = rng.random()
    if roll < 0.02:
        return 1_000_000
    if roll < 0.10:
        return rng.randint(50_000, 400_000)
    return rng.randint(80, 6_000)


def record_user(cwd, t, content):
    return {"type": "user", "cwd": cwd, "timestamp": iso(t), "sessionId": "s", "message": {"role": "user", "content": content}}


def record_assistant(cwd, t, content):
    return {"type": "assistant", "cwd": cwd, "timestamp": iso(t), "message": {"role": "assistant", "content": content}}


def turn_records(rng, turn, t, cwd, output, tool="Bash"):
    tool_id = "toolu_%d" % turn
    return [
        record_user(cwd, t, "Please run step %d and tell me what failed" % turn),
        record_assistant(cwd, t + 2, [
            {"type": "thinking", "thinking": " ".join(rng.choice(WORDS) for _ in range(20))},
            {"type": "text", "text": reply(rng, turn)},
            {"type": "tool_use", "id": tool_id, "name": tool, "input": {"command": "make step-%d" % turn}},
        ]),
        record_user(cwd, t + 3, [{"type": "tool_result", "tool_use_id": tool_id, "content": output}]),
    ]


def write_session(home, name, records):
    folder = os.path.join(home, ".claude", "projects", "-work-" + name)
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name + ".jsonl")
    with open(path, "w", encoding="utf-8") as f:
        for r in records:
            f.write(json.dumps(r, ensure_ascii=False, separators=(",", ":")) + "\n")
    os.utime(path, (BASE_EPOCH, BASE_EPOCH))
    return {"id": "claude-code:" + path, "path": path, "bytes": os.path.getsize(path)}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--tools-mb", type=float, default=37.9)
    parser.add_argument("--single-mb", type=float, default=10.0)
    parser.add_argument("--seed", type=int, default=3)
    args = parser.parse_args(argv)
    rng = random.Random(args.seed)
    home = args.out
    cwd = "/work/big"
    records = [{"type": "ai-title", "aiTitle": "Big tool outputs"}]
    target = int(args.tools_mb * 1_000_000)
    size = 0
    turn = 0
    t = BASE_EPOCH
    while size < target:
        turn += 1
        t += 20
        batch = turn_records(rng, turn, t, cwd, log_lines(rng, min(output_size(rng), max(80, target - size)), turn % 4 == 0))
        records.extend(batch)
        size += sum(len(json.dumps(r, ensure_ascii=False)) + 1 for r in batch)
    tools = write_session(home, "tools", records)
    single_records = [{"type": "ai-title", "aiTitle": "One huge tool output"}]
    single_records += turn_records(rng, 1, BASE_EPOCH + 100, cwd, "small first output")
    single_records += turn_records(rng, 2, BASE_EPOCH + 200, cwd, log_lines(rng, int(args.single_mb * 1_000_000), True), "BuildLog")
    single_records += turn_records(rng, 3, BASE_EPOCH + 300, cwd, "and a small last one")
    single = write_session(home, "single", single_records)
    json.dump({"home": home, "tools": tools, "single": single, "turns": turn}, sys.stdout)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main(sys.argv[1:])
