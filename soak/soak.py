#!/usr/bin/env python3
"""A soak run of the stack's service control (run by ../soak.sh).

On a throwaway stack made by scripts/make-stack.sh on free loopback ports, it
runs random actions for a given time: velora-svc start, stop and status (some
at the same time, some killed half way), kill -9 and STOP/CONT of the servers,
the panel's Start and Stop button clicked under the X server of soak.sh,
kill -9 and restart of the panel, and velora-site new and delete of a
throwaway site (left out when this build's velora-site has no new). While
MariaDB runs, a writer adds rows to a table and remembers the committed ones.

After every action it checks, each with a deadline:
  - a RUNNING service answers (Apache with an HTTP reply, MariaDB with its
    greeting);
  - a STOPPED service has no process and nothing listening on its port;
  - no pending state lasts over 30 s;
  - the panel's lights agree with velora-svc within 2 s (read from the state
    file the panel writes when VELORA_PANEL_STATE_FILE names one);
  - no call takes over 60 s.
A violation is recorded with the actions that led to it. At the end every
committed row must be there, CHECK TABLE must say OK, and dynamic.ini and the
services' records must be whole. The report ends with
"N actions, M invariant violations, R of C rows kept"; the exit status is 1
when anything failed. docs/soak.md gets the report.
"""

import argparse
import collections
import datetime
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

SERVICES = ("velora-apache", "velora-mariadb")
CALL_LIMIT_S = 60  # no call takes longer
PENDING_LIMIT_S = 30  # no pending state lasts longer
LIGHTS_LIMIT_S = 2  # the panel's lights follow velora-svc within this
SETTLE_LIMIT_S = 5  # a running service answers, a stopped one is gone, within this
HISTORY = 8  # actions kept with a violation


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def alive(pid):
    """Exists and is not a zombie."""
    stat = read("/proc/%d/stat" % pid)
    close = stat.rfind(")")
    return close > 0 and stat[close + 2 : close + 3] not in ("Z", "X", "")


