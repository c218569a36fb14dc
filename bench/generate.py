#!/usr/bin/python3
"""Writes a seeded, repeatable fixture tree for the benchmark, and beside it
answer.json: every set of identical files of at least MIN_SIZE bytes.

    generate.py KIND DEST [--seed N] [--scale F] [--min-size N]

KIND is mixed, bigdup, deep, samesize, family, body, links, ident0, ident100,
ident1m, half64k, half1m, diff4k, pairs4k, end64k, end1m, frames, offsets,
linkmix, deep0e, photos or flat. Contents are slices of one random pool,
written in large chunks, so gigabytes take seconds."""
import argparse
import hashlib
import json
import os
import random

MIN_SIZE = 1000000
POOL_SIZE = 16 << 20


class Tree:
    def __init__(self, dest, seed):
        self.dest = dest
        self.rng = random.Random(seed)
        self.pool = self.rng.randbytes(POOL_SIZE)
        self.files = {}  # relative path -> (size, digest of the content)
        self.next_key = 0

    def new_key(self):
        self.next_key += 1
        return self.next_key

    def content(self, size, key, tweak=None):
        """size bytes for key; equal keys and sizes give equal bytes. tweak
        flips one byte ("first" block or "last" byte) of the same content."""
        offset = (key * 7919 * 4099) % POOL_SIZE
        out = bytearray()
        while len(out) < size:
            out += self.pool[offset:offset + size - len(out)]
            offset = 0
        if tweak == "first" and size:
            out[min(size - 1, 1000)] ^= 0xFF
        elif tweak == "last" and size:
            out[-1] ^= 0xFF
        elif isinstance(tweak, tuple):
            # (where, value): the bytes at where become value's.
            where, value = tweak
            out[where:where + 8] = value.to_bytes(8, "little")
        return out

    def write(self, rel, size, key, tweak=None):
        path = os.path.join(self.dest, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        content = self.content(size, key, tweak)
        with open(path, "wb") as f:
            f.write(content)
        # Small files of different keys can still hold the same bytes.
        self.files[rel] = (size, hashlib.sha256(content).hexdigest())

    def answer(self, min_size):
        sets = {}
        for rel, (size, *key) in self.files.items():
            if size >= min_size:
                sets.setdefault((size, *key), []).append(rel)
        return sorted(sorted(s) for s in sets.values() if len(s) > 1)


def directories(tree, count, max_depth):
    dirs = [""]
    while len(dirs) < count:
        parent = tree.rng.choice(dirs)
        if parent.count("/") + 1 >= max_depth:
            continue
        dirs.append(os.path.join(parent, "d%05d" % len(dirs)))
    return dirs


def copies(tree, dirs, count, low, high, share):
    """count large files; about share of them copies in sets of 2 to 5."""
    written = 0
    while written < count:
        size = tree.rng.randint(low, high)
        key = tree.new_key()
        # A set of 2 to 5 holds 3.5 files on average.
        n = tree.rng.randint(2, 5) if tree.rng.random() < share / (3.5 - 2.5 * share) else 1
        for _ in range(n):
            tree.write(os.path.join(tree.rng.choice(dirs), "big%05d.bin" % len(tree.files)), size, key)
            written += 1


def mixed(tree, scale):
    dirs = directories(tree, int(3000 * scale), 8)
    for i in range(int(29000 * scale)):
        tree.write(os.path.join(tree.rng.choice(dirs), "f%06d.dat" % i), tree.rng.randint(0, 64 << 10),
                   tree.new_key())
    copies(tree, dirs, int(540 * scale), 1 << 20, 8 << 20, 0.4)
    # Same sizes, different bytes: early in the file, and only in its last byte.
    for tweak in ("first", "last"):
        for i in range(int(30 * scale)):
            size = tree.rng.randint(1 << 20, 8 << 20)
            key = tree.new_key()
            tree.write(os.path.join(tree.rng.choice(dirs), "tw%s%03da.bin" % (tweak, i)), size, key)
            tree.write(os.path.join(tree.rng.choice(dirs), "tw%s%03db.bin" % (tweak, i)), size, key, tweak)


def bigdup(tree, scale):
    dirs = directories(tree, 10, 3)
    count = max(4, int(40 * scale))
    written = 0
    while written < count:
        size = tree.rng.randint(32 << 20, 128 << 20)
        key = tree.new_key()
        n = tree.rng.choice((1, 1, 2, 3))
        for _ in range(n):
            tree.write(os.path.join(tree.rng.choice(dirs), "v%03d.img" % written), size, key)
            written += 1


def deep(tree, scale):
    dirs = directories(tree, int(20000 * scale), 12)
    for i in range(int(200000 * scale)):
        tree.write(os.path.join(tree.rng.choice(dirs), "t%06d" % i), tree.rng.randint(0, 512), tree.new_key())
    for i in range(25):
        size = tree.rng.randint(1 << 20, 4 << 20)
        key = tree.new_key()
        for copy in "ab":
            tree.write(os.path.join(tree.rng.choice(dirs), "large%02d%s.bin" % (i, copy)), size, key)


def same_size(tree, dirs, count, size, name, pairs, pair_name):
    """count different files of one size, and pairs of identical ones."""
    for i in range(count):
        tree.write(os.path.join(tree.rng.choice(dirs), name % i), size, tree.new_key())
    for i in range(pairs):
        key = tree.new_key()
        for copy in "ab":
            tree.write(os.path.join(tree.rng.choice(dirs), pair_name % (i, copy)), size, key)


def samesize(tree, scale):
    same_size(tree, directories(tree, 20, 3), int(300 * scale), 2000000, "s%04d.bin", 10, "pair%02d%s.bin")


def family(tree, scale):
    """Files of one size that differ from their first bytes, and a few
    identical pairs among them."""
    same_size(tree, directories(tree, 50, 3), int(2500 * scale), 1000000, "part%05d.bin", 5, "twin%02d%s.bin")


def body(tree, scale):
    """Files of one size that share one body: most differ only in their last
    bytes, some in the middle, and a few are identical pairs."""
    dirs = directories(tree, 10, 2)
    size = 16000000
    key = tree.new_key()
    for i in range(int(90 * scale)):
        tree.write(os.path.join(tree.rng.choice(dirs), "end%03d.img" % i), size, key, (size - 8, i + 1))
    for i in range(int(10 * scale)):
        tree.write(os.path.join(tree.rng.choice(dirs), "mid%03d.img" % i), size, key, (size // 2, i + 1))
    for i in range(3):
        for copy in "ab":
            tree.write(os.path.join(tree.rng.choice(dirs), "same%02d%s.img" % (i, copy)), size, key,
                       (size - 8, 1000 + i))


def links(tree, scale):
    """A backup's shape: many names (hard links) of one file, beside a few
    ordinary copies."""
    dirs = directories(tree, 20, 2)
    first = os.path.join(dirs[0], "kept.bin")
    tree.write(first, 1000000, tree.new_key())
    for i in range(int(2000 * scale)):
        rel = os.path.join(tree.rng.choice(dirs), "link%05d.bin" % i)
        os.makedirs(os.path.dirname(os.path.join(tree.dest, rel)), exist_ok=True)
        os.link(os.path.join(tree.dest, first), os.path.join(tree.dest, rel))
        # Names of one file are no copies of each other, to any of the tools.
        tree.files[rel] = (1000000, "link", i)
    same_size(tree, dirs, 10, 2000000, "other%02d.bin", 3, "copy%02d%s.bin")


def one_dir(tree, count, size, content, name="f%05d.bin"):
    """count files of one size in one directory, their names in walk order;
    content(i) gives the key (and tweak) of the i-th."""
    for i in range(count):
        key, tweak = content(i)
        tree.write(name % i, size, key, tweak)


def identical(tree, count, size):
    key = tree.new_key()
    one_dir(tree, count, size, lambda i: (key, None))


def ident0(tree, scale):
    """A group of empty files, all copies of each other."""
    identical(tree, int(20000 * scale), 0)


def ident100(tree, scale):
    identical(tree, int(20000 * scale), 100)


def ident1m(tree, scale):
    identical(tree, int(2000 * scale), 1000000)


def half_copies(tree, count, size):
    """Every other file a copy of one file, the others all different."""
    key = tree.new_key()
    one_dir(tree, count, size, lambda i: (key if i % 2 == 0 else tree.new_key(), None))


def half64k(tree, scale):
    half_copies(tree, int(8000 * scale), 64 << 10)


def half1m(tree, scale):
    half_copies(tree, int(2000 * scale), 1000000)


def diff4k(tree, scale):
    """Many different files of one size."""
    one_dir(tree, int(20000 * scale), 4096, lambda i: (tree.new_key(), None))


def pairs4k(tree, scale):
    """Many pairs of one size, each pair's files apart in the walk."""
    count = int(10000 * scale)
    keys = [tree.new_key() for _ in range(count)]
    one_dir(tree, 2 * count, 4096, lambda i: (keys[i % count], None))


def end64k(tree, scale):
    """Files of one size that share all but their last bytes."""
    key = tree.new_key()
    size = 64 << 10
    one_dir(tree, int(12000 * scale), size, lambda i: (key, (size - 8, i + 1)))


def end1m(tree, scale):
    """Files of a mebibyte, half of them copies of one file, half differing
    from it in their last bytes alone."""
    key = tree.new_key()
    size = 1 << 20
    one_dir(tree, int(1000 * scale), size, lambda i: (key, None if i % 2 == 0 else (size - 8, i + 1)))


def frames(tree, scale):
    """An image sequence: frames of one size, each with a header of its own
    before a body that most of them share."""
    key = tree.new_key()
    one_dir(tree, int(3000 * scale), 256 << 10, lambda i: (key, (16, i + 1)), "frame%05d.raw")


def offsets(tree, scale):
    """Files of one size that share one body and part from it at offsets
    spread over its length."""
    key = tree.new_key()
    size = 4 << 20
    one_dir(tree, int(2000 * scale), size, lambda i: (key, (tree.rng.randrange(0, size - 8), i + 1)))


def linkmix(tree, scale):
    """Names of one file, copies of it, and names of another, mixed."""
    count = int(3000 * scale)
    key = tree.new_key()
    tree.write("first.bin", 100000, key)
    tree.write("second.bin", 100000, tree.new_key())
    for i in range(count):
        for kind in ("a", "b", "c"):
            rel = "%s%05d.bin" % (kind, i)
            if kind == "b":
                tree.write(rel, 100000, key)
                continue
            os.link(os.path.join(tree.dest, "first.bin" if kind == "a" else "second.bin"), os.path.join(tree.dest, rel))
            tree.files[rel] = (100000, "link", kind, i)


def deep0e(tree, scale):
    """The deep tree's shape at minimal size 0, a tenth of its files empty."""
    dirs = directories(tree, int(20000 * scale), 12)
    for i in range(int(200000 * scale)):
        size = 0 if tree.rng.random() < 0.1 else tree.rng.randint(1, 1023)
        tree.write(os.path.join(tree.rng.choice(dirs), "t%06d" % i), size, tree.new_key())


def photos(tree, scale):
    """A photo library: folders by year, month and event; sizes spread as
    camera pictures are (8 to 128 KiB here, so that the
    tree fits the page cache), every fifth picture copied once or twice into
    other folders (an import made twice, a backup folder)."""
    rng = tree.rng
    folders = ["%d/%02d/event%02d" % (2008 + y, m, e) for y in range(16) for m in range(1, 13) for e in range(5)]
    count = int(100000 * scale)
    made = 0
    while made < count:
        folder = rng.choice(folders)
        size = int(2 ** rng.uniform(13, 17))
        key = tree.new_key()
        name = "IMG_%05d.JPG" % made
        tree.write(os.path.join(folder, name), size, key)
        made += 1
        if made < count and rng.random() < 0.2:
            for copy in range(rng.choice((1, 1, 2))):
                if made >= count:
                    break
                other = rng.choice(folders) if copy else "backup/" + folder
                tree.write(os.path.join(other, "copy%d_%s" % (copy, name)), size, key)
                made += 1


def flat(tree, scale):
    """One directory of many small files, one in ten a copy of another."""
    rng = tree.rng
    count = int(200000 * scale)
    made = []
    for i in range(count):
        if made and rng.random() < 0.1:
            size, key = rng.choice(made)
        else:
            size, key = rng.randint(0, 20000), tree.new_key()
            made.append((size, key))
        tree.write("file%06d.dat" % i, size, key)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kind", choices=["mixed", "bigdup", "deep", "samesize", "family", "body", "links", "ident0",
                                         "ident100", "ident1m", "half64k", "half1m", "diff4k", "pairs4k", "end64k",
                                         "end1m", "frames", "offsets", "linkmix", "deep0e", "photos", "flat"])
    parser.add_argument("dest")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--min-size", type=int, default=MIN_SIZE)
    args = parser.parse_args()
    os.makedirs(args.dest, exist_ok=False)
    tree = Tree(os.path.join(args.dest, "tree"), args.seed)
    os.makedirs(tree.dest)
    globals()[args.kind](tree, args.scale)
    with open(os.path.join(args.dest, "answer.json"), "w") as f:
        json.dump({"kind": args.kind, "seed": args.seed, "files": len(tree.files), "sets": tree.answer(args.min_size),
                   "min_size": args.min_size}, f)


if __name__ == "__main__":
    main()
