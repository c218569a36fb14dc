#!/usr/bin/python3
"""Runs kelvane and its peers over the generated trees and writes
bench/RESULTS.md and bench/results.png.

    run.py [--kelvane build/kelvane] [--landed BINARY] [--work /tmp/kelvane-bench] [--runs 5] [--trees ...]

Every tool runs once untimed (warm cache), then --runs times, in turn; the
median wall time and the largest peak RSS are reported, and every tool's
duplicate sets are checked against the generator's answer. With --landed,
kelvane's standard output and log are checked byte for byte against those of
that build (the landed main), by their SHA-256; without it, a tree's landed
figures of an earlier run are kept."""
import argparse
import collections
import datetime
import hashlib
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MIN_SIZE = 1000000

# Tree name: (generator kind, or a directory of this machine; minimal size;
# peers that take part, None for all).
TREES = {
    "mixed": ("mixed", MIN_SIZE, None),
    "bigdup": ("bigdup", MIN_SIZE, None),
    "deep": ("deep", MIN_SIZE, None),
    "samesize": ("samesize", MIN_SIZE, None),
    "family": ("family", MIN_SIZE, ("jdupes", "fdupes")),
    "body": ("body", MIN_SIZE, ("jdupes", "fdupes")),
    "deep0": ("deep", 0, ("jdupes", "fdupes")),
    "links": ("links", MIN_SIZE, ("jdupes", "fdupes")),
    "usrlib": ("/usr/lib", 1000, ("jdupes", "fdupes")),
    "ident0": ("ident0", 0, ("jdupes",)),
    "ident100": ("ident100", 1, ("jdupes",)),
    "ident1m": ("ident1m", 1000, ("jdupes",)),
    "half64k": ("half64k", 1000, ("jdupes",)),
    "half1m": ("half1m", 1000, ("jdupes",)),
    "diff4k": ("diff4k", 1000, ("jdupes",)),
    "pairs4k": ("pairs4k", 1000, ("jdupes",)),
    "end64k": ("end64k", 1000, ("jdupes",)),
    "offsets": ("offsets", 1000, ("jdupes",)),
    "linkmix": ("linkmix", 1000, ("jdupes",)),
    "deep0e": ("deep0e", 0, ("jdupes",)),
    "usr0": ("/usr", 0, ("jdupes",)),
    "usr1": ("/usr", 1, ("jdupes",)),
    "usr1000": ("/usr", 1000, ("jdupes",)),
    "usrlib0": ("/usr/lib", 0, ("jdupes",)),
    "photos": ("photos", 0, ("jdupes",)),
    "flat": ("flat", 0, ("jdupes",)),
}


def timed(command, cwd=None, env=None, stdout=subprocess.DEVNULL):
    """Wall seconds and peak RSS in KiB of one run of command. GNU time
    reports the RSS: a child forked from this Python would report its size."""
    with tempfile.NamedTemporaryFile("r") as report:
        start = time.perf_counter()
        code = subprocess.run(["/usr/bin/time", "-q", "-f", "%M", "-o", report.name] + command, cwd=cwd, env=env,
                              stdout=stdout, stderr=subprocess.DEVNULL).returncode
        wall = time.perf_counter() - start
        if code not in (0, 1):
            raise RuntimeError("%s failed with %d" % (command[0], code))
        return wall, int(report.read().split()[-1])


def groups_by_blank_lines(text, root):
    sets, current = [], []
    for line in text.splitlines() + [""]:
        if line.strip():
            current.append(os.path.relpath(line.strip(), root))
        elif current:
            sets.append(sorted(current))
            current = []
    return sets


class Tool:
    def __init__(self, name, version):
        self.name, self.version = name, version


