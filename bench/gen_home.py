#!/usr/bin/env python3
"""Writes a synthetic home directory holding sessions of every agent it knows.

The output is deterministic for a given set of options (same seed, same
bytes, same modification times), so benchmarks and end-to-end tests can
compare runs. Only the standard library is used; DeepSeek Harness ".zstd"
files are compressed with the `zstd` program when it is installed (without
it those sessions are written plain).

    bench/gen_home.py OUT_DIR [options]

OUT_DIR becomes the home directory (use it as HOME). It must be empty or
missing. The OpenCode database goes to OUT_DIR/.local/share/opencode, so leave
XDG_DATA_HOME unset or point it elsewhere deliberately.

Options (defaults in brackets):
  --seed N            random seed for texts, sizes and ids [1]
  --sources N         file sources, spread round-robin over the seventeen
                      file-based agents (claude-code, codex, cursor,
                      antigravity, workbuddy, openclaw, codebuddy, kimi, dsh,
                      gemini, cline, roo-code, pi, qwen, droid, continue,
                      amp) [40]
  --folders N         project folders the file sources are spread over
                      (about N/17 per agent, at least one each) [10]
  --decoys N          extra ".jsonl" files inside node_modules, .git, dist,
                      build and target folders below the roots; discovery must
                      never list them [0]
  --target-mb X       approximate total size of the file sources, in MB
                      (10^6 bytes); every session has at least a few
                      records [1]
  --long-tail         sizes follow a long tail (most sessions small, a few very
                      large) instead of being even
  --variants          also write a second WorkBuddy installation
                      (".workbuddy-2"), a ".codebuddy7" one and a
                      ".openclaw-backup" one (the last is never listed)
  --dsh-versions N    versions kept per DeepSeek Harness session directory;
                      the newest is compressed; discovery lists one per
                      directory [2]
  --copilot-sessions N   sessions in .copilot/session-store.db [3]
  --copilot-turns N      turns per Copilot CLI session [8]
  --opencode-sessions N  sessions in the OpenCode database [3]
  --opencode-messages N  messages per OpenCode session [10]
  --opencode-parts N     parts per OpenCode message [3]
  --big-plain MB      also write one Claude Code log of about MB megabytes
                      (10^6 bytes), .claude/projects/-work-big/big.jsonl
  --big-zstd MB       also write one DeepSeek Harness log that decompresses to
                      about MB megabytes, .dsh/sessions/big/session.v1.jsonl.zstd
                      (needs `zstd`)
  --agent-db-sessions N  sessions in each of the Goose, Hermes Agent, Crush
                      and Zed databases, and Aider runs in each of two
                      project histories [2]
  --agent-db-messages N  messages per session of those agents [8]
  --no-databases      write no database (and no Aider history)
  --agents LIST       comma-separated agents to write sessions of (file
                      sources go round-robin over the listed file-based
                      ones); the rest get no files and no databases [all]

On success it prints one JSON object to standard output: the home, the number
of sources discovery should list per agent ("listed"), the total, and the
paths of the big files when asked for.
"""

import argparse
import json
import os
import random
import shutil
import sqlite3
import subprocess
import sys

FILE_AGENTS = [
    "claude-code", "codex", "cursor", "antigravity", "workbuddy",
    "openclaw", "codebuddy", "kimi", "dsh", "gemini",
    "cline", "roo-code", "pi", "qwen", "droid", "continue", "amp",
]
ALL_AGENTS = [
    "claude-code", "codex", "cursor", "antigravity", "workbuddy", "opencode",
    "openclaw", "dsh", "codebuddy", "kimi", "gemini", "copilot",
    "cline", "roo-code", "pi", "qwen", "droid", "continue", "amp",
    "goose", "crush", "hermes", "zed", "aider",
]
# Agents that keep a session as one JSON document rather than JSON lines.
DOCUMENT_AGENTS = {"gemini", "cline", "roo-code", "continue", "amp"}
# 2025-01-01T00:00:00Z
BASE_EPOCH = 1735689600
SKIPPED_DIRS = ["node_modules", ".git", "dist", "build", "target"]

WORDS = (
    "the archive keeps every session local and searchable while the agent "
    "writes logs into its own folder under the home directory parse render "
    "index cache export markdown thread message tool call result thinking "
    "function query database stream buffer limit window page worker"
).split()
CJK = ["会话", "搜索", "缓存", "导出", "消息", "工具", "思考", "项目"]


