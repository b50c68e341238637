#pragma once

#include "message.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QVector>

// What the watchdog's replies mean and how commands are spelt: plain
// functions, so that every case can be tried without a device.
namespace Protocol {

// One hexadecimal digit of a reply at `pos`, or -1 (no selection) when it is not one.
int hexAt(const QString &reply, int pos);

// A stored setting as text, as the settings the documents use read it: a value
// that reads as a list (a hand-edited one with commas) is joined with ";".
QString settingText(const QVariant &value);
// A stored list of addresses as one text: an unquoted comma written by hand
// makes the INI file's value a list, whose parts are still separate addresses.
QString addressesText(const QVariant &value);

// The whole number a stored text starts with, read as the ping time-out has
// always been restored: leading blanks, a sign, digits, and whatever follows
// ignored. `ok` is false when no digit comes.
double leadingNumber(const QString &text, bool *ok);

// "TEMP: 23.5℃", "IN: 1", "OUT: 0", or "n/a" for a "~G" reply.
QString readingText(const QString &reply);
Message readingMessage(const QString &reply);

// Configuration replies ("~F..."): 13 characters set every timer, 4 only
// the first two (a single-channel device).
bool isRecord(const QString &reply);
// A record that also carries the threshold: the records before it no longer matter.
bool isWholeRecord(const QString &reply);

// What one configuration reply sets on the Settings tab. Keys present are the
// ones the reply sets: "indexes" (a list of 9 chooser indexes, -1 for none),
// "threshold", "firstEnabled", "restEnabled", "writeEnabled".
QVariantMap recordFields(const QString &reply);
// `fields` put over `state`: the tab as it shows after the reply.
QVariantMap mergeRecord(const QVariantMap &state, const QVariantMap &fields);

// The journal line of a command the user gave; empty for commands that get none.
QString commandJournalText(const QString &command);

// The stored T1 index ("t1") as a number; 5 (with a warning) when it is not a
// plain whole number.
int t1Index(const QString &stored);
// Older devices take T1 alone: "~W", one digit (capped at 9), a line feed,
// and with `identify` an identification request in the same write.
QString legacyCommand(const QString &storedT1, bool identify);

// The configuration write: "~W", one upper-case hex digit per chooser (anything
// outside 0..15 goes out as "0", keeping the fixed layout), and with
// `threshold` >= 0 two lower-case hex digits of it. `indexes` holds 2 or 9 values.
QString recordCommand(const QVector<int> &indexes, int threshold);

// The reply's identity: version (3 characters) and type letter, when the reply
// is long enough to carry them.
struct Identity {
    bool valid = false;
    QString version; // "123"
    QString type;    // "U", "L", or another letter
    QString full;    // "123U"
};
Identity parseIdentity(const QString &reply);

} // namespace Protocol
