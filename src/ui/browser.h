#pragma once

class QUrl;

// Opens `url` in the user's default browser. Where the desktop's own opener (xdg-open) is there,
// it is started with an environment built for it: no key, and none of the settings this program
// made for itself alone. Elsewhere the system opens it (on Windows, the shell).
void open_in_browser(const QUrl& url);
