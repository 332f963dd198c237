#!/bin/sh
# Runs the page's tests (page_test.mjs) in the system's Chromium:
#   run.sh WEB_DIR DUDOZIVO DUDOZIVO_LIST WORK_DIR
# Without the page's build, Chromium, Node.js or the npm dependency (in
# node_modules beside this script) it reports what is missing and exits 77,
# which CTest counts as skipped; CI sets DUDOZIVO_REQUIRE_WEB, so that there
# a missing piece fails instead.
here=$(cd "$(dirname "$0")" && pwd)
web=$1
chromium=${DUDOZIVO_CHROMIUM:-/usr/bin/chromium}
missing=
if [ ! -f "$web/index.html" ] || [ ! -f "$web/dudozivo-web.js" ]; then
  missing="no build of the page in $web (cmake --preset web && cmake --build --preset web)"
elif ! command -v node >/dev/null 2>&1; then
  missing="no node (Debian: apt-get install nodejs npm)"
elif [ ! -x "$chromium" ]; then
  missing="no Chromium at $chromium (Debian: apt-get install chromium)"
elif [ ! -d "$here/node_modules/puppeteer-core" ]; then
  missing="no puppeteer-core (npm ci --prefix tests/web)"
fi
if [ -n "$missing" ]; then
  echo "page tests skipped: $missing"
  [ -n "${DUDOZIVO_REQUIRE_WEB:-}" ] && exit 1
  exit 77
fi
exec node "$here/page_test.mjs" "$@"
