#!/usr/bin/env python3
"""The measuring half of scripts/bench, run inside a private mount namespace.

Builds the installers and the peers' packages under --work, binds a private
home folder over the real one, and runs every contestant of a row in turn
(interleaved), so that a busy machine slows them alike. Prints one table.
"""
import argparse
import ctypes
import os
import resource
import shutil
import socket
import statistics
import subprocess
import sys
import threading
import time

MiB = 1 << 20
APP_CLASS = "tessaron.sample.SampleApp"


def parse():
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--build", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--runs", type=int, default=15)
    p.add_argument("--big", type=int, default=0)
    p.add_argument("--second-starts", type=int, default=0)
    p.add_argument("--update-starts", type=int, default=0)
    return p.parse_args()


A = parse()
BIN = os.path.join(A.build, "bin")
JAVA_OUT = os.path.join(A.build, "java")
W = A.work
HOME = os.path.expanduser("~")
MARKER = os.path.join(W, "marker.txt")
ENV = dict(os.environ)
ENV.pop("DISPLAY", None)
for proxy_variable in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
    ENV.pop(proxy_variable, None)
ENV.update(TESSARON_SAMPLE_HEADLESS="1", TESSARON_SAMPLE_MARKER=MARKER, TMPDIR=os.path.join(W, "tmp"))

# Orphans (the java an installer starts and leaves) come back to this process,
# so every run is over before the next starts.
ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER


def say(text):
    print(text, file=sys.stderr, flush=True)


def run(argv, env=None, **kw):
    subprocess.run(argv, check=True, env=env or ENV, stdout=subprocess.DEVNULL, **kw)


# Children that live on across runs (the update rows' HTTP server): reap leaves them.
KEEP = set()


def own_children():
    me = os.getpid()
    kids = set()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The parent's pid is the second field after the command name, which may hold spaces.
        if int(stat[stat.rindex(")") + 2:].split()[1]) == me:
            kids.add(int(entry))
    return kids


def reap():
    """Waits for every child but those in KEEP, orphans that come back included."""
    while True:
        others = own_children() - KEEP
        if not others:
            return
        for pid in others:
            try:
                os.waitpid(pid, 0)
            except ChildProcessError:
                pass


QUIET = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0), (os.POSIX_SPAWN_DUP2, 1, 2)]


def spawn(argv):
    # The installer logs to standard output; nobody reads it here.
    return os.posix_spawn(argv[0], argv, ENV, file_actions=QUIET)


def time_exit(argv):
    """Seconds from the spawn to the program's exit."""
    t0 = time.perf_counter()
    pid = spawn(argv)
    _, status = os.waitpid(pid, 0)
    t = time.perf_counter() - t0
    reap()
    if status != 0:
        raise RuntimeError(f"{argv[0]} failed ({status})")
    return t


# Processes of ours that no run started (the X server): their CPU is no run's.
NOT_RUNS = set()
TICKS = os.sysconf("SC_CLK_TCK")


def tree_ticks():
    """CPU clock ticks so far of every process below this one that a run started, live or ended
    and not yet waited for, with what each has waited for itself."""
    children, ticks = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # After the command name, which may hold spaces: state, parent, ...; utime, stime,
        # cutime and cstime are the 12th to 15th of them.
        fields = stat[stat.rindex(")") + 2:].split()
        children.setdefault(int(fields[1]), []).append(int(entry))
        ticks[int(entry)] = sum(int(x) for x in fields[11:15])
    total, todo = 0, list(children.get(os.getpid(), []))
    while todo:
        pid = todo.pop()
        if pid in KEEP or pid in NOT_RUNS:
            continue
        total += ticks.get(pid, 0)
        todo.extend(children.get(pid, []))
    return total


# The CPU seconds a run's processes had spent when it reached its goal (the marker, the window).
GOAL_CPU = None


def note_goal_cpu(before):
    """Sets GOAL_CPU for a run that began when children_cpu() was before."""
    global GOAL_CPU
    GOAL_CPU = children_cpu() - before + tree_ticks() / TICKS


def time_marker(argv, limit=120):
    """Seconds from the spawn until the sample application has written its marker in main."""
    if os.path.exists(MARKER):
        os.remove(MARKER)
    cpu = children_cpu()
    t0 = time.perf_counter()
    spawn(argv)
    while not os.path.exists(MARKER):
        if time.perf_counter() - t0 > limit:
            raise RuntimeError(f"{argv[0]}: the application did not start")
        time.sleep(0.0002)
    t = time.perf_counter() - t0
    note_goal_cpu(cpu)
    reap()
    return t


