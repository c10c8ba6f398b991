#!/usr/bin/python3
"""Memory of a set of processes, by physical page.

  bench/treememory.py PID...

Prints the set's RSS and PSS as the kernel sums them, and its own size: every
resident page any process of the set maps, counted once, split into
anonymous pages (the heap, copied library data) and file pages (library
code, fonts, shared memory), and how much of it processes outside the set
map too; then each process's RSS and the part of it no other process of the
set maps.

PSS divides a shared page among all processes that map it, on the whole
machine: a second program that uses the same libraries (another Qt WebEngine
program, another copy of this one) lowers the set's PSS without the set
changing at all; the code of the web engine alone is some 90 MiB of it.  The
set's own size does not depend on what else runs: it is what the set takes
with nothing else sharing its libraries, the figure to compare between
builds on a busy machine.

Reading which physical page backs a virtual one (/proc/PID/pagemap with
page frame numbers, /proc/kpagecount, /proc/kpageflags) needs root; without
it only RSS and PSS are printed.
"""

import struct
import sys

PAGE = 4096
PRESENT = 1 << 63
FRAME = (1 << 55) - 1
KPF_ANON = 1 << 12


def _rollup(pid):
    rss = pss = 0
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            if line.startswith("Rss:"):
                rss = int(line.split()[1])
            elif line.startswith("Pss:"):
                pss = int(line.split()[1])
    return rss, pss


def _resident_ranges(pid):
    """Address ranges of the mappings that have resident pages."""
    ranges, current = [], None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 5 and "-" in fields[0] and ":" in fields[3]:
                low, high = (int(x, 16) for x in fields[0].split("-"))
                current = [low, high, 0]
                ranges.append(current)
            elif fields and fields[0] == "Rss:" and current is not None:
                current[2] = int(fields[1])
    return [(low, high) for low, high, rss in ranges if rss > 0]


def _name(pid):
    """The program's name, and the web engine's process type."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            arguments = f.read().decode(errors="replace").split("\0")
    except FileNotFoundError:
        return "?"
    name = arguments[0].rsplit("/", 1)[-1]
    for argument in arguments[1:]:
        if argument.startswith("--type="):
            name += " " + argument[len("--type="):]
    return name


def _frames(pid):
    frames = set()
    with open("/proc/%d/pagemap" % pid, "rb") as pagemap:
        for low, high in _resident_ranges(pid):
            pagemap.seek(low // PAGE * 8)
            data = pagemap.read((high - low) // PAGE * 8)
            for (entry,) in struct.iter_unpack("Q", data):
                if entry & PRESENT and entry & FRAME:
                    frames.add(entry & FRAME)
    return frames


def measure(pids):
    """A dict of MiB figures: rss, pss and, as root, own, anon, file, outside;
    and under "processes" each process's pid, name, rss and, as root, the
    pages it alone maps of the set ("alone").

    Processes that end while measured are left out."""
    result = {"rss": 0.0, "pss": 0.0, "processes": []}
    mapped_by = {}
    frames_of = {}
    own_available = True
    for pid in pids:
        try:
            rss, pss = _rollup(pid)
            frames = _frames(pid) if own_available else set()
        except (FileNotFoundError, ProcessLookupError):
            continue
        except PermissionError:
            own_available = False
            frames = set()
        result["rss"] += rss / 1024
        result["pss"] += pss / 1024
        result["processes"].append({"pid": pid, "name": _name(pid), "rss": rss / 1024})
        frames_of[pid] = frames
        if own_available and rss and not frames:
            # Not root: the kernel hides the frame numbers.
            own_available = False
        for frame in frames:
            mapped_by[frame] = mapped_by.get(frame, 0) + 1
    if not own_available:
        return result
    anon = outside = 0
    with open("/proc/kpagecount", "rb") as counts, open("/proc/kpageflags", "rb") as flags:
        for frame, inside in mapped_by.items():
            counts.seek(frame * 8)
            (count,) = struct.unpack("Q", counts.read(8))
            flags.seek(frame * 8)
            (flag,) = struct.unpack("Q", flags.read(8))
            anon += bool(flag & KPF_ANON)
            outside += count > inside
    mib = PAGE / 1048576
    for process in result["processes"]:
        alone = sum(1 for frame in frames_of[process["pid"]] if mapped_by[frame] == 1)
        process["alone"] = alone * mib
    result.update(own=len(mapped_by) * mib, anon=anon * mib,
                  file=(len(mapped_by) - anon) * mib, outside=outside * mib)
    return result


def main():
    pids = [int(arg) for arg in sys.argv[1:]]
    if not pids:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    m = measure(pids)
    print("RSS total:        %.0f MiB" % m["rss"])
    print("PSS total:        %.0f MiB (shared pages divided among every process on the machine)" % m["pss"])
    if "own" in m:
        print("own total:        %.0f MiB (each page once: anonymous %.0f, file and shared %.0f; "
              "%.0f of it mapped by other processes too)"
              % (m["own"], m["anon"], m["file"], m["outside"]))
        for process in m["processes"]:
            print("  %-38s RSS %4.0f MiB, %4.0f of it mapped by no other process of the set"
                  % ("%d %s:" % (process["pid"], process["name"]), process["rss"], process["alone"]))
    else:
        print("own total:        n/a (reading page frames needs root)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
