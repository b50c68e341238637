#pragma once

#include <QString>

// The settings written to, and read from, a file of the user's choice. The
// file is named by a path or a local file URL.
namespace SettingsFile {

// Every setting into an INI file (".ini" added when missing). False, with a
// warning, when the file could not be written.
bool exportTo(const QString &file);
// Every setting of an INI file into the store, written through. False, with
// a warning and the store as it was, when the file is not one or the
// settings cannot be written.
bool importFrom(const QString &file);

} // namespace SettingsFile
