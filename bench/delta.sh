#!/usr/bin/env bash
# Updates that fetch only what changed, side by side in one run with zsync and casync on the same
# old -> new pairs served by nginx on loopback: a pack of incompressible bytes with 1 % of its
# bytes changed over 50 sites (edits and insertions mixed), the same pack with its entries
# reordered, and, where Debian's godot3-server installs and exports, a pair of packs the engine
# made from two versions of a small project. Each tool starts from the old pack on disk and ends
# with the new one, compared byte for byte. Rows: bytes fetched (index and control files included), requests made (nginx's access
# log), wall time and peak memory. Prints its own table.
#
#   bench/delta.sh            TL_BENCH_DELTA_MIB (default 1024) sets the pack's size
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
MIB=${TL_BENCH_DELTA_MIB:-1024}
SITES=50
BUILD=$ROOT/build/bench
(cd "$ROOT" && cmake --preset bench >/dev/null)
if ! cmake --build "$BUILD" -j"$(nproc)" --target patch_benchtool tamberlyn-release \
  >"$BUILD.delta.log" 2>&1; then
  cat "$BUILD.delta.log" >&2
  exit 1
fi
TOOL=$BUILD/bench/patch_benchtool
RELEASE=$BUILD/tools/release/tamberlyn-release

for t in zsync zsyncmake casync; do
  command -v "$t" >/dev/null || apt-get install -y -qq zsync casync >/dev/null 2>&1 || true
  command -v "$t" >/dev/null || {
    echo "bench: $t is missing and could not be installed" >&2
    exit 1
  }
done

