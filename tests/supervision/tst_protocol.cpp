// The watchdog's replies and commands as plain functions: readings, records,
// identities, the configuration and legacy writes, the command journal, and
// how stored settings are read.

#include "messagecollector.h"
#include "devicemodel.h"
#include "multiping.h"
#include "protocol.h"

#include <QtTest>

#include <cmath>
#include <limits>

namespace {

// Fills up the nine places of a record after the two that a short record carries: {5, 3} and these
// make nine, with -1 for a place that has no selection.
const QVariantList none7{-1, -1, -1, -1, -1, -1, -1};

// What a configuration reply sets; `threshold` < 0 and an invalid `rest`
// leave those keys out.
QVariantMap fields(const QVariantList &indexes, int threshold, const QVariant &rest, bool write)
{
    // Keys are left out, not set to a null value, because comparing two QVariantMaps also compares
    // which keys they hold. A reply without a readable threshold must therefore give no
    // `threshold` key at all.
    QVariantMap f;
    f.insert(QStringLiteral("firstEnabled"), true);
    if (!indexes.isEmpty())
        f.insert(QStringLiteral("indexes"), indexes);
    if (threshold >= 0)
        f.insert(QStringLiteral("threshold"), threshold);
    if (rest.isValid())
        f.insert(QStringLiteral("restEnabled"), rest);
    f.insert(QStringLiteral("writeEnabled"), write);
    return f;
}

// What remains when the reply is not a record: the first control enabled, writing disabled, and no
// indexes, threshold or `restEnabled` that could pass for something the box had said.
QVariantMap unknownRecord()
{
    return fields({}, -1, QVariant(), false);
}

} // namespace

// The functions under test take text or values and return text or values, so no device is needed.
// The rows pin exact replies and commands, down to the case of the hexadecimal digits; a changed
// row means a changed exchange with the box.
class tst_Protocol : public QObject
{
    Q_OBJECT

private slots:
    void readingText_data();
    void readingText();
    void recordFields_data();
    void recordFields();
    void recordCommand_data();
    void recordCommand();
    void legacyCommand_data();
    void legacyCommand();
    void commandJournalText_data();
    void commandJournalText();
    void identity_data();
    void identity();
    void leadingNumber_data();
    void leadingNumber();
    void settingText_data();
    void settingText();
    void addressesText_data();
    void addressesText();
};

void tst_Protocol::readingText_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("text");

    // One character, the degree sign and the C together, not a degree sign followed by a letter.
    const QString deg = QStringLiteral("\u2103");
    // Four characters after `~G` hold the temperature in tenths of a degree: 0235 is 235 tenths,
    // shown as 23.5. A zero tenth is dropped, so 0230 is shown as 23.
    QTest::newRow("temperature") << "~G0235" << "TEMP: 23.5" + deg;
    QTest::newRow("whole degrees") << "~G0230" << "TEMP: 23" + deg;
    QTest::newRow("below ten") << "~G0005" << "TEMP: 0.5" + deg;
    // The minus takes one of the four places: -050 is -50 tenths, shown as -5.
    QTest::newRow("negative") << "~G-050" << "TEMP: -5" + deg;
    QTest::newRow("negative tenths") << "~G-055" << "TEMP: -5.5" + deg;
    // The sign must not survive a zero, or the text would read "-0".
    QTest::newRow("negative zero") << "~G-000" << "TEMP: 0" + deg;
    QTest::newRow("highest") << "~G9999" << "TEMP: 999.9" + deg;
    QTest::newRow("lowest") << "~G-999" << "TEMP: -99.9" + deg;
    // Reading stops at the first character that is no digit: 12 tenths, shown as 1.2. What follows
    // the `x` is not picked up again.
    QTest::newRow("digits stop early") << "~G12x4" << "TEMP: 1.2" + deg;
    // The carriage return is the fifth character after `~G`, outside the field of four, so it
    // changes nothing.
    QTest::newRow("carriage return kept") << "~G0235\r" << "TEMP: 23.5" + deg;
    QTest::newRow("input") << "~GI001" << "IN: 1";
    // The state stands in the third place after the `I`; the two characters before it are passed
    // over, whatever they are.
    QTest::newRow("input with filler and CR") << "~GIab0\r" << "IN: 0";
    QTest::newRow("output") << "~GO..1" << "OUT: 1";
    QTest::newRow("off") << "~GE" << "n/a";
    QTest::newRow("fault") << "~GF123" << "n/a";
    QTest::newRow("bare") << "~G" << "n/a";
    QTest::newRow("tilde alone") << "~" << "n/a";
    // With one character after the `I` there is no third place to read. The 1 must not be taken
    // for the state.
    QTest::newRow("input cut") << "~GI1" << "n/a";
    QTest::newRow("temperature cut") << "~G02" << "n/a";
    QTest::newRow("input cut by CR") << "~GI\r" << "n/a";
    QTest::newRow("zero degrees") << "~G0000" << "TEMP: 0" + deg;
    QTest::newRow("plus sign") << "~G+235" << "TEMP: 23.5" + deg;
    QTest::newRow("no digit") << "~G----" << "n/a";
    // A digit has to follow the sign directly. In `-x12` none does, so the reply has no
    // temperature, unlike `12x4`, which had two digits before it broke off.
    QTest::newRow("sign and no digit") << "~G-x12" << "n/a";
    QTest::newRow("blanks") << "~G    " << "n/a";
    // Four characters fill the field, so the length alone would pass; the missing digit is what
    // refuses it.
    QTest::newRow("carriage returns") << "~G\r\r\r\r" << "n/a";
}

