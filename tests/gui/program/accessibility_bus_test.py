#!/usr/bin/env python3
"""The real program as a screen reader and a keyboard user meet it, over the accessibility bus.

    accessibility_bus_test.py PROGRAM DRIVER_DIR

PROGRAM is the built `quillon`; DRIVER_DIR holds quillon_a11y.py. The program is copied into a
folder of its own, so it starts without options (a first start) and keeps them there. It runs on
Xvfb (Qt's xcb platform) with a session bus of its own and the AT-SPI bus, and is checked as a
screen reader reads it:

  - the first start offers the adapter of the default route, and status panel 0 shows its
    address (as root, inside a network namespace made here, where that adapter is known and is
    not the first one that would do; otherwise against this machine's own routes);
  - every control that takes the keyboard focus has a name, no two alike, and each is listed in
    the tables below;
  - Tab goes through the controls in the order they are seen, panel by panel;
  - every lower panel, every menu and the other windows have a keyboard way in, and the windows
    are windows, not fillers.

Controls and menus added later join by a row in the tables below. Without Xvfb, a session bus or
pyatspi the test is skipped (exit status 77).
"""

import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

SKIPPED = 77

# --- What the main window holds -------------------------------------------------------------

# Every control of the main window that can take the keyboard focus, shown or not, as (role,
# name): the name a screen reader says, which for a drop-down list is the text of its label.
MAIN_WINDOW_CONTROLS = [
    ("combo box", "Select Adapter"),
    ("push button", "Capture from command..."),
    ("push button", "Capture Start"),
    ("push button", "Capture Stop"),
    ("check box", "Get BroadCast"),
    ("text", "View filter expression"),
    ("table", "Packet list"),
    ("check box", "Packet Stream"),
    ("check box", "Packet Information"),
    ("check box", "View Options"),
    ("check box", "Protocol Tree"),
    ("table", "Hex dump"),
    ("check box", "View Data Only"),
    ("push button", "ASCII View"),
    ("table", "Packet information list"),
    ("tree", "Packet fields"),
    ("table", "Bytes of the field"),
    ("check box", "TCP"),
    ("check box", "UDP"),
    ("check box", "ICMP"),
    ("radio button", "All"),
    ("radio button", "Through"),
    ("radio button", "Input"),
    ("radio button", "Output"),
    ("radio button", "Input / Output"),
    ("radio button", "All Ports"),
    ("radio button", "Select Ports"),
    ("radio button", "Local"),
    ("radio button", "Direct IP"),
    ("radio button", "Direct Mac"),
    ("push button", "Update"),
    ("push button", "Redo"),
] + [("text", "View select port %d" % slot) for slot in range(1, 13)] \
  + [("text", "View select IP Address, octet %d" % i) for i in range(1, 5)] \
  + [("text", "View select MAC address, byte %d" % i) for i in range(1, 7)] \
  + [("text", "Host address, octet %d" % i) for i in range(1, 5)]

# Tab's way round the main window while no capture runs, one list per lower panel: the panel's
# button, the panel's own controls, and round again. Radio buttons of a group take one stop
# (the selected one); greyed controls none.
ADAPTER_BAR_AND_LIST = ["Select Adapter", "Capture from command...", "Capture Start",
                        "View filter expression", "Packet list", "Packet Stream", "Packet Information", "Protocol Tree",
                        "View Options"]
TAB_ORDER = {
    "Packet Stream": ADAPTER_BAR_AND_LIST + ["Hex dump", "View Data Only", "ASCII View"],
    "Packet Information": ADAPTER_BAR_AND_LIST + ["Packet information list"],
    "Protocol Tree": ADAPTER_BAR_AND_LIST + ["Packet fields", "Bytes of the field"],
    "View Options": ADAPTER_BAR_AND_LIST + ["TCP", "UDP", "ICMP", "All", "All Ports", "Local",
                                            "Update", "Redo"],
}
# The control each panel shows when its button is pressed with Space (the list or "Update",
# which then has the focus).
PANEL_SHOWS = {"Packet Stream": "Hex dump", "Packet Information": "Packet information list",
               "Protocol Tree": "Packet fields",
               "View Options": "Update"}

# The keys that open each menu of the menu bar, and the menu they open.
MENU_KEYS = [("Alt+F", "File"), ("Alt+O", "Options"), ("Alt+V", "View"), ("Alt+A", "About"),
             ("Alt+N", "Font"), ("F10", "File")]

