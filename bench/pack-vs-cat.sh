#!/usr/bin/env bash
# Packing against a plain copy of the same bytes.
#
#   bench/pack-vs-cat.sh [path/to/dudozivo]
#
# Makes 200 iNES images of about 1 MiB (PRG count 48, CHR count 32, random
# bytes) and a 64 KiB base in a temporary directory, warms the page cache,
# then alternates five times between
#     cat base.bin roms/*.nes > out
#     dudozivo -b base.bin -o out roms/*.nes
# and prints both median wall times, their ratio and the tool's peak resident
# memory. Exits 1 when the tool takes more than 1.25 times cat or its peak
# memory exceeds the largest input plus 16 MiB. Without an argument it uses
# build/dudozivo or build/src/app/dudozivo of this checkout.
#
# The output is removed, untimed, before every command, so that neither pays
# for emptying what the other left: ext4 starts write-back of a file that was
# emptied and written anew when it is closed (as cat's output is), and
# emptying a file under write-back waits for it, which here cost the next
# command 0.1 to 0.2 s.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-}
if [ -z "$tool" ]; then
  for candidate in "$here/build/dudozivo" "$here/build/src/app/dudozivo"; do
    if [ -x "$candidate" ]; then tool=$candidate; break; fi
  done
fi
if [ -z "$tool" ] || [ ! -x "$tool" ]; then
  echo "pack-vs-cat: no dudozivo executable; build it or pass its path" >&2
  exit 2
fi
tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")

rounds=5
count=200
work=$(mktemp -d "${TMPDIR:-/tmp}/pack-vs-cat.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

mkdir roms
head -c 65536 /dev/urandom > base.bin
header='NES\x1a\x30\x20\0\0\0\0\0\0\0\0\0\0'  # PRG 48 x 16 KiB, CHR 32 x 8 KiB
for i in $(seq -w 1 "$count"); do
  { printf "$header"; head -c $((48 * 16384 + 32 * 8192)) /dev/urandom; } > "roms/rom$i.nes"
done
rom_size=$(stat -c %s roms/rom001.nes)
cat base.bin roms/*.nes > /dev/null  # into the page cache

now_ns() { date +%s%N; }
cat_times=()
tool_times=()
for _ in $(seq "$rounds"); do
  rm -f out
  t0=$(now_ns)
  cat base.bin roms/*.nes > out
  t1=$(now_ns)
  rm -f out
  t2=$(now_ns)
  "$tool" -b base.bin -o out roms/*.nes > /dev/null
  t3=$(now_ns)
  cat_times+=($((t1 - t0)))
  tool_times+=($((t3 - t2)))
done

# The image must hold what it should: the base, and per input a 44-byte
# header, the bytes and (here none) fill.
expected=$((65536 + count * (44 + rom_size)))
actual=$(stat -c %s out)
if [ "$actual" -ne "$expected" ]; then
  echo "pack-vs-cat: the image has $actual bytes, expected $expected" >&2
  exit 2
fi

median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
cat_ns=$(median "${cat_times[@]}")
tool_ns=$(median "${tool_times[@]}")

peak_kib=""
if [ -x /usr/bin/time ]; then
  /usr/bin/time -f '%M' -o rss.txt "$tool" -b base.bin -o out roms/*.nes > /dev/null
  peak_kib=$(tail -n 1 rss.txt)
fi

status=0
awk -v c="$cat_ns" -v t="$tool_ns" -v n="$rounds" 'BEGIN {
  printf "cat:      median %.1f ms of %d runs\n", c / 1e6, n
  printf "dudozivo: median %.1f ms of %d runs\n", t / 1e6, n
  printf "ratio:    %.3f (target <= 1.25)\n", t / c
}'
awk -v c="$cat_ns" -v t="$tool_ns" 'BEGIN { exit !(t <= 1.25 * c) }' || status=1
if [ -n "$peak_kib" ]; then
  limit_kib=$(((rom_size + 16 * 1048576) / 1024))
  echo "peak RSS: ${peak_kib} KiB (target <= ${limit_kib} KiB: largest input + 16 MiB)"
  [ "$peak_kib" -le "$limit_kib" ] || status=1
else
  echo "peak RSS: not measured (/usr/bin/time is missing)"
fi
exit "$status"
