#!/usr/bin/env bash
# The sync over a real link: a client and an nginx server (TLS, HTTP/1.1 and HTTP/2) in two network
# namespaces joined by a wire of 40 ms round trip and 200 Mbit/s: vde_switch and wirefilter of
# Debian's vde2 carry the frames and delay them, the kernel's token bucket (tc tbf) on each end's
# tap limits the rate. The three shapes of bench/run.sh, scaled down to seconds each, against
# curl -Z --parallel-max 3 (HTTP/1.1 and --http2) and aria2c -j3, side by side in one run; prints
# MB/s, the fraction of the link's limit and the ratio to each peer. Needs root (namespaces, the
# wire's taps); where it cannot run it says why and exits 0.
#
#   bench/link.sh PATCH_BENCHTOOL [REPS]
set -euo pipefail

TOOL=$(realpath "$1")
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
REPS=${2:-3}
LINK_BYTES_PER_S=25000000  # 200 Mbit/s
DELAY_MS=20                # each way
SRV_IP=10.231.7.1
CLI_IP=10.231.7.2

skip() {
  echo "bench: the link section skips: $*" >&2
  echo "link section skipped: $*"
  exit 0
}
[ "$(id -u)" -eq 0 ] || skip "it needs root for network namespaces"
command -v ip >/dev/null || skip "ip (iproute2) is missing"
command -v tc >/dev/null || skip "tc (iproute2) is missing"
if ! command -v wirefilter >/dev/null || ! command -v vde_switch >/dev/null; then
  apt-get install -y -qq vde2 >/dev/null 2>&1 || skip "vde2 could not be installed"
fi
for t in nginx curl aria2c openssl python3; do
  command -v $t >/dev/null || skip "$t is missing"
done

