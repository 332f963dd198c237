#!/usr/bin/env bash
# Packing against a plain copy of the same bytes, on four shapes of work.
#
#   bench/pack-vs-cat.sh [path/to/dudozivo [shape...]]
#
# The shapes (all behind a 64 KiB base):
#   ines    200 iNES images of about 1 MiB (PRG count 48, CHR count 32,
#           random bytes), whose PRG and CHR checksums the tool computes
#   64m     8 inputs of 64 MiB of random bytes
#   sparse  2 sparse inputs of 1.5 GiB (holes only, no disk behind them)
#   small   10,000 inputs of 1000 to 1099 random bytes
# Without shape arguments all four run. For each the script makes the files
# in a temporary directory, warms the page cache, then alternates
#     cat base.bin FILES > out
#     dudozivo -b base.bin -o out FILES
# (five times; three for sparse) and prints both median wall times, their
# ratio and the tool's peak resident memory (/usr/bin/time -f %M). Without
# an argument it uses build/dudozivo or build/src/app/dudozivo of this
# checkout.
#
# Exits 1 when the tool takes more than 1.0 times cat on ines, 64m or
# sparse, more than 2.2 times cat on small (the two opens of the output
# that every input costs make 12 system calls per input to cat's 6, so
# twice cat's time is the floor there; see docs/performance.md), or more than
# 16 MiB of memory on any shape.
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
shift || true
shapes=("$@")
[ ${#shapes[@]} -gt 0 ] || shapes=(ines 64m sparse small)

work=$(mktemp -d "${TMPDIR:-/tmp}/pack-vs-cat.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c 65536 /dev/urandom > base.bin

# Makes the shape's files in directory $1 and prints the number of rounds.
make_shape() {
  mkdir "$1"
  case $1 in
    ines)
      local header='NES\x1a\x30\x20\0\0\0\0\0\0\0\0\0\0'  # PRG 48 x 16 KiB, CHR 32 x 8 KiB
      for i in $(seq -w 1 200); do
        { printf "$header"; head -c $((48 * 16384 + 32 * 8192)) /dev/urandom; } > "ines/rom$i.nes"
      done
      echo 5 ;;
    64m)
      for i in $(seq 1 8); do head -c $((64 << 20)) /dev/urandom > "64m/part$i.bin"; done
      echo 5 ;;
    sparse)
      for i in 1 2; do truncate -s $((3 << 29)) "sparse/hollow$i.bin"; done
      echo 3 ;;
    small)
      # One random stream cut into files of 1000 to 1099 bytes.
      head -c $((10000 * 1100)) /dev/urandom > stream
      awk 'BEGIN { srand(14); for (i = 0; i < 10000; i++) print 1000 + int(rand() * 100) }' > sizes
      local i=0 n
      exec 3< stream
      while read -r n; do
        head -c "$n" <&3 > "small/$(printf 'f%05d.txt' "$i")"
        i=$((i + 1))
      done < sizes
      exec 3<&-
      rm -f stream sizes
      echo 5 ;;
    *) echo "pack-vs-cat: unknown shape $1" >&2; exit 2 ;;
  esac
}

now_ns() { date +%s%N; }
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }

status=0
printf '%-7s %10s %12s %7s %8s %14s\n' shape 'cat ms' 'dudozivo ms' ratio target 'peak RSS KiB'
for shape in "${shapes[@]}"; do
  rounds=$(make_shape "$shape")
  files=("$shape"/*)
  cat base.bin "${files[@]}" > /dev/null  # into the page cache
  cat_times=()
  tool_times=()
  for _ in $(seq "$rounds"); do
    rm -f out
    t0=$(now_ns)
    cat base.bin "${files[@]}" > out
    t1=$(now_ns)
    rm -f out
    t2=$(now_ns)
    "$tool" -b base.bin -o out "${files[@]}" > /dev/null
    t3=$(now_ns)
    cat_times+=($((t1 - t0)))
    tool_times+=($((t3 - t2)))
  done

  # The image must hold what it should: the base, and per input a 44-byte
  # header, the bytes and their fill to a multiple of four.
  expected=$(stat -c %s "${files[@]}" |
             awk '{ total += 44 + $1 + (4 - $1 % 4) % 4 } END { printf "%.0f", total + 65536 }')
  actual=$(stat -c %s out)
  if [ "$actual" -ne "$expected" ]; then
    echo "pack-vs-cat: $shape: the image has $actual bytes, expected $expected" >&2
    exit 2
  fi

  rm -f out
  peak_kib=0
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f '%M' -o rss.txt "$tool" -b base.bin -o out "${files[@]}" > /dev/null
    peak_kib=$(tail -n 1 rss.txt)
  fi
  rm -rf out "$shape"

  target=1.0
  [ "$shape" != small ] || target=2.2
  cat_ns=$(median "${cat_times[@]}")
  tool_ns=$(median "${tool_times[@]}")
  awk -v s="$shape" -v c="$cat_ns" -v t="$tool_ns" -v g="$target" -v m="$peak_kib" \
    'BEGIN { printf "%-7s %10.1f %12.1f %7.3f %8s %14s\n", s, c / 1e6, t / 1e6, t / c, "<= " g, m }'
  awk -v c="$cat_ns" -v t="$tool_ns" -v g="$target" 'BEGIN { exit !(t <= g * c) }' || status=1
  [ "$peak_kib" -le 16384 ] || status=1
done
[ -x /usr/bin/time ] || echo "peak RSS: not measured (/usr/bin/time is missing)"
exit "$status"
