#!/usr/bin/env bash
# Installs the page's npm packages (only when the lock file changed) and builds frontend/dist,
# which the launcher embeds.
set -euo pipefail
cd "$(dirname "$0")/../frontend"
stamp=node_modules/.tl-lock-stamp
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  npm ci --no-audit --no-fund --loglevel=error
  echo "$want" >"$stamp"
fi
npm run --silent build