# The CPU time (user + system) of each contestant's runs in the last interleave: the processes
# a run started, waited for by the time its measure returns (reap), less sensitive to load.
CPU = {}


def children_cpu():
    """CPU seconds (user and system) of every process this one has waited for so far."""
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def interleave(contestants, runs, warmup=1, cpu=None, goal_cpu=None):
    """contestants: [(name, measure, prepare)]; measure() gives seconds. With cpu (a dict), also
    the CPU seconds of each run's processes until they were all reaped, per contestant; with
    goal_cpu, those spent until the run reached its goal (GOAL_CPU, from time_marker and
    time_window). On a machine shared with other work these figures move less than the time."""
    times = {name: [] for name, _, _ in contestants}
    for d in (cpu, goal_cpu):
        if d is not None:
            d.update({name: [] for name, _, _ in contestants})
    global GOAL_CPU
    CPU.clear()
    CPU.update({name: [] for name, _, _ in contestants})
    for i in range(warmup + runs):
        for name, measure, prepare in contestants:
            if prepare:
                prepare()
            before = children_cpu()
            GOAL_CPU = None
            t = measure()
            if i >= warmup:
                times[name].append(t)
                if cpu is not None:
                    cpu[name].append(children_cpu() - before)
                if goal_cpu is not None:
                    goal_cpu[name].append(GOAL_CPU)
                CPU[name].append(children_cpu() - before)
    return times


ROWS = []


def row(figure, times, unit="ms", scale=1e3):
    for name, ts in times.items():
        med = statistics.median(ts) * scale
        ROWS.append((figure, name, f"{med:.2f} {unit}", f"{min(ts) * scale:.2f}-{max(ts) * scale:.2f}", len(ts)))
        figure = ""


def note(figure, name, value, extra=""):
    ROWS.append((figure, name, value, extra, ""))


def ratios(figure, times, base):
    """Each contestant's median against base's, the figure a goal is stated in."""
    reference = statistics.median(times[base])
    for name, ts in times.items():
        if name != base:
            note(figure, name, f"{statistics.median(ts) / reference:.3f}x")
            figure = ""


# The update URL that switches the update check off.
NO_URL = "http://0.0.254.254/"


def pack(out, app_name, app, gu, jre, splash, jre_version="17", update_url=NO_URL):
    run([os.path.join(BIN, "tessaron-pack"), "wrapper", "--out", out,
         "--app-name", app_name, "--app-version", "1", "--app", app,
         "--gu-version", "1", "--gu", gu,
         "--jre-name", app_name + "JRE", "--jre-version", jre_version, "--jre", jre,
         "--splash", splash, "--key", os.path.join(W, "signing.key"),
         "--install-type", "perm_user", "--silent-param", "/S", "--java-version", "11",
         "--update-url", update_url, "--min-splash-ms", "0", "--can-override-splash", "0"])


def master(app_name):
    return os.path.join(HOME, ".Tessaron", "Tessaron-" + app_name)


def size_text(n):
    return f"{n / MiB:.1f} MiB" if n < 1 << 30 else f"{n / (1 << 30):.2f} GiB"


# ---------------------------------------------------------------- setup
def setup():
    for d in ("tmp", "home"):
        shutil.rmtree(os.path.join(W, d), ignore_errors=True)
        os.makedirs(os.path.join(W, d))
    subprocess.run(["mount", "--bind", os.path.join(W, "home"), HOME], check=True)
    key = os.path.join(W, "signing.key")
    if not os.path.exists(key):
        run([os.path.join(BIN, "tessaron-pack"), "keygen", key])
    run(["python3", os.path.join(A.root, "scripts/make-splash.py"), os.path.join(W, "splash.png"), "Bench"])

    # A java that exits at once: what the warm launch spends is then the launcher's own.
    stub = os.path.join(W, "stubrt")
    if not os.path.exists(os.path.join(stub, "bin/java")):
        os.makedirs(os.path.join(stub, "bin"), exist_ok=True)
        src = os.path.join(W, "stub.c")
        with open(src, "w") as f:
            f.write("int main(void) { return 0; }\n")
        run(["cc", "-O2", "-o", os.path.join(stub, "bin/java"), src])
        shutil.copy(os.path.join(A.root, "java/fake-runtime/bin/unpack200"), os.path.join(stub, "bin/"))

    # The sample runtime with its class-data archive, for the peers.
    rt = os.path.join(W, "rt")
    if not os.path.exists(os.path.join(rt, "lib/server/classes.jsa")):
        shutil.rmtree(rt, ignore_errors=True)
        shutil.copytree(os.path.join(JAVA_OUT, "runtime"), rt, symlinks=True)
        run([os.path.join(rt, "bin/java"), "-Xshare:dump"])


