/*
 * Tests the settings layer against a real store file: values are written, read, reset, removed,
 * exported and imported through Settings, then checked in the running program and in the file
 * itself. SettingsStore is the shared store underneath. Its writes pass through a writer, so a
 * test calls waitWritten or flush before it trusts a second QSettings object or the raw file.
 * Every row starts with an emptied store and a fresh temporary folder. One test starts the
 * separate export program to export as another user, and so depends on both programs using the
 * same organization and application names.
 */
#include "settings.h"
#include "testenv.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>

#include "settingsstore.h"
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <sys/stat.h>

namespace {

using Varnac3Test::readFile;
using Varnac3Test::writeFile;



// Gives the file: form of a path. toString leaves a space as a space, so the URL of "my backup"
// also checks that such a name survives the way back to a path.
QString fileUrl(const QString &path)
{
    return QUrl::fromLocalFile(path).toString();
}

// Every key and value of a store, for before/after comparisons.
QVariantMap contents(QSettings &s)
{
    // The map sorts by key, so two stores compare equal whatever order allKeys lists them in. Keys
    // inside groups appear with their full path, such as "ping/url".
    QVariantMap map;
    const QStringList keys = s.allKeys();
    for (const QString &k : keys)
        map.insert(k, s.value(k));
    return map;
}

} // namespace

// Qt Test calls the private slots in the order of declaration and runs a slot once per row of the
// slot with the same name plus "_data". initTestCase runs once before them all, init before every
// row. A new test must be a private slot, or it is never called.
class tst_Settings : public QObject
{
    Q_OBJECT

public:
    // QTEST_GUILESS_MAIN calls this before it creates the application object, so the user folders
    // are redirected before QSettings can look up and remember its paths.
    static void initMain() { Varnac3Test::isolateUserDirs(); }

private slots:
    void initTestCase();
    void init();

    void writeConverts_data();
    void writeConverts();
    void readDefaultsPresenceAndReset();
    void remove_data();
    void remove();
    void writesReachTheDisk();

    void exportSuffix_data();
    void exportSuffix();
    void exportKeepsExistingKeys();
    void checksTravelWithExportAndImport();
    void exportThatCannotBeWritten_data();
    void exportThatCannotBeWritten();

    void importMergesIntoStore();
    void importAcceptsValidFiles_data();
    void importAcceptsValidFiles();
    void importRefused_data();
    void importRefused();
    void importIntoUnwritableStore();

private:
    // QSettings objects of one process share one cache per file; a copy of
    // the store file under a new name shows what really is on disk.
    QVariantMap onDisk();

    // Path of the live store file, set once in initTestCase. Tests read it raw, copy it or replace
    // it, but open it as settings only through a default QSettings.
    QString m_storeFile;
    // Scratch folder of the current row. Resetting the pointer in init deletes the previous folder
    // with all it holds.
    QScopedPointer<QTemporaryDir> m_dir;
    // Is never set back, so each copy gets a name not used before. A repeated name could meet
    // values QSettings still has cached for it, and QFile::copy refuses to overwrite.
    int m_diskCopies = 0;
};

void tst_Settings::initTestCase()
{
    // These names decide the path of a default QSettings, so they come before the first one is
    // made. The export program sets the same two, and exportThatCannotBeWritten looks for its
    // store under them.
    QCoreApplication::setOrganizationName(QStringLiteral("Halberk"));
    QCoreApplication::setApplicationName(QStringLiteral("Varnacle3"));
    m_storeFile = QSettings().fileName();
    // Also a guard: when initTestCase fails, Qt Test runs none of the tests, so init never empties
    // a store outside the redirected folder.
    QCOMPARE(m_storeFile, qEnvironmentVariable("XDG_CONFIG_HOME") + "/Halberk/Varnacle3.conf");
}

