#!/usr/bin/env python3
"""Measures Vigla against the baseline window on the desktop session.sh provides, prints the table
and writes the measured part of docs/PERFORMANCE.md. bench/run.sh builds everything and starts this.

Settings (environment): BENCH_STARTS warm start-ups of each program (15), BENCH_SAMPLES alarms timed
on the real clock, one a minute, on a quiet machine and as many with a busy loop added, taking turns
(5 each), BENCH_IDLE_SECONDS the idle window (60), BENCH_OUT the report
(docs/PERFORMANCE.md; "-" prints it only), BENCH_KEEP=1 keeps the logs of the watched programs.
"""
import datetime
import os
import platform
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOLS = os.environ.get("BENCH_TOOLS", os.path.join(ROOT, "build-bench"))
VIGLA_BUILD = os.environ.get("BENCH_VIGLA_BUILD", os.path.join(ROOT, "build"))
XWATCH = os.path.join(TOOLS, "xwatch")
STAMP = os.path.join(TOOLS, "stamp")
VIGLA = os.path.join(VIGLA_BUILD, "vigla")
BASELINE = os.path.join(TOOLS, "baseline", "vigla-baseline")
BASELINE_AUDIO = os.path.join(TOOLS, "baseline", "vigla-baseline-audio")
PROBE = os.path.join(TOOLS, "probe")
# Copies of the baseline with one part of Vigla's window added each (bench/baseline/), and what.
PARTS = [
    ("baseline-menu", "the menu bar (File: About, a separator, Esci)"),
    ("baseline-icon", "the window icon (Vigla's 64×64 PNG from the resources)"),
    ("baseline-translations", "Qt's Italian translations (`qtbase_it.qm`) installed at start"),
    ("baseline-font", "Liberation Sans, 13 px, on the window"),
    ("baseline-form", "Vigla's form (`Unit1.ui`, its own widgets as the Qt classes they extend; its menu bar included)"),
    ("baseline-audio", "linked with libpulse and libsndfile, never calling them"),
    ("baseline-dbus", "the notifier's start: the session bus and its two signal subscriptions"),
    ("baseline-all", "all of these at once: the form, icon, translations, font, audio libraries, D-Bus"),
]


def setting(name, default, low):
    value = int(os.environ.get(name, default))
    if value < low:
        sys.exit(f"bench: {name} must be at least {low}")
    return value


STARTS = setting("BENCH_STARTS", 15, 1)
SAMPLES = setting("BENCH_SAMPLES", 5, 1)
PROBE_MS = 50  # the probe's period
PROBE_PHASE_US = 200  # just after the whole second, when the tick that fires has come
IDLE_S = setting("BENCH_IDLE_SECONDS", 60, 5)
OUT = os.environ.get("BENCH_OUT", os.path.join(ROOT, "docs", "PERFORMANCE.md"))
SETTLE_S = 3  # memory is read this long after the window maps
# The idle cost is measured from this long after the window maps (the program's last input, as far
# as it knows): Vigla's cursor stops blinking 10 s after the last input.
QUIET_S = 11
CLK_TCK = os.sysconf("SC_CLK_TCK")
BEGIN, END = "<!-- bench:begin -->", "<!-- bench:end -->"


def say(text):
    print(f"bench: {text}", file=sys.stderr, flush=True)


class Failure(Exception):
    pass


# --- /proc ------------------------------------------------------------------------------------


def read(path, default=""):
    try:
        with open(path, encoding="utf-8", errors="replace", newline="") as f:
            return f.read()
    except OSError:
        return default


def stat_fields(path):
    text = read(path)
    # The command name may hold blanks and parentheses: the fields start after the last ')'.
    return text[text.rindex(")") + 2 :].split() if ")" in text else None


def task_snapshot(pid):
    """Per thread: name, CPU ticks, nanoseconds on a CPU and context switches."""
    tasks = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return tasks
    for tid in tids:
        base = f"/proc/{pid}/task/{tid}"
        fields = stat_fields(f"{base}/stat")
        if not fields:
            continue
        status = read(f"{base}/status")
        vol = re.search(r"^voluntary_ctxt_switches:\s+(\d+)", status, re.M)
        invol = re.search(r"^nonvoluntary_ctxt_switches:\s+(\d+)", status, re.M)
        sched = read(f"{base}/schedstat").split()
        tasks[int(tid)] = {
            "name": read(f"{base}/comm").strip(),
            "ticks": int(fields[11]) + int(fields[12]),
            "run_ns": int(sched[0]) if sched else 0,
            "vol": int(vol.group(1)) if vol else 0,
            "invol": int(invol.group(1)) if invol else 0,
        }
    return tasks


def process_ticks(pid):
    fields = stat_fields(f"/proc/{pid}/stat")
    # utime and stime of the whole process, threads that ended included.
    return int(fields[11]) + int(fields[12]) if fields else 0


def memory(pid):
    out = {}
    for line in read(f"/proc/{pid}/smaps_rollup").splitlines():
        m = re.match(r"^(\w+):\s+(\d+) kB", line)
        if m:
            out[m.group(1)] = int(m.group(2))
    for line in read(f"/proc/{pid}/status").splitlines():
        m = re.match(r"^(VmHWM|VmRSS|Threads):\s+(\d+)", line)
        if m:
            out[m.group(1)] = int(m.group(2))
    return out


def mappings(pid):
    """RSS and PSS in kB by mapped file (or [heap], [anon] ...)."""
    out = {}
    current = None
    for line in read(f"/proc/{pid}/smaps").splitlines():
        if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
            parts = line.split(None, 5)
            current = parts[5].strip() if len(parts) > 5 else "[anon]"
            out.setdefault(current, {"Rss": 0, "Pss": 0})
            continue
        m = re.match(r"^(Rss|Pss):\s+(\d+) kB", line)
        if m and current:
            out[current][m.group(1)] += int(m.group(2))
    return out


def qt_sharers():
    """Processes on the whole machine that map Qt's core library: PSS divides shared pages among them."""
    n = 0
    for entry in os.listdir("/proc"):
        if entry.isdigit() and "libQt6Core.so" in read(f"/proc/{entry}/maps"):
            n += 1
    return n


def snapshot(pid, with_maps=False):
    snap = {
        "mono": time.monotonic_ns(),
        "ticks": process_ticks(pid),
        "tasks": task_snapshot(pid),
        "mem": memory(pid),
    }
    if with_maps:
        snap["maps"] = mappings(pid)
        snap["sharers"] = qt_sharers()
    # Pages the process wrote (heap, stacks, relocated library data): no other process can share them.
    # Private_Clean is left out, since it counts a library's pages as private whenever no other
    # process on the machine happens to map that library.
    snap["mem"]["Dirty"] = snap["mem"].get("Private_Dirty", 0)
    return snap


