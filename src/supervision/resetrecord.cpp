/*
 * Keeps a small JSON record on disk that outlives a machine reset: the reason a keep-alive is
 * being withheld, and the times of earlier resets. While the program runs, recordWithheld() and
 * clearWithheld() rewrite the whole file from the history held in memory, which ensureLoaded()
 * fetches first if nothing has read it yet. At the next start atStart() compares the boot id
 * stored with the pending reason to the current one; a difference turns the reason into a counted
 * reset. Every read checks owner, permissions, size and content, and a record that fails is
 * refused as a whole and replaced by an empty history. guardTripped() then judges only the history
 * in memory.
 */
#include "resetrecord.h"
#include "safefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Only marked for translation here; resetMessage() passes it on with the same context "main", and
// the two must match for the translation to be found.
const char *const sentence =
    QT_TRANSLATE_NOOP("main", "The machine was restarted after the keep-alive had been withheld since %1: %2");

using SafeFile::errnoText;

// Others who may write where the record is could plant a history that trips
// the reset-loop guard, or a reason for a restart.
QString untrustedOwner(const struct stat &st, const QString &what)
{
    // The effective user counts, since that is whose rights the file access uses. An empty result
    // means no objection, so callers test the text itself.
    if (st.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to another user (uid %2)").arg(what).arg(st.st_uid);
    // One write bit for group or others is enough: mode 0664 is refused, 0644 passes.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("%1 can be written by other users").arg(what);
    return QString();
}

// Long texts are cut so that a record never outgrows what the next start reads.
QString bounded(const QString &text, int limit)
{
    // The limit counts UTF-16 units, not bytes, so the encoded text may take more room in the file
    // than the number suggests.
    return text.size() > limit ? text.left(limit) : text;
}

QString isoUtc(const QDateTime &t)
{
    // Written in UTC, so a changed time zone or daylight saving between two runs does not shift
    // the history.
    return t.toUTC().toString(Qt::ISODateWithMs);
}

bool parseTime(const QJsonValue &v, QDateTime *t)
{
    if (!v.isString())
        return false;
    *t = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
    // On failure the target has already been overwritten, so a caller must not use it after false.
    if (!t->isValid())
        return false;
    *t = t->toUTC();
    return true;
}

bool parseCount(const QJsonValue &v, int *n)
{
    // JSON has only one number type and Qt hands it out as a double, which holds every int
    // exactly.
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    // Phrased as a negated range so that NaN fails as well. 3 and 3.0 pass; -1, 3.5 and 2147483648
    // are refused before the cast, which would be undefined for a value outside int.
    if (!(d >= 0 && d <= INT_MAX) || std::floor(d) != d)
        return false;
    *n = int(d);
    return true;
}

// Creates what is missing of `dir`, each new folder private to the user.
void makePrivateDirs(const QString &dir)
{
    const QStringList parts = QDir::cleanPath(dir).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path;
    for (const QString &part : parts) {
        path += QLatin1Char('/') + part;
        const QByteArray p = QFile::encodeName(path);
        // The umask can take bits away from the mode given to mkdir, so chmod sets exactly 0700. A
        // folder that exists makes mkdir fail and keeps its mode; other failures are passed over
        // here and show up when the record is written.
        if (::mkdir(p.constData(), 0700) == 0)
            ::chmod(p.constData(), 0700);
    }
}

} // namespace

QString ResetRecord::defaultPath()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative value is to be ignored, as the base directory rules say.
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    const QString dir = base + QStringLiteral("/Halberk/Varnacle3");
    // This is the constructor's default argument, so creating a ResetRecord without a path already
    // touches the disk.
    makePrivateDirs(dir);
    return dir + QStringLiteral("/reset-record.json");
}