def processes_with(part):
    """Live processes whose command line holds `part`."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        cmdline = read("/proc/%s/cmdline" % name).replace("\0", " ")
        if part in cmdline and int(name) != os.getpid() and alive(int(name)):
            found.append(int(name))
    return found


def wait_until(condition, seconds, step=0.05):
    until = time.monotonic() + seconds
    while True:
        if condition():
            return True
        if time.monotonic() >= until:
            return False
        time.sleep(step)


class Stack:
    """The throwaway stack and its two servers."""

    def __init__(self, build, folder):
        self.dir = folder
        self.apache_port = free_port()
        self.mysql_port = free_port()
        while self.mysql_port == self.apache_port:
            self.mysql_port = free_port()
        made = subprocess.run(
            [os.path.join(REPO, "scripts/make-stack.sh"), "--stack", folder, "--build", build,
             "--apache-port", str(self.apache_port), "--mysql-port", str(self.mysql_port), "--private-hosts"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if made.returncode != 0:
            raise RuntimeError("make-stack.sh failed:\n" + made.stdout)
        # The soak decides what runs: the panel neither starts nor stops the
        # stack by itself.
        ini = os.path.join(folder, "dynamic.ini")
        text = read(ini)
        text = re.sub(r"startStackOnPanelStart=\d", "startStackOnPanelStart=0", text)
        text = re.sub(r"stopStackOnPanelQuit=\d", "stopStackOnPanelQuit=0", text)
        with open(ini, "w", encoding="utf-8") as f:
            f.write(text)
        self.marks = {"velora-apache": os.path.join(folder, "apache/conf/httpd.conf"),
                      "velora-mariadb": os.path.join(folder, "mysql/my.cnf")}
        self.ports = {"velora-apache": self.apache_port, "velora-mariadb": self.mysql_port}
        self.pid_files = {"velora-apache": os.path.join(folder, "apache/run/httpd.pid"),
                          "velora-mariadb": os.path.join(folder, "mysql/run/service.pid")}

    def svc_argv(self, *args):
        return [os.path.join(self.dir, "velora-svc"), "--dir", self.dir] + list(args)

    def main_pid(self, service):
        try:
            return int(read(self.pid_files[service]).split()[0])
        except (IndexError, ValueError):
            return 0

    def servers(self, service):
        return processes_with(self.marks[service])

    def listening(self, service):
        with socket.socket() as s:
            s.settimeout(1)
            return s.connect_ex(("127.0.0.1", self.ports[service])) == 0

    def answers(self, service):
        """Apache: an HTTP reply; MariaDB: its greeting."""
        try:
            with socket.create_connection(("127.0.0.1", self.ports[service]), timeout=2) as s:
                s.settimeout(2)
                if service == "velora-apache":
                    s.sendall(b"GET / HTTP/1.0\r\nHost: localhost\r\n\r\n")
                    return s.recv(16).startswith(b"HTTP/")
                data = s.recv(5)
                return len(data) == 5 and data[3] == 0 and data[4] == 10
        except OSError:
            return False

    def sql(self, statement, timeout=20):
        argv = [os.path.join(self.dir, "mysql/bin/mariadb"), "--no-defaults", "--protocol=TCP", "-h", "127.0.0.1",
                "-P", str(self.mysql_port), "-u", "root", "--connect-timeout=3", "-N", "-B", "-e", statement]
        try:
            done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        return done.stdout if done.returncode == 0 else None


class Panel:
    """The stack's own velora-panel, run on the X server of soak.sh."""

    def __init__(self, stack, log):
        self.stack = stack
        self.state_file = os.path.join(stack.dir, "tmp", "panel-state")
        self.log = log
        self.process = None

    def start(self):
        if os.path.exists(self.state_file):
            os.remove(self.state_file)
        env = dict(os.environ, VELORA_PANEL_STATE_FILE=self.state_file, GDK_BACKEND="x11")
        self.process = subprocess.Popen([os.path.join(self.stack.dir, "velora-panel")], env=env,
                                        stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        return wait_until(lambda: self.state().get("pid") == str(self.process.pid), 30)

    def running(self):
        return self.process is not None and self.process.poll() is None

    def kill(self):
        if self.process is not None:
            self.process.kill()
            self.process.wait()
            self.process = None

    def state(self):
        state = {}
        for line in read(self.state_file).splitlines():
            key, _, value = line.partition("=")
            state[key] = value
        return state

    def light(self, service):
        return self.state().get("apache" if service == "velora-apache" else "mysql", "")

    def close_boxes(self):
        """Answers the panel's message boxes; how many there were."""
        found = subprocess.run(["xdotool", "search", "--name", "^Error$"], capture_output=True, text=True)
        boxes = found.stdout.split()
        for window in boxes:
            subprocess.run(["xdotool", "key", "--window", window, "Return"], capture_output=True)
        return len(boxes)

    def click_start_stop(self):
        """Clicks whichever of Start and Stop shows; False when the panel works."""
        state = self.state()
        if state.get("area") not in ("start", "stop"):
            return False
        x, y, w, h = (int(v) for v in state["button"].split(","))
        # No --sync: it waits for a motion that never comes when the pointer
        # is on the button already (the last click left it there). The X
        # server takes the move and the click in order all the same.
        subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"],
                       capture_output=True, timeout=CALL_LIMIT_S)
        return True

    def idle(self):
        state = self.state()
        return state.get("busy") == "0" and state.get("area") in ("start", "stop")


class Writer(threading.Thread):
    """Adds rows while MariaDB runs and remembers the committed ones."""

    def __init__(self, stack):
        super().__init__(daemon=True)
        self.stack = stack
        self.committed = set()
        self.next_id = 1
        self.stopping = threading.Event()
        self.table_made = False

    def run(self):
        while not self.stopping.is_set():
            if not self.table_made:
                self.table_made = self.stack.sql(
                    "CREATE DATABASE IF NOT EXISTS soak; CREATE TABLE IF NOT EXISTS soak.rows "
                    "(id INT PRIMARY KEY, v VARCHAR(40)) ENGINE=InnoDB") is not None
            else:
                row = self.next_id
                self.next_id += 1
                if self.stack.sql("INSERT INTO soak.rows VALUES (%d, 'row %d')" % (row, row)) is not None:
                    self.committed.add(row)
            self.stopping.wait(0.1)