def session_servers():
    """The session's X server, window manager and sound server, found by the variable session.sh
    gives every process it starts."""
    mark = "VIGLA_SESSION_DIR=" + os.environ.get("VIGLA_SESSION_DIR", "")
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        name = read(f"/proc/{entry}/comm").strip()
        if name not in ("Xvfb", "openbox", "pulseaudio"):
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        if mark.encode() in env:
            found[name] = int(entry)
    return found


def servers_cpu(servers):
    return {name: process_ticks(pid) for name, pid in servers.items()}


# --- the watched program ----------------------------------------------------------------------


class Event:
    def __init__(self, kind, rt, mono, fields):
        self.kind, self.rt, self.mono, self.fields = kind, rt, mono, fields


class Watched:
    """A program started by xwatch, which logs its window's mapping and drawing."""

    count = 0

    def __init__(self, argv, work, name):
        Watched.count += 1
        self.name = name
        self.log = os.path.join(work, f"{name}-{Watched.count}.log")
        self.err = open(os.path.join(work, f"{name}-{Watched.count}.err"), "w")
        self.proc = subprocess.Popen(
            [XWATCH, self.log, "--", *argv], cwd=work, stdin=subprocess.DEVNULL, stdout=self.err, stderr=self.err
        )
        self.events = []
        self.pid = None
        self.wid = None
        self.size = None
        self._pos = 0
        self._partial = ""

    def poll(self):
        try:
            with open(self.log, encoding="ascii") as f:
                f.seek(self._pos)
                chunk = f.read()
                self._pos = f.tell()
        except OSError:
            return
        lines = (self._partial + chunk).split("\n")
        self._partial = lines.pop()
        for line in lines:
            parts = line.split()
            if not parts:
                continue
            if parts[0] == "pid":
                self.pid = int(parts[1])
                continue
            ev = Event(parts[0], int(parts[1]), int(parts[2]), parts[3:])
            if ev.kind == "client":
                self.wid = int(ev.fields[0])
                self.size = (int(ev.fields[1]), int(ev.fields[2]))
            self.events.append(ev)

    def first(self, kind, after_rt=0):
        for ev in self.events:
            if ev.kind == kind and ev.rt >= after_rt:
                return ev
        return None

    def wait(self, kind, timeout, after_rt=0):
        deadline = time.monotonic() + timeout
        while True:
            self.poll()
            ev = self.first(kind, after_rt)
            if ev:
                return ev
            if self.first("exit"):
                raise Failure(f"{self.name} ended while waiting for '{kind}' (see {self.err.name})")
            if time.monotonic() > deadline:
                raise Failure(f"{self.name}: no '{kind}' within {timeout} s")
            time.sleep(0.002)

    def wait_pid(self):
        deadline = time.monotonic() + 10
        while self.pid is None:
            self.poll()
            if time.monotonic() > deadline:
                raise Failure(f"{self.name}: xwatch did not start it")
            time.sleep(0.002)
        return self.pid

    def stop(self):
        if self.proc.poll() is None and self.pid:
            try:
                os.kill(self.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            if self.pid:
                os.kill(self.pid, signal.SIGKILL)
            self.proc.wait(10)
        self.poll()
        self.err.close()

    def damage(self, from_rt, to_rt):
        return [ev for ev in self.events if ev.kind == "damage" and from_rt <= ev.rt < to_rt]


def sleep_until_mono(ns):
    delay = (ns - time.monotonic_ns()) / 1e9
    if delay > 0:
        time.sleep(delay)


# --- measurements -----------------------------------------------------------------------------


def cost(a, b):
    """What the process spent between two snapshots."""
    seconds = (b["mono"] - a["mono"]) / 1e9
    threads = []
    for tid, t in sorted(b["tasks"].items()):
        before = a["tasks"].get(tid, {"ticks": 0, "run_ns": 0, "vol": 0, "invol": 0})
        threads.append(
            {
                "tid": tid,
                "name": t["name"],
                "run_ms": (t["run_ns"] - before["run_ns"]) / 1e6,
                "csw": (t["vol"] - before["vol"]) + (t["invol"] - before["invol"]),
                "vol": t["vol"] - before["vol"],
                "invol": t["invol"] - before["invol"],
                "new": tid not in a["tasks"],
            }
        )
    return {
        "seconds": seconds,
        "cpu_ms": (b["ticks"] - a["ticks"]) * 1000 / CLK_TCK,
        "run_ms": sum(t["run_ms"] for t in threads),
        "csw": sum(t["csw"] for t in threads),
        "csw_s": sum(t["csw"] for t in threads) / seconds,
        "threads": threads,
        "gone": [a["tasks"][tid]["name"] for tid in a["tasks"] if tid not in b["tasks"]],
    }


def start_up(work):
    programs = [("baseline", [BASELINE])]
    programs += [(name, [os.path.join(TOOLS, "baseline", "vigla-" + name)]) for name, _ in PARTS]
    programs.append(("vigla", [VIGLA]))
    times = {name: [] for name, _ in programs}
    drawn = {name: [] for name, _ in programs}
    cpu = {name: [] for name, _ in programs}
    stalls = []
    for round_ in range(STARTS + 1):
        for name, argv in programs:
            for attempt in (1, 2):
                w = Watched(argv, work, f"start-{name}")
                try:
                    start = w.wait("start", 10)
                    shown = w.wait("viewable", 30)
                    painted = w.wait("damage", 30)
                    break
                except Failure as e:
                    # Once, on a loaded machine, a start-up stalled; say where, and try again once.
                    where = ", ".join(
                        f"{t['name']} in {read(f'/proc/{w.pid}/task/{tid}/wchan') or '?'}"
                        for tid, t in task_snapshot(w.pid).items()
                    )
                    stalls.append(f"{name}: {e} (threads: {where or 'none left'})")
                    say(stalls[-1])
                    if attempt == 2:
                        raise
                finally:
                    w.stop()
            if round_ > 0:  # the first round only warms the caches
                times[name].append((shown.mono - start.mono) / 1e6)
                drawn[name].append((painted.mono - start.mono) / 1e6)
                cpu[name].append(int(shown.fields[0]) / 1e6)
            time.sleep(0.3)
        say(f"start-up round {round_}/{STARTS}: " + ", ".join(f"{n} {t[-1]:.0f} ms" for n, t in times.items() if t))
    return {"mapped": times, "drawn": drawn, "cpu": cpu, "stalls": stalls, "loadavg": read("/proc/loadavg").split()[:3]}


def active_window():
    return subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True).stdout.strip()


def side_by_side(work, name, argv, rounds):
    """The memory of a program and of the baseline started together, both read at the same moment
    SETTLE_S after both have mapped: PSS divides each shared page among the processes that map it
    at that moment, which other users of the machine change from one second to the next, and read
    together the two programs count the same sharers."""
    runs = []
    for _ in range(rounds):
        a, b = Watched(argv, work, f"pair-{name}"), Watched([BASELINE], work, "pair-baseline")
        try:
            pa, pb = a.wait_pid(), b.wait_pid()
            shown = max(a.wait("viewable", 30).mono, b.wait("viewable", 30).mono)
            sleep_until_mono(shown + SETTLE_S * 1_000_000_000)
            runs.append((snapshot(pa)["mem"], snapshot(pb)["mem"]))
        finally:
            a.stop()
            b.stop()
    return runs


