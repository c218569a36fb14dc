#!/usr/bin/python3
"""Cold runs: the page cache is dropped before every run (as root), and the
tools run in turn over trees whose data is not in memory. Writes
bench/COLD.md and bench/cold.png, and keeps the figures in bench/cold.json.
With --warm, the same tools run in turn over data in memory (each once first,
untimed), and the figures go to bench/walk.json, which RESULTS.md shows.

    cold.py [--warm] [--kelvane build/kelvane] [--landed BINARY] [--runs 3] [--trees mixed,deep,usr,root,deep5]

With --landed, that build runs in turn with the others too.

Each tree is walked by find (names only), by the floor program (bench/floor.c,
built here: it lists every directory of the tree's file system, asks for
every size and reads the first 4 KiB of every file of the minimal size, 16
threads at once and on one thread), by kelvane (with its threads, and on one
thread), and by jdupes and fdupes. kelvane's standard output and log are
checked by their SHA-256 against a warm run of this build on one thread and,
with --landed, a run of that build."""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run as warm  # noqa: E402  the warm benchmark's kelvane, prepared and hashed alike
WORK = os.path.join(tempfile.gettempdir(), "kelvane-bench")

# Tree name: (generator kind or a directory of this machine, minimal size,
# scale of a generated tree, whether fdupes takes part). root is the program's
# default run: the machine's root file system at 1,000,000 bytes; rootwalk the
# same walk alone, without the comparisons of the copies the benchmark's own
# trees put there. deep5 is the
# deep tree five times over (a million files in 100,000 directories), walked
# alone: no file reaches the minimal size.
TREES = {
    "mixed": ("mixed", 1000000, 1, True),
    "deep": ("deep", 1000000, 1, True),
    "usr": ("/usr", 1000, 1, True),
    "root": ("/", 1000000, 1, False),
    "rootwalk": ("/", 2147483647, 1, False),
    "deep5": ("deep", 2147483647, 5, False),
}
WARM = False


def drop_caches():
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def timed(command, cwd=None, env=None, stdout=subprocess.DEVNULL):
    """Wall seconds and peak RSS (KiB) of one run, from a cold cache unless
    the runs are warm."""
    if not WARM:
        drop_caches()
    with tempfile.NamedTemporaryFile("r") as report:
        start = time.perf_counter()
        subprocess.run(["/usr/bin/time", "-q", "-f", "%M", "-o", report.name] + command, cwd=cwd, env=env,
                       stdout=stdout, stderr=subprocess.DEVNULL)
        wall = time.perf_counter() - start
        return wall, int(report.read().split()[-1])


class Kelvane(warm.Kelvane):
    """kelvane from a cold cache: with its read-ahead, or with as many threads
    reading ahead as given."""

    def __init__(self, name, binary, min_size, scratch, tree, threads=None):
        super().__init__(binary, min_size)
        self.name, self.threads = name, threads
        self.prepare(tree, scratch)

    def run(self, tree, keep=False):
        log = os.path.join(self.start, "kelvane.log")
        if os.path.exists(log):
            os.remove(log)
        env = dict(os.environ, KELVANE_DRIVES=self.drives)
        if self.threads is not None:
            env["KELVANE_READ_AHEAD"] = str(self.threads)
        if not keep:
            return timed(self.command(tree), cwd=self.start, env=env)
        with open(os.path.join(self.start, "stdout"), "wb") as out:
            return timed(self.command(tree), cwd=self.start, env=env, stdout=out)


class Command:
    def __init__(self, name, command):
        self.name, self.command = name, command

    def run(self, tree, keep=False):
        return timed(self.command)


