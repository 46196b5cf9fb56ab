#!/usr/bin/env bash
# The demo's two releases, made from generated game folders, built and signed with
# tamberlyn-release and the development key into one publish folder:
#
#   demo/publish.sh build  OUT BASE_URL   # OUT/blobs, OUT/releases/<version>/manifest.json(.sig)
#   demo/publish.sh switch OUT VERSION    # OUT/manifest.json(.sig) become that release's
#
# BASE_URL is where OUT will be served (the blob base is BASE_URL/blobs), so a build belongs to
# one address. Running a build again with the same address yields the same bytes. The programs
# come from the development build unless TL_RELEASE_TOOL, TL_DEMO_GAME, TL_DEMO_FILL or
# TL_DEMO_KEY name others.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
tool=${TL_RELEASE_TOOL:-$root/build/tamberlyn-release}
game=${TL_DEMO_GAME:-$root/build/debug/demo/game/tamberlyn-demo-game}
fill=${TL_DEMO_FILL:-$root/build/debug/demo/tools/tamberlyn-demo-fill}
key=${TL_DEMO_KEY:-$root/tools/release/dev-keys/dev-1.key}
versions=(1.0.0 1.1.0)

die() {
  echo "demo/publish.sh: $*" >&2
  exit 1
}

# Runs a command, showing its output only when it fails.
quiet() {
  local output
  if ! output=$("$@" 2>&1); then
    echo "$output" >&2
    die "$(basename "$1") $2 failed"
  fi
}

# The generated part of each release: path, size, then the seed of its content in 1.0.0 and in
# 1.1.0 ("-": not in that release). A changed seed is a changed file.
layout() {
  cat <<'TABLE'
game/Tamberlyn.pck                 4194304  pck-1.0.0     pck-1.1.0
game/data/intro.ogv                1048576  intro         -
game/data/levels/level_01.bin      524288   level-01      level-01
game/data/levels/level_02.bin      524288   level-02      level-02-faster
game/data/levels/level_03.bin      524288   level-03      level-03
game/data/levels/level_04.bin      524288   -             level-04
game/music/theme.ogg               1572864  theme         theme
game/music/night.ogg               1048576  -             night
TABLE
  for i in $(seq -w 0 15); do
    echo "game/data/textures/atlas_$i.bin  196608   atlas-$i      atlas-$i"
  done
}

# version -> protocol version, release time, extra build options
proto_of() { [[ $1 == 1.0.0 ]] && echo 3 || echo 4; }
released_of() { [[ $1 == 1.0.0 ]] && echo 2025-01-15T09:00:00Z || echo 2025-02-12T09:00:00Z; }

make_tree() {
  local version=$1 tree=$2 column
  column=$([[ $version == 1.0.0 ]] && echo 3 || echo 4)
  mkdir -p "$tree/game"
  cp "$game" "$tree/game/Tamberlyn.exe"
  cp "$here/game/settings_schema.json" "$here/game/credits.txt" "$tree/game/"
  printf '{\n  "version": "%s",\n  "proto_ver": %s\n}\n' "$version" "$(proto_of "$version")" \
    >"$tree/version.json"
  local args=()
  while read -r path size seed10 seed11; do
    local seed
    seed=$([[ $column == 3 ]] && echo "$seed10" || echo "$seed11")
    [[ $seed == - ]] || args+=("$path" "$size" "$seed")
  done < <(layout)
  "$fill" "$tree" "${args[@]}"
}

build() {
  local out=$1 base=${2%/}
  [[ $base == http://* || $base == https://* ]] || die "BASE_URL must be an http(s) address"
  for f in "$tool" "$game" "$fill" "$key"; do [[ -f $f ]] || die "$f is missing (make build)"; done
  mkdir -p "$out"
  local stage="$out/.stage"
  rm -rf "$stage"
  mkdir -p "$stage/publish/releases"
  for v in "${versions[@]}"; do
    make_tree "$v" "$stage/$v"
    local notes="$here/releases/$v"
    local opts=(--from "$stage/$v" --version "$v" --blob-base "$base/blobs"
      --out "$stage/publish" --channel demo --released-at "$(released_of "$v")"
      --proto-ver "$(proto_of "$v")" --min-proto-ver 3 --server 127.0.0.1:7777
      --notes "th=$notes/notes.th.md,en=$notes/notes.en.md" --build-commit "demo-$v")
    # A launcher to offer (the self-update walk): only the newest release carries it.
    if [[ -n ${TL_DEMO_LAUNCHER_FILE:-} && $v == "${versions[-1]}" ]]; then
      opts+=(--launcher-file "$TL_DEMO_LAUNCHER_FILE" --launcher-version "$TL_DEMO_LAUNCHER_VERSION")
    fi
    if [[ -f $notes/announcement.th.txt ]]; then
      opts+=(--announcement-id "demo-weekend-event" --announcement-severity info
        --announcement-text "th=$notes/announcement.th.txt,en=$notes/announcement.en.txt")
    fi
    quiet "$tool" build "${opts[@]}"
    mkdir -p "$stage/publish/releases/$v"
    mv "$stage/publish/manifest.json" "$stage/publish/releases/$v/manifest.json"
    # The development key is public by design, so its file's permissions say nothing.
    quiet "$tool" sign --allow-readable-key --key "$key" "$stage/publish/releases/$v/manifest.json"
  done
  # Only a complete build replaces the published one.
  rm -rf "$out/blobs" "$out/releases"
  mv "$stage/publish/blobs" "$stage/publish/releases" "$out/"
  rm -rf "$stage"
  echo "demo releases ${versions[*]} published in $out for $base"
}

switch() {
  local out=$1 version=$2 from="$1/releases/$2"
  [[ -f $from/manifest.json && -f $from/manifest.json.sig ]] || die "no release $version in $out"
  # Each file is replaced whole, so the server never hands out half of one.
  for f in manifest.json.sig manifest.json; do
    cp "$from/$f" "$out/.$f.tmp"
    mv "$out/.$f.tmp" "$out/$f"
  done
  echo "$version" >"$out/current-version"
}

case "${1:-}" in
  build) [[ $# == 3 ]] || die "usage: build OUT BASE_URL"; build "$2" "$3" ;;
  switch) [[ $# == 3 ]] || die "usage: switch OUT VERSION"; switch "$2" "$3" ;;
  *) die "usage: demo/publish.sh build OUT BASE_URL | switch OUT VERSION" ;;
esac