void tst_Settings::init()
{
    // The empty key stands for the whole store. Settings::remove refuses it, as the remove test
    // shows, so the store is called directly.
    SettingsStore::instance()->remove(QString());
    // Without this wait, the removal could still be on its way to the file when the test takes its
    // first look.
    QVERIFY(SettingsStore::instance()->waitWritten());
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

// Returns what is in the store file now, read through a fresh copy. Values come back from an INI
// file as text, so 12 written as an int is "12" here, and callers compare with toString.
QVariantMap tst_Settings::onDisk()
{
    // What the program wrote reaches the file through the store's writer.
    SettingsStore::instance()->waitWritten();
    const QString copy = m_dir->path() + QStringLiteral("/disk%1.conf").arg(++m_diskCopies);
    // With no store file to copy the result is an empty map, which looks the same as an empty
    // store.
    if (!QFile::copy(m_storeFile, copy))
        return {};
    QSettings s(copy, QSettings::IniFormat);
    return contents(s);
}

void tst_Settings::writeConverts_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("type");        // "-" for the two-argument write
    // The variant expected in the store, type included; the next column is the text Settings::read
    // must give for it.
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("text");

    QTest::newRow("int") << "42" << "int" << QVariant(42) << "42";
    QTest::newRow("int negative") << "-7" << "int" << QVariant(-7) << "-7";
    // Conversion is all or nothing: the leading 12 is not used, and the result is 0. The next row
    // overflows an int, whose maximum is 2147483647, and gives 0 as well.
    QTest::newRow("int not a number") << "12abc" << "int" << QVariant(0) << "0";
    QTest::newRow("int too large") << "99999999999" << "int" << QVariant(0) << "0";
    // The number is multiplied by 1024 and kept as an unsigned 64-bit value: 3 * 1024 = 3072. A
    // negative number gives 0 instead of wrapping round to a huge size.
    QTest::newRow("int_kb") << "3" << "int_kb" << QVariant(3072ULL) << "3072";
    QTest::newRow("int_kb negative") << "-5" << "int_kb" << QVariant(0ULL) << "0";
    // 4294967295 is the largest 32-bit input, and times 1024 it is 4398046510080. A 32-bit product
    // would wrap to 4294966272, so the row proves that the multiplication is done in 64 bits.
    QTest::newRow("int_kb 32-bit max, 64-bit product")
        << "4294967295" << "int_kb" << QVariant(4398046510080ULL) << "4398046510080";
    // One more than the largest 32-bit number is no longer accepted as input and gives 0, even
    // though its product would fit in 64 bits.
    QTest::newRow("int_kb beyond 32 bits") << "4294967296" << "int_kb" << QVariant(0ULL) << "0";
    QTest::newRow("int_mb") << "1" << "int_mb" << QVariant(1048576ULL) << "1048576";
    // 4096 * 1048576 is exactly 2 to the power of 32, which a 32-bit product would turn into 0.
    QTest::newRow("int_mb past 4 GiB") << "4096" << "int_mb" << QVariant(4294967296ULL) << "4294967296";
    // Only the word "true" counts as true, in capitals too; the next two rows show that "1" and
    // "yes" are stored as false.
    QTest::newRow("bool TRUE") << "TRUE" << "bool" << QVariant(true) << "true";
    QTest::newRow("bool 1") << "1" << "bool" << QVariant(false) << "false";
    QTest::newRow("bool yes") << "yes" << "bool" << QVariant(false) << "false";
    QTest::newRow("color hex") << "#ff8000" << "color" << QVariant(QColor(255, 128, 0)) << "#ff8000";
    QTest::newRow("color name") << "red" << "color" << QVariant(QColor(Qt::red)) << "#ff0000";
    // An unknown name is stored as an invalid colour and reads as empty text. QColor::name would
    // give "#000000" for it, which could not be told from real black.
    QTest::newRow("color unknown") << "nosuchcolour" << "color" << QVariant(QColor()) << "";
    QTest::newRow("double") << "1.5" << "double" << QVariant(1.5) << "1.5";
    QTest::newRow("double with a comma") << "1,5" << "double" << QVariant(0.0) << "0";
    // Empty pieces are dropped and the rest is joined again with ";", so "a;;b;" reads back as
    // "a;b".
    QTest::newRow("stringlist") << "a;;b;" << "stringlist" << QVariant(QStringList{"a", "b"}) << "a;b";
    QTest::newRow("string") << "hello; world" << "string" << QVariant("hello; world") << "hello; world";
    // The type text must match exactly. "Bool" is not "bool", so the value is stored as plain
    // text, as for any type that is not known.
    QTest::newRow("type texts are case-sensitive") << "TRUE" << "Bool" << QVariant("TRUE") << "TRUE";
    QTest::newRow("unknown type") << "12abc" << "integer" << QVariant("12abc") << "12abc";
    QTest::newRow("two-argument write") << "127.0.0.1" << "-" << QVariant("127.0.0.1") << "127.0.0.1";
}