def pair_figures(runs, key):
    """Medians of the program's figure, the baseline's and their ratio, over the rounds."""
    return (med([a[key] for a, _ in runs]), med([b[key] for _, b in runs]),
            med([a[key] / b[key] for a, b in runs]), med([a[key] - b[key] for a, b in runs]))


def idle(work, name, argv, seconds):
    """Memory once the window has settled, then what the idle program costs over `seconds` with its
    window active, and over half as long with another window active (no cursor blinking in it)."""
    servers = session_servers()
    w = Watched(argv, work, f"idle-{name}")
    try:
        pid = w.wait_pid()
        shown = w.wait("viewable", 30)
        activate(w.wid)  # the window manager gives new windows the focus; made sure of
        sleep_until_mono(shown.mono + SETTLE_S * 1_000_000_000)
        settled = snapshot(pid, with_maps=True)
        sleep_until_mono(shown.mono + QUIET_S * 1_000_000_000)
        a = snapshot(pid)
        a_rt = time.time_ns()
        servers_a = servers_cpu(servers)
        if seconds:
            say(f"{name}: idle for {seconds} s")
            time.sleep(seconds)
        b = snapshot(pid)
        b_rt = time.time_ns()
        servers_b = servers_cpu(servers)
        if seconds:
            # Another window takes the focus: what is left is the clock's tick.
            other = subprocess.Popen(["xmessage", "-geometry", "+700+500", "bench"], stderr=subprocess.DEVNULL)
            try:
                deadline = time.monotonic() + 10
                while active_window() in ("", str(w.wid)):
                    if time.monotonic() > deadline:
                        raise Failure("another window could not be made active")
                    time.sleep(0.05)
                time.sleep(1)
                c = snapshot(pid)
                c_rt = time.time_ns()
                time.sleep(seconds / 2)
                d = snapshot(pid)
                d_rt = time.time_ns()
            finally:
                other.terminate()
                other.wait()
        w.poll()
    finally:
        w.stop()
    result = {
        "mem": settled["mem"],
        "maps": settled["maps"],
        "sharers": settled["sharers"],
        "names": sorted(t["name"] for t in settled["tasks"].values()),
    }
    if seconds:
        result["cost"] = cost(a, b)
        result["servers_ms"] = {
            n: (servers_b[n] - servers_a[n]) * 1000 / CLK_TCK for n in servers if n in servers_a and n in servers_b
        }
        result["damage"] = w.damage(a_rt, b_rt)
        result["size"] = w.size
        result["inactive"] = cost(c, d)
        result["inactive_damage"] = w.damage(c_rt, d_rt)
    return result


def xdo(*args):
    subprocess.run(["xdotool", *args], check=True, stdout=subprocess.DEVNULL)