def warm_installer(size):
    name = f"Warm{size // MiB}M"
    out = os.path.join(W, f"warm-{size // MiB}M")
    if not fresh(out):
        say(f"building the {size_text(size)} installer")
        splash = os.path.join(W, f"splash-{size // MiB}M.png")
        # Random bytes after the image's end: a large installer that costs no
        # LZMA time to build (the splash travels uncompressed).
        shutil.copy(os.path.join(W, "splash.png"), splash)
        with open(splash, "ab") as f:
            left = size - os.path.getsize(splash) - 400 * 1024
            while left > 0:
                n = min(left, 16 * MiB)
                f.write(os.urandom(n))
                left -= n
        pack(out + ".tmp", name, os.path.join(JAVA_OUT, "app"), os.path.join(JAVA_OUT, "gu"),
             os.path.join(W, "stubrt"), splash)
        os.rename(out + ".tmp", out)
        os.remove(splash)
    run([out, "/S"])  # installs; every later run is warm
    reap()
    return name, out


def newest_input():
    """The newest modification time among what the installers and peers are made of."""
    newest = 0.0
    for top in [os.path.join(JAVA_OUT, c) for c in ("gu", "app", "runtime")]:
        for folder, _, files in os.walk(top):
            for f in files:
                try:
                    newest = max(newest, os.lstat(os.path.join(folder, f)).st_mtime)
                except OSError:
                    pass
    for tool in ("tessaron", "lzma64", "tessaron-pack"):
        newest = max(newest, os.stat(os.path.join(BIN, tool)).st_mtime)
    return newest


def fresh(path):
    """True when path was made after its inputs last changed; a stale one is remade."""
    return os.path.exists(path) and os.stat(path).st_mtime > NEWEST


def current(installer, update_url):
    """True when installer is fresh and was made for update_url (see made)."""
    stamp = installer + ".url"
    if not (fresh(installer) and os.path.exists(stamp)):
        return False
    with open(stamp) as f:
        return f.read() == update_url


def made(installer, update_url):
    """Puts the installer just packed to installer + ".tmp" in place, noting its update URL."""
    os.rename(installer + ".tmp", installer)
    with open(installer + ".url", "w") as f:
        f.write(update_url)


def heavy_installer():
    """An installer of about 300 MiB whose bulk is compressed and signed like any application:
    random bytes in the application's folder, so lzma64 decodes and the installer verifies
    all of it."""
    out = os.path.join(W, "heavy-300M")
    if not fresh(out):
        say("building the 300 MiB installer (compressing random data takes a while)")
        app = os.path.join(W, "heavy-app")
        shutil.rmtree(app, ignore_errors=True)
        shutil.copytree(os.path.join(JAVA_OUT, "app"), app)
        os.makedirs(os.path.join(app, "data"))
        for i in range(30):
            with open(os.path.join(app, "data", f"part{i:02}.bin"), "wb") as f:
                f.write(os.urandom(10 * MiB))
        pack(out + ".tmp", "Heavy", app, os.path.join(JAVA_OUT, "gu"), os.path.join(W, "stubrt"),
             os.path.join(W, "splash.png"))
        os.rename(out + ".tmp", out)
        shutil.rmtree(app)
    return out


def payload():
    """The demo-like payload: the sample GU, the sample runtime (uncompressed image) and the sample app."""
    p = os.path.join(W, "payload")
    if not fresh(os.path.join(p, "start.sh")):
        shutil.rmtree(p, ignore_errors=True)
        os.makedirs(p)
        shutil.copytree(os.path.join(JAVA_OUT, "gu"), os.path.join(p, "gu"))
        shutil.copytree(os.path.join(JAVA_OUT, "app"), os.path.join(p, "app"))
        shutil.copytree(os.path.join(JAVA_OUT, "runtime"), os.path.join(p, "runtime"), symlinks=True)
        with open(os.path.join(p, "start.sh"), "w") as f:
            f.write("#!/bin/sh\nexec ./runtime/bin/java -cp app/sample-app.jar:app/lib/sample-support.jar "
                    + APP_CLASS + "\n")
        os.chmod(os.path.join(p, "start.sh"), 0o755)
    return p


