#!/usr/bin/python3
"""Plays the desktop's notification server for the real program: owns
org.freedesktop.Notifications on a private session bus (where no panel shows
the program's icon), lets a schedule of a script with a runtime input fire,
and clicks the notification that says the schedule waits for input, as a
user does. The click must open the runner window.

Usage (on a session bus of its own, under an X display):
  dbus-run-session -- /usr/bin/python3 notification_host.py <dovex> <dovex-headless> <scratch>
Exits 0 when every check holds; prints what went wrong otherwise.
"""
import json
import os
import subprocess
import sys

from gi.repository import Gio, GLib

SERVER_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""
TIMEOUT_US = 60 * 1000 * 1000


class Server:
    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.shown = []  # (sender, id, summary, actions)
        node = Gio.DBusNodeInfo.new_for_xml(SERVER_XML)
        self.bus.register_object("/org/freedesktop/Notifications", node.interfaces[0],
                                 self.on_call, None, None)
        Gio.bus_own_name_on_connection(self.bus, "org.freedesktop.Notifications",
                                       Gio.BusNameOwnerFlags.NONE, None, None)

    def on_call(self, _bus, sender, _path, _iface, method, params, invocation):
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
        elif method == "Notify":
            _app, _replaces, _icon, summary, _body, actions, _hints, _timeout = params.unpack()
            number = len(self.shown) + 1
            self.shown.append((sender, number, summary, actions))
            invocation.return_value(GLib.Variant("(u)", (number,)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("smoke", "dovex", "1", "1.2")))
        else:
            invocation.return_value(None)

    def click(self, sender, number, action):
        self.bus.emit_signal(sender, "/org/freedesktop/Notifications",
                             "org.freedesktop.Notifications", "ActionInvoked",
                             GLib.Variant("(us)", (number, action)))

    def wait_until(self, condition, what):
        context = GLib.MainContext.default()
        deadline = GLib.get_monotonic_time() + TIMEOUT_US
        while GLib.get_monotonic_time() < deadline:
            value = condition()
            if value:
                return value
            context.iteration(False)
            GLib.usleep(20000)
        raise AssertionError(f"timed out waiting for {what}")


def seed(headless, env):
    """A script with a runtime input and its schedule, every two seconds."""
    requests = [
        {"id": 1, "cmd": "create_script",
         "args": {"req": {"name": "Greeter", "description": "", "code": "print('hello')"}}},
    ]
    out = subprocess.run([headless], input="".join(json.dumps(r) + "\n" for r in requests),
                         capture_output=True, text=True, check=True, env=env).stdout
    script = json.loads(out.splitlines()[-1])["value"]["id"]
    requests = [
        {"id": 2, "cmd": "save_input_fields", "args": {"scriptId": script, "fields": [{
            "script_id": script, "name": "who", "label": "Who", "field_type": "text",
            "required": True, "sort_order": 0, "timing": "runtime", "multiple": False,
            "integer_only": False}]}},
        {"id": 3, "cmd": "create_schedule", "args": {"req": {
            "name": "Often", "script_id": script, "batch_id": None, "trigger_type": "interval",
            "cron_expr": None, "interval_seconds": 2, "enabled": True, "run_once_per_day": False,
            "catch_up": False, "startup_delay_sec": None, "runtime_prompt_mode": "queue"}}},
        {"id": 4, "cmd": "set_setting", "args": {"key": "language", "value": "en"}},
        {"id": 5, "cmd": "set_setting", "args": {"key": "check_updates", "value": "false"}},
    ]
    out = subprocess.run([headless], input="".join(json.dumps(r) + "\n" for r in requests),
                         capture_output=True, text=True, check=True, env=env).stdout
    answers = [json.loads(line) for line in out.splitlines() if '"id"' in line]
    assert all(answer["ok"] for answer in answers), answers


def runner_shown():
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Dovex Runner$"],
                           capture_output=True, text=True)
    return found.returncode == 0 and found.stdout.strip() != ""


def main():
    dovex, headless, scratch = sys.argv[1:4]
    env = dict(os.environ)
    for name, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                      ("XDG_RUNTIME_DIR", "runtime")):
        env[name] = os.path.join(scratch, sub)
        os.makedirs(env[name], mode=0o700, exist_ok=True)
    server = Server()
    seed(headless, env)
    program = subprocess.Popen([dovex], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        waiting = server.wait_until(
            lambda: next((shown for shown in server.shown if "waiting for input" in shown[2]), None),
            "the notification of the schedule waiting for input")
        sender, number, summary, actions = waiting
        if "default" not in actions[::2]:
            raise AssertionError(f"{summary!r} takes no click: actions {actions!r}")
        if runner_shown():
            raise AssertionError("the runner window was open before the click")
        server.click(sender, number, "default")
        server.wait_until(runner_shown, "the runner window after the notification's click")
        print(f"a click on {summary!r} opened the runner window")
    finally:
        program.terminate()
        try:
            program.wait(timeout=30)
        except subprocess.TimeoutExpired:
            program.kill()
            raise


if __name__ == "__main__":
    try:
        main()
    except AssertionError as error:
        print(error)
        sys.exit(1)
