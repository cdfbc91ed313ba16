"""Drives Quillon from outside, as a user would, over the accessibility bus (AT-SPI).

The program must run on a display with its accessibility on: Qt's xcb platform (Xvfb is
enough), a session bus (dbus-run-session) and QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1;
`session_command` gives the command line that sets this up. Each function does one thing a user
does or sees; they wait (up to `timeout` seconds) where the program may still be on its way.

    app = application()
    window = main_window(app)
    select_entry(labelled(window, "Select Adapter", pyatspi.ROLE_COMBO_BOX), "lo")
    press(find(window, role=pyatspi.ROLE_PUSH_BUTTON, name="Capture Start"))
    rows = row_count(packet_list(window))
    box = message_box(app)
    print(box_texts(box)); answer(box, "OK")

Run as a program it performs the steps check-package needs; see `main`.
"""

import sys
import time

import pyatspi

APPLICATION_NAME = "Quillon"
MAIN_WINDOW_TITLE = "Quillon for 2000"
DEFAULT_TIMEOUT = 30.0
POLL_SECONDS = 0.1


class DriverError(Exception):
    """What the driver looked for did not come, or did not do what it should."""


def session_command(command):
    """The command line that runs `command` (a list) where the functions here can reach it:
    a session bus of its own, an X server (Xvfb) and Qt's accessibility switched on."""
    # The display first: the accessibility bus, started by the session bus, sends key and mouse
    # events to the display it was started on. Without -noreset the server starts over when its
    # last client leaves (the bus launcher does, early), and a connection at that moment fails.
    return ["env", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "QT_QPA_PLATFORM=xcb",
            "xvfb-run", "-a", "-s", "-screen 0 1280x1024x24 -noreset", "dbus-run-session",
            "--"] + command


def wait_for(find_it, timeout=DEFAULT_TIMEOUT, what="it"):
    """Calls `find_it` until it gives something other than None or False, and gives that."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            found = find_it()
        except Exception:  # an object that went away while it was read: look again
            found = None
        if found is not None and found is not False:
            return found
        if time.monotonic() > deadline:
            raise DriverError("no %s within %g s" % (what, timeout))
        time.sleep(POLL_SECONDS)


def _fresh(accessible):
    # The library caches what it read; the program changes under it.
    try:
        accessible.clear_cache()
    except AttributeError:
        pass
    return accessible


def application(name=APPLICATION_NAME, timeout=DEFAULT_TIMEOUT):
    """The running application called `name` once it is on the accessibility bus."""
    def look():
        desktop = _fresh(pyatspi.Registry.getDesktop(0))
        for app in desktop:
            if app is not None and app.name == name:
                return _fresh(app)
        return None
    return wait_for(look, timeout, "application %r" % name)


def children(accessible):
    """The direct children of `accessible` that can be read."""
    found = []
    for index in range(accessible.childCount):
        child = accessible.getChildAtIndex(index)
        if child is not None:
            found.append(child)
    return found


def _role_name(role):
    return str(pyatspi.Role(role)) if role is not None else "object"


def _matches(accessible, role, name):
    return ((role is None or accessible.getRole() == role) and
            (name is None or accessible.name == name))


def find_all(root, role=None, name=None):
    """Every descendant of `root` with that role and name (None: any), breadth first."""
    _fresh(root)
    found, queue = [], children(root)
    while queue:
        accessible = queue.pop(0)
        if _matches(accessible, role, name):
            found.append(accessible)
        queue.extend(children(accessible))
    return found


def find(root, role=None, name=None, timeout=DEFAULT_TIMEOUT):
    """The first descendant of `root` with that role and name, once there is one."""
    def look():
        everything = find_all(root, role, name)
        return everything[0] if everything else None
    return wait_for(look, timeout, "%s named %r" % (_role_name(role), name))


def labelled(root, label_text, role, timeout=DEFAULT_TIMEOUT):
    """The control of `role` that the label `label_text` stands before, as a user reads it: the
    nearest one to the label's right among its siblings (or the one the label names)."""
    def look():
        label = find(root, role=pyatspi.ROLE_LABEL, name=label_text, timeout=0)
        for relation in label.getRelationSet():
            if relation.getRelationType() == pyatspi.RELATION_LABEL_FOR:
                return relation.getTarget(0)
        left = label.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).x
        candidates = []
        for sibling in children(label.parent):
            if sibling.getRole() == role:
                x = sibling.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).x
                if x > left:
                    candidates.append((x, sibling))
        return min(candidates, key=lambda pair: pair[0])[1] if candidates else None
    return wait_for(look, timeout, "%s labelled %r" % (_role_name(role), label_text))