void tst_Settings::writeConverts()
{
    QFETCH(QString, value);
    QFETCH(QString, type);
    QFETCH(QVariant, stored);
    QFETCH(QString, text);

    // The decimal point is "." whatever the user's locale says.
    const QLocale previous;
    // German uses a decimal comma, so a conversion that followed the default locale would read
    // "1,5" as 1.5 and fail the row that expects 0.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));

    Settings settings;
    if (type == QLatin1String("-"))
        settings.write(QStringLiteral("group/key"), value);
    else
        settings.write(QStringLiteral("group/key"), value, type);
    // Restored before the first check, because a failing QVERIFY or QCOMPARE returns at once and
    // would leave German in force for the tests that follow.
    QLocale::setDefault(previous);

    QVERIFY(SettingsStore::instance()->waitWritten());
    // This object shares the cached values of the process, which still have their types. Read from
    // the file alone, the int 42 would be a string.
    const QVariant got = QSettings().value(QStringLiteral("group/key"));
    // Equality of variants can hold across number types, for example int 0 and unsigned 64-bit 0,
    // so the type is compared separately.
    QCOMPARE(got.userType(), stored.userType());
    QCOMPARE(got, stored);
    QCOMPARE(settings.read(QStringLiteral("group/key"), QStringLiteral("default")), text);
}

void tst_Settings::readDefaultsPresenceAndReset()
{
    Settings settings;
    QCOMPARE(settings.read(QStringLiteral("ping/url"), QStringLiteral("127.0.0.1")), QStringLiteral("127.0.0.1"));
    QCOMPARE(settings.read(QStringLiteral("ping/url")), QString());
    // The two reads above were given a default or nothing, and neither may have created the key.
    QVERIFY(!settings.hasKey(QStringLiteral("ping/url")));

    settings.write(QStringLiteral("ping/on"), QStringLiteral("true"), QStringLiteral("bool"));
    settings.write(QStringLiteral("port"), QStringLiteral("/dev/ttyACM0"));
    QVERIFY(settings.hasKey(QStringLiteral("ping/on")));
    QVERIFY(settings.hasKey(QStringLiteral("port")));
    QCOMPARE(settings.read(QStringLiteral("ping/on"), QStringLiteral("false")), QStringLiteral("true"));
    // Keys are exact: neither case nor a group name matches.
    QVERIFY(!settings.hasKey(QStringLiteral("Ping/On")));
    // "ping" is the group of an existing key but has no value itself, so it does not count as a
    // key.
    QVERIFY(!settings.hasKey(QStringLiteral("ping")));
    QCOMPARE(settings.read(QStringLiteral("Ping/On"), QStringLiteral("x")), QStringLiteral("x"));

    // A reset key stays present and reads empty, not as the caller's default.
    settings.reset(QStringLiteral("ping/on"));
    // Resetting a key that was never written creates it with an empty value, and the check at the
    // end finds it in the file too.
    settings.reset(QStringLiteral("never/written"));
    for (const QString &key : {QStringLiteral("ping/on"), QStringLiteral("never/written")}) {
        QVERIFY2(settings.hasKey(key), qPrintable(key));
        QCOMPARE(settings.read(key, QStringLiteral("fallback")), QString());
    }
    settings.flush();
    QVERIFY(onDisk().contains(QStringLiteral("never/written")));
}

void tst_Settings::remove_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<bool>("refused");

    // "pinger" is here because it starts with "ping": removing the group must take only what lies
    // below "ping/", not every key that begins with the same letters.
    const QStringList all{"logging/size", "pinger", "ping/on", "ping/timeout", "ping/url", "visible"};
    QTest::newRow("group") << "ping" << QStringList{"logging/size", "pinger", "visible"} << false;
    QTest::newRow("one key") << "ping/url" << QStringList{"logging/size", "pinger", "ping/on", "ping/timeout", "visible"} << false;
    QTest::newRow("top-level key") << "visible" << QStringList{"logging/size", "pinger", "ping/on", "ping/timeout", "ping/url"} << false;
    QTest::newRow("absent key") << "nothing/here" << all << false;
    // Either would address the whole store.
    QTest::newRow("empty key") << "" << all << true;
    QTest::newRow("slashes only") << "//" << all << true;
}

