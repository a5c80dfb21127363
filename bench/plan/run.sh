#!/usr/bin/env bash
# bench/plan/run.sh [COUNT] [SPLIT_MB]: a sparse tree of COUNT files (default 1000000; made with
# bench/splitter/gen.py and truncate), planned over media of SPLIT_MB (default 4400) by the media
# planner (source container, catalog, layout and session-database rows), against fpart making the
# same number of parts over the same tree. One run each after a warm-up listing; prints both times
# and the speed ratio fpart / ours (goal: at least 0.5). Checks that every file has its row and
# that fpart made the parts asked with every file in one of them.
# bench/plan/run.sh root [COUNT]: the same for a drive whose root holds COUNT files (default
# 200000) in its one folder, planned as the drive's root (one source per entry).
# bench/plan/run.sh list [COUNT]: the same for a source list of COUNT files (default 10000; a tree
# in folders of 100, each file one entry of the list), fpart reading the same list (`-i`).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=$root/build/release/bench/plan/bench_plan
[ -x "$bin" ] || { echo "build first: bash tools/build release" >&2; exit 1; }
mode=tree
case "${1:-}" in root|list) mode=$1; shift ;; esac
case $mode in
  tree) count=${1:-1000000}; split=${2:-4400} ;;
  root) count=${1:-200000}; split=4400 ;;
  list) count=${1:-10000}; split=4400 ;;
esac
work=${ZV_BENCH_DIR:-${TMPDIR:-/tmp}/zv-bench-plan}
mkdir -p "$work/machine/drives/C/WINDOWS" "$work/machine/drives/D" "$work/machine/drives/R"
# Files of 1 KiB made in one process (sparse, as truncate makes them).
make_files() {  # FOLDER COUNT PER_FOLDER: COUNT files, PER_FOLDER to a sub-folder (0: all in FOLDER)
  python3 - "$@" <<'PY'
import os, sys
folder, count, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(count):
    d = os.path.join(folder, "d%05d" % (i // per)) if per else folder
    if per and i % per == 0: os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%07d.dat" % i), "wb") as f: f.truncate(1024)
PY
}
case $mode in
  tree)
    tree=$work/machine/drives/D/tree$count
    if [ ! -f "$work/list$count.txt" ]; then
      rm -rf "$tree" "$work/sizes$count"
      python3 "$root/bench/splitter/gen.py" "$count" "$tree" "$work/list$count.txt.part" "$work/sizes$count"
      for f in "$work/sizes$count"/*; do xargs -0 -a "$f" truncate -s "$(basename "$f")"; done
      mv "$work/list$count.txt.part" "$work/list$count.txt"
    fi
    source="D:\\tree$count"; what="plan of $count files"; fpartInput=("$tree") ;;
  root)
    tree=$work/machine/drives/R
    if [ "$(find "$tree" -maxdepth 1 -type f | wc -l)" != "$count" ]; then
      rm -rf "$tree" && mkdir -p "$tree" && make_files "$tree" "$count" 0
    fi
    source="R:\\"; what="plan of a drive root of $count files in one folder"; fpartInput=("$tree") ;;
  list)
    tree=$work/machine/drives/D/list$count
    if [ ! -f "$work/sources$count.txt" ]; then
      rm -rf "$tree" && mkdir -p "$tree" && make_files "$tree" "$count" 100
      (cd "$tree" && find . -type f | sort | sed 's|^\./||') > "$work/names$count.txt"
      sed "s|^|D:\\\\list$count\\\\|; s|/|\\\\|g" "$work/names$count.txt" > "$work/sources$count.txt"
      sed "s|^|$tree/|" "$work/names$count.txt" > "$work/hostlist$count.txt"
    fi
    source="@$work/sources$count.txt"; what="plan of a source list of $count entries"
    fpartInput=(-i "$work/hostlist$count.txt") ;;
esac
cat > "$work/machine/machine.xml" <<XML
<machine>
  <windows major="6" minor="1" build="7601" sp="1" edition="Professional" arch="x86" folder="C:\\WINDOWS"/>
  <drive letter="C" kind="fixed" folder="drives/C" fs="NTFS" label="SYSTEM"/>
  <drive letter="D" kind="fixed" folder="drives/D" fs="NTFS" label="DATA"/>
  <drive letter="R" kind="fixed" folder="drives/R" fs="NTFS" label="ROOT"/>
</machine>
XML
find "$tree" >/dev/null  # warm the cache for both sides alike

read -r _ ours media rows mediaRows < <("$bin" "$work/machine" "$source" "$split")
[ "$rows" = "$count" ] || { echo "planned $rows file rows for $count files" >&2; exit 1; }
[ "$mediaRows" = "$media" ] || { echo "$mediaRows of $media media have rows" >&2; exit 1; }

out=$work/fpart
rm -rf "$out" && mkdir -p "$out"
t0=$(date +%s.%N)
fpart -n "$media" -o "$out/part" "${fpartInput[@]}" >/dev/null 2>&1
t1=$(date +%s.%N)
theirs=$(echo "$t1 - $t0" | bc -l)
parts=$(ls "$out" | wc -l)
listed=$(cat "$out"/part.* | wc -l)
[ "$parts" = "$media" ] || { echo "fpart made $parts parts, $media asked" >&2; exit 1; }
[ "$listed" = "$count" ] || { echo "fpart listed $listed of $count files" >&2; exit 1; }

printf '%s over %d media of %d MB\n' "$what" "$media" "$split"
printf '  ours  (container, catalog, layout, %d database rows) %8.3f s\n' "$rows" "$ours"
printf '  fpart (%d parts)                                  %8.3f s\n' "$parts" "$theirs"
printf '  speed ours / fpart %.2f (goal: at least 0.50)\n' "$(echo "$theirs / $ours" | bc -l)"