def sample_installer(out, app_name, app):
    """The sample in app packed on the sample runtime into out (remade when stale)."""
    if not fresh(out):
        say(f"building the {app_name} installer")
        pack(out + ".tmp", app_name, app, os.path.join(JAVA_OUT, "gu"), os.path.join(JAVA_OUT, "runtime"),
             os.path.join(W, "splash.png"))
        os.rename(out + ".tmp", out)
    return out


def demo_installer():
    return sample_installer(os.path.join(W, "demo-inst"), "BenchDemo", os.path.join(JAVA_OUT, "app"))


def same_jvm_installer():
    """The sample asking for the GU's own JVM (a launch file with "Same JVM"), on the same runtime."""
    out = os.path.join(W, "demo-same-inst")
    app = os.path.join(W, "app-same-jvm")
    if not fresh(out):
        shutil.rmtree(app, ignore_errors=True)
        shutil.copytree(os.path.join(JAVA_OUT, "app"), app)
        run([os.path.join(BIN, "tessaron-pack"), "launch-file", "--out", os.path.join(app, "TessaronLaunch"),
             "--same-jvm", "--class", APP_CLASS, "--app-name", "SampleApp", "--jvm-mem", "256",
             "--classpath", "sample-app.jar", "--classpath", "lib/sample-support.jar",
             "--extra-arg=--from-launch-file", "--compat-class", "tessaron.sample.SampleCompatibility",
             "--jvm-option=-Dtessaron.sample.fromLaunchFile=yes"])
    return sample_installer(out, "BenchDemoSame", app)


def peers(p):
    mk = os.path.join(W, "payload.run")
    if not fresh(mk):
        say("building the makeself package and the tar.xz")
        for old in (mk, os.path.join(W, "payload.tar.xz")):
            if os.path.exists(old):
                os.remove(old)
        run(["makeself", "--xz", "--nox11", "--quiet", p, mk, "Bench", "./start.sh"])
        run(["tar", "-cJf", os.path.join(W, "payload.tar.xz"), "-C", p, "."])
    return mk


def app_image():
    """A "jpackage --type app-image" launcher of the sample on the same runtime."""
    jp = os.path.join(W, "jpackage", "SampleApp", "bin", "SampleApp")
    if not fresh(jp):
        shutil.rmtree(os.path.join(W, "jpackage"), ignore_errors=True)
        inp = os.path.join(W, "jpackage-input")
        shutil.rmtree(inp, ignore_errors=True)
        os.makedirs(inp)
        shutil.copy(os.path.join(JAVA_OUT, "app/sample-app.jar"), inp)
        shutil.copy(os.path.join(JAVA_OUT, "app/lib/sample-support.jar"), inp)
        run(["jpackage", "--type", "app-image", "--name", "SampleApp", "--input", inp,
             "--main-jar", "sample-app.jar", "--main-class", APP_CLASS,
             "--runtime-image", os.path.join(W, "rt"), "--dest", os.path.join(W, "jpackage")])
    return jp


# ---------------------------------------------------------------- a real application
JEDIT_CLASS = "org.gjt.sp.jedit.jEdit"
# No edit server: a start must never hand over to the one before it.
JEDIT_ARGS = ["-noserver"]
JEDIT_TITLE = "jEdit - "


def jedit_app():
    """jEdit from Debian with its launch file, as the realapps test packs it."""
    app = os.path.join(W, "jedit-app")
    if not fresh(os.path.join(app, "TessaronLaunch")):
        shutil.rmtree(app, ignore_errors=True)
        shutil.copytree("/usr/share/jedit", app)
        run([os.path.join(BIN, "tessaron-pack"), "launch-file", "--out", os.path.join(app, "TessaronLaunch"),
             "--class", JEDIT_CLASS, "--app-name", "jEdit", "--jvm-mem", "256", "--classpath", "jedit.jar"]
            + [f"--extra-arg={a}" for a in JEDIT_ARGS])
    return app


def jedit_pack(out, app_name, update_url=NO_URL):
    """jEdit packed on a whole Java SE runtime into out (remade when stale), its install removed."""
    if not current(out, update_url):
        say(f"building the {app_name} installer")
        pack(out + ".tmp", app_name, jedit_app(), os.path.join(JAVA_OUT, "gu"),
             os.path.join(JAVA_OUT, "realapps-runtime"), os.path.join(W, "splash.png"), update_url=update_url)
        made(out, update_url)
    shutil.rmtree(master(app_name), ignore_errors=True)
    shutil.rmtree(os.path.join(HOME, ".cache", app_name), ignore_errors=True)
    return out