void tst_Settings::remove()
{
    QFETCH(QString, key);
    QFETCH(QStringList, left);
    QFETCH(bool, refused);
    // The rows list "pinger" before "ping/on", while sorting puts "/" before "e". Both sides are
    // therefore sorted before they are compared.
    left.sort();

    Settings settings;
    settings.write(QStringLiteral("ping/on"), QStringLiteral("true"), QStringLiteral("bool"));
    settings.write(QStringLiteral("ping/url"), QStringLiteral("10.0.0.1"));
    settings.write(QStringLiteral("ping/timeout"), QStringLiteral("1000"), QStringLiteral("int"));
    settings.write(QStringLiteral("pinger"), QStringLiteral("not in the group"));
    settings.write(QStringLiteral("logging/size"), QStringLiteral("64"), QStringLiteral("int"));
    settings.write(QStringLiteral("visible"), QStringLiteral("false"), QStringLiteral("bool"));

    // Has to be set up before the call. Qt Test then fails the test if the warning does not come,
    // so this is a check as well as a filter.
    if (refused)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Settings: refusing to remove an empty key")));
    settings.remove(key);

    QVERIFY(SettingsStore::instance()->waitWritten());
    QStringList keys = QSettings().allKeys();
    keys.sort();
    QCOMPARE(keys, left);
    for (const QString &k : qAsConst(left))
        QVERIFY(settings.hasKey(k));

    // The same list is checked a third way, in the file, so a removed key cannot come back at the
    // next start.
    settings.flush();
    QStringList stored = onDisk().keys();
    stored.sort();
    QCOMPARE(stored, left);
}

void tst_Settings::writesReachTheDisk()
{
    {
        // This object ends with the block, so what the next one reads comes from the store and not
        // from state kept in a Settings object.
        Settings settings;
        settings.write(QStringLiteral("logging/size"), QStringLiteral("12"), QStringLiteral("int"));
        settings.write(QStringLiteral("visible"), QStringLiteral("false"), QStringLiteral("bool"));
        settings.write(QStringLiteral("monitor"), QStringLiteral("nginx: worker"));
        settings.write(QStringLiteral("UI/Language"), QStringLiteral("ru"), QStringLiteral("string"));

        // No flush, no event loop: write has already put them in the file.
        const QVariantMap disk = onDisk();
        QCOMPARE(disk.value("logging/size").toString(), QStringLiteral("12"));
        QCOMPARE(disk.value("visible").toString(), QStringLiteral("false"));
        QCOMPARE(disk.value("monitor").toString(), QStringLiteral("nginx: worker"));
        QCOMPARE(disk.value("UI/Language").toString(), QStringLiteral("ru"));

        settings.remove(QStringLiteral("monitor"));
        settings.flush();
        QVERIFY(!onDisk().contains(QStringLiteral("monitor")));
    }

    Settings again;
    // The defaults passed here differ from the stored values, 64 against 12, so a lost key cannot
    // pass as a stored one.
    QCOMPARE(again.read(QStringLiteral("logging/size"), QStringLiteral("64")), QStringLiteral("12"));
    QCOMPARE(again.read(QStringLiteral("visible"), QStringLiteral("true")), QStringLiteral("false"));
    QCOMPARE(again.read(QStringLiteral("UI/Language")), QStringLiteral("ru"));
    QVERIFY(!again.hasKey(QStringLiteral("monitor")));
}

void tst_Settings::exportSuffix_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("written");
    QTest::addColumn<bool>("asUrl");

    QTest::newRow("no suffix") << "backup" << "backup.ini" << true;
    // ".ini" is recognised in any mix of capitals and the name is then left alone. Any other
    // suffix is kept and ".ini" added after it: "b.txt" becomes "b.txt.ini".
    QTest::newRow(".ini") << "b.ini" << "b.ini" << true;
    QTest::newRow(".INI in capitals") << "b.INI" << "b.INI" << true;
    QTest::newRow(".Ini mixed") << "b.Ini" << "b.Ini" << true;
    QTest::newRow("other suffix") << "b.txt" << "b.txt.ini" << true;
    QTest::newRow("name with a space") << "my backup" << "my backup.ini" << true;
    QTest::newRow("plain path") << "plain" << "plain.ini" << false;
}

