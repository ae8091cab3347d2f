"""Drives the real Morvane window from outside, as a person or a screen
reader meets it: through the accessibility tree (AT-SPI) on an X server.

Run the tests under a virtual X server and a private D-Bus session, e.g.
  xvfb-run -a dbus-run-session -- /usr/bin/python3 window_e2e.py PROGRAM
"""

import os
import subprocess
import time

import pyatspi


class Timeout(AssertionError):
    pass


def wait_for(condition, what, seconds=30.0):
    """Polls `condition` until it returns something true; returns that."""
    deadline = time.monotonic() + seconds
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise Timeout("timed out waiting for " + what)
        time.sleep(0.1)


def text_of(node):
    try:
        text = node.queryText()
        return text.getText(0, -1)
    except NotImplementedError:
        return None


class Window:
    """A running Morvane window and its accessibility tree."""

    def __init__(self, program, cwd, env=None):
        # Opening the desktop first starts the accessibility bus, which the
        # program looks for when it starts.
        self.desktop = pyatspi.Registry.getDesktop(0)
        environment = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        environment.pop("QT_QPA_PLATFORM", None)
        environment.update(env or {})
        self.process = subprocess.Popen([program], cwd=cwd, env=environment)
        self.app = wait_for(self._find_app, "the Morvane window to appear")

    @classmethod
    def attach(cls, cwd):
        """The Morvane window of a process this test did not start (one that
        another Morvane started), found through the accessibility tree."""
        window = cls.__new__(cls)
        window.desktop = pyatspi.Registry.getDesktop(0)
        window.process = None
        window.app = wait_for(window._find_app, "another Morvane window to appear")
        return window

    def close_attached(self):
        """Ends a window found with attach()."""
        os.kill(self.app.get_process_id(), 15)

    def _find_app(self):
        for i in range(self.desktop.childCount):
            child = self.desktop.getChildAtIndex(i)
            if child is not None and child.name == "Morvane" and child.childCount > 0:
                return child
        return None

    def close(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def find(self, role, name=None):
        """The first node with `role` (and `name`, when given)."""
        def matches(node):
            return node is not None and node.getRoleName() == role and (
                name is None or node.name == name)
        node = pyatspi.findDescendant(self.app, matches, breadth_first=True)
        if node is None:
            raise AssertionError("no %s named %r" % (role, name))
        return node

    def named(self, name):
        """The first node named `name`, whatever its role, or None."""
        return pyatspi.findDescendant(self.app, lambda n: n is not None and n.name == name,
                                      breadth_first=True)

    def all(self, role):
        return pyatspi.findAllDescendants(
            self.app, lambda n: n is not None and n.getRoleName() == role)

    def press(self, button_text):
        button = self.find("push button", button_text)
        action = button.queryAction()
        for i in range(action.nActions):
            if action.getName(i) in ("Press", "press", "click"):
                action.doAction(i)
                return
        action.doAction(0)

    def memo_text(self, label):
        """The text of the multi-line edit labelled `label`."""
        return text_of(self.find("text", label)) or ""

    def set_edit_text(self, label, value):
        edit = self.find("text", label)
        edit.queryEditableText().setTextContents(value)

    def progress(self):
        value = self.find("progress bar").queryValue()
        return value.currentValue, value.maximumValue

    def status_panels(self, bar_name="状态栏"):
        """The texts of the status bar's panels, left to right."""
        bar = pyatspi.findDescendant(self.app, lambda n: n is not None and n.name == bar_name)
        if bar is None:
            raise AssertionError("no status bar")
        return [bar.getChildAtIndex(i).name for i in range(bar.childCount)]
