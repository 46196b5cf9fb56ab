# The pieces the bench scripts share: a loopback nginx, signed releases for the
# launcher, and the timing of a tool or of the launcher through its page. Sourced; each expects
# WORK (its work folder), and measure and launch append to WORK/results. The caller's EXIT trap
# stops what these start (NGINX_UP, LAUNCHER_PID).
# shellcheck shell=bash

NGINX_UP=0
LAUNCHER_PID=

# nginx_conf HTTP_LINES SERVERS: WORK/nginx/nginx.conf with the settings every bench's nginx
# shares, HTTP_LINES added to its http block and SERVERS its server blocks.
nginx_conf() {
  mkdir -p "$WORK/nginx/tmp" "$WORK/www"
  cat >"$WORK/nginx/nginx.conf" <<CONF
daemon on;
worker_processes 2;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 100000;
  client_body_temp_path $WORK/nginx/tmp;
  proxy_temp_path $WORK/nginx/tmp;
  fastcgi_temp_path $WORK/nginx/tmp;
  uwsgi_temp_path $WORK/nginx/tmp;
  scgi_temp_path $WORK/nginx/tmp;
  $1
  $2
}
CONF
}

# start_nginx [HTTP_LINES [SERVER_LINES]]: nginx on a free loopback port serving WORK/www, the
# lines added to its http and server blocks (a log format and an access log, say); sets PORT,
# BASE and NGINX_UP.
start_nginx() {
  for _ in 1 2 3 4 5; do
    PORT=$((20000 + RANDOM % 30000))
    nginx_conf "${1:-}" "server { listen 127.0.0.1:$PORT; root $WORK/www; ${2:-} }"
    if nginx -q -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" 2>/dev/null; then NGINX_UP=1; break; fi
  done
  [ "$NGINX_UP" = 1 ] || { echo "bench: nginx did not start" >&2; exit 1; }
  BASE=http://127.0.0.1:$PORT
}

# signed_release NAME LIST: the files of LIST as a release built and signed by RELEASE with KEY
# into WORK/www/NAME, its blob base the blobs under BASE.
signed_release() {
  local name=$1 list=$2 game=$WORK/game-$1
  # Hard links: the game folder costs no copy of the data.
  python3 - "$list" "$WORK/www/blobs" "$(dirname "$list")" "$game" <<'PY'
import os, sys
lst, blobs, beside, game = sys.argv[1:]
with open(lst) as f:
    next(f)
    for line in f:
        path, _, sha = line.split()
        os.makedirs(os.path.join(game, os.path.dirname(path)), exist_ok=True)
        blob = os.path.join(blobs, sha[:2], sha)
        os.link(blob if os.path.exists(blob) else os.path.join(beside, path),
                os.path.join(game, path))
PY
  "$RELEASE" build --from "$game" --version bench --blob-base "$BASE/blobs" --out "$WORK/pub-$name" \
    --channel bench --released-at 2025-01-01T00:00:00Z >"$WORK/err" 2>&1 &&
    "$RELEASE" sign --allow-readable-key --key "$KEY" "$WORK/pub-$name/manifest.json" >>"$WORK/err" 2>&1 ||
    { echo "bench: the release $name failed: $(tail -c 2000 "$WORK/err")" >&2; exit 1; }
  mkdir -p "$WORK/www/$name"
  mv "$WORK/pub-$name/manifest.json" "$WORK/pub-$name/manifest.json.sig" "$WORK/www/$name/"
  rm -rf "$game" "$WORK/pub-$name"
}

# measure NAME CMD... : runs CMD in a fresh output folder (OUT, else WORK/out); appends "NAME
# seconds peak_KiB" to WORK/results. Timed by the shell's clock, as the launcher is, rather than
# to time's hundredths of a second.
measure() {
  local name=$1 started ended out=${OUT:-$WORK/out}
  shift
  rm -rf "$out"
  mkdir -p "$out"
  started=$EPOCHREALTIME
  (cd "$out" && /usr/bin/time -f "%M" -o "$WORK/time" "$@" >/dev/null 2>"$WORK/err") ||
    { echo "bench: $name failed: $(cat "$WORK/err")" >&2; exit 1; }
  ended=$EPOCHREALTIME
  echo "$name $(python3 -c "print(f'{$ended - $started:.3f}')") $(cat "$WORK/time")" >>"$WORK/results"
}