void tst_Settings::exportSuffix()
{
    QFETCH(QString, given);
    QFETCH(QString, written);
    QFETCH(bool, asUrl);

    Settings settings;
    settings.write(QStringLiteral("ping/url"), QStringLiteral("10.0.0.1"));
    settings.write(QStringLiteral("ping/on"), QStringLiteral("true"), QStringLiteral("bool"));
    settings.write(QStringLiteral("t1"), QStringLiteral("7"), QStringLiteral("int"));

    const QString path = m_dir->path() + '/' + given;
    QVERIFY(settings.exportSettings(asUrl ? fileUrl(path) : path));

    // Compares the whole folder, so an extra file under the name as given would fail too. onDisk
    // must not be called earlier in this test, since its copies land in the same folder.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{written});
    QSettings ini(m_dir->path() + '/' + written, QSettings::IniFormat);
    QVERIFY(SettingsStore::instance()->waitWritten());
    QSettings store;
    QCOMPARE(contents(ini), contents(store));
}

void tst_Settings::exportKeepsExistingKeys()
{
    const QString path = m_dir->path() + QStringLiteral("/backup.ini");
    // The file has one key the store lacks and one it shares. An export merges: other/key stays,
    // and ping/url takes the store's value.
    QVERIFY(writeFile(path, "[other]\nkey=kept\n[ping]\nurl=old.example\n"));

    Settings settings;
    settings.write(QStringLiteral("ping/url"), QStringLiteral("10.0.0.1"));
    settings.write(QStringLiteral("legacy"), QStringLiteral("true"), QStringLiteral("bool"));
    settings.exportSettings(fileUrl(path));

    QSettings ini(path, QSettings::IniFormat);
    QCOMPARE(ini.value("other/key").toString(), QStringLiteral("kept"));
    QCOMPARE(ini.value("ping/url").toString(), QStringLiteral("10.0.0.1"));
    QCOMPARE(ini.value("legacy").toString(), QStringLiteral("true"));
}

// The health checks' keys go out and come back whole: a command line with a
// comma, a semicolon and quotes is one value, not a list or a comment.
void tst_Settings::checksTravelWithExportAndImport()
{
    const QString path = m_dir->path() + QStringLiteral("/checks.ini");
    const QString command = QStringLiteral("echo \"a, b\"; test -e /run/x || exit 1");
    const QVariantMap keys{{"commands/size", 1}, {"commands/1/name", "web"}, {"commands/1/command", command},
                           {"commands/1/timeout", 30}, {"hooks/command", "logger -t v3; true"},
                           {"hooks/timeout", 5}, {"guard/resets", 4}, {"guard/hours", 2},
                           {"checks/failures", 3}, {"checks/grace", 60}, {"checks/observe", true},
                           {"ping/require", "all"}, {"monitor/owner", "$self"}};
    Settings settings;
    // Set directly in the store, so the numbers and the bool keep the types they have in the map
    // instead of passing through the conversion in Settings::write.
    for (auto it = keys.cbegin(); it != keys.cend(); ++it)
        SettingsStore::instance()->setValue(it.key(), it.value());
    QVERIFY(settings.exportSettings(fileUrl(path)));
    QVERIFY(readFile(path).contains("[commands]"));

    // The store is emptied first; otherwise the values still in it would satisfy the checks even
    // if the import brought nothing back.
    SettingsStore::instance()->remove(QString());
    QVERIFY(settings.importSettings(fileUrl(path)));
    for (auto it = keys.cbegin(); it != keys.cend(); ++it)
        QCOMPARE(settings.read(it.key()), it.value().toString());
    QCOMPARE(onDisk().value("commands/1/command").toString(), command);
}

void tst_Settings::exportThatCannotBeWritten_data()
{
    // Where: "own folder" and "locked folder" (a folder of another user,
    // 0755) are exported to by an unprivileged user; "below a file" and
    // "read-only file system" by this test itself, root or not.
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("written");

    QTest::newRow("own folder, unprivileged") << "own folder" << true;
    QTest::newRow("another user's folder, unprivileged") << "locked folder" << false;
    QTest::newRow("a path below a regular file") << "below a file" << false;
    QTest::newRow("read-only file system") << "read-only file system" << false;
}

