/*
 * Tests AutoStarter by the desktop entry and icon it leaves in a temporary home, and by the
 * messages it logs. init() empties the configuration folder before each test row, and
 * runFromImage() then sets APPIMAGE and APPDIR so that a row can choose the program path the entry
 * must name. entryWithExec() builds the expected file, which is compared byte for byte with the
 * one on disk. The tests cover switching on and off, the quoting of the Exec line, the repair done
 * by checkAutostart(), and which APPIMAGE values are believed.
 */
#include "autostarter.h"
#include "messagecollector.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using Varnac3Test::readFile;
using Varnac3Test::writeFile;

using Varnac3Test::MessageCollector;

// Counted in the collected log to tell a repair from a check that changed nothing.
const QString kMoved = QStringLiteral("Application moved -> fixed autostart entry");

// These paths are functions because homePath() depends on HOME, which initMain() redirects only
// after static objects have been initialised.
QString autostartDir() { return QDir::homePath() + QStringLiteral("/.config/autostart"); }
QString entryPath() { return autostartDir() + QStringLiteral("/Drumvale-Varnac3.desktop"); }
QString iconPath() { return autostartDir() + QStringLiteral("/varnac3.png"); }



// Where the test's images live; a plain path, so that it needs no quoting.
QTemporaryDir &imageRoot()
{
    // Shared by all tests in the process and not emptied by init(), so files from earlier rows are
    // still there.
    static QTemporaryDir root(QDir::tempPath() + QStringLiteral("/vas-XXXXXX"));
    return root;
}

// As the AppImage runtime starts a program: APPDIR is the mount point that
// holds the running executable (here the test's own folder) and APPIMAGE the
// image file, made here at `path` below the images' folder. Returns the
// image's full path.
QString runFromImage(const QString &path)
{
    // `path` is simply appended, so it must start with a slash. When the file cannot be written,
    // the result is null and the environment stays as it was; callers check for that.
    const QString image = imageRoot().path() + path;
    if (!writeFile(image, "an AppImage"))
        return QString();
    qputenv("APPDIR", QFile::encodeName(QCoreApplication::applicationDirPath()));
    qputenv("APPIMAGE", QFile::encodeName(image));
    return image;
}

// An Exec line of a row, with the images' folder put in front of the path.
QByteArray underRoot(QByteArray execLine)
{
    const QByteArray root = QFile::encodeName(imageRoot().path());
    // Skips the five characters of Exec= and, if present, the opening quote, so that the folder
    // lands inside the quotes: Exec="/my app" becomes Exec="/tmp/vas-AbCdEf/my app".
    const int at = execLine.startsWith("Exec=\"") ? 6 : 5;
    return execLine.insert(at, root);
}

// The complete entry that setAutostart(true) is expected to write. `execLine` comes without its
// line feed, which is added here.
QByteArray entryWithExec(const QByteArray &execLine)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=USB Varnacle\n"
        + execLine + "\n"
        + "Icon=" + iconPath().toUtf8() + "\n"
        + "Categories=System;Monitor;\n";
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills the
// table for the slot of the same name, which then runs once for each row.
class tst_AutoStarter : public QObject
{
    Q_OBJECT

public:
    // Has to happen before anything asks for the home folder, or the tests would work on the real
    // user's autostart entry.
    static void initMain() { Varnac3Test::isolateUserDirs(); }

private slots:
    void init();
    void cleanup();

    void enableCreatesFolderEntryAndIcon();
    void enableAgainRewritesEntryButKeepsIcon();
    void disableRemovesEntryAndItsIcon_data();
    void disableRemovesEntryAndItsIcon();
    void enableWithoutFolderWritesNothing();
    void execLineNamesTheProgram_data();
    void execLineNamesTheProgram();
    void checkRepairsBarePercent_data();
    void checkRepairsBarePercent();
    void checkRepairsEveryExecAndKeepsTheRest();
    void checkLeavesUnterminatedExecAlone();
    void checkWarnsAboutMissingEntry();
    void onlyTheImageThisRunsFromCounts_data();
    void onlyTheImageThisRunsFromCounts();
};