QString ResetRecord::currentBootId()
{
    QFile f(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    // The kernel makes a new id at each boot and keeps it until the next. Files under /proc report
    // no useful size, hence the fixed upper bound for the read.
    return QString::fromLatin1(f.read(128)).trimmed();
}

ResetRecord::ResetRecord(const QString &path)
    : m_path(path)
{
}

QString ResetRecord::untrustedFolder() const
{
    // stat() follows links, so a linked folder is judged by the owner and mode of its target.
    const QString dir = QFileInfo(m_path).absolutePath();
    struct stat st;
    // A folder that is missing or is none is the open's to say.
    if (::stat(QFile::encodeName(dir).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return QString();
    return untrustedOwner(st, QStringLiteral("its folder %1").arg(dir));
}

ResetRecord::Read ResetRecord::read(Contents *contents, QString *problem) const
{
    const QString folderProblem = untrustedFolder();
    if (!folderProblem.isEmpty()) {
        *problem = folderProblem;
        // Kept apart from Bad because refuse() must not rename anything in a folder that others
        // control.
        return Read::Untrusted;
    }
    // Non-blocking, so that a FIFO planted in its place cannot hold the start.
    struct stat st;
    int code = 0;
    // O_NOFOLLOW makes a symbolic link in the record's place fail with ELOOP. Owner and size are
    // later taken from `st`, not from a second look at the path, which could by then name another
    // file.
    const int fd = SafeFile::openRegular(m_path, O_RDONLY | O_NOFOLLOW, 0, problem, &code, &st);
    if (fd < 0) {
        // No record is the normal state before the first withholding, so it is no problem to
        // report.
        if (code == ENOENT) {
            problem->clear();
            return Read::Missing;
        }
        if (code != ELOOP && code != EINVAL)
            *problem = QStringLiteral("it cannot be read: %1").arg(*problem);
        return Read::Bad;
    }
    QByteArray data;
    // From here to the close, `problem` doubles as the failure flag. This needs callers to pass it
    // in empty, as ensureLoaded() and atStart() do.
    if (const QString owner = untrustedOwner(st, QStringLiteral("it")); !owner.isEmpty()) {
        *problem = owner;
    } else if (st.st_size > sizeLimit) {
        *problem = QStringLiteral("it is larger than %1 KiB (%2 bytes)").arg(sizeLimit / 1024).arg(st.st_size);
    } else {
        // One byte more than allowed tells a file that grew meanwhile.
        data.resize(int(sizeLimit) + 1);
        qsizetype got = 0;
        // read() may return less than asked for, so it is repeated until the buffer is full or the
        // file ends. An interrupted call is simply tried again.
        while (got < data.size()) {
            const ssize_t n = ::read(fd, data.data() + got, size_t(data.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                *problem = QStringLiteral("it cannot be read: %1").arg(errnoText(errno));
                break;
            }
            if (n == 0)
                break;
            got += n;
        }
        data.truncate(int(got));
        // With a limit of 65536 the buffer holds 65537 bytes; only a file that grew after its size
        // was taken can fill it.
        if (problem->isEmpty() && got > sizeLimit)
            *problem = QStringLiteral("it is larger than %1 KiB").arg(sizeLimit / 1024);
    }
    ::close(fd);
    if (!problem->isEmpty())
        return Read::Bad;

    if (data.trimmed().isEmpty()) {
        *problem = QStringLiteral("it is empty");
        return Read::Bad;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *problem = QStringLiteral("it is not valid JSON (%1 at byte %2)").arg(parseError.errorString()).arg(parseError.offset);
        return Read::Bad;
    }
    if (!doc.isObject()) {
        *problem = QStringLiteral("it is not a JSON object");
        return Read::Bad;
    }
    const QJsonObject o = doc.object();
    // Once this is used, `contents` may be half filled; callers look at it only after Good.
    const auto bad = [problem](const QString &what) {
        *problem = what;
        return Read::Bad;
    };

    int version = 0;
    if (!parseCount(o.value(QLatin1String("version")), &version))
        return bad(QStringLiteral("\"version\" is missing or not a whole number"));
    // Checked before the other keys, so that a record laid out differently is set aside instead of
    // being misread.
    if (version != 1)
        return bad(QStringLiteral("it has version %1, which this program does not know").arg(version));

    const QJsonValue pending = o.value(QLatin1String("pending"));
    if (pending.isObject()) {
        const QJsonObject p = pending.toObject();
        Withholding &w = contents->withholding;
        const QJsonValue check = p.value(QLatin1String("check"));
        const QJsonValue detail = p.value(QLatin1String("detail"));
        const QJsonValue bootId = p.value(QLatin1String("bootId"));
        if (!check.isString() || !detail.isString() || !bootId.isString())
            return bad(QStringLiteral("\"pending\" lacks the texts \"check\", \"detail\" or \"bootId\""));
        if (!parseTime(p.value(QLatin1String("since")), &w.since))
            return bad(QStringLiteral("\"pending\" has no valid ISO-8601 time \"since\""));
        if (!parseCount(p.value(QLatin1String("t1Seconds")), &w.t1Seconds))
            return bad(QStringLiteral("\"pending\" has no whole number \"t1Seconds\""));
        w.check = check.toString();
        w.detail = detail.toString();
        w.bootId = bootId.toString();
        // Set last, when each field of the pending reason has been accepted.
        contents->pending = true;
    } else if (!pending.isNull()) {
        // Covers a missing key too: null is written for "nothing pending".
        return bad(QStringLiteral("\"pending\" is missing or neither an object nor null"));
    }

    const QJsonValue resets = o.value(QLatin1String("resets"));
    if (!resets.isArray())
        return bad(QStringLiteral("\"resets\" is missing or not a list"));
    // One unreadable entry refuses the record: a history with silent gaps would make the guard
    // count too few resets.
    for (const QJsonValue &v : resets.toArray()) {
        QDateTime t;
        if (!parseTime(v, &t))
            return bad(QStringLiteral("\"resets\" holds something other than ISO-8601 times"));
        contents->resets.append(t);
    }
    // The order in the file is not relied on. Sorted oldest first, the surplus can be dropped from
    // the front: of 66 entries the two oldest go.
    std::stable_sort(contents->resets.begin(), contents->resets.end());
    while (contents->resets.size() > historyLimit)
        contents->resets.removeFirst();

    if (!parseCount(o.value(QLatin1String("resetsTotal")), &contents->total))
        return bad(QStringLiteral("\"resetsTotal\" is missing or not a whole number"));
    // Compared with the list as it stands in the file, before trimming. The total may exceed the
    // list, since old entries drop out of it, but it can never be below it.
    if (contents->total < resets.toArray().size())
        return bad(QStringLiteral("\"resetsTotal\" is smaller than the number of resets listed"));
    return Read::Good;
}

// Moves the refused record out of the way under a name not yet taken, so
// that it can be looked at later. Returns the new name, or empty with the
// errno in `error`.
QString ResetRecord::setAside(int *error) const
{
    const QByteArray from = QFile::encodeName(m_path);
    // Tries .corrupt, then .corrupt.2 up to .corrupt.9. rename() would replace an existing file
    // without a word, so a name is looked up first; lstat() also sees a link that leads nowhere.
    // With all nine taken the result is EEXIST.
    for (int i = 1; i <= 9; ++i) {
        const QString aside = m_path + QStringLiteral(".corrupt") + (i > 1 ? QStringLiteral(".%1").arg(i) : QString());
        const QByteArray to = QFile::encodeName(aside);
        struct stat st;
        if (::lstat(to.constData(), &st) == 0)
            continue;
        if (::rename(from.constData(), to.constData()) == 0)
            return aside;
        *error = errno;
        return QString();
    }
    *error = EEXIST;
    return QString();
}

// `problem` goes in as the bare reason and comes out as the full sentence. The three texts are
// filled in by a single arg() call, so a percent sign in the path or the reason is not taken for a
// placeholder.
void ResetRecord::refuse(QString *problem, bool inItsFolder)
{
    QString where = QStringLiteral("left as it is");
    if (inItsFolder) {
        int error = 0;
        const QString aside = setAside(&error);
        where = aside.isEmpty() ? QStringLiteral("left as it is (%1)").arg(errnoText(error))
                                : QStringLiteral("moved aside to %1").arg(aside);
    }
    *problem = QStringLiteral("The reset record %1 was refused: %2; %3. The program starts with a fresh record.")
                   .arg(m_path, *problem, where);
    // Counts as loaded, so that the next write starts from the empty history and does not read the
    // refused file again.
    m_loaded = true;
    m_resets.clear();
    m_total = 0;
}

// A write before any start reading keeps the history all the same; a record
// refused here is said in a warning, and the write goes on.
void ResetRecord::ensureLoaded()
{
    // Once memory holds the history it is the authority, and the file is not read again before a
    // write.
    if (m_loaded)
        return;
    Contents c;
    QString problem;
    const Read r = read(&c, &problem);
    switch (r) {
    case Read::Missing:
        m_loaded = true;
        break;
    case Read::Good:
        m_loaded = true;
        // A pending reason in the file is dropped on purpose: the caller is about to write its
        // own, or none.
        m_resets = c.resets;
        m_total = c.total;
        break;
    case Read::Bad:
    case Read::Untrusted:
        refuse(&problem, r == Read::Bad);
        qWarning("%s", qPrintable(problem));
        break;
    }
}

bool ResetRecord::write(const Contents &contents, QString *error)
{
    QJsonObject o;
    o.insert(QStringLiteral("version"), 1);
    if (contents.pending) {
        const Withholding &w = contents.withholding;
        QJsonObject p;
        p.insert(QStringLiteral("check"), bounded(w.check, 256));
        p.insert(QStringLiteral("detail"), bounded(w.detail, 2048));
        // An invalid time would make read() refuse the whole record at the next start, so the
        // present time stands in. A negative T1 becomes 0 for the same reason.
        p.insert(QStringLiteral("since"), isoUtc(w.since.isValid() ? w.since : QDateTime::currentDateTime()));
        p.insert(QStringLiteral("t1Seconds"), qMax(0, w.t1Seconds));
        p.insert(QStringLiteral("bootId"), bounded(w.bootId, 128));
        o.insert(QStringLiteral("pending"), p);
    } else {
        o.insert(QStringLiteral("pending"), QJsonValue::Null);
    }
    QJsonArray resets;
    for (const QDateTime &t : contents.resets)
        resets.append(isoUtc(t));
    o.insert(QStringLiteral("resets"), resets);
    o.insert(QStringLiteral("resetsTotal"), contents.total);
    const QByteArray text = QJsonDocument(o).toJson(QJsonDocument::Indented);

    // `error` may be null, as the header's default arguments allow.
    const auto fail = [this, error](const QString &why) {
        if (error)
            *error = QStringLiteral("Cannot write the reset record %1: %2").arg(m_path, why);
        return false;
    };

    // Nothing goes where others may write: they could swap it before the
    // next start reads it.
    const QString folderProblem = untrustedFolder();
    if (!folderProblem.isEmpty())
        return fail(folderProblem);
    // Made beside the old record under a name nobody can have prepared, and
    // replaces whatever holds the name - a planted link included - by
    // rename, never by writing through it.
    const QString why = SafeFile::writeAtomically(m_path, text, 0600);
    if (!why.isEmpty())
        return fail(why);
    return true;
}

bool ResetRecord::recordWithheld(const Withholding &w, QString *error)
{
    // Must come before the history is copied; otherwise the write would replace the resets on disk
    // with an empty list.
    ensureLoaded();
    Contents c;
    c.pending = true;
    c.withholding = w;
    c.resets = m_resets;
    c.total = m_total;
    return write(c, error);
}

bool ResetRecord::clearWithheld(QString *error)
{
    ensureLoaded();
    // `pending` starts out false, which is what removes the reason. The file is written even if
    // none was pending.
    Contents c;
    c.resets = m_resets;
    c.total = m_total;
    return write(c, error);
}

ResetRecord::StartResult ResetRecord::atStart(const QString &bootId, const QDateTime &now)
{
    StartResult result;
    Contents c;
    QString problem;
    // Reads the file even when a history is already loaded, and replaces what is in memory.
    const Read r = read(&c, &problem);
    switch (r) {
    case Read::Missing:
        m_loaded = true;
        m_resets.clear();
        m_total = 0;
        return result;
    case Read::Bad:
    case Read::Untrusted:
        refuse(&problem, r == Read::Bad);
        result.finding = Finding::Refused;
        result.problem = problem;
        return result;
    case Read::Good:
        break;
    }
    m_loaded = true;
    // Nothing changes in this case, so nothing is written.
    if (!c.pending) {
        m_resets = c.resets;
        m_total = c.total;
        return result;
    }
    result.withholding = c.withholding;
    // The same boot id means that only the program was restarted. Two empty ids, when the id could
    // not be read either time, also count as the same boot.
    if (c.withholding.bootId == bootId) {
        result.finding = Finding::NotReset;
    } else {
        result.finding = Finding::Reset;
        // The exact moment of the reset is unknown, so the time of this start is entered. Two
        // earlier resets with a total of 2 become three entries and a total of 3.
        c.resets.append(now.toUTC());
        std::stable_sort(c.resets.begin(), c.resets.end());
        while (c.resets.size() > historyLimit)
            c.resets.removeFirst();
        // The total stops at INT_MAX; going past it would overflow.
        if (c.total < INT_MAX)
            ++c.total;
    }
    // Cleared before writing, so that the following start does not count the same reset again. If
    // the write fails, the finding still stands and `problem` says why.
    c.pending = false;
    m_resets = c.resets;
    m_total = c.total;
    write(c, &result.problem);
    return result;
}

bool ResetRecord::guardTripped(int resets, int hours, const QDateTime &now) const
{
    if (resets <= 0 || hours <= 0)
        return false;
    // Widened before multiplying: 600000 hours are 2160000000 seconds, more than an int holds.
    const QDateTime from = now.addSecs(-qint64(hours) * 3600);
    // Resets "in the future" (the clock was set back) count: a loop must not
    // hide behind a clock change.
    const auto within = std::count_if(m_resets.cbegin(), m_resets.cend(),
                                      [&from](const QDateTime &t) { return t >= from; });
    // With a limit of 3 in 24 hours, resets 25, 23 and 3 hours ago give two within the window and
    // do not trip it; one more does.
    return within >= resets;
}

QString ResetRecord::resetSentence(const Withholding &w)
{
    return resetMessage(w).text();
}

Message ResetRecord::resetMessage(const Withholding &w)
{
    // Stored in UTC but shown in local time, and with the date only when it was not today.
    const QDateTime local = w.since.toLocalTime();
    const QString when = local.date() == QDate::currentDate()
        ? local.toString(QStringLiteral("HH:mm"))
        : local.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    // The detail is the fuller text; the name of the check stands in when there is none.
    const QString why = w.detail.isEmpty() ? w.check : w.detail;
    return Message("main", sentence).arg(when, why);
}
