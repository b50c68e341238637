#include "settingsfile.h"
#include "settingsschema.h"
#include "settingsstore.h"

#include <QDebug>
#include <QFile>
#include "safefile.h"
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QUrl>

namespace {

// Far more than any settings file of ours; a file this large is not one.
constexpr qint64 kImportLimit = 4 * 1024 * 1024;

// The file dialog hands over file URLs; a plain path is taken as it is.
QString localPath(const QString &file)
{
    const QUrl url(file);
    if (url.isLocalFile())
        return url.toLocalFile();
    if (url.scheme().isEmpty())
        return file;
    return QString();
}

// QSettings reads almost anything as INI: it skips lines it cannot use and
// turns binary data into odd keys. A file is taken only when it is text and
// every line (with quoted and backslash-continued values joined the way
// QSettings joins them) is blank, a comment, a section header or key=value.
bool looksLikeIni(const QByteArray &data)
{
    if (data.contains('\0'))
        return false;
    const int n = data.size();
    auto endOfLine = [&](int i) {
        while (i < n && data.at(i) != '\n' && data.at(i) != '\r')
            ++i;
        return i;
    };
    int i = 0;
    while (i < n) {
        while (i < n && QChar::isSpace(uchar(data.at(i))))
            ++i;
        if (i >= n)
            break;
        const char first = data.at(i);
        if (first == ';' || first == '#') {
            i = endOfLine(i);
            continue;
        }
        bool inQuotes = false;
        bool hasEquals = false;
        while (i < n) {
            const char ch = data.at(i);
            if ((ch == '\n' || ch == '\r') && !inQuotes)
                break;
            if (ch == ';' && !inQuotes) {
                i = endOfLine(i);
                break;
            }
            if (ch == '\\') {
                i += 2;
                if (i < n && ((data.at(i - 1) == '\r' && data.at(i) == '\n')
                              || (data.at(i - 1) == '\n' && data.at(i) == '\r')))
                    ++i;
                continue;
            }
            if (ch == '"')
                inQuotes = !inQuotes;
            else if (ch == '=' && !inQuotes)
                hasEquals = true;
            ++i;
        }
        if (first != '[' && !hasEquals)
            return false;
    }
    return true;
}


} // namespace

namespace SettingsFile {

bool exportTo(const QString &file)
{
    SettingsStore *const m_store = SettingsStore::instance();
    QString path = localPath(file);
    if (path.isEmpty()) {
        qWarning() << "Cannot export settings to " << file << ": not a local file";
        return false;
    }
    if (!path.endsWith(QLatin1String(".ini"), Qt::CaseInsensitive))
        path += QLatin1String(".ini");

    QSettings ini(path, QSettings::IniFormat);
    const QStringList keys = m_store->allKeys();
    for (const QString &key : keys)
        ini.setValue(key, m_store->value(key));
    ini.sync();
    // The file is written whole through a temporary one beside it: a folder
    // or file that cannot be written leaves nothing, and must be told.
    if (ini.status() != QSettings::NoError) {
        qWarning() << "Cannot export settings to " << path << ": " << ini.status();
        return false;
    }
    return true;
}

bool importFrom(const QString &file)
{
    SettingsStore *const m_store = SettingsStore::instance();
    const QString path = localPath(file);
    const char *reason = nullptr;
    if (path.isEmpty())
        reason = "not a local file";
    else if (!QFileInfo::exists(path))
        reason = "file not found";
    if (reason) {
        qWarning() << "Cannot import settings from " << file << ": " << reason;
        return false;
    }

    // Not blocking on a FIFO or a device chosen by mistake.
    QByteArray content;
    QString unreadable;
    if (!SafeFile::readRegular(path, kImportLimit, &content, &unreadable)) {
        qWarning() << "Cannot import settings from " << file << ": " << qPrintable(unreadable);
        return false;
    }
    if (!looksLikeIni(content)) {
        qWarning() << "Cannot import settings from " << file << ": " << QSettings::FormatError;
        return false;
    }

    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        qWarning() << "Cannot import settings from " << file << ": " << ini.status();
        return false;
    }

    QVariantMap before;
    const QStringList ownKeys = m_store->allKeys();
    for (const QString &key : ownKeys)
        before.insert(key, m_store->value(key));

    const QStringList keys = ini.allKeys();
    for (const QString &key : keys) {
        QVariant value = ini.value(key);
        // A number out of its bounds is held to them, and said: the core
        // would use the bound anyway, and the file should say what is used.
        const SettingsSchema::Entry *entry = SettingsSchema::entry(key);
        bool ok = false;
        const int n = entry && entry->bounded ? SettingsSchema::text(value, entry->type).trimmed().toInt(&ok) : 0;
        if (ok && (n < entry->min || n > entry->max)) {
            const int held = qBound(entry->min, n, entry->max);
            qWarning().noquote() << QStringLiteral("Imported %1=%2 is not from %3 to %4, using %5")
                                        .arg(key).arg(n).arg(entry->min).arg(entry->max).arg(held);
            value = held;
        }
        m_store->setValue(key, value);
    }
    m_store->sync();
    // The user waits for the outcome of an import: it is known only once written.
    m_store->waitWritten();

    // Reporting success here would make the window close the program, and the
    // imported values would be gone at the next start. Put the old values
    // back so that the running program and the file agree.
    if (m_store->status() == QSettings::AccessError) {
        m_store->remove(QString());
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            m_store->setValue(it.key(), it.value());
        qWarning() << "Cannot import settings into " << m_store->fileName() << ": " << m_store->status();
        return false;
    }
    return true;
}

} // namespace SettingsFile