void tst_AutoStarter::init()
{
    QVERIFY(imageRoot().isValid());
    // The test may itself have been started from an AppImage; inherited values would change the
    // path AutoStarter writes.
    qunsetenv("APPIMAGE");
    qunsetenv("APPDIR");
    QDir(QDir::homePath() + QStringLiteral("/.config")).removeRecursively();
    // Covers the case that .config is a plain file, which the recursive removal of a folder does
    // not handle.
    QFile::remove(QDir::homePath() + QStringLiteral("/.config"));
}

// Runs after failed rows too, so the variables set by runFromImage() do not reach the next test.
void tst_AutoStarter::cleanup()
{
    qunsetenv("APPIMAGE");
    qunsetenv("APPDIR");
}

// With neither APPIMAGE nor APPDIR set, the entry must name the running test executable itself.
void tst_AutoStarter::enableCreatesFolderEntryAndIcon()
{
    const QString program = QCoreApplication::applicationFilePath();
    // The expected line below is unquoted and unescaped. That is right only for a path made of
    // these characters, so a build folder with a space or a percent sign skips the test.
    if (!QRegularExpression(QStringLiteral("^[A-Za-z0-9/._+-]+$")).match(program).hasMatch())
        QSKIP("the build folder's path holds characters that an Exec line quotes");
    // Makes sure that the folder is really created by setAutostart() and was not left by an
    // earlier test.
    QVERIFY(!QFileInfo::exists(autostartDir()));

    AutoStarter starter;
    QVERIFY(!starter.autostartSet());
    starter.setAutostart(true);

    QVERIFY(starter.autostartSet());
    QCOMPARE(readFile(entryPath()), entryWithExec("Exec=" + program.toUtf8()));
    const QByteArray icon = readFile(iconPath());
    QVERIFY(!icon.isEmpty());
    QCOMPARE(icon, readFile(QStringLiteral(":/varnac3.png")));
    // The copy belongs to the user, unlike the read-only resource it came from.
    QVERIFY(QFileInfo(iconPath()).permissions() & QFile::WriteOwner);
}

