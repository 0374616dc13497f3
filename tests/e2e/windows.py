#!/usr/bin/python3
"""Usage: windows.py KIND PID < LIST

Reads a compositor's own list of its windows on standard input and prints the windows of process
PID, one a line: STATE<tab>FOCUS<tab>WIDTHxHEIGHT+X+Y<tab>TITLE. STATE is "shown" (on screen, on
the current workspace), "minimized" (folded by the compositor and still offered to the user: a task
bar, Alt+Tab, the overview) or "unshown" (listed, but neither); FOCUS is "focused" where the
compositor gives it the keyboard, "-" otherwise. A window the compositor does not list is not
printed.
KIND names the list's form:
  sway   the JSON tree of `swaymsg -t get_tree`; sway has no minimised state, its scratchpad is
         the nearest to it and is printed as "minimized"
  gnome  the JSON of tests/e2e/shellprobe's Windows(): the shell's Alt+Tab list
  kwin   the lines "js: kwin-window<tab>JSON" that test_kwin.sh's script printed into KWin's log
"""
import json
import sys


def sway(tree, pid):
    def walk(node, scratch):
        scratch = scratch or (node.get("type") == "workspace" and node.get("name") == "__i3_scratch")
        if node.get("pid") == pid and node.get("type") in ("con", "floating_con"):
            r = node["rect"]
            state = "minimized" if scratch else "shown" if node.get("visible") else "unshown"
            yield state, node.get("focused"), (r["width"], r["height"], r["x"], r["y"]), node.get("name") or ""
        for child in node.get("nodes", []) + node.get("floating_nodes", []):
            yield from walk(child, scratch)

    return walk(json.loads(tree), False)


def gnome(text, pid):
    for w in json.loads(text):
        if w["pid"] == pid:
            state = "minimized" if w["minimized"] else "shown" if w["shown"] else "unshown"
            x, y, width, height = w["rect"]
            yield state, w["focused"], (width, height, x, y), w["title"]


def kwin(text, pid):
    for line in text.splitlines():
        tag, _, rest = line.partition("\t")
        if tag.split("js: ")[-1].strip() != "kwin-window":
            continue
        w = json.loads(rest)
        if w["pid"] == pid and w["normal"]:
            state = "minimized" if w["minimized"] else "shown" if w["shown"] else "unshown"
            yield state, w["active"], (w["width"], w["height"], w["x"], w["y"]), w["caption"]


def main():
    kinds = {"sway": sway, "gnome": gnome, "kwin": kwin}
    if len(sys.argv) != 3 or sys.argv[1] not in kinds or not sys.argv[2].isdigit():
        print(__doc__, file=sys.stderr)
        return 2
    text = sys.stdin.read()
    if not text.strip():
        return 1
    for state, focused, (w, h, x, y), title in kinds[sys.argv[1]](text, int(sys.argv[2])):
        print(f"{state}\t{'focused' if focused else '-'}\t{w}x{h}+{x}+{y}\t{title}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
