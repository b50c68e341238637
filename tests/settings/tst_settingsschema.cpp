// The one table of the settings the core reads: each key read one way, its
// default when absent, held to its bounds, the old address key converted, and
// an import of a value out of bounds held to them with a line that says so.

#include "settingsfile.h"
#include "settingsschema.h"
#include "settingsstore.h"
#include "testenv.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

// Each test that takes rows has a partner whose name ends in `_data` that fills its table. Qt Test
// runs init() and then the test once for each row, so a row can rely on an emptied store but not
// on what an earlier row left there.
class tst_SettingsSchema : public QObject
{
    Q_OBJECT

public:
    // Qt Test calls initMain before it creates the application object, so the redirected user
    // folders are in place before a settings path can be worked out from them.
    static void initMain() { Varnac3Test::isolateUserDirs(); }

private slots:
    void initTestCase();
    void init();

    void numbers_data();
    void numbers();
    void texts_data();
    void texts();
    void boundsForTheViews();
    void oldAddressKey_data();
    void oldAddressKey();
    void importHoldsToBounds_data();
    void importHoldsToBounds();

private:
    // Writes `ini` as a file of its own and returns its path.
    QString file(const QByteArray &ini);

    QTemporaryDir m_dir;
};

void tst_SettingsSchema::initTestCase()
{
    // A QSettings made without arguments finds its file by these two names. importHoldsToBounds
    // reads the disk that way, so without them it would not open the file the settings were stored
    // in.
    QCoreApplication::setOrganizationName(QStringLiteral("Halberk"));
    QCoreApplication::setApplicationName(QStringLiteral("Varnacle3"));
    QVERIFY(m_dir.isValid());
}

void tst_SettingsSchema::init()
{
    // The store is one instance shared by the whole run, so it is emptied before each row; a
    // leftover value would turn an "absent" row into a stored one. Waiting for the write keeps the
    // file in step too, since one test also reads the disk.
    SettingsStore::instance()->remove(QString());
    QVERIFY(SettingsStore::instance()->waitWritten());
}

QString tst_SettingsSchema::file(const QByteArray &ini)
{
    // The counter outlives the call, so each import gets a name of its own: import1.ini, then
    // import2.ini. A failed write gives back an empty path, which the caller must check before
    // importing.
    static int n = 0;
    const QString path = m_dir.filePath(QStringLiteral("import%1.ini").arg(++n));
    return Varnac3Test::writeFile(path, ini) ? path : QString();
}

void tst_SettingsSchema::numbers_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored"); // invalid: absent
    QTest::addColumn<int>("read");
    // Two separate answers. `valid` is false when the stored text is no number and the default is
    // read; `within` is false when a number was read but had to be moved to a bound. No row has
    // both false: "often" gives 1 with `within` still true, and "0" gives 1 with `valid` still
    // true.
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("within");

    QTest::newRow("failures absent") << "checks/failures" << QVariant() << 1 << true << true;
    QTest::newRow("failures stored") << "checks/failures" << QVariant("4") << 4 << true << true;
    QTest::newRow("failures zero") << "checks/failures" << QVariant("0") << 1 << true << false;
    // Stored as an int where the neighbouring rows store text, so both forms a variant can arrive
    // in are held to the bounds: 5000 is read as 1000.
    QTest::newRow("failures too many") << "checks/failures" << QVariant(5000) << 1000 << true << false;
    QTest::newRow("failures not a number") << "checks/failures" << QVariant("often") << 1 << false << true;
    QTest::newRow("grace absent") << "checks/grace" << QVariant() << 0 << true << true;
    QTest::newRow("grace negative") << "checks/grace" << QVariant("-5") << 0 << true << false;
    QTest::newRow("grace over a day") << "checks/grace" << QVariant("90000") << 86400 << true << false;
    QTest::newRow("ping time-out absent") << "ping/timeout" << QVariant() << 1000 << true << true;
    QTest::newRow("ping time-out too short") << "ping/timeout" << QVariant("50") << 200 << true << false;
    // The number in the middle of the key stands for any command, so 7 needs no entry of its own:
    // 500 is held to 120.
    QTest::newRow("command time-out, any command") << "commands/7/timeout" << QVariant("500") << 120 << true << false;
    QTest::newRow("journal size absent") << "logging/size" << QVariant() << 64 << true << true;
    // The blanks are passed over and 2048 is held to 1024. Had the blanks made it unreadable, the
    // result would be the default 64 with `valid` false.
    QTest::newRow("journal size with blanks") << "logging/size" << QVariant(" 2048 ") << 1024 << true << false;
    QTest::newRow("journal files absent") << "logging/count" << QVariant() << 3 << true << true;
    QTest::newRow("journal files none") << "logging/count" << QVariant("0") << 1 << true << false;
    // A key without bounds gives the number as stored and counts as within them.
    QTest::newRow("guard resets: no bounds") << "guard/resets" << QVariant("50") << 50 << true << true;
}