// Switching on replaces the whole entry, including its name, but leaves an existing icon alone.
// The closing count of 2 stands for the entry and the icon; hidden files are listed too, so a
// leftover temporary file would show.
void tst_AutoStarter::enableAgainRewritesEntryButKeepsIcon()
{
    const QByteArray userIcon("an icon the user put there");
    QVERIFY(writeFile(iconPath(), userIcon));
    QVERIFY(writeFile(entryPath(), "[Desktop Entry]\nExec=/old/place/varnac3\nName=Old\n"));
    QVERIFY(!runFromImage(QStringLiteral("/opt/apps/Varnac3-x86_64.AppImage")).isEmpty());

    AutoStarter starter;
    starter.setAutostart(true);
    QCOMPARE(readFile(entryPath()), entryWithExec(underRoot("Exec=/opt/apps/Varnac3-x86_64.AppImage")));
    QCOMPARE(readFile(iconPath()), userIcon);

    // The same AutoStarter object is used after the variables change, so the image path must be
    // looked up on each call and not remembered from the first.
    QVERIFY(!runFromImage(QStringLiteral("/opt/moved/Varnac3-x86_64.AppImage")).isEmpty());
    starter.setAutostart(true);
    QCOMPARE(readFile(entryPath()), entryWithExec(underRoot("Exec=/opt/moved/Varnac3-x86_64.AppImage")));
    QCOMPARE(readFile(iconPath()), userIcon);
    // No temporary files left beside the entry.
    QCOMPARE(QDir(autostartDir()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

void tst_AutoStarter::disableRemovesEntryAndItsIcon_data()
{
    QTest::addColumn<QByteArray>("userIcon");
    QTest::addColumn<bool>("iconStays");

    // A null array means that no icon is put there beforehand, so setAutostart(true) makes its own
    // copy.
    QTest::newRow("the icon it copied") << QByteArray() << false;
    QTest::newRow("an icon the user put there") << QByteArray("the user's own icon") << true;
}

// Switching off must remove what switching on created and nothing more. The second round with
// nothing left to remove shows that repeating the call is harmless.
void tst_AutoStarter::disableRemovesEntryAndItsIcon()
{
    QFETCH(QByteArray, userIcon);
    QFETCH(bool, iconStays);

    // Another program's entry in the same folder.
    const QString other = autostartDir() + QStringLiteral("/other.desktop");
    // Also creates the autostart folder, so here, unlike in the first test, switching on finds it
    // already present.
    QVERIFY(writeFile(other, "[Desktop Entry]\nName=Other\n"));
    if (!userIcon.isNull())
        QVERIFY(writeFile(iconPath(), userIcon));

    AutoStarter starter;
    starter.setAutostart(true);
    QVERIFY(starter.autostartSet());
    // Holds for both rows: the icon is either the copy or the user's own.
    QVERIFY(QFileInfo::exists(iconPath()));

    starter.setAutostart(false);
    QVERIFY(!starter.autostartSet());
    QVERIFY(!QFileInfo::exists(entryPath()));
    QCOMPARE(QFileInfo::exists(iconPath()), iconStays);
    if (iconStays)
        QCOMPARE(readFile(iconPath()), userIcon);
    QVERIFY(QFileInfo::exists(other));

    // Switched off again: nothing left to remove, and nothing else goes.
    starter.setAutostart(false);
    QVERIFY(!starter.autostartSet());
    QCOMPARE(QFileInfo::exists(iconPath()), iconStays);
    QVERIFY(QFileInfo::exists(other));
}

void tst_AutoStarter::enableWithoutFolderWritesNothing()
{
    // A plain file where the folder belongs: the folder cannot be made.
    const QByteArray blocker("not a folder");
    // writeFile() creates .config and then a file named autostart inside it, so no entry can be
    // placed below that path.
    QVERIFY(writeFile(autostartDir(), blocker));

    AutoStarter starter;
    starter.setAutostart(true);
    QVERIFY(!starter.autostartSet());
    // The obstacle must survive: AutoStarter may not delete it to make room for its folder.
    QCOMPARE(readFile(autostartDir()), blocker);
}

// Each row pairs a program path with the exact bytes of its Exec line. Two layers of escaping
// apply inside quotes: a backslash goes before a double quote, backtick, dollar sign or backslash,
// and then each backslash is doubled again because the line is a string value of a desktop entry.
// The C++ literals double them once more.
void tst_AutoStarter::execLineNamesTheProgram_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QByteArray>("execLine");

    QTest::newRow("plain path")
        << QStringLiteral("/opt/apps/Varnac3-x86_64.AppImage")
        << QByteArray("Exec=/opt/apps/Varnac3-x86_64.AppImage");
    // Letters outside ASCII need no quotes and are stored as UTF-8.
    QTest::newRow("non-ASCII, nothing reserved")
        << QStringLiteral("/home/юзер/Varnac3.AppImage")
        << QStringLiteral("Exec=/home/юзер/Varnac3.AppImage").toUtf8();
    QTest::newRow("space")
        << QStringLiteral("/home/u/My Apps/Varnac3.AppImage")
        << QByteArray("Exec=\"/home/u/My Apps/Varnac3.AppImage\"");
    // These characters force quotes around the path but stay unchanged inside them.
    QTest::newRow("reserved, not escaped")
        << QStringLiteral("/opt/a&b;c(d)~e|f*g?h#i<j>k'l/app")
        << QByteArray("Exec=\"/opt/a&b;c(d)~e|f*g?h#i<j>k'l/app\"");
    // In the file a dollar sign becomes two backslashes and the sign, and a single backslash
    // becomes four.
    QTest::newRow("escaped inside quotes")
        << QStringLiteral("/opt/$HOME/`x`/\"q\"/b\\s/app")
        << QByteArray("Exec=\"/opt/\\\\$HOME/\\\\`x\\\\`/\\\\\"q\\\\\"/b\\\\\\\\s/app\"");
    // A backslash with a digit reads as a back-reference in the replacement text of a regular
    // expression; here it must come out as four backslashes and the 1.
    QTest::newRow("backslash and digit")
        << QStringLiteral("/opt/v\\1/app")
        << QByteArray("Exec=\"/opt/v\\\\\\\\1/app\"");
    // A tab is written as a backslash and the letter t. It gets only the string value's escape, so
    // there is one backslash and not two.
    QTest::newRow("tab")
        << QStringLiteral("/opt/a\tb/app")
        << QByteArray("Exec=\"/opt/a\\tb/app\"");
    // A real line feed would end the Exec line in the middle of the path, so it is written as a
    // backslash and the letter n.
    QTest::newRow("line feed stays on the line")
        << QStringLiteral("/opt/a\nb/app")
        << QByteArray("Exec=\"/opt/a\\nb/app\"");
    // A percent sign starts a field code and is doubled to stand for itself. It does not call for
    // quotes: /50%f becomes /50%%f, still unquoted.
    QTest::newRow("percent, nothing reserved")
        << QStringLiteral("/opt/50%f/100%/app")
        << QByteArray("Exec=/opt/50%%f/100%%/app");
    // Both rules at once: %U is doubled to %%U while the dollar sign gets its backslashes.
    QTest::newRow("percent inside quotes")
        << QStringLiteral("/opt/My %U $x/app")
        << QByteArray("Exec=\"/opt/My %%U \\\\$x/app\"");
}

// Takes each path through writing, checking and repairing. All three must agree on one form of the
// line; otherwise a check would rewrite a correct entry on every start.
void tst_AutoStarter::execLineNamesTheProgram()
{
    QFETCH(QString, program);
    QFETCH(QByteArray, execLine);
    QVERIFY(!runFromImage(program).isEmpty());
    // The rows hold paths below the images' folder, whose random name is known only at run time.
    execLine = underRoot(execLine);
    AutoStarter starter;

    // Written: six lines, the program named as the Exec line must name it.
    starter.setAutostart(true);
    const QByteArray written = readFile(entryPath());
    QCOMPARE(written, entryWithExec(execLine));

    // The check reads the quoted form back and finds nothing to repair.
    {
        // Each block has its own collector, so a count covers a single check.
        MessageCollector log;
        starter.checkAutostart();
        QCOMPARE(readFile(entryPath()), written);
        QCOMPARE(log.count(kMoved), 0);
    }

    // An entry from before a move is repaired once, to the same form.
    QVERIFY(writeFile(entryPath(), entryWithExec("Exec=/old/place/varnac3")));
    {
        MessageCollector log;
        starter.checkAutostart();
        // The old entry differs from the expected one only in its Exec line, so comparing the
        // whole file also shows that the other lines were kept.
        QCOMPARE(readFile(entryPath()), entryWithExec(execLine));
        QCOMPARE(log.count(kMoved), 1);
    }
    {
        // A second check after the repair must find nothing to do, which shows that the repaired
        // line is read back as the current program.
        MessageCollector log;
        starter.checkAutostart();
        QCOMPARE(readFile(entryPath()), entryWithExec(execLine));
        QCOMPARE(log.count(kMoved), 0);
    }
}

// The stored lines name the right program but with a single percent sign. Comparing them with the
// plain path would find no difference, so the check has to notice the missing doubling itself.
void tst_AutoStarter::checkRepairsBarePercent_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("repaired");

    // A bare % is a field code: the launcher would run another path.
    QTest::newRow("field code in a plain path")
        << QStringLiteral("/opt/50%f/app") << QByteArray("Exec=/opt/50%f/app")
        << QByteArray("Exec=/opt/50%%f/app");
    // Here a slash follows the percent sign, and the line is still repaired.
    QTest::newRow("bare percent inside quotes")
        << QStringLiteral("/opt/my 5%/app") << QByteArray("Exec=\"/opt/my 5%/app\"")
        << QByteArray("Exec=\"/opt/my 5%%/app\"");
    // No character follows the percent sign, so code that looks at the next one must cope with the
    // end of the line.
    QTest::newRow("percent at the end")
        << QStringLiteral("/opt/app%") << QByteArray("Exec=/opt/app%")
        << QByteArray("Exec=/opt/app%%");
}

void tst_AutoStarter::checkRepairsBarePercent()
{
    QFETCH(QString, program);
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, repaired);
    QVERIFY(!runFromImage(program).isEmpty());
    QVERIFY(writeFile(entryPath(), entryWithExec(underRoot(stored))));

    AutoStarter starter;
    MessageCollector log;
    starter.checkAutostart();
    // Logged with the same message as a move, although the program's path did not change.
    QCOMPARE(log.count(kMoved), 1);
    QCOMPARE(readFile(entryPath()), entryWithExec(underRoot(repaired)));
}