def activate(wid, timeout=10):
    deadline = time.monotonic() + timeout
    subprocess.run(["xdotool", "windowactivate", str(wid)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while time.monotonic() < deadline:
        out = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True).stdout.strip()
        if out == str(wid):
            return
        time.sleep(0.05)
    raise Failure(f"window {wid} did not become active")


def pulse_clients(pid):
    out = subprocess.run(["pactl", "list", "clients"], capture_output=True, text=True).stdout
    return len(re.findall(rf'application\.process\.id = "{pid}"', out))


def next_minute(margin_s):
    now = time.time()
    target = (int(now) // 60 + 1) * 60
    if target - now < margin_s:
        target += 60
    return target


def arm(w, work, target, first, command):
    """Sets the reminder for the minute starting at `target` with the keyboard alone."""
    activate(w.wid)
    if first:
        # The focus starts in the time field; Suono.: and Programma: are ticked once for all.
        xdo("key", "--delay", "30", *["Tab"] * 7, "space", *["Tab"] * 3, "space", "Tab", "ctrl+a")
        xdo("type", "--delay", "15", command)
        xdo("key", "--delay", "30", "Tab", "Tab")  # past "?", round to the time field
    else:
        xdo("key", "--delay", "30", "shift+Tab")  # the window came back with the message focused
    local = time.localtime(target)
    xdo("key", "Home")
    xdo("type", "--delay", "15", time.strftime("%H%M", local))
    xdo("key", "--delay", "30", "Tab", "Tab", "Home")
    xdo("type", "--delay", "15", time.strftime("%d%m%y", local))
    armed_at = time.time_ns()
    xdo("key", "alt+o")
    w.wait("hidden", 10, armed_at)
    # The settings are written after the window folds.
    want = f"Data={time.strftime('%d/%m/%y', local)}\r\nOra={time.strftime('%H.%M', local)}\r\n"
    deadline = time.monotonic() + 5
    while want not in (ini := read(os.path.join(work, "VIGLA.INI"))):
        if time.monotonic() > deadline:
            raise Failure(f"the reminder was not set as typed: VIGLA.INI holds {ini!r}")
        time.sleep(0.02)


class Load:
    """A second process keeping one CPU busy (a busy loop at the same priority), started and
    stopped by its pid."""

    def __init__(self):
        self.proc = subprocess.Popen([sys.executable, "-c", "while True: pass"], stdin=subprocess.DEVNULL)

    def stop(self):
        self.proc.kill()
        self.proc.wait(10)


class Probe:
    """bench/probe pinging the window (_NET_WM_PING) every PROBE_MS, PROBE_PHASE_US after each
    whole multiple of the period; the answers' delays are the window thread's stalls."""

    count = 0

    def __init__(self, work, wid):
        Probe.count += 1
        self.log = os.path.join(work, f"probe-{Probe.count}.log")
        self.proc = subprocess.Popen([PROBE, self.log, str(wid), str(PROBE_MS), str(PROBE_PHASE_US)],
                                     stdin=subprocess.DEVNULL)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)
        sent, answered = {}, {}
        for line in read(self.log).splitlines():
            parts = line.split()
            if len(parts) == 3:
                (sent if parts[0] == "ping" else answered)[int(parts[1])] = int(parts[2])
        return sent, answered


def stalls(sent, answered, target):
    """The delays (ms) of the pings sent from the minute's start to 2 s after it, and of those
    sent in the second before it (the window thread idle). A ping never answered counts until the
    last answer read."""
    last = max(answered.values(), default=0)
    firing, before = [], []
    for n, t in sent.items():
        delay = (answered.get(n, max(last, t)) - t) / 1e6
        offset = t / 1e9 - target
        if 0 <= offset < 2:
            firing.append((delay, offset * 1000))
        elif -1 <= offset < 0:
            before.append(delay)
    return firing, before


def alarms(work):
    """Times real alarms, one a minute, in one process, taking turns between a quiet machine and
    one with a busy loop added; memory and threads before and after."""
    stamps = os.path.join(work, "stamps")
    command = f"{work}/stamp {stamps}"
    if len(command) > 79:
        raise Failure(f"the stamp's command line is longer than 79 characters: {command}")
    shutil.copy(STAMP, os.path.join(work, "stamp"))
    w = Watched([VIGLA], work, "alarm-vigla")
    samples = []
    armed = []
    total = 2 * SAMPLES
    try:
        pid = w.wait_pid()
        shown = w.wait("viewable", 30)
        sleep_until_mono(shown.mono + SETTLE_S * 1_000_000_000)
        before = snapshot(pid, with_maps=True)
        before["pulse"] = pulse_clients(pid)
        after = None
        target = next_minute(8)
        arm(w, work, target, True, command)
        for i in range(total):
            loaded = i % 2 == 1
            say(f"alarm {i + 1}/{total} due at {time.strftime('%H:%M', time.localtime(target))}"
                + (" with a busy loop" if loaded else ""))
            time.sleep(0.5)
            s1 = snapshot(pid)
            time.sleep(max(0.0, target - 2 - time.time()))
            s2 = snapshot(pid)
            armed.append(cost(s1, s2))
            # Both start well before the minute, so that the scheduler has settled; the probe's
            # pings are left out of the waiting cost above.
            load = Load() if loaded else None
            probe = Probe(work, w.wid)
            try:
                load_avg = read("/proc/loadavg").split()[0]
                count = len(read(stamps).split())
                back = w.wait("viewable", 20, int((target - 1) * 1e9))
                painted = w.wait("damage", 20, back.rt)
                deadline = time.monotonic() + 20
                while len(read(stamps).split()) <= count:
                    if time.monotonic() > deadline:
                        raise Failure("the program given to the alarm did not run")
                    time.sleep(0.01)
                ran = float(read(stamps).split()[count])
                time.sleep(max(0.0, target + 2.2 - time.time()))
            finally:
                sent, answered = probe.stop()
                if load:
                    load.stop()
            firing, idle_delays = stalls(sent, answered, target)
            if not firing:
                raise Failure("the probe's pings went unanswered")
            worst = max(firing)
            sleep_until_mono(back.mono + SETTLE_S * 1_000_000_000)
            snap = snapshot(pid, with_maps=after is None)
            if after is None:
                after = snap
                after["pulse"] = pulse_clients(pid)
            samples.append(
                {
                    "minute": time.strftime("%H:%M", time.localtime(target)),
                    "loaded": loaded,
                    "loadavg": load_avg,
                    "program_ms": (ran - target) * 1000,
                    "window_ms": (back.rt / 1e9 - target) * 1000,
                    "drawn_ms": (painted.rt / 1e9 - target) * 1000,
                    "stall_ms": worst[0],
                    "stall_at_ms": worst[1],
                    "first_ping_ms": min(firing, key=lambda d: d[1])[0],
                    "idle_ping_ms": med(idle_delays) if idle_delays else float("nan"),
                    "pings": len(firing),
                    "rss": snap["mem"].get("Rss", 0),
                    "pss": snap["mem"].get("Pss", 0),
                    "dirty": snap["mem"]["Dirty"],
                    "threads": snap["mem"].get("Threads", 0),
                }
            )
            x = samples[-1]
            say(
                f"  program +{x['program_ms']:.1f} ms, window mapped +{x['window_ms']:.1f} ms, "
                f"drawn +{x['drawn_ms']:.1f} ms, longest stall {x['stall_ms']:.1f} ms "
                f"(ping at +{x['stall_at_ms']:.1f} ms; idle {x['idle_ping_ms']:.2f} ms), load {load_avg}"
            )
            if i + 1 < total:
                target = next_minute(8)
                arm(w, work, target, False, command)
    finally:
        w.stop()
    return {"before": before, "after": after, "samples": samples, "armed": armed}


def installed_size(build_dir):
    dest = tempfile.mkdtemp(prefix="vigla-install.")
    try:
        env = dict(os.environ, DESTDIR=dest)
        subprocess.run(
            ["cmake", "--install", build_dir, "--prefix", "/usr"],
            env=env,
            check=True,
            stdout=subprocess.DEVNULL,
        )
        files = []
        for top, _, names in os.walk(dest):
            for n in names:
                p = os.path.join(top, n)
                if os.path.isfile(p) and not os.path.islink(p):
                    files.append((os.path.relpath(p, dest), os.path.getsize(p)))
        return files
    finally:
        shutil.rmtree(dest)


def sizes():
    out = {}
    for name, build_dir, binary in (
        ("vigla", VIGLA_BUILD, VIGLA),
        ("baseline", os.path.join(TOOLS, "baseline"), BASELINE),
    ):
        files = installed_size(build_dir)
        stripped = os.path.join(tempfile.gettempdir(), f"vigla-bench-strip.{os.getpid()}")
        subprocess.run(["strip", "-o", stripped, binary], check=True)
        out[name] = {
            "binary": os.path.getsize(binary),
            "stripped": os.path.getsize(stripped),
            "installed": sum(s for _, s in files),
            "files": len(files),
            "list": files,
        }
        os.remove(stripped)
    # The installed total with the program stripped, as a package ships it.
    for name in out:
        out[name]["installed_stripped"] = out[name]["installed"] - out[name]["binary"] + out[name]["stripped"]
    return out


# --- the machine ------------------------------------------------------------------------------


def machine():
    cpu = re.search(r"^model name\s*:\s*(.*)$", read("/proc/cpuinfo"), re.M)
    mem = re.search(r"^MemTotal:\s+(\d+) kB", read("/proc/meminfo"), re.M)
    qt = subprocess.run(
        ["dpkg-query", "-W", "-f=${Version}", "libqt6core6"], capture_output=True, text=True
    ).stdout.strip()
    gxx = subprocess.run(["g++", "--version"], capture_output=True, text=True).stdout.splitlines()
    build_type = re.search(r"^CMAKE_BUILD_TYPE:\w+=(.*)$", read(os.path.join(VIGLA_BUILD, "CMakeCache.txt")), re.M)
    return {
        "nproc": os.cpu_count(),
        "cpu": cpu.group(1).strip() if cpu else "unknown",
        "memory": f"{int(mem.group(1)) / 1024 / 1024:.1f} GiB" if mem else "unknown",
        "kernel": platform.release(),
        "os": "Debian " + read("/etc/debian_version").strip(),
        "qt": qt or "unknown",
        "compiler": gxx[0] if gxx else "unknown",
        "build": build_type.group(1) if build_type else "unknown",
        "load": read("/proc/loadavg").split()[:3],
    }


# --- the report -------------------------------------------------------------------------------


def mib(kb):
    return f"{kb / 1024:.1f} MiB"


def size(b):
    return f"{b / 1024 / 1024:.2f} MiB" if b >= 1024 * 1024 else f"{b / 1024:.0f} KiB"


def ratio(a, b):
    return f"{a / b:.2f}×" if b else "–"


def med(values):
    return statistics.median(values)


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return lines


def plain(header, rows):
    cells = [header] + [[str(c) for c in row] for row in rows]
    widths = [max(len(r[i]) for r in cells) for i in range(len(header))]
    return ["  ".join(c.ljust(widths[i]) for i, c in enumerate(r)).rstrip() for r in cells]


def span(values, unit="ms", digits=0):
    return f"{med(values):.{digits}f} {unit} ({min(values):.{digits}f}–{max(values):.{digits}f})"


def switches(c):
    # Voluntary switches are the program's own wake-ups; involuntary ones grow with the machine's load.
    return f"{c['csw_s']:.2f} ({sum(t['vol'] for t in c['threads']) / c['seconds']:.2f})"


def med_max(values, digits=1):
    return f"{med(values):.{digits}f} ({max(values):.{digits}f})"


def within(values, median, most):
    return "yes" if med(values) <= median and max(values) <= most else "no"


def alarm_rows(samples):
    rows = []
    for loaded in (False, True):
        runs = [s for s in samples if s["loaded"] == loaded]
        if not runs:
            continue
        when = "with a busy loop on one CPU" if loaded else "quiet"
        loads = sorted(float(s["loadavg"]) for s in runs)
        label = f"Alarm, {when} (load average {loads[0]:.1f}–{loads[-1]:.1f})"
        prog = [s["program_ms"] for s in runs]
        paint = [s["drawn_ms"] for s in runs]
        stall = [s["stall_ms"] for s in runs]
        rows += [
            [f"{label}: the program runs, ms after the minute starts, median (max) of {len(runs)}", med_max(prog),
             "–", "–", "≤ 1.5 (≤ 3)", within(prog, 1.5, 3)],
            [f"{label}: the window is mapped again, median (max)", med_max([s["window_ms"] for s in runs]),
             "–", "–", "–", "–"],
            [f"{label}: the window is drawn again, median (max)", med_max(paint), "–", "–", "≤ 10 (≤ 15)",
             within(paint, 10, 15)],
            [f"{label}: the window thread's longest stall from the minute to 2 s after, ms, median (max); "
             "in the baseline column, a ping's answer in the second before", med_max(stall, 2),
             med_max([s["idle_ping_ms"] for s in runs], 2), "–", "–", "–"],
        ]
    return rows


def summary(starts, idle_runs, alarm, sz, pair):
    times, drawn, cpu = starts["mapped"], starts["drawn"], starts["cpu"]
    v, b = idle_runs["vigla"], idle_runs["baseline"]
    vm, bm = v["mem"], b["mem"]
    first = alarm["after"]["mem"]
    vc, bc = v["cost"], b["cost"]
    vi, bi = v["inactive"], b["inactive"]
    n = len(times["vigla"])

    def mem_row(label, key):
        a, b, r, _ = pair_figures(pair, key)
        return [label, mib(a), mib(b), f"{r:.2f}×"]

    def alarm_row(label, key):
        # Read minutes apart, so the PSS of the two counts other sharers: no ratio for it.
        return [label, mib(first[key]), mib(bm[key]) + " (idle)", "–" if key == "Pss" else ratio(first[key], bm[key])]

    rows = [
        [f"Start-up until the window is mapped, median of {n} (range)", span(times["vigla"]), span(times["baseline"]),
         ratio(med(times["vigla"]), med(times["baseline"]))],
        [f"Start-up until the window is first drawn, median of {n} (range)", span(drawn["vigla"]),
         span(drawn["baseline"]), ratio(med(drawn["vigla"]), med(drawn["baseline"]))],
        ["Start-up: CPU time used by then (all threads), median (range)", span(cpu["vigla"], digits=1),
         span(cpu["baseline"], digits=1), ratio(med(cpu["vigla"]), med(cpu["baseline"]))],
        mem_row(f"RSS {SETTLE_S} s after mapping, idle, both programs at once, median of {len(pair)}", "Rss"),
        mem_row(f"PSS {SETTLE_S} s after mapping, idle, both programs at once, median of {len(pair)}", "Pss"),
        mem_row(f"Private dirty memory {SETTLE_S} s after mapping, idle, both at once", "Dirty"),
        alarm_row(f"RSS {SETTLE_S} s after the first alarm with sound", "Rss"),
        alarm_row(f"PSS {SETTLE_S} s after the first alarm with sound", "Pss"),
        alarm_row(f"Private dirty memory {SETTLE_S} s after the first alarm with sound", "Dirty"),
        ["Threads, idle / after the first alarm", f"{vm['Threads']} / {first['Threads']}", f"{bm['Threads']}",
         f"{ratio(vm['Threads'], bm['Threads'])} / {ratio(first['Threads'], bm['Threads'])}"],
        [f"CPU time over {IDLE_S} s idle, utime+stime (on-CPU time)",
         f"{vc['cpu_ms']:.0f} ms ({vc['run_ms']:.1f} ms)", f"{bc['cpu_ms']:.0f} ms ({bc['run_ms']:.1f} ms)",
         ratio(vc["run_ms"], bc["run_ms"])],
        ["Context switches per second, idle, all threads (of which voluntary)", switches(vc), switches(bc),
         ratio(vc["csw_s"], bc["csw_s"])],
        ["Idle with another window active (the clock alone): on-CPU µs per second",
         f"{vi['run_ms'] * 1000 / vi['seconds']:.0f}", f"{bi['run_ms'] * 1000 / bi['seconds']:.0f}",
         ratio(vi["run_ms"], bi["run_ms"])],
        ["Idle with another window active: context switches per second (voluntary)", switches(vi),
         switches(bi), ratio(vi["csw_s"], bi["csw_s"])],
        ["Program file as built", size(sz["vigla"]["binary"]), size(sz["baseline"]["binary"]),
         ratio(sz["vigla"]["binary"], sz["baseline"]["binary"])],
        ["Program file stripped", size(sz["vigla"]["stripped"]), size(sz["baseline"]["stripped"]),
         ratio(sz["vigla"]["stripped"], sz["baseline"]["stripped"])],
        ["Installed, total (with the program stripped)",
         f"{size(sz['vigla']['installed'])} ({size(sz['vigla']['installed_stripped'])}), {sz['vigla']['files']} files",
         f"{size(sz['baseline']['installed'])} ({size(sz['baseline']['installed_stripped'])}), "
         f"{sz['baseline']['files']} file",
         ratio(sz["vigla"]["installed_stripped"], sz["baseline"]["installed_stripped"])],
    ]
    # The targets, each beside its figure; a row without one has "–".
    def at_most(value, limit):
        return "yes" if value <= limit else "no"

    targets = {
        0: ("≤ 1.00×", at_most(med(times["vigla"]) / med(times["baseline"]), 1.0)),
        4: ("≤ 1.05×", at_most(pair_figures(pair, "Pss")[2], 1.05)),
        10: ("≤ 0.40× the baseline's", at_most(vc["run_ms"] / bc["run_ms"], 0.40)),
        11: ("≤ 1.2/s", at_most(vc["csw_s"], 1.2)),
        13: ("≤ 1.2/s", at_most(vi["csw_s"], 1.2)),
    }
    for i, row in enumerate(rows):
        row += list(targets.get(i, ("–", "–")))
    rows[14:14] = alarm_rows(alarm["samples"])
    return ["Figure", "Vigla", "Baseline", "Ratio", "Target", "Met"], rows


def thread_rows(c):
    groups = {}
    for t in c["threads"]:
        g = groups.setdefault(t["name"], {"n": 0, "csw": 0, "run_ms": 0.0, "vol": 0, "invol": 0})
        g["n"] += 1
        for k in ("csw", "run_ms", "vol", "invol"):
            g[k] += t[k]
    rows = []
    for name, g in sorted(groups.items(), key=lambda kv: -kv[1]["csw"]):
        label = name if g["n"] == 1 else f"{name} (×{g['n']})"
        rows.append(
            [
                f"`{label}`",
                f"{g['csw'] / c['seconds']:.2f}",
                f"{g['vol'] / c['seconds']:.2f} / {g['invol'] / c['seconds']:.2f}",
                f"{g['run_ms']:.1f}",
                f"{g['run_ms'] * 1000 / c['seconds']:.0f}",
            ]
        )
    return rows


def damage_rows(run):
    seconds = run["cost"]["seconds"]
    groups = {}
    for ev in run["damage"]:
        x, y, w, h = (int(f) for f in ev.fields)
        g = groups.setdefault((w, h), {"n": 0, "at": set()})
        g["n"] += 1
        g["at"].add((x, y))
    rows = []
    for (w, h), g in sorted(groups.items(), key=lambda kv: -kv[1]["n"] * kv[0][0] * kv[0][1]):
        at = ", ".join(f"{x},{y}" for x, y in sorted(g["at"])[:3]) + (" …" if len(g["at"]) > 3 else "")
        rows.append([f"{w}×{h}", at, f"{g['n'] / seconds:.2f}", f"{g['n'] * w * h / seconds:.0f}"])
    return rows


def lib_name(path):
    return os.path.basename(path) if path.startswith("/") else path


def memory_rows(maps, limit):
    rows = sorted(maps.items(), key=lambda kv: -kv[1]["Rss"])[:limit]
    return [[f"`{lib_name(p)}`", f"{m['Rss']}", f"{m['Pss']}"] for p, m in rows]


def only_in(maps, other):
    # By file name, so that the program itself and the baseline's program do not count as libraries.
    names = {lib_name(p) for p in other}
    extra = {p: m for p, m in maps.items() if p.startswith("/") and lib_name(p) not in names}
    return extra


def anonymous(maps):
    return sum(m["Rss"] for p, m in maps.items() if not p.startswith("/") and not p.startswith("memfd:"))


def fmt_names(names):
    counts = {}
    for n in names:
        counts[n] = counts.get(n, 0) + 1
    return ", ".join(f"`{n}`" + (f" ×{c}" if c > 1 else "") for n, c in sorted(counts.items()))


def parts_section(starts, pairs):
    """The baseline's copies with one part added each, against the baseline and Vigla."""
    times, cpu = starts["mapped"], starts["cpu"]
    bt, bc = med(times["baseline"]), med(cpu["baseline"])
    what = dict(PARTS, baseline="the baseline itself", vigla="Vigla")
    rows = []
    for name in ["baseline", *(n for n, _ in PARTS), "vigla"]:
        t, c = med(times[name]), med(cpu[name])
        row = [f"`{name}`: {what[name]}", f"{t:.0f}", f"{t - bt:+.1f}", f"{c:.1f}", f"{c - bc:+.1f}", ratio(c, bc)]
        if name in pairs:
            _, _, pss_ratio, pss = pair_figures(pairs[name], "Pss")
            row += [f"{pss / 1024:+.2f}", f"{pss_ratio:.2f}×", f"{pair_figures(pairs[name], 'Rss')[3] / 1024:+.2f}",
                    f"{pair_figures(pairs[name], 'Dirty')[3] / 1024:+.2f}"]
        else:
            row += ["–"] * 4
        rows.append(row)
    single = [n for n, _ in PARTS if n not in ("baseline-all", "baseline-form")]
    sum_cpu = sum(med(cpu[n]) - bc for n in single)
    sum_pss = sum(pair_figures(pairs[n], "Pss")[3] for n in single)
    return table(["Program: what it adds to the baseline", "Mapped, median ms", "Δ ms", "CPU by mapping, median ms",
                  "Δ CPU ms", "CPU ratio", "Δ PSS MiB", "PSS ratio", "Δ RSS MiB", "Δ private dirty MiB"], rows) + [
        "",
        f"Start-up: medians of {len(times['baseline'])} start-ups each, the programs taking turns. Memory: each "
        f"copy started together with the baseline and both read at the same moment, {SETTLE_S} s after both "
        f"mapped (medians of {len(pairs['baseline-menu'])} such pairs; {len(pairs['vigla'])} for Vigla), so "
        "that both count the same sharers of Qt's pages. The menu bar, icon, translations, font, audio "
        f"libraries and D-Bus, each alone, add up to {sum_cpu:+.1f} ms of CPU and {sum_pss / 1024:+.2f} MiB of "
        "PSS (`baseline-form` holds a menu bar, so it is left out of the sum); `baseline-all` is "
        f"{med(cpu['baseline-all']) - bc:+.1f} ms and {pair_figures(pairs['baseline-all'], 'Pss')[3] / 1024:+.2f} "
        f"MiB, Vigla {med(cpu['vigla']) - bc:+.1f} ms and {pair_figures(pairs['vigla'], 'Pss')[3] / 1024:+.2f} MiB.",
    ]


def report(m, starts, idle_runs, audio, alarm, sz, when, took, pairs):
    times, drawn, cpu, stalls = starts["mapped"], starts["drawn"], starts["cpu"], starts["stalls"]
    v, b = idle_runs["vigla"], idle_runs["baseline"]
    header, rows = summary(starts, idle_runs, alarm, sz, pairs["vigla"])
    L = [BEGIN, ""]
    L.append(
        f"Measured by `bash bench/run.sh` on {when}, in {took / 60:.1f} minutes "
        f"(BENCH_STARTS={STARTS}, BENCH_SAMPLES={SAMPLES}, BENCH_IDLE_SECONDS={IDLE_S})."
    )
    L += [
        "",
        f"Machine: {m['nproc']} CPUs ({m['cpu']}), {m['memory']} of memory, Linux {m['kernel']}, {m['os']}, "
        f"Qt {m['qt']}, {m['compiler']}, {m['build']} build; load average (1, 5, 15 min) at the start "
        f"{' '.join(m['load'])}, after the start-ups {' '.join(starts['loadavg'])}, after the alarms "
        f"{' '.join(alarm['loadavg'])}. "
        "Both programs run on the same Xvfb screen (1280×800×24) with openbox, D-Bus and a PulseAudio "
        "null sink (tests/e2e/session.sh).",
        "",
        "The baseline (bench/baseline/) is a QMainWindow with five QLineEdits and a QLabel set to the time "
        "by a one-second QTimer: the least a Qt Widgets window of this kind costs.",
        "",
    ]
    L += table(header, rows)
    L += [
        "",
        "How each figure is taken:",
        "",
        "- Start-up: bench/xwatch starts the program and listens to the X server (no polling): the time runs "
        "from just before the fork until the program's window and the window manager's frame are both "
        "mapped, and until the first rectangle is drawn into the window (DAMAGE). One warm-up run of each "
        "program is discarded; then the programs take turns.",
        f"- Memory: /proc/PID/smaps_rollup {SETTLE_S} s after the window maps, the program idle. Private "
        "dirty memory (Private_Dirty) is what the program wrote: heap, stacks, relocated library data; no "
        "other process can share it. PSS shares each page among all the processes of the machine that map "
        "it at that moment, so it moves with whatever else runs there: the summary's memory rows start "
        "Vigla and the baseline together and read both at the same moment, so that both count the same "
        f"sharers, and give the medians of {len(pairs['vigla'])} such pairs (the ratio is the median of the "
        "pairs' ratios). The tables of mappings below come from each program started alone "
        f"({v['sharers']} processes mapped Qt's core library when Vigla was read, {b['sharers']} for the "
        f"baseline). After the first alarm: the process that the alarm timings use, {SETTLE_S} s after its "
        "window came back and the sound played, against the baseline alone.",
        f"- Idle cost: {IDLE_S} s from {QUIET_S} s after the window maps, the window active, its time field "
        "focused, nothing touched (Vigla's cursor stops blinking 10 s after the last input, the baseline's "
        "never). utime+stime is /proc/PID/stat (10 ms ticks), the on-CPU time the sum of "
        "/proc/PID/task/*/schedstat (nanoseconds); the ratio uses the latter. Context switches are the "
        f"voluntary and involuntary ones summed over /proc/PID/task/*/status. Then {IDLE_S // 2} s more with "
        "an xmessage window active instead, so that no cursor blinks and the clock's tick is what is left.",
        "- The start-up CPU time is read by xwatch from /proc/PID/task/*/schedstat the moment it sees the "
        "window mapped: unlike the wall-clock times it hardly depends on what else the machine is doing.",
        "- Alarms: set through the keyboard (time, date, Suono.: and Programma: ticked, Alt+O) for the next "
        "real minute, then again each minute, in one process, on the real clock. The program is "
        "bench/stamp, which writes its CLOCK_REALTIME first thing; the window times are when xwatch sees it "
        "mapped again and the first rectangle drawn into it. All are counted from the start of the minute. "
        "The alarms take turns: one on the machine as it is (\"quiet\": whatever else runs there, the load "
        "average given), the next with a second process added, a busy loop at the same priority "
        "started 2 s before the minute and stopped by its pid after it.",
        f"- The window thread's stalls: from 2 s before each alarm to 2 s after it, bench/probe sends the window "
        f"a `_NET_WM_PING` every {PROBE_MS} ms ({PROBE_PHASE_US} µs after each multiple of {PROBE_MS} ms on the "
        "real clock, so one comes just after the tick that fires), which Qt answers from the window thread; "
        "the longest delay of an answer among the pings sent from the minute to 2 s after it is the longest "
        "stall seen. Stalls shorter than the period can fall between two pings; the one after the tick "
        "catches the firing itself.",
        "- Sizes: `cmake --install` into a temporary DESTDIR; the stripped size is `strip -o` of the same file.",
        "",
        "### Start-up runs",
        "",
    ]
    srows = []
    for name in ("vigla", "baseline", "baseline-audio"):
        t, d, c = times[name], drawn[name], cpu[name]
        srows.append([name, f"{med(t):.0f}", f"{med(d):.0f}", f"{med(c):.1f} ({min(c):.1f}–{max(c):.1f})",
                      " ".join(f"{x:.0f}" for x in t)])
    L += table(["Program", "Mapped, median ms", "Drawn, median ms", "CPU ms by then, median (range)",
                "Each run, ms until mapped"], srows)
    if stalls:
        L += ["", "Runs that stalled and were started again: " + "; ".join(stalls) + "."]
    L += ["", "### What each part costs", ""] + parts_section(starts, pairs)
    am = audio["mem"]
    L += [
        "",
        "`baseline-audio` is the baseline linked with libpulse and libsndfile as Vigla is, never calling "
        f"them. Its memory {SETTLE_S} s after mapping: RSS {mib(am['Rss'])}, private dirty {mib(am['Dirty'])} "
        f"(baseline {mib(b['mem']['Rss'])}, {mib(b['mem']['Dirty'])}; Vigla {mib(v['mem']['Rss'])}, "
        f"{mib(v['mem']['Dirty'])}).",
        "",
        "### Alarms",
        "",
    ]
    arows = [
        [s["minute"], "yes" if s["loaded"] else "no", s["loadavg"],
         f"{c['run_ms'] * 1000 / c['seconds']:.0f} µs/s, {c['csw_s']:.2f}/s", f"{s['program_ms']:.1f}",
         f"{s['window_ms']:.1f}", f"{s['drawn_ms']:.1f}",
         f"{s['stall_ms']:.2f} (+{s['stall_at_ms']:.1f})", f"{s['first_ping_ms']:.2f}", f"{s['idle_ping_ms']:.2f}",
         mib(s["rss"]), mib(s["dirty"]), s["threads"]]
        for s, c in zip(alarm["samples"], alarm["armed"])
    ]
    L += table(["Minute", "Busy loop", "Load (1 min)", "Waiting: CPU, switches", "Program runs (ms)",
                "Window mapped (ms)", "Window drawn (ms)", "Longest stall, ms (ping sent at +ms)",
                f"Ping at +{PROBE_PHASE_US / 1000:.1f} ms answered in (ms)", "Ping answered, the second before (ms)",
                f"RSS {SETTLE_S} s after", f"Private dirty {SETTLE_S} s after", "Threads"], arows)
    armed_s = sum(c["seconds"] for c in alarm["armed"])
    armed_run = sum(c["run_ms"] for c in alarm["armed"])
    armed_csw = sum(c["csw"] for c in alarm["armed"])
    armed_ticks = sum(c["cpu_ms"] for c in alarm["armed"])
    L += [
        "",
        f"While a reminder waits (the window folded; {armed_s:.0f} s in all between setting and alarm): "
        f"{armed_run * 1000 / armed_s:.0f} µs on a CPU per second ({armed_ticks:.0f} ms of utime+stime in all), "
        f"{armed_csw / armed_s:.2f} context switches per second.",
        "",
        "### Where the idle wake-ups come from",
        "",
    ]
    for name, run in (("Vigla", v), ("Baseline", b)):
        c = run["cost"]
        L += [f"{name}, {c['seconds']:.0f} s idle, by thread:", ""]
        L += table(["Thread", "Switches/s", "Voluntary / involuntary per s", "On-CPU ms", "µs per s"],
                   thread_rows(c))
        if c["gone"]:
            L += ["", "Threads that ended meanwhile: " + fmt_names(c["gone"])]
        c = run["inactive"]
        L += ["", f"The same, {c['seconds']:.0f} s with another window active:", ""]
        L += table(["Thread", "Switches/s", "Voluntary / involuntary per s", "On-CPU ms", "µs per s"],
                   thread_rows(c))
        L.append("")
    for name, run in (("Vigla", v), ("Baseline", b)):
        w, h = run["size"] or (0, 0)
        L += [
            f"{name}: what the X server was told was drawn into the {w}×{h} window, per second of idle "
            "(DAMAGE rectangles, by size):",
            "",
        ]
        L += table(["Rectangle", "At (x,y)", "Per second", "Pixels per second"], damage_rows(run))
        L += ["", "With another window active:", ""]
        L += table(["Rectangle", "At (x,y)", "Per second", "Pixels per second"],
                   damage_rows({"damage": run["inactive_damage"], "cost": run["inactive"]}))
        L.append("")
    L.append(
        "The session's servers' CPU time (utime+stime) over the same idle window: "
        + "; ".join(
            f"with {name}: " + ", ".join(f"{n} {ms:.0f} ms" for n, ms in sorted(run["servers_ms"].items()))
            for name, run in (("Vigla", v), ("the baseline", b))
        )
        + "."
    )
    before, after = alarm["before"], alarm["after"]
    loaded = only_in(after["maps"], before["maps"])
    L += [
        "",
        "### Threads and the audio backend",
        "",
        f"- Vigla idle: {before['mem']['Threads']} threads: "
        f"{fmt_names(t['name'] for t in before['tasks'].values())}; PulseAudio connections: {before['pulse']}.",
        f"- Vigla {SETTLE_S} s after the first alarm: {after['mem']['Threads']} threads: "
        f"{fmt_names(t['name'] for t in after['tasks'].values())}; PulseAudio connections: {after['pulse']}.",
        f"- Baseline idle: {b['mem']['Threads']} threads: {fmt_names(b['names'])}.",
        f"- Mapped at the first alarm ({len(loaded)} file{'' if len(loaded) == 1 else 's'}, RSS {sum(m['Rss'] for m in loaded.values())} kB): "
        + (", ".join(f"`{lib_name(p)}`" for p in sorted(loaded, key=lambda p: -loaded[p]["Rss"])) or "none"),
        f"- That process: RSS {mib(before['mem']['Rss'])} → {mib(after['mem']['Rss'])}, private dirty "
        f"{mib(before['mem']['Dirty'])} → {mib(after['mem']['Dirty'])}, anonymous "
        f"{mib(before['mem'].get('Anonymous', 0))} → {mib(after['mem'].get('Anonymous', 0))}.",
        "",
        "### Where the memory goes",
        "",
        f"Vigla {SETTLE_S} s after mapping, the largest mappings by RSS (kB):",
        "",
    ]
    L += table(["Mapping", "RSS", "PSS"], memory_rows(v["maps"], 14))
    extra = only_in(v["maps"], b["maps"])
    L += [
        "",
        f"Files Vigla maps at start-up and the baseline does not ({len(extra)}; RSS "
        f"{sum(m['Rss'] for m in extra.values())} kB, PSS {sum(m['Pss'] for m in extra.values())} kB):",
        "",
    ]
    L += table(["Mapping", "RSS", "PSS"], memory_rows(extra, 40))
    audio_extra = only_in(audio["maps"], b["maps"])
    not_audio = {p: x for p, x in extra.items() if lib_name(p) not in {lib_name(q) for q in audio_extra}}
    L += [
        "",
        f"Of these, linking libpulse and libsndfile alone brings {len(audio_extra)} files (RSS "
        f"{sum(x['Rss'] for x in audio_extra.values())} kB, in `baseline-audio`); the others, RSS "
        f"{sum(x['Rss'] for x in not_audio.values())} kB, are "
        + (", ".join(f"`{lib_name(p)}`" for p in sorted(not_audio, key=lambda p: -not_audio[p]["Rss"])) or "none")
        + ".",
        "",
        f"Anonymous memory and heap (RSS): Vigla {anonymous(v['maps'])} kB, baseline {anonymous(b['maps'])} kB, "
        f"baseline-audio {anonymous(audio['maps'])} kB.",
        "",
        "### Installed files",
        "",
    ]
    L += table(["File", "Bytes"], [[f"`{p}`", s] for p, s in sorted(sz["vigla"]["list"])])
    L += ["", END]
    return header, rows, L


def write_report(lines):
    block = "\n".join(lines)
    if OUT == "-":
        print(block)
        return
    try:
        with open(OUT, encoding="utf-8") as f:
            old = f.read()
    except FileNotFoundError:
        old = ""
    if BEGIN in old and END in old:
        text = old[: old.index(BEGIN)] + block + old[old.index(END) + len(END) :]
    else:
        text = "# Performance\n\n" + block + "\n"
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, "w", encoding="utf-8") as f:
        f.write(text)
    say(f"wrote {OUT}")