def iso(seconds):
    """UTC ISO 8601 text with milliseconds."""
    days, rest = divmod(int(seconds), 86400)
    millis = int(round((seconds - int(seconds)) * 1000))
    # civil-from-days (proleptic Gregorian), so no time-zone database is needed
    z = days + 719468
    era = z // 146097
    doe = z - era * 146097
    yoe = (doe - doe // 1460 + doe // 36524 - doe // 146096) // 365
    y = yoe + era * 400
    doy = doe - (365 * yoe + yoe // 4 - yoe // 100)
    mp = (5 * doy + 2) // 153
    d = doy - (153 * mp + 2) // 5 + 1
    m = mp + 3 if mp < 10 else mp - 9
    y += 1 if m <= 2 else 0
    h, rest = divmod(rest, 3600)
    mi, s = divmod(rest, 60)
    return "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ" % (y, m, d, h, mi, s, millis)


class Texts:
    """Deterministic prose, code and ids from one random stream."""

    def __init__(self, rng):
        self.rng = rng

    def words(self, count):
        out = []
        for _ in range(count):
            if self.rng.random() < 0.04:
                out.append(self.rng.choice(CJK))
            else:
                out.append(self.rng.choice(WORDS))
        return " ".join(out)

    def prompt(self):
        return self.words(self.rng.randint(6, 30)).capitalize() + "?"

    def reply(self, budget):
        text = self.words(max(8, budget // 7))
        if self.rng.random() < 0.3:
            text += "\n\n```python\ndef step(n):\n    return n * %d\n```\n" % self.rng.randint(2, 99)
        return text

    def hex_id(self, length=32):
        return "%0*x" % (length, self.rng.getrandbits(length * 4))

    def uuid(self):
        h = self.hex_id(32)
        return "%s-%s-%s-%s-%s" % (h[:8], h[8:12], h[12:16], h[16:20], h[20:])


def dumps(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def jsonl(records):
    return "".join(dumps(r) + "\n" for r in records)


# --- one session per agent shape. Each builder gets the texts, a byte budget
# for the whole session, the working directory and a start time, and returns
# the records (a list) or the document (Gemini CLI).


def turns_for(texts, budget):
    """(prompt, reply) pairs whose text adds up to about `budget` bytes."""
    pairs = []
    used = 0
    while used < budget or len(pairs) < 2:
        prompt = texts.prompt()
        reply = texts.reply(min(4000, max(200, budget // 8)))
        pairs.append((prompt, reply))
        used += len(prompt) + len(reply) + 200
    return pairs


def claude_records(texts, budget, cwd, t0):
    records = [{"type": "ai-title", "aiTitle": texts.words(5)}]
    t = t0
    for k, (prompt, reply) in enumerate(turns_for(texts, budget)):
        t += 7
        records.append({"type": "user", "cwd": cwd, "timestamp": iso(t), "sessionId": "s",
                        "message": {"role": "user", "content": prompt}})
        tool_id = "toolu_%d" % k
        records.append({"type": "assistant", "cwd": cwd, "timestamp": iso(t + 2), "message": {
            "role": "assistant", "content": [
                {"type": "thinking", "thinking": texts.words(12)},
                {"type": "text", "text": reply},
                {"type": "tool_use", "id": tool_id, "name": "Bash", "input": {"command": "ls -la"}},
            ]}})
        records.append({"type": "user", "cwd": cwd, "timestamp": iso(t + 3), "message": {
            "role": "user", "content": [
                {"type": "tool_result", "tool_use_id": tool_id, "content": texts.words(10)}]}})
    return records


def codex_records(texts, budget, cwd, t0):
    records = [{"timestamp": iso(t0), "type": "session_meta", "payload": {"id": texts.uuid(), "cwd": cwd}}]
    t = t0
    for prompt, reply in turns_for(texts, budget):
        t += 9
        records.append({"timestamp": iso(t), "type": "response_item", "payload": {
            "type": "message", "role": "user", "content": [{"type": "input_text", "text": prompt}]}})
        records.append({"timestamp": iso(t + 1), "type": "response_item", "payload": {
            "type": "reasoning", "summary": [{"type": "summary_text", "text": texts.words(10)}]}})
        records.append({"timestamp": iso(t + 2), "type": "response_item", "payload": {
            "type": "function_call", "name": "shell", "arguments": dumps({"command": ["rg", "cache"]})}})
        records.append({"timestamp": iso(t + 3), "type": "response_item", "payload": {
            "type": "function_call_output", "output": texts.words(8)}})
        records.append({"timestamp": iso(t + 4), "type": "response_item", "payload": {
            "type": "message", "role": "assistant", "content": [{"type": "output_text", "text": reply}]}})
    return records


def cursor_records(texts, budget, cwd, t0):
    records = []
    for k, (prompt, reply) in enumerate(turns_for(texts, budget)):
        t = t0 + 10 * k
        user = {"role": "user", "message": {"role": "user", "content": [{"type": "text", "text": prompt}]},
                "timestamp": iso(t)}
        if k == 0:
            user["cwd"] = cwd
        records.append(user)
        records.append({"role": "assistant", "message": {"role": "assistant", "content": [
            {"type": "text", "text": reply}]}, "timestamp": iso(t + 3)})
        records.append({"role": "tool", "message": {"role": "tool", "toolName": "read_file",
                                                    "toolInput": {"path": "src/main.cpp"},
                                                    "content": texts.words(6)}, "timestamp": iso(t + 4)})
    return records


def antigravity_records(texts, budget, cwd, t0):
    records = []
    for k, (prompt, reply) in enumerate(turns_for(texts, budget)):
        t = t0 + 10 * k
        records.append({"role": "user", "parts": [{"text": prompt}], "timestamp": iso(t), "cwd": cwd})
        records.append({"role": "model", "parts": [{"functionCall": {"name": "run", "args": {"cmd": "ls"}}}],
                        "timestamp": iso(t + 1)})
        records.append({"role": "model", "parts": [{"text": reply}], "timestamp": iso(t + 2)})
    return records


def buddy_records(texts, budget, cwd, t0):
    records = [{"type": "ai-title", "aiTitle": texts.words(4)}]
    for k, (prompt, reply) in enumerate(turns_for(texts, budget)):
        t = t0 + 10 * k
        records.append({"type": "message", "role": "user", "content": prompt, "cwd": cwd, "timestamp": iso(t)})
        records.append({"type": "reasoning", "rawContent": [{"type": "text", "text": texts.words(9)}],
                        "timestamp": iso(t + 1)})
        records.append({"type": "function_call", "name": "read_file", "arguments": dumps({"path": "a.txt"}),
                        "timestamp": iso(t + 2)})
        records.append({"type": "function_call_result", "name": "read_file", "output": texts.words(7),
                        "timestamp": iso(t + 3)})
        records.append({"type": "message", "role": "assistant", "content": [{"type": "text", "text": reply}],
                        "timestamp": iso(t + 4)})
    return records


def openclaw_records(texts, budget, cwd, t0):
    records = [{"type": "session", "cwd": cwd, "timestamp": iso(t0)}]
    for k, (prompt, reply) in enumerate(turns_for(texts, budget)):
        t = t0 + 10 * k
        records.append({"type": "message", "timestamp": iso(t + 1), "message": {
            "role": "user", "content": [{"type": "text", "text": prompt}]}})
        records.append({"type": "message", "timestamp": iso(t + 2), "message": {
            "role": "assistant", "content": [{"type": "text", "text": reply}]}})
        records.append({"type": "message", "timestamp": iso(t + 3), "message": {
            "role": "toolResult", "content": [{"type": "text", "text": texts.words(6)}]}})
    return records


def kimi_records(texts, budget, cwd, t0):
    records = [{"type": "config.update", "cwd": cwd, "time": t0}]
    for k, (prompt, reply) in enumerate(turns_for(texts, budget)):
        t = t0 + 10 * k
        records.append({"type": "turn.prompt", "time": t + 1, "input": prompt})
        records.append({"type": "context.append_loop_event", "time": t + 2, "event": {
            "type": "content.part", "part": {"type": "thinking", "text": texts.words(6)}}})
        half = len(reply) // 2
        for piece in (reply[:half], reply[half:]):
            records.append({"type": "context.append_loop_event", "time": t + 3, "event": {
                "type": "content.part", "part": {"type": "text", "text": piece}}})
        records.append({"type": "context.append_loop_event", "time": t + 4, "event": {
            "type": "tool.call", "name": "shell", "args": {"command": "ls"}}})
        records.append({"type": "context.append_loop_event", "time": t + 5, "event": {
            "type": "tool.result", "name": "shell", "result": {"output": texts.words(5)}}})
    return records


def dsh_records(texts, budget, cwd, t0):
    records = [{"type": "session", "timestamp": iso(t0), "data": {"cwd": cwd, "delegationDepth": 0}},
               {"type": "session/title", "data": {"title": texts.words(4)}}]
    for k, (prompt, reply) in enumerate(turns_for(texts, budget)):
        t = t0 + 10 * k
        records.append({"type": "user/message", "timestamp": iso(t + 1), "data": {"content": prompt}})
        records.append({"type": "assistant/message", "timestamp": iso(t + 2), "data": {"message": {"content": [
            {"type": "reasoning", "text": texts.words(8)},
            {"type": "text", "text": reply},
            {"type": "tool-call", "toolName": "bash", "input": {"command": "make"}},
        ]}}})
        records.append({"type": "tool/result", "timestamp": iso(t + 3),
                        "data": {"toolName": "bash", "content": texts.words(6)}})
    return records


def gemini_document(texts, budget, t0):
    messages = []
    for k, (prompt, reply) in enumerate(turns_for(texts, budget)):
        t = t0 + 10 * k
        messages.append({"id": texts.uuid(), "type": "user", "timestamp": iso(t), "content": prompt})
        messages.append({"id": texts.uuid(), "type": "gemini", "timestamp": iso(t + 2), "content": reply,
                         "toolCalls": [{"name": "read_file", "args": {"path": "README.md"}}]})
    return {"sessionId": texts.uuid(), "startTime": iso(t0), "messages": messages}


def task_folder_document(texts, budget, cwd, t0):
    """Cline and Roo Code: the task's API history, an array of messages."""
    messages = []
    for k, (prompt, reply) in enumerate(turns_for(texts, budget)):
        t = (t0 + 10 * k) * 1000
        text = "<task>\n%s\n</task>" % prompt if k == 0 else prompt
        messages.append({"role": "user", "ts": t, "content": [
            {"type": "text", "text": text},
            {"type": "text", "text": "<environment_details>\n# Current Working Directory (%s) Files\nsrc/\n"
                                     "</environment_details>" % cwd}]})
        messages.append({"role": "assistant", "ts": t + 2000, "content": [
            {"type": "thinking", "thinking": texts.words(10)},
            {"type": "text", "text": reply},
            {"type": "tool_use", "id": "toolu_%d" % k, "name": "read_file", "input": {"path": "src/a.ts"}}]})
        messages.append({"role": "user", "ts": t + 3000, "content": [
            {"type": "tool_result", "tool_use_id": "toolu_%d" % k, "content": texts.words(10)}]})
    return messages


def pi_records(texts, budget, cwd, t0):
    records = [{"type": "session", "version": 3, "id": texts.uuid(), "timestamp": iso(t0), "cwd": cwd}]
    parent = None
    for k, (prompt, reply) in enumerate(turns_for(texts, budget)):
        t = t0 + 10 * k
        for offset, message in ((1, {"role": "user", "content": [{"type": "text", "text": prompt}]}),
                                (2, {"role": "assistant", "content": [
                                    {"type": "thinking", "thinking": texts.words(8)},
                                    {"type": "text", "text": reply},
                                    {"type": "toolCall", "id": "c%d" % k, "name": "bash",
                                     "arguments": {"command": "ls"}}]}),
                                (3, {"role": "toolResult", "toolCallId": "c%d" % k, "toolName": "bash",
                                     "content": [{"type": "text", "text": texts.words(6)}], "isError": False})):
            entry_id = texts.hex_id(8)
            records.append({"type": "message", "id": entry_id, "parentId": parent, "timestamp": iso(t + offset),
                            "message": message})
            parent = entry_id
    return records


def qwen_records(texts, budget, cwd, t0):
    records = []
    parent = None
    for k, (prompt, reply) in enumerate(turns_for(texts, budget)):
        t = t0 + 10 * k
        for offset, kind, message in (
                (1, "user", {"role": "user", "parts": [{"text": prompt}]}),
                (2, "assistant", {"role": "model", "parts": [
                    {"text": texts.words(8), "thought": True}, {"text": reply},
                    {"functionCall": {"id": "f%d" % k, "name": "read_file", "args": {"path": "a.py"}}}]}),
                (3, "tool_result", {"role": "user", "parts": [{"functionResponse": {
                    "id": "f%d" % k, "name": "read_file", "response": {"output": texts.words(6)}}}]})):
            uuid = texts.uuid()
            records.append({"uuid": uuid, "parentUuid": parent, "timestamp": iso(t + offset), "type": kind,
                            "cwd": cwd, "version": "0.21.0", "message": message})
            parent = uuid
    return records


def droid_records(texts, budget, cwd, t0):
    session = texts.uuid()
    records = [{"type": "session_start", "id": session, "title": texts.words(4), "cwd": cwd, "version": "0.81.0"}]
    parent = session
    for k, (prompt, reply) in enumerate(turns_for(texts, budget)):
        t = t0 + 10 * k
        for offset, message in ((1, {"role": "user", "content": [{"type": "text", "text": prompt}]}),
                                (2, {"role": "assistant", "content": [
                                    {"type": "text", "text": reply},
                                    {"type": "tool_use", "id": "tu%d" % k, "name": "Execute",
                                     "input": {"command": "make"}}]}),
                                (3, {"role": "user", "content": [
                                    {"type": "tool_result", "tool_use_id": "tu%d" % k, "content": texts.words(6)}]})):
            entry_id = "m%d-%d" % (k, offset)
            records.append({"type": "message", "id": entry_id, "parentId": parent, "timestamp": iso(t + offset),
                            "message": message})
            parent = entry_id
    return records


def continue_document(texts, budget, cwd, t0):
    history = []
    for k, (prompt, reply) in enumerate(turns_for(texts, budget)):
        history.append({"message": {"role": "user", "content": prompt}, "contextItems": []})
        history.append({"message": {"role": "assistant", "content": "", "toolCalls": [
            {"id": "c%d" % k, "type": "function", "function": {"name": "read_file",
                                                                "arguments": dumps({"filepath": "a.py"})}}]},
            "contextItems": [], "toolCallStates": [{"toolCallId": "c%d" % k, "status": "done",
                                                    "output": [{"name": "a.py", "content": texts.words(6)}]}]})
        history.append({"message": {"role": "assistant", "content": reply}, "contextItems": []})
    return {"sessionId": texts.uuid(), "title": texts.words(5), "workspaceDirectory": "file://" + cwd,
            "history": history}


def amp_document(texts, budget, cwd, t0):
    messages = []
    for k, (prompt, reply) in enumerate(turns_for(texts, budget)):
        t = (t0 + 10 * k) * 1000
        messages.append({"role": "user", "messageId": 3 * k, "content": [{"type": "text", "text": prompt}],
                         "meta": {"sentAt": t}})
        messages.append({"role": "assistant", "messageId": 3 * k + 1, "content": [
            {"type": "thinking", "thinking": texts.words(8)},
            {"type": "tool_use", "id": "tu%d" % k, "name": "Bash", "input": {"cmd": "make"}}],
            "state": {"type": "complete", "stopReason": "tool_use"}})
        messages.append({"role": "user", "messageId": 3 * k + 2, "content": [
            {"type": "tool_result", "toolUseID": "tu%d" % k, "run": {"status": "done", "result": texts.words(6)}}]})
        messages.append({"role": "assistant", "messageId": 3 * k + 3, "content": [{"type": "text", "text": reply}],
                         "state": {"type": "complete", "stopReason": "end_turn"}})
    return {"v": 1, "id": "T-" + texts.uuid(), "created": t0 * 1000, "title": texts.words(5),
            "env": {"initial": {"trees": [{"uri": "file://" + cwd}]}}, "messages": messages}


BUILDERS = {
    "cline": task_folder_document, "roo-code": task_folder_document, "pi": pi_records, "qwen": qwen_records,
    "droid": droid_records, "continue": continue_document, "amp": amp_document,
    "claude-code": claude_records, "codex": codex_records, "cursor": cursor_records,
    "antigravity": antigravity_records, "workbuddy": buddy_records, "codebuddy": buddy_records,
    "openclaw": openclaw_records, "kimi": kimi_records, "dsh": dsh_records,
}


class Writer:
    """Writes files below the home with deterministic modification times."""

    def __init__(self, home):
        self.home = home
        self.clock = BASE_EPOCH

    def write(self, relative, data, mtime=None):
        path = os.path.join(self.home, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data if isinstance(data, bytes) else data.encode("utf-8"))
        if mtime is None:
            self.clock += 61
            mtime = self.clock
        os.utime(path, (mtime, mtime))
        return path


def zstd_bytes(data):
    if shutil.which("zstd") is None:
        return None
    done = subprocess.run(["zstd", "-q", "-3", "-c"], input=data, stdout=subprocess.PIPE, check=True)
    return done.stdout


def session_path(agent, folder, texts, index):
    """(relative path, working directory) of one session file."""
    project = "proj%04d" % folder
    cwd = "/work/%s" % project
    sid = texts.uuid()
    if agent == "claude-code":
        return ".claude/projects/-work-%s/%s.jsonl" % (project, sid), cwd
    if agent == "codex":
        day = 1 + folder % 28
        return (".codex/sessions/2025/01/%02d/%s/rollout-2025-01-%02dT10-00-%02d-%s.jsonl"
                % (day, project, day, index % 60, sid)), cwd
    if agent == "cursor":
        return ".cursor/projects/work-%s/agent-transcripts/%s.jsonl" % (project, sid), cwd
    if agent == "antigravity":
        return ".gemini/antigravity/%s/brain/%s/transcript.jsonl" % (project, sid), cwd
    if agent == "workbuddy":
        return ".workbuddy/projects/%s/%s.jsonl" % (project, sid), cwd
    if agent == "codebuddy":
        return ".codebuddy/projects/%s/%s.jsonl" % (project, sid), cwd
    if agent == "openclaw":
        return ".openclaw/agents/%s/sessions/%s.jsonl" % (project, sid), cwd
    if agent == "kimi":
        return ".kimi-code/sessions/%s/%s/main/wire.jsonl" % (texts.hex_id(8) + project, sid), cwd
    if agent == "dsh":
        return ".dsh/sessions/%s/%s" % (project, sid), cwd
    if agent == "gemini":
        return ".gemini/tmp/%s/chats/session-2025-01-01T10-%02d-%s.json" % (project, index % 60, sid[:8]), cwd
    if agent == "cline":
        # Task ids are the task's start in milliseconds.
        return (".config/Code/User/globalStorage/saoudrizwan.claude-dev/tasks/%d/api_conversation_history.json"
                % ((BASE_EPOCH + 3600 * index) * 1000)), cwd
    if agent == "roo-code":
        return (".config/Code/User/globalStorage/rooveterinaryinc.roo-cline/tasks/%s/api_conversation_history.json"
                % sid), cwd
    if agent == "pi":
        return ".pi/agent/sessions/--work-%s--/2025-01-01T10-00-00-000Z_%s.jsonl" % (project, sid), cwd
    if agent == "qwen":
        return ".qwen/projects/-work-%s/chats/%s.jsonl" % (project, sid), cwd
    if agent == "droid":
        return ".factory/sessions/-work-%s/%s.jsonl" % (project, sid), cwd
    if agent == "continue":
        return ".continue/sessions/%s.json" % sid, cwd
    if agent == "amp":
        return ".local/share/amp/threads/T-%s.json" % sid, cwd
    raise ValueError(agent)


def sizes_for(rng, count, total_bytes, long_tail):
    if count == 0:
        return []
    if not long_tail:
        return [max(1, total_bytes // count)] * count
    weights = [rng.paretovariate(1.2) for _ in range(count)]
    scale = total_bytes / sum(weights)
    return [max(1, int(w * scale)) for w in weights]


def write_file_sources(writer, texts, rng, args, listed, agents):
    file_agents = [agent for agent in FILE_AGENTS if agent in agents]
    if not file_agents:
        return
    per_agent_folders = max(1, args.folders // len(file_agents))
    sizes = sizes_for(rng, args.sources, int(args.target_mb * 1_000_000), args.long_tail)
    for i in range(args.sources):
        agent = file_agents[i % len(file_agents)]
        folder = (i // len(file_agents)) % per_agent_folders
        relative, cwd = session_path(agent, folder, texts, i)
        t0 = BASE_EPOCH + 3600 * i
        budget = sizes[i]
        if agent == "gemini":
            writer.write(relative, dumps(gemini_document(texts, budget, t0)))
        elif agent in DOCUMENT_AGENTS:
            writer.write(relative, dumps(BUILDERS[agent](texts, budget, cwd, t0)))
        elif agent == "dsh":
            records = BUILDERS[agent](texts, budget, cwd, t0)
            versions = max(1, args.dsh_versions)
            for v in range(1, versions + 1):
                body = jsonl(records[: max(2, len(records) * v // versions)])
                name = "session.v%d.jsonl" % v
                if v == versions:
                    packed = zstd_bytes(body.encode("utf-8"))
                    if packed is not None:
                        writer.write(relative + "/" + name + ".zstd", packed)
                        continue
                writer.write(relative + "/" + name, body)
            writer.write(relative + "/session.lock", "")
        else:
            writer.write(relative, jsonl(BUILDERS[agent](texts, budget, cwd, t0)))
        listed[agent] += 1


def write_variants(writer, texts, listed):
    for relative, agent in ((".workbuddy-2/projects/alt/%s.jsonl", "workbuddy"),
                            (".codebuddy7/projects/alt/%s.jsonl", "codebuddy"),
                            (".openclaw-backup/agents/alt/sessions/%s.jsonl", None)):
        builder = buddy_records if agent is not None else openclaw_records
        writer.write(relative % texts.uuid(), jsonl(builder(texts, 600, "/work/alt", BASE_EPOCH)))
        if agent is not None:
            listed[agent] += 1


def write_decoys(writer, texts, count):
    roots = [".claude/projects/-work-proj0000", ".codex/sessions/2025/01/01", ".workbuddy/projects/proj0000",
             ".gemini/antigravity/proj0000", ".dsh/sessions/proj0000"]
    for i in range(count):
        root = roots[i % len(roots)]
        skipped = SKIPPED_DIRS[(i // len(roots)) % len(SKIPPED_DIRS)]
        relative = "%s/%s/pkg%04d/rollout-%s.jsonl" % (root, skipped, i // 50, texts.hex_id(12))
        if root.startswith(".dsh"):
            relative = "%s/%s/pkg%04d/session.v1.jsonl" % (root, skipped, i)
        writer.write(relative, '{"decoy":true}\n')


def write_copilot(home, texts, sessions, turns, listed):
    path = os.path.join(home, ".copilot", "session-store.db")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    db = sqlite3.connect(path)
    db.executescript(
        "CREATE TABLE sessions (id TEXT PRIMARY KEY, cwd TEXT, repository TEXT, branch TEXT, summary TEXT,"
        " created_at TEXT, updated_at TEXT);"
        "CREATE TABLE turns (id INTEGER PRIMARY KEY, session_id TEXT NOT NULL, turn_index INTEGER NOT NULL,"
        " user_message TEXT, assistant_response TEXT, timestamp TEXT);"
        "CREATE INDEX turns_by_session ON turns(session_id, turn_index);")
    for s in range(sessions):
        sid = texts.uuid()
        t0 = BASE_EPOCH + 86400 * s
        db.execute("INSERT INTO sessions (id, cwd, repository, branch, summary, created_at, updated_at)"
                   " VALUES (?, ?, ?, ?, ?, ?, ?)",
                   (sid, "/work/copilot%d" % s, "org/repo", "main" if s % 2 == 0 else None,
                    texts.words(5) if s % 3 != 2 else None, iso(t0), iso(t0 + 60 * turns)))
        rows = []
        for k in range(turns):
            rows.append((sid, k, texts.prompt(), texts.reply(400) if k % 7 != 6 else None, iso(t0 + 60 * k)))
        db.executemany("INSERT INTO turns (session_id, turn_index, user_message, assistant_response, timestamp)"
                       " VALUES (?, ?, ?, ?, ?)", rows)
        listed["copilot"] += 1
    db.commit()
    db.close()


def write_opencode(home, texts, sessions, messages, parts, listed):
    path = os.path.join(home, ".local", "share", "opencode", "opencode.db")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    db = sqlite3.connect(path)
    db.executescript(
        "CREATE TABLE session (id TEXT PRIMARY KEY, project_id TEXT, parent_id TEXT, slug TEXT, directory TEXT"
        " NOT NULL, title TEXT NOT NULL, version TEXT, time_created INTEGER NOT NULL, time_updated INTEGER NOT NULL,"
        " time_archived INTEGER);"
        "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, time_created INTEGER NOT NULL,"
        " time_updated INTEGER, data TEXT NOT NULL);"
        "CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT NOT NULL, session_id TEXT, time_created INTEGER"
        " NOT NULL, time_updated INTEGER, data TEXT NOT NULL);"
        "CREATE INDEX message_by_session ON message(session_id, time_created);"
        "CREATE INDEX part_by_message ON part(message_id, time_created);")
    for s in range(sessions):
        sid = "ses_" + texts.hex_id(24)
        t0 = (BASE_EPOCH + 86400 * s) * 1000
        db.execute("INSERT INTO session (id, directory, title, version, time_created, time_updated)"
                   " VALUES (?, ?, ?, ?, ?, ?)",
                   (sid, "/work/opencode%d" % s, texts.words(5) if s % 4 != 3 else "New session - 2025-01-01",
                    "1.0.0", t0, t0 + 1000 * messages))
        message_rows = []
        part_rows = []
        for m in range(messages):
            mid = "msg_%s%05d" % (texts.hex_id(12), m)
            role = "user" if m % 2 == 0 else "assistant"
            tm = t0 + 1000 * m
            message_rows.append((mid, sid, tm, dumps({"role": role, "time": {"created": tm}, "id": mid,
                                                      "sessionID": sid})))
            for p in range(parts):
                pid = "prt_%s%05d" % (texts.hex_id(12), p)
                if role == "user" or p % 3 == 0:
                    data = {"type": "text", "text": texts.prompt() if role == "user" else texts.reply(300)}
                elif p % 3 == 1:
                    data = {"type": "reasoning", "text": texts.words(15)}
                else:
                    data = {"type": "tool", "tool": "bash", "callID": "call_%d" % p,
                            "state": {"status": "completed", "input": {"command": "ls -la"},
                                      "output": texts.words(20)}}
                data.update({"id": pid, "messageID": mid, "sessionID": sid})
                part_rows.append((pid, mid, sid, tm + p, dumps(data)))
        db.executemany("INSERT INTO message (id, session_id, time_created, data) VALUES (?, ?, ?, ?)", message_rows)
        db.executemany("INSERT INTO part (id, message_id, session_id, time_created, data) VALUES (?, ?, ?, ?, ?)",
                       part_rows)
        listed["opencode"] += 1
    db.commit()
    db.close()


GOOSE_SCHEMA = (
    "CREATE TABLE sessions (id TEXT PRIMARY KEY, name TEXT NOT NULL DEFAULT '', description TEXT NOT NULL DEFAULT '',"
    " session_type TEXT NOT NULL DEFAULT 'user', working_dir TEXT NOT NULL, created_at TIMESTAMP, updated_at TIMESTAMP,"
    " extension_data TEXT DEFAULT '{}', total_tokens INTEGER, provider_name TEXT, model_config_json TEXT);"
    "CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, session_id TEXT NOT NULL, role TEXT NOT NULL,"
    " content_json TEXT NOT NULL, created_timestamp INTEGER NOT NULL, timestamp TIMESTAMP, tokens INTEGER,"
    " metadata_json TEXT, message_id TEXT);"
    "CREATE INDEX idx_messages_session ON messages(session_id);")
HERMES_SCHEMA = (
    "CREATE TABLE sessions (id TEXT PRIMARY KEY, source TEXT NOT NULL, model TEXT, model_config TEXT,"
    " parent_session_id TEXT, started_at REAL NOT NULL, ended_at REAL, end_reason TEXT, message_count INTEGER DEFAULT 0,"
    " title TEXT);"
    "CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, session_id TEXT NOT NULL, role TEXT NOT NULL,"
    " content TEXT, tool_call_id TEXT, tool_calls TEXT, tool_name TEXT, timestamp REAL NOT NULL, reasoning TEXT);"
    "CREATE INDEX idx_messages_session ON messages(session_id, timestamp);")
CRUSH_SCHEMA = (
    "CREATE TABLE sessions (id TEXT PRIMARY KEY, parent_session_id TEXT, title TEXT NOT NULL,"
    " message_count INTEGER NOT NULL DEFAULT 0, prompt_tokens INTEGER NOT NULL DEFAULT 0,"
    " completion_tokens INTEGER NOT NULL DEFAULT 0, cost REAL NOT NULL DEFAULT 0.0, updated_at INTEGER NOT NULL,"
    " created_at INTEGER NOT NULL, summary_message_id TEXT);"
    "CREATE TABLE messages (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, role TEXT NOT NULL,"
    " parts TEXT NOT NULL DEFAULT '[]', model TEXT, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL,"
    " finished_at INTEGER, provider TEXT, is_summary_message INTEGER DEFAULT 0 NOT NULL);"
    "CREATE INDEX idx_messages_session_id ON messages (session_id);")
ZED_SCHEMA = (
    "CREATE TABLE threads (id TEXT PRIMARY KEY, summary TEXT NOT NULL, updated_at TEXT NOT NULL,"
    " data_type TEXT NOT NULL, data BLOB NOT NULL, parent_id TEXT, folder_paths TEXT, folder_paths_order TEXT,"
    " created_at TEXT);")


def new_db(home, relative, schema):
    path = os.path.join(home, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    db = sqlite3.connect(path)
    db.executescript(schema)
    return db, path


def write_agent_databases(home, texts, sessions, messages, listed, agents):
    """Goose, Hermes Agent (a compression chain every third session), Crush
    and Zed databases, and two projects with Aider histories."""
    paths = []
    if "goose" in agents:
        db, path = new_db(home, ".local/share/goose/sessions/sessions.db", GOOSE_SCHEMA)
        for s in range(sessions):
            sid = "2025%04d_%d" % (101 + s, s + 1)
            t0 = BASE_EPOCH + 86400 * s
            db.execute("INSERT INTO sessions (id, name, working_dir, created_at, updated_at) VALUES (?, ?, ?, ?, ?)",
                       (sid, texts.words(4), "/work/goose%d" % s, iso(t0)[:19].replace("T", " "), iso(t0 + 60)[:19].replace("T", " ")))
            for m in range(messages):
                if m % 4 == 1:
                    content = [{"type": "toolRequest", "id": "c%d" % m, "toolCall": {"status": "success", "value": {
                        "name": "developer__shell", "arguments": {"command": "ls"}}}}]
                elif m % 4 == 2:
                    content = [{"type": "toolResponse", "id": "c%d" % (m - 1), "toolResult": {"status": "success", "value": {
                        "content": [{"type": "text", "text": texts.words(20)}], "isError": False}}}]
                else:
                    content = [{"type": "text", "text": texts.prompt() if m % 4 == 0 else texts.reply(300)}]
                role = "assistant" if m % 4 in (1, 3) else "user"
                db.execute("INSERT INTO messages (session_id, role, content_json, created_timestamp) VALUES (?, ?, ?, ?)",
                           (sid, role, dumps(content), t0 + m))
            listed["goose"] += 1
        db.commit()
        db.close()
        paths.append(path)

    if "hermes" in agents:
        db, path = new_db(home, ".hermes/state.db", HERMES_SCHEMA)
        parent = None
        for s in range(sessions):
            sid = "2025%04d_090000_%06x" % (101 + s, s)
            t0 = BASE_EPOCH + 86400 * s
            continues = parent is not None
            ends = "compression" if s % 3 == 0 else None
            db.execute("INSERT INTO sessions (id, source, model_config, parent_session_id, started_at, ended_at, end_reason,"
                       " message_count, title) VALUES (?, 'cli', ?, ?, ?, ?, ?, ?, ?)",
                       (sid, dumps({"cwd": "/work/hermes%d" % s}), parent, t0 + 0.5, t0 + messages, ends, messages,
                        texts.words(4)))
            for m in range(messages):
                if m % 4 == 1:
                    db.execute("INSERT INTO messages (session_id, role, content, tool_calls, timestamp, reasoning)"
                               " VALUES (?, 'assistant', 'Calling a tool.', ?, ?, ?)",
                               (sid, dumps([{"id": "call_%d" % m, "type": "function", "function": {
                                   "name": "terminal", "arguments": dumps({"cmd": "ls"})}}]), t0 + m, texts.words(8)))
                elif m % 4 == 2:
                    db.execute("INSERT INTO messages (session_id, role, content, tool_call_id, tool_name, timestamp)"
                               " VALUES (?, 'tool', ?, ?, 'terminal', ?)", (sid, texts.words(20), "call_%d" % (m - 1), t0 + m))
                else:
                    db.execute("INSERT INTO messages (session_id, role, content, timestamp) VALUES (?, ?, ?, ?)",
                               (sid, "user" if m % 4 == 0 else "assistant", texts.prompt() if m % 4 == 0 else texts.reply(300),
                                t0 + m))
            if not continues:
                listed["hermes"] += 1
            parent = sid if ends else None
        db.commit()
        db.close()
        paths.append(path)

    if "crush" in agents:
        project = os.path.join(home, "work", "crush-app")
        db, path = new_db(home, "work/crush-app/.crush/crush.db", CRUSH_SCHEMA)
        os.makedirs(os.path.join(home, ".local/share/crush"), exist_ok=True)
        with open(os.path.join(home, ".local/share/crush/projects.json"), "w") as registry:
            registry.write(dumps({"projects": [{"path": project, "data_dir": project + "/.crush",
                                                "last_accessed": iso(BASE_EPOCH)}]}))
        for s in range(sessions):
            sid = texts.uuid()
            t0 = BASE_EPOCH + 86400 * s
            db.execute("INSERT INTO sessions (id, title, message_count, updated_at, created_at) VALUES (?, ?, ?, ?, ?)",
                       (sid, texts.words(4), messages, t0 + messages, t0))
            for m in range(messages):
                if m % 4 == 1:
                    role, parts = "assistant", [{"type": "reasoning", "data": {"thinking": texts.words(8)}},
                                                {"type": "tool_call", "data": {"id": "c%d" % m, "name": "bash",
                                                                               "input": dumps({"command": "ls"})}}]
                elif m % 4 == 2:
                    role, parts = "tool", [{"type": "tool_result", "data": {"tool_call_id": "c%d" % (m - 1), "name": "bash",
                                                                            "content": texts.words(20)}}]
                else:
                    role = "user" if m % 4 == 0 else "assistant"
                    parts = [{"type": "text", "data": {"text": texts.prompt() if role == "user" else texts.reply(300)}}]
                db.execute("INSERT INTO messages (id, session_id, role, parts, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
                           ("%s-%d" % (sid, m), sid, role, dumps(parts), t0 + m, t0 + m))
            listed["crush"] += 1
        db.commit()
        db.close()
        paths.append(path)

    if "zed" in agents:
        db, path = new_db(home, ".local/share/zed/threads/threads.db", ZED_SCHEMA)
        for s in range(sessions):
            t0 = BASE_EPOCH + 86400 * s
            thread = []
            for m in range(messages):
                if m % 2 == 0:
                    thread.append({"User": {"id": "m%d" % m, "content": [{"Text": texts.prompt()}]}})
                else:
                    thread.append({"Agent": {"content": [{"Thinking": {"text": texts.words(8), "signature": None}},
                                                         {"Text": texts.reply(300)},
                                                         {"ToolUse": {"id": "t%d" % m, "name": "read_file", "input": {"path": "a.rs"},
                                                                      "raw_input": "{}", "is_input_complete": True}}],
                                             "tool_results": {"t%d" % m: {"tool_use_id": "t%d" % m, "tool_name": "read_file",
                                                                          "is_error": False, "content": {"Text": texts.words(20)}}}}})
            body = dumps({"version": "0.3.0", "title": texts.words(4), "messages": thread, "updated_at": iso(t0 + 60)}).encode("utf-8")
            packed = zstd_bytes(body)
            db.execute("INSERT INTO threads VALUES (?, ?, ?, ?, ?, NULL, ?, '0', ?)",
                       (texts.uuid(), texts.words(4), iso(t0 + 60), "zstd" if packed else "json", packed or body,
                        "/work/zed%d" % s, iso(t0)))
            listed["zed"] += 1
        db.commit()
        db.close()
        paths.append(path)

    if "aider" in agents:
        for p in range(2):
            runs = []
            for r in range(sessions):
                lines = ["# aider chat started at %s" % iso(BASE_EPOCH + 86400 * r)[:19].replace("T", " "), "",
                         "> Aider v0.86.1", ""]
                for m in range(messages // 2):
                    lines += ["#### " + texts.prompt(), "", texts.reply(300), ""]
                runs.append("\n".join(lines) + "\n")
            relative = "projects/aider%d/.aider.chat.history.md" % p
            full = os.path.join(home, relative)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as out:
                out.write("\n" + "".join(runs))
            listed["aider"] += sessions
            paths.append(full)
    for path in paths:
        os.utime(path, (BASE_EPOCH, BASE_EPOCH))


def big_jsonl(texts, megabytes, builder, cwd):
    """JSON lines of about `megabytes` MB, built from repeated sessions."""
    target = int(megabytes * 1_000_000)
    chunks = []
    size = 0
    t0 = BASE_EPOCH
    while size < target:
        chunk = jsonl(builder(texts, 200_000, cwd, t0))
        chunks.append(chunk)
        size += len(chunk.encode("utf-8"))
        t0 += 86400
    return "".join(chunks)


def main(argv):
    parser = argparse.ArgumentParser(description="Write a synthetic home with sessions of every agent it knows.")
    parser.add_argument("out")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--sources", type=int, default=40)
    parser.add_argument("--folders", type=int, default=10)
    parser.add_argument("--decoys", type=int, default=0)
    parser.add_argument("--target-mb", type=float, default=1.0)
    parser.add_argument("--long-tail", action="store_true")
    parser.add_argument("--variants", action="store_true")
    parser.add_argument("--dsh-versions", type=int, default=2)
    parser.add_argument("--copilot-sessions", type=int, default=3)
    parser.add_argument("--copilot-turns", type=int, default=8)
    parser.add_argument("--opencode-sessions", type=int, default=3)
    parser.add_argument("--opencode-messages", type=int, default=10)
    parser.add_argument("--opencode-parts", type=int, default=3)
    parser.add_argument("--big-plain", type=float, default=0)
    parser.add_argument("--big-zstd", type=float, default=0)
    parser.add_argument("--agent-db-sessions", type=int, default=2)
    parser.add_argument("--agent-db-messages", type=int, default=8)
    parser.add_argument("--no-databases", action="store_true")
    parser.add_argument("--agents", default=",".join(ALL_AGENTS))
    args = parser.parse_args(argv)
    agents = set(args.agents.split(","))
    unknown = agents - set(ALL_AGENTS)
    if unknown:
        parser.error("unknown agents: %s" % ", ".join(sorted(unknown)))

    home = os.path.abspath(args.out)
    if os.path.exists(home) and os.listdir(home):
        parser.error("%s is not empty" % home)
    os.makedirs(home, exist_ok=True)

    rng = random.Random(args.seed)
    texts = Texts(rng)
    writer = Writer(home)
    listed = {agent: 0 for agent in ALL_AGENTS}

    write_file_sources(writer, texts, rng, args, listed, agents)
    if args.variants:
        write_variants(writer, texts, listed)
    write_decoys(writer, texts, args.decoys)
    if not args.no_databases:
        if "copilot" in agents:
            write_copilot(home, texts, args.copilot_sessions, args.copilot_turns, listed)
            os.utime(os.path.join(home, ".copilot/session-store.db"), (BASE_EPOCH, BASE_EPOCH))
        if "opencode" in agents:
            write_opencode(home, texts, args.opencode_sessions, args.opencode_messages, args.opencode_parts, listed)
            os.utime(os.path.join(home, ".local/share/opencode/opencode.db"), (BASE_EPOCH, BASE_EPOCH))
        write_agent_databases(home, texts, args.agent_db_sessions, args.agent_db_messages, listed, agents)

    summary = {"home": home, "listed": listed, "total": sum(listed.values())}
    if args.big_plain > 0:
        path = writer.write(".claude/projects/-work-big/big.jsonl",
                            big_jsonl(texts, args.big_plain, claude_records, "/work/big"))
        summary["bigPlain"] = path
        summary["listed"]["claude-code"] += 1
        summary["total"] += 1
    if args.big_zstd > 0:
        body = big_jsonl(texts, args.big_zstd, dsh_records, "/work/big").encode("utf-8")
        packed = zstd_bytes(body)
        if packed is None:
            parser.error("--big-zstd needs the zstd program")
        summary["bigZstd"] = writer.write(".dsh/sessions/big/session.v1.jsonl.zstd", packed)
        summary["bigZstdBytes"] = len(body)
        summary["listed"]["dsh"] += 1
        summary["total"] += 1
    print(json.dumps(summary, indent=1, sort_keys=True))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