void tst_Protocol::readingText()
{
    QFETCH(QString, reply);
    QFETCH(QString, text);
    QCOMPARE(Protocol::readingText(reply), text);
}

void tst_Protocol::recordFields_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("record");
    QTest::addColumn<bool>("whole");
    QTest::addColumn<QVariantMap>("fields");

    // The nine hexadecimal digits of C35AF24F3, one for each place: C is 12, A is 10 and F is 15.
    // The two digits left at the end of the reply, 3c, are the threshold: 3 × 16 + 12 = 60.
    const QVariantList c35{12, 3, 5, 10, 15, 2, 4, 15, 3};
    QTest::newRow("full record") << "~FC35AF24F33c" << true << true << fields(c35, 60, true, true);
    QTest::newRow("full record, either case") << "~Fc35af24f33C" << true << true << fields(c35, 60, true, true);
    // The third place is held to 10: C would be 12, and F in the next row 15. Other places keep
    // such values, as the 12 and the 15s in `c35` show.
    QTest::newRow("T3 above ten") << "~F53C5512033c" << true << true
                                  << fields({5, 3, 10, 5, 5, 1, 2, 0, 3}, 60, true, true);
    QTest::newRow("T3 at fifteen") << "~F53F5512033c" << true << true
                                   << fields({5, 3, 10, 5, 5, 1, 2, 0, 3}, 60, true, true);
    // The reading does not limit the threshold: ff comes back as 255, and 00 as 0, which differs
    // from having no threshold.
    QTest::newRow("threshold above the box") << "~F535551203ff" << true << true
                                             << fields({5, 3, 5, 5, 5, 1, 2, 0, 3}, 255, true, true);
    QTest::newRow("threshold zero") << "~F53555120300" << true << true
                                    << fields({5, 3, 5, 5, 5, 1, 2, 0, 3}, 0, true, true);
    // An unreadable digit costs only its own place, which becomes -1. The digits after it keep
    // their positions, and the record still counts as whole.
    QTest::newRow("not a digit") << "~F5G55512033c" << true << true
                                 << fields({5, -1, 5, 5, 5, 1, 2, 0, 3}, 60, true, true);
    QTest::newRow("T3 not a digit") << "~F53x5512033c" << true << true
                                    << fields({5, 3, -1, 5, 5, 1, 2, 0, 3}, 60, true, true);
    // The length makes it a record, but G1 is no hexadecimal pair, so there is no `threshold` key
    // and the record is not whole. `restEnabled` stays true, as the nine places were there.
    QTest::newRow("no threshold") << "~F535551203G1" << true << false
                                  << fields({5, 3, 5, 5, 5, 1, 2, 0, 3}, -1, true, true);
    // Both halves of the pair must be digits; the leading 3 alone is not taken as a threshold of
    // 3.
    QTest::newRow("threshold half a digit") << "~F5355512033 " << true << false
                                            << fields({5, 3, 5, 5, 5, 1, 2, 0, 3}, -1, true, true);
    // Two digits make a short record: the other seven places have no selection and `restEnabled`
    // is false, yet writing is allowed.
    QTest::newRow("short record") << "~F53" << true << false << fields(QVariantList{5, 3} + none7, -1, false, true);
    QTest::newRow("short record, bad digit") << "~F5z" << true << false
                                             << fields(QVariantList{5, -1} + none7, -1, false, true);
    // Length decides whether a reply is a record: two or eleven characters after `~F`. The
    // carriage return makes twelve, so nothing is read, where readingText lets the same character
    // pass.
    QTest::newRow("full record and CR") << "~FC35AF24F33c\r" << false << false << unknownRecord();
    QTest::newRow("short record and CR") << "~F53\r" << false << false << unknownRecord();
    QTest::newRow("cut record") << "~FC35AF" << false << false << unknownRecord();
    QTest::newRow("bare") << "~F" << false << false << unknownRecord();
}

