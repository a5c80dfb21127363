#!/usr/bin/env python3
"""gen.py COUNT TREE LIST SIZES_DIR: plans a tree of COUNT files (folders of about 100 files, three
levels), sizes from a log-normal mix (many small files, some large ones, all under 600 MiB), and
writes the "size path" list and, per distinct size, the NUL-separated paths to make with truncate."""
import math, os, random, sys

count, tree, listing, sizes_dir = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
rng = random.Random(20261212)
cap = 600 * 1048576
by_size = {}
os.makedirs(sizes_dir, exist_ok=True)
with open(listing, "w") as out:
    for i in range(count):
        if rng.random() < 0.8:
            size = rng.lognormvariate(math.log(16 * 1024), 1.5)
        else:
            size = rng.lognormvariate(math.log(20 * 1048576), 1.2)
        # a grid of sizes 2% apart keeps the number of truncate calls small
        size = int(1.02 ** round(math.log(max(size, 1.0), 1.02)))
        size = min(size, cap)
        d = "%s/d%03d/d%03d/d%03d" % (tree, i // 1000000 % 1000, i // 10000 % 100, i // 100 % 100)
        path = "%s/f%06d.dat" % (d, i)
        if i % 100 == 0:
            os.makedirs(d, exist_ok=True)
        by_size.setdefault(size, []).append(path)
        out.write("%d %s\n" % (size, path))
for size, paths in by_size.items():
    with open(os.path.join(sizes_dir, str(size)), "wb") as f:
        f.write(b"\0".join(p.encode() for p in paths) + b"\0")