// An export that cannot be written says so (false and a warning), leaving
// nothing behind.
void tst_Settings::exportThatCannotBeWritten()
{
    QFETCH(QString, where);
    QFETCH(bool, written);

    // Matches only "own folder" and "locked folder", the rows that need a second process. The
    // other two are handled after this block.
    if (where.endsWith(QLatin1String("folder"))) {
        VARNAC3_REQUIRE_TOOL("setpriv");
        const Varnac3Test::TestUser user = Varnac3Test::TestUser::get(QStringLiteral("varnac3-test-a"));
        QVERIFY2(user.isValid(), qPrintable(user.error));
        // A folder everybody may enter, holding the user's own store folder
        // and export folder, and a folder the user may not write to.
        QTemporaryDir base;
        // m_dir will not do here: a QTemporaryDir is open to its owner alone, so another user
        // could not even enter it. This one is widened to 0755 next.
        QVERIFY(base.isValid());
        QVERIFY(QFile::setPermissions(base.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                      | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
        const QString own = base.path() + QStringLiteral("/own");
        const QString locked = base.path() + QStringLiteral("/locked");
        QVERIFY(QDir().mkpath(own + QStringLiteral("/config")) && QDir().mkpath(locked));
        QVERIFY(user.own(own));
        const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup
            | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
        // If the test user is the very user running the test, the owner's write bit would let the
        // export succeed, so the mode is 0555 in that case and 0755 otherwise.
        QVERIFY(QFile::setPermissions(locked, user.isSelf ? readOnly : readOnly | QFile::WriteOwner));
        // Gives the write bit back however the block is left. Being declared after base, it runs
        // before base deletes the folder.
        const auto unlock = qScopeGuard([&] { QFile::setPermissions(locked, readOnly | QFile::WriteOwner); });

        const QString file = (where == QLatin1String("own folder") ? own : locked) + QStringLiteral("/backup.ini");
        QProcess exporter;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child would otherwise inherit this test's store folder. Its own one lies below the
        // folder handed to the user, where it can write.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), own + QStringLiteral("/config"));
        env.insert(QStringLiteral("HOME"), own);
        exporter.setProcessEnvironment(env);
        const QString program = QStringLiteral(EXPORTSETTINGS);
        exporter.start(user.program(program), user.arguments(program, {fileUrl(file)}));
        QVERIFY(exporter.waitForFinished(20000));
        const QByteArray errors = exporter.readAllStandardError();
        // A write still queued when the program ends reaches the file, and
        // the end neither crashes nor loses it.
        QCOMPARE(exporter.exitStatus(), QProcess::NormalExit);
        // The export program ends with 0 for success and 1 for a failed export; 2 would mean that
        // it got the wrong number of arguments.
        QCOMPARE(exporter.exitCode(), written ? 0 : 1);
        // Holds in both rows: the setting is saved in the user's store even when the export itself
        // fails.
        QVERIFY(readFile(own + QStringLiteral("/config/Halberk/Varnacle3.conf")).contains("monitor=exported-name"));
        // The warning must appear exactly when nothing was written. The two spaces before the
        // quote are part of the expected text.
        QCOMPARE(errors.contains("Cannot export settings to  \"" + QFile::encodeName(file)), !written);
        QCOMPARE(QFile::exists(file), written);
        if (written)
            QVERIFY(readFile(file).contains("exported-name"));
        // Hidden files are included, so a temporary or lock file left in the locked folder would
        // be noticed. In the "own folder" row it must be empty as well.
        QCOMPARE(QDir(locked).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        return;
    }

    QString file;
    if (where == QLatin1String("below a file")) {
        // No file can be created below a regular file, whoever asks. Permission bits would not do
        // for these rows, since root passes them.
        QVERIFY(writeFile(m_dir->path() + QStringLiteral("/plain"), "a file, not a folder"));
        file = m_dir->path() + QStringLiteral("/plain/backup.ini");
    } else {
        file = QStringLiteral("/proc/varnac3-backup-%1.ini").arg(QCoreApplication::applicationPid());
    }
    Settings settings;
    settings.write(QStringLiteral("monitor"), QStringLiteral("exported-name"));
    // The path is escaped because its dots and other signs would act as pattern characters. The
    // anchors make this the entire message.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot export settings to  \"%1\" :  QSettings::AccessError$")
                                                              .arg(QRegularExpression::escape(file))));
    QCOMPARE(settings.exportSettings(fileUrl(file)), false);
    QVERIFY(!QFile::exists(file));
    if (where == QLatin1String("below a file"))
        QCOMPARE(readFile(m_dir->path() + QStringLiteral("/plain")), QByteArray("a file, not a folder"));
}

void tst_Settings::importMergesIntoStore()
{
    const QString path = m_dir->path() + QStringLiteral("/import.ini");
    // QSettings maps the [General] section to keys without a group, so "visible" is a top-level
    // key here.
    QVERIFY(writeFile(path, "[General]\nvisible=false\nnot_in_catalogue=1\n"
                            "[ping]\nurl=192.168.1.1\ntimeout=1500\n"));

    Settings settings;
    settings.write(QStringLiteral("ping/url"), QStringLiteral("10.0.0.1"));
    // Not in the imported file, so it must still have its value afterwards. The shared key
    // ping/url takes the file's value instead.
    settings.write(QStringLiteral("monitor"), QStringLiteral("sshd"));

    QVERIFY(settings.importSettings(fileUrl(path)));

    QCOMPARE(settings.read(QStringLiteral("ping/url")), QStringLiteral("192.168.1.1"));
    QCOMPARE(settings.read(QStringLiteral("ping/timeout")), QStringLiteral("1500"));
    QCOMPARE(settings.read(QStringLiteral("visible"), QStringLiteral("true")), QStringLiteral("false"));
    QCOMPARE(settings.read(QStringLiteral("not_in_catalogue")), QStringLiteral("1"));
    QCOMPARE(settings.read(QStringLiteral("monitor")), QStringLiteral("sshd"));

    const QVariantMap disk = onDisk();
    QCOMPARE(disk.value("ping/url").toString(), QStringLiteral("192.168.1.1"));
    QCOMPARE(disk.value("monitor").toString(), QStringLiteral("sshd"));
    QCOMPARE(disk.value("not_in_catalogue").toString(), QStringLiteral("1"));
}

void tst_Settings::importAcceptsValidFiles_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    QTest::newRow("comments and blank lines")
        << QByteArray("; exported by hand\n\n# note\n[ping]\n\n  url = 10.1.1.1 ; trailing\n")
        << "ping/url" << "10.1.1.1";
    QTest::newRow("CRLF line ends") << QByteArray("[ping]\r\nurl=10.2.2.2\r\n") << "ping/url" << "10.2.2.2";
    // The backslash at the line end joins the two lines with nothing in between: "one" and "two"
    // give "onetwo". Inside quotes, as in the next row, the line break stays part of the value.
    QTest::newRow("value continued with a backslash")
        << QByteArray("[a]\nk=one\\\ntwo\n") << "a/k" << "onetwo";
    QTest::newRow("quoted value over two lines") << QByteArray("[a]\nk=\"x\ny\"\n") << "a/k" << "x\ny";
    QTest::newRow("quoted semicolon and equals") << QByteArray("[a]\nk=\"p;q=r\"\n") << "a/k" << "p;q=r";
    // An empty file is a valid import that changes nothing. The empty key tells the test that
    // there is no value to look up.
    QTest::newRow("empty file") << QByteArray() << QString() << QString();
}

