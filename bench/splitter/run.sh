#!/usr/bin/env bash
# bench/splitter/run.sh [COUNT...]: sparse trees of COUNT files (default 10000 100000 1000000) made
# with truncate; for medium sizes of 650, 4400 and 22000 MB: our catalog build and layout timed apart,
# peak memory, and the media count beside dirsplit -S, fpart and the lower bound ceil(total/size).
# Times of fpart are end to end (it crawls the tree itself); ours are catalog build + layout; walk_s is
# a bare listing of the tree through the file API, the floor under our catalog build; ours_cpu is the
# CPU time of our catalog build + layout (on a shared machine, wall time swings with the load).
# ZV_BENCH_ROUNDS=R repeats ours and fpart in turn R times (default 1). Goals on 1 000 000 files: peak
# at most 200 MiB, and at least 1.0 of fpart at 22000 MB.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=$root/build/release/bench/splitter/bench_splitter
[ -x "$bin" ] || { echo "build first: bash tools/build release" >&2; exit 1; }
work=${ZV_BENCH_DIR:-${TMPDIR:-/tmp}/zv-bench-splitter}
counts=${*:-10000 100000 1000000}
splits="650 4400 22000"
method=${ZV_BENCH_METHOD:-0}
mkdir -p "$work"

rounds=${ZV_BENCH_ROUNDS:-1}
printf '%-8s %-6s | %9s %7s %8s %8s %8s %8s %8s | %6s %8s %8s %6s | %7s %7s\n' files split entries walk_s catalog_s \
  layout_s ours_s ours_cpu peak_MiB ours dirsplit fpart bound fpart_s vs_fpart
for n in $counts; do
 for round in $(seq "$rounds"); do
  tree=$work/machine/drives/D/tree$n
  if [ ! -f "$work/list$n.txt" ]; then
    rm -rf "$tree" "$work/sizes$n"
    python3 "$here/gen.py" "$n" "$tree" "$work/list$n.txt" "$work/sizes$n"
    for f in "$work/sizes$n"/*; do xargs -0 -a "$f" truncate -s "$(basename "$f")"; done
  fi
  mkdir -p "$work/machine"
  cat > "$work/machine/machine.xml" <<XML
<machine>
  <windows major="6" minor="1" build="7601" sp="1" edition="Professional" arch="x86"/>
  <drive letter="D" kind="fixed" folder="drives/D" fs="NTFS" label="DATA"/>
</machine>
XML
  find "$tree" >/dev/null  # warm the cache for every tool alike
  total=$(awk '{s+=$1} END {printf "%.0f", s}' "$work/list$n.txt")
  ours=$("$bin" "$work/machine" "D:\\tree$n" "$method" $splits)
  peak=$(echo "$ours" | awk '/^peak_kb/ {printf "%d", $2/1024}')
  walk=$(echo "$ours" | awk '/^walk/ {print $3}')
  for s in $splits; do
    read -r _ entries placed media cat_s lay_s cat_cpu lay_cpu < <(echo "$ours" | awk -v s="$s" '$1==s')
    bound=$(( (total + s*1048576 - 1) / (s*1048576) ))
    ds=$(mktemp -d "$work/ds.XXXX")
    (cd "$ds" && dirsplit -S -s "${s}M" -T "$work/list$n.txt" >/dev/null 2>&1 || true)
    dmedia=$(ls "$ds" | grep -c '^vol_' || true)
    rm -rf "$ds"
    t0=$(date +%s.%N)
    fmedia=$(fpart -s $((s*1048576)) -o /dev/null "$tree" 2>&1 | grep -c '^Part #' || true)
    t1=$(date +%s.%N)
    fpart_s=$(echo "$t1 - $t0" | bc -l)
    ours_s=$(echo "$cat_s + $lay_s" | bc -l)
    ours_cpu=$(echo "$cat_cpu + $lay_cpu" | bc -l)
    ratio=$(echo "$fpart_s / $ours_s" | bc -l)
    [ "$placed" = "$entries" ] || echo "warning: $placed of $entries entries placed" >&2
    [ "$media" -ge "$bound" ] || echo "warning: $media media, under the bound $bound" >&2
    printf '%-8s %-6s | %9s %7.3f %8.3f %8.3f %8.3f %8.3f %8s | %6s %8s %8s %6s | %7.3f %6.2fx\n' "$n" "$s" "$entries" \
      "$walk" "$cat_s" "$lay_s" "$ours_s" "$ours_cpu" "$peak" "$media" "$dmedia" "$fmedia" "$bound" "$fpart_s" "$ratio"
  done
 done
done
echo "load $(cut -d' ' -f1-3 /proc/loadavg); goals on 1000000 files: peak_MiB <= 200, vs_fpart >= 1.0 at 22000"