NS=tl-bench-$$
SRV=$NS-s
CLI=$NS-c
# Memory-backed like bench/run.sh: the disk's write-back is not what is measured.
TMPBASE=${TL_BENCH_TMP:-/dev/shm}
[ -w "$TMPBASE" ] || TMPBASE=${TMPDIR:-/tmp}
WORK=$(mktemp -d "$TMPBASE/tl-link.XXXXXX")
chmod 755 "$WORK"
cleanup() {
  for p in "$WORK"/*.pid "$WORK"/nginx/*.pid; do [ -f "$p" ] && kill "$(cat "$p")" 2>/dev/null || true; done
  for n in "$SRV" "$CLI"; do
    ip netns pids "$n" 2>/dev/null | xargs -r kill 2>/dev/null || true
    ip netns del "$n" 2>/dev/null || true
  done
  rm -rf "$WORK"
}
trap cleanup EXIT

ip netns add "$SRV" 2>/dev/null || skip "ip netns add failed (no permission for namespaces)"
ip netns add "$CLI"
for n in "$SRV" "$CLI"; do ip -n "$n" link set lo up; done
# One switch with a tap in each namespace; the wire between the switches delays and limits.
ip netns exec "$SRV" vde_switch -d -s "$WORK/sw-s" -t tlwire -p "$WORK/sw-s.pid" ||
  skip "vde_switch could not make its tap"
ip netns exec "$CLI" vde_switch -d -s "$WORK/sw-c" -t tlwire -p "$WORK/sw-c.pid"
for _ in $(seq 50); do
  ip -n "$SRV" link show tlwire >/dev/null 2>&1 && ip -n "$CLI" link show tlwire >/dev/null 2>&1 &&
    break
  sleep 0.1
done
ip -n "$SRV" addr add $SRV_IP/24 dev tlwire
ip -n "$CLI" addr add $CLI_IP/24 dev tlwire
ip -n "$SRV" link set tlwire up
ip -n "$CLI" link set tlwire up
# wirefilter only delays: limiting the rate too, it spends so much time per frame that with the
# delay it carries about 40 MB/s at best and gave curl some 77 % of this wire, well short of what
# TCP can take of it. The token bucket in the kernel holds the rate exactly, its queue (50 ms)
# like a home router's.
wirefilter -v "$WORK/sw-s:$WORK/sw-c" -d $DELAY_MS --daemon --pidfile "$WORK/wire.pid"
for n in "$SRV" "$CLI"; do
  ip netns exec "$n" tc qdisc replace dev tlwire root tbf rate $((LINK_BYTES_PER_S * 8))bit \
    burst 32kb latency 50ms || skip "this kernel has no token bucket qdisc (tbf)"
done

# A certificate authority of the bench's own and the server's certificate for its address. The
# client's processes trust it the way every program there does: through the system's bundle, bound
# over with one that adds it, inside their own mount namespace.
(
  cd "$WORK"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=bench CA' -keyout ca.key -out ca.pem
  openssl req -newkey rsa:2048 -nodes -subj "/CN=$SRV_IP" -keyout key.pem -out cert.csr
  printf 'subjectAltName=IP:%s\n' $SRV_IP >ext.cnf
  openssl x509 -req -in cert.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext.cnf \
    -out cert.pem
) >/dev/null 2>&1 || skip "openssl could not make the test certificates"
cat /etc/ssl/certs/ca-certificates.crt "$WORK/ca.pem" >"$WORK/bundle.pem"
client() {
  ip netns exec "$CLI" sh -c 'mount --bind "$0" /etc/ssl/certs/ca-certificates.crt && exec "$@"' \
    "$WORK/bundle.pem" "$@"
}

nginx_conf "ssl_certificate $WORK/cert.pem; ssl_certificate_key $WORK/key.pem;" \
  "server { listen $SRV_IP:8443 ssl; root $WORK/www; }
  server { listen $SRV_IP:9443 ssl http2; root $WORK/www; }"
ip netns exec "$SRV" nginx -q -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" ||
  skip "nginx did not start in the server's namespace"

# The shapes of bench/run.sh, scaled to seconds each at the link's limit (the small files are
# bound by round trips, not by the limit). The large file runs for about 11 s: over 64 MiB, the
# handshakes and TCP's slow start to a window of 1 MB took a tenth of the time of any client.
echo "bench: link section: making data (1 x 256 MiB, 60 x 1 MiB, 600 x 16 KiB)" >&2
"$TOOL" release "$WORK/www" a 1 268435456 "https://$SRV_IP:8443"
"$TOOL" release "$WORK/www" b 60 1048576 "https://$SRV_IP:8443"
"$TOOL" release "$WORK/www" c 600 16384 "https://$SRV_IP:8443"
for c in a b c; do
  for f in list curl aria2; do
    sed "s/:8443/:9443/" "$WORK/www/$c.$f" >"$WORK/www/$c-h2.$f"
  done
done

: >"$WORK/results"
measure() {  # NAME CMD...: in a fresh output folder in the client's namespace
  local name=$1 started ended
  shift
  rm -rf "$WORK/out"
  mkdir -p "$WORK/out"
  started=$EPOCHREALTIME
  (cd "$WORK/out" && client "$@" >/dev/null 2>"$WORK/err") ||
    { echo "bench: link: $name failed: $(tail -c 2000 "$WORK/err")" >&2; exit 1; }
  ended=$EPOCHREALTIME
  echo "$name $(python3 -c "print(f'{$ended - $started:.3f}')")" >>"$WORK/results"
}
for r in $(seq "$REPS"); do
  echo "bench: link section round $r" >&2
  for c in a b c; do
    measure "ours_h2_$c" "$TOOL" sync "$WORK/www/$c-h2.list" "$WORK/out"
    measure "curl_h2_$c" curl -s --http2 --parallel --parallel-max 3 --create-dirs \
      -K "$WORK/www/$c-h2.curl"
    measure "ours_h1_$c" "$TOOL" sync "$WORK/www/$c.list" "$WORK/out"
    measure "curl_h1_$c" curl -s --http1.1 --parallel --parallel-max 3 --create-dirs \
      -K "$WORK/www/$c.curl"
    measure "aria2_$c" aria2c -q -j3 --allow-overwrite=true --auto-file-renaming=false \
      -i "$WORK/www/$c.aria2" -d "$WORK/out"
  done
done
rm -rf "$WORK/out"

python3 - "$WORK/results" $LINK_BYTES_PER_S <<'PY'
import sys
from collections import defaultdict
runs = defaultdict(list)
for line in open(sys.argv[1]):
    name, secs = line.split()
    runs[name].append(float(secs))
best = {k: min(v) for k, v in runs.items()}
link = float(sys.argv[2])
size = {"a": 256 << 20, "b": 60 << 20, "c": 600 << 14}
label = {"a": "(a) 1 x 256 MiB", "b": "(b) 60 x 1 MiB", "c": "(c) 600 x 16 KiB"}
rows = [("link 40 ms RTT, 200 Mbit/s (TLS)", "ours MB/s", "of link", "peer MB/s", "of link",
         "ratio", "target")]
def mbps(c, k): return size[c] / best[k] / 1e6
def frac(c, k): return f"{size[c] / best[k] / link * 100:.0f} %"
for c in ("a", "b", "c"):
    for ours, peer, what, want in (
            ("ours_h2_", "curl_h2_", "HTTP/2 vs curl -Z 3 --http2", ">= 1.0x" + (", ours >= 95 %" if c == "a" else "")),
            ("ours_h1_", "curl_h1_", "HTTP/1.1 vs curl -Z 3 --http1.1", "-"),
            ("ours_h2_", "aria2_", "ours HTTP/2 vs aria2c -j3 (HTTP/1.1)", "-")):
        o, p = ours + c, peer + c
        rows.append((f"sync {label[c]}, {what}", f"{mbps(c, o):.1f}", frac(c, o),
                     f"{mbps(c, p):.1f}", frac(c, p), f"{best[p] / best[o]:.2f}x", want))
widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
for r in rows:
    print("  ".join(cell.ljust(w) for cell, w in zip(r, widths)).rstrip())
print("(the limit counts whole Ethernet frames: a TCP payload fills at most 1448 of each 1514 bytes,"
      " 95.6 % of it, TLS's records a little less)")
PY