# --- X keys ---------------------------------------------------------------------------------

KEYSYMS = {"Tab": 0xFF09, "Return": 0xFF0D, "Escape": 0xFF1B, "Home": 0xFF50, "Down": 0xFF54,
           "space": 0x20, "F10": 0xFFC7}
MODIFIERS = {"Shift": 1, "Ctrl": 4, "Alt": 8}


# --- Outside: the program's folder, the network namespace, the display and the buses --------

def skip(reason):
    print("skipped: %s" % reason, flush=True)
    return SKIPPED


def python_with_pyatspi():
    for python in ("/usr/bin/python3", sys.executable):
        if python and os.path.exists(python) and subprocess.run(
                [python, "-c", "import pyatspi"], stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL).returncode == 0:
            return python
    return None


def run(command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)


def interface_address(name):
    """The first IPv4 address of interface `name`, in this process's network namespace."""
    import fcntl
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        request = struct.pack("256s", name.encode()[:15])
        try:
            answer = fcntl.ioctl(probe.fileno(), 0x8915, request)  # SIOCGIFADDR
        except OSError:
            return None
        return socket.inet_ntoa(answer[20:24])


def default_route_interface():
    """The interface of this machine's IPv4 default route of the lowest metric, if any."""
    best = None
    try:
        with open("/proc/net/route") as routes:
            next(routes)
            for line in routes:
                fields = line.split()
                if len(fields) < 8 or fields[1] != "00000000" or fields[7] != "00000000":
                    continue
                if not int(fields[3], 16) & 1:  # RTF_UP
                    continue
                if best is None or int(fields[6]) < best[0]:
                    best = (int(fields[6]), fields[0])
    except OSError:
        return None
    return best[1] if best else None


class Namespace:
    """A network namespace with a veth pair, both ends up with addresses in 198.18.0.0/15 and
    the default route through the end made last: the first end would do for a first start, but
    the default route's end must win."""

    def __init__(self):
        self.name = "quillon-a11y-%d" % os.getpid()
        run(["ip", "netns", "add", self.name])
        try:
            ip = ["ip", "-n", self.name]
            run(ip + ["link", "add", "qa11y0", "type", "veth", "peer", "name", "qa11y1"])
            # The kernel numbers the peer first; the list follows the numbers.
            first, second = sorted(("qa11y0", "qa11y1"), key=self.index)
            run(ip + ["addr", "add", "198.18.41.1/24", "dev", first])
            run(ip + ["addr", "add", "198.18.42.2/24", "dev", second])
            for link in ("lo", first, second):
                run(ip + ["link", "set", link, "up"])
            run(ip + ["route", "add", "default", "via", "198.18.42.1", "dev", second])
            self.adapter, self.address = second, "198.18.42.2"
        except Exception:
            self.remove()
            raise

    def index(self, link):
        out = subprocess.run(["ip", "-n", self.name, "-o", "link", "show", link], check=True,
                             capture_output=True, text=True).stdout
        return int(out.split(":", 1)[0])

    def remove(self):
        subprocess.run(["ip", "netns", "delete", self.name], stderr=subprocess.DEVNULL)


def write_capture_file(path):
    """A pcap file (raw IPv4) of one UDP datagram with two lines of text."""
    payload = b"quillon\r\nsecond line"
    udp = struct.pack("!HHHH", 40000, 53, 8 + len(payload), 0) + payload
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 1, 0, 64, 17, 0,
                     bytes([198, 18, 41, 9]), bytes([198, 18, 41, 1])) + udp
    with open(path, "wb") as out:
        out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 101))
        out.write(struct.pack("<IIII", 1700000000, 0, len(ip), len(ip)) + ip)


