#!/usr/bin/env python3
"""The program as a screen reader and a keyboard user meet it, through the real
accessibility bus (AT-SPI): the program runs on an X server with a session bus and the
AT-SPI registry, connected to the box simulator through a bus folder. Checks:

  - no control that takes the focus lacks a name, in the main, remote and firmware
    windows;
  - Tab reaches every remote key;
  - a remote key pressed with the keyboard (Space down, Space up) reaches the box as
    its command, and the release as "**", and nothing else.

Usage: accessibility_check.py PROGRAM_DIR
Run by run-accessibility-check.sh, which provides the display and the buses.
"""

import os
import subprocess
import sys
import tempfile
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# The bindings of Debian 12 call some of the methods used here deprecated.
warnings.filterwarnings("ignore", category=DeprecationWarning)

# X key codes of the keyboard map the X server starts with.
KEYCODE_TAB = 23
KEYCODE_SPACE = 65

failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text, flush=True)


def wait_for(what, predicate, timeout=30.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise RuntimeError("timed out waiting for " + what)


def children(node):
    try:
        count = node.get_child_count()
    except gi.repository.GLib.GError:
        return []
    result = []
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except gi.repository.GLib.GError:
            continue
        if child is not None:
            result.append(child)
    return result


def walk(node, depth=0):
    yield node, depth
    if depth > 40:
        return
    for child in children(node):
        yield from walk(child, depth + 1)


def states(node):
    return node.get_state_set()


def has(node, state):
    try:
        return states(node).contains(state)
    except gi.repository.GLib.GError:
        return False


def describe(node):
    try:
        return "%s %r (%s)" % (node.get_role_name(), node.get_name(), node.get_description())
    except gi.repository.GLib.GError:
        return "<gone>"


def find_application(pid):
    desktop = Atspi.get_desktop(0)
    for app in children(desktop):
        try:
            if app.get_process_id() == pid:
                return app
        except gi.repository.GLib.GError:
            continue
    return None


def window_named(app, title_start):
    for window in children(app):
        if window.get_name().startswith(title_start) and has(window, Atspi.StateType.SHOWING):
            return window
    return None


def check_names(window, label):
    """Every control that takes the focus and is on screen has a name."""
    checked = 0
    for node, _ in walk(window):
        if not (has(node, Atspi.StateType.FOCUSABLE) and has(node, Atspi.StateType.SHOWING)):
            continue
        checked += 1
        if not node.get_name().strip():
            parent = node.get_parent()
            fail("%s: a control without a name: %s in %s, children %s" % (
                label, describe(node), describe(parent), [describe(c) for c in children(node)]))
    print("%s: %d focusable controls named" % (label, checked), flush=True)
    if checked == 0:
        fail("%s: no focusable control found" % label)


def focused(window):
    for node, _ in walk(window):
        if has(node, Atspi.StateType.FOCUSED) and node is not window:
            return node
    return None


def key(code, kind):
    Atspi.generate_keyboard_event(code, None, kind)
    time.sleep(0.15)


def tab():
    key(KEYCODE_TAB, Atspi.KeySynthType.PRESSRELEASE)


def press_action(node, action_name="Press"):
    for i in range(node.get_n_actions()):
        if node.get_action_name(i) == action_name:
            node.do_action(i)
            return
    raise RuntimeError("no action %s on %s" % (action_name, describe(node)))


def find_named(window, name, role=None):
    for node, _ in walk(window):
        if node.get_name() == name and (role is None or node.get_role() == role):
            return node
    return None


def main():
    program_dir = sys.argv[1]
    Atspi.init()
    with tempfile.TemporaryDirectory(prefix="zv-a11y-") as tmp:
        home = os.path.join(tmp, "home")
        bus = os.path.join(tmp, "bus")
        received = os.path.join(tmp, "received")
        firmware = os.path.join(home, "Documents", "Zuvanto Configurator", "FWUpdate")
        config = os.path.join(home, ".config", "Zuvanto Configurator")
        for folder in (bus, firmware, config):
            os.makedirs(folder)
        with open(os.path.join(config, "Config.ini"), "w") as f:
            f.write("[Application]\nLanguage=en\n")
        # An image newer than the box, so that the firmware window is offered.
        with open(os.path.join(firmware, "Zuvanto for EasyWave V1.09.hex"), "w") as f:
            f.write(":100000000C9434000C9446000C9446000C9446006A\n:00000001FF\n")

        env = dict(os.environ)
        env.update({
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "QT_QPA_PLATFORM": "xcb",
            "QT_QPA_PLATFORMTHEME": "",
            "QT_ACCESSIBILITY": "1",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
        })
        box = subprocess.Popen([os.path.join(program_dir, "zuvanto-box-sim"), "--bus", bus,
                                "--received", received], env=env)
        program = None
        try:
            wait_for("the box on the bus", lambda: any(not n.startswith(".") for n in os.listdir(bus)))
            # The update check two seconds after the start finds no server here.
            program = subprocess.Popen([os.path.join(program_dir, "zuvanto-configurator"), "--usb-bus", bus,
                                        "--update-url", "https://127.0.0.1:9/"], env=env)
            app = wait_for("the program on the accessibility bus",
                           lambda: find_application(program.pid), 60)
            main_window = wait_for("the main window", lambda: window_named(app, "Zuvanto Configurator"))
            wait_for("the handshake", lambda: find_named(main_window, "Connected"))
            check_names(main_window, "main window")

            # The update check says in a message that it found no server; the message is
            # read and answered.
            message = wait_for("the update check's message", lambda: next(
                (w for w in children(app) if w.get_role() == Atspi.Role.ALERT and has(w, Atspi.StateType.SHOWING)),
                None), 30)
            check_names(message, "message")
            press_action(next(node for node, _ in walk(message) if node.get_role() == Atspi.Role.PUSH_BUTTON))
            wait_for("the message to close", lambda: not has(message, Atspi.StateType.SHOWING), 10)

            update_button = wait_for("the firmware update button", lambda: find_named(
                main_window, "Firmware Update", Atspi.Role.PUSH_BUTTON))
            # The window is modal: the program answers the press once it closes.
            Atspi.set_timeout(1000, 15000)
            try:
                press_action(update_button)
            except gi.repository.GLib.GError:
                pass
            Atspi.set_timeout(25000, 15000)
            firmware_window = wait_for("the firmware window", lambda: window_named(app, "Update Firmware"))
            check_names(firmware_window, "firmware window")
            press_action(wait_for("the close button", lambda: find_named(firmware_window, "Close",
                                                                          Atspi.Role.PUSH_BUTTON)))
            wait_for("the firmware window to close", lambda: not has(firmware_window, Atspi.StateType.SHOWING), 10)

            remote_button = wait_for("the remote button", lambda: find_named(main_window, "ELDAT Remote",
                                                                            Atspi.Role.PUSH_BUTTON))
            press_action(remote_button)
            remote = wait_for("the remote window", lambda: window_named(app, "Remote for EasyWave"))
            check_names(remote, "remote window")

            # Tab goes round the window; every key comes on the way.
            keys = {"Channel %d, button %s, %s" % (row, "ABCD"[column], "ON" if column % 2 == 0 else "OFF")
                    for row in range(4) for column in range(4)}
            # Without a window manager the window that asks for the keyboard gets it only
            # when the X server has seen nothing newer: its first control asks again, as a
            # screen reader's "focus" command does.
            slider = wait_for("the remote kind slider", lambda: find_named(remote, "EasyWave"))
            Atspi.Component.grab_focus(slider)
            wait_for("the focus on the slider", lambda: has(slider, Atspi.StateType.FOCUSED))
            reached = []
            for _ in range(30):
                tab()
                node = focused(remote)
                if not node:
                    elsewhere = [focused(w) for w in children(app)]
                    node = next((n for n in elsewhere if n), None)
                    reached.append("<outside: %s>" % (describe(node) if node else "none"))
                    continue
                reached.append(node.get_name())
            missing = sorted(keys - set(reached))
            if missing:
                fail("keys not reached by Tab: %s (reached: %s)" % (missing, reached))
            print("Tab order: " + " | ".join(reached[:22]), flush=True)

            # Channel 1, button A, ON: the first key of the second row.
            target = "Channel 1, button A, ON"
            for _ in range(30):
                node = focused(remote)
                if node and node.get_name() == target:
                    break
                tab()
            else:
                raise RuntimeError("Tab never reached " + target)
            before = open(received, "rb").read()
            key(KEYCODE_SPACE, Atspi.KeySynthType.PRESS)
            wait_for("the key command", lambda: len(open(received, "rb").read()) >= len(before) + 4, 10)
            time.sleep(0.5)
            after_press = open(received, "rb").read()[len(before):]
            key(KEYCODE_SPACE, Atspi.KeySynthType.RELEASE)
            wait_for("the release", lambda: len(open(received, "rb").read()) >= len(before) + 6, 10)
            time.sleep(0.5)
            sent = open(received, "rb").read()[len(before):]
            print("pressed by keyboard: %s, then %s" % (after_press.hex(" "), sent.hex(" ")), flush=True)
            if after_press != b"*t\x01\x00":
                fail("Space down sent %s, not 2a 74 01 00" % after_press.hex(" "))
            if sent != b"*t\x01\x00**":
                fail("Space down and up sent %s, not 2a 74 01 00 2a 2a" % sent.hex(" "))

        finally:
            for process in (program, box):
                if process and process.poll() is None:
                    process.terminate()
                    try:
                        process.wait(10)
                    except subprocess.TimeoutExpired:
                        process.kill()
    if failures:
        print("%d failed" % len(failures))
        return 1
    print("accessibility: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