class Soak:
    def __init__(self, stack, panel, rng, minutes):
        self.stack = stack
        self.panel = panel
        self.rng = rng
        self.until = time.monotonic() + minutes * 60
        self.actions = 0
        self.counts = collections.Counter()
        self.history = collections.deque(maxlen=HISTORY)
        self.violations = []
        self.boxes = 0
        self.longest_call = 0.0
        self.site_number = 0
        self.sites_unavailable = False  # velora-site new is not in this build

    # ---- recording ---------------------------------------------------------------

    def note(self, text):
        stamp = datetime.datetime.now().strftime("%H:%M:%S.%f")[:-3]
        self.history.append("%s %s" % (stamp, text))
        print("  " + text, file=sys.stderr, flush=True)

    def violation(self, text):
        print("VIOLATION: " + text, file=sys.stderr, flush=True)
        self.violations.append((text, list(self.history)))

    def timed_call(self, argv, what):
        """Runs a velora-svc call to its end; notes one over the limit."""
        started = time.monotonic()
        try:
            done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  timeout=CALL_LIMIT_S + 30)
            result = (done.returncode, done.stdout.strip(), done.stderr.strip())
        except subprocess.TimeoutExpired:
            result = (-1, "", "timed out")
        seconds = time.monotonic() - started
        self.longest_call = max(self.longest_call, seconds)
        if seconds > CALL_LIMIT_S:
            self.violation("%s took %.1f s" % (what, seconds))
        return result

    def status(self, service):
        return self.timed_call(self.stack.svc_argv("status", service), "velora-svc status " + service)[1]

    # ---- actions -----------------------------------------------------------------

    def svc_call(self):
        command = self.rng.choice(("start", "stop", "status"))
        service = self.rng.choice(SERVICES)
        code, out, err = self.timed_call(self.stack.svc_argv(command, service), "velora-svc %s %s" % (command, service))
        self.note("velora-svc %s %s -> %d %s" % (command, service, code, (out + " " + err).strip()))

    def svc_calls_together(self):
        calls = [(self.rng.choice(("start", "stop", "status")), self.rng.choice(SERVICES)) for _ in range(2)]
        started = time.monotonic()
        running = [subprocess.Popen(self.stack.svc_argv(c, s), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, text=True) for c, s in calls]
        outcomes = []
        for (command, service), process in zip(calls, running):
            try:
                out, _ = process.communicate(timeout=CALL_LIMIT_S + 30)
            except subprocess.TimeoutExpired:
                process.kill()
                out, _ = process.communicate()
            outcomes.append("%s %s -> %s %s" % (command, service, process.returncode, out.strip()))
        seconds = time.monotonic() - started
        if seconds > CALL_LIMIT_S:
            self.violation("velora-svc calls together took %.1f s" % seconds)
        self.note("together: " + "; ".join(outcomes))

    def svc_call_killed(self):
        command = self.rng.choice(("start", "stop"))
        service = self.rng.choice(SERVICES)
        delay = self.rng.uniform(0, 0.5)
        process = subprocess.Popen(self.stack.svc_argv(command, service), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(delay)
        process.kill()
        process.wait()
        self.note("velora-svc %s %s killed after %.0f ms" % (command, service, delay * 1000))

    def kill_server(self):
        service = self.rng.choice(SERVICES)
        pid = self.stack.main_pid(service)
        if pid > 0 and alive(pid):
            os.kill(pid, signal.SIGKILL)
        self.note("kill -9 %s (PID %d)" % (service, pid))

    def pause_server(self):
        service = self.rng.choice(SERVICES)
        pid = self.stack.main_pid(service)
        if pid <= 0 or not alive(pid):
            self.note("STOP/CONT %s: not running" % service)
            return
        pause = self.rng.uniform(0.1, 2)
        os.kill(pid, signal.SIGSTOP)
        time.sleep(pause)
        os.kill(pid, signal.SIGCONT)
        self.note("STOP/CONT %s (PID %d) for %.0f ms" % (service, pid, pause * 1000))

    def panel_click(self):
        if not self.panel.running():
            self.note("panel click: no panel")
            return
        self.boxes += self.panel.close_boxes()
        wait_until(self.panel.idle, 5)
        shown = self.panel.state().get("area")
        started = time.monotonic()
        if not self.panel.click_start_stop():
            self.note("panel click: the panel is busy")
            return
        # The press is taken when the panel works, or the button flips.
        wait_until(lambda: self.panel.state().get("area") != shown, 5)
        done = wait_until(self.panel.idle, CALL_LIMIT_S)
        seconds = time.monotonic() - started
        if not done:
            self.violation("the panel's %s took over %d s" % (shown, CALL_LIMIT_S))
        self.boxes += self.panel.close_boxes()
        self.note("panel %s clicked, idle after %.0f ms" % (shown, seconds * 1000))

    def panel_restart(self):
        self.panel.kill()
        if self.rng.random() < 0.5:
            time.sleep(self.rng.uniform(0, 1.5))
        if not self.panel.start():
            self.violation("the panel did not show its window again after a kill -9")
        self.note("panel killed and started again")

    def site(self, *args):
        argv = [os.path.join(self.stack.dir, "velora-site"), "--dir", self.stack.dir] + list(args)
        return self.timed_call(argv, "velora-site " + " ".join(args))

    def site_hosts(self):
        code, out, _ = self.site("list")
        return {line.split("\t")[0] for line in out.splitlines() if line.strip()} if code == 0 else None

    def site_new_delete(self):
        """A throwaway site made and deleted again (each may fail while a
        server is down, but then says so and leaves nothing half made)."""
        self.site_number += 1
        host = "soak%d.localhost" % self.site_number
        code, out, err = self.site("new", "soak%d" % self.site_number, "--host", host)
        if "not available yet" in err:
            self.sites_unavailable = True
            self.note("velora-site new: not available yet in this build")
            return
        self.note("velora-site new %s -> %d %s" % (host, code, (out + " " + err).strip()[:200]))
        hosts = self.site_hosts()
        if code != 0:
            if not err:
                self.violation("velora-site new %s failed without a word" % host)
            if hosts is not None and host in hosts:
                self.violation("velora-site new %s failed but left the site listed" % host)
        # This one and any an earlier round could not delete.
        for left in sorted(h for h in (hosts or ()) if re.match(r"soak\d+\.localhost$", h)):
            code, out, err = self.site("delete", left)
            self.note("velora-site delete %s -> %d %s" % (left, code, (out + " " + err).strip()[:200]))
            if code != 0 and not err:
                self.violation("velora-site delete %s failed without a word" % left)
            after = self.site_hosts()
            if code == 0 and after is not None and left in after:
                self.violation("velora-site delete %s succeeded but the site is still listed" % left)

    ACTIONS = (  # (name, method, weight)
        ("velora-svc call", svc_call, 30),
        ("velora-svc calls at the same time", svc_calls_together, 10),
        ("velora-svc call killed half way", svc_call_killed, 10),
        ("kill -9 of a server", kill_server, 8),
        ("STOP/CONT of a server", pause_server, 6),
        ("panel Start/Stop clicked", panel_click, 20),
        ("panel killed and started again", panel_restart, 4),
        ("velora-site new and delete", site_new_delete, 6),
    )

    # ---- invariants --------------------------------------------------------------

    def check(self):
        for service in SERVICES:
            state = self.status(service)
            if state in ("START_PENDING", "STOP_PENDING"):
                since = time.monotonic()
                if not wait_until(lambda: self.status(service) not in ("START_PENDING", "STOP_PENDING"),
                                  PENDING_LIMIT_S, 0.2):
                    self.violation("%s stayed %s over %d s" % (service, state, PENDING_LIMIT_S))
                    continue
                state = self.status(service)
            if state == "RUNNING":
                if not wait_until(lambda: self.stack.answers(service) or self.status(service) != "RUNNING",
                                  SETTLE_LIMIT_S, 0.1):
                    self.violation("%s is RUNNING but does not answer" % service)
            elif state == "STOPPED":
                gone = lambda: not self.stack.servers(service) and not self.stack.listening(service)
                if not wait_until(lambda: gone() or self.status(service) != "STOPPED", SETTLE_LIMIT_S, 0.1):
                    self.violation("%s is STOPPED but %s" % (service, "processes %s remain" % self.stack.servers(
                        service) if self.stack.servers(service) else "its port still takes connections"))
            self.check_light(service)

    def check_light(self, service):
        if not self.panel.running():
            return
        wanted = {"RUNNING": "run", "STOPPED": "notR"}
        light = lambda: wanted.get(self.status(service))
        if light() is None:
            return
        if not wait_until(lambda: self.panel.light(service) == light() or light() is None, LIGHTS_LIMIT_S, 0.1):
            self.violation("the panel shows %s for %s, velora-svc %s" % (self.panel.light(service), service,
                                                                           self.status(service)))

    # ---- the run -----------------------------------------------------------------

    def run(self):
        weights = [(name, method) for name, method, weight in self.ACTIONS for _ in range(weight)]
        while time.monotonic() < self.until:
            name, method = self.rng.choice(weights)
            if self.sites_unavailable and method is Soak.site_new_delete:
                continue
            self.actions += 1
            self.counts[name] += 1
            method(self)
            self.check()


def records_whole(stack):
    """The services' records and PID files as the manager writes them."""
    problems = []
    keys = {"boot", "main", "group", "pending", "operator", "op", "outcome"}
    for service, pid_file in stack.pid_files.items():
        record = os.path.join(os.path.dirname(pid_file), service + ".state")
        lines = [l for l in read(record).splitlines() if l.strip()]
        if lines and not lines[0].startswith("boot "):
            problems.append("%s: no boot line" % record)
        for line in lines:
            fields = line.split()
            if fields[0] not in keys or (fields[0] != "boot" and fields[0] != "pending" and
                                         not all(f.lstrip("-").isdigit() for f in fields[1:])):
                problems.append("%s: damaged line %r" % (record, line))
        pid = read(pid_file).strip()
        if pid and not pid.isdigit():
            problems.append("%s: %r is no PID" % (pid_file, pid))
    return problems


def dynamic_ini_whole(stack):
    problems = []
    text = read(os.path.join(stack.dir, "dynamic.ini"))
    for line in text.splitlines():
        line = line.strip()
        if line and not (line.startswith("[") and line.endswith("]")) and "=" not in line and line[0] not in "#;":
            problems.append("dynamic.ini: damaged line %r" % line)
    for needed in ("[startup]", "[services]", "apachePort=%d" % stack.apache_port,
                   "mysqlPort=%d" % stack.mysql_port, "[sites"):
        if needed not in text:
            problems.append("dynamic.ini: %s is missing" % needed)
    return problems


def final_checks(stack, writer):
    """Rows kept, CHECK TABLE, whole files; returns (kept, problems)."""
    problems = []
    subprocess.run(stack.svc_argv("start", "velora-mariadb"), capture_output=True, timeout=200)
    if not wait_until(lambda: stack.answers("velora-mariadb"), 60):
        return 0, ["MariaDB does not answer at the end"]
    listed = stack.sql("SELECT id FROM soak.rows", timeout=60)
    if listed is None:
        return 0, ["the rows cannot be read"]
    present = {int(v) for v in listed.split()}
    kept = len(writer.committed & present)
    lost = sorted(writer.committed - present)
    if lost:
        problems.append("%d committed rows lost, the first: %s" % (len(lost), lost[:10]))
    checked = stack.sql("CHECK TABLE soak.rows", timeout=60) or ""
    if "\tstatus\tOK" not in checked:
        problems.append("CHECK TABLE soak.rows: %s" % (checked.strip() or "no answer"))
    problems += dynamic_ini_whole(stack) + records_whole(stack)
    return kept, problems


def machine():
    first = lambda argv: (subprocess.run(argv, capture_output=True, text=True).stdout or "").splitlines()[:1]
    cpu = [l.split(":", 1)[1].strip() for l in read("/proc/cpuinfo").splitlines() if l.startswith("model name")]
    return ["cores: %d (%s)" % (os.cpu_count(), cpu[0] if cpu else "?"),
            "system: %s" % " ".join(first(["uname", "-sr"])),
            "MariaDB: %s" % " ".join(first([shutil.which("mariadbd") or "/usr/sbin/mariadbd", "--version"])),
            "Apache: %s" % " ".join(first(["/usr/sbin/apache2", "-v"])).replace("Server version: ", "")]


def write_report(path, args, soak, committed, kept, problems, summary, seconds):
    lines = ["# Soak run", "",
             "The latest run of `./soak.sh --minutes %g --seed %d`, on %s (%.0f s)." % (
                 args.minutes, args.seed, datetime.date.today().isoformat(), seconds), "",
             "**%s**" % summary, "",
             "## Actions", "", "| action | times |", "|---|---|"]
    for name, method, _ in Soak.ACTIONS:
        unavailable = method is Soak.site_new_delete and soak.sites_unavailable
        lines.append("| %s | %s |" % (name, "%d (then left out: velora-site new is not available yet)" % soak.counts[name]
                                      if unavailable else soak.counts[name]))
    lines += ["", "Error boxes the panel showed and the run answered: %d." % soak.boxes,
              "Longest velora-svc call: %.1f s." % soak.longest_call, "",
              "## Invariants", "",
              "After every action, each with a deadline: a RUNNING service answers (%d s); a STOPPED one has no "
              "process and no listener (%d s); no pending state lasts over %d s; the panel's lights agree with "
              "velora-svc (%d s); no call takes over %d s." % (
                  SETTLE_LIMIT_S, SETTLE_LIMIT_S, PENDING_LIMIT_S, LIGHTS_LIMIT_S, CALL_LIMIT_S), ""]
    if soak.violations:
        for text, history in soak.violations:
            lines += ["- %s, after:" % text] + ["  - %s" % h for h in history]
    else:
        lines.append("No violations.")
    lines += ["", "## At the end", "",
              "- rows committed while MariaDB ran: %d, found afterwards: %d" % (committed, kept)]
    lines += ["- %s" % p for p in problems] or ["- CHECK TABLE OK; dynamic.ini and the services' records whole"]
    lines += ["", "## Machine", ""] + ["- " + m for m in machine()] + [""]
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--minutes", type=float, default=5)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--keep", action="store_true", help="keep the throwaway stack")
    parser.add_argument("--report", default=os.path.join(REPO, "docs", "soak.md"))
    args = parser.parse_args()
    if args.seed is None:
        args.seed = random.SystemRandom().randrange(1, 2 ** 31)
    print("seed %d" % args.seed, flush=True)
    rng = random.Random(args.seed)

    folder = tempfile.mkdtemp(prefix="velora-soak-")
    os.chmod(folder, 0o755)  # Apache's children may run as www-data
    stack_dir = os.path.join(folder, "stack")
    started = time.monotonic()
    stack = Stack(args.build, stack_dir)
    log = open(os.path.join(folder, "panel-output.log"), "w")
    panel = Panel(stack, log)
    writer = Writer(stack)
    soak = Soak(stack, panel, rng, args.minutes)
    try:
        if not panel.start():
            soak.violation("the panel did not show its window")
        writer.start()
        soak.run()
        writer.stopping.set()
        writer.join()
        panel.close_boxes()
        panel.kill()
        kept, problems = final_checks(stack, writer)
    finally:
        writer.stopping.set()
        panel.kill()
        for service in SERVICES:
            subprocess.run(stack.svc_argv("stop", service), capture_output=True, timeout=400)
        if args.keep:
            print("the stack is kept in %s" % stack_dir, flush=True)
        else:
            shutil.rmtree(folder, ignore_errors=True)
    for service in SERVICES:
        if stack.servers(service):
            problems.append("%s left processes behind after its stop" % service)
    committed = len(writer.committed)
    summary = "%d actions, %d invariant violations, %d of %d rows kept" % (
        soak.actions, len(soak.violations), kept, committed)
    for text, history in soak.violations:
        print("violation: %s\n  after: %s" % (text, "\n         ".join(history)))
    for problem in problems:
        print("problem: " + problem)
    print(summary)
    write_report(args.report, args, soak, committed, kept, problems, summary, time.monotonic() - started)
    print("(written to %s)" % os.path.relpath(args.report, REPO))
    return 1 if soak.violations or problems or kept < committed or committed == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