// The repair works on bytes and touches Exec lines only. The name holds two Latin-1 bytes that are
// not valid UTF-8, so decoding and encoding the file again would alter them.
void tst_AutoStarter::checkRepairsEveryExecAndKeepsTheRest()
{
    // Hand-edited: extra keys, a second Exec line, a name that is not UTF-8.
    const QByteArray before = "# edited by hand\n"
                              "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Varnac3 \xe9t\xe9\n"
                              "Exec=/old/place/varnac3\n"
                              "X-GNOME-Autostart-enabled=true\n"
                              "\n"
                              "[Desktop Action Quiet]\n"
                              "Exec=/old/place/varnac3 --quiet\n"
                              "Name=Quiet\n";
    QByteArray after = before;
    const QByteArray fixed = underRoot("Exec=\"/new place/varnac3\"\n");
    // The pattern includes the line feed, so it does not match the line with --quiet. That line is
    // replaced separately and ends up the same, without its argument.
    after.replace("Exec=/old/place/varnac3\n", fixed);
    after.replace("Exec=/old/place/varnac3 --quiet\n", fixed);
    QVERIFY(writeFile(entryPath(), before));
    QVERIFY(!runFromImage(QStringLiteral("/new place/varnac3")).isEmpty());

    AutoStarter starter;
    MessageCollector log;
    starter.checkAutostart();
    QCOMPARE(readFile(entryPath()), after);
    // Two lines were repaired, but the move is reported once for the file.
    QCOMPARE(log.count(kMoved), 1);
}

