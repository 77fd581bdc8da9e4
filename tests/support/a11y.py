#!/usr/bin/env python3
"""Accessibility harness: drives a running Qt program from outside through AT-SPI.

A test sees the program as a screen reader would: windows, tables whose cells
read the stored values, text inputs named by their label buddies, buttons named
by their captions. It needs Debian's xvfb, dbus (dbus-daemon), at-spi2-core and
python3-pyatspi (scripts/install-deps.sh) and runs with /usr/bin/python3.

1. A session for the whole test:

       a11y.py session -- COMMAND [ARGS...]

   starts Xvfb on a free display and a private D-Bus session bus (the AT-SPI
   bus and registry start on demand), exports DISPLAY, DBUS_SESSION_BUS_ADDRESS,
   QT_QPA_PLATFORM=xcb, QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 and
   ORVENDAL_A11Y_SESSION=1, runs COMMAND, tears everything down and exits with
   COMMAND's code. In CMake: orvendal_add_a11y_test(tst_name) (tests/CMakeLists.txt)
   runs a Qt Test executable inside a session; such a test QSKIPs when
   ORVENDAL_A11Y_SESSION is unset. E2eServer::setEnvironment("QT_QPA_PLATFORM",
   "xcb") lets the real program show its windows there.

2. Questions and actions inside a session, one call each, answered in JSON on
   standard output (exit 0), or an error text on standard error (exit 1):

       a11y.py find  --app NAME [--window TITLE] [--role ROLE] [--name NAME] [--wait S]
           -> [{"role", "name", "states": [...], "text", "window"}]  (every match)
       a11y.py click --app NAME [--window TITLE] --role ROLE --name NAME [--wait S]
           -> {"clicked": NAME, "pending": bool}   (the first showing match's (or
              else the first match's) first action:
              press, toggle; "pending" when the program has not answered after 2 s,
              as a button that opens a modal dialog does until the dialog closes)
       a11y.py set-text --app NAME [--window TITLE] --role ROLE --name NAME --text T [--wait S]
           -> {"text": T}
       a11y.py choose --app NAME [--window TITLE] --role "combo box" --name NAME --text ITEM [--wait S]
           -> {"chosen": ITEM}   (as a person does it: a click on the box opens its
              list, the keyboard moves to ITEM and Return takes it; the pointer and
              keys go through XTest with xdotool, as AT-SPI has no way to choose)
       a11y.py wait  --app NAME [--window TITLE] --role ROLE --name NAME
                     (--state STATE | --without-state STATE | --gone) [--timeout S]
           -> the first match's description once it has STATE (or lacks it),
              or [] once no match is left showing; on time-out exit 1 with what
              was awaited and what was seen last
       a11y.py texts --app NAME [--window TITLE] [--wait S]
           -> [{"role", "name", "description", "text", "window", "showing"}]
              every object of the windows, shown or not, the cells of tables
              and the items of lists included: all the words a window holds
       a11y.py table --app NAME [--window TITLE] [--name NAME] [--wait S]
                     [--until-last COLUMN=VALUE] [--timeout S]
           -> {"columns": [titles], "rows": [[cell texts]], "elapsed": seconds,
               "area": [x, y, w, h], "headers": [[x, y, w, h] per column],
               "selected": [true where the column holds a selected cell]}
              --until-last polls until the last row's cell under that title reads
              VALUE (elapsed: from the call to the first such reading). "area"
              is where the table lies on the screen and "headers" where each
              column title lies (past the area's edge when scrolled out of
              sight); [] where the program does not say.

   ROLE is the AT-SPI role name ("push button", "text", "password text",
   "table", "dialog", "frame", "label", "check box", "page tab"). NAME and
   TITLE match exactly. --wait retries a search that finds nothing for up to S
   seconds (default 60: a busy machine may take long to show a window; a search
   ends as soon as it finds something). An error names what was looked for and
   the windows the program showed. C++ tests use the A11y class
   (tests/support/A11y.h), which calls these commands.
"""
import argparse
import json
import os
import shutil
import signal
import select
import subprocess
import sys
import tempfile
import time


# ---------------------------------------------------------------- session

def _start_xvfb(timeout=60):
    """Xvfb on a display it picks itself (-displayfd), so sessions started at the
    same moment never share one; returns (process, display) or (None, None)."""
    read_fd, write_fd = os.pipe()
    try:
        proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True, pass_fds=(write_fd,))
    finally:
        os.close(write_fd)
    deadline = time.monotonic() + timeout
    answer = b""
    try:
        while not answer.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([read_fd], [], [], left)[0]:
                break
            chunk = os.read(read_fd, 16)
            if not chunk:
                break
            answer += chunk
    finally:
        os.close(read_fd)
    if not answer.strip().isdigit() or proc.poll() is not None:
        proc.kill()
        proc.wait()
        return None, None
    return proc, int(answer.strip())