void tst_SettingsSchema::numbers()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(int, read);
    QFETCH(bool, valid);
    QFETCH(bool, within);

    if (stored.isValid())
        SettingsStore::instance()->setValue(key, stored);
    // Both flags start as the opposite of what is expected, so a read that leaves one unset fails
    // the comparison instead of passing by luck.
    bool wasValid = !valid;
    bool wasWithin = !within;
    QCOMPARE(SettingsSchema::storedInt(key, &wasValid, &wasWithin), read);
    QCOMPARE(wasValid, valid);
    QCOMPARE(wasWithin, within);
}

void tst_SettingsSchema::texts_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("text");

    // A comma written by hand makes the INI value a list: each kind joins it its own way.
    const QVariant list = QStringList{QStringLiteral("a"), QStringLiteral("b")};
    // Addresses and command lines get the comma back with a blank after it; process names, and
    // keys the table does not know, are joined with a semicolon. The old `url` key must be joined
    // as the new one is, since the conversion carries its text over.
    QTest::newRow("addresses") << "ping/url" << list << "a, b";
    QTest::newRow("old addresses") << "url" << list << "a, b";
    QTest::newRow("command line") << "commands/3/command" << list << "a, b";
    QTest::newRow("hook") << "hooks/command" << list << "a, b";
    QTest::newRow("process name") << "monitor" << list << "a;b";
    QTest::newRow("a key of no kind") << "elsewhere/key" << list << "a;b";
    QTest::newRow("plain text") << "ping/require" << QVariant("all") << "all";
    QTest::newRow("absent") << "monitor/owner" << QVariant() << "";
}

void tst_SettingsSchema::texts()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(QString, text);

    if (stored.isValid())
        SettingsStore::instance()->setValue(key, stored);
    QCOMPARE(SettingsSchema::storedText(key), text);
}

// The views' controls take their ranges from here, by the names they set the values by.
void tst_SettingsSchema::boundsForTheViews()
{
    // The whole map is compared, so a bound that is added, dropped or renamed fails here as well
    // as one with another number.
    const QVariantMap bounds = SettingsSchema::bounds();
    const QVariantMap expected{
        {QStringLiteral("pingTimeout"), QVariantMap{{"min", 200}, {"max", 2500}}},
        {QStringLiteral("failureWindow"), QVariantMap{{"min", 1}, {"max", 1000}}},
        {QStringLiteral("graceSeconds"), QVariantMap{{"min", 0}, {"max", 86400}}},
        {QStringLiteral("commandTimeout"), QVariantMap{{"min", 1}, {"max", 120}}},
        {QStringLiteral("logging.size"), QVariantMap{{"min", 1}, {"max", 1024}}},
        {QStringLiteral("logging.count"), QVariantMap{{"min", 1}, {"max", 16}}},
    };
    QCOMPARE(bounds, expected);
    // Each bound is the one the reads hold to.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        // One million either way lies outside all six ranges, so bound() must answer with the edge
        // itself: for `graceSeconds`, -1000000 gives 0 and 1000000 gives 86400. This ties the
        // numbers the views are shown to those applied when a setting is read.
        for (const SettingsSchema::Entry &e : SettingsSchema::entries()) {
            if (e.view == it.key()) {
                QCOMPARE(SettingsSchema::bound(e.key, -1000000), it.value().toMap().value("min").toInt());
                QCOMPARE(SettingsSchema::bound(e.key, 1000000), it.value().toMap().value("max").toInt());
            }
        }
    }
}