class Kelvane(Tool):
    def __init__(self, binary, min_size=MIN_SIZE):
        super().__init__("kelvane", "this tree")
        self.binary, self.min_size = binary, min_size

    def prepare(self, tree, scratch):
        self.drives = os.path.join(scratch, "drives")
        os.makedirs(self.drives, exist_ok=True)
        link = os.path.join(self.drives, "d:")
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(tree, link)
        self.start = os.path.join(scratch, "start")
        os.makedirs(self.start, exist_ok=True)

    def command(self, tree):
        return [self.binary, "D", str(self.min_size)]

    def run(self, tree):
        env = dict(os.environ, KELVANE_DRIVES=self.drives)
        log = os.path.join(self.start, "kelvane.log")
        if os.path.exists(log):
            os.remove(log)
        # Standard output to /dev/null, as for the peers; it is kept only in
        # the runs whose output is compared.
        return timed(self.command(tree), cwd=self.start, env=env)

    def output_hash(self):
        """SHA-256 of standard output and of the log of the last run."""
        digest = hashlib.sha256()
        for name in ("stdout", "kelvane.log"):
            path = os.path.join(self.start, name)
            digest.update(open(path, "rb").read() if os.path.exists(path) else b"(none)")
        return digest.hexdigest()

    def sets(self, tree):
        log = os.path.join(self.start, "kelvane.log")
        if not os.path.exists(log):
            return []
        sets = []
        for record in open(log, encoding="utf-8", newline="").read().split("\r\n\r\n"):
            lines = [l for l in record.split("\r\n") if l and not l.startswith("-- size=")]
            if lines:
                sets.append(sorted(l[3:].replace("\\", "/") for l in lines))
        return sets


class Peer(Tool):
    def __init__(self, name, version, command, parse):
        super().__init__(name, version)
        self.command, self.parse = command, parse

    def prepare(self, tree, scratch):
        self.scratch = scratch

    def run(self, tree):
        self.out = os.path.join(self.scratch, self.name + ".out")
        with open(self.out, "wb") as out:
            return timed(self.command(tree, self.scratch), cwd=self.scratch, stdout=out)

    def sets(self, tree):
        return self.parse(tree, self.scratch, open(self.out, encoding="utf-8", errors="replace").read())


def rdfind_sets(tree, scratch, _):
    groups = {}
    for line in open(os.path.join(scratch, "rdfind.txt")):
        if line.startswith("#"):
            continue
        fields = line.split(None, 7)
        if len(fields) == 8:
            groups.setdefault(fields[1].lstrip("-"), []).append(os.path.relpath(fields[7].rstrip("\n"), tree))
    return [sorted(g) for g in groups.values() if len(g) > 1]


def rmlint_sets(tree, scratch, _):
    groups = {}
    for entry in json.load(open(os.path.join(scratch, "rmlint.json"))):
        if entry.get("type") == "duplicate_file":
            groups.setdefault(entry["checksum"], []).append(os.path.relpath(entry["path"], tree))
    return [sorted(g) for g in groups.values() if len(g) > 1]


def version(command):
    try:
        done = subprocess.run(command, capture_output=True, text=True)
        out = done.stdout + done.stderr
    except FileNotFoundError:
        return None
    match = re.search(r"\d+\.\d+(\.\d+)?", out)
    return match.group(0) if match else "?"


def peers(min_size=MIN_SIZE, only=None):
    found = []
    # Files of at least min_size bytes; jdupes leaves out empty files unless
    # told otherwise.
    if version(["fdupes", "-v"]):
        found.append(Peer("fdupes", version(["fdupes", "-v"]),
                          lambda t, s: ["fdupes", "-r", "-q", "-G", str(min_size), t], lambda t, s, out: groups_by_blank_lines(out, t)))
    if version(["jdupes", "-v"]):
        found.append(Peer("jdupes", version(["jdupes", "-v"]),
                          lambda t, s: ["jdupes", "-r", "-q"] + (["-z"] if min_size == 0 else
                                                                 ["-X", "size+=:%d" % min_size]) + [t],
                          lambda t, s, out: groups_by_blank_lines(out, t)))
    if version(["rdfind", "-v"]):
        found.append(Peer("rdfind", version(["rdfind", "-v"]),
                          lambda t, s: ["rdfind", "-minsize", str(MIN_SIZE), "-dryrun", "true", "-outputname",
                                        os.path.join(s, "rdfind.txt"), t], rdfind_sets))
    if version(["rmlint", "--version"]):
        found.append(Peer("rmlint", version(["rmlint", "--version"]),
                          lambda t, s: ["rmlint", "-T", "df", "--size", "1M-1000T", "-o",
                                        "json:" + os.path.join(s, "rmlint.json"), t], rmlint_sets))
    return [p for p in found if only is None or p.name in only]