def jedit_installer():
    """jEdit's installer; and its Java SE runtime with its default class-data archive for plain java."""
    rt = os.path.join(W, "rt-se")
    if not os.path.exists(os.path.join(rt, "lib/server/classes.jsa")):
        shutil.rmtree(rt, ignore_errors=True)
        shutil.copytree(os.path.join(JAVA_OUT, "realapps-runtime"), rt, symlinks=True)
        run([os.path.join(rt, "bin/java"), "-Xshare:dump"])
    return jedit_pack(os.path.join(W, "jedit-inst"), "jEdit")


class Xvfb:
    """A private X server; its display name, chosen by the server itself."""

    def __enter__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24",
                                      "-nolisten", "tcp"], pass_fds=(w,), stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        NOT_RUNS.add(self.proc.pid)
        return ":" + number

    def __exit__(self, *_):
        self.proc.terminate()
        self.proc.wait()
        NOT_RUNS.discard(self.proc.pid)


def window_waiter():
    out = os.path.join(W, "window_wait")
    src = os.path.join(A.root, "bench/window_wait.c")
    if not os.path.exists(out) or os.stat(out).st_mtime < os.stat(src).st_mtime:
        run(["cc", "-O2", "-o", out, src, "-lX11"])
    return out


def end_application(group, installer=None):
    """Ends what the run started except a class-data maker, which is left to finish: the
    application's (the GU's ClassDataMaker) and the GU's own (the installer that launched it,
    and the java it runs to dump and check the archive)."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            if os.getpgid(int(pid)) != group:
                continue
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmdline = f.read()
            if b"tessaron.gu.ClassDataMaker" in cmdline or b"\0-Xshare:dump\0" in cmdline \
                    or b"\0-Xshare:on\0" in cmdline or (installer and cmdline.split(b"\0")[0] == installer):
                continue
            os.kill(int(pid), 15)
        except OSError:
            pass


def time_window(argv, limit=120):
    """Seconds from the spawn until the application's main window shows."""
    waiter = window_waiter()
    cpu = children_cpu()
    t0 = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, ENV, file_actions=QUIET, setpgroup=0)
    shown = subprocess.run([waiter, JEDIT_TITLE, str(limit)], env=ENV).returncode == 0
    t = time.perf_counter() - t0
    note_goal_cpu(cpu)
    end_application(pid, None if argv[0].endswith("/java") else argv[0].encode())
    reap_group(pid)
    if not shown:
        raise RuntimeError(f"{argv[0]}: no window titled {JEDIT_TITLE!r}")
    return t


def reap_group(group):
    """Waits for every process of the group (this process adopts them), not for the X server."""
    while True:
        try:
            os.waitpid(-group, 0)
        except ChildProcessError:
            return


def first_window(installer):
    """The install and first start; its class-data maker ends before the runs are measured."""
    time_window([installer], limit=600)


def gu_archive(app_name, use):
    """Puts the GU's own class-data archive in place (use), or sets it aside with the mark of a
    failed making, so that a start neither maps it nor makes it again: the start as it was before
    the GU had an archive."""
    for gu in os.listdir(master(app_name)):
        if not gu.startswith("Tessaron-Tessaron-"):
            continue
        folder = os.path.join(master(app_name), gu)
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            if use and name.endswith(".jsa.aside"):
                archive = path[:-len(".aside")]
                os.rename(path, archive)
                os.remove(path[:-len(".jsa.aside")] + ".failed")
                # The move changed the archive's status time: recorded again as the maker records
                # it, so that the start maps it as it would the archive its maker left.
                st = os.lstat(archive)
                with open(archive[:-len(".jsa")] + ".checked", "w") as f:
                    f.write(f"{st.st_dev} {st.st_ino} {st.st_size} {st.st_mtime_ns} {st.st_ctime_ns}\n")
            elif not use and name.startswith("TessaronClassData-") and name.endswith(".jsa"):
                os.rename(path, path + ".aside")
                open(path[:-len(".jsa")] + ".failed", "w").close()