void tst_Settings::importAcceptsValidFiles()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, key);
    QFETCH(QString, value);

    const QString path = m_dir->path() + QStringLiteral("/valid.ini");
    QVERIFY(writeFile(path, data));
    Settings settings;
    // No row's data contains this key, so it shows that an import leaves other settings alone.
    settings.write(QStringLiteral("port"), QStringLiteral("/dev/ttyACM0"));

    QVERIFY(settings.importSettings(fileUrl(path)));
    if (!key.isEmpty())
        QCOMPARE(settings.read(key), value);
    QCOMPARE(settings.read(QStringLiteral("port")), QStringLiteral("/dev/ttyACM0"));
}

void tst_Settings::importRefused_data()
{
    QTest::addColumn<QString>("fixture");     // what is put at the path
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("reason");      // last piece of the warning

    QTest::newRow("missing file") << "none" << QByteArray() << "file not found";
    QTest::newRow("directory") << "dir" << QByteArray() << "it is a folder, not a regular file";
    // Nothing writes to it: an import that opened it blocking would wait for ever.
    QTest::newRow("FIFO") << "fifo" << QByteArray() << "it is not a regular file";
    QTest::newRow("unclosed section")
        << "file" << QByteArray("[ping\nurl=10.9.9.9\n") << "QSettings::FormatError";
    // The length is given because the data holds zero bytes, and the constructor without a length
    // would stop at the first one.
    QTest::newRow("binary data")
        << "file" << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR=", 18) << "QSettings::FormatError";
    QTest::newRow("JSON") << "file" << QByteArray("{\n  \"ping/url\": \"10.9.9.9\"\n}\n")
                          << "QSettings::FormatError";
    // The first lines are valid, so this row shows that a file is taken whole or not at all:
    // ping/url must not become 10.9.9.9.
    QTest::newRow("text with a stray line")
        << "file" << QByteArray("[ping]\nurl=10.9.9.9\nthis is not a setting\n") << "QSettings::FormatError";
    QTest::newRow("not a file URL") << "http" << QByteArray() << "not a local file";
}