# launch NAME DIR MANIFEST_URL sync|verify|check EXE: starts EXE, copied into DIR, with the browser
# shell, follows its snapshots on the page's event stream and appends "NAME seconds peak_KiB": for
# sync, from the StartSync call (made once the start-up check has settled in "update") to the phase
# "ready"; for verify, from the VerifyAndRepair call (made once it has settled in "ready") to
# "ready" again; for check, from the process start to the first "ready". The launcher is then
# asked to quit.
launch() {
  local name=$1 dir=$2 url=$3 mode=$4 page="" origin line started ended
  cp "$5" "$dir/TamberlynPatcher"
  rm -f "$WORK/lout"
  mkfifo "$WORK/lout"
  started=$EPOCHREALTIME
  (cd "$dir" && TAMBERLYN_SHELL=browser TAMBERLYN_MANIFEST_URL=$url \
    exec ./TamberlynPatcher >"$WORK/lout" 2>"$WORK/lerr") &
  LAUNCHER_PID=$!
  local out peak
  # The address is read from the launcher's output as it is written, not looked for in a file
  # every few milliseconds, which would add the wait to the time of the first check.
  exec {out}<"$WORK/lout"
  while IFS= read -r -t 30 line <&"$out"; do
    if [[ $line =~ ^browser\ shell:\ open\ (http://[^ ]*)$ ]]; then
      page=${BASH_REMATCH[1]}
      break
    fi
  done
  [ -n "$page" ] || { echo "bench: $name: the launcher did not start: $(cat "$WORK/lerr")" >&2; exit 1; }
  # Whatever else the launcher prints is drained, so that it never waits on a full pipe.
  cat <&"$out" >/dev/null &
  exec {out}<&-
  [[ $page =~ ^(http://[^/]+)/ ]] && origin=${BASH_REMATCH[1]}
  coproc EVENTS { exec curl -sN "${page}__tl/events"; }
  # Bash forgets both once the stream ends.
  local events=${EVENTS[0]} events_pid=$EVENTS_PID
  # The snapshot travels as a JSON text inside the event, its quotes escaped. Matched in the shell
  # itself: a process started per event would take a core's share from the launcher it times.
  local re='\\"phase\\":\\"([a-z_]*)\\"'
  phase_of() { if [[ $1 =~ $re ]]; then phase=${BASH_REMATCH[1]}; else phase=; fi; }
  local phase=starting
  while [ "$phase" = starting ] || [ "$phase" = checking ]; do
    IFS= read -r -t 120 line <&"$events" || { echo "bench: $name: no snapshot" >&2; exit 1; }
    [ -n "$line" ] && phase_of "$line"
    [ -n "$phase" ] || phase=starting
  done
  ended=$EPOCHREALTIME
  if [ "$mode" = sync ] || [ "$mode" = verify ]; then
    local want=update method=StartSync
    [ "$mode" = sync ] || { want=ready; method=VerifyAndRepair; }
    [ "$phase" = "$want" ] ||
      { echo "bench: $name: the check ended in $phase: $(tail -n 5 "$dir/logs/patcher.log")" >&2; exit 1; }
    # The call goes out over a connection the shell opened beforehand: a curl started here would
    # count its own start-up as the launcher's time.
    local host=${origin#http://} body='{"op":"call","method":"'$method'","args":"[]"}' call
    exec {call}<>"/dev/tcp/${host%:*}/${host##*:}"
    started=$EPOCHREALTIME
    printf 'POST %s__tl/call HTTP/1.1\r\nHost: %s\r\nOrigin: %s\r\nContent-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' \
      "${page#"$origin"}" "$host" "$origin" "${#body}" "$body" >&"$call"
    phase=called  # a repair starts from "ready" and ends in it
    while [ "$phase" != ready ]; do
      IFS= read -r -t 600 line <&"$events" || { echo "bench: $name: no end" >&2; exit 1; }
      phase_of "$line"
      case "$phase" in failed | no_space | not_writable | blocked)
        echo "bench: $name: the sync ended in $phase" >&2
        exit 1
        ;;
      esac
      [ -n "$phase" ] || phase=downloading
    done
    ended=$EPOCHREALTIME
    exec {call}<&-
  elif [ "$phase" != ready ]; then
    echo "bench: $name: the check ended in $phase: $(tail -n 5 "$dir/logs/patcher.log")" >&2
    exit 1
  fi
  # The process's peak resident size, as /usr/bin/time reports it for the other rows.
  peak=$(awk '/^VmHWM:/ { print $2 }' "/proc/$LAUNCHER_PID/status")
  kill -TERM "$LAUNCHER_PID"
  wait "$LAUNCHER_PID" || true
  LAUNCHER_PID=
  kill "$events_pid" 2>/dev/null || true
  wait "$events_pid" 2>/dev/null || true
  echo "$name $(python3 -c "print(f'{$ended - $started:.3f}')") $peak" >>"$WORK/results"
}