def tree_of(name):
    kind, min_size, scale, _ = TREES[name]
    if os.path.isabs(kind):
        return kind, min_size
    base = os.path.join(WORK, name)
    if not os.path.exists(os.path.join(base, "answer.json")):
        shutil.rmtree(base, ignore_errors=True)
        subprocess.run([sys.executable, os.path.join(HERE, "generate.py"), kind, base, "--min-size", str(min_size),
                        "--scale", str(scale)], check=True)
    return os.path.join(base, "tree"), min_size


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kelvane", default=os.path.join(HERE, "..", "build", "kelvane"))
    parser.add_argument("--landed", help="the landed build, whose output kelvane's must equal")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--trees", default=",".join(TREES))
    parser.add_argument("--report", action="store_true", help="rewrite COLD.md from bench/cold.json")
    parser.add_argument("--warm", action="store_true", help="over data in memory, into bench/walk.json")
    args = parser.parse_args()
    global WARM
    WARM = args.warm
    saved = os.path.join(HERE, "walk.json" if WARM else "cold.json")
    results = json.load(open(saved)) if os.path.exists(saved) else {}
    if not args.report:
        if os.geteuid() != 0 and not WARM:
            sys.exit("cold runs drop the page cache: run as root")
        floor = os.path.join(WORK, "floor")
        os.makedirs(WORK, exist_ok=True)
        subprocess.run(["cc", "-O2", "-pthread", "-o", floor, os.path.join(HERE, "floor.c")], check=True)
        binary = os.path.abspath(args.kelvane)
        for name in args.trees.split(","):
            tree, min_size = tree_of(name)
            # What the runs write stays out of the trees they walk: on the
            # root file system, in a tmpfs, a mount the walks do not enter.
            scratch = os.path.join("/dev/shm/kelvane-bench" if tree == "/" else WORK, "cold-" + name)
            os.makedirs(scratch, exist_ok=True)
            kelvane = Kelvane("kelvane", binary, min_size, os.path.join(scratch, "kelvane"), tree)
            one = Kelvane("kelvane, one thread", binary, min_size, os.path.join(scratch, "one"), tree, threads=0)
            # Peers stay on the tree's file system, as a drive's walk does.
            tools = [Command("find (names only)",
                             ["find", tree, "-xdev", "-type", "f", "-size", "+%dc" % (min_size - 1)]),
                     Command("floor at depth 16", [floor, tree, str(min_size), "16"]),
                     Command("floor, one thread", [floor, tree, str(min_size), "1"]),
                     kelvane, one,
                     Command("jdupes", ["jdupes", "-r", "-1", "-q", "-X", "size+=:%d" % min_size, tree])]
            if TREES[name][3]:
                tools.append(Command("fdupes", ["fdupes", "-r", "-q", "-G", str(min_size), tree]))
            if args.landed:
                tools.append(Kelvane("kelvane, landed main", os.path.abspath(args.landed), min_size,
                                     os.path.join(scratch, "landed"), tree))
            samples = {tool.name: [] for tool in tools}
            if WARM:
                for tool in tools:
                    tool.run(tree)
            for _ in range(args.runs):
                for tool in tools:
                    samples[tool.name].append(tool.run(tree))
                    print(name, tool.name, samples[tool.name][-1], flush=True)
            # The output, with the threads (cold, or warm) against a warm run
            # on one thread, and against the landed build's.
            kelvane.run(tree, keep=True)
            cold_hash = kelvane.output_hash()
            subprocess.run([binary, "D", str(min_size)], cwd=kelvane.start, stdout=open(os.path.join(
                kelvane.start, "stdout"), "wb"), env=dict(os.environ, KELVANE_DRIVES=kelvane.drives,
                                                            KELVANE_READ_AHEAD="0"))
            warm_hash = kelvane.output_hash()
            result = {"min_size": min_size, "runs": args.runs, "same_cold_and_warm": cold_hash == warm_hash,
                      "rows": [(t.name, statistics.median(s[0] for s in samples[t.name]),
                                max(s[1] for s in samples[t.name])) for t in tools]}
            if args.landed:
                landed = tools[-1]
                landed.run(tree, keep=True)
                result["same_as_landed"] = landed.output_hash() == cold_hash
            results[name] = result
            json.dump(results, open(saved, "w"), indent=1)
    if WARM:
        return
    write_report(results)


def tables(results, when):
    """The tables of each tree; `when` says of the runs whether they were
    cold or warm."""
    lines = []
    for name, result in results.items():
        rows = dict((row[0], row) for row in result["rows"])
        jdupes = rows.get("jdupes", (None, None))[1]
        floor = rows.get("floor at depth 16", (None, None))[1]
        floor_one = rows.get("floor, one thread", (None, None))[1]
        lines += ["## %s (minimal size %d, %d runs)" % (name, result["min_size"], result["runs"]), "",
                  "| tool | median wall (s) | peak RSS (MiB) | × jdupes | × floor | × floor, one thread |",
                  "|---|---|---|---|---|---|"]
        for tool, wall, rss in result["rows"]:
            lines.append("| %s | %.2f | %.1f | %s | %s | %s |" % (
                tool, wall, rss / 1024, "%.2f" % (wall / jdupes) if jdupes else "",
                "%.2f" % (wall / floor) if floor else "", "%.2f" % (wall / floor_one) if floor_one else ""))
        lines.append("")
        lines.append("kelvane's standard output and log, %s with its threads and warm on one thread, byte for byte "
                     "the same: %s." % (when, "yes" if result["same_cold_and_warm"] else "NO"))
        if "same_as_landed" in result:
            lines.append("The same as the landed main's: %s." % ("yes" if result["same_as_landed"] else "NO"))
        lines.append("")
    return lines


def write_report(results):
    lines = ["# Cold runs", "",
             "Generated by `bench/cold.py` on %s. The page cache is dropped before every run; the tools run in "
             "turn; median wall time of the runs, and the largest peak RSS. \"kelvane\" works on its threads "
             "(the default); \"one thread\" is the same build with `KELVANE_READ_AHEAD=0`." %
             time.strftime("%Y-%m-%d"), ""]
    lines += tables(results, "cold")
    lines += ["![median wall time of cold runs](cold.png)", ""]
    open(os.path.join(HERE, "COLD.md"), "w").write("\n".join(lines))
    chart(results)


def chart(results):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    names = list(results)
    tools = [row[0] for row in results[names[0]]["rows"]]
    fig, ax = plt.subplots(figsize=(9, 4))
    width = 0.8 / len(tools)
    for i, tool in enumerate(tools):
        walls = [dict((r[0], r[1]) for r in results[n]["rows"]).get(tool, 0) for n in names]
        ax.bar([x + i * width for x in range(len(names))], walls, width, label=tool)
    ax.set_xticks([x + 0.4 - width / 2 for x in range(len(names))])
    ax.set_xticklabels(names)
    ax.set_ylabel("median wall time, cold (s)")
    ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(os.path.join(HERE, "cold.png"), dpi=100)


if __name__ == "__main__":
    main()
