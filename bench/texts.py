#!/usr/bin/python3
"""Shapes whose output is large: many same-size files whose comparisons each
write a text. kelvane, the landed build and jdupes, standard output to
/dev/null and to a file, and `cat` writing kelvane's output to a file on the
same file system (the floor for the writing).

    texts.py [--kelvane build/kelvane] [--landed BINARY] [--runs 3]
             [--shapes linkmix,pairs4k,...] [--out DIRECTORY]

Every command runs once untimed (warm cache), then --runs times in turn;
medians of wall time. Before each, the system writes back what the one
before left dirty, outside the timer. The files written go to --out
(default: beside the trees), one for each tool, replaced by its every run.
kelvane's standard output and log are checked byte for byte against
--landed's, by their SHA-256."""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

from scale import output_digest, tree_of

HERE = os.path.dirname(os.path.abspath(__file__))
# Shape: generator kind and minimal size.
SHAPES = {
    "linkmix": ("linkmix", 1000),
    "pairs4k": ("pairs4k", 1000),
    "diff4k": ("diff4k", 1000),
    "end64k": ("end64k", 1000),
    "end1m": ("end1m", 1000),
    "half1m": ("half1m", 1000),
    "frames": ("frames", 1000),
}


def timed(command, cwd, env, output):
    # What an earlier command left to be written back is written before the
    # timer starts, so that no command pays for another's output.
    os.sync()
    with open(output, "wb") as out:
        start = time.perf_counter()
        subprocess.run(command, cwd=cwd, env=env, stdout=out, stderr=subprocess.DEVNULL, check=False)
        return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kelvane", default=os.path.join(HERE, "..", "build", "kelvane"))
    parser.add_argument("--landed")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--shapes", default=",".join(SHAPES))
    parser.add_argument("--out")
    args = parser.parse_args()
    scratch = tempfile.mkdtemp()
    drives = os.path.join(scratch, "drives")
    os.makedirs(drives)
    print("| shape | output | tool | to /dev/null (s) | to a file (s) | × jdupes, /dev/null | × jdupes, file | "
          "× cat, file |")
    print("|---|---|---|---|---|---|---|---|")
    for shape in args.shapes.split(","):
        kind, min_size = SHAPES[shape]
        tree = tree_of(kind, 1)
        out_dir = args.out or os.path.dirname(tree)
        copied = os.path.join(out_dir, "texts.cat")
        link = os.path.join(drives, "d:")
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(tree, link)
        env = dict(os.environ, KELVANE_DRIVES=drives)
        tools = [("kelvane", [os.path.abspath(args.kelvane), "D", str(min_size)])]
        if args.landed:
            tools.append(("landed", [os.path.abspath(args.landed), "D", str(min_size)]))
        tools.append(("jdupes", ["jdupes", "-r", "-q", "-X", "size+=:%d" % min_size, tree]))
        # kelvane's output, kept apart, is what cat copies.
        source = os.path.join(out_dir, "texts.kelvane")
        timed(tools[0][1], scratch, env, source)
        size = os.path.getsize(source)
        runs = {(tool, where): [] for tool, _ in tools for where in ("null", "file")}
        runs[("cat", "file")] = []
        units = [(tool, command, where) for tool, command in tools for where in ("null", "file")]
        units.append(("cat", ["cat", source], "file"))
        for turn in range(1 + args.runs):
            # Each turn starts with another command: none always follows the
            # same one, nor pays for where it stands in the turn.
            for tool, command, where in units[turn % len(units):] + units[:turn % len(units)]:
                # Each tool writes a file of its own: what the truncation of
                # its last output frees falls to the same tool each time.
                if tool == "cat":
                    output = copied
                else:
                    output = os.devnull if where == "null" else os.path.join(out_dir, "texts.%s.out" % tool)
                took = timed(command, scratch, env, output)
                if turn > 0:
                    runs[(tool, where)].append(took)
        median = {key: statistics.median(values) for key, values in runs.items()}
        for tool, _ in tools:
            null, to_file = median[(tool, "null")], median[(tool, "file")]
            print("| %s | %.0f MB | %s | %.3f | %.3f | %.2f | %.2f | %.2f |" % (
                shape, size / 1e6, tool, null, to_file, null / median[("jdupes", "null")],
                to_file / median[("jdupes", "file")], to_file / median[("cat", "file")]))
        print("| %s | %.0f MB | cat of kelvane's output | | %.3f | | | 1.00 |" % (shape, size / 1e6,
                                                                            median[("cat", "file")]))
        if args.landed:
            same = output_digest(tools[0][1], scratch, env) == output_digest(tools[1][1], scratch, env)
            print("\n%s: output and log %s those of the landed build\n" % (shape, "byte for byte" if same else "NOT"))
        for path in [os.path.join(out_dir, "texts.%s.out" % tool) for tool, _ in tools] + [copied, source]:
            os.remove(path)
        sys.stdout.flush()


if __name__ == "__main__":
    main()