def run_session(command):
    if not command:
        print("session: no command", file=sys.stderr)
        return 2
    for tool in ("Xvfb", "dbus-daemon"):
        if not shutil.which(tool):
            print(f"session: {tool} is not installed (scripts/install-deps.sh)", file=sys.stderr)
            return 2
    work = tempfile.mkdtemp(prefix="a11y-session-")
    xvfb = None
    bus = None
    try:
        xvfb, display = _start_xvfb()
        if xvfb is None:
            print("session: Xvfb does not start", file=sys.stderr)
            return 2
        # The accessibility bus launcher, started by this bus, puts its socket under
        # the cache folder: one of this session's own, so sessions running side by
        # side never share (or remove) each other's socket.
        cache = os.path.join(work, "cache")
        os.makedirs(cache, mode=0o700)
        bus_env = dict(os.environ)
        bus_env["XDG_CACHE_HOME"] = cache
        bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, start_new_session=True, env=bus_env)
        address = bus.stdout.readline().strip()
        if not address:
            print("session: dbus-daemon gives no address", file=sys.stderr)
            return 2
        env = dict(os.environ)
        runtime = os.path.join(work, "runtime")
        os.makedirs(runtime, mode=0o700)
        env.update({
            "DISPLAY": f":{display}",
            "DBUS_SESSION_BUS_ADDRESS": address,
            "XDG_RUNTIME_DIR": runtime,
            "XDG_CACHE_HOME": cache,
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
            "NO_AT_BRIDGE": "0",
            "ORVENDAL_A11Y_SESSION": "1",
        })
        env.pop("AT_SPI_BUS_ADDRESS", None)
        proc = subprocess.Popen(command, env=env)
        try:
            return proc.wait()
        except KeyboardInterrupt:
            proc.send_signal(signal.SIGTERM)
            return proc.wait()
    finally:
        for p in (bus, xvfb):
            if p is not None and p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    os.killpg(p.pid, signal.SIGKILL)
                    p.wait()
        shutil.rmtree(work, ignore_errors=True)


# ---------------------------------------------------------------- queries

def _atspi():
    import pyatspi  # only needed inside a session
    return pyatspi


def _states(pyatspi, acc):
    names = []
    state = acc.getState()
    for s in state.getStates():
        names.append(pyatspi.stateToString(s) if hasattr(pyatspi, "stateToString") else str(s))
    return names


def _text(acc):
    try:
        t = acc.queryText()
        return t.getText(0, t.characterCount)
    except Exception:
        return None


def _application(pyatspi, name):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == name:
            return app
    return None


def _walk(acc, window, out, role, name, limit=20000, deep=False):
    """Depth-first; tables and lists are matched but their cells and items are
    walked only when `deep`."""
    stack = [(acc, window)]
    seen = 0
    while stack and seen < limit:
        node, win = stack.pop()
        seen += 1
        try:
            r = node.getRoleName()
            n = node.name
        except Exception:
            continue
        if (role is None or r == role) and (name is None or n == name):
            out.append((node, win))
        if r in ("table", "tree table", "list") and not deep:
            continue
        try:
            count = node.childCount
        except Exception:
            continue
        for i in reversed(range(count)):
            try:
                child = node.getChildAtIndex(i)
            except Exception:
                continue
            if child is not None:
                stack.append((child, win))


def _find(pyatspi, args, role, name, deep=False):
    deadline = time.monotonic() + args.wait
    while True:
        app = _application(pyatspi, args.app)
        found = []
        if app is not None:
            for i in range(app.childCount):
                win = app.getChildAtIndex(i)
                if win is None:
                    continue
                if args.window is not None and win.name != args.window:
                    continue
                _walk(win, win.name, found, role, name, deep=deep)
        if found or time.monotonic() >= deadline:
            return found
        time.sleep(0.1)


def _texts(pyatspi, args):
    out = []
    for node, win in _find(pyatspi, args, None, None, deep=True):
        try:
            out.append({
                "role": node.getRoleName(),
                "name": node.name,
                "description": node.description,
                "text": _text(node),
                "window": win,
                "showing": "showing" in _states(pyatspi, node),
            })
        except Exception:
            pass  # vanished while being read
    return out


def _describe(pyatspi, node, win):
    return {
        "role": node.getRoleName(),
        "name": node.name,
        "states": _states(pyatspi, node),
        "text": _text(node),
        "window": win,
    }


