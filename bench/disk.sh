#!/usr/bin/env bash
# The engine as a player's machine runs it: syncs from nginx on loopback into a folder on the
# machine's disk (not memory), each made durable, against curl -Z --parallel-max 3 followed by one
# `sync -f` of that file system; the same with the tools and nginx pinned to 2 cores; verification
# of 25,000 small files against sha256sum run by `xargs -P` over every usable core; and the peak
# memory of the launcher's VerifyAndRepair (browser shell, from the call to "ready") over installs
# of 1,000, 10,000 and 25,000 files. Side by side in one run, interleaved, the best of REPS
# counting; prints one table.
#
#   bench/disk.sh PATCH_BENCHTOOL LAUNCHER RELEASE_TOOL [REPS]
#
# TL_BENCH_DISK names the folder on the disk (default /var/tmp); the sources and the files
# verified live in memory (TL_BENCH_TMP, default /dev/shm) as in bench/run.sh.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
TOOL=$(realpath "$1")
LAUNCHER=$(realpath "$2")
RELEASE=$(realpath "$3")
REPS=${4:-3}
KEY=$ROOT/tools/release/dev-keys/dev-1.key

skip() {
  echo "bench: the disk section skips: $*" >&2
  echo "disk section skipped: $*"
  exit 0
}
for t in nginx curl taskset sha256sum xargs python3; do
  command -v $t >/dev/null || skip "$t is missing"
done
DISK=${TL_BENCH_DISK:-/var/tmp}
case "$(stat -f -c %T "$DISK" 2>/dev/null || echo none)" in
  tmpfs | ramfs | none) skip "$DISK is not on a disk (set TL_BENCH_DISK to a folder on one)" ;;
esac

TMPBASE=${TL_BENCH_TMP:-/dev/shm}
[ -w "$TMPBASE" ] || TMPBASE=${TMPDIR:-/tmp}
WORK=$(mktemp -d "$TMPBASE/tl-disk.XXXXXX")
chmod 755 "$WORK"  # nginx workers read the root as an unprivileged user
DISKDIR=$(mktemp -d "$DISK/tl-disk.XXXXXX")
OUT=$DISKDIR/out  # measure's output folder
# shellcheck source=bench/lib.sh
. "$ROOT/bench/lib.sh"
cleanup() {
  if [ -n "$LAUNCHER_PID" ]; then kill -TERM "$LAUNCHER_PID" 2>/dev/null || true; fi
  if [ "$NGINX_UP" = 1 ]; then nginx -q -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" -s stop || true; fi
  rm -rf "$WORK" "$DISKDIR"
}
trap cleanup EXIT
start_nginx
: >"$WORK/results"

CORES=$(nproc)
echo "bench: disk section: making data (1 GiB, 1,000 x 1 MiB, 10,000 x 16 KiB; 25,000 x 16 KiB to verify)" >&2
"$TOOL" release "$WORK/www" a 1 1073741824 "$BASE"
"$TOOL" release "$WORK/www" b 1000 1048576 "$BASE"
"$TOOL" release "$WORK/www" c 10000 16384 "$BASE"
"$TOOL" install "$WORK/small" 25000 16384
for n in 1000 10000; do
  "$TOOL" install "$WORK/inst-$n" "$n" 16384
  signed_release "rel-$n" "$WORK/inst-$n/install.list"
