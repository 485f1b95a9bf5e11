"""Pty helpers shared by the relays: a raw line for dorvik, published at a
path, and a host program run behind a second pty."""

import fcntl
import os
import signal
import termios
import time
import tty


def raw_pty():
    """A pty pair in raw mode without echo: (master, slave)."""
    master, slave = os.openpty()
    tty.setraw(slave)
    attrs = termios.tcgetattr(slave)
    attrs[3] &= ~termios.ECHO
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    return master, slave


def publish_line(path, slave):
    """Makes path a symlink to the slave's device: the name dorvik opens."""
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    os.symlink(os.ttyname(slave), path)


def unpublish_line(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


def spawn_host(command, slave, closing, directory, controlling=True, default_sigint=False):
    """Forks the host command with slave as its standard input and output.

    closing: descriptors the child must not keep. With controlling, the child
    leads a new session with slave as its controlling terminal. The session
    leader's end hangs the terminal up and throws away output not read yet (a
    host's last packet), so the program runs one level down and the leader
    stays a moment after it. Returns the leader's pid.
    """
    pid = os.fork()
    if pid != 0:
        return pid
    for fd in closing:
        os.close(fd)
    os.setsid()
    if controlling:
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
    for fd in (0, 1):
        os.dup2(slave, fd)
    if slave > 2:
        os.close(slave)
    if default_sigint:
        signal.signal(signal.SIGINT, signal.SIG_DFL)
    os.chdir(directory)
    program = os.fork()
    if program == 0:
        os.execvp(command[0], command)
    _, st = os.waitpid(program, 0)
    time.sleep(1)
    os._exit(os.waitstatus_to_exitcode(st) & 0xFF)
