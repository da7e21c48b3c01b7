"""What the bench scripts share: their command line, the time of a whole process, a process's
output lines with the moment each arrived, the table of medians, and a signed-in function folder.
"""
import argparse
import os
import pty
import statistics
import subprocess
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def arguments(runs, description=None):
    """--runs (`runs` by default) and --build, with the script's `description` in the help;
    returns (arguments, path of vxcli).

    VX_BUILD_DIR is set to the build folder, so that the test helpers imported after this call
    start that build's vexa-local too.
    """
    parser = argparse.ArgumentParser(description=description,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=runs)
    parser.add_argument("--build", default=str(ROOT / "build"))
    args = parser.parse_args()
    os.environ["VX_BUILD_DIR"] = args.build
    return args, str(Path(args.build) / "vxcli")


def run_ms(argv, env, stdin=None):
    """Milliseconds the whole process took; its output is thrown away, a failure raises."""
    start = time.perf_counter_ns()
    subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   input=stdin, check=True)
    return (time.perf_counter_ns() - start) / 1e6


def print_ratios(heading, samples, base, runs):
    """The median of each list of milliseconds in `samples` and its ratio to the median of
    samples[base]."""
    width = max(len(heading), *map(len, samples)) + 4
    base_median = statistics.median(samples[base])
    print(f"{heading:{width}} {'median ms':>10} {'ratio':>7}   ({runs} runs each)")
    for name, values in samples.items():
        median = statistics.median(values)
        print(f"{name:{width}} {median:10.2f} {median / base_median:7.2f}")


def print_median(name, seconds):
    """One line: the median of a list of seconds in milliseconds, with the smallest and largest."""
    print(f"{name:30s} median {statistics.median(seconds) * 1000:8.1f} ms "
          f"(min {min(seconds) * 1000:.1f}, max {max(seconds) * 1000:.1f})")


class Lines:
    """A process on a terminal, so that each line is written when it is printed, not when a
    buffer fills; `marks` holds each output line with the perf_counter moment it arrived."""

    def __init__(self, argv, env, cwd):
        main_fd, child_fd = pty.openpty()
        self.start = time.perf_counter()
        self.proc = subprocess.Popen(argv, env=env, cwd=cwd, stdout=child_fd, stderr=child_fd)
        os.close(child_fd)
        self.fd, self.marks, self.cond = main_fd, [], threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        pending = b""
        while True:
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:  # the terminal is gone: every process that held it ended
                break
            if not chunk:
                break
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                with self.cond:
                    self.marks.append((time.perf_counter(), line.decode(errors="replace")))
                    self.cond.notify_all()
        os.close(self.fd)

    def wait(self, text, after=0.0, seconds=300):
        """The moment of the first line holding `text` that arrived at or after `after`."""
        deadline = time.monotonic() + seconds
        with self.cond:
            while True:
                for t, line in self.marks:
                    if t >= after and text in line:
                        return t
                if time.monotonic() > deadline:
                    raise RuntimeError(f"{text!r} never came:\n" +
                                       "\n".join(line for _, line in self.marks))
                self.cond.wait(0.2)

    def finish(self):
        """Waits for the end of the output and of the process, which must succeed; returns the
        lines, trimmed, with their seconds since the start."""
        self.reader.join()
        marks = [(t - self.start, line.strip()) for t, line in self.marks]
        if self.proc.wait() != 0:
            raise RuntimeError(f"{' '.join(self.proc.args)} failed:\n" +
                               "\n".join(line for _, line in marks))
        return marks


def function_folder(vx, scratch, platform, lang, **env):
    """A HOME in `scratch` signed in to `platform` and a function "bench" of `lang` made there by
    `function init`. `env` adds to or replaces vxcli's environment; returns (environment,
    function folder)."""
    (scratch / "home").mkdir()
    env = {"PATH": os.environ["PATH"], "HOME": str(scratch / "home"), "TMPDIR": str(scratch),
           "LANG": "C.UTF-8", "BUILDER": "skip", "VX_API_URL": platform.url, **env}
    subprocess.run([vx, "login", "-k", platform.api_key], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run([vx, "function", "init", "-n", "bench", "-l", lang, "-d", ""],
                   env=env, cwd=scratch, check=True, stdout=subprocess.DEVNULL)
    return env, scratch / "bench"
