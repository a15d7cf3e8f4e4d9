"""What a screen reader sees of a running Quorvel, read from the accessibility bus (AT-SPI).

Prints the accessibility tree of the main window; sends one message through the input field and
the "Envoyer" button, as a screen reader would, and prints the notices that follow until the reply
is announced; then opens the support form through the support icon's Press action and prints the
form's tree. Run by scripts/a11y-tree, which starts the program and the buses.
"""

import sys
import time

import pyatspi
from gi.repository import GLib

APPLICATION = "quorvel"
STATES = ("focusable", "focused", "showing", "busy")


def find(root, role, name, seconds=15):
    """The first object under `root` with this role name and accessible name, waiting for it."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        found = pyatspi.findDescendant(root, lambda o: o is not None and o.getRoleName() == role and o.name == name)
        if found is not None:
            return found
        time.sleep(0.2)
    sys.exit("no %s named %r" % (role, name))


def application(seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == APPLICATION:
                return app
        time.sleep(0.5)
    sys.exit("no application named %r on the accessibility bus" % APPLICATION)


def action_names(obj):
    try:
        action = obj.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


def describe(obj):
    # libatspi keeps the states it was told of, and Qt 5 reports only some changes: ask afresh.
    obj.clearCache()
    text = "%s %r" % (obj.getRoleName(), obj.name)
    if obj.description:
        text += " description=%r" % obj.description
    if action_names(obj):
        text += " actions=%s" % action_names(obj)
    state = obj.getState()
    flags = [s for s in STATES if state.contains(getattr(pyatspi, "STATE_" + s.upper()))]
    if flags:
        text += " [%s]" % ",".join(flags)
    return text


def print_tree(obj, depth=0):
    print("  " * depth + describe(obj))
    for child in obj:
        if child is not None:
            print_tree(child, depth + 1)


def press(obj):
    """Runs the Press action and returns how long the call took, in seconds."""
    action = obj.queryAction()
    started = time.time()
    action.doAction(action_names(obj).index("Press"))
    return time.time() - started


def is_reply_notice(event):
    """The notice of a new reply: its bubble's text joins its container."""
    return event.type.startswith("object:children-changed:add") and event.any_data.description == "Zelmo"


def send_and_listen(app, message, seconds=20):
    """Sends `message` as a screen reader user would and prints the notices until the reply's;
    returns the announced reply, if any."""
    field = find(app, "text", "Votre message")
    field.queryEditableText().setTextContents(message)
    announced = []

    def on_event(event):
        try:
            if event.host_application is None or event.host_application.name != APPLICATION:
                return
            line = "  %s (%d) from %s" % (event.type, event.detail1, describe(event.source))
            if event.type.startswith("object:children-changed"):
                line += ", child: " + describe(event.any_data)
            print(line)
        except Exception:  # an object gone meanwhile
            return
        if is_reply_notice(event):
            announced.append(event.any_data.name)
            pyatspi.Registry.stop()

    kinds = ["object:property-change:accessible-name", "object:state-changed:showing", "object:state-changed:busy",
             "object:children-changed"]
    pyatspi.Registry.registerEventListener(on_event, *kinds)
    GLib.timeout_add_seconds(seconds, lambda: pyatspi.Registry.stop() or False)
    print("Press on 'Envoyer' took %.3f s" % press(find(app, "push button", "Envoyer")))
    pyatspi.Registry.start()
    pyatspi.Registry.deregisterEventListener(on_event, *kinds)
    return announced


def check_controls(app):
    """The controls that a screen reader user needs are there, named, and pressable."""
    for name in ("Contacter le support", "Rechercher une mise à jour", "Envoyer"):
        if "Press" not in action_names(find(app, "push button", name)):
            sys.exit("the button %r has no Press action" % name)
    find(app, "text", "Votre message")


def main():
    app = application()
    print("== Main window")
    print_tree(app)
    check_controls(app)
    print("\n== Notices after sending a message")
    if not send_and_listen(app, "Bonjour Zelmo"):
        sys.exit("the reply was not announced")
    print("\n== The conversation after the reply")
    print_tree(find(app, "filler", "Conversation"))
    print("\n== Support form, opened through the icon's Press action")
    print("Press on 'Contacter le support' took %.3f s" % press(find(app, "push button", "Contacter le support")))
    print_tree(find(app, "dialog", "Support"))
    print("\nEvery check passed.")


main()
