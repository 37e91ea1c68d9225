#!/usr/bin/env bash
# Times bench_zip_extract against `unzip -q` on the same generated archive, alternating runs
# into fresh folders, and prints the medians and their ratio.
# Usage: bench/zip/compare_unzip.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build}
runs=${2:-5}
tool="$build/bench/zip/bench_zip_extract"
work=${TMPDIR:-/tmp}/kanvo-bench-zip
archive="$work/archive.zip"
mkdir -p "$work"
[[ -f $archive ]] || "$tool" --generate "$archive"
echo "archive: $(du -m "$archive" | cut -f1) MB, $(unzip -Z1 "$archive" | wc -l) entries"

time_run() {  # prints elapsed seconds of the command
  local start end
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}

ours=() theirs=()
for ((i = 0; i < runs; i++)); do
  rm -rf "$work/t-ours" "$work/t-unzip"
  sync
  ours+=("$(time_run "$tool" "$archive" "$work/t-ours")")
  rm -rf "$work/t-ours"
  sync
  theirs+=("$(time_run unzip -q "$archive" -d "$work/t-unzip")")
  rm -rf "$work/t-unzip"
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
m_ours=$(median "${ours[@]}")
m_unzip=$(median "${theirs[@]}")
echo "bench_zip_extract runs: ${ours[*]}"
echo "unzip -q runs:          ${theirs[*]}"
echo "median bench_zip_extract ${m_ours}s, median unzip -q ${m_unzip}s, ratio $(awk -v a="$m_ours" -v b="$m_unzip" 'BEGIN { printf "%.2f", a / b }')"
