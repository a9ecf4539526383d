"""Reads and answers the program's message dialogs through the accessibility bus, as a screen
reader would: `dialog_reader.py read` prints one JSON record per shown message dialog (its labels
and buttons); `dialog_reader.py press BUTTON` presses that button of the first dialog that has it
and prints "pressed", or prints "missing". (The accessible name of a message dialog is its kind,
"Information", not its window title: the title is read from the X window.)"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    for i in range(node.get_child_count()):
        yield from walk(node.get_child_at_index(i), depth + 1)


def dialogs():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None:
            continue
        for j in range(app.get_child_count()):
            window = app.get_child_at_index(j)
            if window is None or window.get_role() not in (Atspi.Role.ALERT, Atspi.Role.DIALOG):
                continue
            if not window.get_state_set().contains(Atspi.StateType.SHOWING):
                continue
            yield window


def describe(window):
    labels, buttons = [], []
    for node in walk(window):
        role = node.get_role()
        if role == Atspi.Role.LABEL:
            labels.append(node.get_name())
        elif role == Atspi.Role.PUSH_BUTTON:
            buttons.append(node.get_name())
    return {"labels": labels, "buttons": buttons}


def main(argv):
    command = argv[1]
    if command == "read":
        print(json.dumps([describe(w) for w in dialogs()], ensure_ascii=False))
        return 0
    if command == "press":
        for window in dialogs():
            for node in walk(window):
                if node.get_role() == Atspi.Role.PUSH_BUTTON and node.get_name() == argv[2]:
                    action = node.get_action_iface()
                    for k in range(action.get_n_actions()):
                        if action.get_action_name(k) == "click":
                            action.do_action(k)
                            print("pressed")
                            return 0
        print("missing")
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