void tst_SettingsSchema::oldAddressKey_data()
{
    QTest::addColumn<QVariant>("url");     // invalid: absent
    QTest::addColumn<QVariant>("pingUrl"); // invalid: absent
    QTest::addColumn<bool>("converted");
    QTest::addColumn<QString>("on");
    QTest::addColumn<QString>("address");

    // An empty store is converted too: the new keys are written with the ping off. That is what
    // makes the second migrate() at the end of the test return false.
    QTest::newRow("nothing stored") << QVariant() << QVariant() << true << "false" << "127.0.0.1";
    QTest::newRow("the old default") << QVariant("localhost") << QVariant() << true << "false" << "127.0.0.1";
    QTest::newRow("an address") << QVariant("10.0.0.1") << QVariant() << true << "true" << "10.0.0.1";
    QTest::newRow("a hand-written list")
        << QVariant(QStringList{"10.0.0.1", "gw.example.org"}) << QVariant() << true << "true"
        << "10.0.0.1, gw.example.org";
    // A stored `ping/url` wins. Nothing is converted, the old key stays where it is, and `ping/on`
    // is still absent and so reads as empty text.
    QTest::newRow("already new") << QVariant("10.0.0.1") << QVariant("192.168.1.1") << false << "" << "192.168.1.1";
}

void tst_SettingsSchema::oldAddressKey()
{
    QFETCH(QVariant, url);
    QFETCH(QVariant, pingUrl);
    QFETCH(bool, converted);
    QFETCH(QString, on);
    QFETCH(QString, address);

    SettingsStore &store = *SettingsStore::instance();
    if (url.isValid())
        store.setValue(QStringLiteral("url"), url);
    if (pingUrl.isValid())
        store.setValue(QStringLiteral("ping/url"), pingUrl);
    // Qt Test fails a test whose announced message never comes, so this also checks that the
    // conversion says so. It has to be announced before migrate() runs.
    if (converted)
        QTest::ignoreMessage(QtInfoMsg, "Converting old URL setting to ping/url");
    QCOMPARE(SettingsSchema::migrate(), converted);
    QCOMPARE(SettingsSchema::storedText(QStringLiteral("ping/on")), on);
    QCOMPARE(SettingsSchema::storedText(QStringLiteral("ping/url")), address);
    // The old key is gone after a conversion. It is expected to remain only in the "already new"
    // row, where `converted` is false and `url` was stored.
    QCOMPARE(store.contains(QStringLiteral("url")), !converted && url.isValid());
    // Once converted, never again.
    QVERIFY(!SettingsSchema::migrate());
}

void tst_SettingsSchema::importHoldsToBounds_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("said"); // empty: nothing

    QTest::newRow("within") << QByteArray("[checks]\nfailures=5\n") << "checks/failures" << "5" << "";
    QTest::newRow("failures zero") << QByteArray("[checks]\nfailures=0\n") << "checks/failures" << "1"
                                   << "Imported checks/failures=0 is not from 1 to 1000, using 1";
    QTest::newRow("grace too long") << QByteArray("[checks]\ngrace=100000\n") << "checks/grace" << "86400"
                                    << "Imported checks/grace=100000 is not from 0 to 86400, using 86400";
    // Array entries are written with a backslash in an INI file, and QSettings reads `1\timeout`
    // under [commands] as the key commands/1/timeout. The limit of 120 must reach it there: 999
    // becomes 120, and the warning names the full key.
    QTest::newRow("a command's time-out") << QByteArray("[commands]\nsize=1\n1\\command=true\n1\\timeout=999\n")
                                          << "commands/1/timeout" << "120"
                                          << "Imported commands/1/timeout=999 is not from 1 to 120, using 120";
    // Not a number: kept as written, and read as the default (with its own warning) by the core.
    QTest::newRow("not a number") << QByteArray("[ping]\ntimeout=soon\n") << "ping/timeout" << "soon" << "";
    QTest::newRow("a key without bounds") << QByteArray("[guard]\nresets=99\n") << "guard/resets" << "99" << "";
}

void tst_SettingsSchema::importHoldsToBounds()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(QString, said);

    const QString path = file(ini);
    QVERIFY(!path.isEmpty());
    // Announced before the import, with the exact text: key, value as written, both bounds and the
    // value used instead.
    if (!said.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(said));
    QVERIFY(SettingsFile::importFrom(path));
    QCOMPARE(SettingsSchema::storedText(key), stored);
    // And on disk, as the next start reads it.
    QVERIFY(SettingsStore::instance()->waitWritten());
    // Read through a QSettings of its own and not through the store, so a value corrected only in
    // memory would not pass.
    QCOMPARE(QSettings().value(key).toString(), stored);
}

QTEST_GUILESS_MAIN(tst_SettingsSchema)
#include "tst_settingsschema.moc"
