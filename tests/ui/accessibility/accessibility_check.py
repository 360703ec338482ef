#!/usr/bin/env python3
"""The program as a screen reader and a keyboard user meet it, through the real
accessibility bus (AT-SPI): the program runs on an X server with a session bus and the
AT-SPI registry, connected to the box simulator through a bus folder. Checks:

  - no control that takes the focus lacks a name, in the main, remote and firmware
    windows;
  - Tab reaches every remote key;
  - a remote key pressed with the keyboard (Space down, Space up) reaches the box as
    its command, and the release as "**", and nothing else;
  - a key held down long enough for the X server to repeat it (Space or Return on a
    remote key or EXT, Space on an address button) sends what one press sends;
  - a click on an address button gives it the focus, and the address label's mnemonic
    (Alt+A) leads the focus to the button that is down without sending anything;
  - the program ended by a signal while a remote key is held releases the key first.

Usage: accessibility_check.py PROGRAM_DIR
Run by run-accessibility-check.sh, which provides the display and the buses.
"""

import os
import signal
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
KEYCODE_RETURN = 36
KEYCODE_ALT = 64
KEYCODE_A = 38

# Longer than the X server's auto-repeat delay (run-accessibility-check.sh): the key
# repeats some twenty times while held.
HOLD_SECONDS = 1.5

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


def hold(code, seconds=HOLD_SECONDS):
    Atspi.generate_keyboard_event(code, None, Atspi.KeySynthType.PRESS)
    time.sleep(seconds)
    Atspi.generate_keyboard_event(code, None, Atspi.KeySynthType.RELEASE)