def main():
    for path in (XWATCH, STAMP, PROBE, VIGLA, BASELINE, *(os.path.join(TOOLS, "baseline", "vigla-" + n) for n, _ in PARTS)):
        if not os.access(path, os.X_OK):
            sys.exit(f"bench: {path} is missing; run bench/run.sh")
    if "DISPLAY" not in os.environ or "PULSE_SERVER" not in os.environ:
        sys.exit("bench: run inside tests/e2e/session.sh (bench/run.sh does)")
    began = time.monotonic()
    when = datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z")
    m = machine()
    work = tempfile.mkdtemp(prefix="vb.")
    keep = os.environ.get("BENCH_KEEP")
    try:
        sz = sizes()
        starts = start_up(work)
        audio = idle(work, "baseline-audio", [BASELINE_AUDIO], 0)
        pairs = {name: side_by_side(work, name, [os.path.join(TOOLS, "baseline", "vigla-" + name)], 2)
                 for name, _ in PARTS}
        pairs["vigla"] = side_by_side(work, "vigla", [VIGLA], 3)
        idle_runs = {
            "baseline": idle(work, "baseline", [BASELINE], IDLE_S),
            "vigla": idle(work, "vigla", [VIGLA], IDLE_S),
        }
        alarm = alarms(work)
        alarm["loadavg"] = read("/proc/loadavg").split()[:3]
    except (Failure, subprocess.CalledProcessError) as e:
        say(f"failed: {e}")
        say(f"logs kept in {work}")
        keep = True
        return 1
    finally:
        if not keep:
            shutil.rmtree(work, ignore_errors=True)
    header, rows, lines = report(m, starts, idle_runs, audio, alarm, sz, when, time.monotonic() - began, pairs)
    print()
    print("\n".join(plain(header, rows)))
    print()
    write_report(lines)
    return 0


if __name__ == "__main__":
    sys.exit(main())
