#!/usr/bin/python3
"""Walks the program's accessibility tree as a screen reader sees it, tab by
tab, and reports every control a listener could not tell apart.

    atspi_names.py PROGRAM_PID

Each tab is opened with a click on its button, then every control showing on
it must have a name that is plain words: not empty, no markup, not merely the
value the control holds (a chooser named "0" or "OFF" says nothing of what it
is for), and not shared with another control of the tab. Links must take the
focus and open by the press action; sliders and spin boxes must report a
range that holds their value; the device's status lamp must tell its state in
words. Exits 1 with one line per fault.
"""

import re
import subprocess
import sys
import time

import pyatspi

CONTROL_ROLES = {
    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX,
    pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_TEXT,
    pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_SLIDER,
    pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_LINK, pyatspi.ROLE_PAGE_TAB,
    pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_MENU_ITEM,
}
# Parts of a composite control are read as the control itself.
COMPOSITE_ROLES = {pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_SPIN_BUTTON}
# Scroll bars are moved with the pointer or the wheel; they are not in the
# keyboard's way and carry no meaning of their own.
SKIPPED_ROLES = {pyatspi.ROLE_SCROLL_BAR}
VALUE_ROLES = {pyatspi.ROLE_SLIDER, pyatspi.ROLE_SPIN_BUTTON}
# Pictures that are exposed at all tell something (the status lamp).
LAMP_ROLES = {pyatspi.ROLE_IMAGE}

MARKUP = re.compile(r"<\s*/?\s*[a-zA-Z][^>]*>|&(#[0-9]+|#x[0-9a-fA-F]+|[a-zA-Z]+);")
LETTER = re.compile(r"[^\W\d_]")


def find_application(pid, seconds=30):
    end = time.time() + seconds
    while time.time() < end:
        for app in pyatspi.Registry.getDesktop(0):
            try:
                if app is not None and app.get_process_id() == pid and app.childCount > 0:
                    return app
            except Exception:
                pass
        time.sleep(0.2)
    return None


def children(node):
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield child


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def text_of(node):
    try:
        return node.queryText().getText(0, -1)
    except NotImplementedError:
        return None


def label_of(node):
    return "%s %r" % (node.getRoleName(), node.name)


def find_all(node, wanted, only_showing=True):
    found = []
    for child in children(node):
        if only_showing and not showing(child):
            continue
        if wanted(child):
            found.append(child)
        found.extend(find_all(child, wanted, only_showing))
    return found


def is_control(node):
    role = node.getRole()
    if role in SKIPPED_ROLES:
        return False
    if role in CONTROL_ROLES:
        return True
    return node.getState().contains(pyatspi.STATE_FOCUSABLE)


# Roles whose text is what they hold (a chooser's current entry sits in a
# text part of its own), not what they are for.
HOLDING_ROLES = {pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT,
                 pyatspi.ROLE_SPIN_BUTTON}


def held_texts(node):
    if node.getRole() == pyatspi.ROLE_COMBO_BOX:
        return [text_of(c) for c in children(node)]
    if node.getRole() in HOLDING_ROLES:
        return [text_of(node)] + [text_of(c) for c in children(node)]
    return []


def action_names(node):
    try:
        action = node.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


def check_tab(tab_name, root, faults):
    seen_names = {}
    for node, parts_of in walk(root):
        role = node.getRole()
        name = node.name or ""
        where = "%s tab: %s" % (tab_name, label_of(node))
        # Whatever is read out, control or not, is read without markup.
        for what, said in (("name", name), ("description", node.description or "")):
            if MARKUP.search(said):
                faults.append("%s: markup in its %s" % (where, what))
        if parts_of is not None or not is_control(node):
            if role in LAMP_ROLES:
                check_lamp(where, node, faults)
            continue
        if not name.strip():
            faults.append("%s: no name" % where)
            continue
        if not LETTER.search(name):
            faults.append("%s: the name holds no word" % where)
        if name.strip() in [t.strip() for t in held_texts(node) if t]:
            faults.append("%s: the name is only the value it holds" % where)
        if role != pyatspi.ROLE_PAGE_TAB:
            if name in seen_names:
                faults.append("%s: the same name as %s" % (where, seen_names[name]))
            seen_names[name] = label_of(node)
        if role == pyatspi.ROLE_LINK:
            if not node.getState().contains(pyatspi.STATE_FOCUSABLE):
                faults.append("%s: a link that cannot take the focus" % where)
            if "Press" not in action_names(node):
                faults.append("%s: a link without the press action" % where)
        if role in VALUE_ROLES:
            check_value(where, node, faults)


