"""A long conversation in the real window under openbox: 40 messages typed and sent one after
another, each once the reply before it is shown, then one that gets a streamed reply taller than
the view. After each, the newest bubble's bottom edge is at the bottom of the view, as the user
expects of a conversation that follows its newest message, at 100 %, 150 % and 200 %.

Measured in screenshots: the view is the light area below the header; the newest bubble is the
lowest row of a bubble's colour in it; the space below it is the column's and the row's margins,
whatever the number of messages."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import (SHOTS, Checks, FakeService, Program, XSession, activate, press_keys, screenshot, shot_path,
                     type_text, wait_until)

CONVERSATION = (0xF7, 0xF9, 0xF9)
BUBBLES = {(0x1C, 0x28, 0x33), (0x29, 0x80, 0xB9)}
MESSAGES = 40
# Room for the window at 200 %.
SCREEN = (2560, 1800)
# After these messages, a screenshot and its check (by the 5th, the bubbles are taller than the
# view at every scale); the others are only sent and answered.
CHECKED_AFTER = {5, 10, 20, 40}
# The margins of the column and of a bubble's row, at 1x, with room for the rounding of a scale.
MARGINS_AT_1X = 30


def conversation_view(shot):
    """The conversation's rectangle (left, top, right, bottom, exclusive): the light area in the
    window's middle, found from its left margin, which no bubble covers."""
    middle = shot.height // 2
    left = next(x for x in range(shot.width) if shot.pixel(x, middle) == CONVERSATION)
    top = bottom = middle
    while top > 0 and shot.pixel(left + 2, top - 1) == CONVERSATION:
        top -= 1
    while bottom < shot.height and shot.pixel(left + 2, bottom) == CONVERSATION:
        bottom += 1
    return left, top, shot.width - left, bottom


def space_below_newest_bubble(shot):
    """The rows of the view below the lowest pixel of a bubble's colour, or None for no bubble."""
    left, top, right, bottom = conversation_view(shot)
    for y in range(bottom - 1, top - 1, -1):
        if any(shot.pixel(x, y) in BUBBLES for x in range(left, right, 2)):
            return bottom - 1 - y
    return None


class Conversation:
    """The program's window and its output, through which each reply is seen to arrive."""

    def __init__(self, session, program, window):
        self.session, self.program, self.window = session, program, window
        self.sent = 0

    def send(self, text):
        type_text(self.session, text)
        press_keys(self.session, "ctrl+Return")
        self.sent += 1
        wait_until(lambda: self.program.output().count("Assistant response: ") >= self.sent, 30,
                   "reply to message %d" % self.sent)

    def check_newest_at_bottom(self, checks, name, scale):
        # The reply's bubble is laid out and painted on the next passes of the event loop.
        time.sleep(0.5)
        shot = screenshot(self.session, self.window, shot_path("%s-%d" % (name, self.sent)))
        below = space_below_newest_bubble(shot)
        limit = round(MARGINS_AT_1X * scale)
        checks.check(below is not None and below <= limit,
                     "%s: after %d messages, %s px of view below the newest bubble (want at most %d)"
                     % (name, self.sent, below, limit))


def long_conversation(checks, name, dpi, scale):
    env = {"OPENAI_MODEL": "gpt-test"}
    with XSession(*SCREEN, resources="Xft.dpi: %d\n" % dpi) as session, FakeService("quick") as service, \
            Program(session, service, env=env) as program:
        window = program.find_window()
        activate(session, window)
        conversation = Conversation(session, program, window)
        for number in range(1, MESSAGES + 1):
            conversation.send("Message %d" % number)
            if number in CHECKED_AFTER:
                conversation.check_newest_at_bottom(checks, name, scale)
        conversation.send("longue réponse, s'il vous plaît")
        conversation.check_newest_at_bottom(checks, name + " streamed reply taller than the view", scale)


if __name__ == "__main__":
    os.makedirs(SHOTS, exist_ok=True)
    checks = Checks()
    for dpi, scale in ((96, 1.0), (144, 1.5), (192, 2.0)):
        name = "long-conversation-%d%%" % round(scale * 100)
        checks.case(name, lambda checks, dpi=dpi, scale=scale, name=name: long_conversation(checks, name, dpi, scale))
    checks.finish()