def gu_archives(app_name):
    found = []
    for gu in os.listdir(master(app_name)):
        if gu.startswith("Tessaron-Tessaron-"):
            found += [n for n in os.listdir(os.path.join(master(app_name), gu)) if n.startswith("TessaronClassData")]
    return found or ["none"]


def class_data(app_name):
    folder = os.path.join(HOME, ".cache", app_name, "class-data")
    names = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
    return [n for n in names if n.endswith((".jsa", ".failed"))] or ["none"]


# ---------------------------------------------------------------- peak memory
class PeakWatcher:
    """Polls /proc for our processes and keeps the highest VmHWM seen per program."""

    def __init__(self, names):
        self.names = names
        self.peaks = {n: 0 for n in names}
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.loop, daemon=True)

    def loop(self):
        while not self.stop.is_set():
            for pid in os.listdir("/proc"):
                if not pid.isdigit():
                    continue
                try:
                    with open(f"/proc/{pid}/status") as f:
                        text = f.read()
                except OSError:
                    continue
                name = text.split("\n", 1)[0].split("\t", 1)[1]
                if name in self.names:
                    for line in text.splitlines():
                        if line.startswith("VmHWM:"):
                            self.peaks[name] = max(self.peaks[name], int(line.split()[1]))
            time.sleep(0.002)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.stop.set()
        self.thread.join()


def closed_port():
    """A port on 127.0.0.1 that nobody listens on (bound once, then released)."""
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def kept_port(name):
    """A free port on 127.0.0.1, the same as in the last run while it stays free, so that the
    installers that name it in their update URL need not be packed again."""
    path = os.path.join(W, name + ".port")
    if os.path.exists(path):
        with open(path) as f:
            port = int(f.read())
        with socket.socket() as sock:
            try:
                sock.bind(("127.0.0.1", port))
                return port
            except OSError:
                pass
    port = closed_port()
    with open(path, "w") as f:
        f.write(str(port))
    return port


def update_cases(prefix, up, down):
    """(label, application name, update URL) of the update rows: without an update URL first."""
    return [("no update URL", prefix + "NoUrl", NO_URL),
            ("server up, nothing newer", prefix + "Up", up),
            ("server down (closed port)", prefix + "Down", down),
            ("server never answers", prefix + "Stall", up + "stall/")]


def publish(name, folder, www):
    """Version 1, the installed one, published: the check finds nothing newer."""
    run([os.path.join(BIN, "tessaron-pack"), "publish", "--name", name, "--version", "1",
         "--from", folder, "--key", os.path.join(W, "signing.key"), "--out", www])


# The first install asks the update URL for the runtime's version file; a server that never
# answers would hold it for the download's low-speed window.
FIRST_INSTALL_ENV = dict(TESSARON_LOW_SPEED_TIME="1")


def sample_update_contestants(up, down, www):
    contestants = []
    for label, name, url in update_cases("Bench", up, down):
        publish(name, os.path.join(JAVA_OUT, "app"), www)
        out = os.path.join(W, "update-" + name)
        if not current(out, url):
            say(f"building the {name} installer")
            pack(out + ".tmp", name, os.path.join(JAVA_OUT, "app"), os.path.join(JAVA_OUT, "gu"),
                 os.path.join(JAVA_OUT, "runtime"), os.path.join(W, "splash.png"), update_url=url)
            made(out, url)
        shutil.rmtree(master(name), ignore_errors=True)
        run([out, "/S"], env=dict(ENV, **FIRST_INSTALL_ENV))
        reap()
        contestants.append((label, lambda o=out: time_marker([o]), None))
    return contestants


def jedit_update_contestants(up, down, www):
    """jEdit's installers with the same update URLs, installed and started once (the first
    start makes the class-data archive); the caller gives the display."""
    contestants = []
    for label, name, url in update_cases("JEdit", up, down):
        if url == up:
            publish(name, jedit_app(), www)
        out = jedit_pack(os.path.join(W, "update-" + name), name, url)
        saved = dict(ENV)
        ENV.update(FIRST_INSTALL_ENV)
        try:
            first_window(out)
        finally:
            ENV.clear()
            ENV.update(saved)
        say(f"class-data archive of {name}: " + ", ".join(class_data(name)))
        contestants.append((label, lambda o=out: time_window([o]), None))
    return contestants


def measure_update_starts(contestants, runs):
    goal, whole = {}, {}
    return interleave(contestants, runs, cpu=whole, goal_cpu=goal), goal, whole