void tst_Settings::importRefused()
{
    QFETCH(QString, fixture);
    QFETCH(QByteArray, data);
    QFETCH(QString, reason);

    const QString path = m_dir->path() + QStringLiteral("/import.ini");
    if (fixture == QLatin1String("file"))
        QVERIFY(writeFile(path, data));
    else if (fixture == QLatin1String("dir"))
        QVERIFY(QDir().mkpath(path + "/inside"));
    else if (fixture == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    const QString url = fixture == QLatin1String("http") ? QStringLiteral("http://127.0.0.1/import.ini")
                                                         : fileUrl(path);

    Settings settings;
    settings.write(QStringLiteral("ping/url"), QStringLiteral("10.0.0.1"));
    settings.write(QStringLiteral("visible"), QStringLiteral("false"), QStringLiteral("bool"));
    // The writes must be in the file before its bytes are saved for comparison, or a late one
    // would look like a change made by the import.
    QVERIFY(SettingsStore::instance()->waitWritten());
    QSettings store;
    const QVariantMap before = contents(store);
    const QByteArray fileBefore = readFile(m_storeFile);

    // Both texts go into one arg call, which replaces them in a single pass, so a percent sign in
    // the URL is not taken for a place marker.
    const QString warning = QStringLiteral("Cannot import settings from  \"%1\" :  %2").arg(url, reason);
    QTest::ignoreMessage(QtWarningMsg, warning.toUtf8().constData());
    QCOMPARE(settings.importSettings(url), false);

    QCOMPARE(contents(store), before);
    settings.flush();
    // Compares bytes and not just values, so a refused import may not even leave the store file
    // rewritten in another form.
    QCOMPARE(readFile(m_storeFile), fileBefore);
    // Only this fixture has contents to compare. Reading the FIFO here would block, as nothing
    // writes to it.
    if (fixture == QLatin1String("file"))
        QCOMPARE(readFile(path), data);
}

// The store's file cannot be written (a directory stands in its place): the
// import must not claim success, and the running program keeps its values.
void tst_Settings::importIntoUnwritableStore()
{
    const QString path = m_dir->path() + QStringLiteral("/import.ini");
    QVERIFY(writeFile(path, "[ping]\nurl=192.168.1.1\n[new]\nkey=1\n"));

    Settings settings;
    settings.write(QStringLiteral("ping/url"), QStringLiteral("10.0.0.1"));
    QVERIFY(QFile::remove(m_storeFile));
    // The folder inside makes the directory non-empty, so it can be neither replaced by a renamed
    // file nor removed as an empty folder.
    QVERIFY(QDir().mkpath(m_storeFile + QStringLiteral("/blocker")));
    // Runs on failed checks too, so the store's path is free again for whatever writes there next.
    const auto unblock = qScopeGuard([this] { QDir(m_storeFile).removeRecursively(); });

    // The wording is "into", not "from" as for a bad source file: the imported file is fine, and
    // the warning is about the store.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot import settings into .*QSettings::AccessError$")));
    QCOMPARE(settings.importSettings(fileUrl(path)), false);
    // The file had a new value for this key and a key the store lacked. Neither may remain in
    // memory once the write has failed.
    QCOMPARE(settings.read(QStringLiteral("ping/url")), QStringLiteral("10.0.0.1"));
    QVERIFY(!settings.hasKey(QStringLiteral("new/key")));
}

// Creates a QCoreApplication, so the tests run without a display; QColor is used here only as a
// value and needs none.
QTEST_GUILESS_MAIN(tst_Settings)
#include "tst_settings.moc"
