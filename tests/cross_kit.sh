# What the tests of other CPUs (loader_arm.sh, loader_6502.sh) share; they
# source it with their arguments set.
#
# require_tools PACKAGES TOOL...: every TOOL on the path, or else a line
# naming what is missing and the Debian PACKAGES that bring it, and exit 77
# (skipped), or 1 with DUDOZIVO_REQUIRE_CROSS=1, as CI has it.
require_tools() {
  packages=$1
  shift
  missing=""
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
  done
  if [ -n "$missing" ]; then
    echo "not installed:$missing (Debian: $packages)"
    [ "${DUDOZIVO_REQUIRE_CROSS:-0}" = 1 ] && exit 1
    exit 77
  fi
}

# install_kit NAME: a work folder $work, removed at exit, with the kit as a
# loader writer has it installed below $work/kit (the reader at
# $work/kit/include/dudozivo/reader.h); $example is examples/loader.
install_kit() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/dudozivo-$1-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  cmake --install "$build" --component development --prefix "$work/kit" >/dev/null
  example=$src/examples/loader
}