def table_with_column(root, column, timeout=DEFAULT_TIMEOUT):
    """The table that has a column headed `column`."""
    def look():
        for table in find_all(root, role=pyatspi.ROLE_TABLE):
            if any(header.getRole() == pyatspi.ROLE_TABLE_COLUMN_HEADER and header.name == column
                   for header in children(table)):
                return table
        return None
    return wait_for(look, timeout, "table with a column %r" % column)


def packet_list(window, timeout=DEFAULT_TIMEOUT):
    """The packet list: the table with the columns "No" and "Protocol"."""
    def look():
        table = table_with_column(window, "No", timeout=0)
        names = [header.name for header in children(table)]
        return table if "Protocol" in names else None
    return wait_for(look, timeout, "packet list")


def main_window(app, timeout=DEFAULT_TIMEOUT):
    """The main window ("Quillon for 2000", followed by " - FILE" once a capture file is loaded)."""
    def is_main(title):
        return title == MAIN_WINDOW_TITLE or title.startswith(MAIN_WINDOW_TITLE + " - ")
    return wait_for(lambda: next((w for w in children(_fresh(app)) if is_main(w.name)), None),
                    timeout, "main window %r" % MAIN_WINDOW_TITLE)


def is_enabled(accessible):
    """Whether a control takes input (it is not greyed)."""
    return accessible.getState().contains(pyatspi.STATE_SENSITIVE)


def _action_index(accessible, names):
    action = accessible.queryAction()
    available = [action.getName(i) for i in range(action.nActions)]
    for index, name in enumerate(available):
        if name.lower() in names:
            return action, index
    raise DriverError("%r offers no action of %s (only %s)" % (accessible.name, names, available))


def press(accessible):
    """Presses a button, as a click would."""
    action, index = _action_index(accessible, ("press", "click", "activate"))
    if not action.doAction(index):
        raise DriverError("%r did not take the press" % accessible.name)


def entries(combo):
    """The texts of a list's entries, in order."""
    return [item.name for item in find_all(combo, role=pyatspi.ROLE_LIST_ITEM)]


def selected_text(combo):
    """The entry a combo box shows."""
    _fresh(combo)
    try:
        return combo.queryText().getText(0, -1)
    except NotImplementedError:
        return combo.name


def select_entry(combo, text, timeout=DEFAULT_TIMEOUT):
    """Chooses the entry `text` in a drop-down list as a user does: the list opens, the arrow
    keys move to the entry and Return takes it."""
    names = wait_for(lambda: entries(combo) or None, timeout, "entries in %r" % combo.name)
    if text not in names:
        raise DriverError("%r is not among %s" % (text, names))
    shown = selected_text(combo)
    if shown == text:
        return
    action, index = _action_index(combo, ("showmenu",))
    action.doAction(index)
    wait_for(lambda: _fresh(combo).getState().contains(pyatspi.STATE_EXPANDED), timeout,
             "the list of %r to open" % shown)
    # From the first entry, whatever the list showed before (nothing, at the start).
    key(KEY_HOME)
    for _ in range(names.index(text)):
        key(KEY_DOWN)
    key(KEY_RETURN)
    wait_for(lambda: selected_text(combo) == text, timeout, "%r chosen" % text)


KEY_RETURN, KEY_HOME, KEY_UP, KEY_DOWN = 0xFF0D, 0xFF50, 0xFF52, 0xFF54


def key(keysym):
    """Presses and releases one key (an X keysym) where the keyboard focus is."""
    pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)
    time.sleep(POLL_SECONDS)


