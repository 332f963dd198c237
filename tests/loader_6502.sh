#!/bin/sh
# The reader over a read function on a 6502 (cc65, run under sim65):
#  1. the installed header compiled by cc65 one part at a time, as a loader
#     builds it once: the code of each part, and the budget of the walk and
#     lookup over a read function (1024 bytes);
#  2. the banked loader of examples/loader built for sim65 and for the build
#     machine, run on images this build's packer made, larger than 64 KiB,
#     read a 16 KiB bank at a time: the same lines, the same exit status, the
#     CRC-32 of the entry's PRG and CHR areas equal to the packer's, and the
#     stops of damaged images;
#  3. the cycles of the lookup of the last of 200 entries (budget 2,000,000).
# usage: loader_6502.sh SOURCE_DIR BUILD_DIR PACKER CC
# Exits 77 (skipped) when cc65 or sim65 is missing, unless
# DUDOZIVO_REQUIRE_CROSS=1 is set, as CI has it.
set -eu
src=$1 build=$2 packer=$3 host_cc=$4
code_budget=1024
cycle_budget=2000000

. "$(dirname "$0")/cross_kit.sh"
require_tools cc65 cc65 ca65 cl65 od65 sim65
install_kit 6502
cd "$work"

# c65 FLAGS SOURCE NAME: NAME.o from SOURCE for sim6502 (cl65 would leave
# the object beside the source).
c65() {
  cc65 -t sim6502 $1 -I"$work/kit/include" "$2" -o "$3.s"
  ca65 -t sim6502 "$3.s" -o "$3.o"
}
code_size() { od65 --dump-segsize "$1" | awk '$1 == "CODE:" { print $2; found = 1 } END { if (!found) print 0 }'; }

# --- 1. the header's parts --------------------------------------------------
# -O: the reader is built for size; the loader's own code below for speed.
for part in READ MAPPED TEXT; do
  printf '#define DUDOZIVO_DEFINE_%s\n#include <dudozivo/reader.h>\n' "$part" > "part-$part.c"
  c65 -O "part-$part.c" "part-$part"
done
# A file that sees declarations only compiles to no code at all.
printf '#define DUDOZIVO_DECLARE\n#include <dudozivo/reader.h>\n' > declared.c
c65 -O declared.c declared
read_size=$(code_size part-READ.o)
echo "6502, cc65 -O: walk + lookup over a read function $read_size bytes; the reader in memory" \
  "$(code_size part-MAPPED.o); the stop texts $(code_size part-TEXT.o); a file with declarations only" \
  "$(code_size declared.o)"
if [ "$(code_size declared.o)" -ne 0 ]; then
  echo "a file that includes reader.h with DUDOZIVO_DECLARE compiles to code" >&2
  exit 1
fi
if [ "$read_size" -gt "$code_budget" ]; then
  echo "walk + lookup over a read function take $read_size bytes of 6502 code, more than $code_budget" >&2
  exit 1
fi

# --- 2. the banked loader, on the 6502 and on the build machine ---------------
c65 -O "$example/reader_once.c" reader_once
c65 "-Oirs -Cl" "$example/window.c" window
c65 "-Oirs -Cl" "$example/banked.c" banked
cl65 -t sim6502 banked.o window.o reader_once.o -o banked.prg
"$host_cc" -std=c89 -O2 -Wall -Wextra -Wpedantic -Werror -I"$work/kit/include" \
  "$example/banked.c" "$example/window.c" "$example/reader_once.c" -o banked-host

export LC_ALL=C
printf 'BOOT CODE' > base.bin  # 9 bytes: entries off a multiple of 4
# An iNES image of 2 PRG and 1 CHR units, a file that spans two banks, and
# 198 small ones: 200 entries in 80973 bytes.
{ printf 'NES\032\002\001'; awk 'BEGIN { for (i = 0; i < 10 + 40960; ++i) printf "%c", i < 10 ? 0 : (i * 7 + 3) % 256 }'; } > game.nes
awk 'BEGIN { for (i = 0; i < 30001; ++i) printf "%c", (i * 13) % 251 }' > music.bin
k=0
while [ $k -lt 197 ]; do
  n=$(printf '%03d' $k)
  awk -v n=$((1 + k % 7)) 'BEGIN { for (i = 0; i < n; ++i) printf "x" }' > "f$n.txt"
  k=$((k + 1))