done
signed_release rel-25000 "$WORK/small/install.list"
cat "$WORK"/www/blobs/*/* >/dev/null

# nginx's master and workers, onto the given CPUs.
pin_nginx() {
  local master
  master=$(cat "$WORK/nginx/nginx.pid")
  for p in $master $(pgrep -P "$master"); do taskset -a -cp "$1" "$p" >/dev/null; done
}
ALL_CPUS=$(taskset -cp $$ | sed 's/.*: //')
TWO_CPUS=$(python3 -c "import os; print(','.join(map(str, sorted(os.sched_getaffinity(0))[:2])))")

for r in $(seq "$REPS"); do
  echo "bench: disk syncs, round $r" >&2
  for pin in all two; do
    cpus=$ALL_CPUS
    [ "$pin" = all ] || cpus=$TWO_CPUS
    pin_nginx "$cpus"
    for c in a b c; do
      measure "ours_${pin}_$c" taskset -c "$cpus" "$TOOL" sync "$WORK/www/$c.list" "$OUT"
      measure "curl_${pin}_$c" taskset -c "$cpus" sh -c \
        'curl -s --parallel --parallel-max 3 --create-dirs -K "$1" && sync -f .' sh "$WORK/www/$c.curl"
    done
  done
  pin_nginx "$ALL_CPUS"
done
rm -rf "$OUT"
OUT=$WORK/out

echo "bench: verify of 25,000 small files" >&2
(cd "$WORK/small" && find d0* -type f | sort >"$WORK/small.files")
PER=$((($(wc -l <"$WORK/small.files") + CORES - 1) / CORES))
cat "$WORK"/small/d0*/* >/dev/null
for r in $(seq "$REPS"); do
  measure ours_verify "$TOOL" verify "$WORK/small"
  measure xargs_verify sh -c 'cd "$1" && xargs -P "$2" -n "$3" sha256sum <"$4"' sh \
    "$WORK/small" "$CORES" "$PER" "$WORK/small.files"
done

echo "bench: VerifyAndRepair through the launcher, 1,000 / 10,000 / 25,000 files" >&2
for r in $(seq "$REPS"); do
  for n in 1000 10000 25000; do
    dir=$WORK/inst-$n
    [ "$n" != 25000 ] || dir=$WORK/small
    launch "repair_$n" "$dir" "$BASE/rel-$n/manifest.json" verify "$LAUNCHER"
  done
done

python3 - "$WORK/results" "$CORES" <<'PY'
import sys
from collections import defaultdict
runs = defaultdict(list)
for line in open(sys.argv[1]):
    name, secs, kib = line.split()
    runs[name].append((float(secs), int(kib)))
best = {k: min(s for s, _ in v) for k, v in runs.items()}
peak = {k: max(m for _, m in v) for k, v in runs.items()}
cores = sys.argv[2]
size = {"a": 1 << 30, "b": 1000 << 20, "c": 10000 << 14}
label = {"a": "(a) 1 x 1 GiB", "b": "(b) 1,000 x 1 MiB", "c": "(c) 10,000 x 16 KiB"}
rows = [("figure", "ours", "peer", "ratio", "target")]
for pin, what in (("all", "on the disk"), ("two", "on the disk, 2 cores (nginx too)")):
    for c in ("a", "b", "c"):
        ours, peer = best[f"ours_{pin}_{c}"], best[f"curl_{pin}_{c}"]
        rows.append((f"sync {label[c]} {what} vs curl -Z 3 + sync -f, MB/s",
                     f"{size[c] / ours / 1e6:.0f}", f"{size[c] / peer / 1e6:.0f}",
                     f"{peer / ours:.2f}x", ">= 1.0x"))
rows.append((f"verify 25,000 x 16 KiB vs xargs -P{cores} sha256sum, s (peer time / ours)",
             f"{best['ours_verify']:.3f}", f"{best['xargs_verify']:.3f}",
             f"{best['xargs_verify'] / best['ours_verify']:.2f}x", ">= 1.0x"))
for n in (1000, 10000, 25000):
    rows.append((f"peak memory of the launcher's VerifyAndRepair, {n:,} files, MiB (time s)",
                 f"{peak[f'repair_{n}'] / 1024:.1f}", f"{best[f'repair_{n}']:.2f}", "-",
                 "<= 32 MiB"))
widths = [max(len(r[i]) for r in rows) for i in range(5)]
for r in rows:
    print("  ".join(cell.ljust(w) for cell, w in zip(r, widths)).rstrip())
PY
