"""What /proc/PID/stat says of a process: its name, its parent and the CPU it has used."""
import os
from typing import NamedTuple

TICK = os.sysconf("SC_CLK_TCK")


class ProcStat(NamedTuple):
    pid: int
    name: str  # the kernel's 15-character command name
    ppid: int
    cpu_ticks: int  # user + system time, in clock ticks (TICK a second)


def proc_stat(pid, tid=None):
    """The process's stat line read (or its thread tid's), or None once it is gone. The name sits
    in parentheses and may itself hold spaces and parentheses, so the fields are counted from the
    last one."""
    path = f"/proc/{pid}/stat" if tid is None else f"/proc/{pid}/task/{tid}/stat"
    try:
        with open(path) as f:
            text = f.read()
    except OSError:
        return None
    fields = text[text.rindex(")") + 2:].split()
    return ProcStat(int(pid), text[text.index("(") + 1:text.rindex(")")], int(fields[1]),
                    int(fields[11]) + int(fields[12]))


def all_processes():
    """Every process this user can see, as far as each is still there when read."""
    return [s for s in (proc_stat(e) for e in os.listdir("/proc") if e.isdigit()) if s]


def descendants(pid):
    """pid and every process under it, parents before children."""
    children = {}
    for s in all_processes():
        children.setdefault(s.ppid, []).append(s.pid)
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out
