#!/usr/bin/env bash
# make demo: the launcher's main job against the demo releases. Serves build/demo/publish with
# tamberlyn-release on loopback, publishes release 1.0.0 there, copies the launcher into a fresh
# install folder (build/demo/install) and runs it: in its window when there is a display,
# otherwise in the browser shell, whose address it prints. Closing the launcher (or Ctrl-C) ends
# the demo and stops the server. `make demo-update` serves 1.1.0 instead and restarts the
# launcher.
#
#   scripts/demo.sh [--release VERSION] [--keep-install]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# TL_DEMO_DIR, TL_LAUNCHER and TL_RELEASE_TOOL let the scripted walk run the demo in a folder and
# with programs of its own.
demo=${TL_DEMO_DIR:-$root/build/demo}
publish=$demo/publish
install=$demo/install
run=$demo/run
launcher_exe=${TL_LAUNCHER:-$root/build/TamberlynPatcher}
tool=${TL_RELEASE_TOOL:-$root/build/tamberlyn-release}
export TL_RELEASE_TOOL=$tool
# A command the launcher runs under, e.g. scripts/wine-run.sh for the Windows launcher.
read -r -a runner <<<"${TL_LAUNCHER_RUNNER:-}"
release=1.0.0
keep_install=0

die() {
  echo "make demo: $*" >&2
  exit 1
}

while [[ $# -gt 0 ]]; do
  case $1 in
    --release) release=$2; shift 2 ;;
    --keep-install) keep_install=1; shift ;;
    *) die "unknown option $1" ;;
  esac
done

[[ -x $launcher_exe ]] || die "$launcher_exe is missing; run make build"
[[ -x $tool ]] || die "$tool is missing; run make build"
if [[ -f $run/demo.pid ]] && kill -0 "$(cat "$run/demo.pid")" 2>/dev/null; then
  die "a demo is already running (process $(cat "$run/demo.pid")); close its launcher first"
fi
rm -rf "$run"
mkdir -p "$run" "$publish"
echo $$ >"$run/demo.pid"

server_pid=
launcher_pid=
stop() {
  local pid
  for pid in $launcher_pid $server_pid; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in $launcher_pid $server_pid; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$run"
  [[ -z $server_pid ]] || echo "make demo: stopped the release server"
}
trap stop EXIT
# Ctrl-C or a TERM is how a demo is meant to end, not a failure.
trap 'exit 0' INT TERM

# The server first: the releases name its address, and it picks a free port.
"$tool" serve "$publish" --port 0 >"$run/server.out" 2>&1 &
server_pid=$!
base=
for _ in $(seq 100); do
  base=$(sed -n 's|^serving .* at \(http://[^ ]*\)$|\1|p' "$run/server.out")
  [[ -n $base ]] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
[[ -n $base ]] || { cat "$run/server.out" >&2; die "the release server did not start"; }
base=${base%/}

"$root/demo/publish.sh" build "$publish" "$base"
"$root/demo/publish.sh" switch "$publish" "$release"

if [[ $keep_install == 0 ]]; then rm -rf "$install"; fi
mkdir -p "$install"
# Under its Windows name, as the game is: the launcher takes files ending in .exe for its own and
# would list any other name among the player's files in its folder.
cp "$launcher_exe" "$install/TamberlynPatcher.exe"

export TAMBERLYN_MANIFEST_URL=$base/manifest.json
if [[ -z ${TAMBERLYN_SHELL:-} && -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  export TAMBERLYN_SHELL=browser
fi
cat <<TEXT

  Demo release $release served at $base/ (manifest: $TAMBERLYN_MANIFEST_URL)
  Launcher:  $install/TamberlynPatcher.exe
TEXT
if [[ $release == 1.0.0 ]]; then
  echo "  Next:      make demo-update   serves 1.1.0 and restarts the launcher"
fi
if [[ ${TAMBERLYN_SHELL:-} == browser ]]; then
  cat <<TEXT
  No display: the launcher runs in the browser shell; open the address it prints below.
  The game then runs without a window for ${TAMBERLYN_DEMO_SECONDS:-15} s (TAMBERLYN_DEMO_SECONDS), or until
  quit.request or crash.request appears in ${TAMBERLYN_DEMO_CONTROL:-$install/game}.
TEXT
fi
echo "  Stop:      close the launcher, or Ctrl-C"
echo

while :; do
  rm -f "$run/restart"
  "${runner[@]}" "$install/TamberlynPatcher.exe" &
  launcher_pid=$!
  echo "$launcher_pid" >"$run/launcher.pid"
  status=0
  wait "$launcher_pid" || status=$?
  launcher_pid=
  [[ -f $run/restart ]] || break
  echo "make demo: starting the launcher again (now serving $(cat "$publish/current-version"))"
done
exit "$status"