def _table_snapshot(table_acc):
    t = table_acc.queryTable()
    columns = []
    for c in range(t.nColumns):
        header = None
        try:
            h = t.getColumnHeader(c)
            header = h.name if h is not None else None
        except Exception:
            pass
        if not header:
            try:
                header = t.getColumnDescription(c)
            except Exception:
                header = ""
        columns.append(header or "")
    rows = []
    for r in range(t.nRows):
        row = []
        for c in range(t.nColumns):
            cell = t.getAccessibleAt(r, c)
            value = ""
            if cell is not None:
                value = cell.name or _text(cell) or ""
            row.append(value)
        rows.append(row)
    return columns, rows


def _extents(acc):
    """[x, y, width, height] on the screen, or [] when the object has none."""
    try:
        import pyatspi
        e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return [e.x, e.y, e.width, e.height]
    except Exception:
        return []


def _header_extents(table_acc):
    t = table_acc.queryTable()
    out = []
    for c in range(t.nColumns):
        try:
            h = t.getColumnHeader(c)
            out.append(_extents(h) if h is not None else [])
        except Exception:
            out.append([])
    return out


def _selected_columns(table_acc):
    """Per column, whether it holds a selected cell (a selected row holds all)."""
    t = table_acc.queryTable()
    try:
        if t.nSelectedRows > 0:
            return [True] * t.nColumns
    except Exception:
        pass
    out = []
    for c in range(t.nColumns):
        held = False
        for r in range(t.nRows):
            try:
                held = bool(t.isSelected(r, c))
            except Exception:
                held = False
            if held:
                break
        out.append(held)
    return out


def _list_items(combo):
    names = []
    for i in range(combo.childCount):
        child = combo.getChildAtIndex(i)
        if child is None or child.getRoleName() != "list":
            continue
        for j in range(child.childCount):
            item = child.getChildAtIndex(j)
            if item is not None:
                names.append(item.name)
    return names


def _list_open(pyatspi, combo):
    if "expanded" in _states(pyatspi, combo):
        return True
    for i in range(combo.childCount):
        child = combo.getChildAtIndex(i)
        if child is not None and child.getRoleName() == "list" and "showing" in _states(pyatspi, child):
            return True
    return False


def _choose(pyatspi, args):
    found = _find(pyatspi, args, args.role, args.name)
    if not found:
        return _not_found(pyatspi, args, args.role, args.name)
    combo = found[0][0]
    items = _list_items(combo)
    if args.text not in items:
        return _fail(f"{args.text!r} is not among {items}")
    ext = combo.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    x, y = ext.x + ext.width // 2, ext.y + ext.height // 2
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)
    # The keys go to the list once it has opened, however long that takes.
    deadline = time.monotonic() + args.wait
    while not _list_open(pyatspi, combo):
        if time.monotonic() >= deadline:
            return _fail(f"the list of {args.name!r} did not open within {args.wait:g} s of a click on it; "
                         f"the box's states: {_states(pyatspi, combo)}")
        time.sleep(0.1)
    keys = ["Home"] + ["Down"] * items.index(args.text) + ["Return"]
    subprocess.run(["xdotool", "key", "--delay", "50"] + keys, check=True)
    deadline = time.monotonic() + args.wait
    while combo.name != args.text and time.monotonic() < deadline:
        time.sleep(0.1)
    if combo.name != args.text:
        return _fail(f"the box shows {combo.name!r}, not {args.text!r}, {args.wait:g} s after the keys")
    print(json.dumps({"chosen": args.text}, ensure_ascii=False))
    return 0


def _fail(text):
    print(text, file=sys.stderr)
    return 1


def _windows_seen(pyatspi, args):
    """The program's windows as the last search saw them, for an error text."""
    try:
        app = _application(pyatspi, args.app)
        if app is None:
            return f"{args.app} is not on the accessibility bus"
        titles = []
        for i in range(app.childCount):
            win = app.getChildAtIndex(i)
            if win is not None:
                showing = "showing" in _states(pyatspi, win)
                titles.append(f"{win.getRoleName()} {win.name!r}" + ("" if showing else " (hidden)"))
        return f"{args.app} shows: " + (", ".join(titles) if titles else "no window")
    except Exception as e:  # the program went away meanwhile
        return f"{args.app} cannot be asked: {type(e).__name__}: {e}"


def _not_found(pyatspi, args, role, name):
    where = f" in window {args.window!r}" if args.window is not None else ""
    return _fail(f"no {role} named {name!r}{where} after {args.wait:g} s; {_windows_seen(pyatspi, args)}")