def report(figure, times, goal, whole):
    """The rows of one update figure: time, CPU time to the goal and of the whole run (the
    background update's included), each with its ratios to the start without an update URL."""
    base = "no update URL"
    for label, values in ((figure, times), ("  CPU time to the same point", goal),
                          ("  CPU time of the whole run", whole)):
        row(label, values)
        ratios("    against " + base, values, base)


def update_starts(runs):
    """The second start with an update URL (a local server with nothing newer, a closed port, a
    server that accepts and never answers) against the same start without one: the sample to
    its main, and jEdit to its window. Each installer has its own application name, so its own
    master folder."""
    www = os.path.join(W, "update-www")
    shutil.rmtree(www, ignore_errors=True)
    os.makedirs(www)
    port_file = os.path.join(W, "update-port")
    if os.path.exists(port_file):
        os.remove(port_file)
    # The system python: the private home folder hides any python installed under the real one.
    server = subprocess.Popen(["/usr/bin/python3", os.path.join(A.root, "tests/net/http_server.py"), www, port_file,
                               os.path.join(W, "update-requests.log"), str(kept_port("update-server"))])
    KEEP.add(server.pid)
    try:
        while not os.path.exists(port_file):
            if server.poll() is not None:
                raise RuntimeError("the update server did not start")
            time.sleep(0.05)
        with open(port_file) as f:
            up = "http://127.0.0.1:%s/" % f.read().strip()
        down = "http://127.0.0.1:%d/" % kept_port("update-closed")
        contestants = sample_update_contestants(up, down, www)
        say("measuring the sample's starts with an update URL")
        report("Second run to app main, update URL", *measure_update_starts(contestants, runs))

        with Xvfb() as display:
            ENV["DISPLAY"] = display
            contestants = jedit_update_contestants(up, down, www)
            say("measuring jEdit's starts with an update URL")
            results = measure_update_starts(contestants, runs)
            del ENV["DISPLAY"]
        report("Second start to jEdit's window, update URL", *results)
    finally:
        server.terminate()
        server.wait()