def candidates(tree):
    """Files that share their size with another one of at least MIN_SIZE."""
    by_size = {}
    for root, _, names in os.walk(tree):
        for name in names:
            path = os.path.join(root, name)
            size = os.lstat(path).st_size
            if size >= MIN_SIZE:
                by_size.setdefault(size, []).append(path)
    return [p for group in by_size.values() if len(group) > 1 for p in group]


def cat_command(files, listing):
    with open(listing, "w") as f:
        f.write("\0".join(files))
    return ["sh", "-c", "xargs -0 cat < '%s' > /dev/null" % listing]


def comparison_reads(answer, tree):
    """The files in the order the comparisons of identical sets read them:
    the reference once for each of its copies, every copy once."""
    order = []
    for group in answer["sets"]:
        for copy in group[1:]:
            order += [os.path.join(tree, group[0]), os.path.join(tree, copy)]
    return order


def floors(tree, scratch, answer):
    find = ["find", tree, "-type", "f", "-size", "+%dc" % (MIN_SIZE - 1)]
    return {"walk (find)": find,
            "copies read once (cat)": cat_command(candidates(tree), os.path.join(scratch, "candidates.txt")),
            "comparison reads of the copies (cat)": cat_command(comparison_reads(answer, tree),
                                                                os.path.join(scratch, "reads.txt"))}


