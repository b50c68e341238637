#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QVector>

// The settings the core uses: each key's type, default and bounds, read one
// way wherever it is read (the supervisor, the core's state, import), and the
// bounds the views' controls get from the core's state.
namespace SettingsSchema {

constexpr int PingTimeoutMin = 200;
constexpr int PingTimeoutMax = 2500;
constexpr int FailureWindowMax = 1000;
constexpr int GraceSecondsMax = 86400;
constexpr int CommandTimeoutMin = 1;
constexpr int CommandTimeoutMax = 120;
constexpr int LogSizeMin = 1;
constexpr int LogSizeMax = 1024;
constexpr int LogCountMin = 1;
constexpr int LogCountMax = 16;

enum class Type {
    Bool,
    Int,
    Text,      // a hand-written comma makes it a list, joined with ";" as always
    Addresses, // a hand-written comma makes it a list of addresses, joined with ", "
    Command,   // a command line: a hand-written comma is part of it, joined with ", "
};

struct Entry
{
    QString key; // "*" stands for one part ("commands/*/timeout")
    Type type;
    QVariant fallback;
    bool bounded = false;
    int min = 0;
    int max = 0;
    // The name the views know the value by, for its bounds; empty: none.
    QString view;
};

const QVector<Entry> &entries();
// The entry of `key`; null for a key the core does not read.
const Entry *entry(const QString &key);

// A stored value as text, read as its key's type reads it.
QString text(const QVariant &stored, Type type);
// The stored value of `key` as text; `fallback` when it is absent.
QString storedText(const QString &key, const QString &fallback = QString());
bool storedBool(const QString &key);
// The stored whole number of `key`, held to its bounds; its default when
// absent or not a number. `valid` tells whether a number was stored (or
// none at all), `within` whether it was within the bounds.
int storedInt(const QString &key, bool *valid = nullptr, bool *within = nullptr);
// `value` held to the bounds of `key` (unchanged for a key without any).
int bound(const QString &key, int value);
// For the views: their name of each bounded value -> {"min", "max"}.
QVariantMap bounds();

// Earlier versions kept a bare "url" and pinged whenever it was not the
// default; true when it was converted to ping/on and ping/url.
bool migrate();

} // namespace SettingsSchema
