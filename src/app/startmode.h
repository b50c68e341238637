#pragma once

#include <QString>

namespace Varnac3 {

// How this start runs: with the window, or only the supervision core.
struct StartMode
{
    bool headless = false;
    // Chosen for the user (no display), not asked for: said on stderr and in the journal.
    bool automatic = false;
    QString why;
};

// Looks at the arguments and the environment before any application object
// exists: --headless asks for it; --help, --version and --status need no
// display; and
// a window needs a display that can be reached.
StartMode chooseStartMode(int argc, char *argv[]);

// Whether a window system can be reached: the platform Qt would use, and for
// X11 and Wayland a connection to the display server's socket.
bool displayReachable(QString *why);

} // namespace Varnac3
