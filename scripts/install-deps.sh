#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need; does nothing when all are
# present, so `make test` stays fast on a prepared machine.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config clang-format
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libfmt-dev libcpp-httplib-dev libutf8proc-dev libxxhash-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev xvfb xauth
  nginx chromium fonts-thai-tlwg imagemagick nodejs npm
  curl aria2 hyperfine
  # tamberlyn-release upload and its test against a loopback WebDAV remote.
  rclone
  godot3-server
  # make fuzz: libFuzzer (clang 14 cannot compile libstdc++ 12's <expected>).
  clang-19 libclang-rt-19-dev
  # The Windows build: the cross compiler, Wine for its tests, dpkg-dev for apt-get source and the
  # icon tools.
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 dpkg-dev make perl
  librsvg2-bin icoutils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    # A tool may come from elsewhere than Debian (node and npm often do).
    case "$p" in
      nodejs) command -v node >/dev/null && continue ;;
      npm) command -v npm >/dev/null && continue ;;
    esac
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