done
printf 'the last one\n' > last.bin
"$packer" -c -b base.bin -o cart.bin game.nes music.bin f*.txt last.bin > packer.out
length=$(wc -c < cart.bin)
[ "$length" -gt 65536 ] || { echo "the image is only $length bytes long" >&2; exit 1; }
sums=$(awk '$2 == "game" && $3 == "nes" { print $4, $5 }' packer.out)

# run NAME ARGS...: the loader on both machines, the same lines and status;
# leaves the lines in NAME.out and the status in $status.
run() {
  name=$1
  shift
  status=0
  sim65 banked.prg "$@" > "$name.out" || status=$?
  host_status=0
  ./banked-host "$@" > "$name.host" || host_status=$?
  if ! cmp -s "$name.out" "$name.host" || [ $status -ne $host_status ]; then
    echo "$name: the 6502 (status $status) and the build machine (status $host_status) differ:" >&2
    diff "$name.out" "$name.host" >&2 || true
    exit 1
  fi
}
# expect NAME STATUS LINE...: NAME.out holds every LINE, the run gave STATUS.
expect() {
  name=$1 want=$2
  shift 2
  for line in "$@"; do
    grep -qxF "$line" "$name.out" || { echo "$name: no line \"$line\" in:" >&2; cat "$name.out" >&2; exit 1; }
  done
  [ "$status" -eq "$want" ] || { echo "$name: status $status, not $want" >&2; exit 1; }
}

run whole 9 cart.bin game nes
expect whole 0 "entry 9: game.nes, 40976 bytes" "entry 41029: music.bin, 30001 bytes" \
  "entry 80869: last.bin, 13 bytes" "200 entries, chain ends at 80929: end record" \
  "found game.nes: 40976 bytes at 53" "$sums"
[ "$(grep -c '^entry ' whole.out)" -eq 200 ]
run last 9 cart.bin last bin
expect last 0 "found last.bin: 13 bytes at 80913"
run missing 9 cart.bin last BIN
expect missing 1 "no entry last.BIN (end record at 80929)"

# Damaged images (od and dd are POSIX): the magic of the entry at 71077
# (f000.txt) gone, and the size of music.bin grown past the end.
cp cart.bin magic.bin
printf '\000' | dd of=magic.bin bs=1 seek=71077 conv=notrunc 2>/dev/null
run magic 9 magic.bin last bin
expect magic 1 "2 entries, chain ends at 71077: unknown magic number" \
  "no entry last.bin (unknown magic number at 71077)"
cp cart.bin size.bin
printf '\001' | dd of=size.bin bs=1 seek=$((41029 + 43)) conv=notrunc 2>/dev/null
run size 9 size.bin game nes
expect size 1 "1 entries, chain ends at 41029: entry reaches past the end of the image" \
  "found game.nes: 40976 bytes at 53" "$sums"
# Cut inside the last entry's data.
head -c 80920 cart.bin > cut.bin
run cut 9 cut.bin f196 txt
expect cut 1 "199 entries, chain ends at 80869: entry reaches past the end of the image"

# --- 3. cycles ----------------------------------------------------------------
# The lookup alone: the run that looks up the last entry, less the run that
# starts at the end of the image and so looks up nothing (the program's own
# start, the file's length and the line it prints).
cycles() { sim65 -c banked.prg -f "$@" | awk '$2 == "cycles" { print $1 }'; }
lookup=$(( $(cycles 9 cart.bin last bin) - $(cycles "$length" cart.bin last bin) ))
echo "6502 under sim65: the lookup of the last of 200 entries through 16 KiB banks takes $lookup cycles"
if [ "$lookup" -gt "$cycle_budget" ]; then
  echo "the lookup takes $lookup cycles, more than $cycle_budget" >&2
  exit 1
fi
echo "banked loader on the 6502 under sim65: the same walk, lookups, sums and stops as on the build machine"
