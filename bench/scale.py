#!/usr/bin/python3
"""Millions of files, and thousands of one size, warm. Keeps the figures in
bench/scale.json, which RESULTS.md shows under "Millions of files" and
"Thousands of files of one size".

    scale.py [--kelvane build/kelvane] [--landed BINARY] [--runs 3] [--trees deep5,...]

Millions: the deep tree at scales 5 and 10 (a million and two million files
of 0 to 1,023 bytes, a tenth of them empty, in 100,000 and 200,000
directories), at minimal sizes 1 and 0. One size: 20,000 and 40,000
different files of 4 KiB, 10,000 contents of 4 KiB each twice, 12,000 files
of 64 KiB that differ in their last bytes, 3,000 names of one file with
3,000 copies and 3,000 names of another, and the deep tree at minimal size 0
(200,000 files, a tenth empty); these also with standard output to a file,
against cat writing a file of the same bytes.

Each tool runs once untimed, then --runs times in turn, its standard output
to /dev/null; the medians of wall, user and system time, and the largest
peak RSS, are reported, and the RSS per recorded path. kelvane's standard
output (tens of gigabytes: the progress of every comparison) is hashed as it
comes, with its log, in one more run, and so is the landed build's with
--landed."""
import argparse
import hashlib
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WORK = os.path.join(tempfile.gettempdir(), "kelvane-bench")

# Tree name: (generator kind, scale, minimal size, whether it is one of the
# shapes of one size). At minimal size 0 the deep tree's 100,000 and 200,000
# empty files take jdupes -z over eight minutes a run at scale 5: kelvane
# runs alone there.
WITHOUT_JDUPES = ("deep5z", "deep10z")
TREES = {
    "deep5": ("deep0e", 5, 1, False),
    "deep5z": ("deep0e", 5, 0, False),
    "deep10": ("deep0e", 10, 1, False),
    "deep10z": ("deep0e", 10, 0, False),
    "diff4k": ("diff4k", 1, 1000, True),
    "diff4k2": ("diff4k", 2, 1000, True),
    "pairs4k": ("pairs4k", 1, 1000, True),
    "end64k": ("end64k", 1, 1000, True),
    "linkmix": ("linkmix", 1, 1000, True),
    "deep0e": ("deep0e", 1, 0, True),
}


def tree_of(kind, scale):
    base = os.path.join(WORK, kind + ("%d" % scale if scale != 1 else ""))
    if not os.path.exists(os.path.join(base, "answer.json")):
        subprocess.run([sys.executable, os.path.join(HERE, "generate.py"), kind, base, "--scale", str(scale),
                        "--min-size", "0"], check=True)
    return os.path.join(base, "tree")


def output_digest(command, cwd, env):
    """SHA-256 of a run's standard output followed by its log in cwd."""
    log = os.path.join(cwd, "kelvane.log")
    if os.path.exists(log):
        os.remove(log)
    hashed = hashlib.sha256()
    with subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.PIPE) as run:
        for chunk in iter(lambda: run.stdout.read(1 << 20), b""):
            hashed.update(chunk)
    hashed.update(open(log, "rb").read() if os.path.exists(log) else b"(none)")
    return hashed.hexdigest()


def recorded(tree, min_size):
    return sum(1 for root, _, names in os.walk(tree) for n in names
               if os.path.getsize(os.path.join(root, n)) >= min_size)


def timed(command, cwd=None, env=None, output=None):
    """Wall, user and system seconds and peak RSS (KiB) of one run, its
    standard output to /dev/null or to the file `output`."""
    with tempfile.NamedTemporaryFile("r") as report:
        out = open(output, "wb") if output else subprocess.DEVNULL
        start = time.perf_counter()
        code = subprocess.run(["/usr/bin/time", "-q", "-f", "%U %S %M", "-o", report.name] + command, cwd=cwd,
                              env=env, stdout=out, stderr=subprocess.DEVNULL).returncode
        if output:
            out.close()
        wall = time.perf_counter() - start
        if code not in (0, 1):
            raise RuntimeError("%s failed with %d" % (command[0], code))
        user, system, rss = report.read().split()[-3:]
        return wall, float(user), float(system), int(rss)


class Kelvane:
    def __init__(self, name, binary, min_size, scratch, tree):
        self.name, self.binary, self.min_size = name, binary, min_size
        drives = os.path.join(scratch, "drives")
        os.makedirs(drives, exist_ok=True)
        link = os.path.join(drives, "d:")
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(tree, link)
        self.start = os.path.join(scratch, "start")
        os.makedirs(self.start, exist_ok=True)
        self.env = dict(os.environ, KELVANE_DRIVES=drives)

    def command(self):
        return [self.binary, "D", str(self.min_size)]

    def run(self, output=None):
        log = os.path.join(self.start, "kelvane.log")
        if os.path.exists(log):
            os.remove(log)
        return timed(self.command(), cwd=self.start, env=self.env, output=output)

    def output_hash(self):
        return output_digest(self.command(), self.start, self.env)