def _wait(pyatspi, args):
    """Polls until the object has (or lacks) a state, or is gone, within --timeout."""
    deadline = time.monotonic() + args.timeout
    if args.state:
        awaited = f"{args.role} {args.name!r} with state {args.state}"
    elif args.without_state:
        awaited = f"{args.role} {args.name!r} without state {args.without_state}"
    else:
        awaited = f"{args.role} {args.name!r} gone or hidden"
    seen = "nothing"
    quick = argparse.Namespace(**vars(args))
    quick.wait = 0
    while True:
        found = _find(pyatspi, quick, args.role, args.name)
        described = []
        for node, win in found:
            try:
                described.append(_describe(pyatspi, node, win))
            except Exception:
                pass  # vanished while being read
        if args.gone:
            if not any("showing" in d["states"] for d in described):
                print("[]")
                return 0
        else:
            for d in described:
                has = (args.state or args.without_state) in d["states"]
                if has == bool(args.state):
                    print(json.dumps(d, ensure_ascii=False))
                    return 0
        if described:
            seen = "; ".join(f"{d['role']} {d['name']!r} in {d['window']!r} states {d['states']}" for d in described)
        else:
            seen = f"no such object; {_windows_seen(pyatspi, args)}"
        if time.monotonic() >= deadline:
            return _fail(f"awaited {awaited} for {args.timeout:g} s; seen: {seen}")
        time.sleep(0.2)


def run_query(args):
    pyatspi = _atspi()
    started = time.monotonic()
    if args.command == "find":
        found = _find(pyatspi, args, args.role, args.name)
        print(json.dumps([_describe(pyatspi, n, w) for n, w in found], ensure_ascii=False))
        return 0
    if args.command in ("click", "set-text"):
        found = _find(pyatspi, args, args.role, args.name)
        if not found:
            return _not_found(pyatspi, args, args.role, args.name)
        node = found[0][0]
        if args.command == "click":
            # A person clicks what shows: a hidden twin (a dialog's unused buttons) is passed over.
            for candidate, _ in found:
                try:
                    if "showing" in _states(pyatspi, candidate):
                        node = candidate
                        break
                except Exception:
                    pass
            action = node.queryAction()
            if action.nActions < 1:
                return _fail(f"{args.name!r} has no action")
            # A button that opens a modal dialog answers only when the dialog
            # closes: after a short wait the click counts as done ("pending").
            pending = False
            pyatspi.setTimeout(2000, -1)
            try:
                action.doAction(0)
            except Exception as e:
                if "reply" not in str(e).lower():
                    raise
                pending = True
            finally:
                pyatspi.setTimeout(25000, -1)
            print(json.dumps({"clicked": args.name, "pending": pending}, ensure_ascii=False))
        else:
            node.queryEditableText().setTextContents(args.text)
            print(json.dumps({"text": args.text}, ensure_ascii=False))
        return 0
    if args.command == "choose":
        return _choose(pyatspi, args)
    if args.command == "texts":
        print(json.dumps(_texts(pyatspi, args), ensure_ascii=False))
        return 0
    if args.command == "wait":
        if sum(1 for x in (args.state, args.without_state, args.gone) if x) != 1:
            return _fail("wait: give one of --state, --without-state, --gone")
        return _wait(pyatspi, args)
    if args.command == "table":
        found = _find(pyatspi, args, "table", args.name)
        if not found:
            return _not_found(pyatspi, args, "table", args.name)
        table = found[0][0]
        column, value = None, None
        if args.until_last:
            column, _, value = args.until_last.partition("=")
        deadline = started + args.timeout
        while True:
            columns, rows = _table_snapshot(table)
            if column is None:
                break
            if rows and column in columns and rows[-1][columns.index(column)] == value:
                break
            if time.monotonic() >= deadline:
                return _fail(json.dumps({"error": f"last row never read {column}={value}",
                                         "columns": columns, "rows": rows[-3:]}, ensure_ascii=False))
            time.sleep(0.05)
            try:
                table.clearCache()
            except Exception:
                pass
        print(json.dumps({"columns": columns, "rows": rows, "elapsed": time.monotonic() - started,
                          "area": _extents(table), "headers": _header_extents(table),
                          "selected": _selected_columns(table)},
                         ensure_ascii=False))
        return 0
    return _fail(f"unknown command {args.command}")


def main(argv):
    if len(argv) >= 1 and argv[0] == "session":
        rest = argv[1:]
        if rest and rest[0] == "--":
            rest = rest[1:]
        return run_session(rest)
    parser = argparse.ArgumentParser(description="AT-SPI questions (see the module's help)")
    parser.add_argument("command", choices=["find", "click", "set-text", "choose", "table", "wait", "texts"])
    parser.add_argument("--app", required=True)
    parser.add_argument("--window")
    parser.add_argument("--role")
    parser.add_argument("--name")
    parser.add_argument("--text")
    parser.add_argument("--wait", type=float, default=60.0)
    parser.add_argument("--until-last")
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("--state")
    parser.add_argument("--without-state")
    parser.add_argument("--gone", action="store_true")
    args = parser.parse_args(argv)
    try:
        return run_query(args)
    except Exception as e:  # a dead peer, a vanished widget: a clear failure, not a trace
        return _fail(f"{type(e).__name__}: {e}")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
