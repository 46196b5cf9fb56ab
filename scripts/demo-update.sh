#!/usr/bin/env bash
# make demo-update: serves the demo's release 1.1.0 in place of 1.0.0. A running demo gets its
# launcher restarted (the page offers no new check while the game is ready to play); without one,
# the demo starts again on the existing install folder.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
demo=${TL_DEMO_DIR:-$root/build/demo}
run=$demo/run
publish=$demo/publish
release=${DEMO_UPDATE_RELEASE:-1.1.0}

if [[ -f $run/demo.pid ]] && kill -0 "$(cat "$run/demo.pid")" 2>/dev/null; then
  "$root/demo/publish.sh" switch "$publish" "$release"
  touch "$run/restart"
  if [[ -f $run/launcher.pid ]]; then kill -TERM "$(cat "$run/launcher.pid")" 2>/dev/null || true; fi
  echo "make demo-update: now serving $release; the running demo restarts its launcher"
else
  [[ -d $demo/install ]] || echo "make demo-update: no earlier demo install; installing $release afresh"
  exec "$root/scripts/demo.sh" --release "$release" --keep-install
fi
