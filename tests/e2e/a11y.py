#!/usr/bin/python3
"""Reads a running program through the accessibility tree (AT-SPI), for the end-to-end tests.

Usage: a11y.py PID COMMAND [ARG...]
  wait TIMEOUT       waits until the application of process PID shows a window in the tree
  has ROLE NAME      succeeds when an object with that role and accessible name exists
  text ROLE NAME     prints the object's text (its Text interface)
  states ROLE NAME   prints the object's states, one a line
  focused            prints "ROLE<tab>NAME" of the innermost object with the focused state
  center ROLE NAME   prints "X Y", the middle of the object on the screen, for the mouse
  box ROLE NAME      prints "X Y WIDTH HEIGHT", the object's place on the screen
  dump               prints the application's whole tree, for the logs
  apps               prints a line for each application of process PID on the bus, in the bus's
                     order: its name and how many windows it has
  press ROLE NAME    does the object's first action (a button's press), as assistive tools do:
                     it needs no input device, so it works on any display server
  settext ROLE NAME TEXT
                     replaces the object's whole text with TEXT (EditableText.SetTextContents),
                     as voice control or a screen reader's edit command does
  paste ROLE NAME POSITION
                     pastes the clipboard into the object's text at POSITION (EditableText.PasteText)

ROLE is AT-SPI's role name as pyatspi spells it ("text", "push button", "check box", "label",
"popup menu", "alert" ...); NAME must match exactly, and may be empty. Objects are searched in
every window of the application, depth first; the first match counts.
Exit status: 0 done, 1 no such object (or it lacks the interface asked for), 2 usage,
3 the application is not in the tree or the accessibility bus does not answer.
Needs Debian's python3-pyatspi: run it with /usr/bin/python3.
"""

import sys
import time

import pyatspi


class Missing(Exception):
    """The object asked for is not there."""


class NoApplication(Exception):
    """The application is not on the accessibility bus."""


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        try:
            app = desktop.getChildAtIndex(index)
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:  # an application leaving the bus while it is being listed
            continue
    raise NoApplication(f"no application of process {pid} on the accessibility bus")


def walk(node):
    yield node
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is not None:
            yield from walk(child)


def find(app, role, name):
    for node in walk(app):
        if node.getRoleName() == role and node.name == name:
            return node
    raise Missing(f'no {role} named "{name}"')


def state_names(node):
    return sorted(pyatspi.stateToString(s) for s in node.getState().getStates())


def text_of(node, role, name):
    try:
        text = node.queryText()
    except NotImplementedError:
        offered = ", ".join(node.get_interfaces())
        raise Missing(f'the {role} "{name}" has no Text interface (it offers: {offered})') from None
    return text.getText(0, -1)


def focused(app):
    last = None
    for node in walk(app):
        if node.getState().contains(pyatspi.STATE_FOCUSED):
            last = node
    if last is None:
        raise Missing("nothing has the focus")
    return last


def dump(app):
    def lines(node, depth):
        try:
            text = repr(node.queryText().getText(0, -1))
        except NotImplementedError:
            text = "-"
        yield f'{"  " * depth}{node.getRoleName()} "{node.name}" text={text} [{", ".join(state_names(node))}]'
        for index in range(node.childCount):
            child = node.getChildAtIndex(index)
            if child is not None:
                yield from lines(child, depth + 1)

    for line in lines(app, 0):
        print(line)


def wait_for_window(pid, timeout):
    deadline = time.monotonic() + timeout
    while True:
        try:
            if application(pid).childCount > 0:
                return
        except NoApplication:
            pass
        if time.monotonic() >= deadline:
            raise NoApplication(f"no window of process {pid} came into the accessibility tree in {timeout} s")
        time.sleep(0.1)


def main(argv):
    if len(argv) < 3 or not argv[1].isdigit():
        print(__doc__, file=sys.stderr)
        return 2
    pid, command, args = int(argv[1]), argv[2], argv[3:]
    arity = {"wait": 1, "has": 2, "text": 2, "states": 2, "focused": 0, "center": 2, "box": 2, "dump": 0, "press": 2, "settext": 3,
             "paste": 3, "apps": 0}
    if arity.get(command) != len(args):
        print(__doc__, file=sys.stderr)
        return 2
    try:
        if command == "wait":
            wait_for_window(pid, float(args[0]))
            return 0
        if command == "apps":
            desktop = pyatspi.Registry.getDesktop(0)
            for index in range(desktop.childCount):
                app = desktop.getChildAtIndex(index)
                if app is not None and app.get_process_id() == pid:
                    print(f"{app.name}\t{app.childCount}")
            return 0
        app = application(pid)
        if command == "has":
            find(app, *args)
        elif command == "text":
            print(text_of(find(app, *args), *args))
        elif command == "states":
            print("\n".join(state_names(find(app, *args))))
        elif command == "press":
            action = find(app, *args).queryAction()
            if action.nActions < 1 or not action.doAction(0):
                raise Missing(f'the {args[0]} "{args[1]}" did not take its action')
        elif command in ("settext", "paste"):
            node = find(app, args[0], args[1])
            try:
                editable = node.queryEditableText()
            except NotImplementedError:
                raise Missing(f'the {args[0]} "{args[1]}" has no EditableText interface') from None
            if command == "paste":
                editable.pasteText(int(args[2]))
            else:
                editable.setTextContents(args[2])
        elif command in ("center", "box"):
            box = find(app, *args).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            if box.width <= 0 or box.height <= 0:
                raise Missing(f'the {args[0]} "{args[1]}" is not on the screen')
            if command == "box":
                print(f"{box.x} {box.y} {box.width} {box.height}")
            else:
                print(f"{box.x + box.width // 2} {box.y + box.height // 2}")
        elif command == "focused":
            node = focused(app)
            print(f"{node.getRoleName()}\t{node.name}")
        else:
            dump(app)
    except Missing as e:
        print(f"a11y: {e}", file=sys.stderr)
        return 1
    except NoApplication as e:
        print(f"a11y: {e}", file=sys.stderr)
        return 3
    except Exception as e:  # the bus or the application went away mid-query
        print(f"a11y: {command}: {e}", file=sys.stderr)
        return 3
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