def row_count(table):
    """The number of rows a list or table holds."""
    return _fresh(table).queryTable().nRows


def message_box(app, timeout=DEFAULT_TIMEOUT):
    """The message box the application shows (the first one open)."""
    roles = (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG)
    return wait_for(lambda: next((w for w in children(_fresh(app))
                                  if w.getRole() in roles and is_showing(w)), None),
                    timeout, "message box")


def is_showing(accessible):
    return accessible.getState().contains(pyatspi.STATE_SHOWING)


def box_texts(box):
    """The texts of a message box's labels, from top to bottom: the message, then any hint."""
    labels = find_all(box, role=pyatspi.ROLE_LABEL)
    texts = []
    for label in labels:
        text = label.name
        if not text:
            try:
                text = label.queryText().getText(0, -1)
            except NotImplementedError:
                text = ""
        if text:
            texts.append((label.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).y, text))
    return [text for _, text in sorted(texts, key=lambda pair: pair[0])]


def answer(box, button="OK"):
    """Presses the button of a message box, and waits until the box has gone."""
    press(find(box, role=pyatspi.ROLE_PUSH_BUTTON, name=button, timeout=5))
    wait_for(lambda: not _still_there(box), 10, "message box to close")


def _still_there(box):
    try:
        return is_showing(_fresh(box))
    except Exception:
        return False


def _send_loopback_datagrams(count=5):
    import socket
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
        for _ in range(count):
            sender.sendto(b"quillon", ("127.0.0.1", 47124))


def capture(adapter):
    """Chooses `adapter`, presses "Capture Start" and, once "Capture Stop" can be pressed, sends
    a few datagrams over loopback and waits until the packet list shows some. Prints what it saw;
    the message boxes that come instead are printed and answered."""
    app = application()
    window = main_window(app)
    select_entry(labelled(window, "Select Adapter", pyatspi.ROLE_COMBO_BOX), adapter)
    press(find(window, role=pyatspi.ROLE_PUSH_BUTTON, name="Capture Start"))
    stop = find(window, role=pyatspi.ROLE_PUSH_BUTTON, name="Capture Stop")

    def capturing_or_box():
        if is_enabled(_fresh(stop)):
            return "capturing"
        return message_box(app, timeout=0)
    outcome = wait_for(capturing_or_box, what="capture or message box")
    if outcome != "capturing":
        answer_every_box(app)
        raise DriverError("the capture did not start")
    print("capturing", flush=True)
    table = packet_list(window)

    def listed():
        _send_loopback_datagrams()
        rows = row_count(table)
        return rows if rows > 0 else None
    print("listed: %d" % wait_for(listed, what="rows in the packet list"), flush=True)


def answer_every_box(app, settle=3.0):
    """Prints the texts of each message box as it comes ("message: TEXT", then "hint: TEXT" for
    the smaller text below) and answers it with OK, until none comes for `settle` seconds or the
    application has gone."""
    while True:
        try:
            box = message_box(app, timeout=settle)
        except DriverError:
            return
        texts = box_texts(box)
        if texts:
            print("message: %s" % texts[0], flush=True)
        for hint in texts[1:]:
            print("hint: %s" % hint, flush=True)
        try:
            answer(box)
        except DriverError:
            return


def refused(adapter):
    """Chooses `adapter`, presses "Capture Start" and prints and answers the boxes that say why
    the capture cannot start."""
    app = application()
    window = main_window(app)
    select_entry(labelled(window, "Select Adapter", pyatspi.ROLE_COMBO_BOX), adapter)
    press(find(window, role=pyatspi.ROLE_PUSH_BUTTON, name="Capture Start"))
    answer_every_box(app)


def main(arguments):
    """quillon_a11y.py capture ADAPTER | refused ADAPTER"""
    steps = {"capture": capture, "refused": refused}
    if len(arguments) != 2 or arguments[0] not in steps:
        print("usage: quillon_a11y.py capture|refused ADAPTER", file=sys.stderr)
        return 2
    try:
        steps[arguments[0]](arguments[1])
    except DriverError as error:
        print("quillon_a11y: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
