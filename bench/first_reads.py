#!/usr/bin/python3
"""The first reads after the walk, against jdupes and the floor of one open
and read a file (bench/open_order.c) in the walk's order and in the order
the comparisons take the files, on one thread and on the machine's two.

    first_reads.py [--kelvane build/kelvane] [--landed BINARY] [--runs 3] [--cold]
                   [--trees deep5:1,usr:0,...]

A tree is NAME:MIN_SIZE: deep5 is the deep tree five times over (bench/
generate.py deep0e --scale 5), usr is /usr, usrlib is /usr/lib, photos and
flat are generate.py's. Each tool runs once untimed (warm) and then --runs
times in turn, standard output to /dev/null; with --cold the page cache is
dropped before every run (as root); the floor drops it itself between its
walk and its reads, and no untimed run comes first. Medians of wall, user and system time,
the largest peak RSS and, for kelvane, the RSS per recorded path. The
output and log of kelvane and of --landed are hashed in one more run each
and must be the same."""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

from scale import output_digest, tree_of

HERE = os.path.dirname(os.path.abspath(__file__))
WORK = os.path.join(tempfile.gettempdir(), "kelvane-bench")
TREES = {
    "deep5": lambda: tree_of("deep0e", 5),
    "deep0e": lambda: tree_of("deep0e", 1),
    "photos": lambda: tree_of("photos", 1),
    "flat": lambda: tree_of("flat", 1),
    "usr": lambda: "/usr",
    "usrlib": lambda: "/usr/lib",
}


def drop_caches():
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as caches:
        caches.write("3\n")


def timed(command, cwd=None, env=None):
    with tempfile.NamedTemporaryFile("r") as report:
        result = subprocess.run(["/usr/bin/time", "-q", "-f", "%e %U %S %M", "-o", report.name] + command, cwd=cwd,
                                env=env, stdout=subprocess.PIPE if "open_order" in command[0] else subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        wall, user, system, rss = report.read().split()[-4:]
        # The floor times its reads alone: the walk before them is not theirs.
        if result.stdout:
            wall = result.stdout.decode().rsplit(":", 1)[1].split()[0]
        return float(wall), float(user), float(system), int(rss)


def recorded(tree, min_size):
    count = 0
    device = os.stat(tree).st_dev
    for root, dirs, names in os.walk(tree):
        dirs[:] = [d for d in dirs if os.lstat(os.path.join(root, d)).st_dev == device]
        for name in names:
            st = os.lstat(os.path.join(root, name))
            count += int(os.path.isfile(os.path.join(root, name)) and not os.path.islink(os.path.join(root, name))
                         and st.st_size >= min_size)
    return count


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kelvane", default=os.path.join(HERE, "..", "build", "kelvane"))
    parser.add_argument("--landed")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cold", action="store_true")
    parser.add_argument("--trees", default="deep5:1")
    args = parser.parse_args()
    floor = os.path.join(tempfile.gettempdir(), "open_order")
    subprocess.run(["cc", "-O2", "-pthread", "-o", floor, os.path.join(HERE, "open_order.c")], check=True)
    scratch = tempfile.mkdtemp()
    drives = os.path.join(scratch, "drives")
    os.makedirs(drives)
    print("| tree | tool | wall (s) | user (s) | system (s) | peak RSS (MiB) | RSS per path (bytes) | × jdupes |")
    print("|---|---|---|---|---|---|---|---|")
    for tree_and_size in args.trees.split(","):
        name, min_size = tree_and_size.split(":")
        tree = TREES[name]()
        link = os.path.join(drives, "d:")
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(tree, link)
        env = dict(os.environ, KELVANE_DRIVES=drives)
        jdupes = ["jdupes", "-r", "-q"] + (["-z"] if min_size == "0" else ["-X", "size+=:" + min_size]) + [tree]
        tools = [("kelvane", [os.path.abspath(args.kelvane), "D", min_size])]
        if args.landed:
            tools.append(("kelvane, landed main", [os.path.abspath(args.landed), "D", min_size]))
        tools.append(("jdupes", jdupes))
        for order in ("walk", "size"):
            for threads in ("1", "2"):
                tools.append(("floor: open and read 4 KiB, %s order, %s thread%s" %
                              (order, threads, "s" if threads != "1" else ""),
                              [floor, tree, min_size, order, threads] + (["cold"] if args.cold else [])))
        figures = {tool: [] for tool, _ in tools}
        # Cold, the untimed first run warms nothing that counts.
        for _ in range(args.runs if args.cold else 1 + args.runs):
            for tool, command in tools:
                if args.cold and not command[0].endswith("open_order"):
                    drop_caches()
                figures[tool].append(timed(command, cwd=scratch, env=env))
        if args.cold:
            figures = {tool: [None] + runs for tool, runs in figures.items()}
        paths = recorded(tree, int(min_size))
        jdupes_wall = statistics.median(f[0] for f in figures["jdupes"][1:])
        for tool, _ in tools:
            runs = figures[tool][1:]
            wall = statistics.median(f[0] for f in runs)
            rss = max(f[3] for f in runs)
            per_path = "%d" % (rss * 1024 / paths) if tool.startswith("kelvane") else ""
            print("| %s at %s%s | %s | %.2f | %.2f | %.2f | %.1f | %s | %.2f |" % (
                name, min_size, ", cold" if args.cold else "", tool, wall, statistics.median(f[1] for f in runs),
                statistics.median(f[2] for f in runs), rss / 1024, per_path, wall / jdupes_wall))
        hashes = []
        for _, command in tools[:2 if args.landed else 1]:
            hashes.append(output_digest(command, scratch, env))
        if args.landed:
            print("\n%s at %s: output and log %s those of the landed main\n" %
                  (name, min_size, "byte for byte" if hashes[0] == hashes[1] else "NOT"))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
