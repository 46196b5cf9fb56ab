#!/usr/bin/env bash
# Side-by-side benchmarks of the patch engine against peer tools, all on this machine, in one run,
# interleaved (ours, peer, ours, peer): syncs from nginx on loopback against curl and aria2c, the
# same syncs through the whole launcher (browser shell, StartSync to "ready") against curl and
# against the engine alone, the launcher's first check of a large install, verification against
# openssl and sha256sum, planning against a bare stat loop. Prints one table: figure, ours, peer,
# ratio, target. TL_BENCH_REPS sets the repetitions (default 3; the best of them counts).
#
# The launcher is measured as built without the GTK window (TL_GTK_WINDOW=OFF, the browser shell
# alone): the Windows product's web view runs in processes of its own, so that is the memory held
# against the target. The full Linux build runs the same syncs beside it; what it holds beyond
# the browser-only launcher are pages of the web engine's shared libraries, linked for the window.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
REPS=${TL_BENCH_REPS:-3}
# Optimised like a shipped build, but trusting the development keys that sign the test releases.
BUILD=$ROOT/build/bench
(cd "$ROOT" && cmake --preset bench >/dev/null)
if ! cmake --build "$BUILD" -j"$(nproc)" --target patch_benchtool patch_bench TamberlynPatcher \
  tamberlyn-release >"$BUILD.log" 2>&1; then
  cat "$BUILD.log" >&2
  exit 1
fi
BROWSER_BUILD=$ROOT/build/bench-browser
(cd "$ROOT" && cmake --preset bench-browser >/dev/null)
if ! cmake --build "$BROWSER_BUILD" -j"$(nproc)" --target TamberlynPatcher >"$BROWSER_BUILD.log" 2>&1; then
  cat "$BROWSER_BUILD.log" >&2
  exit 1
fi
TOOL=$BUILD/bench/patch_benchtool
LAUNCHER=$BUILD/TamberlynPatcher
[ -x "$LAUNCHER" ] || LAUNCHER=$BUILD/src/app/TamberlynPatcher
FULL_LAUNCHER=$LAUNCHER
LAUNCHER=$BROWSER_BUILD/TamberlynPatcher
[ -x "$LAUNCHER" ] || LAUNCHER=$BROWSER_BUILD/src/app/TamberlynPatcher
RELEASE=$BUILD/tools/release/tamberlyn-release
KEY=$ROOT/tools/release/dev-keys/dev-1.key

