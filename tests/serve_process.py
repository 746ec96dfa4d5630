"""bsbchart serve as a child process of a test: started, its address read
from its first line, and stopped with Ctrl-C, every wait bounded."""
import queue
import re
import signal
import subprocess
import threading


def start_server(command, *args):
    """Starts `command serve ARGS` and returns (process, base URL) once it listens."""
    process = subprocess.Popen([command, "serve", *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               encoding="utf-8")
    lines = queue.Queue()
    reader = threading.Thread(target=lambda: [lines.put(line) for line in process.stdout], daemon=True)
    reader.start()
    try:
        first = lines.get(timeout=20)
    except queue.Empty:
        process.kill()
        raise AssertionError("bsbchart serve printed no address")
    match = re.match(r"Serving \d+ charts? at (http://127\.0\.0\.1:\d+)/\n", first)
    if not match:
        process.kill()
        raise AssertionError("unexpected first line: %r, stderr %r" % (first, process.stderr.read()))
    process.lines, process.reader = lines, reader
    return process, match.group(1)


def stop_server(process):
    """Stops it as Ctrl-C does: (exit status, the rest of its output, its errors)."""
    process.send_signal(signal.SIGINT)
    try:
        status = process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        process.kill()
        raise
    process.reader.join(timeout=20)
    rest = []
    while not process.lines.empty():
        rest.append(process.lines.get())
    err = process.stderr.read()
    process.stdout.close()
    process.stderr.close()
    return status, "".join(rest), err
