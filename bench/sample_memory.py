#!/usr/bin/env python3
"""Where a running program's resident memory is, sampled every half second
until it ends: file-backed pages (libraries, mostly shared with the web
process), the main heap, glibc's thread arenas (64 MiB aligned mappings) and
the other anonymous mappings (the script engine's heaps, large allocations,
stacks), with its thread count.
    bench/sample_memory.py PID [SECONDS]"""
import sys
import time

ARENA = 64 << 20


def sample(pid):
    maps = []
    cur = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = line.split()
            if "-" in head[0] and len(head) >= 5 and not head[0].endswith(":"):
                lo, hi = (int(x, 16) for x in head[0].split("-"))
                cur = {"lo": lo, "hi": hi, "perm": head[1], "inode": head[4],
                       "name": head[5] if len(head) > 5 else "", "rss": 0}
                maps.append(cur)
            elif head[0] == "Rss:":
                cur["rss"] = int(head[1])
    out = {"file": 0, "heap": 0, "arenas": 0, "anon": 0, "stack": 0}
    big = sorted((m for m in maps if m["inode"] == "0" and not m["name"]), key=lambda m: -m["rss"])[:6]
    out["largest"] = " ".join(f"{m['rss'] // 1024}@{(m['hi'] - m['lo']) >> 20}" for m in big)
    i = 0
    while i < len(maps):
        m = maps[i]
        if m["name"] == "[heap]":
            out["heap"] += m["rss"]
        elif m["name"].startswith("[stack") or m["name"].startswith("["):
            out["stack"] += m["rss"]
        elif m["inode"] != "0":
            out["file"] += m["rss"]
        else:
            # A glibc arena: rw pages then the rest of its 64 MiB reserved.
            if m["lo"] % ARENA == 0:
                j, hi = i, m["hi"]
                while j + 1 < len(maps) and maps[j + 1]["lo"] == hi and maps[j + 1]["inode"] == "0" and hi - m["lo"] < ARENA:
                    j += 1
                    hi = maps[j]["hi"]
                if hi - m["lo"] == ARENA:
                    out["arenas"] += sum(x["rss"] for x in maps[i:j + 1])
                    i = j + 1
                    continue
            out["anon"] += m["rss"]
        i += 1
    with open(f"/proc/{pid}/status") as f:
        st = dict(l.split(":", 1) for l in f if ":" in l)
    out["rss"] = int(st["VmRSS"].split()[0])
    out["threads"] = int(st["Threads"])
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for l in f:
            if l.startswith("Pss:"):
                out["pss"] = int(l.split()[1])
    return out


def main():
    pid = int(sys.argv[1])
    limit = float(sys.argv[2]) if len(sys.argv) > 2 else 3600
    t0 = time.time()
    peak = None
    print("t_s rss_mb pss_mb threads file heap arenas anon_other stacks  largest-anonymous(resident MB@mapped MB)", flush=True)
    while time.time() - t0 < limit:
        try:
            s = sample(pid)
        except (FileNotFoundError, ProcessLookupError, KeyError):
            break
        if peak is None or s["rss"] > peak["rss"]:
            peak = s
        mbs = lambda k: s[k] // 1024
        print(f"{time.time() - t0:.1f} {mbs('rss')} {mbs('pss')} {s['threads']} {mbs('file')} {mbs('heap')} {mbs('arenas')} {mbs('anon')} {mbs('stack')}  {s['largest']}", flush=True)
        time.sleep(0.5)
    if peak:
        print("peak:", {k: (v // 1024 if k not in ("threads", "largest") else v) for k, v in peak.items()}, flush=True)


main()