# Memory-backed by default: 5 GiB of test data written to this VM's disk would measure its
# write-back throttling rather than the tools. TL_BENCH_TMP picks another place.
TMPBASE=${TL_BENCH_TMP:-/dev/shm}
[ -w "$TMPBASE" ] || TMPBASE=${TMPDIR:-/tmp}
WORK=$(mktemp -d "$TMPBASE/tl-bench.XXXXXX")
chmod 755 "$WORK"  # nginx workers read the root as an unprivileged user
# shellcheck source=bench/lib.sh
. "$ROOT/bench/lib.sh"
cleanup() {
  if [ -n "$LAUNCHER_PID" ]; then kill -TERM "$LAUNCHER_PID" 2>/dev/null || true; fi
  if [ "$NGINX_UP" = 1 ]; then nginx -q -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" -s stop || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

start_nginx

echo "bench: making data (releases of 1 GiB, 1,000 x 1 MiB, 10,000 x 16 KiB; 2 GiB to verify)" >&2
"$TOOL" release "$WORK/www" a 1 1073741824 "$BASE"
"$TOOL" release "$WORK/www" b 1000 1048576 "$BASE"
"$TOOL" release "$WORK/www" c 10000 16384 "$BASE"
"$TOOL" install "$WORK/verify" 200 10485760

# The launcher only takes a manifest signed with a key it trusts (the bench preset trusts the
# development keys): each release again as the release tool makes it, its blob base the blobs
# above. A release of 25,000 small files stands for the large install whose first check is timed:
# a manifest of 100,000 files would not fit the 4 MiB a launcher accepts.
echo "bench: signing the releases for the launcher" >&2
for c in a b c; do signed_release "rel-$c" "$WORK/www/$c.list"; done
"$TOOL" install "$WORK/check" 25000 4096
signed_release rel-check "$WORK/check/install.list"
cat "$WORK"/www/blobs/*/* "$WORK"/verify/d000/* >/dev/null
# Each sync below writes its output into the memory that the one before it freed, except the
# engine's 1 GiB sync, the first of a round, which follows the small files' sync or none at all.
# On a virtual machine, memory the guest has never touched costs a fault on the host per page at
# first use: that row alone paid it, 0.3 s and more. Touching 3 GiB once here warms it for all.
dd if=/dev/zero of="$WORK/warm" bs=1M count=3072 status=none
rm -f "$WORK/warm"

: >"$WORK/results"

for r in $(seq "$REPS"); do
  echo "bench: sync round $r" >&2
  for c in a b c; do
    measure "ours_$c" "$TOOL" sync "$WORK/www/$c.list" "$WORK/out"
    measure "curl_$c" curl -s --parallel --parallel-max 3 --create-dirs -K "$WORK/www/$c.curl"
    for v in launcher launcher_full; do
      rm -rf "$WORK/out"
      mkdir -p "$WORK/out"
      exe=$LAUNCHER
      [ "$v" = launcher ] || exe=$FULL_LAUNCHER
      launch "${v}_$c" "$WORK/out" "$BASE/rel-$c/manifest.json" sync "$exe"
    done
    if [ "$c" != a ] && [ "$r" = 1 ]; then
      measure "aria2_$c" aria2c -q -j3 --allow-overwrite=true --auto-file-renaming=false \
        -i "$WORK/www/$c.aria2" -d "$WORK/out"
    fi
  done
done
rm -rf "$WORK/out"

# The download speed limit: each release synced once under a limit it takes 10 to 16 s to reach
# the end at; the slowest and the fastest 5 s window of each, against the limit.
echo "bench: syncs under a speed limit" >&2
: >"$WORK/limits"
for shape in "a 67108864" "b 67108864" "c 16777216"; do
  read -r c bps <<<"$shape"
  rm -rf "$WORK/out"
  mkdir -p "$WORK/out"
  if held=$("$TOOL" limit "$WORK/www/$c.list" "$WORK/out" "$bps" 2>"$WORK/err"); then
    echo "$c $bps $held" >>"$WORK/limits"
  else
    echo "bench: the limited sync $c failed: $(tail -c 2000 "$WORK/err")" >&2
    echo "$c $bps - -" >>"$WORK/limits"
  fi
done
rm -rf "$WORK/out"

# The Windows engine, cross-built, syncs the same releases under Wine. Wine is no speed reference:
# the rows say whether each sync ran to its end, with its time there for the record. They need the
# Windows build (make windows); without it they say so.
WIN_BUILD=$ROOT/build/windows
: >"$WORK/windows"
if [ -f "$WIN_BUILD/CMakeCache.txt" ]; then
  echo "bench: the Windows engine under Wine" >&2
  if cmake --build "$WIN_BUILD" -j"$(nproc)" --target patch_benchtool >"$WIN_BUILD.bench.log" 2>&1 &&
    "$ROOT/scripts/wine-run.sh" --prefix "$WIN_BUILD/wine-prefix" --start; then
    for c in a b c; do
      rm -rf "$WORK/out"
      mkdir -p "$WORK/out"
      started=$EPOCHREALTIME
      # Relative paths: the Windows program sees this folder as its current one.
      if (cd "$WORK" && "$ROOT/scripts/wine-run.sh" --prefix "$WIN_BUILD/wine-prefix" \
        "$WIN_BUILD/bench/patch_benchtool.exe" sync "www/$c.list" out >/dev/null 2>"$WORK/err") &&
        [ -f "$WORK/out/.tlpatch/state.json" ]; then
        echo "$c runs $(python3 -c "print(f'{$EPOCHREALTIME - $started:.2f}')")" >>"$WORK/windows"
      else
        echo "$c failed -" >>"$WORK/windows"
        echo "bench: the Windows engine's sync $c failed: $(tail -c 2000 "$WORK/err")" >&2
      fi
    done
    "$ROOT/scripts/wine-run.sh" --prefix "$WIN_BUILD/wine-prefix" --stop || true
  else
    echo "bench: the Windows engine did not build or Wine did not start: see $WIN_BUILD.bench.log" >&2
    for c in a b c; do echo "$c not-built -" >>"$WORK/windows"; done
  fi
else
  for c in a b c; do echo "$c not-built -" >>"$WORK/windows"; done
fi
rm -rf "$WORK/out"

echo "bench: first check of 25,000 installed files, launcher and engine alone" >&2
for r in $(seq "$REPS"); do
  launch launcher_check "$WORK/check" "$BASE/rel-check/manifest.json" check "$LAUNCHER"
  launch launcher_full_check "$WORK/check" "$BASE/rel-check/manifest.json" check "$FULL_LAUNCHER"
  measure engine_check "$TOOL" check "$WORK/check" "$BASE/rel-check/manifest.json"
done

echo "bench: verify" >&2
mapfile -t VFILES < <(cd "$WORK/verify" && ls d000/*)
for r in $(seq "$REPS"); do
  measure ours_verify "$TOOL" verify "$WORK/verify"
  measure openssl_verify sh -c 'cd "$0" && openssl dgst -sha256 "$@"' "$WORK/verify" "${VFILES[@]}"
done
measure sha256sum_verify sh -c 'cd "$0" && sha256sum "$@"' "$WORK/verify" "${VFILES[@]}"

echo "bench: plan of 100,000 files against a bare stat loop" >&2
TMPDIR=$WORK "$BUILD/bench/patch_bench" --benchmark_filter='BM_PlanTrusted|BM_StatLoop' \
  --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_format=json >"$WORK/plan.json" 2>/dev/null
median_ms() {
  jq -r --arg n "$1" '.benchmarks[] | select(.run_name == $n and .aggregate_name == "median")
    | .real_time' "$WORK/plan.json"
}

# Over a real link, in network namespaces of its own; its table follows this one.
"$ROOT/bench/link.sh" "$TOOL" "$REPS" >"$WORK/link" || echo "bench: the link section failed" >"$WORK/link"
# On the machine's disk, on 2 cores, and the repair's memory; then the Linux window's first paint.
"$ROOT/bench/disk.sh" "$TOOL" "$LAUNCHER" "$RELEASE" "$REPS" >"$WORK/disk" ||
  echo "bench: the disk section failed" >"$WORK/disk"
"$ROOT/bench/window.sh" "$FULL_LAUNCHER" "$REPS" >"$WORK/window" ||
  echo "bench: the window section failed" >"$WORK/window"

python3 - "$WORK/results" "$(median_ms BM_PlanTrusted)" "$(median_ms BM_StatLoop)" "$WORK/windows" \
  "$WORK/limits" <<'PY'
import sys
from collections import defaultdict
runs = defaultdict(list)
for line in open(sys.argv[1]):
    name, secs, kib = line.split()
    runs[name].append((float(secs), int(kib)))
best = {k: min(s for s, _ in v) for k, v in runs.items()}
peak = {k: max(m for _, m in v) for k, v in runs.items()}
size = {"a": 1 << 30, "b": 1000 << 20, "c": 10000 << 14}
label = {"a": "(a) 1 x 1 GiB", "b": "(b) 1,000 x 1 MiB", "c": "(c) 10,000 x 16 KiB"}
rows = [("figure", "ours", "peer", "ratio", "target")]
def mbps(c, k): return size[c] / best[k] / 1e6
want = {"a": 0.8, "b": 0.9, "c": 1.0}
for c in ("a", "b", "c"):
    rows.append((f"sync {label[c]} vs curl -Z 3, MB/s", f"{mbps(c, 'ours_' + c):.0f}",
                 f"{mbps(c, 'curl_' + c):.0f}", f"{best['curl_' + c] / best['ours_' + c]:.2f}x",
                 f">= {want[c]}x"))
for c in ("a", "b", "c"):
    rows.append((f"launcher StartSync {label[c]} vs curl -Z 3, MB/s",
                 f"{mbps(c, 'launcher_' + c):.0f}", f"{mbps(c, 'curl_' + c):.0f}",
                 f"{best['curl_' + c] / best['launcher_' + c]:.2f}x", f">= {want[c]}x"))
for c in ("a", "b", "c"):
    rows.append((f"launcher StartSync {label[c]} vs engine alone, s (time ratio)",
                 f"{best['launcher_' + c]:.2f}", f"{best['ours_' + c]:.2f}",
                 f"{best['launcher_' + c] / best['ours_' + c]:.2f}x", "< 1.05x"))
rows.append(("launcher first check of 25,000 files vs engine alone, s (time ratio)",
             f"{best['launcher_check']:.2f}", f"{best['engine_check']:.2f}",
             f"{best['launcher_check'] / best['engine_check']:.2f}x", "< 1.05x"))
for c in ("b", "c"):
    rows.append((f"sync {label[c]} vs aria2c -j3, MB/s", f"{mbps(c, 'ours_' + c):.0f}",
                 f"{mbps(c, 'aria2_' + c):.0f}", f"{best['aria2_' + c] / best['ours_' + c]:.2f}x",
                 ">= 3x"))
for c in ("a", "b", "c"):
    rows.append((f"peak memory of sync {label[c]}, MiB (peer curl)",
                 f"{peak['ours_' + c] / 1024:.1f}", f"{peak['curl_' + c] / 1024:.1f}",
                 f"{peak['ours_' + c] / peak['curl_' + c]:.2f}x", "ours < 32 MiB"))
for c in ("a", "b", "c"):
    rows.append((f"peak memory of the launcher (browser shell only), sync {label[c]}, MiB (peer curl)",
                 f"{peak['launcher_' + c] / 1024:.1f}", f"{peak['curl_' + c] / 1024:.1f}",
                 f"{peak['launcher_' + c] / peak['curl_' + c]:.2f}x", "ours <= 32 MiB"))
rows.append(("peak memory of the launcher (browser shell only), first check of 25,000 files, MiB "
             "(peer engine)", f"{peak['launcher_check'] / 1024:.1f}",
             f"{peak['engine_check'] / 1024:.1f}",
             f"{peak['launcher_check'] / peak['engine_check']:.2f}x", "ours <= 32 MiB"))
# Not held against the target: the difference is pages of the web engine's shared libraries.
for c, k in (("a", "_a"), ("b", "_b"), ("c", "_c"), ("check", "_check")):
    what = f"sync {label[c]}" if c != "check" else "first check of 25,000 files"
    rows.append((f"peak memory of the full Linux launcher (GTK window linked), {what}, MiB "
                 "(peer browser shell only)", f"{peak['launcher_full' + k] / 1024:.1f}",
                 f"{peak['launcher' + k] / 1024:.1f}",
                 f"{peak['launcher_full' + k] / peak['launcher' + k]:.2f}x", "web engine's libraries"))
gib = 200 * 10 * (1 << 20) / (1 << 30)
for peer, want in (("openssl", ">= 1.5x"), ("sha256sum", ">= 5x")):
    rows.append((f"verify 2 GiB in 200 files vs {peer}, GiB/s", f"{gib / best['ours_verify']:.2f}",
                 f"{gib / best[peer + '_verify']:.2f}",
                 f"{best[peer + '_verify'] / best['ours_verify']:.2f}x", want))
windows = {c: (how, secs) for c, how, secs in (l.split() for l in open(sys.argv[4]))}
for c in ("a", "b", "c"):
    how, secs = windows.get(c, ("not-built", "-"))
    rows.append((f"Windows engine under Wine, sync {label[c]}, s (Wine is no speed reference)",
                 secs, "-", {"runs": "runs", "failed": "FAILED"}.get(how, "not built (make windows)"),
                 "runs"))
for line in open(sys.argv[5]):
    c, bps, slow, fast = line.split()
    limit = int(bps)
    what = f"speed limit {limit >> 20} MiB/s, sync {label[c]}: slowest / fastest 5 s window, % of it"
    if slow == "-":
        rows.append((what, "FAILED", "-", "-", "within 5 %"))
        continue
    lo, hi = float(slow) / limit * 100, float(fast) / limit * 100
    rows.append((what, f"{lo:.1f} / {hi:.1f}", "-", f"{max(100 - lo, hi - 100):.1f} % off",
                 "within 5 %"))
plan, stat = float(sys.argv[2]), float(sys.argv[3])
rows.append(("plan 100,000 trusted files vs bare stat loop, ms (time ratio)", f"{plan:.0f}",
             f"{stat:.0f}", f"{plan / stat:.2f}x", "<= 1.5x"))
widths = [max(len(r[i]) for r in rows) for i in range(5)]
for r in rows:
    print("  ".join(cell.ljust(w) for cell, w in zip(r, widths)).rstrip())
print("The launcher rows measure it built with the browser shell alone (TL_GTK_WINDOW=OFF), as the")
print("Windows product holds no web engine in its process; the full Linux build's extra memory is")
print("shared library pages of the web engine (WebKitGTK, JavaScriptCore, ICU, ...) it links.")
PY
cat "$WORK/disk" "$WORK/link" "$WORK/window"
"$ROOT/bench/delta.sh" || echo "bench: the update section failed" >&2
