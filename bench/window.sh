#!/usr/bin/env bash
# The Linux window's first paint and memory, on a virtual display (Xvfb): the full launcher (GTK
# window, WebKitGTK) started in a fresh folder with a manifest address that answers nothing, so
# that the page settles in "offline". The display is grabbed again and again from the start: the
# time to the window's first frame (and that frame's mean brightness, 0 black to 1 white), and to
# the first frame with the page drawn on it (text and controls: the grey levels spread out). Then,
# with the page at rest, the launcher's peak resident memory and its proportional memory (PSS,
# shared library pages divided among their users), and the PSS of the web engine's processes it
# started. The best of REPS runs counts for the times, the largest
# for the memory.
#
#   bench/window.sh LAUNCHER [REPS]
set -euo pipefail

LAUNCHER=$(realpath "$1")
REPS=${2:-3}
for t in Xvfb xwininfo import python3; do
  command -v $t >/dev/null || { echo "window section skipped: $t is missing"; exit 0; }
done
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tl-window.XXXXXX")
XVFB_PID=
cleanup() {
  if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
for _ in 1 2 3 4 5; do
  N=$((100 + RANDOM % 800))
  [ -e "/tmp/.X11-unix/X$N" ] && continue
  Xvfb ":$N" -screen 0 1280x800x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 50); do
    [ -e "/tmp/.X11-unix/X$N" ] && break
    sleep 0.1
  done
  [ -e "/tmp/.X11-unix/X$N" ] && break
  kill "$XVFB_PID" 2>/dev/null || true
  XVFB_PID=
done
[ -n "$XVFB_PID" ] || { echo "window section skipped: Xvfb did not start"; exit 0; }

python3 - "$LAUNCHER" "$WORK" ":$N" "$REPS" <<'PY'
import os, shutil, signal, subprocess, sys, time

launcher, work, display, reps = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
env = dict(os.environ, DISPLAY=display,
           TAMBERLYN_MANIFEST_URL="http://127.0.0.1:9/manifest/win64/stable.json")
env.pop("TAMBERLYN_SHELL", None)

def grab():
    """The window's pixels as grey levels 0..1, or None while there is no such window."""
    if subprocess.run(["xwininfo", "-display", display, "-name", "Tamberlyn"],
                      capture_output=True).returncode != 0:
        return None
    r = subprocess.run(["timeout", "5", "import", "-display", display, "-window", "Tamberlyn",
                        "-depth", "8", "ppm:-"], capture_output=True)
    if r.returncode != 0 or not r.stdout.startswith(b"P6"):
        return None
    # "P6 width height maxval" and one white-space byte, then the pixels.
    head, at = [], 2
    while len(head) < 3:
        while r.stdout[at:at + 1].isspace():
            at += 1
        end = at
        while not r.stdout[end:end + 1].isspace():
            end += 1
        head.append(int(r.stdout[at:end]))
        at = end
    width, height, maxval = head
    data = r.stdout[at + 1:]
    step = 7  # every 7th pixel is plenty for a mean and a spread
    greys = [(data[i] + data[i + 1] + data[i + 2]) / (3 * maxval)
             for i in range(0, width * height * 3 - 2, 3 * step)]
    return greys

def stats(greys):
    mean = sum(greys) / len(greys)
    spread = (sum((g - mean) ** 2 for g in greys) / len(greys)) ** 0.5
    return mean, spread

def descendants(pid):
    kids = {}
    for p in os.listdir("/proc"):
        if p.isdigit():
            try:
                with open(f"/proc/{p}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                kids.setdefault(ppid, []).append(int(p))
            except (OSError, IndexError, ValueError):
                pass
    out, todo = [], [pid]
    while todo:
        for k in kids.get(todo.pop(), []):
            out.append(k)
            todo.append(k)
    return out

def kib(pid, path, key):
    try:
        with open(f"/proc/{pid}/{path}") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0

firsts, pages, brightness, own, ownPss, engine = [], [], [], [], [], []
for r in range(reps):
    folder = os.path.join(work, f"run{r}")
    os.makedirs(folder)
    exe = os.path.join(folder, "TamberlynPatcher")
    shutil.copy(launcher, exe)
    started = time.monotonic()
    p = subprocess.Popen([exe], cwd=folder, env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    first = page = None
    while time.monotonic() - started < 60:
        greys = grab()
        now = time.monotonic() - started
        if greys is None:
            time.sleep(0.005)
            continue
        mean, spread = stats(greys)
        if first is None:
            first = now
            brightness.append(mean)
        if spread > 0.03:
            page = now
            break
    time.sleep(3)  # the page at rest
    own.append(kib(p.pid, "status", "VmHWM"))
    ownPss.append(kib(p.pid, "smaps_rollup", "Pss"))
    engine.append(sum(kib(k, "smaps_rollup", "Pss") for k in descendants(p.pid)))
    p.send_signal(signal.SIGTERM)
    p.wait(timeout=30)
    if first is None or page is None:
        sys.exit("window section: the window or its page did not appear within 60 s")
    firsts.append(first)
    pages.append(page)

print(f"first frame of the window {min(firsts):.2f} s after the start "
      f"(mean brightness {max(brightness):.2f}), page drawn {min(pages):.2f} s; "
      f"launcher peak resident {max(own) / 1024:.1f} MiB ({max(ownPss) / 1024:.1f} MiB PSS at rest), "
      f"web engine processes {max(engine) / 1024:.1f} MiB PSS; best of {reps}")
PY
