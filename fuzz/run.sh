#!/usr/bin/env bash
# Runs every fuzz target for SECONDS seconds, all of them at once, each from
# its seed corpus in fuzz/corpus/<target>/. What a run finds goes to a
# scratch directory, never into the repository: new corpus entries, and for
# a failure the input that caused it (crash-*, leak-*, timeout-*).
#
#   fuzz/run.sh SECONDS [BUILD_DIR]
#
# BUILD_DIR (default build-fuzz) is configured from the preset fuzz (clang++,
# -DDUDOZIVO_FUZZ=ON) when it has no build yet, and brought up to date.
# Prints the executions per target; exits 1 when any target found a fault.
set -euo pipefail

seconds=${1:?usage: fuzz/run.sh SECONDS [BUILD_DIR]}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${2:-$root/build-fuzz}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" --preset fuzz -B "$build" >/dev/null
fi

targets=()
for src in "$here"/fuzz_*.cpp; do
  targets+=("$(basename "$src" .cpp)")
done
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >/dev/null

# Per-target options: the largest input tried. The ROM target needs room
# for a header and a few areas of 8 and 16 KiB.
max_len() {
  case "$1" in
    fuzz_rom_checksums) echo 65536 ;;
    *) echo 4096 ;;
  esac
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/dudozivo-fuzz-XXXXXX")
pids=()
for t in "${targets[@]}"; do
  exe=$(find "$build" -type f -name "$t" -perm -u+x | head -n 1)
  [ -n "$exe" ] || { echo "fuzz target $t not built in $build" >&2; exit 1; }
  mkdir -p "$scratch/$t/corpus"
  "$exe" -max_total_time="$seconds" -timeout=10 -max_len="$(max_len "$t")" -print_final_stats=1 \
    -artifact_prefix="$scratch/$t/" "$scratch/$t/corpus" "$here/corpus/${t#fuzz_}" \
    >"$scratch/$t/log" 2>&1 &
  pids+=($!)
done

failed=0
passed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  status=0
  wait "${pids[$i]}" || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/$t/log" | tail -n 1)
  found=$(find "$scratch/$t/corpus" -type f | wc -l)
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
    printf '%-22s ok     %10s executions in %ss, %s new corpus entries\n' "$t" "${execs:-?}" "$seconds" "$found"
  else
    failed=$((failed + 1))
    printf '%-22s FAILED (status %s) after %s executions; its log:\n' "$t" "$status" "${execs:-?}"
    sed -n '/ERROR\|property violated\|deadly signal/,$p' "$scratch/$t/log" | head -n 60
    ls "$scratch/$t"/crash-* "$scratch/$t"/leak-* "$scratch/$t"/timeout-* "$scratch/$t"/oom-* 2>/dev/null || true
  fi
done

echo "fuzz: $passed passed, $failed failed"
if [ "$failed" -ne 0 ]; then
  echo "fuzzing found faults; inputs and logs kept in $scratch" >&2
  exit 1
fi
rm -rf "$scratch"
