"""The program on Wayland: weston's headless backend, Qt's Wayland plugin, no X server. The
window must map and paint, and carry the desktop entry's name as its app id, through which the
compositor and the dock match it to its menu entry and icon. Read from the client's side of
the protocol (WAYLAND_DEBUG=1 writes each message to standard error)."""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import Checks, FakeService, Program, WestonSession, wait_until

APP_ID = "com.mendrix.Quorvel"


def painted_toplevel(log):
    """The app id and the surface of the first toplevel whose surface then got a buffer and a
    commit, or None.

    `-> xdg_wm_base@A.get_xdg_surface(new id xdg_surface@B, wl_surface@C)` ties the surface C to
    B, `-> xdg_surface@B.get_toplevel(new id xdg_toplevel@D)` makes it a window, and
    `-> wl_surface@C.attach(wl_buffer@E, ...)` then `-> wl_surface@C.commit()` show it."""
    surfaces = dict(re.findall(r"-> xdg_wm_base@\d+\.get_xdg_surface\(new id xdg_surface@(\d+), wl_surface@(\d+)\)",
                               log))
    for xdg_surface, toplevel in re.findall(r"-> xdg_surface@(\d+)\.get_toplevel\(new id xdg_toplevel@(\d+)\)", log):
        surface = surfaces.get(xdg_surface)
        app_id = re.search(r"-> xdg_toplevel@%s\.set_app_id\(\"([^\"]*)\"\)" % toplevel, log)
        attached = re.search(r"-> wl_surface@%s\.attach\(wl_buffer@\d+.*\n(?:.*\n)*?.*-> wl_surface@%s\.commit\(\)"
                             % (surface, surface), log)
        if app_id and attached:
            return app_id.group(1), surface
    return None


def buffer_scale(log, surface):
    """The scale that the client last declared for the buffers of `surface` (1 unless set)."""
    scales = re.findall(r"-> wl_surface@%s\.set_buffer_scale\((\d+)\)" % surface, log)
    return int(scales[-1]) if scales else 1


def start_on_weston(scale):
    """Starts the program on weston at `scale` and returns its protocol log and what
    painted_toplevel found in it (None if no window was painted within 30 s)."""
    with WestonSession(scale=scale) as session, FakeService() as service, \
            Program(session, service, env={"WAYLAND_DEBUG": "1"}) as program:
        def painted():
            if program.process.poll() is not None:
                raise RuntimeError("the program ended (%d):\n%s" % (program.process.returncode, program.output()[-3000:]))
            return painted_toplevel(program.output())
        try:
            toplevel = wait_until(painted, 30, "painted Wayland window")
        except TimeoutError:
            toplevel = None
        return program.output(), toplevel


def window_on_weston(checks):
    log, toplevel = start_on_weston(scale=1)
    checks.check("-> wl_display@1.get_registry" in log, "the program speaks Wayland to weston")
    checks.check(toplevel is not None, "on weston, the window maps and is painted (a buffer attached and committed)")
    app_id = toplevel[0] if toplevel else None
    checks.check(app_id == APP_ID, "its app id is %r (want the desktop entry's name, %r)" % (app_id, APP_ID))


def window_on_weston_at_200_percent(checks):
    log, toplevel = start_on_weston(scale=2)
    if checks.check(toplevel is not None, "on weston at scale 2, the window maps and is painted"):
        scale = buffer_scale(log, toplevel[1])
        checks.check(scale == 2, "its buffers are drawn at scale %d (want 2, the output's)" % scale)

if __name__ == "__main__":
    checks = Checks()
    checks.case("weston headless, QT_QPA_PLATFORM=wayland", window_on_weston)
    checks.case("weston headless at 200 %", window_on_weston_at_200_percent)
    checks.finish()