def click(node):
    extents = Atspi.Component.get_extents(node, Atspi.CoordType.SCREEN)
    Atspi.generate_mouse_event(extents.x + extents.width // 2, extents.y + extents.height // 2, "b1c")
    time.sleep(0.3)


class BoxLog:
    """What the simulated box received, from a mark on."""

    def __init__(self, path):
        self.path = path
        self.mark()

    def all(self):
        with open(self.path, "rb") as f:
            return f.read()

    def mark(self):
        self.start = len(self.all())

    def since_mark(self):
        return self.all()[self.start:]

    def settled(self, quiet=0.6, timeout=20):
        """What arrived since the mark, once nothing more came for a while."""
        end = time.monotonic() + timeout
        last, since = self.since_mark(), time.monotonic()
        while time.monotonic() < end:
            time.sleep(0.1)
            now = self.since_mark()
            if now != last:
                last, since = now, time.monotonic()
            elif time.monotonic() - since >= quiet:
                break
        return last


def expect_sent(log, what, expected):
    sent = log.settled()
    print("%s sent %s" % (what, sent.hex(" ")), flush=True)
    if sent != expected:
        fail("%s sent %s, not %s" % (what, sent.hex(" "), expected.hex(" ")))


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


def focus(node):
    Atspi.Component.grab_focus(node)
    wait_for("the focus on %s" % describe(node), lambda: has(node, Atspi.StateType.FOCUSED), 10)


def check_address_buttons(main_window, received):
    """A click focuses an address button and sends its address once; Space held on it
    sends it once; Alt+A leads the focus to it and sends nothing."""
    log = BoxLog(received)
    first = wait_for("address button 1", lambda: find_named(main_window, "Infrared address 1"))
    third = wait_for("address button 3", lambda: find_named(main_window, "Infrared address 3"))
    for number, button, sent in ((1, first, b"*a\x0c"), (3, third, b"*a\x0e")):
        log.mark()
        click(button)
        expect_sent(log, "a click on address %d" % number, sent)
        if not has(button, Atspi.StateType.FOCUSED):
            fail("a click on address %d left the focus on %s" % (
                number, describe(focused(main_window) or main_window)))
    log.mark()
    hold(KEYCODE_SPACE)
    expect_sent(log, "Space held on address 3", b"*a\x0e")
    focus(first)
    log.mark()
    Atspi.generate_keyboard_event(KEYCODE_ALT, None, Atspi.KeySynthType.PRESS)
    key(KEYCODE_A, Atspi.KeySynthType.PRESSRELEASE)
    Atspi.generate_keyboard_event(KEYCODE_ALT, None, Atspi.KeySynthType.RELEASE)
    expect_sent(log, "Alt+A", b"")
    if not has(third, Atspi.StateType.FOCUSED):
        fail("Alt+A left the focus on %s, not on address 3" % describe(focused(main_window) or main_window))


def check_held_keys(remote, received, target):
    """Keys held down while the X server repeats them send what one press sends."""
    log = BoxLog(received)
    key_node = find_named(remote, target)
    for name, code in (("Space", KEYCODE_SPACE), ("Return", KEYCODE_RETURN)):
        focus(key_node)
        log.mark()
        hold(code)
        expect_sent(log, "%s held on %s" % (name, target), b"*t\x01\x00**")
    ext = wait_for("EXT", lambda: find_named(remote, "EXT"))
    focus(ext)
    log.mark()
    hold(KEYCODE_SPACE)
    expect_sent(log, "Space held on EXT", b"*e**")


def check_release_on_signal(remote, received, target, program):
    """SIGTERM while the mouse holds a remote key down: the box gets the release before
    the program ends."""
    log = BoxLog(received)
    extents = Atspi.Component.get_extents(find_named(remote, target), Atspi.CoordType.SCREEN)
    x, y = extents.x + extents.width // 2, extents.y + extents.height // 2
    log.settled()
    log.mark()
    Atspi.generate_mouse_event(x, y, "b1p")
    wait_for("the key command", lambda: len(log.since_mark()) >= 4, 10)
    program.send_signal(signal.SIGTERM)
    try:
        code = program.wait(20)
    finally:
        Atspi.generate_mouse_event(x, y, "b1r")
    expect_sent(log, "SIGTERM while a key is held", b"*t\x01\x00**")
    if code != 0:
        fail("the program ended by SIGTERM exited with %d, not 0" % code)


def answer_update_message(app, label=None):
    message = wait_for("the update check's message", lambda: next(
        (w for w in children(app) if w.get_role() == Atspi.Role.ALERT and has(w, Atspi.StateType.SHOWING)),
        None), 30)
    if label:
        check_names(message, label)
    press_action(next(node for node, _ in walk(message) if node.get_role() == Atspi.Role.PUSH_BUTTON))
    wait_for("the message to close", lambda: not has(message, Atspi.StateType.SHOWING), 10)


def check_signal_during_flash(program, bus, stderr_path):
    app = wait_for("the program on the accessibility bus", lambda: find_application(program.pid), 60)
    main_window = wait_for("the main window", lambda: window_named(app, "Zuvanto Configurator"))
    wait_for("the handshake", lambda: find_named(main_window, "Connected"))
    answer_update_message(app)
    Atspi.set_timeout(1000, 15000)
    try:
        press_action(wait_for("the firmware update button", lambda: find_named(
            main_window, "Firmware Update", Atspi.Role.PUSH_BUTTON)))
    except gi.repository.GLib.GError:
        pass
    firmware_window = wait_for("the firmware window", lambda: window_named(app, "Update Firmware"))
    try:
        press_action(wait_for("the start button", lambda: find_named(firmware_window, "Update Firmware",
                                                                      Atspi.Role.PUSH_BUTTON)))
    except gi.repository.GLib.GError:
        pass
    Atspi.set_timeout(25000, 15000)
    runs = os.path.join(bus, ".flasher.runs")
    wait_for("the flasher's write", lambda: os.path.exists(runs) and "flash" in open(runs).read(), 30)
    program.send_signal(signal.SIGTERM)
    try:
        code = program.wait(60)
    except subprocess.TimeoutExpired:
        fail("the program went on running after SIGTERM and the firmware update")
        return
    written = open(runs).read()
    print("flasher runs after SIGTERM: %r" % written, flush=True)
    if "launch" not in written:
        fail("SIGTERM cut the firmware update: the flasher ran %r" % written)
    if code != 0:
        fail("the program ended by SIGTERM after the update exited with %d, not 0" % code)
    said = open(stderr_path).read()
    if "A firmware update is running; Zuvanto Configurator ends when it is over." not in said:
        fail("nothing on standard error said why the program waited: %r" % said)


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
        # The flasher writes slowly enough for a signal to arrive while it writes.
        flasher = os.path.join(firmware, "dfu-programmer")
        with open(flasher, "w") as f:
            f.write("#!/bin/sh\nexec '%s' --bus '%s' --block-delay 150 \"$@\"\n"
                    % (os.path.join(program_dir, "zuvanto-flasher-sim"), bus))
        os.chmod(flasher, 0o755)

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
            answer_update_message(app, "message")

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

            check_address_buttons(main_window, received)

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

            check_held_keys(remote, received, target)
            check_release_on_signal(remote, received, target, program)

            # A signal during a firmware update: the update goes on to its end, then
            # the program ends. The update check stays away this time.
            stderr_path = os.path.join(tmp, "stderr")
            with open(stderr_path, "w") as stderr:
                program = subprocess.Popen([os.path.join(program_dir, "zuvanto-configurator"), "--usb-bus", bus,
                                            "--update-url", "https://127.0.0.1:9/"],
                                           env=env, stderr=stderr)
            check_signal_during_flash(program, bus, stderr_path)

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