def main():
    runs = A.runs
    setup()
    global NEWEST
    NEWEST = newest_input()
    if A.update_starts:
        update_starts(runs)
        print_table(runs, None)
        return
    demo = demo_installer()
    if not A.second_starts:
        sizes = [1 * MiB, 100 * MiB] + ([1 << 30] if A.big else [])
        warm = [warm_installer(s) for s in sizes]
        p = payload()
        heavy = heavy_installer()
        mk = peers(p)
        say("measuring")

        # Warm launch: each installer spawns the stub java and exits.
        stub = os.path.join(W, "stubrt/bin/java")
        contestants = [("spawning java directly", lambda: time_exit([stub]), None)]
        for (name, out), size in zip(warm, sizes):
            contestants.append((f"installer, {size_text(os.path.getsize(out))}", lambda o=out: time_exit([o]), None))
        row("Warm launch to java exec", interleave(contestants, runs * 2))

    # Second run to the application's main: the first start, then its class-data archive,
    # made in the background (reap waits for its maker), and the runs after it.
    jp = app_image()
    run([demo, "/S"])
    reap()
    # The first start recorded the GU's classes; the second makes the GU's archive after its launch.
    time_marker([demo])
    reap()
    say("class-data archive of the sample: " + ", ".join(class_data("BenchDemo")))
    say("the GU's own: " + ", ".join(gu_archives("BenchDemo")))
    # The same for the sample in the GU's own JVM: the GU's archive, recorded over the whole JVM's
    # life, then also holds the runtime's classes the application loads.
    same = same_jvm_installer()
    shutil.rmtree(master("BenchDemoSame"), ignore_errors=True)
    run([same, "/S"])
    reap()
    time_marker([same])
    reap()
    say("the same-JVM sample's GU archive: " + ", ".join(gu_archives("BenchDemoSame")))
    rt_java = os.path.join(W, "rt/bin/java")
    cp = os.path.join(JAVA_OUT, "app/sample-app.jar") + ":" + os.path.join(JAVA_OUT, "app/lib/sample-support.jar")
    row("Second run to app main", interleave([
        ("installer (installed)", lambda: time_marker([demo]), lambda: gu_archive("BenchDemo", True)),
        ("installer, GU archive set aside", lambda: time_marker([demo]), lambda: gu_archive("BenchDemo", False)),
        ("installer, same JVM (installed)", lambda: time_marker([same]), None),
        ("plain java -cp", lambda: time_marker([rt_java, "-cp", cp, APP_CLASS]), None),
        ("jpackage app-image launcher", lambda: time_marker([jp]), None),
    ], runs))
    row("  its CPU time (user+sys)", dict(CPU))

    # Second start of a real application to its main window, on a display of its own.
    jedit = jedit_installer()
    with Xvfb() as display:
        ENV["DISPLAY"] = display
        first_window(jedit)
        time_window([jedit])
        say("class-data archive of jEdit: " + ", ".join(class_data("jEdit")))
        say("the GU's own: " + ", ".join(gu_archives("jEdit")))
        rt_java_se = os.path.join(W, "rt-se/bin/java")
        row("Second start to jEdit's window", interleave([
            ("installer (installed)", lambda: time_window([jedit]), lambda: gu_archive("jEdit", True)),
            ("installer, GU archive set aside", lambda: time_window([jedit]), lambda: gu_archive("jEdit", False)),
            ("plain java -cp", lambda: time_window([rt_java_se, "-Xmx256m", "-cp", "/usr/share/jedit/jedit.jar",
                                                    JEDIT_CLASS] + JEDIT_ARGS), None),
        ], runs))
        row("  its CPU time (user+sys, until ended)", dict(CPU))
        del ENV["DISPLAY"]

    if A.second_starts:
        print_table(runs, None)
        return

    # First install, clean each time.
    tar_dest = os.path.join(W, "tar-dest")

    def clean_master():
        shutil.rmtree(master("BenchDemo"), ignore_errors=True)

    def clean_tar():
        shutil.rmtree(tar_dest, ignore_errors=True)
        os.makedirs(tar_dest)

    first_runs = max(3, runs // 3)
    with PeakWatcher(["demo-inst", "lzma64"]) as peaks:
        times = interleave([
            ("installer (signed, CDS made)", lambda: time_marker([demo]), clean_master),
            ("makeself --xz", lambda: time_marker([mk]), None),
            ("tar -xJf", lambda: time_exit(["/usr/bin/tar", "-xJf", os.path.join(W, "payload.tar.xz"),
                                            "-C", tar_dest]), clean_tar),
        ], first_runs, warmup=0)
    row(f"First install to app main ({size_text(os.path.getsize(demo))} installer)", times, "s", 1)
    note("", "payload: makeself / tar.xz size",
         f"{size_text(os.path.getsize(mk))} / {size_text(os.path.getsize(os.path.join(W, 'payload.tar.xz')))}")

    # The hash over a payload-sized file.
    data = os.path.join(W, "hash-data")
    if not os.path.exists(data):
        with open(data, "wb") as f:
            for _ in range(16):
                f.write(os.urandom(16 * MiB))
    mixed = os.path.join(A.build, "bench", "bench_mixed_hash")
    row(f"Hash of {size_text(os.path.getsize(data))}", interleave([
        ("mixed hash (SHA-256 + Keccak-256)", lambda: time_exit([mixed, "--once", data]), None),
        ("sha256sum", lambda: time_exit(["/usr/bin/sha256sum", data]), None),
    ], runs), "s", 1)

    # Peak memory: the demo install above, and an install of about 300 MiB of compressed payload.
    big_out = heavy
    with PeakWatcher([os.path.basename(big_out)[:15], "lzma64"]) as big_peaks:
        shutil.rmtree(master("Heavy"), ignore_errors=True)
        time_exit([big_out, "/S"])
        reap()
    first = True
    for label, watch in (("demo-like install", peaks), (f"{size_text(os.path.getsize(big_out))} install", big_peaks)):
        for name, kb in watch.peaks.items():
            note("Peak memory (VmHWM)" if first else "", f"{label}: {'installer' if name != 'lzma64' else name}",
                 f"{kb / 1024:.1f} MiB" if kb else "(too short-lived to sample)")
            first = False

    print_table(runs, first_runs)


def print_table(runs, first_runs):
    firsts = f" (first installs: {first_runs})" if first_runs else ""
    print(f"\nscripts/bench: {runs} runs per row{firsts}, medians and ranges, {os.cpu_count()} cores\n")
    widths = [max(len(str(r[i])) for r in ROWS + [("Figure", "Contestant", "Median", "Range", "Runs")])
              for i in range(5)]
    header = ("Figure", "Contestant", "Median", "Range", "Runs")
    print("| " + " | ".join(h.ljust(w) for h, w in zip(header, widths)) + " |")
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in ROWS:
        print("| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |")


main()
