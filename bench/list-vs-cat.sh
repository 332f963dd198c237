#!/usr/bin/env bash
# The lister against a plain read of the same image, and its checks at ten
# times the entries.
#
#   bench/list-vs-cat.sh [path/to/dudozivo-list [shape...]]
#
# The shapes:
#   ines   an image of 1,000 iNES entries of 1 MiB (PRG count 48, CHR
#          count 32, random bytes) behind a 64 KiB base, 1 GiB in all:
#              cat img > /dev/null
#              dudozivo-list img                 (the P and C checksums)
#              dudozivo-list --json --check img  (and the CRC of every entry)
#          alternated five times; prints the median wall times, the two
#          ratios to cat and the lister's peak resident memory.
#   names  images of 1,000,000 and of 10,000,000 entries of 4 bytes with
#          names of their own (48 and 480 MB), each checked by
#              dudozivo-list --check img
#          three times; prints the median times, the ratio of the second
#          to the first, and the peak resident memory.
# Without shape arguments both run. The images are made in a temporary
# directory (TMPDIR, else /tmp) and removed at the end; the page cache is
# warmed before timing. Without an argument the script uses
# build/dudozivo-list of this checkout. Set PIN (for instance
# PIN="taskset -c 2,3") to run every command on the same cores.
#
# Exits 1 when the plain listing takes more than 1.0 times cat, the checked
# listing more than 1.15 times cat, 10,000,000 entries more than 12 times
# 1,000,000, or the lister more than 64 MiB at its peak.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-}
if [ -z "$tool" ]; then
  for candidate in "$here/build/dudozivo-list" "$here/build/src/list/dudozivo-list"; do
    if [ -x "$candidate" ]; then tool=$candidate; break; fi
  done
fi
if [ -z "$tool" ] || [ ! -x "$tool" ]; then
  echo "list-vs-cat: no dudozivo-list executable; build it or pass its path" >&2
  exit 2
fi
tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")
shift || true
shapes=("$@")
[ ${#shapes[@]} -gt 0 ] || shapes=(ines names)
pin=${PIN:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/list-vs-cat.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# make_image KIND COUNT PATH: KIND ines or names, as above.
make_image() {
  python3 - "$@" <<'EOF'
import os, struct, sys
kind, count, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
def header(magic, name, ext, size):
    return struct.pack('<I', magic) + name.ljust(32, b'\0') + ext.ljust(4, b'\0') + struct.pack('<I', size)
with open(path, 'wb') as f:
    f.write(os.urandom(65536) if kind == 'ines' else b'b' * 1000)
    chunk = []
    for i in range(count):
        if kind == 'ines':
            data = b'NES\x1a\x30\x20' + b'\0' * 10 + os.urandom(48 * 16384 + 32 * 8192)
            f.write(header(0x04174170, b'rom%04d' % i, b'nes', len(data)) + data + b'\0' * (-len(data) % 4))
        else:
            chunk.append(header(0x04174170, b'f%08d' % i, b'bin', 4) + b'data')
            if len(chunk) == 100000:
                f.write(b''.join(chunk))
                chunk = []
    f.write(b''.join(chunk) + header(0x41700417, b'', b'', 0))
EOF
}

now_ns() { date +%s%N; }
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
# Runs the command, output discarded, and prints its wall time in ns.
timed() {
  local t0 t1
  t0=$(now_ns)
  $pin "$@" > /dev/null 2>&1 || true
  t1=$(now_ns)
  echo $((t1 - t0))
}
peak_kib() {
  if [ -x /usr/bin/time ]; then
    $pin /usr/bin/time -f '%M' -o rss.txt "$@" > /dev/null 2>&1 || true
    tail -n 1 rss.txt
  else
    echo 0
  fi
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
within() { awk -v a="$1" -v b="$2" -v g="$3" 'BEGIN { exit !(a <= g * b) }'; }

status=0
for shape in "${shapes[@]}"; do
  case $shape in
    ines)
      make_image ines 1000 img
      sync  # a file just written is under write-back, which slows reading it
      cat img > /dev/null
      cat_t=() list_t=() check_t=()
      for _ in 1 2 3 4 5; do
        cat_t+=("$(timed cat img)")
        list_t+=("$(timed "$tool" img)")
        check_t+=("$(timed "$tool" --json --check img)")
      done
      c=$(median "${cat_t[@]}") l=$(median "${list_t[@]}") k=$(median "${check_t[@]}")
      rss=$(peak_kib "$tool" --json --check img)
      printf '%-34s %10s %7s %8s %14s\n' 'ines: 1,000 entries of 1 MiB' ms ratio target 'peak RSS KiB'
      awk -v t="$c" 'BEGIN { printf "%-34s %10.1f\n", "  cat img > /dev/null", t / 1e6 }'
      awk -v t="$l" -v r="$(ratio "$l" "$c")" 'BEGIN { printf "%-34s %10.1f %7s %8s\n", "  dudozivo-list img", t / 1e6, r, "<= 1.0" }'
      awk -v t="$k" -v r="$(ratio "$k" "$c")" -v m="$rss" \
        'BEGIN { printf "%-34s %10.1f %7s %8s %14s\n", "  dudozivo-list --json --check img", t / 1e6, r, "<= 1.15", m }'
      within "$l" "$c" 1.0 || status=1
      within "$k" "$c" 1.15 || status=1
      [ "$rss" -le 65536 ] || status=1
      rm -f img ;;
    names)
      make_image names 1000000 small
      make_image names 10000000 large
      sync
      cat small large > /dev/null
      small_t=() large_t=()
      for _ in 1 2 3; do
        small_t+=("$(timed "$tool" --check small)")
        large_t+=("$(timed "$tool" --check large)")
      done
      s=$(median "${small_t[@]}") g=$(median "${large_t[@]}")
      rss_s=$(peak_kib "$tool" --check small)
      rss_g=$(peak_kib "$tool" --check large)
      printf '%-34s %10s %7s %8s %14s\n' 'names: entries of 4 bytes' ms ratio target 'peak RSS KiB'
      awk -v t="$s" -v m="$rss_s" 'BEGIN { printf "%-34s %10.1f %7s %8s %14s\n", "  1,000,000: --check", t / 1e6, "", "", m }'
      awk -v t="$g" -v r="$(ratio "$g" "$s")" -v m="$rss_g" \
        'BEGIN { printf "%-34s %10.1f %7s %8s %14s\n", "  10,000,000: --check", t / 1e6, r, "<= 12", m }'
      within "$g" "$s" 12 || status=1
      [ "$rss_g" -le 65536 ] || status=1
      rm -f small large ;;
    *) echo "list-vs-cat: unknown shape $shape" >&2; exit 2 ;;
  esac
done
[ -x /usr/bin/time ] || echo "peak RSS: not measured (/usr/bin/time is missing)"
exit "$status"
