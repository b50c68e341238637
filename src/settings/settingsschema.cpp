/*
 * Keeps one table of known settings and reads the store by it: entry() finds a key's row, and
 * storedBool() and storedInt() go through storedText() and fall back to the row's default, with
 * whole numbers also held to the row's bounds. bounds() hands those same limits to the views.
 * migrate() must run before anything else writes ping/url, as the presence of that key ends the
 * conversion.
 */
#include "settingsschema.h"

#include "settingsstore.h"

#include <QDebug>
#include <QRegularExpression>
#include <QStringList>

namespace SettingsSchema {

namespace {

Entry plain(const char *key, Type type, const QVariant &fallback)
{
    return Entry{QString::fromLatin1(key), type, fallback, false, 0, 0, QString()};
}

Entry ranged(const char *key, const QVariant &fallback, int min, int max, const char *view)
{
    return Entry{QString::fromLatin1(key), Type::Int, fallback, true, min, max, QString::fromLatin1(view)};
}

bool keyMatches(const QString &pattern, const QString &key)
{
    if (!pattern.contains(QLatin1Char('*')))
        return pattern == key;
    const QStringList want = pattern.split(QLatin1Char('/'));
    const QStringList have = key.split(QLatin1Char('/'));
    if (want.size() != have.size())
        return false;
    for (int i = 0; i < want.size(); ++i) {
        if (want.at(i) != QLatin1String("*") && want.at(i) != have.at(i))
            return false;
    }
    return true;
}

} // namespace

const QVector<Entry> &entries()
{
    // Built once on first use and never changed, so the pointers entry() gives out into it stay
    // valid.
    static const QVector<Entry> table{
        plain("ping/on", Type::Bool, false),
        plain("ping/url", Type::Addresses, QString()),
        // Before ping/on and ping/url; converted by migrate().
        plain("url", Type::Addresses, QStringLiteral("localhost")),
        ranged("ping/timeout", 1000, PingTimeoutMin, PingTimeoutMax, "pingTimeout"),
        plain("ping/require", Type::Text, QStringLiteral("any")),
        plain("monitoron", Type::Bool, false),
        plain("monitor", Type::Text, QString()),
        plain("monitor/owner", Type::Text, QString()),
        ranged("checks/failures", 1, 1, FailureWindowMax, "failureWindow"),
        ranged("checks/grace", 0, 0, GraceSecondsMax, "graceSeconds"),
        plain("checks/observe", Type::Bool, false),
        plain("commands/size", Type::Int, 0),
        plain("commands/*/name", Type::Text, QString()),
        plain("commands/*/command", Type::Command, QString()),
        ranged("commands/*/timeout", 10, CommandTimeoutMin, CommandTimeoutMax, "commandTimeout"),
        plain("hooks/command", Type::Command, QString()),
        plain("hooks/timeout", Type::Int, 10),
        plain("guard/resets", Type::Int, 3),
        plain("guard/hours", Type::Int, 1),
        plain("legacy", Type::Bool, false),
        plain("t1", Type::Text, QStringLiteral("5")),
        plain("port", Type::Text, QString()),
        plain("logging/enable", Type::Bool, false),
        ranged("logging/size", 64, LogSizeMin, LogSizeMax, "logging.size"),
        ranged("logging/count", 3, LogCountMin, LogCountMax, "logging.count"),
        plain("logging/network", Type::Bool, false),
        plain("logging/process", Type::Bool, false),
    };
    return table;
}

const Entry *entry(const QString &key)
{
    for (const Entry &e : entries()) {
        if (keyMatches(e.key, key))
            return &e;
    }
    return nullptr;
}

QString text(const QVariant &stored, Type type)
{
    // QSettings takes an unquoted comma in the file as a list separator, so "echo a,b" arrives as
    // two items: a Command reads as "echo a, b", a Text as "echo a;b".
    if (stored.userType() == QMetaType::QStringList) {
        const QString joint = type == Type::Addresses || type == Type::Command ? QStringLiteral(", ")
                                                                               : QStringLiteral(";");
        return stored.toStringList().join(joint);
    }
    return stored.toString();
}

QString storedText(const QString &key, const QString &fallback)
{
    const SettingsStore &settings = *SettingsStore::instance();
    // Only an absent key brings the fallback: a stored empty text is returned as it is.
    if (!settings.contains(key))
        return fallback;
    const Entry *e = entry(key);
    return text(settings.value(key), e ? e->type : Type::Text);
}

bool storedBool(const QString &key)
{
    const Entry *e = entry(key);
    const bool fallback = e && e->fallback.toBool();
    // Only the exact lower-case "true" counts; "1" or "True" read as false.
    return storedText(key, fallback ? QStringLiteral("true") : QStringLiteral("false")) == QLatin1String("true");
}

int storedInt(const QString &key, bool *valid, bool *within)
{
    const Entry *e = entry(key);
    const int fallback = e ? e->fallback.toInt() : 0;
    bool ok = true;
    int n = fallback;
    if (SettingsStore::instance()->contains(key))
        n = storedText(key).trimmed().toInt(&ok);
    // toInt() gives 0 on failure, where the default is wanted. For ping/timeout, "abc" gives 1000
    // with valid false and within true; 50 gives 200 with valid true and within false.
    if (!ok)
        n = fallback;
    const int held = bound(key, n);
    if (valid)
        *valid = ok;
    if (within)
        *within = held == n;
    return held;
}

int bound(const QString &key, int value)
{
    const Entry *e = entry(key);
    return e && e->bounded ? qBound(e->min, value, e->max) : value;
}

QVariantMap bounds()
{
    QVariantMap map;
    for (const Entry &e : entries()) {
        // The row of ping/timeout comes out as "pingTimeout" with min 200 and max 2500.
        if (e.bounded && !e.view.isEmpty())
            map.insert(e.view, QVariantMap{{QStringLiteral("min"), e.min}, {QStringLiteral("max"), e.max}});
    }
    return map;
}

bool migrate()
{
    // Passed as the fallback to tell an absent ping/url from a stored one, even an empty one.
    const QString marker = QStringLiteral("_default_compability_value_");
    if (storedText(QStringLiteral("ping/url"), marker) != marker)
        return false;
    qInfo() << "Converting old URL setting to ping/url";
    SettingsStore &settings = *SettingsStore::instance();
    const QString oldUrl = storedText(QStringLiteral("url"), QStringLiteral("localhost"));
    // A store with neither key comes here too, through the "localhost" fallback: ping/on is set to
    // false, ping/url is filled in and the result is still true.
    if (oldUrl == QLatin1String("localhost") || oldUrl.isEmpty()) {
        settings.setValue(QStringLiteral("ping/on"), false);
        settings.setValue(QStringLiteral("ping/url"), QStringLiteral("127.0.0.1"));
    } else {
        settings.setValue(QStringLiteral("ping/on"), true);
        settings.setValue(QStringLiteral("ping/url"), storedText(QStringLiteral("url"), QStringLiteral("127.0.0.1")));
    }
    // Comes after the branches because they read the old value. "ping/url" is not below "url", so
    // it survives.
    settings.remove(QStringLiteral("url"));
    // Only queues the write; reads already see the new keys.
    settings.sync();
    return true;
}

} // namespace SettingsSchema
