/*
 * Opens, reads and replaces regular files with plain POSIX calls. Reading goes through
 * openRegular(), which judges the opened descriptor; writeAtomically() takes its own way through a
 * temporary file, a sync and a rename. Failures come back as English text, and nothing is shared
 * between calls but one locale object.
 */
#include "safefile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SafeFile {

QString errnoText(int error)
{
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t(0));
    return QString::fromLocal8Bit(c ? ::strerror_l(error, c) : std::strerror(error));
}

int openRegular(const QString &path, int flags, mode_t mode, QString *error, int *errnoOut, struct stat *info)
{
    const auto fail = [error, errnoOut](int code, const QString &why) {
        if (error)
            *error = why;
        if (errnoOut)
            *errnoOut = code;
        return -1;
    };
    const QByteArray name = QFile::encodeName(path);
    int fd;
    do {
        // O_NONBLOCK lets the open of a FIFO for reading return at once instead of waiting for a
        // writer, and O_NOCTTY keeps a terminal from becoming the controlling one.
        fd = ::open(name.constData(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int code = errno;
        if (code == ELOOP && (flags & O_NOFOLLOW))
            return fail(code, QStringLiteral("it is a symbolic link, not a regular file"));
        // A FIFO opened for writing without a reader.
        if (code == ENXIO)
            return fail(code, QStringLiteral("it is not a regular file"));
        return fail(code, errnoText(code));
    }
    struct stat st;
    // Asked of the descriptor, not of the name, so the file checked is the file opened even if the
    // name is moved meanwhile.
    if (::fstat(fd, &st) != 0) {
        const int code = errno;
        ::close(fd);
        return fail(code, errnoText(code));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(EINVAL, S_ISDIR(st.st_mode) ? QStringLiteral("it is a folder, not a regular file")
                                                : QStringLiteral("it is not a regular file"));
    }
    // A regular file never waits anyway; the caller's reads and writes are
    // the usual blocking ones.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (errnoOut)
        *errnoOut = 0;
    if (info)
        *info = st;
    return fd;
}

bool readRegular(const QString &path, qint64 limit, QByteArray *data, QString *error, bool *missing)
{
    if (missing)
        *missing = false;
    int code = 0;
    const int fd = openRegular(path, O_RDONLY, 0, error, &code);
    if (fd < 0) {
        if (missing)
            *missing = code == ENOENT;
        return false;
    }
    QByteArray out;
    // One byte more than allowed tells a file that is too long.
    out.resize(int(limit) + 1);
    qsizetype got = 0;
    bool ok = true;
    // A read may return less than asked, so it goes on until the end of the file or a full buffer.
    // With a limit of 100 the buffer holds 101 bytes: a file of 100 ends with `got` at 100 and
    // passes, a longer one fills it to 101 and is refused.
    while (got < out.size()) {
        const ssize_t n = ::read(fd, out.data() + got, size_t(out.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            if (error)
                *error = errnoText(errno);
            ok = false;
            break;
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    if (ok && got > limit) {
        if (error)
            *error = QStringLiteral("it is larger than %1 bytes").arg(limit);
        ok = false;
    }
    if (!ok)
        return false;
    // `*data` is assigned on this path alone, so a failed read leaves the caller's bytes as they
    // were.
    out.truncate(int(got));
    *data = out;
    return true;
}

QString writeAtomically(const QString &path, const QByteArray &data, mode_t mode)
{
    const QFileInfo info(path);
    const QString dir = info.absolutePath();
    const QByteArray target = QFile::encodeName(path);
    // In the same folder, because rename() cannot cross file systems. "/a/b.txt" is first written
    // as "/a/.b.txt." plus twelve random characters.
    const QByteArray stem = QFile::encodeName(dir + QStringLiteral("/.") + info.fileName() + QLatin1Char('.'));
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = stem;
        for (int i = 0; i < 12; ++i)
            temporary += letters[QRandomGenerator::system()->bounded(int(sizeof(letters) - 1))];
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            return errnoText(errno);
    }
    if (fd < 0)
        return errnoText(EEXIST);

    int error = 0;
    // The mode given to open() is cut by the umask; this one is not.
    if (::fchmod(fd, mode) != 0)
        error = errno;
    for (qsizetype done = 0; !error && done < data.size();) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno != EINTR)
            error = errno;
        else if (n > 0)
            done += n;
    }
    // On disk before it takes the name: a crash or a reset must not leave an
    // empty file behind.
    if (!error && ::fsync(fd) != 0)
        error = errno;
    // close() can report a write error that the earlier calls did not; the first error is the one
    // kept.
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error && ::rename(temporary.constData(), target.constData()) != 0)
        error = errno;
    // Until the rename succeeds the old file is untouched, so removing the temporary one is enough
    // to undo the attempt.
    if (error) {
        ::unlink(temporary.constData());
        return errnoText(error);
    }
    // And the new name on disk too.
    const int dirFd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return QStringLiteral("written, but the folder cannot be synced: %1").arg(errnoText(errno));
    // EINVAL is what a file system that cannot sync folders answers, and is let pass.
    if (::fsync(dirFd) != 0 && errno != EINVAL)
        error = errno;
    ::close(dirFd);
    if (error)
        return QStringLiteral("written, but the folder cannot be synced: %1").arg(errnoText(error));
    return QString();
}

} // namespace SafeFile
