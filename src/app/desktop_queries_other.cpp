#include "desktop_queries.h"

// Systems other than Linux have neither X resources nor Wayland compositors to ask.

// The scale comes from the system itself there (on Windows, the monitor's), never from an X
// server, even when DISPLAY is set (under Wine): nothing to make up for.
bool desktop::x_server_publishes_dpi()
{
    return true;
}

bool desktop::wayland_compositor_draws_frames()
{
    return false;
}
