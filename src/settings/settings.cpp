#include "settings.h"
#include "settingsstore.h"

#include <QColor>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QUrl>

namespace {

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

QVariant convert(const QString &value, const QString &type)
{
    if (type == QLatin1String("int")) {
        bool ok = false;
        const int v = value.toInt(&ok);
        return ok ? v : 0;
    }
    if (type == QLatin1String("int_kb") || type == QLatin1String("int_mb")) {
        bool ok = false;
        const uint v = value.toUInt(&ok);
        const qulonglong unit = type == QLatin1String("int_kb") ? 1024ULL : 1048576ULL;
        return QVariant::fromValue<qulonglong>(ok ? qulonglong(v) * unit : 0ULL);
    }
    if (type == QLatin1String("bool"))
        return value.toLower() == QLatin1String("true");
    if (type == QLatin1String("color")) {
        QColor c;
        c.setNamedColor(value);
        return c;
    }
    if (type == QLatin1String("double")) {
        bool ok = false;
        const double v = value.toDouble(&ok);   // always "." as decimal point
        return ok ? v : 0.0;
    }
    if (type == QLatin1String("stringlist"))
        return value.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    return value;
}

QString toText(const QVariant &v)
{
    switch (v.userType()) {
    case QMetaType::QStringList:
        return v.toStringList().join(QLatin1Char(';'));
    case QMetaType::QColor: {
        const QColor c = v.value<QColor>();
        if (!c.isValid())
            return QString();
        return c.name(c.alpha() == 255 ? QColor::HexRgb : QColor::HexArgb);
    }
    default:
        return v.toString();
    }
}

} // namespace

Settings::Settings(QObject *parent)
    : QObject(parent)
    , m_store(SettingsStore::instance())
{
}

QString Settings::read(QString key, QString defaultValue)
{
    if (!m_store->contains(key))
        return defaultValue;
    return toText(m_store->value(key));
}

QString Settings::read(QString key)
{
    return read(key, QString());
}

void Settings::write(QString key, QString value, QString type)
{
    m_store->setValue(key, convert(value, type));
    flush();
}

void Settings::write(QString key, QString value)
{
    write(key, value, QStringLiteral("string"));
}

bool Settings::hasKey(QString key)
{
    return m_store->contains(key);
}

void Settings::reset(QString key)
{
    m_store->setValue(key, QVariant());
}

void Settings::remove(QString key)
{
    // An empty key (or only slashes) would address the whole store.
    if (key.split(QLatin1Char('/'), Qt::SkipEmptyParts).isEmpty()) {
        qWarning() << "Settings: refusing to remove an empty key" << key;
        return;
    }
    m_store->remove(key);
}

void Settings::flush()
{
    // The store's writer says so when the file cannot be written.
    m_store->sync();
}

bool Settings::exportSettings(QString file)
{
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

bool Settings::importSettings(QString file)
{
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

    QFile source(path);
    if (source.open(QIODevice::ReadOnly) && !looksLikeIni(source.readAll())) {
        qWarning() << "Cannot import settings from " << file << ": " << QSettings::FormatError;
        return false;
    }
    source.close();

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
    for (const QString &key : keys)
        m_store->setValue(key, ini.value(key));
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
