#!/usr/bin/env bash
# Cross-builds the Windows launcher's libraries statically from Debian's source packages: OpenSSL's
# libcrypto (SHA-256, Ed25519), libcurl with Schannel for TLS and, as on Linux, zlib and brotli for
# compressed answers and nghttp2 for HTTP/2, utf8proc and GoogleTest. The result
# lands in a cache folder outside the repo whose name holds every package version, so a second run
# (or a second clone) finds it and returns at once. Prints the prefix on its last line.
#
#   scripts/build-windows-deps.sh            build when missing, print the prefix
#   TL_WIN_DEPS_JOBS=2 ...                   parallel jobs (default 2)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
toolchain="$repo/cmake/mingw-w64-x86_64.cmake"
jobs="${TL_WIN_DEPS_JOBS:-2}"
host=x86_64-w64-mingw32
# Raised whenever the way the libraries are configured below changes, so that old builds are not
# reused for a new recipe.
recipe=2

log() { echo "windows deps: $*" >&2; }

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

# apt-get source needs deb-src lines; mirror the machine's own deb lines (same mirrors, suites and
# components) once, in a file of our own.
ensure_deb_src() {
  local list=/etc/apt/sources.list.d/tamberlyn-deb-src.sources
  if apt-cache showsrc --only-source utf8proc 2>/dev/null | grep -q '^Package:'; then
    return
  fi
  if [ ! -f "$list" ]; then
    log "adding deb-src lines for apt-get source"
    local tmp
    tmp="$(mktemp)"
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed -n '/^Types:/{s/.*/Types: deb-src/;p;d};p' /etc/apt/sources.list.d/debian.sources >"$tmp"
    fi
    if [ -f /etc/apt/sources.list ]; then
      grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >"$tmp.list" || true
      [ -s "$tmp.list" ] && $sudo cp "$tmp.list" /etc/apt/sources.list.d/tamberlyn-deb-src.list
      rm -f "$tmp.list"
    fi
    [ -s "$tmp" ] && $sudo cp "$tmp" "$list"
    rm -f "$tmp"
  fi
  $sudo apt-get update -qq
}

# Every version of a source package the lists know, newest first. The newest is the one the cache
# is keyed by; older ones stand in when a mirror no longer serves the newest (security mirrors
# drop superseded files before the lists catch up).
source_versions() {
  apt-cache showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -rVu
}
source_version() { source_versions "$1" | head -n1; }

ensure_deb_src
openssl_v="$(source_version openssl)"
curl_v="$(source_version curl)"
utf8proc_v="$(source_version utf8proc)"
zlib_v="$(source_version zlib)"
brotli_v="$(source_version brotli)"
nghttp2_v="$(source_version nghttp2)"
gtest_v="$(dpkg-query -W -f='${Version}' googletest)"
compiler_v="$($host-gcc-posix -dumpfullversion)"
for v in openssl_v curl_v utf8proc_v zlib_v brotli_v nghttp2_v gtest_v; do
  [ -n "${!v}" ] || {
    log "cannot tell the version of ${v%_v}"
    exit 1
  }
done

key="r${recipe}-gcc${compiler_v}-openssl${openssl_v}-curl${curl_v}-zlib${zlib_v}-brotli${brotli_v}"
key="${key}-nghttp2${nghttp2_v}-utf8proc${utf8proc_v}-gtest${gtest_v}"
key="${key//[^A-Za-z0-9._+-]/_}"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/tamberlyn/win-deps"
prefix="$cache/$key"
# Debian's libcpp-httplib-dev ships a header that needs its Linux library; the source package holds
# the whole single header, used header-only here. Small, so it is checked apart from the build.
add_httplib() {
  local v have=""
  v="$(source_version cpp-httplib)"
  [ -f "$1/cpp-httplib.version" ] && have="$(cat "$1/cpp-httplib.version")"
  [ "$have" = "$v" ] && [ -f "$1/include/httplib.h" ] && return
  local tmp
  tmp="$(mktemp -d)"
  for v in $(source_versions cpp-httplib); do
    log "fetching the cpp-httplib source package $v"
    if (cd "$tmp" && apt-get source -qq "cpp-httplib=$v" >/dev/null 2>&1); then
      cp "$tmp"/cpp-httplib-*/httplib.h "$1/include/httplib.h"
      echo "$v" >"$1/cpp-httplib.version"
      rm -rf "$tmp"
      return
    fi
  done
  rm -rf "$tmp"
  log "apt-get source cpp-httplib failed for every version"
  exit 1
}

