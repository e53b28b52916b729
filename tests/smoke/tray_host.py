#!/usr/bin/python3
"""Plays the desktop's notification-area host for the real program.

Owns the StatusNotifierWatcher name on a private session bus, waits for the
program's icon to register, reads its title, icon and menu the way a panel
does, and chooses menu items by sending the menu's "clicked" events. It also
checks that the main window is drawn with the opacity stored in the settings.

Usage (on a session bus of its own, under an X display):
  dbus-run-session -- /usr/bin/python3 tray_host.py <dovex> <scratch folder> [badge.png]
The scratch folder gets the program's XDG folders; the badged icon is kept in
badge.png when it is named. Exits 0 when every check
holds; prints what went wrong otherwise.
"""
import os
import re
import sqlite3
import struct
import subprocess
import sys
import time

from gi.repository import Gio, GLib

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

TIMEOUT_MS = 30000


class Host:
    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.items = []
        node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
        self.bus.register_object("/StatusNotifierWatcher", node.interfaces[0], self.on_call,
                                 self.on_get_property, None)
        Gio.bus_own_name_on_connection(self.bus, "org.kde.StatusNotifierWatcher",
                                       Gio.BusNameOwnerFlags.NONE, None, None)

    def on_call(self, _bus, sender, _path, _iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            (service,) = params.unpack()
            path = service if service.startswith("/") else "/StatusNotifierItem"
            self.items.append((sender, path))
        invocation.return_value(None)

    def on_get_property(self, _bus, _sender, _path, _iface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [f"{s}{p}" for s, p in self.items])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def call(self, sender, path, iface, method, args, reply):
        return self.bus.call_sync(sender, path, iface, method, args,
                                  GLib.VariantType(reply) if reply else None,
                                  Gio.DBusCallFlags.NONE, 5000, None)

    def item_properties(self, item):
        sender, path = item
        result = self.call(sender, path, "org.freedesktop.DBus.Properties", "GetAll",
                           GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), "(a{sv})")
        return result.unpack()[0]

    def menu(self, item, menu_path):
        result = self.call(item[0], menu_path, "com.canonical.dbusmenu", "GetLayout",
                           GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        _revision, (_id, _props, children) = result.unpack()
        return [(child[0], child[1].get("label", "")) for child in children]

    def click(self, item, menu_path, item_id):
        self.call(item[0], menu_path, "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), 0)), None)

    def wait_until(self, condition, what):
        context = GLib.MainContext.default()
        deadline = GLib.get_monotonic_time() + TIMEOUT_MS * 1000
        while GLib.get_monotonic_time() < deadline:
            value = condition()
            if value:
                return value
            context.iteration(False)
            GLib.usleep(20000)
        raise AssertionError(f"timed out waiting for {what}")


def png_size(path):
    with open(path, "rb") as png:
        header = png.read(24)
    assert header[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG"
    return struct.unpack(">II", header[16:24])


def expect(actual, wanted, what):
    if actual != wanted:
        raise AssertionError(f"{what}: {actual!r}, expected {wanted!r}")


MENU_TEXTS = {"en": ("Show Dovex", "Quit"), "ja": ("Dovex を表示", "終了")}


def run_once(host, dovex, env, pending, language, opacity=None):
    """Starts the program, checks its icon for `pending` prompts and its menu
    in `language` (and the main window's `opacity` property when given),
    quits it from the menu."""
    program = subprocess.Popen([dovex], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        count_before = len(host.items)
        item = host.wait_until(lambda: host.items[count_before] if len(host.items) > count_before else None,
                               "the icon to register")
        title = "Dovex" if pending == 0 else f"Dovex — 未対応 {pending} 件"
        runner = "Runner" if pending == 0 else f"Runner ({pending})"
        props = host.wait_until(
            lambda: (lambda p: p if p.get("Title") == title else None)(host.item_properties(item)),
            f"the title {title!r}")
        expect(props.get("Id"), "dovex_main_tray", "item id")
        expect(props.get("Status"), "Active", "item status")
        icon = os.path.join(props["IconThemePath"], props["IconName"] + ".png")
        expect(png_size(icon), (32, 32), "icon size")
        show, quit_text = MENU_TEXTS[language]
        wanted = [show, runner, quit_text]
        labels = host.wait_until(
            lambda: (lambda m: m if [label for _, label in m] == wanted else None)(
                host.menu(item, props["Menu"])),
            f"the menu {wanted!r}")
        print(f"tray with {pending} pending: title {title!r}, menu {[l for _, l in labels]}, icon {icon}")

        if opacity is not None:
            shown = host.wait_until(main_window_opacity, "the main window's opacity")
            expect(shown, opacity, "main window opacity property")
            print(f"the stored opacity was applied to the main window ({shown})")

        if not pending:
            close_main_window_through_the_window_manager()
            expect(program.poll(), None, "the program after its window was closed with a tray shown")
            print("closing the main window with the icon shown hid it; the program goes on")

        if pending:
            # The runner item opens the runner window.
            host.click(item, props["Menu"], labels[1][0])
            host.wait_until(lambda: '"Dovex Runner"' in subprocess.run(
                ["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout,
                "the runner window")
            print("the runner item opened the runner window")

        with open(icon, "rb") as picture:
            image = picture.read()
        quit_id = labels[2][0]
        host.click(item, props["Menu"], quit_id)
        code = program.wait(timeout=TIMEOUT_MS / 1000)
        expect(code, 0, "exit code after quit")
        print("quit from the tray menu ended the program with 0")
        return image
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
            sys.stderr.write(program.stderr.read().decode(errors="replace"))


def start_in_the_tray(host, dovex, env):
    """"--tray" with a panel to show the icon: the main window, minimised at
    first, is hidden once the icon is shown; the menu's quit ends the program."""
    program = subprocess.Popen([dovex, "--tray"], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    try:
        count_before = len(host.items)
        item = host.wait_until(lambda: host.items[count_before] if len(host.items) > count_before else None,
                               "the icon to register")
        host.wait_until(lambda: not visible_main_windows(), "the main window hidden by --tray")
        props = host.item_properties(item)
        labels = host.wait_until(lambda: host.menu(item, props["Menu"]), "the menu")
        host.click(item, props["Menu"], labels[2][0])
        code = program.wait(timeout=TIMEOUT_MS / 1000)
        if code != 0:
            sys.stderr.write(program.stderr.read().decode(errors="replace"))
        expect(code, 0, "exit code after quit")
        print("--tray with the icon shown hid the main window")
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
            sys.stderr.write(program.stderr.read().decode(errors="replace"))


def visible_main_windows():
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Dovex$"],
                           capture_output=True, text=True).stdout
    return found.split()


def close_main_window_through_the_window_manager():
    """Alt+F4 on the main window, under a window manager started for it."""
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + TIMEOUT_MS / 1000
        while not visible_main_windows() or subprocess.run(
                ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True,
                text=True).stdout.find("window id") < 0:
            if time.monotonic() > deadline:
                raise AssertionError("no main window under the window manager")
            time.sleep(0.2)
        window = visible_main_windows()[0]
        subprocess.run(["xdotool", "windowactivate", "--sync", window], check=True)
        time.sleep(0.5)
        subprocess.run(["xdotool", "key", "alt+F4"], check=True)
        while visible_main_windows():
            if time.monotonic() > deadline:
                raise AssertionError("the main window did not close")
            time.sleep(0.2)
        time.sleep(1)
    finally:
        wm.kill()
        wm.wait()


def main_window_opacity():
    """The X opacity property of the program's main window, or None when unset."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    windows = re.findall(r'^\s*(0x[0-9a-f]+) "Dovex": \("dovex" "Dovex"\)\s+(\d+)x(\d+)', tree, re.M)
    if not windows:
        return None
    window = max(windows, key=lambda w: int(w[1]) * int(w[2]))[0]
    prop = subprocess.run(["xprop", "-id", window, "_NET_WM_WINDOW_OPACITY"],
                          capture_output=True, text=True).stdout
    found = re.search(r"= (\d+)", prop)
    return int(found.group(1)) if found else None


def add_pending_prompts(database, count):
    db = sqlite3.connect(database)
    now = "2026-01-01T00:00:00+00:00"
    db.execute("INSERT INTO scripts (id, origin_id, name, code, created_at, updated_at) "
               "VALUES ('s', 's', 'Script', 'print(1)', ?, ?)", (now, now))
    for i in range(count):
        db.execute("INSERT INTO schedules (id, name, script_id, trigger_type, created_at, updated_at) "
                   "VALUES (?, ?, 's', 'startup', ?, ?)", (f"k{i}", f"k{i}", now, now))
        db.execute("INSERT INTO pending_prompts (id, schedule_id, script_id, triggered_at, status, updated_at) "
                   "VALUES (?, ?, 's', ?, 'pending', ?)", (f"p{i}", f"k{i}", now, now))
    db.commit()
    db.close()


def main():
    dovex, scratch = sys.argv[1], sys.argv[2]
    env = dict(os.environ)
    for name, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                      ("XDG_RUNTIME_DIR", "runtime")):
        env[name] = os.path.join(scratch, sub)
        os.makedirs(env[name], mode=0o700, exist_ok=True)
    host = Host()
    plain = run_once(host, dovex, env, 0, "en")
    start_in_the_tray(host, dovex, env)
    database = os.path.join(env["XDG_DATA_HOME"], "com.dovex.app", "dovex.db")
    add_pending_prompts(database, 3)
    with sqlite3.connect(database) as db:
        db.execute("INSERT INTO settings (key, value) VALUES ('window_opacity', '0.5')")
        db.execute("INSERT INTO settings (key, value) VALUES ('language', 'ja') "
                   "ON CONFLICT(key) DO UPDATE SET value = 'ja'")
    # 0.5 is drawn with alpha 127 of 255.
    badged = run_once(host, dovex, env, 3, "ja", opacity=int(127 / 255 * 0xFFFFFFFF))
    if plain == badged:
        raise AssertionError("the icon with three pending prompts shows no badge")
    print("the badge is drawn when prompts are pending")
    if len(sys.argv) > 3:
        with open(sys.argv[3], "wb") as picture:
            picture.write(badged)


if __name__ == "__main__":
    try:
        main()
    except AssertionError as failure:
        print(f"tray check failed: {failure}")
        sys.exit(1)
