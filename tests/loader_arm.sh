#!/bin/sh
# The reader and the example loader on 32-bit ARM:
#  1. freestanding (arm-none-eabi-gcc, -ffreestanding -nostdlib -Os) for an
#     ARM7TDMI in Thumb mode and for a Cortex-M0, warnings as errors: the
#     whole reader, and the example's device side (lookup.c), whose walk
#     and lookup are linked alone to print their code size;
#  2. the example loader cross-built for armhf against the kit installed
#     from this build, run under qemu-arm on an image this build's packer
#     made, and compared with the same loader built for the build machine.
# usage: loader_arm.sh SOURCE_DIR BUILD_DIR PACKER CC
# Exits 77 (skipped) when a cross compiler or qemu-arm is missing, unless
# DUDOZIVO_REQUIRE_CROSS=1 is set, as CI has it.
set -eu
src=$1 build=$2 packer=$3 host_cc=$4

. "$(dirname "$0")/cross_kit.sh"
require_tools "gcc-arm-none-eabi gcc-arm-linux-gnueabihf qemu-user" \
  arm-none-eabi-gcc arm-none-eabi-size arm-linux-gnueabihf-gcc qemu-arm
install_kit arm

# --- 1. freestanding -------------------------------------------------------
strict="-std=c99 -ffreestanding -nostdlib -Os -Wall -Wextra -Wpedantic -Werror"
# Every function of the reader, kept although nothing calls it.
printf '#include <dudozivo/reader.h>\n' > "$work/reader.c"
for cpu in arm7tdmi cortex-m0; do
  flags="$strict -mcpu=$cpu -mthumb -I$work/kit/include"
  arm-none-eabi-gcc $flags -fkeep-inline-functions -c "$work/reader.c" -o "$work/reader-$cpu.o"
  arm-none-eabi-gcc $flags -ffunction-sections -c "$example/lookup.c" -o "$work/lookup-$cpu.o"
  # Walking plus lookup alone: linked from those two entry points, with
  # every section they do not reach dropped.
  arm-none-eabi-gcc $flags -Wl,--gc-sections -Wl,-e,loader_walk -Wl,-u,loader_find \
    "$work/lookup-$cpu.o" -o "$work/walk-lookup-$cpu.elf"
  reader=$(arm-none-eabi-size "$work/reader-$cpu.o" | awk 'NR == 2 { print $1 }')
  walk=$(arm-none-eabi-size "$work/walk-lookup-$cpu.elf" | awk 'NR == 2 { print $1 }')
  all=$(arm-none-eabi-size "$work/lookup-$cpu.o" | awk 'NR == 2 { print $1 }')
  echo "$cpu Thumb -Os: walk + lookup $walk bytes; the whole device side $all; the whole reader $reader"
  # A loader's walk and lookup fit in a small boot block.
  if [ "$walk" -gt 1024 ]; then
    echo "walk + lookup for $cpu take $walk bytes, more than 1024" >&2
    exit 1
  fi
done

# --- 2. armhf under qemu-arm ---------------------------------------------------
arm-linux-gnueabihf-gcc -std=c99 -O2 -Wall -Wextra -Wpedantic -Werror -I"$work/kit/include" \
  "$example/main.c" "$example/lookup.c" -o "$work/loader-armhf"
"$host_cc" -std=c99 -O2 -Wall -Wextra -Wpedantic -Werror -I"$work/kit/include" \
  "$example/main.c" "$example/lookup.c" -o "$work/loader-host"

cd "$work"
printf 'BOOT CODE' > base.bin                         # 9 bytes: entries off a multiple of 4
awk 'BEGIN { for (i = 0; i < 3000; ++i) printf "%c", (i * 7 + 3) % 256 }' > game.nes
printf 'hello, loader\n' > notes.txt
"$packer" -c -b base.bin -o cart.bin game.nes notes.txt > packer.out
expected='entries begin at 9
entry 9: game.nes, 3000 bytes
entry 3053: notes.txt, 14 bytes
2 entries, chain ends at 3113: end record
found notes.txt: 14 bytes at 3097'
for loader in host armhf; do
  if [ $loader = armhf ]; then run="qemu-arm -L /usr/arm-linux-gnueabihf"; else run=""; fi
  $run "./loader-$loader" cart.bin notes txt "notes-$loader.txt" > "$loader.out"
  if [ "$(cat "$loader.out")" != "$expected" ]; then
    echo "the $loader loader printed:" >&2
    cat "$loader.out" >&2
    exit 1
  fi
  cmp notes.txt "notes-$loader.txt"
  $run "./loader-$loader" -b 9 cart.bin game nes "game-$loader.nes" > /dev/null
  cmp game.nes "game-$loader.nes"
done
# The first entry's magic gone: a search for the first whole chain alone
# would list notes.txt as a whole image from 3053; the loader names the
# damage, lists from the first entry up to it, and fails.
cp cart.bin damaged.bin
printf '\000' | dd of=damaged.bin bs=1 seek=9 conv=notrunc 2>/dev/null
expected='the image is damaged: its chain breaks before 3053
entries begin at 9
0 entries, chain ends at 9: unknown magic number
no entry notes.txt'
for loader in host armhf; do
  if [ $loader = armhf ]; then run="qemu-arm -L /usr/arm-linux-gnueabihf"; else run=""; fi
  status=0
  $run "./loader-$loader" damaged.bin notes txt > "damaged-$loader.out" || status=$?
  if [ "$(cat "damaged-$loader.out")" != "$expected" ] || [ $status -ne 1 ]; then
    echo "the $loader loader, on a damaged image, printed (status $status):" >&2
    cat "damaged-$loader.out" >&2
    exit 1
  fi
done
echo "armhf loader under qemu-arm: the same walk, lookup and bytes as on the build machine"
