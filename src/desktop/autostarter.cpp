#include "autostarter.h"

#include "appimage.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QVector>

namespace {

const char kEntryName[] = "Drumvale-Varnac3.desktop";
const char kIconName[] = "varnac3.png";
const char kIconResource[] = ":/varnac3.png";

// All-or-nothing: the old file stays as it was unless the new one is complete.
bool writeAtomically(const QString &path, const QByteArray &data, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    if (file.write(data) != data.size() || !file.commit()) {
        *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

} // namespace

AutoStarter::AutoStarter(QObject *parent)
    : QObject(parent)
{
}

QString AutoStarter::programPath()
{
    return AppImage::programPath();
}

QString AutoStarter::autostartDir()
{
    // Always under the home folder: this is where log-in sessions look,
    // whatever XDG_CONFIG_HOME says for this process.
    return QDir::homePath() + QStringLiteral("/.config/autostart");
}

QString AutoStarter::entryPath()
{
    return autostartDir() + QLatin1Char('/') + QLatin1String(kEntryName);
}

QString AutoStarter::iconPath()
{
    return autostartDir() + QLatin1Char('/') + QLatin1String(kIconName);
}

QString AutoStarter::execValue(const QString &rawPath)
{
    // A bare % starts a field code that the launcher replaces.
    QString path = rawPath;
    path.replace(QLatin1Char('%'), QLatin1String("%%"));

    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool needsQuotes = false;
    for (const QChar c : path) {
        if (reserved.contains(c)) {
            needsQuotes = true;
            break;
        }
    }
    if (!needsQuotes)
        return path;

    // Two layers, as desktop entries define them: the Exec quoting escapes
    // ", `, $ and backslash inside the quotes; then the value is escaped as
    // every string value is (backslash doubled, control characters named).
    QString quoted;
    quoted.reserve(path.size() + 8);
    quoted += QLatin1Char('"');
    for (const QChar c : path) {
        switch (c.unicode()) {
        case '"':
        case '`':
        case '$':
        case '\\':
            quoted += QLatin1Char('\\');
            break;
        default:
            break;
        }
        quoted += c;
    }
    quoted += QLatin1Char('"');

    QString value;
    value.reserve(quoted.size() + 8);
    for (const QChar c : quoted) {
        switch (c.unicode()) {
        case '\\': value += QLatin1String("\\\\"); break;
        case '\n': value += QLatin1String("\\n"); break;
        case '\t': value += QLatin1String("\\t"); break;
        case '\r': value += QLatin1String("\\r"); break;
        default: value += c;
        }
    }
    return value;
}

// What the launcher makes of the field codes in a program path: %% is a
// literal %, and any other code names no file at log-in, so it goes.
static QString expandFieldCodes(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('%')) {
            out += text.at(i);
            continue;
        }
        if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('%'))
            out += QLatin1Char('%');
        ++i;
    }
    return out;
}

QString AutoStarter::unquotedExecValue(const QString &value)
{
    if (value.size() < 2 || !value.startsWith(QLatin1Char('"')) || !value.endsWith(QLatin1Char('"')))
        return expandFieldCodes(value);

    // Undo the string escapes first, then the quoting.
    QString quoted;
    quoted.reserve(value.size());
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('\\') && i + 1 < value.size()) {
            const QChar next = value.at(++i);
            switch (next.unicode()) {
            case 'n': quoted += QLatin1Char('\n'); break;
            case 't': quoted += QLatin1Char('\t'); break;
            case 'r': quoted += QLatin1Char('\r'); break;
            case 's': quoted += QLatin1Char(' '); break;
            default: quoted += next; break;
            }
            continue;
        }
        quoted += c;
    }

    QString path;
    path.reserve(quoted.size());
    const int end = quoted.size() - 1;
    for (int i = 1; i < end; ++i) {
        const QChar c = quoted.at(i);
        if (c == QLatin1Char('\\') && i + 1 < end) {
            const QChar next = quoted.at(i + 1);
            if (next == QLatin1Char('"') || next == QLatin1Char('`') || next == QLatin1Char('$')
                || next == QLatin1Char('\\')) {
                path += next;
                ++i;
                continue;
            }
        }
        path += c;
    }
    return expandFieldCodes(path);
}

bool AutoStarter::autostartSet() const
{
    return QFile::exists(entryPath());
}

void AutoStarter::setAutostart(bool on)
{
    const QString path = programPath();

    if (!on) {
        QFile::remove(entryPath());
        // The icon goes with the entry it was copied for; one the user put in
        // its place is the user's and stays.
        QFile icon(iconPath());
        QFile original{QLatin1String(kIconResource)};
        if (icon.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly)
            && icon.readAll() == original.readAll()) {
            icon.close();
            QFile::remove(iconPath());
        }
        return;
    }

    if (!QDir().mkpath(autostartDir()))
        return;
    // Written through a temporary file and renamed into place on commit, so a
    // failed write leaves the previous entry intact instead of a truncated one.
    QSaveFile file(entryPath());
    if (!file.open(QIODevice::WriteOnly))
        return;

    // QFile::copy never overwrites, which keeps an icon the user replaced.
    if (QFile::copy(QLatin1String(kIconResource), iconPath())) {
        // Files copied out of the resources are read-only; the user owns this one.
        QFile::setPermissions(iconPath(), QFile::ReadOwner | QFile::WriteOwner
                                              | QFile::ReadGroup | QFile::ReadOther);
    }

    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=USB Varnacle\n")
        + QStringLiteral("Exec=") + execValue(path) + QLatin1Char('\n')
        + QStringLiteral("Icon=") + iconPath() + QLatin1Char('\n')
        + QStringLiteral("Categories=System;Monitor;\n");
    file.write(entry.toUtf8());
    if (!file.commit())
        qWarning() << "Cannot write to desktop file:" << file.errorString();
}

void AutoStarter::checkAutostart()
{
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Desktop entry" << file.fileName() << "does not exist ("
                   << file.exists() << ") or cannot open:"
                   << file.errorString();
        return;
    }
    const QByteArray text = file.readAll();
    file.close();

    // Every "Exec=" up to and including the next line feed; an "Exec=" with no
    // line feed after it is not a match. The scan works on the bytes so that
    // everything outside those lines is written back exactly as it was, even
    // where it is not valid UTF-8.
    struct Span { int start; int valueStart; int end; };
    QVector<Span> matches;
    static const QByteArray key("Exec=");
    for (int from = 0;;) {
        const int start = text.indexOf(key, from);
        if (start < 0)
            break;
        const int newline = text.indexOf('\n', start + key.size());
        if (newline < 0)
            break;
        matches.append({start, start + key.size(), newline + 1});
        from = newline + 1;
    }
    if (matches.isEmpty())
        return;

    const QString path = programPath();
    const Span &first = matches.first();
    const QString current = QString::fromUtf8(text.mid(first.valueStart, first.end - 1 - first.valueStart));
    if (unquotedExecValue(current) == path)
        return;

    qWarning() << "Application moved -> fixed autostart entry";

    const QByteArray replacement = "Exec=" + execValue(path).toUtf8() + '\n';
    QByteArray fixed;
    fixed.reserve(text.size() + replacement.size());
    int copied = 0;
    for (const Span &m : qAsConst(matches)) {
        fixed += text.mid(copied, m.start - copied);
        fixed += replacement;
        copied = m.end;
    }
    fixed += text.mid(copied);

    QString error;
    if (!writeAtomically(entryPath(), fixed, &error))
        qWarning() << "Cannot write to desktop file:" << error;
}