void tst_Protocol::recordFields()
{
    QFETCH(QString, reply);
    QFETCH(bool, record);
    QFETCH(bool, whole);
    QFETCH(QVariantMap, fields);
    QCOMPARE(Protocol::isRecord(reply), record);
    QCOMPARE(Protocol::isWholeRecord(reply), whole);
    QCOMPARE(Protocol::recordFields(reply), fields);
}

void tst_Protocol::recordCommand_data()
{
    QTest::addColumn<QVariantList>("indexes");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<QString>("command");

    // The way back from the full record above: the same nine values and 60 give the same digits.
    // Places are written in upper case and the threshold in lower case, hence C35AF24F3 and then
    // 3c.
    QTest::newRow("whole record") << QVariantList{12, 3, 5, 10, 15, 2, 4, 15, 3} << 60 << "~WC35AF24F33c";
    // A negative threshold is not written. With two values this gives the short form.
    QTest::newRow("short record, no threshold") << QVariantList{5, 3} << -1 << "~W53";
    QTest::newRow("ten and fifteen upper case") << QVariantList{10, 15, 0, 0, 0, 0, 0, 0, 0} << 0 << "~WAF000000000";
    // A place has one digit, so 16 and -1 cannot be written and both become 0. The threshold 125
    // is 7 × 16 + 13, written 7d.
    QTest::newRow("sixteen and no selection as 0") << QVariantList{16, -1, 5, 5, 5, 1, 2, 0, 3} << 125
                                                   << "~W005551203" "7d";
    // The threshold keeps two digits, since a single 5 would make the command one character too
    // short.
    QTest::newRow("threshold padded") << QVariantList{5, 3, 5, 5, 5, 1, 2, 0, 3} << 5 << "~W53555120305";
    QTest::newRow("threshold ff lower case") << QVariantList{5, 3, 5, 5, 5, 1, 2, 0, 3} << 255 << "~W535551203ff";
}

void tst_Protocol::recordCommand()
{
    QFETCH(QVariantList, indexes);
    QFETCH(int, threshold);
    QFETCH(QString, command);
    QVector<int> values;
    for (const QVariant &v : indexes)
        values << v.toInt();
    QCOMPARE(Protocol::recordCommand(values, threshold), command);
}

void tst_Protocol::legacyCommand_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("plain");
    QTest::addColumn<bool>("warns");

    // A number too long for an int is read as the largest one instead of wrapping round to some
    // smaller value. The command then comes out as for other values above nine.
    const int huge = std::numeric_limits<int>::max();
    QTest::newRow("plain") << "7" << 7 << "~W7\n" << false;
    QTest::newRow("zero") << "0" << 0 << "~W0\n" << false;
    QTest::newRow("nine") << "9" << 9 << "~W9\n" << false;
    QTest::newRow("leading zero") << "05" << 5 << "~W5\n" << false;
    QTest::newRow("two leading zeros") << "007" << 7 << "~W7\n" << false;
    // The two results differ on purpose in the table: t1Index gives the number as stored, 12,
    // while the command has room for one digit and sends 9.
    QTest::newRow("above nine") << "12" << 12 << "~W9\n" << false;
    QTest::newRow("very long digits") << "99999999999999999999999" << huge << "~W9\n" << false;
    QTest::newRow("very long leading zeros") << "0000000000000000000000000003" << 3 << "~W3\n" << false;
    QTest::newRow("not a number") << "x9" << 5 << "~W5\n" << true;
    // The text is taken whole or not at all: the leading 1 is not used and the fallback of 5
    // applies, with a warning. leadingNumber below does the opposite and keeps the digits in
    // front.
    QTest::newRow("digit then garbage") << "1;x" << 5 << "~W5\n" << true;
    QTest::newRow("empty") << "" << 5 << "~W5\n" << true;
    QTest::newRow("negative") << "-1" << 5 << "~W5\n" << true;
    QTest::newRow("plus sign") << "+3" << 5 << "~W5\n" << true;
    QTest::newRow("blank before") << " 7" << 5 << "~W5\n" << true;
    QTest::newRow("exponent") << "1e3" << 5 << "~W5\n" << true;
    // U+0663 is an Arabic-Indic three. Qt's QChar::isDigit accepts it, so a check built on that
    // alone would let it through.
    QTest::newRow("other script's digit") << QStringLiteral("\u0663") << 5 << "~W5\n" << true;
}

