/*
 * Translates between the device's character protocol and the program's values, in both directions.
 * Replies are read by fixed position, counted from 0, with the content starting at 2 after a
 * two-character prefix, so lengths are tested before anything is picked out. Nothing is remembered
 * between calls: for configuration replies the caller holds the state, recordFields() turns one
 * reply into changes and mergeRecord() lays them over that state.
 */
#include "protocol.h"

#include "settingsschema.h"

#include <QCoreApplication>
#include <QDebug>
#include <QRegularExpression>

#include <limits>

namespace Protocol {

int hexAt(const QString &reply, int pos)
{
    // A position outside the reply gives -1 like any unreadable digit, so callers may read a cut
    // reply without testing its length first.
    if (pos < 0 || pos >= reply.size())
        return -1;
    const QChar c = reply.at(pos);
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return c.unicode() - '0';
    if (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        return c.unicode() - 'a' + 10;
    if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
        return c.unicode() - 'A' + 10;
    return -1;
}

QString settingText(const QVariant &value)
{
    return SettingsSchema::text(value, SettingsSchema::Type::Text);
}

QString addressesText(const QVariant &value)
{
    return SettingsSchema::text(value, SettingsSchema::Type::Addresses);
}

double leadingNumber(const QString &text, bool *ok)
{
    int i = 0;
    // The blanks a script's parseInt() skips: Qt's spaces but NEL, and the BOM.
    while (i < text.size()
           && ((text.at(i).isSpace() && text.at(i) != QChar(0x85)) || text.at(i) == QChar(0xFEFF)))
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    // A double takes a digit run of any length without integer overflow; it merely loses
    // precision. " -12ms" gives -12, while "-ms" has no digit and sets ok to false.
    double value = 0;
    int digits = 0;
    for (; i < text.size() && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'); ++i, ++digits)
        value = value * 10 + (text.at(i).unicode() - '0');
    *ok = digits > 0;
    return negative ? -value : value;
}

QString readingText(const QString &s)
{
    return readingMessage(s).text();
}

Message readingMessage(const QString &s)
{
    const Message na("main", QT_TRANSLATE_NOOP("main", "n/a"));
    if (s.size() < 3)
        return na;
    const QChar kind = s.at(2);
    if (kind == QLatin1Char('E') || kind == QLatin1Char('F'))
        return na;
    // Every other kind reads up to position 5; a cut reply shows nothing made up.
    if (s.size() < 6)
        return na;
    const QString joint = QStringLiteral(": ");
    // The value is the single character at position 5, shown as it came: "~GI001" reads "IN: 1".
    if (kind == QLatin1Char('I'))
        return Message::joined({Message("main", QT_TRANSLATE_NOOP("main", "IN")), Message::plain(s.at(5))}, joint);
    if (kind == QLatin1Char('O'))
        return Message::joined({Message("main", QT_TRANSLATE_NOOP("main", "OUT")), Message::plain(s.at(5))}, joint);
    // An optional sign and at least one digit; anything else is no reading.
    static const QRegularExpression number(QStringLiteral("^[+-]?[0-9]+"));
    // Positions 2 to 5 hold the sign and digits in tenths of a degree: "~G+235" captures "+235"
    // and shows 23.5, and "~G-05x" captures "-05" and shows -0.5.
    const QRegularExpressionMatch m = number.match(s.mid(2, 4));
    if (!m.hasMatch())
        return na;
    // Held as a double so that the division below keeps the tenth.
    const double tenths = m.captured(0).toInt();
    return Message::joined({Message("main", QT_TRANSLATE_NOOP("main", "TEMP")),
                            Message::plain(QString::number(tenths / 10) + QChar(0x2103))},
                           joint);
}

bool isRecord(const QString &reply)
{
    return reply.size() == 13 || reply.size() == 4;
}

bool isWholeRecord(const QString &reply)
{
    // The length alone is not enough: both threshold digits, at 11 and 12, must be readable too.
    return reply.size() == 13 && hexAt(reply, 11) >= 0 && hexAt(reply, 12) >= 0;
}

QVariantMap recordFields(const QString &s)
{
    QVariantMap f;
    f.insert(QStringLiteral("firstEnabled"), true);
    if (s.size() == 13) {
        QVariantList indexes;
        for (int i = 0; i < 9; ++i) {
            int v = hexAt(s, 2 + i);
            // Only the upper end is limited: F becomes 10, while -1 for an unreadable digit stays
            // as it is.
            if (i == 2 && v > 10)
                v = 10; // T3 has eleven choices
            indexes.append(v);
        }
        f.insert(QStringLiteral("indexes"), indexes);
        const int hi = hexAt(s, 11), lo = hexAt(s, 12);
        // With either digit unreadable the key is left out, so mergeRecord() keeps the earlier
        // threshold. "1E" gives 1 * 16 + 14 = 30.
        if (hi >= 0 && lo >= 0)
            f.insert(QStringLiteral("threshold"), hi * 16 + lo);
        f.insert(QStringLiteral("restEnabled"), true);
        f.insert(QStringLiteral("writeEnabled"), true);
    } else if (s.size() == 4) {
        QVariantList indexes{hexAt(s, 2), hexAt(s, 3)};
        // Filled up to nine entries, so the list has the same length for both kinds of record.
        for (int i = 2; i < 9; ++i)
            indexes.append(-1);
        f.insert(QStringLiteral("indexes"), indexes);
        f.insert(QStringLiteral("restEnabled"), false);
        f.insert(QStringLiteral("writeEnabled"), true);
    } else {
        // Any other length only turns writing off; the indexes and threshold already shown survive
        // the merge.
        f.insert(QStringLiteral("writeEnabled"), false);
    }
    return f;
}

QVariantMap mergeRecord(const QVariantMap &state, const QVariantMap &fields)
{
    QVariantMap out = state;
    // Values are replaced whole, not entry by entry: the -1 entries of a short record overwrite
    // the choices a longer one had set.
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

QString commandJournalText(const QString &cmd)
{
    if (cmd == QLatin1String("~T1")) return trMain(QT_TRANSLATE_NOOP("main", "Reset requested"));
    if (cmd == QLatin1String("~T2")) return trMain(QT_TRANSLATE_NOOP("main", "Hard reset requested"));
    if (cmd == QLatin1String("~M1")) return trMain(QT_TRANSLATE_NOOP("main", "Remote reset reqested"));
    if (cmd == QLatin1String("~M2")) return trMain(QT_TRANSLATE_NOOP("main", "Remote hard reset requested"));
    if (cmd == QLatin1String("~S1")) return trMain(QT_TRANSLATE_NOOP("main", "Requested channel 1 close"));
    if (cmd == QLatin1String("~S2")) return trMain(QT_TRANSLATE_NOOP("main", "Requested channel 2 close"));
    if (cmd == QLatin1String("~R1")) return trMain(QT_TRANSLATE_NOOP("main", "Requested channel 1 open"));
    if (cmd == QLatin1String("~R2")) return trMain(QT_TRANSLATE_NOOP("main", "Requested channel 2 open"));
    return QString();
}

int t1Index(const QString &stored)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    // An empty text, a sign or a blank in front also falls back to 5, so the result is never
    // negative.
    if (!digits.match(stored).hasMatch()) {
        qWarning().noquote() << "Stored t1" << ('"' + stored + '"') << "is not a whole number, using 5";
        return 5;
    }
    bool ok = false;
    const int n = stored.toInt(&ok, 10);
    // Only ever capped afterwards: a run of digits too long for a number is large.
    return ok ? n : std::numeric_limits<int>::max();
}

QString legacyCommand(const QString &storedT1, bool identify)
{
    // The cap keeps the index to one digit: a stored "12" is sent as "~W9" and a line feed.
    return QStringLiteral("~W") + QString::number(qMin(t1Index(storedT1), 9)) + QLatin1Char('\n')
        + (identify ? QStringLiteral("~I") : QString());
}

QString recordCommand(const QVector<int> &indexes, int threshold)
{
    QString cmd = QStringLiteral("~W");
    // Each index must take up exactly one character, or all later ones would shift: -1, 10 and 3
    // give "0A3".
    for (int d : indexes)
        cmd += (d >= 0 && d < 16) ? QString::number(d, 16).toUpper() : QStringLiteral("0");
    // Padded to two digits, so 5 goes out as "05" and 200 as "c8"; 255 is the largest value that
    // fits. A negative threshold adds nothing.
    if (threshold >= 0)
        cmd += QStringLiteral("%1").arg(threshold, 2, 16, QLatin1Char('0')).toLower();
    return cmd;
}

Identity parseIdentity(const QString &s)
{
    Identity id;
    // Version and type sit at positions 2 to 5; a cut reply identifies nothing.
    if (s.size() < 6)
        return id;
    // Valid means long enough, no more; the characters are not checked. "~I123U" gives version
    // "123", type "U" and full "123U".
    id.valid = true;
    id.version = s.mid(2, 3);
    id.type = s.mid(5, 1);
    id.full = s.mid(2, 4);
    return id;
}

} // namespace Protocol
