#pragma once

#include <QString>

namespace AppImage {

// The AppImage file this process runs from, or an empty string when it runs
// from anything else. APPIMAGE alone proves nothing: a launcher or a parent
// AppImage passes its own on to every program it starts. It counts only
// while APPDIR (the image's mount point) holds the running executable,
// compared as canonical paths, and APPIMAGE is an absolute path to a
// regular file. Needs the application object (for the executable's path).
QString runningImage();

// The program to name when this one is to be started again: the image it
// runs from, else its own executable.
QString programPath();

} // namespace AppImage