TMPBASE=${TL_BENCH_TMP:-/dev/shm}
[ -w "$TMPBASE" ] || TMPBASE=${TMPDIR:-/tmp}
WORK=$(mktemp -d "$TMPBASE/tl-delta.XXXXXX")
chmod 755 "$WORK"
# Its own measure below, which also counts nginx's requests, takes the place of the shared one.
# shellcheck source=bench/lib.sh
. "$ROOT/bench/lib.sh"
cleanup() {
  if [ "$NGINX_UP" = 1 ]; then nginx -q -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" -s stop || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

start_nginx "log_format sent '\$request_method \$status \$body_bytes_sent \$uri';" \
  "access_log $WORK/nginx/access.log sent;"

# make_pair DIR KIND: DIR/old.pck and DIR/new.pck, and DIR/changed (bytes of the new pack that
# the old one does not hold) and DIR/sites.
make_pair() {
  python3 - "$1" "$2" "$MIB" "$SITES" <<'PY'
import os, random, sys
d, kind, mib, sites = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(29)
size = mib << 20
old = bytearray(os.urandom(size))
if kind == "edits":
    per = size // 100 // sites
    at = sorted(rng.sample(range(per, size - per), sites))
    out, last, changed = [], 0, 0
    for i, a in enumerate(at):
        out.append(old[last:a])
        out.append(os.urandom(per))
        changed += per
        # Even sites overwrite, odd ones insert.
        last = a + per if i % 2 == 0 else a
    out.append(old[last:])
    new = b"".join(out)
    n_sites = sites
else:
    # Entries of 64 KiB to 8 MiB, as a pack's files, written in another order.
    cuts, at = [], 0
    while at < size:
        n = min(size - at, rng.randint(64 << 10, 8 << 20))
        cuts.append(old[at:at + n])
        at += n
    rng.shuffle(cuts)
    new = b"".join(cuts)
    changed, n_sites = 0, len(cuts)
open(os.path.join(d, "old.pck"), "wb").write(old)
open(os.path.join(d, "new.pck"), "wb").write(new)
open(os.path.join(d, "changed"), "w").write(str(changed))
open(os.path.join(d, "sites"), "w").write(str(n_sites))
PY
}

# log_since LINE: requests and body bytes in nginx's log after line LINE.
log_lines() { wc -l <"$WORK/nginx/access.log" 2>/dev/null || echo 0; }
log_since() { tail -n +"$(($1 + 1))" "$WORK/nginx/access.log" | awk '{n++; b += $3} END {print n + 0, b + 0}'; }

# measure NAME CMD...: one result line "NAME seconds peak_kib requests bytes".
measure() {
  local name=$1
  shift
  local before
  before=$(log_lines)
  /usr/bin/time -f '%e %M' -o "$WORK/time" "$@" >/dev/null 2>"$WORK/err" || {
    cat "$WORK/err" >&2
    echo "bench: $name failed" >&2
    exit 1
  }
  echo "$name $(cat "$WORK/time") $(log_since "$before")" >>"$WORK/results"
}

# godot_pair DIR: DIR/old.pck and DIR/new.pck exported by the engine from two versions of a small
# project (eight data files; the second version changes one, grows another and adds a ninth), so
# that the pack's own layout and entry shifts are measured. Fails when the engine cannot export.
godot_pair() {
  local d=$1 v
  for v in old new; do
    mkdir -p "$d/proj-$v"
    printf 'config_version=4\n\n[application]\nconfig/name="tiny"\n' >"$d/proj-$v/project.godot"
    printf '[preset.0]\n\nname="pack"\nplatform="Linux/X11"\nrunnable=true\ncustom_features=""\nexport_filter="all_resources"\ninclude_filter="*.dat"\nexclude_filter=""\nexport_path=""\nscript_export_mode=1\nscript_encryption_key=""\n\n[preset.0.options]\n' \
      >"$d/proj-$v/export_presets.cfg"
  done
  python3 - "$d" <<'PY'
import os, random, sys
d = sys.argv[1]
rng = random.Random(31)
files = {f"f{i}.dat": os.urandom(4 << 20) for i in range(8)}
for name, data in files.items():
    open(os.path.join(d, "proj-old", name), "wb").write(data)
files["f3.dat"] = files["f3.dat"][:1 << 20] + os.urandom(300 << 10) + files["f3.dat"][(1 << 20) + (300 << 10):]
files["f5.dat"] = files["f5.dat"] + os.urandom(1 << 20)
files["f4b.dat"] = os.urandom(2 << 20)
for name, data in files.items():
    open(os.path.join(d, "proj-new", name), "wb").write(data)
open(os.path.join(d, "changed"), "w").write(str((300 << 10) + (1 << 20) + (2 << 20)))
open(os.path.join(d, "sites"), "w").write("3")
PY
  for v in old new; do
    (cd "$d/proj-$v" && timeout 120 godot3-server --no-window --path . --export-pack pack "$d/$v.pck") \
      >"$d/godot.log" 2>&1 && [ -s "$d/$v.pck" ] || return 1
  done
}

check_same() {
  cmp -s "$1" "$2" || { echo "bench: $3 did not end with the new pack" >&2; exit 1; }
}

: >"$WORK/results"
KINDS="edits moved"
GODOT_SKIP=
command -v godot3-server >/dev/null || apt-get install -y -qq godot3-server >/dev/null 2>&1 || true
if command -v godot3-server >/dev/null; then KINDS="$KINDS godot"; else GODOT_SKIP="godot3-server could not be installed"; fi
for kind in $KINDS; do
  P=$WORK/$kind
  mkdir -p "$P/game" "$WORK/www/$kind/cas"
  echo "bench: making the $kind pair" >&2
  if [ "$kind" = godot ]; then
    if ! godot_pair "$P"; then
      GODOT_SKIP="the engine did not export a pack: $(tail -1 "$P/godot.log")"
      rm -rf "$P" "$WORK/www/$kind"
      continue
    fi
  else
    make_pair "$P" "$kind"
  fi
  # Ours: the release tool publishes the new pack with its chunk index; the launcher's engine
  # holds the old pack, installed by a first sync of the old release.
  ln -f "$P/old.pck" "$P/game/game.pck"
  "$RELEASE" build --from "$P/game" --version 1 --blob-base "$BASE/$kind/old/blobs/" \
    --out "$WORK/www/$kind/old" >/dev/null 2>&1
  ln -f "$P/new.pck" "$P/game/game.pck"
  /usr/bin/time -f '%e' -o "$P/release_time" "$RELEASE" build --from "$P/game" --version 2 \
    --blob-base "$BASE/$kind/new/blobs/" --out "$WORK/www/$kind/new" >/dev/null 2>&1
  for v in old new; do
    hash=$(sha256sum "$P/$v.pck" | cut -d' ' -f1)
    printf '%s\ngame.pck %s %s\n' "$BASE/$kind/$v/blobs/" "$(stat -c %s "$P/$v.pck")" "$hash" \
      >"$P/$v.list"
  done
  # The new release's blob base serves the old pack's blob too, as a host keeps every release's.
  cp -rln "$WORK/www/$kind/old/blobs/." "$WORK/www/$kind/new/blobs/"
  "$TOOL" sync "$P/old.list" "$P/ours" >/dev/null
  measure "ours_$kind" "$TOOL" sync "$P/new.list" "$P/ours"
  check_same "$P/ours/game.pck" "$P/new.pck" "ours ($kind)"
  rm -rf "$P/ours"

  # zsync: the control file beside the pack, the old pack as its seed.
  mkdir -p "$WORK/www/$kind/z"
  ln "$P/new.pck" "$WORK/www/$kind/z/new.pck"
  (cd "$WORK/www/$kind/z" && zsyncmake -u "$BASE/$kind/z/new.pck" -o new.zsync new.pck >/dev/null 2>&1)
  (cd "$P" && measure "zsync_$kind" zsync -q -i "$P/old.pck" -o "$P/zsync.out" "$BASE/$kind/z/new.zsync")
  check_same "$P/zsync.out" "$P/new.pck" "zsync ($kind)"
  rm -f "$P/zsync.out"

  # casync: a chunk store and an index on the same host, the old pack as its seed.
  casync make --store="$WORK/www/$kind/cas/store" "$WORK/www/$kind/cas/new.caibx" "$P/new.pck" >/dev/null
  measure "casync_$kind" casync extract --seed="$P/old.pck" --store="$BASE/$kind/cas/store" \
    "$BASE/$kind/cas/new.caibx" "$P/casync.out"
  check_same "$P/casync.out" "$P/new.pck" "casync ($kind)"
  rm -f "$P/casync.out"

  hash=$(sha256sum "$P/new.pck" | cut -d' ' -f1)
  idx=$(stat -c %s "$WORK/www/$kind/new/blobs/${hash:0:2}/$hash.chunks")
  echo "meta_$kind $(cat "$P/changed") $(cat "$P/sites") $(cat "$P/release_time") ${idx:-0}" >>"$WORK/results"
  rm -rf "$P" "$WORK/www/$kind"
done

python3 - "$WORK/results" "$MIB" "$GODOT_SKIP" <<'PY'
import sys
r, meta = {}, {}
for line in open(sys.argv[1]):
    f = line.split()
    if f[0].startswith("meta_"):
        meta[f[0][5:]] = (int(f[1]), int(f[2]), float(f[3]), int(f[4]))
    else:
        r[f[0]] = (float(f[1]), int(f[2]), int(f[3]), int(f[4]))
mib = int(sys.argv[2])
label = {"edits": f"{mib} MiB pack, 1 % changed over 50 sites", "moved": f"{mib} MiB pack, entries reordered",
         "godot": "engine-exported pack, one entry edited, one grown, one added"}
rows = [("figure", "ours", "zsync", "casync", "ours/zsync", "ours/casync", "target")]
def ratio(a, b): return f"{a / b:.2f}x" if b else "-"
for k in ("edits", "moved", "godot"):
    if "ours_" + k not in r:
        continue
    o, z, c = r["ours_" + k], r["zsync_" + k], r["casync_" + k]
    changed, sites, rel, idx = meta[k]
    edit_sites = sites if k != "moved" else 1
    fetched_cap = changed + (512 << 10) * edit_sites
    rows.append((f"{label[k]}: bytes fetched, MiB", f"{o[3] / 2**20:.2f}", f"{z[3] / 2**20:.2f}",
                 f"{c[3] / 2**20:.2f}", ratio(o[3], z[3]), ratio(o[3], c[3]),
                 f"<= {fetched_cap / 2**20:.1f} and <= both peers" if k != "moved" else "<= both peers"))
    cap = edit_sites + o[3] // (8 << 20) + 1
    rows.append((f"{label[k]}: requests", str(o[2]), str(z[2]), str(c[2]), ratio(o[2], z[2]),
                 ratio(o[2], c[2]), f"<= {cap}" if k != "moved" else "few"))
    rows.append((f"{label[k]}: wall time, s", f"{o[0]:.2f}", f"{z[0]:.2f}", f"{c[0]:.2f}",
                 ratio(o[0], z[0]), ratio(o[0], c[0]), "<= the faster peer"))
    rows.append((f"{label[k]}: peak memory, MiB", f"{o[1] / 1024:.1f}", f"{z[1] / 1024:.1f}",
                 f"{c[1] / 1024:.1f}", ratio(o[1], z[1]), ratio(o[1], c[1]), "<= 32"))
    rows.append((f"{label[k]}: chunk index, KiB; release build, s", f"{idx / 1024:.0f}; {rel:.2f}",
                 "", "", "", "", "index < 1 % of the pack"))
w = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
for row in rows:
    print("  ".join(c.ljust(w[i]) for i, c in enumerate(row)).rstrip())
if sys.argv[3]:
    print(f"engine-exported pack: skipped, {sys.argv[3]}")
PY