// The last Exec line has no line feed, as in a file cut short. Although it names another program
// than the current image, the check must neither change the file nor log a message.
void tst_AutoStarter::checkLeavesUnterminatedExecAlone()
{
    const QByteArray entry = "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Varnac3\n"
                             "Exec=/old/place/varnac3";
    QVERIFY(writeFile(entryPath(), entry));
    QVERIFY(!runFromImage(QStringLiteral("/opt/apps/Varnac3-x86_64.AppImage")).isEmpty());

    AutoStarter starter;
    MessageCollector log;
    starter.checkAutostart();
    QCOMPARE(readFile(entryPath()), entry);
    QCOMPARE(log.messages(), QStringList());
}

// init() has removed the entry, so the check finds none. It must log exactly one message and must
// not create the entry, because a missing file also means that autostart is off.
void tst_AutoStarter::checkWarnsAboutMissingEntry()
{
    AutoStarter starter;
    MessageCollector log;
    starter.checkAutostart();
    QVERIFY(!QFileInfo::exists(entryPath()));
    QVERIFY(!starter.autostartSet());
    QCOMPARE(log.messages().size(), 1);
    // first() needs a list that is not empty; the comparison above leaves the test if it is.
    const QString line = log.messages().first();
    // Only the parts that matter are looked for, so the wording between them may change. The full
    // message is printed on failure.
    QVERIFY2(line.contains(QStringLiteral("Desktop entry")) && line.contains(entryPath())
                 && line.contains(QStringLiteral("does not exist"))
                 && line.contains(QStringLiteral("false"))
                 && line.contains(QStringLiteral("cannot open")),
             qPrintable(line));
}

void tst_AutoStarter::onlyTheImageThisRunsFromCounts_data()
{
    // APPDIR: "own" the test's folder, "own link" a link to it, "other" a
    // folder of another image, "root" the root folder, "" unset.
    // APPIMAGE: "file" a regular file, "folder", "missing", "relative", "" unset.
    QTest::addColumn<QString>("appDir");
    // The words in the rows are keys, which the test turns into real paths once the images' folder
    // is known.
    QTest::addColumn<QString>("appImage");
    QTest::addColumn<bool>("fromImage");

    QTest::newRow("running from the image") << "own" << "file" << true;
    QTest::newRow("mount point reached through a link") << "own link" << "file" << true;
    // Inherited from a launcher or a parent AppImage.
    QTest::newRow("APPIMAGE without APPDIR") << "" << "file" << false;
    QTest::newRow("another image's APPDIR") << "other" << "file" << false;
    // Every absolute path lies below the root folder, so merely finding the executable below
    // APPDIR would prove nothing here.
    QTest::newRow("APPDIR is the root folder") << "root" << "file" << false;
    QTest::newRow("APPIMAGE names a folder") << "own" << "folder" << false;
    QTest::newRow("APPIMAGE names no file") << "own" << "missing" << false;
    QTest::newRow("APPIMAGE relative") << "own" << "relative" << false;
    QTest::newRow("APPDIR without APPIMAGE") << "own" << "" << false;
}