def outside(program, driver_dir):
    for tool in ("xvfb-run", "Xvfb", "dbus-run-session"):
        if shutil.which(tool) is None:
            return skip("%s is not installed" % tool)
    python = python_with_pyatspi()
    if python is None:
        return skip("no python3 with pyatspi (python3-pyatspi)")
    root = os.geteuid() == 0 and shutil.which("ip") is not None
    # A run ended from outside still removes its namespace and folder.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    work = tempfile.mkdtemp(prefix="quillon-a11y-")
    namespace = None
    try:
        folder = os.path.join(work, "program")
        os.makedirs(folder)
        copy = os.path.join(folder, "quillon")
        shutil.copy2(program, copy)
        capture = os.path.join(work, "one.pcap")
        write_capture_file(capture)
        run_dir = os.path.join(work, "run")
        os.makedirs(run_dir, mode=0o700)
        environment = dict(os.environ, HOME=work, XDG_RUNTIME_DIR=run_dir,
                           XDG_CONFIG_HOME=os.path.join(work, "config"),
                           XDG_CACHE_HOME=os.path.join(work, "cache"),
                           PYTHONPATH=driver_dir, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                           QT_QPA_PLATFORM="xcb")
        environment.pop("QT_ACCESSIBILITY", None)
        command = []
        if root:
            namespace = Namespace()
            command = ["ip", "netns", "exec", namespace.name]
            expected = [namespace.adapter, namespace.address]
        else:
            adapter = default_route_interface()
            expected = [adapter, interface_address(adapter)] if adapter else ["", ""]
        # The display first: the accessibility bus sends key and mouse events to the display it
        # was started on. Its number is looked for from one of this run's own, not from 99
        # where other runs on the machine look at the same moment.
        display = str(100 + os.getpid() % 400)
        xvfb_errors = os.path.join(work, "xvfb.err")
        # -noreset: by default the server starts over whenever its last client leaves (as the
        # accessibility bus's launcher does early on), and a connection at that moment fails.
        command += ["xvfb-run", "-a", "-n", display, "-e", xvfb_errors,
                    "-s", "-screen 0 1280x1024x24 -noreset", "dbus-run-session", "--",
                    python, os.path.abspath(__file__), "--inside", copy, capture] + expected
        status = subprocess.run(command, env=environment, timeout=600).returncode
        if status != 0 and os.path.exists(xvfb_errors):
            with open(xvfb_errors) as text:
                sys.stdout.write("Xvfb's error output:\n" + text.read())
        return status
    finally:
        if namespace is not None:
            namespace.remove()
        shutil.rmtree(work, ignore_errors=True)


# --- Inside: the program on the display, read over the bus -----------------------------------

class Check:
    def __init__(self):
        self.failures = []

    def expect(self, condition, what):
        if not condition:
            self.failures.append(what)
            print("FAILED: %s" % what, flush=True)
        return condition


