"""What a blind user hears of the program through Orca, driven by real X key events.

The cases: Tab round the main window with each name spoken; Ctrl+Return sends; the reply, and a
refusal, are spoken whole and once, with the start of the work, and nothing moves the focus;
Return in the support form's "Nom" moves on and sends nothing; the whole form by keyboard; a
streamed reply cut short is spoken once, with its marker. Each utterance heard is printed as a
"said:" line.
"""

import json
import time

import desktop
import screen_reader

# Orca cannot keep up with xdotool's own pace while it listens to every key: keys go slower.
KEY_DELAY_MS = 120
MAIN_WINDOW_ROUND = ["Envoyer", "Contacter le support", "Rechercher une mise à jour", "Conversation",
                     "Votre message"]
WORK_STARTED = "notification Zelmo réfléchit…"


def type_slowly(session, text):
    desktop.xdotool(session, "type", "--delay", KEY_DELAY_MS, "--", text, seconds=30 + len(text))
    # The last keys reach the program after Orca has seen them.
    time.sleep(1.5)


def print_said(said):
    for text in said:
        print("said: %r" % text, flush=True)


def tab_round(checks, session, reader):
    for name in MAIN_WINDOW_ROUND:
        mark = reader.mark()
        desktop.press_keys(session, "Tab")
        heard = reader.wait_for_utterance(lambda text: name in text, 15, since=mark)
        print_said([heard])
        checks.check(True, "Tab: %r spoken" % name)


def reply_of(program, marker, seconds=30):
    """The reply that the program's trace shows for the message containing `marker`."""
    def find():
        for line in program.output().splitlines():
            if line.startswith("Assistant response: ") and marker in line:
                return line[len("Assistant response: "):].replace("\\n", "\n")
        return None
    return desktop.wait_until(find, seconds, "reply to %r" % marker)


def send_and_listen(checks, session, reader, program, message, marker):
    """Types `message`, sends it with Ctrl+Return and returns what Orca said until the reply
    had been spoken and a few quiet seconds passed."""
    type_slowly(session, message)
    mark = reader.mark()
    desktop.press_keys(session, "ctrl+Return")
    reply = reply_of(program, marker)
    checks.check(True, "Ctrl+Return sent %r" % message)
    reader.wait_for_utterance(lambda text: text == "notification " + reply, 20, since=mark)
    said = reader.quiet_for(3, mark)
    print_said(said)
    return reply, said


def reply_is_spoken(checks, session, reader, program):
    reply, said = send_and_listen(checks, session, reader, program, "Bonjour Zelmo", "« Bonjour Zelmo »")
    # Whole (both of its lines) and once, after the start of the work, and nothing else: the
    # focus did not move.
    checks.check(said == [WORK_STARTED, "notification " + reply], "the reply, whole, once: %r" % said)


def refusal_is_spoken(checks, session, reader, program):
    reply, said = send_and_listen(checks, session, reader, program, "Refuse ceci", "Refus : ")
    checks.check(reply.startswith("Refus : "), "the reply is a refusal: %r" % reply)
    checks.check(said == [WORK_STARTED, "notification " + reply], "the refusal, whole, once: %r" % said)


def cut_reply_is_spoken(checks, session, reader, program):
    reply, said = send_and_listen(checks, session, reader, program, "Tronque ceci", "« Tronque ceci »")
    checks.check(reply.endswith("[réponse tronquée : limite de longueur]"), "the reply is cut: %r" % reply)
    checks.check(said == [WORK_STARTED, "notification " + reply],
                 "the streamed reply, whole with its marker, once: %r" % said)


def open_support_form(session, reader, program):
    """From the input field: Tab twice to the support icon, Space; the form is heard."""
    mark = reader.mark()
    desktop.press_keys(session, "Tab", "Tab")
    reader.wait_for_utterance(lambda text: "Contacter le support" in text, 15, since=mark)
    mark = reader.mark()
    desktop.press_keys(session, "space")
    program.find_window("Support")
    reader.wait_for_utterance(lambda text: "Nom" in text, 15, since=mark)
    time.sleep(1)
    print_said(reader.said_since(mark))


def return_in_name_moves_on(checks, session, reader, service, program):
    open_support_form(session, reader, program)
    type_slowly(session, "Jean")
    mark = reader.mark()
    desktop.press_keys(session, "Return")
    heard = reader.wait_for_utterance(lambda text: "Email" in text, 15, since=mark)
    print_said([heard])
    checks.check(True, "Return in \"Nom\": the focus moved on to \"Email\"")
    time.sleep(2)
    checks.check(service.support_requests() == [], "Return in \"Nom\" sent nothing: %r" % service.support_requests())
    checks.check("Support message" not in program.output(), "no outcome line: nothing was sent")


def support_form_by_keyboard(checks, session, reader, service, program):
    """Goes on from "Email", where the previous case left the focus."""
    type_slowly(session, "jean@exemple.fr")
    mark = reader.mark()
    desktop.press_keys(session, "Return")
    heard = reader.wait_for_utterance(lambda text: "Message" in text, 15, since=mark)
    print_said([heard])
    checks.check(True, "Return in \"Email\": the focus moved on to \"Message\"")
    type_slowly(session, "Bonjour")
    desktop.press_keys(session, "Return")  # a new line in the message
    type_slowly(session, "Merci")
    desktop.press_keys(session, "ctrl+Return")
    bodies = desktop.wait_until(service.support_requests, 15, "support request")
    checks.check([json.loads(body) for body in bodies] ==
                 [{"value1": "Jean", "value2": "jean@exemple.fr", "value3": "Bonjour\nMerci"}],
                 "Ctrl+Return sent the whole form: %r" % bodies)
    desktop.wait_until(lambda: "Support message sent successfully" in program.output(), 15, "outcome line")
    checks.check(True, "the outcome line: Support message sent successfully")


def main():
    checks = desktop.Checks()
    with desktop.XSession() as session, screen_reader.ScreenReader(session) as reader, \
            desktop.FakeService() as service:
        with desktop.Program(session, service, env=reader.program_env) as program:
            desktop.activate(session, program.find_window())
            print_said([reader.wait_for_utterance(lambda text: "Votre message" in text, 30)])
            checks.case("Tab goes round the main window, each name spoken",
                        lambda c: tab_round(c, session, reader))
            checks.case("Ctrl+Return sends, and the reply is spoken whole, once",
                        lambda c: reply_is_spoken(c, session, reader, program))
            checks.case("A refusal is spoken whole, once",
                        lambda c: refusal_is_spoken(c, session, reader, program))
            checks.case("Return in \"Nom\" moves on and sends nothing",
                        lambda c: return_in_name_moves_on(c, session, reader, service, program))
            checks.case("The support form by keyboard",
                        lambda c: support_form_by_keyboard(c, session, reader, service, program))
        # The Responses protocol streams the reply; the fake model stops one at its length limit.
        mark = reader.mark()
        with desktop.Program(session, service, env=dict(reader.program_env, OPENAI_MODEL="demo")) as program:
            desktop.activate(session, program.find_window())
            reader.wait_for_utterance(lambda text: "Votre message" in text, 30, since=mark)
            checks.case("A streamed reply cut short is spoken once, with its marker",
                        lambda c: cut_reply_is_spoken(c, session, reader, program))
    checks.finish()


if __name__ == "__main__":
    main()