def state_per_file(binary, tree, scratch, files):
    """Peak RSS of a whole run with every file recorded (minimal size 0) less
    that of the walk alone, per file: an upper bound, as it holds the
    comparisons' buffers too."""
    peaks = []
    for min_size in (0, 2147483647):
        tool = Kelvane(binary, min_size)
        tool.prepare(tree, scratch)
        env = dict(os.environ, KELVANE_DRIVES=tool.drives)
        with tempfile.NamedTemporaryFile("r") as report:
            subprocess.run(["/usr/bin/time", "-q", "-f", "%M", "-o", report.name] + tool.command(tree),
                           cwd=tool.start, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            peaks.append(int(report.read().split()[-1]))
    return (peaks[0] - peaks[1]) * 1024 / files


# The trees whose system calls per file are counted, by kind, for kelvane and
# jdupes.
SYSCALL_TREES = {"usr0", "usr1", "usr1000", "usrlib0", "photos", "flat"}


def syscalls(tool, tree):
    """The system calls of one warm run by name, all threads counted
    (strace -c -f). Under strace every call waits long, which kelvane takes
    for a device whose data is not in memory: it runs without its read-ahead
    here, as it does over data in memory."""
    with tempfile.NamedTemporaryFile("r") as report:
        prefix = ["strace", "-c", "-f", "-o", report.name]
        if isinstance(tool, Kelvane):
            env = dict(os.environ, KELVANE_DRIVES=tool.drives, KELVANE_READ_AHEAD="0")
            subprocess.run(prefix + tool.command(tree), cwd=tool.start, env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        else:
            subprocess.run(prefix + tool.command(tree, tool.scratch), cwd=tool.scratch, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        counts = {}
        for line in report.read().splitlines():
            fields = line.split()
            if len(fields) >= 5 and fields[0][0].isdigit() and fields[-1] != "total":
                counts[fields[-1]] = int(fields[3])
        return counts


def measure(run, runs):
    run()  # warm cache
    samples = [run() for _ in range(runs)]
    return statistics.median(s[0] for s in samples), max(s[1] for s in samples)


def walk_order(tree, min_size):
    """The files kelvane records, in the order its walk finds them: entries as
    an NTFS directory lists them, depth first, no links, no directory whose
    name begins with a dot."""
    found = []
    entries = sorted(os.scandir(tree), key=lambda e: (e.name.upper(), e.name))
    for entry in entries:
        if entry.is_symlink():
            continue
        if entry.is_dir():
            if not entry.name.startswith("."):
                found += walk_order(entry.path, min_size)
        elif entry.is_file() and entry.stat().st_size >= min_size:
            found.append(entry.path)
    return found


def content_key(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            digest.update(chunk)
    return digest.digest()


def comparisons_made(tree, min_size):
    """How many comparisons the group verifier makes, by its own rule, over
    the groups as the walk fills them (the file found last first), and the
    bytes of the files that share their size."""
    groups = {}
    for path in walk_order(tree, min_size):
        groups.setdefault(os.lstat(path).st_size, []).insert(0, path)
    total, shared_bytes = 0, 0
    for size, paths in groups.items():
        if len(paths) < 2:
            continue
        shared_bytes += size * len(paths)
        # Two names of one file are never copies: the second cannot be opened
        # while the first is held.
        seen, keys = set(), []
        for path in paths:
            inode = os.lstat(path).st_ino
            keys.append(content_key(path) if inode not in seen else path)
            seen.add(inode)
        group = collections.deque(keys)
        left = collections.Counter(group)
        while len(group) >= 2:
            ref = group.popleft()
            left[ref] -= 1
            if left[ref] == 0:
                total += len(group)
                continue
            # m - k + the sum, over the copies, of 1 + the non-copies before it.
            copies = [i for i, key in enumerate(group) if key == ref]
            total += len(group) - len(copies) + sum(1 + i - j for j, i in enumerate(copies))
            group = collections.deque(key for key in group if key != ref)
            left[ref] = 0
    return total, shared_bytes


def console_writes(tool, tree):
    """write system calls of one run, counted by perf at the kernel's
    tracepoint (None without perf), with its wall time and peak RSS; the run's
    standard output is kept for output_hash."""
    env = dict(os.environ, KELVANE_DRIVES=tool.drives)
    with tempfile.NamedTemporaryFile("r") as report:
        counted = ["perf", "stat", "-x", ",", "-e", "syscalls:sys_enter_write", "-o", report.name, "--"]
        with open(os.path.join(tool.start, "stdout"), "wb") as out:
            wall, rss = timed((counted if shutil.which("perf") else []) + tool.command(tree), cwd=tool.start, env=env,
                              stdout=out)
        for line in report.read().splitlines():
            fields = line.split(",")
            if len(fields) > 2 and fields[2] == "syscalls:sys_enter_write" and fields[0].isdigit():
                return int(fields[0]), (wall, rss)
    return None, (wall, rss)


def lost_opens(tool, landed):
    """Where the two outputs differ line for line, the number of lines, when
    each is the landed main's "cannot open file" of a file it could open
    otherwise; None when they differ in any other way."""
    lines = []
    for run in (tool, landed):
        text = open(os.path.join(run.start, "stdout"), "rb").read()
        lines.append(text.replace(b"\r", b"\n").split(b"\n"))
    if len(lines[0]) != len(lines[1]):
        return None
    lost = 0
    for ours, theirs in zip(*lines):
        if ours != theirs:
            if not theirs.startswith(b"cannot open file "):
                return None
            lost += 1
    return lost


def io_of(tool, tree):
    """Files of the tree opened and bytes read in one run, by strace."""
    trace = os.path.join(tool.start, "trace")
    env = dict(os.environ, KELVANE_DRIVES=tool.drives)
    subprocess.run(["strace", "-f", "--seccomp-bpf", "-e", "trace=openat,openat2,read", "-o", trace] + tool.command(tree), cwd=tool.start,
                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    opens, read = 0, 0
    for line in open(trace, errors="replace"):
        # Files of the tree are opened below their drive's root, by openat2.
        opened = "openat2(" in line and " = -1" not in line
        if opened and "O_DIRECTORY" not in line and "O_PATH" not in line and "O_CREAT" not in line:
            opens += 1
        elif " read(" in line or line.startswith("read("):
            result = line.rsplit("= ", 1)[-1].split()[0]
            read += int(result) if result.isdigit() else 0
    os.remove(trace)
    return opens, read


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kelvane", default=os.path.join(HERE, "..", "build", "kelvane"))
    parser.add_argument("--landed", help="the landed build, whose output kelvane's must equal")
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "kelvane-bench"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--trees", default=",".join(TREES))
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--report", action="store_true", help="rewrite RESULTS.md from bench/results.json")
    parser.add_argument("--syscalls-only", action="store_true",
                        help="count again only kelvane's system calls on the trees that count them")
    parser.add_argument("--io-only", action="store_true",
                        help="count again only the comparisons, opens and bytes read of the trees")
    args = parser.parse_args()
    if args.report:
        saved = json.load(open(os.path.join(HERE, "results.json")))
        write_results(saved["results"], saved["runs"])
        return
    binary = os.path.abspath(args.kelvane)
    saved = os.path.join(HERE, "results.json")
    results = json.load(open(saved))["results"] if os.path.exists(saved) else {}
    for name in args.trees.split(","):
        kind, min_size, only = TREES[name]
        base = os.path.join(args.work, name)
        if os.path.isabs(kind):
            tree, answer = kind, None
            files = sum(len(f) for _, _, f in os.walk(tree))
        else:
            if not os.path.exists(os.path.join(base, "answer.json")):
                shutil.rmtree(base, ignore_errors=True)
                subprocess.run([sys.executable, os.path.join(HERE, "generate.py"), kind, base, "--scale",
                                str(args.scale), "--min-size", str(min_size)], check=True)
            answer = json.load(open(os.path.join(base, "answer.json")))
            tree = os.path.join(base, "tree")
            files = answer["files"]
        scratch = os.path.join(base, "scratch")
        os.makedirs(scratch, exist_ok=True)
        if args.syscalls_only:
            if name in SYSCALL_TREES:
                tool = Kelvane(binary, min_size)
                tool.prepare(tree, os.path.join(scratch, "kelvane"))
                results[name]["syscalls"]["kelvane"] = syscalls(tool, tree)
                json.dump({"results": results, "runs": args.runs}, open(saved, "w"), indent=1)
            continue
        if args.io_only:
            tool = Kelvane(binary, min_size)
            tool.prepare(tree, os.path.join(scratch, "kelvane"))
            result = results[name]
            result["comparisons"], result["shared_bytes"] = comparisons_made(tree, min_size)
            result["opens"], result["bytes_read"] = io_of(tool, tree)
            json.dump({"results": results, "runs": args.runs}, open(saved, "w"), indent=1)
            continue
        tools = [Kelvane(binary, min_size)] + peers(min_size, only)
        for tool in tools:
            work = os.path.join(scratch, tool.name)
            os.makedirs(work, exist_ok=True)
            tool.prepare(tree, work)
        # Runs in turn: every tool once, then again, so that a disturbance
        # falls on all of them alike.
        for tool in tools:
            tool.run(tree)  # warm cache
        samples = {tool.name: [] for tool in tools}
        for _ in range(args.runs):
            for tool in tools:
                samples[tool.name].append(tool.run(tree))
        rows = []
        for tool in tools:
            wall = statistics.median(s[0] for s in samples[tool.name])
            rss = max(s[1] for s in samples[tool.name])
            correct = "" if answer is None else "yes" if sorted(tool.sets(tree)) == answer["sets"] else "NO"
            rows.append((tool.name, tool.version, wall, rss, correct))
            print(name, rows[-1], flush=True)
        result = {"files": files, "sets": len(answer["sets"]) if answer else None, "min_size": min_size,
                  "rows": rows, "runs": args.runs}
        if not args.landed and name in results and "landed_writes" in results[name]:
            # The landed build's figures of an earlier run stand: its output
            # is the same whenever it runs, and its run can take minutes.
            # This build's output is checked against the landed one's hash.
            earlier = results[name]
            for key in ("landed_writes", "landed_output", "same_output_as_landed", "landed_lost_opens"):
                if key in earlier:
                    result[key] = earlier[key]
            rows += [row for row in earlier["rows"] if row[0] == "kelvane, landed main"]
            result["writes"], _ = console_writes(tools[0], tree)
            if "landed_output" in earlier:
                result["same_output_as_landed"] = tools[0].output_hash() == earlier["landed_output"]
        if args.landed:
            # One run of the landed build: its output is what kelvane's must be.
            landed = Kelvane(os.path.abspath(args.landed), min_size)
            landed.prepare(tree, os.path.join(scratch, "landed"))
            result["landed_writes"], (wall, rss) = console_writes(landed, tree)
            # Its peak RSS would be perf's: not shown.
            rows.append(("kelvane, landed main", "one run, under perf", wall, None, ""))
            result["writes"], _ = console_writes(tools[0], tree)
            result["landed_output"] = landed.output_hash()
            result["same_output_as_landed"] = tools[0].output_hash() == result["landed_output"]
            if not result["same_output_as_landed"]:
                result["landed_lost_opens"] = lost_opens(tools[0], landed)
            print(name, rows[-1], result["same_output_as_landed"], result["writes"], result["landed_writes"],
                  flush=True)
        if shutil.which("strace") and name in SYSCALL_TREES:
            result["syscalls"] = {tool.name: syscalls(tool, tree) for tool in tools}
        elif shutil.which("strace"):
            result["comparisons"], result["shared_bytes"] = comparisons_made(tree, min_size)
            result["opens"], result["bytes_read"] = io_of(tools[0], tree)
        if min_size == MIN_SIZE and not os.path.isabs(kind) and only is None:
            walk_only = Kelvane(binary, 2147483647)
            walk_only.prepare(tree, scratch)
            walk, walk_rss = measure(lambda: walk_only.run(tree), args.runs)
            rows.append(("kelvane, walk alone", "", walk, walk_rss, ""))
            for floor, command in floors(tree, scratch, answer).items():
                wall, rss = measure(lambda: timed(command), args.runs)
                rows.append((floor, "floor", wall, rss, ""))
        if kind == "deep" and min_size == MIN_SIZE:
            result["state_bytes_per_file"] = state_per_file(binary, tree, scratch, files)
        results[name] = result
        json.dump({"results": results, "runs": args.runs}, open(saved, "w"), indent=1)
    write_results(results, args.runs)


def write_results(results, runs):
    memory = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30
    lines = ["# Benchmark results", "",
             "Generated by `bench/run.py` on %s: %d cores, %.0f GiB, %s. Warm cache; the tools run in turn, as "
             "many times as each tree says (%d unless it says otherwise) after one untimed round; median wall "
             "time, and peak RSS the largest of those runs. \"correct\": the tool's duplicate sets equal the "
             "generator's answer at the tree's minimal size." %
             (datetime.date.today(), os.cpu_count(), memory, platform.platform(), runs), ""]
    for kind, result in results.items():
        sets = "" if result.get("sets") is None else ", %d duplicate sets" % result["sets"]
        lines += ["## %s (%d files%s, minimal size %d)" % (kind, result["files"], sets,
                                                            result.get("min_size", MIN_SIZE)), "",
                  "| tool | version | median wall (s) | peak RSS (MiB) | correct |", "|---|---|---|---|---|"]
        for name, ver, wall, rss, correct in result["rows"]:
            lines.append("| %s | %s | %.3f | %s | %s |" % (name, ver, wall, "" if rss is None else "%.1f" % (rss / 1024),
                                                          correct))
        lines.append("")
        if result.get("runs", runs) != runs:
            lines.append("Runs in turn: %d." % result["runs"])
        if "comparisons" in result:
            lines.append("Comparisons by the group verifier's rule: %d. Files of the tree opened: %d; bytes read: "
                         "%d, against %d bytes in the files that share their size (%.2f×)." %
                         (result["comparisons"], result["opens"], result["bytes_read"], result["shared_bytes"],
                          result["bytes_read"] / max(result["shared_bytes"], 1)))
        if result.get("writes") is not None and result.get("landed_writes") is not None:
            lines.append("write system calls of a run (perf, at the kernel's tracepoint): %d; the landed main's: "
                         "%d." % (result["writes"], result["landed_writes"]))
        if "same_output_as_landed" in result:
            same = "yes" if result["same_output_as_landed"] else "NO"
            if result.get("landed_lost_opens"):
                same = ("no, in %d lines only: in each the landed main names a file it failed to open, where this "
                        "tree's build opens it and goes on (see the notes below)" % result["landed_lost_opens"])
            lines.append("Standard output and kelvane.log byte for byte those of the landed main: %s." % same)
        if "syscalls" in result:
            lines += syscall_table(result["syscalls"], result["files"])
        if "state_bytes_per_file" in result:
            lines.append("State per recorded file (minimal size 0, all %d files recorded, a whole run less the walk "
                         "alone): at most about %.0f bytes of peak RSS." % (result["files"], result["state_bytes_per_file"]))
        lines.append("")
    lines += ["![median wall time per tree](results.png)", ""]
    walk = os.path.join(HERE, "walk.json")
    if os.path.exists(walk):
        import cold
        lines += ["# The walk, warm", "",
                  "From `bench/cold.py --warm`: each tool once untimed, then the tools in turn; median wall time, "
                  "largest peak RSS. \"floor\" is `bench/floor.c` at 16 threads.", ""]
        lines += [line.replace("## ", "### ", 1) for line in cold.tables(json.load(open(walk)), "warm")]
    scaled = os.path.join(HERE, "scale.json")
    if os.path.exists(scaled):
        import scale
        lines += scale.tables(json.load(open(scaled)))
    extra = os.path.join(HERE, "NOTES.md")
    if os.path.exists(extra):
        lines += [open(extra).read()]
    open(os.path.join(HERE, "RESULTS.md"), "w").write("\n".join(lines))
    chart(results)


# System calls by kind, as the table shows them.
SYSCALL_KINDS = [("opens", ("open", "openat", "openat2")), ("stats", ("stat", "lstat", "fstat", "newfstatat", "statx")),
                 ("reads", ("read", "pread64")), ("closes", ("close",)), ("listings", ("getdents64",)),
                 ("locks", ("flock",)), ("seeks", ("lseek",)), ("writes", ("write",)),
                 ("directory changes", ("fchdir", "chdir")), ("thread waits", ("futex",))]


def syscall_table(calls, files):
    tools = list(calls)
    lines = ["", "System calls per file of the tree (strace -c -f, one warm run):", "",
             "| kind | " + " | ".join(tools) + " |", "|---" * (len(tools) + 1) + "|"]
    for kind, names in SYSCALL_KINDS + [("all", None)]:
        counts = [sum(n for name, n in calls[t].items() if names is None or name in names) for t in tools]
        lines.append("| %s | " % kind + " | ".join("%.2f" % (c / max(files, 1)) for c in counts) + " |")
    lines.append("")
    return lines


def chart(results):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    columns = 4
    rows = (len(results) + columns - 1) // columns
    fig, axes = plt.subplots(rows, columns, figsize=(4.5 * columns, 3.5 * rows), squeeze=False)
    axes = [ax for row in axes for ax in row]
    for ax in axes[len(results):]:
        ax.axis("off")
    for ax, (kind, result) in zip(axes, results.items()):
        names = [r[0] for r in result["rows"]]
        walls = [r[2] for r in result["rows"]]
        colors = ["tab:red" if n == "kelvane" else "tab:gray" if r[1] == "floor" else "tab:blue"
                  for n, r in zip(names, result["rows"])]
        ax.barh(names, walls, color=colors)
        ax.invert_yaxis()
        ax.set_title(kind)
        ax.set_xscale("log")
        ax.set_xlabel("median wall time (s), log scale")
    fig.tight_layout()
    fig.savefig(os.path.join(HERE, "results.png"), dpi=90)


if __name__ == "__main__":
    main()