void tst_Protocol::legacyCommand()
{
    QFETCH(QString, stored);
    QFETCH(int, index);
    QFETCH(QString, plain);
    QFETCH(bool, warns);

    Varnac3Test::MessageCollector warnings;
    QCOMPARE(Protocol::t1Index(stored), index);
    QCOMPARE(Protocol::legacyCommand(stored, false), plain);
    // With the second argument true the identity request follows the newline of the write in the
    // same text: for a stored 7, `~W7`, a newline, then `~I`.
    QCOMPARE(Protocol::legacyCommand(stored, true), plain + "~I");
    const QString warning = "Stored t1 \"" + stored + "\" is not a whole number, using 5";
    // Each of the three calls above reads the stored text afresh and warns for itself, so one bad
    // value gives the same line three times. Rows that warn of nothing must leave the collector
    // empty.
    const QStringList expected = warns ? QStringList{warning, warning, warning} : QStringList();
    QCOMPARE(warnings.messages(), expected);
}

void tst_Protocol::commandJournalText_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("line");

    QTest::newRow("~T1") << "~T1" << "Reset requested";
    QTest::newRow("~T2") << "~T2" << "Hard reset requested";
    QTest::newRow("~M1") << "~M1" << "Remote reset reqested";
    QTest::newRow("~M2") << "~M2" << "Remote hard reset requested";
    QTest::newRow("~S1") << "~S1" << "Requested channel 1 close";
    QTest::newRow("~S2") << "~S2" << "Requested channel 2 close";
    QTest::newRow("~R1") << "~R1" << "Requested channel 1 open";
    QTest::newRow("~R2") << "~R2" << "Requested channel 2 open";
    // An empty line means the command gets no journal text of its own. The rows from here on also
    // show that the match is exact: a lower-case letter, a trailing blank or an unlisted channel
    // number gives none.
    QTest::newRow("~D") << "~D" << "";
    QTest::newRow("~F") << "~F" << "";
    QTest::newRow("~L0") << "~L0" << "";
    QTest::newRow("~W record") << "~WC35AF24F33c" << "";
    QTest::newRow("lower case") << "~t1" << "";
    QTest::newRow("trailing blank") << "~T1 " << "";
    QTest::newRow("channel 3") << "~S3" << "";
}

void tst_Protocol::commandJournalText()
{
    QFETCH(QString, command);
    QFETCH(QString, line);
    QCOMPARE(Protocol::commandJournalText(command), line);
}

void tst_Protocol::identity_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("full");
    QTest::addColumn<QString>("model");

    // After `~I` come three characters of version and one of type: 123 and U, and `full` is the
    // two put together. Characters beyond the fourth are ignored, be it a carriage return or more
    // digits.
    QTest::newRow("two channels") << "~I123U" << true << "123" << "U" << "123U" << "Tarn2";
    QTest::newRow("one channel") << "~I221L" << true << "221" << "L" << "221L" << "Fell2";
    QTest::newRow("carriage return kept") << "~I123U\r" << true << "123" << "U" << "123U" << "Tarn2";
    QTest::newRow("other type") << "~I300X" << true << "300" << "X" << "300X" << "";
    // The case of the type is kept and counts in the model lookup, so `u` is a valid identity with
    // no known model.
    QTest::newRow("lower-case type") << "~I123u" << true << "123" << "u" << "123u" << "";
    QTest::newRow("longer than needed") << "~I12345678" << true << "123" << "4" << "1234" << "";
    // With fewer than four characters the identity is invalid and its parts stay empty: the 123
    // that did arrive is not passed on as a version.
    QTest::newRow("cut before the type") << "~I123" << false << "" << "" << "" << "";
    QTest::newRow("cut short") << "~I1" << false << "" << "" << "" << "";
    QTest::newRow("bare") << "~I" << false << "" << "" << "" << "";
}

void tst_Protocol::identity()
{
    QFETCH(QString, reply);
    QFETCH(bool, valid);
    QFETCH(QString, version);
    QFETCH(QString, type);
    QFETCH(QString, full);
    QFETCH(QString, model);

    const Protocol::Identity id = Protocol::parseIdentity(reply);
    QCOMPARE(id.valid, valid);
    QCOMPARE(id.version, version);
    QCOMPARE(id.type, type);
    QCOMPARE(id.full, full);
    // The model follows from the type letter alone, so an invalid identity, with its empty type,
    // gives an empty name.
    QCOMPARE(deviceModel(id.type), model);
}

