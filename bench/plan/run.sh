#!/usr/bin/env bash
# bench/plan/run.sh [COUNT] [SPLIT_MB]: a sparse tree of COUNT files (default 1000000; made with
# bench/splitter/gen.py and truncate), planned over media of SPLIT_MB (default 4400) by the media
# planner (source container, catalog, layout and session-database rows), against fpart making the
# same number of parts over the same tree. One run each after a warm-up listing; prints both times
# and the speed ratio fpart / ours (goal: at least 0.5). Checks that every file has its row and
# that fpart made the parts asked with every file in one of them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=$root/build/release/bench/plan/bench_plan
[ -x "$bin" ] || { echo "build first: bash tools/build release" >&2; exit 1; }
count=${1:-1000000}
split=${2:-4400}
work=${ZV_BENCH_DIR:-${TMPDIR:-/tmp}/zv-bench-plan}
tree=$work/machine/drives/D/tree$count
mkdir -p "$work/machine/drives/C/WINDOWS" "$work/machine/drives/D"
if [ ! -f "$work/list$count.txt" ]; then
  rm -rf "$tree" "$work/sizes$count"
  python3 "$root/bench/splitter/gen.py" "$count" "$tree" "$work/list$count.txt.part" "$work/sizes$count"
  for f in "$work/sizes$count"/*; do xargs -0 -a "$f" truncate -s "$(basename "$f")"; done
  mv "$work/list$count.txt.part" "$work/list$count.txt"
fi
cat > "$work/machine/machine.xml" <<XML
<machine>
  <windows major="6" minor="1" build="7601" sp="1" edition="Professional" arch="x86" folder="C:\\WINDOWS"/>
  <drive letter="C" kind="fixed" folder="drives/C" fs="NTFS" label="SYSTEM"/>
  <drive letter="D" kind="fixed" folder="drives/D" fs="NTFS" label="DATA"/>
</machine>
XML
find "$tree" >/dev/null  # warm the cache for both sides alike

read -r _ ours media rows mediaRows < <("$bin" "$work/machine" "D:\\tree$count" "$split")
[ "$rows" = "$count" ] || { echo "planned $rows file rows for $count files" >&2; exit 1; }
[ "$mediaRows" = "$media" ] || { echo "$mediaRows of $media media have rows" >&2; exit 1; }

out=$work/fpart
rm -rf "$out" && mkdir -p "$out"
t0=$(date +%s.%N)
fpart -n "$media" -o "$out/part" "$tree" >/dev/null 2>&1
t1=$(date +%s.%N)
theirs=$(echo "$t1 - $t0" | bc -l)
parts=$(ls "$out" | wc -l)
listed=$(cat "$out"/part.* | wc -l)
[ "$parts" = "$media" ] || { echo "fpart made $parts parts, $media asked" >&2; exit 1; }
[ "$listed" = "$count" ] || { echo "fpart listed $listed of $count files" >&2; exit 1; }

printf 'plan of %d files over %d media of %d MB\n' "$count" "$media" "$split"
printf '  ours  (container, catalog, layout, %d database rows) %8.3f s\n' "$rows" "$ours"
printf '  fpart (%d parts)                                  %8.3f s\n' "$parts" "$theirs"
printf '  speed ours / fpart %.2f (goal: at least 0.50)\n' "$(echo "$theirs / $ours" | bc -l)"
