#!/usr/bin/env python3
"""Cold start to first paint, and memory after load: the launcher against
WebKitGTK's own MiniBrowser showing the same page from a file.

Both programs load one copy of the built page (frontend/dist) to which a
small inline probe is added: on the page's first contentful paint it sends
one request to a loopback listener here. Start time is taken just before the
process is spawned; memory is the proportional set size (PSS) summed over
the program and its web, network and other child processes, one second
after the paint. Each program runs 10 times with a fresh profile; the
medians and their ratios are printed.

Usage (builds its own launcher with the probed page in BUILD/bench-shell):
    bench/shell_startup/run.py [--build BUILD] [--runs N]
Runs itself under xvfb-run and a private session bus when there is no
display.
"""
import argparse
import http.server
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
MINIBROWSER_CANDIDATES = [
    "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser",
    "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.0/MiniBrowser",
]

PROBE = """<script>
(() => {
  const ping = () => fetch('http://127.0.0.1:%d/painted', {mode: 'no-cors'}).catch(() => {});
  let sent = false;
  const once = () => { if (!sent) { sent = true; ping(); } };
  try {
    new PerformanceObserver((list) => {
      if (list.getEntries().some((e) => e.name === 'first-contentful-paint')) once();
    }).observe({type: 'paint', buffered: true});
  } catch (_) {
    addEventListener('load', () => requestAnimationFrame(() => setTimeout(once, 0)));
  }
})();
</script>"""


def ensure_display(argv):
    if os.environ.get("DISPLAY") or os.environ.get("TOLV_BENCH_INNER"):
        return
    env = dict(os.environ, TOLV_BENCH_INNER="1")
    cmd = ["xvfb-run", "-a", "-s", "-noreset -screen 0 1600x1000x24", "dbus-run-session", "--",
           sys.executable, os.path.abspath(__file__)] + argv
    sys.exit(subprocess.call(cmd, env=env))


def probed_page(dist, port, out):
    """A copy of the page with the probe, usable both from the launcher's
    own scheme and from a file (asset paths made relative)."""
    shutil.copytree(dist, out)
    index = os.path.join(out, "index.html")
    html = open(index, encoding="utf-8").read()
    html = html.replace('"/assets/', '"./assets/')
    html = html.replace("<head>", "<head>\n" + PROBE % port, 1)
    open(index, "w", encoding="utf-8").write(html)
    for name in os.listdir(os.path.join(out, "assets")):
        path = os.path.join(out, "assets", name)
        if name.endswith(".css"):
            css = open(path, encoding="utf-8").read()
            open(path, "w", encoding="utf-8").write(re.sub(r"url\(/assets/", "url(./", css))
        elif name.endswith(".js"):
            js = open(path, encoding="utf-8").read()
            open(path, "w", encoding="utf-8").write(js.replace('"/assets/', '"./assets/'))
    return out


def build_launcher(build, page):
    subprocess.check_call(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DBUILD_TESTING=OFF",
                           "-DTOLV_PAGE_DIST=" + page], stdout=subprocess.DEVNULL)
    subprocess.check_call(["cmake", "--build", build, "--target", "tolvanique-launcher"],
                          stdout=subprocess.DEVNULL)
    return os.path.join(build, "src", "shell", "tolvanique-launcher")


class Listener:
    def __init__(self):
        self.event = threading.Event()
        self.when = None
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path.startswith("/painted") and not outer.event.is_set():
                    outer.when = time.monotonic()
                    outer.event.set()
                self.send_response(204)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def reset(self):
        self.event.clear()
        self.when = None


def children_of(pid):
    kids = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = open(f"/proc/{entry}/stat").read()
        except OSError:
            continue
        ppid = int(stat[stat.rfind(")") + 2:].split()[1])
        kids.setdefault(ppid, []).append(int(entry))
    tree, todo = [], [pid]
    while todo:
        p = todo.pop()
        tree.append(p)
        todo.extend(kids.get(p, []))
    return tree


def pss_kib(pids):
    total = 0
    for p in pids:
        try:
            for line in open(f"/proc/{p}/smaps_rollup"):
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total


def run_once(cmd, listener, timeout=60):
    home = tempfile.mkdtemp(prefix="tolv-bench-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/data", XDG_CACHE_HOME=home + "/cache",
               XDG_CONFIG_HOME=home + "/config", TOLVANIQUE_WINDOWS_ROOT=home + "/win")
    listener.reset()
    start = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        if not listener.event.wait(timeout):
            raise RuntimeError("no first paint from " + cmd[0])
        paint_ms = (listener.when - start) * 1000
        time.sleep(1.0)  # let the load settle before reading memory
        mem = pss_kib(children_of(proc.pid))
        return paint_ms, mem
    finally:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        shutil.rmtree(home, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.environ.get("TOLV_BUILD_DIR", os.path.join(ROOT, "build")))
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--dist", default=os.path.join(ROOT, "frontend", "dist"))
    args = ap.parse_args()
    ensure_display(sys.argv[1:])

    minibrowser = next((m for m in MINIBROWSER_CANDIDATES if os.path.exists(m)), None)
    if not minibrowser:
        sys.exit("MiniBrowser not found (package libwebkit2gtk-4.1-0 ships it)")
    if not os.path.exists(os.path.join(args.dist, "index.html")):
        sys.exit(args.dist + " has no index.html: build the page first (npm run build in frontend/)")

    listener = Listener()
    work = tempfile.mkdtemp(prefix="tolv-bench-page-")
    try:
        page = probed_page(args.dist, listener.port, os.path.join(work, "page"))
        launcher = build_launcher(os.path.join(args.build, "bench-shell"), page)
        page_url = "file://" + os.path.join(page, "index.html")
        programs = {
            "launcher": [launcher],
            "MiniBrowser": [minibrowser, "--allow-file-access-from-file-urls=true",
                            "--allow-universal-access-from-file-urls=true", page_url],
        }
        results = {name: [] for name in programs}
        for i in range(args.runs):
            for name, cmd in programs.items():  # interleaved, so drift hits both
                results[name].append(run_once(cmd, listener))
        med = {n: (statistics.median(r[0] for r in rs), statistics.median(r[1] for r in rs))
               for n, rs in results.items()}
        print(f"{'program':<12} {'first paint (ms)':>17} {'memory PSS (MiB)':>17}   median of {args.runs}")
        for n, (t, m) in med.items():
            print(f"{n:<12} {t:>17.0f} {m / 1024:>17.1f}")
        lt, lm = med["launcher"]
        rt, rm = med["MiniBrowser"]
        print(f"ratio launcher/MiniBrowser: start {lt / rt:.2f}x (target <= 1.2), memory {lm / rm:.2f}x (target <= 1.2)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
