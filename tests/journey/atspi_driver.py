"""Drives a running application through the accessibility bus (AT-SPI), as a screen reader
or a person does: find a control by its role and accessible name, press it, read texts.

Every wait is bounded and polls the live tree; nothing sleeps for a fixed time to let the
application catch up.
"""

import subprocess
import time

import pyatspi


_ITEM_ROLES = ("table cell", "list item", "tree item")
_LIST_ROLES = ("list", "list box", "table", "tree", "tree table")


class JourneyFailure(Exception):
    pass


def wait(probe, timeout, what, interval=0.1):
    """Polls probe until it returns something true, which is returned; fails after timeout s."""
    deadline = time.monotonic() + timeout
    while True:
        found = probe()
        if found:
            return found
        if time.monotonic() > deadline:
            raise JourneyFailure(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def _walk(node, depth=0, limit=40):
    if node is None or depth > limit:
        return
    yield node
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from _walk(child, depth + 1, limit)


def _name(node):
    try:
        return node.name or ""
    except Exception:
        return ""


def _role(node):
    try:
        return node.getRoleName()
    except Exception:
        return ""


def _showing(node):
    try:
        states = node.getState()
        return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)
    except Exception:
        return False


def _enabled(node):
    try:
        return node.getState().contains(pyatspi.STATE_ENABLED)
    except Exception:
        return False


class App:
    """One application on the accessibility bus, found by its process name."""

    def __init__(self, process_name, timeout=30):
        self.process_name = process_name
        self.root = self._wait(lambda: self._find_app(), timeout, f"application {process_name}")

    def _find_app(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and _name(app) == self.process_name:
                return app
        return None

    @staticmethod
    def _wait(probe, timeout, what):
        return wait(probe, timeout, what)

    def nodes(self):
        return list(_walk(self.root))

    def find(self, name=None, roles=None, contains=None, showing=True):
        for node in _walk(self.root):
            text = _name(node)
            if name is not None and text != name:
                continue
            if contains is not None and contains not in text:
                continue
            if roles is not None and _role(node) not in roles:
                continue
            if showing and not _showing(node):
                continue
            return node
        return None

    def wait_for(self, timeout=30, **query):
        return self._wait(lambda: self.find(**query), timeout, f"{query}")

    def wait_gone(self, timeout=30, **query):
        self._wait(lambda: self.find(**query) is None, timeout, f"{query} to go")

    def wait_enabled(self, node, timeout=40):
        self._wait(lambda: _enabled(node), timeout, f"'{_name(node)}' to be enabled")

    def press(self, node):
        """Presses a control: its default accessible action, else a click at its centre."""
        try:
            action = node.queryAction()
            for i in range(action.nActions):
                if action.getName(i) in ("Press", "press", "click", "Toggle", "activate", "SetFocus"):
                    if action.getName(i) != "SetFocus":
                        action.doAction(i)
                        return
        except NotImplementedError:
            pass
        except Exception:
            pass
        self.click(node)

    def click(self, node):
        component = node.queryComponent()
        box = component.getExtents(pyatspi.DESKTOP_COORDS)
        x, y = box.x + box.width // 2, box.y + box.height // 2
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], check=True)

    def focused(self, roles=None):
        """The control (of one of `roles`) that has the keyboard focus now, or None."""
        for node in _walk(self.root):
            if roles is not None and _role(node) not in roles:
                continue
            try:
                if not (node.getState().contains(pyatspi.STATE_FOCUSED) and _showing(node)):
                    continue
                # A list's current item says "focused" whether or not the list has the focus;
                # a row that is a control of its own (a table view's row) has the focus itself.
                parent = node.parent
                if (_role(node) in _ITEM_ROLES and _role(parent) in _LIST_ROLES
                        and not parent.getState().contains(pyatspi.STATE_FOCUSED)):
                    continue
                return node
            except Exception:
                continue
        return None

    def focused_name(self, roles=None):
        node = self.focused(roles)
        return _name(node) if node is not None else None

    def texts(self):
        return [(_role(n), _name(n)) for n in _walk(self.root) if _showing(n) and _name(n)]

    def dump(self):
        lines = []
        for node in _walk(self.root):
            lines.append(f"[{_role(node)}] {_name(node)!r}{'' if _showing(node) else ' (hidden)'}")
        return "\n".join(lines)
