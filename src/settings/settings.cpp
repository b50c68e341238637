/*
 * Gives text-only callers a typed store: write() turns text into a QVariant by its type hint
 * through convert(), and read() brings it back through toText(). Every instance shares the one
 * SettingsStore, whose in-memory copy answers reads at once while its writer thread brings changes
 * to the file. Import and export go to SettingsFile, which works on that same store.
 */
#include "settings.h"
#include "settingsfile.h"
#include "settingsstore.h"

#include <QColor>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QUrl>



namespace {

// A number that does not parse becomes 0, and an unknown type hint leaves the value as text.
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
        // Multiplied in 64 bits: "4096" as int_mb is 4294967296, one more than a 32-bit uint
        // holds.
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
    // Empty parts are dropped: "a;;b" is stored as two items and reads back as "a;b".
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
        // Opaque red reads as "#ff0000", half-transparent red as "#80ff0000".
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
    // The key stays, with an invalid value: hasKey() remains true and read() returns empty text,
    // not the caller's default.
    m_store->setValue(key, QVariant());
}

void Settings::remove(QString key)
{
    // An empty key (or only slashes) would address the whole store.
    if (key.split(QLatin1Char('/'), Qt::SkipEmptyParts).isEmpty()) {
        qWarning() << "Settings: refusing to remove an empty key" << key;
        return;
    }
    // Takes the keys below it too: "ping" also removes "ping/on".
    m_store->remove(key);
}

void Settings::flush()
{
    // The store's writer says so when the file cannot be written.
    m_store->sync();
}

bool Settings::exportSettings(QString file)
{
    return SettingsFile::exportTo(file);
}

bool Settings::importSettings(QString file)
{
    return SettingsFile::importFrom(file);
}