// APPIMAGE counts only if it is the absolute path of a regular file and APPDIR is a folder, other
// than the root, that holds the running executable. In the other rows the entry must keep naming
// the test program.
void tst_AutoStarter::onlyTheImageThisRunsFromCounts()
{
    QFETCH(QString, appDir);
    QFETCH(QString, appImage);
    QFETCH(bool, fromImage);

    const QString program = QCoreApplication::applicationFilePath();
    if (!QRegularExpression(QStringLiteral("^[A-Za-z0-9/._+-]+$")).match(program).hasMatch())
        QSKIP("the build folder's path holds characters that an Exec line quotes");

    const QString root = imageRoot().path();
    const QString image = root + QStringLiteral("/other/Launcher-x86_64.AppImage");
    QVERIFY(writeFile(image, "another program's image"));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/mnt/other")));
    // The images' folder outlives a row, and QFile::link() fails if the name already exists, so
    // the link from the row before is removed first.
    QFile::remove(root + QStringLiteral("/mnt/own"));
    QVERIFY(QFile::link(QCoreApplication::applicationDirPath(), root + QStringLiteral("/mnt/own")));

    const QMap<QString, QString> dirs{{QStringLiteral("own"), QCoreApplication::applicationDirPath()},
                                      {QStringLiteral("own link"), root + QStringLiteral("/mnt/own")},
                                      {QStringLiteral("other"), root + QStringLiteral("/mnt/other")},
                                      {QStringLiteral("root"), QStringLiteral("/")}};
    const QMap<QString, QString> images{{QStringLiteral("file"), image},
                                        {QStringLiteral("folder"), root + QStringLiteral("/mnt/other")},
                                        {QStringLiteral("missing"), root + QStringLiteral("/gone.AppImage")},
                                        {QStringLiteral("relative"), QStringLiteral("Launcher-x86_64.AppImage")}};
    // An empty key leaves the variable unset, as init() made it, instead of setting it to an empty
    // value.
    if (!appDir.isEmpty())
        qputenv("APPDIR", QFile::encodeName(dirs.value(appDir)));
    if (!appImage.isEmpty())
        qputenv("APPIMAGE", QFile::encodeName(images.value(appImage)));
    // The relative name would name the image from its own folder.
    const QString saved = QDir::currentPath();
    // Without this the relative name would lead to no file, and its row would only repeat the one
    // for a missing image.
    QVERIFY(QDir::setCurrent(root + QStringLiteral("/other")));
    // The path the entry must end up with: the image where the row counts as running from it,
    // otherwise the test executable.
    const QByteArray expected = "Exec=" + QFile::encodeName(fromImage ? image : program);

    // The entry names this program: the check leaves it as it is, or points
    // it at the image this program runs from.
    QVERIFY(writeFile(entryPath(), entryWithExec("Exec=" + QFile::encodeName(program))));
    AutoStarter starter;
    {
        MessageCollector log;
        starter.checkAutostart();
        QCOMPARE(readFile(entryPath()), entryWithExec(expected));
        // One repair when the entry moves from the executable to the image, none when it already
        // names the right program.
        QCOMPARE(log.count(kMoved), fromImage ? 1 : 0);
    }
    // Switching off and on writes the entry afresh, which shows that writing and checking choose
    // the same path.
    starter.setAutostart(false);
    starter.setAutostart(true);
    QCOMPARE(readFile(entryPath()), entryWithExec(expected));
    QVERIFY(QDir::setCurrent(saved));
}

// Creates a QCoreApplication, so the tests need no display. The .moc file is included because the
// class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_AutoStarter)
#include "tst_autostarter.moc"