void tst_Protocol::leadingNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("value");

    QTest::newRow("plain") << "1500" << true << 1500.0;
    QTest::newRow("blanks before") << " \t1500" << true << 1500.0;
    // These are the blanks that JavaScript's parseInt skips: it takes the no-break space and the
    // byte order mark, but not U+0085. QChar::isSpace would decide the last two the other way
    // round.
    QTest::newRow("no-break space before") << QStringLiteral("\u00a01500") << true << 1500.0;
    QTest::newRow("byte order mark before") << QStringLiteral("\ufeff1500") << true << 1500.0;
    QTest::newRow("next line control is no blank") << QStringLiteral("\u00851500") << false << 0.0;
    QTest::newRow("unit after") << "1500ms" << true << 1500.0;
    QTest::newRow("fraction after") << "1500.7" << true << 1500.0;
    // Digits only: reading stops at the `e`, giving 1, and in the next row at the `x`, giving 0.
    // Both count as numbers.
    QTest::newRow("exponent ignored") << "1e3" << true << 1.0;
    QTest::newRow("hexadecimal prefix") << "0x100" << true << 0.0;
    QTest::newRow("plus") << "+700" << true << 700.0;
    QTest::newRow("minus") << "-50" << true << -50.0;
    // The result is a double because this value is larger than an int can hold (2147483647) and
    // must come back exact.
    QTest::newRow("beyond an int") << "99999999999" << true << 99999999999.0;
    QTest::newRow("word") << "fast" << false << 0.0;
    QTest::newRow("empty") << "" << false << 0.0;
    QTest::newRow("sign alone") << "-" << false << 0.0;
    QTest::newRow("blank after the sign") << "- 5" << false << 0.0;
}

void tst_Protocol::leadingNumber()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(double, value);
    // Starts as the opposite of the expected answer, so a call that never sets it fails.
    bool read = !ok;
    const double got = Protocol::leadingNumber(text, &read);
    QCOMPARE(read, ok);
    // On failure only the flag is checked; the 0.0 in those rows fills the column and demands
    // nothing of the returned value.
    if (ok)
        QCOMPARE(got, value);
}

void tst_Protocol::settingText_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("text") << QVariant(QStringLiteral("nautilus")) << "nautilus";
    // Joined with semicolons, where addressesText below uses a comma and a blank. A list of one
    // gets no separator.
    QTest::newRow("list joined") << QVariant(QStringList{"a", "b", "c"}) << "a;b;c";
    QTest::newRow("list of one") << QVariant(QStringList{"a"}) << "a";
    QTest::newRow("true") << QVariant(true) << "true";
    QTest::newRow("false") << QVariant(false) << "false";
    QTest::newRow("number") << QVariant(1500) << "1500";
    QTest::newRow("nothing") << QVariant() << "";
}

// Addresses written by hand with an unquoted comma come back from the INI file
// as a list; every address in it is still pinged.
void tst_Protocol::addressesText_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("addresses");

    QTest::newRow("one") << QVariant(QStringLiteral("127.0.0.1")) << "127.0.0.1" << QStringList{"127.0.0.1"};
    QTest::newRow("spaces in a text") << QVariant(QStringLiteral("127.0.0.1 ::1")) << "127.0.0.1 ::1"
                                      << QStringList{"127.0.0.1", "::1"};
    QTest::newRow("url=127.0.0.1, 127.0.0.9") << QVariant(QStringList{"127.0.0.1", "127.0.0.9"})
                                               << "127.0.0.1, 127.0.0.9" << QStringList{"127.0.0.1", "127.0.0.9"};
    // The list has two entries, but the first holds two addresses with a blank between them.
    // Joined and then split at both commas and blanks, they give three.
    QTest::newRow("url=192.168.1.1 gw.example.org, ::1")
        << QVariant(QStringList{"192.168.1.1 gw.example.org", "::1"}) << "192.168.1.1 gw.example.org, ::1"
        << QStringList{"192.168.1.1", "gw.example.org", "::1"};
}

void tst_Protocol::addressesText()
{
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    QFETCH(QStringList, addresses);
    QCOMPARE(Protocol::addressesText(value), text);
    // Collects what the parser will not take. It must stay empty, so an address lost because of
    // how the list was joined cannot go unnoticed.
    QStringList refused;
    QCOMPARE(MultiPing::parseAddresses(Protocol::addressesText(value), &refused), addresses);
    QCOMPARE(refused, QStringList());
}

void tst_Protocol::settingText()
{
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    QCOMPARE(Protocol::settingText(value), text);
}

QTEST_GUILESS_MAIN(tst_Protocol)
#include "tst_protocol.moc"
