#!/usr/bin/env bash
# Runs one browser test script with Node.js and headless Chromium, or
# reports the test skipped (status 77) when either is missing: a skipped
# test is never a passed one.
#   run.sh TEST_SCRIPT ARGS...      (the script gets ARGS and the chromium path)
# Chromium is $PTSIM_CHROMIUM, or the first of chromium, chromium-browser,
# google-chrome on PATH.
set -u
script=$1
shift
chromium=${PTSIM_CHROMIUM:-}
if [[ -z $chromium ]]; then
  for name in chromium chromium-browser google-chrome; do
    chromium=$(command -v "$name") && break
    chromium=
  done
fi
if [[ -z $chromium || ! -x $chromium ]]; then
  echo "SKIPPED: headless Chromium not found; install it with: apt-get install chromium"
  exit 77
fi
# The DevTools client needs WebSocket: built into Node.js 22, behind a flag in 20.
node_flags=()
if ! command -v node >/dev/null; then
  echo "SKIPPED: Node.js not found; install it with: apt-get install nodejs"
  exit 77
fi
if ! node -e 'process.exit(typeof WebSocket === "function" ? 0 : 1)' 2>/dev/null; then
  node_flags=(--experimental-websocket --no-warnings)
  if ! node "${node_flags[@]}" -e 'process.exit(typeof WebSocket === "function" ? 0 : 1)' 2>/dev/null; then
    echo "SKIPPED: this Node.js has no WebSocket client (Node.js 20 or later is needed)"
    exit 77
  fi
fi
exec node "${node_flags[@]}" "$script" "$@" "$chromium"
