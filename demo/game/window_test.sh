#!/usr/bin/env bash
# The demo game in its window on the display CTest gives it: it shows what it was started with,
# closes with 0 when asked to and, asked to crash, writes its last lines and ends with 1.
# Usage: window_test.sh GAME SCHEMA SCREENSHOT
set -euo pipefail
game=$1 schema=$2 shot=$3
tmp=$(mktemp -d)
pid=
finish() {
  [[ -z $pid ]] || kill "$pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap finish EXIT
fail() {
  echo "FAILED: $*" >&2
  cat "$tmp/game.log" >&2 2>/dev/null || true
  exit 1
}

mkdir -p "$tmp/install/game" "$tmp/control"
cp "$game" "$tmp/install/game/Tamberlyn.exe"
cp "$schema" "$tmp/install/game/settings_schema.json"
printf '{"version": "1.0.0", "proto_ver": 3}\n' >"$tmp/install/version.json"
printf '[graphics]\nquality="low"\n' >"$tmp/install/game/settings.cfg"

# Starts the game and waits for its report; answers nothing, sets pid.
start() {
  rm -f "$tmp/control/demo-game.json"
  (cd "$tmp/install/game" && TAMBERLYN_DEMO_CONTROL="$tmp/control" TAMBERLYN_SERVER=127.0.0.1:7777 \
    exec ./Tamberlyn.exe --log-file "$tmp/game.log") &
  pid=$!
  for _ in $(seq 100); do
    [[ -f $tmp/control/demo-game.json ]] && return 0
    sleep 0.1
  done
  fail "the game did not report"
}
# Asks for a request and sets code to the game's exit code.
finish_with() {
  touch "$tmp/control/$1.request"
  code=0
  wait "$pid" || code=$?
  pid=
}

start
report=$(cat "$tmp/control/demo-game.json")
grep -q '"window": true' <<<"$report" || fail "no window: $report"
grep -q '"server": "127.0.0.1:7777"' <<<"$report" || fail "wrong server: $report"
grep -q '"graphics/quality": "low"' <<<"$report" || fail "settings.cfg not read: $report"
sleep 1
if command -v import >/dev/null; then import -window root "$shot" || true; fi
finish_with quit
[[ $code == 0 ]] || fail "closing did not end with 0"
grep -q '^closed cleanly$' "$tmp/game.log" || fail "no clean end in the log"

start
finish_with crash
[[ $code == 1 ]] || fail "the crash did not end with 1"
[[ $(tail -n 1 "$tmp/game.log") == "ERROR: the demo game crashed on purpose (exit code 1)" ]] ||
  fail "the crash's last line is missing"
echo "demo game window: shown, closed with 0, crashed with 1"