class Jdupes:
    name = "jdupes"

    def __init__(self, min_size, tree):
        self.command = ["jdupes", "-r", "-q"] + (["-z"] if min_size == 0 else ["-X", "size+=:%d" % min_size]) + [tree]

    def run(self, output=None):
        return timed(self.command, output=output)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kelvane", default=os.path.join(HERE, "..", "build", "kelvane"))
    parser.add_argument("--landed")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--trees", default=",".join(TREES))
    args = parser.parse_args()
    saved = os.path.join(HERE, "scale.json")
    results = json.load(open(saved)) if os.path.exists(saved) else {}
    for name in args.trees.split(","):
        kind, scale, min_size, one_size = TREES[name]
        tree = tree_of(kind, scale)
        scratch = os.path.join(WORK, "scale-" + name)
        tools = [Kelvane("kelvane", os.path.abspath(args.kelvane), min_size, os.path.join(scratch, "kelvane"), tree)]
        if name not in WITHOUT_JDUPES:
            tools.append(Jdupes(min_size, tree))
        for tool in tools:
            tool.run()
        samples = {tool.name: [] for tool in tools}
        for _ in range(args.runs):
            for tool in tools:
                samples[tool.name].append(tool.run())
        paths = recorded(tree, min_size)
        rows = []
        for tool in tools:
            s = samples[tool.name]
            rss = max(x[3] for x in s)
            rows.append([tool.name] + [statistics.median(x[i] for x in s) for i in range(3)] +
                        [rss, rss * 1024 / paths])
            print(name, rows[-1], flush=True)
        result = {"scale": scale, "min_size": min_size, "paths": paths, "rows": rows, "runs": args.runs,
                  "output": tools[0].output_hash()}
        # The doubled shape's output (14 GB) is written to /dev/null only.
        if one_size and scale == 1:
            result["to_file"] = to_file(tools, args.runs, scratch)
        landed_output = None
        if args.landed:
            landed = Kelvane("landed", os.path.abspath(args.landed), min_size, os.path.join(scratch, "landed"), tree)
            landed_output = landed.output_hash()
        elif name in results:
            # The landed build's output is the same whenever it runs.
            landed_output = results[name].get("landed_output")
        if landed_output:
            result["landed_output"] = landed_output
            result["same_output_as_landed"] = landed_output == result["output"]
        print(name, "same output as landed:", result.get("same_output_as_landed"), flush=True)
        results[name] = result
        json.dump(results, open(saved, "w"), indent=1)


def to_file(tools, runs, scratch):
    """Median wall time of each tool with its standard output to a file, in
    turn, and of cat writing a file of kelvane's bytes."""
    out = os.path.join(scratch, "out")
    copy = os.path.join(scratch, "copy")
    samples = {tool.name: [] for tool in tools}
    samples["cat"] = []
    for _ in range(runs):
        for tool in tools:
            samples[tool.name].append(tool.run(out)[0])
            if tool is tools[0]:
                samples["cat"].append(timed(["sh", "-c", 'cat "$0" > "$1"', out, copy])[0])
                os.remove(copy)
        os.remove(out)
    return {name: statistics.median(s) for name, s in samples.items()}


def tables(results):
    """The two sections of RESULTS.md."""
    lines = ["# Millions of files", "",
             "From `bench/scale.py`: the deep tree (files of 0 to 1,023 bytes, a tenth empty) at scales 5 and 10, "
             "warm, each tool once untimed and then %s runs in turn, standard output to /dev/null; medians, and the "
             "largest peak RSS per recorded path." % next(iter(results.values()), {}).get("runs", 3), "",
             "| tree | recorded paths | tool | wall (s) | user (s) | system (s) | peak RSS (MiB) | "
             "RSS per path (bytes) | wall against jdupes |", "|---|---|---|---|---|---|---|---|---|"]
    for name, (_, _, _, one_size) in TREES.items():
        if name not in results or one_size:
            continue
        r = results[name]
        jdupes = next((row for row in r["rows"] if row[0] == "jdupes"), None)
        for row in r["rows"]:
            lines.append("| %s (scale %d, minimal size %d) | %d | %s | %.2f | %.2f | %.2f | %.1f | %.0f | %s |" % (
                name, r["scale"], r["min_size"], r["paths"], row[0], row[1], row[2], row[3], row[4] / 1024, row[5],
                "%.2f×" % (row[1] / jdupes[1]) if jdupes else "jdupes not run"))
    lines += ["", "# Thousands of files of one size", "",
              "From `bench/scale.py`, warm, in turn, medians. To a file: standard output to a file, and `cat` writing "
              "a file of kelvane's bytes right after it.", "",
              "| shape | tool | wall to /dev/null (s) | user (s) | system (s) | against jdupes | wall to a file (s) | "
              "cat of the same bytes (s) | against cat |", "|---|---|---|---|---|---|---|---|---|"]
    for name, (kind, scale, min_size, one_size) in TREES.items():
        if name not in results or not one_size:
            continue
        r = results[name]
        jdupes = next(row for row in r["rows"] if row[0] == "jdupes")
        to_file = r.get("to_file", {})
        for row in r["rows"]:
            written = to_file.get(row[0])
            lines.append("| %s (%s, scale %g, minimal size %d) | %s | %.2f | %.2f | %.2f | %.2f× | %s | %s | %s |" % (
                name, kind, scale, min_size, row[0], row[1], row[2], row[3], row[1] / jdupes[1],
                "%.2f" % written if written is not None else "",
                "%.2f" % to_file["cat"] if row[0] == "kelvane" and "cat" in to_file else "",
                "%.2f×" % (written / to_file["cat"]) if row[0] == "kelvane" and "cat" in to_file else ""))
    lines.append("")
    same = [name for name in TREES if name in results and results[name].get("same_output_as_landed")]
    if same:
        lines.append("Standard output and kelvane.log byte for byte those of the landed main (SHA-256): %s." %
                     ", ".join(same))
        lines.append("")
    return lines


if __name__ == "__main__":
    main()