if [ -f "$prefix/.complete" ]; then
  add_httplib "$prefix"
  echo "$prefix"
  exit 0
fi
built_versions=()

# One build at a time (two configures at once, say); a second caller waits and then finds it.
mkdir -p "$cache"
exec 8>"$cache/.lock"
flock 8
if [ -f "$prefix/.complete" ]; then
  add_httplib "$prefix"
  echo "$prefix"
  exit 0
fi

work="$cache/.work-$key"
rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix/lib" "$prefix/include"
trap 'rm -rf "$work"' EXIT
start=$SECONDS

fetch() {
  local v
  for v in $(source_versions "$1"); do
    log "fetching the $1 source package $v"
    if (cd "$work" && apt-get source -qq "$1=$v" >/dev/null 2>&1); then
      built_versions+=("$1 $v")
      return
    fi
    rm -rf "${work:?}/$1"[-_]*
  done
  log "apt-get source $1 failed for every version"
  exit 1
}

# Only libcrypto: no libssl users, no engines, no legacy provider and none of the ciphers nobody
# asks for, which keeps the first build short. Assembly stays on for the SHA instructions.
build_openssl() {
  fetch openssl
  local src
  src="$(find "$work" -maxdepth 1 -type d -name 'openssl-*' | head -n1)"
  log "building libcrypto"
  (
    cd "$src"
    ./Configure mingw64 --cross-compile-prefix=$host- --prefix="$prefix" --libdir=lib \
      no-shared no-module no-tests no-engine no-dso no-legacy no-deprecated \
      no-ui-console no-autoload-config no-comp no-srp no-psk no-ssl3 no-dtls no-sctp \
      no-ct no-ocsp no-ts no-cms no-srtp no-nextprotoneg \
      no-camellia no-aria no-bf no-cast no-idea no-seed no-rc2 no-rc4 no-rc5 no-md4 no-mdc2 \
      no-rmd160 no-whirlpool no-sm2 no-sm3 no-sm4 no-siphash no-scrypt no-blake2 no-gost \
      no-des no-dsa no-dh no-ec2m no-cmac no-ocb no-siv no-chacha no-poly1305 \
      CC=gcc-posix >/dev/null
    make -s -j"$jobs" build_generated >/dev/null
    make -s -j"$jobs" libcrypto.a >/dev/null
  )
  cp "$src/libcrypto.a" "$prefix/lib/"
  mkdir -p "$prefix/include/openssl"
  cp "$src"/include/openssl/*.h "$prefix/include/openssl/"
}

# What libcurl decodes on Linux, it decodes here: a server or proxy that compresses its answers
# must work the same on both systems. Only the decoders are built, compiled straight from the
# sources like utf8proc: their own builds would make shared libraries and tools nobody uses.
build_zlib() {
  fetch zlib
  local src f
  src="$(find "$work" -maxdepth 1 -type d -name 'zlib-*' | head -n1)"
  log "building zlib"
  mkdir -p "$work/zlib-obj"
  for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
    inftrees trees uncompr zutil; do
    $host-gcc-posix -O2 -c "$src/$f.c" -o "$work/zlib-obj/$f.o"
  done
  $host-ar rcs "$prefix/lib/libz.a" "$work"/zlib-obj/*.o
  cp "$src/zlib.h" "$src/zconf.h" "$prefix/include/"
}

build_brotli() {
  fetch brotli
  local src f
  src="$(find "$work" -maxdepth 1 -type d -name 'brotli-*' | head -n1)"
  log "building the brotli decoder"
  mkdir -p "$work/brotli-obj"
  for f in "$src"/c/common/*.c "$src"/c/dec/*.c; do
    $host-gcc-posix -O2 -I"$src/c/include" -c "$f" -o "$work/brotli-obj/$(basename "${f%/*}")-$(basename "${f%.c}").o"
  done
  $host-ar rcs "$prefix/lib/libbrotlicommon.a" "$work"/brotli-obj/common-*.o
  $host-ar rcs "$prefix/lib/libbrotlidec.a" "$work"/brotli-obj/dec-*.o
  cp -r "$src/c/include/brotli" "$prefix/include/"
}

# HTTP/2, so that the downloads can share one connection with a server that speaks it. Its clock
# is GetTickCount64: with both that and winpthreads' clock_gettime found, 1.52 calls a fallback
# it did not compile.
build_nghttp2() {
  fetch nghttp2
  local src
  src="$(find "$work" -maxdepth 1 -type d -name 'nghttp2-*' | head -n1)"
  log "building nghttp2"
  cmake -S "$src" -B "$work/nghttp2-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_CROSSCOMPILING_EMULATOR= -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF \
    -DENABLE_PYTHON_BINDINGS=OFF -DENABLE_FAILMALLOC=OFF -DWITH_LIBXML2=OFF -DWITH_JEMALLOC=OFF \
    -DHAVE_CLOCK_GETTIME=0 >/dev/null
  cmake --build "$work/nghttp2-build" -j"$jobs" >/dev/null
  cmake --install "$work/nghttp2-build" >/dev/null
}

# HTTP and HTTPS only, TLS through Schannel (the Windows certificate store and its revocation
# checks), with the compressions and HTTP/2 above and no other library.
build_curl() {
  fetch curl
  local src
  src="$(find "$work" -maxdepth 1 -type d -name 'curl-*' | head -n1)"
  log "building libcurl"
  cmake -S "$src" -B "$work/curl-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_CROSSCOMPILING_EMULATOR= -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_C_FLAGS=-DNGHTTP2_STATICLIB \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF \
    -DUSE_LIBIDN2=OFF -DCURL_ZSTD=OFF \
    -DCURL_ZLIB=ON -DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$prefix/lib/libz.a" \
    -DCURL_BROTLI=ON -DBROTLI_INCLUDE_DIR="$prefix/include" \
    -DBROTLICOMMON_LIBRARY="$prefix/lib/libbrotlicommon.a" \
    -DBROTLIDEC_LIBRARY="$prefix/lib/libbrotlidec.a" \
    -DUSE_NGHTTP2=ON -DNGHTTP2_INCLUDE_DIR="$prefix/include" \
    -DNGHTTP2_LIBRARY="$prefix/lib/libnghttp2.a" \
    -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DENABLE_UNIX_SOCKETS=OFF -DCURL_CA_PATH=none \
    -DCURL_CA_BUNDLE=none >/dev/null
  cmake --build "$work/curl-build" -j"$jobs" >/dev/null
  cmake --install "$work/curl-build" >/dev/null
  # A libcurl that quietly lost one of them would fail only on a server that uses it.
  for f in HAVE_LIBZ HAVE_BROTLI USE_NGHTTP2; do
    grep -q "^#define $f 1" "$work/curl-build/lib/curl_config.h" || {
      log "libcurl was built without $f"
      exit 1
    }
  done
}

build_utf8proc() {
  fetch utf8proc
  local src
  src="$(find "$work" -maxdepth 1 -type d -name 'utf8proc-*' | head -n1)"
  log "building utf8proc"
  $host-gcc-posix -O2 -DUTF8PROC_STATIC -c "$src/utf8proc.c" -o "$work/utf8proc.o"
  $host-ar rcs "$prefix/lib/libutf8proc.a" "$work/utf8proc.o"
  cp "$src/utf8proc.h" "$prefix/include/"
}

build_gtest() {
  log "building GoogleTest $gtest_v"
  cmake -S /usr/src/googletest -B "$work/gtest-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_CROSSCOMPILING_EMULATOR= \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF >/dev/null
  cmake --build "$work/gtest-build" -j"$jobs" >/dev/null
  cmake --install "$work/gtest-build" >/dev/null
}

build_openssl
build_zlib
build_brotli
build_nghttp2
build_curl
build_utf8proc
build_gtest

printf '%s\n' "${built_versions[@]}" >"$prefix/versions.txt"
cat >>"$prefix/versions.txt" <<EOF
googletest $gtest_v
mingw-gcc $compiler_v
built-in-seconds $((SECONDS - start))
EOF
add_httplib "$prefix"
touch "$prefix/.complete"
log "built in $((SECONDS - start)) s into $prefix"
echo "$prefix"