def walk(root, parts_of=None):
    for child in children(root):
        if not showing(child):
            continue
        yield child, parts_of
        inner = parts_of
        if inner is None and child.getRole() in COMPOSITE_ROLES:
            inner = child
        yield from walk(child, inner)


def check_value(where, node, faults):
    try:
        value = node.queryValue()
    except NotImplementedError:
        faults.append("%s: no value to report" % where)
        return
    low, high, now = value.minimumValue, value.maximumValue, value.currentValue
    if not low < high:
        faults.append("%s: reports the range %g..%g" % (where, low, high))
    elif not low <= now <= high:
        faults.append("%s: value %g outside its range %g..%g" % (where, now, low, high))


def check_lamp(where, node, faults):
    if not LETTER.search(node.name or ""):
        faults.append("%s: a picture without a name" % where)
    if not LETTER.search(node.description or ""):
        faults.append("%s: a picture that does not tell its state in words" % where)


def open_tab(tab):
    """Clicks the tab's button (a page tab offers no press action) and waits
    until it is the selected one."""
    box = tab.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(box.x + box.width // 2),
                    str(box.y + box.height // 2), "click", "1"], check=True)
    end = time.time() + 10
    while time.time() < end:
        if tab.getState().contains(pyatspi.STATE_SELECTED):
            break
        time.sleep(0.1)


def controls_shown(frame):
    return [(n.getRole(), n.name) for n, parts in walk(frame) if parts is None and is_control(n)]


def wait_for_tab_content(frame, before, seconds=20):
    """Waits until the opened tab's controls are on the bus: the controls
    shown differ from those of the tab before and read the same twice in a
    row. Returns what was last read."""
    end = time.time() + seconds
    last = None
    while time.time() < end:
        now = controls_shown(frame)
        if now and now != before and now == last:
            return now
        last = now
        time.sleep(0.1)
    return last


def lamp_answered(frame):
    """The status lamp tells that the device answered: its words then name
    the simulator's device type (Tarn2, in any language)."""
    for lamp in find_all(frame, lambda n: n.getRole() in LAMP_ROLES):
        if "Tarn2" in (lamp.description or ""):
            return True
    return False


def main():
    pid = int(sys.argv[-1])
    app = find_application(pid)
    if app is None:
        print("the program (pid %d) never appeared on the accessibility bus" % pid)
        return 1
    frames = [c for c in children(app) if c.getRole() == pyatspi.ROLE_FRAME]
    if not frames:
        print("the program shows no window on the accessibility bus")
        return 1
    frame = frames[0]
    # The device's first answers, so that the lamp has something to tell.
    end = time.time() + 30
    while not lamp_answered(frame):
        if time.time() > end:
            print("the status lamp never told that the device answered")
            return 1
        time.sleep(0.2)
    tabs = find_all(frame, lambda n: n.getRole() == pyatspi.ROLE_PAGE_TAB)
    if len(tabs) < 3:
        print("expected the three tabs, found %d" % len(tabs))
        return 1
    faults = []
    lamps = []
    shown = None
    for tab in tabs:
        tab_name = tab.name or "(unnamed)"
        open_tab(tab)
        # The first tab is open already: its controls are those shown.
        shown = wait_for_tab_content(frame, shown)
        before = len(faults)
        check_tab(tab_name, frame, faults)
        lamps += find_all(frame, lambda n: n.getRole() in LAMP_ROLES)
        controls = [n for n, parts in walk(frame) if parts is None and is_control(n)]
        print("%s tab: %d controls, %d faults" % (tab_name, len(controls), len(faults) - before))
    if not lamps:
        faults.append("no status lamp is exposed")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
