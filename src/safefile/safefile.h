#pragma once

#include <QByteArray>
#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

// Files the program reads, appends to or replaces, opened so that nothing
// found at their names can block it or be written through: a FIFO, a device
// or a socket is refused without waiting for a peer, and a replacement is
// made beside the old file and renamed over it.
//
// Texts are plain English, for the journal and stderr.
namespace SafeFile {

// strerror in English, whatever the user's locale.
QString errnoText(int error);

// Opens `path` with `flags` (O_RDONLY, or O_WRONLY | O_APPEND | O_CREAT ...)
// without blocking, then makes sure it is a regular file and gives back a
// descriptor that blocks as usual. -1 when it cannot be had: `error` then
// says why ("it is not a regular file", ...) and `errnoOut` holds the errno
// (ENOENT for a missing file). O_CLOEXEC, O_NOCTTY and O_NONBLOCK are added.
// `info`, when given, receives what fstat found.
int openRegular(const QString &path, int flags, mode_t mode = 0600, QString *error = nullptr,
                int *errnoOut = nullptr, struct stat *info = nullptr);

// The whole of a regular file of at most `limit` bytes. False with `error`
// set when it cannot be read; `missing` tells a file that is not there.
bool readRegular(const QString &path, qint64 limit, QByteArray *data, QString *error = nullptr,
                 bool *missing = nullptr);

// Replaces `path` with `data`: written under a random name in the same
// folder that nobody can have prepared (no link followed), synced, renamed
// over whatever holds the name and the folder synced. `mode` is set whatever
// the umask. Returns why it failed, empty once it is done.
QString writeAtomically(const QString &path, const QByteArray &data, mode_t mode);

} // namespace SafeFile