def inside(program, capture, adapter, address):
    import pyatspi
    import quillon_a11y as a11y

    check = Check()

    def step(what):
        print("-- %s" % what, flush=True)
    errors = open(os.path.join(os.path.dirname(program), "quillon.err"), "w")
    process = subprocess.Popen([program, capture], stderr=errors)

    def press_keys(*keys):
        """Presses keys such as "Tab", "Alt+O" or "Ctrl+G" where the focus is."""
        for combination in keys:
            *modifiers, name = combination.split("+")
            mask = sum(MODIFIERS[m] for m in modifiers)
            if mask:
                pyatspi.Registry.generateKeyboardEvent(mask, None, pyatspi.KEY_LOCKMODIFIERS)
            keysym = KEYSYMS.get(name, ord(name.lower()) if len(name) == 1 else None)
            pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)
            if mask:
                pyatspi.Registry.generateKeyboardEvent(mask, None, pyatspi.KEY_UNLOCKMODIFIERS)
            time.sleep(0.15)

    def label_of(accessible):
        for relation in accessible.getRelationSet():
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
                return relation.getTarget(0).name
        return ""

    def spoken_name(accessible):
        """The name a screen reader gives a control: its own, or the text of the label that
        stands for it where it has none. A drop-down list's own name is the entry it shows, so
        its label names it."""
        if accessible.getRole() == pyatspi.ROLE_COMBO_BOX or not accessible.name:
            return label_of(accessible)
        return accessible.name

    def focusable_controls(root):
        """(role, name) of every control under `root` that can take the focus; the rows of
        lists, tables and menus are not controls of their own."""
        found, queue = [], a11y.children(a11y._fresh(root))
        while queue:
            accessible = queue.pop(0)
            role = accessible.getRole()
            if role in (pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_MENU_BAR, pyatspi.ROLE_LIST):
                continue
            if role == pyatspi.ROLE_PAGE_TAB_LIST:
                # A tab bar speaks as the tab it shows; its tabs are the controls.
                queue.extend(a11y.children(accessible))
                continue
            if accessible.getState().contains(pyatspi.STATE_FOCUSABLE):
                found.append((accessible.getRoleName(), spoken_name(accessible)))
            if role not in (pyatspi.ROLE_TABLE, pyatspi.ROLE_COMBO_BOX):
                queue.extend(a11y.children(accessible))
        return found

    def expect_named_and_distinct(window, title):
        controls = focusable_controls(window)
        unnamed = [role for role, name in controls if not name.strip()]
        check.expect(not unnamed, "%s: controls without a name: %s" % (title, unnamed))
        names = [name.lower() for _, name in controls if name.strip()]
        twice = sorted({name for name in names if names.count(name) > 1})
        check.expect(not twice, "%s: names given twice: %s" % (title, twice))
        return controls

    def focused(root):
        """The control with the keyboard focus; a table's cells say they have it with the table."""
        queue = a11y.children(a11y._fresh(root))
        while queue:
            accessible = queue.pop(0)
            if accessible.getState().contains(pyatspi.STATE_FOCUSED):
                return accessible
            if accessible.getRole() not in (pyatspi.ROLE_TABLE, pyatspi.ROLE_COMBO_BOX):
                queue.extend(a11y.children(accessible))
        return None

    def focused_name(root):
        accessible = a11y.wait_for(lambda: focused(root), 5, "a focused control")
        return spoken_name(accessible)

    def activate(window):
        """Gives the window the keyboard, as a click on it does (Xvfb has no window manager)."""
        status = a11y.find(window, role=pyatspi.ROLE_STATUS_BAR, timeout=5)
        extents = status.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        pyatspi.Registry.generateMouseEvent(extents.x + 4, extents.y + 4, "b1c")
        a11y.wait_for(lambda: a11y._fresh(window).getState().contains(pyatspi.STATE_ACTIVE), 5,
                      "the main window to be active")

    def tab_to(root, name, limit=40):
        visited = []
        for _ in range(limit):
            visited.append(focused_name(root))
            if visited[-1] == name:
                return True
            press_keys("Tab")
        print("Tab went through %s" % visited, flush=True)
        return False

    def tab_round(root):
        """The names Tab visits from the focused control until it is back there."""
        start = focused_name(root)
        names = [start]
        for _ in range(60):
            press_keys("Tab")
            name = focused_name(root)
            if name == start:
                return names
            names.append(name)
        return names

    def new_window(app, title, timeout=10):
        return a11y.wait_for(
            lambda: next((w for w in a11y.children(a11y._fresh(app)) if w.name == title
                          and a11y.is_showing(w)), None), timeout, "window %r" % title)

    try:
        app = a11y.application()
        window = a11y.main_window(app)

        step("the file given at the start is loaded and says so")
        box = a11y.message_box(app)
        texts = a11y.box_texts(box)
        # A first start takes both IP versions, so the count names IP datagrams.
        check.expect(any("1 packets kept of 1 IP datagrams read" in t for t in texts),
                     "the file's message: %s" % texts)
        a11y.answer(box)

        step("the first start offers the default route's adapter, selected")
        combo = a11y.labelled(window, "Select Adapter", pyatspi.ROLE_COMBO_BOX)
        shown = a11y.selected_text(combo)
        if adapter:
            check.expect(shown == adapter, "first start offers %r, not %r" % (shown, adapter))
            panel0 = "Local machine IP %s" % address
        else:
            check.expect(shown != "", "first start offers no adapter")
            panel0 = "Local machine IP %s" % (interface_address(shown) or "")
        labels = [label.name for label in a11y.find_all(window, role=pyatspi.ROLE_LABEL)]
        check.expect(panel0 in labels, "status panel 0 says %r, not %r" % (labels, panel0))

        step("every control named, no name twice, each in the table")
        controls = expect_named_and_distinct(window, "main window")
        missing = sorted(set(MAIN_WINDOW_CONTROLS) - set(controls))
        extra = sorted(set(controls) - set(MAIN_WINDOW_CONTROLS))
        check.expect(not missing, "main window: listed but not found: %s" % missing)
        check.expect(not extra, "main window: found but not listed in MAIN_WINDOW_CONTROLS: %s"
                     % extra)

        step("Tab round each lower panel; Space on a panel's button shows it")
        activate(window)
        combo.queryComponent().grabFocus()
        a11y.wait_for(lambda: focused_name(window) == "Select Adapter", 5, "focus on the list")
        for panel in ("Packet Information", "Protocol Tree", "View Options", "Packet Stream"):
            check.expect(tab_to(window, panel), "Tab never reaches %r" % panel)
            press_keys("space")
            target = a11y.find(window, name=PANEL_SHOWS[panel], timeout=5)
            check.expect(a11y.wait_for(lambda: a11y.is_showing(a11y._fresh(target)), 5,
                                       "%r showing" % PANEL_SHOWS[panel]),
                         "Space on %r does not show it" % panel)
            if panel == "View Options":
                at = focused_name(window)
                check.expect(at == "Update", "View Options leaves the focus on %r" % at)
            tab_to(window, "Select Adapter")
            visited = tab_round(window)
            check.expect(visited == TAB_ORDER[panel], "Tab round %s: %s" % (panel, visited))

        step("each menu opens with its key")
        menu_bar = a11y.find(window, role=pyatspi.ROLE_MENU_BAR)
        for keys, title in MENU_KEYS:
            activate(window)
            press_keys(keys)
            item = a11y.find(menu_bar, role=pyatspi.ROLE_MENU_ITEM, name=title, timeout=5)
            opened = lambda: any(a11y.is_showing(child)
                                 for child in a11y.children(a11y._fresh(item)))
            try:
                a11y.wait_for(opened, 5, "menu %r open" % title)
            except a11y.DriverError:
                check.expect(False, "%s does not open the menu %r" % (keys, title))
            press_keys("Escape", "Escape")

        # The other windows: each has a keyboard way in, is a window, and names its controls.
        step("Options > Filter Options")
        activate(window)
        press_keys("Alt+O", "Return")  # "Filter Options", the menu's first entry
        dialog = new_window(app, "Filter options")
        dialog_controls = expect_named_and_distinct(dialog, "Filter options")
        check.expect(("combo box", "Capture filter expression") in dialog_controls,
                     "Filter options: no capture filter expression box in %s" % dialog_controls)
        press_keys("Escape")
        a11y.wait_for(lambda: not a11y.is_showing(a11y._fresh(dialog)), 5, "the dialog to close")

        step("Ctrl+G goes to packet 1")
        activate(window)
        press_keys("Ctrl+G")
        go_to = new_window(app, "Go to Packet")
        expect_named_and_distinct(go_to, "Go to Packet")
        pyatspi.Registry.generateKeyboardEvent(0, "1", pyatspi.KEY_STRING)
        press_keys("Return")
        a11y.wait_for(lambda: not a11y.is_showing(a11y._fresh(go_to)), 5, "the dialog to close")
        # Without a window manager nothing gives the main window the keyboard back.
        activate(window)
        at = focused_name(window)
        check.expect(at == "Packet list", "Ctrl+G 1 leaves the focus on %r" % at)

        step("\"ASCII View\" shows packet 1 in a window")
        check.expect(tab_to(window, "ASCII View"), "Tab never reaches 'ASCII View'")
        press_keys("space")
        ascii_view = new_window(app, "ASCII View")
        check.expect(ascii_view.getRoleName() == "frame",
                     "the ASCII View is a %r" % ascii_view.getRoleName())
        expect_named_and_distinct(ascii_view, "ASCII View")
        memo = a11y.find(ascii_view, name="ASCII View text", timeout=5)
        text = memo.queryText().getText(0, -1)
        check.expect("quillon" in text, "the ASCII View shows %r" % text)

        step("About > Debug")
        activate(window)
        press_keys("Alt+A", "Down", "Return")
        debug_view = new_window(app, "Debug View")
        check.expect(debug_view.getRoleName() == "frame",
                     "the Debug View is a %r" % debug_view.getRoleName())
        expect_named_and_distinct(debug_view, "Debug View")

        step("Statistics")
        activate(window)
        press_keys("Alt+S")
        expect_named_and_distinct(new_window(app, "Statistics"), "Statistics")
    except a11y.DriverError as error:
        check.expect(False, str(error))
    finally:
        process.terminate()
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
        errors.close()
    if check.failures:
        with open(errors.name) as text:
            sys.stdout.write("the program's error output:\n" + text.read())
        return 1
    print("passed", flush=True)
    return 0


def main(arguments):
    if arguments[:1] == ["--inside"] and len(arguments) == 5:
        return inside(*arguments[1:])
    if len(arguments) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    return outside(*arguments)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
