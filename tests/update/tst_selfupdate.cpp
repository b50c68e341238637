/*
 * Runs the program's self-update with small shell scripts in place of the external tools and
 * checks the dialogs, log messages and return values. Each test puts its scripts into m_bin, sets
 * the AppImage environment and calls AppUpdater::doSelfUpdate() or Updater::doUpdate(). Since
 * message boxes block until they are answered, a DialogWatcher must be running before that call;
 * its timer fires in the nested event loops, notes what is shown and presses OK. The scripts leave
 * traces in files under m_work, which the tests read afterwards to see what was looked up and how
 * the tool was started.
 */
#include "appupdater.h"
#include "messagecollector.h"
#include "testenv.h"
#include "updater.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// Copied out of a message box before it is answered, because the box may no longer exist when the
// test compares.
struct SeenBox
{
    QString title;
    QString text;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    int buttonCount;
    bool hasParent;
};

// Answers every message box the way a user would (OK), writing down what it
// showed, and watches the progress dialog while it is up.
class DialogWatcher : public QObject
{
public:
    DialogWatcher()
    {
        // Polling every 20 ms needs a running event loop. A state that lasts less than one
        // interval can go unseen, which is why the scripts sleep after their output.
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, &DialogWatcher::poll);
        m_timer.start();
    }

    QList<SeenBox> boxes;
    QStringList boxTexts() const
    {
        QStringList texts;
        for (const SeenBox &b : boxes)
            texts << b.text;
        return texts;
    }
    // Progress values seen while the dialog was visible, without repeats.
    QList<int> progress;
    QString progressLabel;
    Qt::WindowModality progressModality = Qt::NonModal;
    bool progressHadButton = false;
    // -1 marks a dialog that was never seen. The expected minimum is 0, so a missing dialog cannot
    // pass as a correct one.
    int progressMinimum = -1;
    int progressMaximum = -1;

private:
    void poll()
    {
        // The active modal widget is tried first. The loop below falls back to a visible message
        // box among the top-level windows, for one that is not modal or not on top.
        QMessageBox *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *w : windows) {
            if (!box) {
                auto *candidate = qobject_cast<QMessageBox *>(w);
                if (candidate && candidate->isVisible())
                    box = candidate;
            }
            auto *dialog = qobject_cast<QProgressDialog *>(w);
            if (dialog && dialog->isVisible()) {
                progressLabel = dialog->labelText();
                progressModality = dialog->windowModality();
                // Stays true once a button was seen, while the label, modality and range hold only
                // the latest sight.
                progressHadButton = progressHadButton || dialog->findChild<QPushButton *>();
                progressMinimum = dialog->minimum();
                progressMaximum = dialog->maximum();
                // Only repeats in a row are dropped: 0, 0, 42, 42 becomes 0, 42, but a value that
                // falls back would be listed again.
                if (progress.isEmpty() || progress.last() != dialog->value())
                    progress << dialog->value();
            }
        }
        if (!box || !box->isVisible())
            return;
        // Must come before the click, which closes the box and may end its life.
        boxes << SeenBox{box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                         int(box->buttons().size()), box->parentWidget() != nullptr};
        // Without an answer the box would block the code under test and be noted again at each
        // tick. A box lacking an OK button is rejected, so that the test goes on and fails in its
        // comparisons.
        if (QAbstractButton *ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->reject();
    }

    QTimer m_timer;
};

QString readFile(const QString &path)
{
    QFile f(path);
    // A file that is not there reads as empty text. refusesWithoutTools() relies on this: no
    // which.log means no lookups.
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

} // namespace

// The order in a test matters: init() prepares an empty m_bin and a valid AppImage environment,
// the test adds scripts or spoils the environment, and only then starts the update.
class TestSelfUpdate : public QObject
{
    Q_OBJECT
public:
    static void initMain() { Varnac3Test::isolateUserDirs(); }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void refusesWithoutTools_data();
    void refusesWithoutTools();
    void runsTool_data();
    void runsTool();
    void doUpdateEndsEventLoopOnSuccess_data();
    void doUpdateEndsEventLoopOnSuccess();

private:
    void addWhich();
    // The script only has to be found; the tool scripts in these tests do not call it.
    void addZsync() { m_bin->add(QStringLiteral("zsync_curl"), QStringLiteral("exit 0")); }
    void addTool(const QString &body);

    QString m_realWhich;
    // One folder for the whole run, so files written there outlive a single test; init() removes
    // the two logs.
    QTemporaryDir m_work;
    std::unique_ptr<Varnac3Test::StandInBin> m_bin;
    QString m_image;
};

void TestSelfUpdate::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Halberk"));
    QCoreApplication::setApplicationName(QStringLiteral("Varnacle3"));
    QCoreApplication::setApplicationVersion(QStringLiteral("3.3.3"));
    // As in the program: closing a dialog must not end the event loop.
    QApplication::setQuitOnLastWindowClosed(false);
    QVERIFY(m_work.isValid());
    // Looked up before a test adds its own `which`. Otherwise the script of addWhich() could be
    // pointed at itself and call itself without end.
    m_realWhich = QStandardPaths::findExecutable(QStringLiteral("which"));
    // The blank in the name is useful: if the path were split on its way to the tool, the argument
    // count in tool.args would no longer be 1.
    m_image = m_work.filePath(QStringLiteral("Varnacle3 3.3.3-x86_64.AppImage"));
    QFile image(m_image);
    QVERIFY(image.open(QIODevice::WriteOnly));
    QVERIFY(image.write("an AppImage") > 0);
    image.close();
    // An existing folder that does not hold the test program; the row "APPIMAGE of another mounted
    // image" uses it as APPDIR.
    QVERIFY(QDir(m_work.path()).mkdir(QStringLiteral("other-mount")));
}

void TestSelfUpdate::init()
{
    if (m_realWhich.isEmpty())
        QSKIP("the system `which` is needed to look the stand-in tools up");
    m_bin = std::make_unique<Varnac3Test::StandInBin>();
    // The `which` script appends to its log, so lines of an earlier row would be counted as
    // lookups of this one.
    QFile::remove(m_work.filePath(QStringLiteral("which.log")));
    // The mere existence of this file means that the tool was started, so it must be gone before
    // each row.
    QFile::remove(m_work.filePath(QStringLiteral("tool.args")));
    // As the AppImage runtime starts the program: APPDIR, its mount point,
    // holds the running executable (here the test's own folder).
    qputenv("APPIMAGE", QFile::encodeName(m_image));
    qputenv("APPDIR", QFile::encodeName(QCoreApplication::applicationDirPath()));
}

void TestSelfUpdate::cleanup()
{
    // Runs after each row, so neither scripts nor environment reach the next test.
    m_bin.reset();
    qunsetenv("APPIMAGE");
    qunsetenv("APPDIR");
}

// Records each lookup, then lets the real `which` search PATH.
void TestSelfUpdate::addWhich()
{
    // The two-argument arg() fills both places in one pass, so a percent sign in the first path is
    // not taken for a place mark. With exec the real `which` replaces the shell, and its output
    // and exit code reach the caller unchanged.
    m_bin->add(QStringLiteral("which"),
               QStringLiteral("printf '%s\\n' \"$*\" >> '%1'\nexec '%2' \"$@\"")
                   .arg(m_work.filePath(QStringLiteral("which.log")), m_realWhich));
}

// The tool always records how it was called first.
void TestSelfUpdate::addTool(const QString &body)
{
    // Writes the argument count and the first argument, as in "1:/path/to/image". The body is
    // appended after arg(), so the percent signs of its printf lines are not touched.
    m_bin->add(QStringLiteral("appimageupdate"),
               QStringLiteral("printf '%s:%s' \"$#\" \"$1\" > '%1'\n")
                       .arg(m_work.filePath(QStringLiteral("tool.args")))
                   + body);
}

void TestSelfUpdate::refusesWithoutTools_data()
{
    QTest::addColumn<bool>("which");
    QTest::addColumn<bool>("zsync");
    QTest::addColumn<QString>("tool"); // script body; empty: no tool
    QTest::addColumn<QVariant>("appimage"); // nothing: unset
    QTest::addColumn<QString>("appdir"); // "own" mount point, "other" image's, "" unset
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("lookups");
    QTest::addColumn<QString>("warning");

    const QString zsyncBox = QStringLiteral("AppImage is corrupted - zsync_curl is missing.\nAboriting update");
    const QString toolBox = QStringLiteral("AppImage is corrupted - updater script is missing.\nAboriting update");
    // Not run from an AppImage: no tool is looked for, whatever is on PATH.
    const QString notImageBox = QStringLiteral(
        "This copy of Varnacle3 does not run from an AppImage and cannot update itself. "
        "Your package manager or the download link brings the new version.");
    const QString notImage = QStringLiteral("Self-update: this program does not run from an AppImage");
    const QString ok = QStringLiteral("exit 0");
    // Only a mark for "leave APPIMAGE as init() set it"; the text itself is never used as a path.
    const QVariant image = QStringLiteral("set");
    const QString own = QStringLiteral("own");

    // The log holds one name only: the search ends at the first missing tool and appimageupdate is
    // not asked for.
    QTest::newRow("zsync_curl missing") << true << false << ok << image << own << zsyncBox
                                        << "zsync_curl\n" << "File zsync_curl does not exist!";
    // zsync_curl is present here, but without a working `which` it cannot be found, so the outcome
    // is the same as if it were missing. The empty log shows that the recording script did not
    // run.
    QTest::newRow("which cannot run") << false << true << ok << image << own << zsyncBox << ""
                                      << "File zsync_curl does not exist!";
    QTest::newRow("appimageupdate missing")
        << true << true << QString() << image << own << toolBox << "zsync_curl\nappimageupdate\n"
        << "File appimageupdate does not exist!";
    QTest::newRow("APPIMAGE unset") << true << true << ok << QVariant() << own << notImageBox << ""
                                    << notImage;
    // QVariant(QString()) is valid but empty, unlike the QVariant() of the row above, so this row
    // sets the variable to nothing instead of removing it.
    QTest::newRow("APPIMAGE empty") << true << true << ok << QVariant(QString()) << own << notImageBox
                                    << "" << notImage;
    // Passed on by a launcher or a parent image: another program's image.
    QTest::newRow("APPIMAGE without APPDIR") << true << true << ok << image << QString() << notImageBox
                                             << "" << notImage;
    QTest::newRow("APPIMAGE of another mounted image") << true << true << ok << image << "other"
                                                       << notImageBox << "" << notImage;
    // Both lookups succeed and the start is announced in the log, but the system cannot run a
    // script whose interpreter does not exist. tool.args is therefore not written.
    QTest::newRow("tool cannot be started")
        << true << true << QStringLiteral("#!/nonexistent/interpreter\n") << image << own
        << QStringLiteral("appupdateimage process failed to start")
        << "zsync_curl\nappimageupdate\n" << QStringLiteral("Running \"appimageupdate\" ");
}

void TestSelfUpdate::refusesWithoutTools()
{
    QFETCH(bool, which);
    QFETCH(bool, zsync);
    QFETCH(QString, tool);
    QFETCH(QVariant, appimage);
    QFETCH(QString, appdir);
    QFETCH(QString, box);
    QFETCH(QString, lookups);
    QFETCH(QString, warning);

    // Asked before the scripts are added, so a hit is a tool installed on this machine, which
    // `which` would find as well.
    if (!zsync && !QStandardPaths::findExecutable(QStringLiteral("zsync_curl")).isEmpty())
        QSKIP("a real zsync_curl is installed, so it cannot be missing");
    if (tool.isEmpty() && !QStandardPaths::findExecutable(QStringLiteral("appimageupdate")).isEmpty())
        QSKIP("a real appimageupdate is installed, so it cannot be missing");

    if (which)
        addWhich();
    else
        m_bin->hideOthers();
    if (zsync)
        addZsync();
    // Such a body goes in without addTool(), whose recording line would come before the
    // interpreter line, which counts only as the first line of a script.
    if (tool.startsWith(QLatin1String("#!")))
        m_bin->add(QStringLiteral("appimageupdate"), tool);
    else if (!tool.isEmpty())
        addTool(tool);
    if (!appimage.isValid())
        qunsetenv("APPIMAGE");
    else if (appimage.toString().isEmpty())
        qputenv("APPIMAGE", QByteArray());
    if (appdir.isEmpty())
        qunsetenv("APPDIR");
    else if (appdir == QLatin1String("other"))
        qputenv("APPDIR", QFile::encodeName(m_work.filePath(QStringLiteral("other-mount"))));

    Varnac3Test::MessageCollector log;
    // Has to exist before the next line: doSelfUpdate() returns only after its box has been
    // answered.
    DialogWatcher dialogs;
    QCOMPARE(AppUpdater::doSelfUpdate(), false);

    QCOMPARE(dialogs.boxTexts(), QStringList{box});
    const SeenBox &seen = dialogs.boxes.first();
    QCOMPARE(seen.title, QStringLiteral("Varnacle3 Update"));
    QCOMPARE(seen.icon, QMessageBox::Warning);
    QCOMPARE(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(seen.buttonCount, 1);
    QVERIFY(!seen.hasParent);

    QCOMPARE(readFile(m_work.filePath(QStringLiteral("which.log"))), lookups);
    QVERIFY2(!QFile::exists(m_work.filePath(QStringLiteral("tool.args"))), "the tool was started");
    // No progress dialog may show up on these paths, not even when the tool was found but failed
    // to start.
    QVERIFY(dialogs.progress.isEmpty());
    // Of the program's own diagnostics only the expected one appears (the
    // platform plugin may add its own).
    const QStringList own{QStringLiteral("File zsync_curl does not exist!"),
                          QStringLiteral("File appimageupdate does not exist!"),
                          QStringLiteral("Running \"appimageupdate\" "),
                          QStringLiteral("Self-update: this program does not run from an AppImage")};
    for (const QString &prefix : own) {
        // Compares two truth values, so the expected warning must be present and each of the other
        // three must be absent.
        QVERIFY2((log.indexOf(prefix) >= 0) == (prefix == warning),
                 qPrintable(log.messages().join(QLatin1Char('|'))));
    }
}

void TestSelfUpdate::runsTool_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QList<int>>("progressSeen"); // values strictly between 0 and 100

    const QStringList updated{QStringLiteral("Application has been updated and will now be closed.")};

    // printf turns "%%" into one percent sign, so the tool prints 42.7%, which is shown as 42. The
    // sleep keeps the dialog up long enough to be polled.
    QTest::newRow("progress, then success")
        << QStringLiteral("printf '#####-----  42.7%%'\nsleep 1\nexit 0") << true << updated
        << QList<int>{42};
    // Both figures arrive in one write; only 90 may be shown, so 10 must not appear in the list.
    QTest::newRow("last match of a piece counts")
        << QStringLiteral("printf '#--- 10%%\\nfetching\\n#- 90%%\\n'\nsleep 1\nexit 0") << true
        << updated << QList<int>{90};
    // The pause splits the output into two pieces, and each gives a value. 66.99 becomes 66, so
    // the fraction is cut off and not rounded.
    QTest::newRow("progress in steps")
        << QStringLiteral("printf '#-- 5%%'\nsleep 0.8\nprintf '\\r##- 66.99%%'\nsleep 0.8\nexit 0")
        << true << updated << QList<int>{5, 66};
    // The message ends with its line: "more output" must not appear in the box.
    QTest::newRow("error line, then failure")
        << QStringLiteral("printf 'checking\\nERROR: checksum mismatch\\nmore output\\n'\nsleep 0.6\nexit 1")
        << false << QStringList{QStringLiteral("Error: checksum mismatch")} << QList<int>{};
    // No line break follows, so the message runs to the end of the output. The same piece also
    // delivers the progress value 20.
    QTest::newRow("error text up to the end of output")
        << QStringLiteral("printf '#-- 20%% ERROR: disk full'\nsleep 0.6\nexit 2") << false
        << QStringList{QStringLiteral("Error: disk full")} << QList<int>{20};
    QTest::newRow("later error replaces the earlier")
        << QStringLiteral("printf 'ERROR: first\\n'\nsleep 0.6\nprintf 'ERROR: second\\n'\nsleep 0.6\nexit 1")
        << false << QStringList{QStringLiteral("Error: second")} << QList<int>{};
    // Only "ERROR:" in capitals is recognised. This failure therefore ends without a box, like the
    // next row, which prints nothing.
    QTest::newRow("mixed-case error line")
        << QStringLiteral("printf 'Error: checksum mismatch\\n'\nsleep 0.6\nexit 1") << false
        << QStringList() << QList<int>{};
    QTest::newRow("failure without error text")
        << QStringLiteral("sleep 0.6\nexit 3") << false << QStringList() << QList<int>{};
    // The exit code decides about success; an error line alone neither changes the result nor
    // appears in a box.
    QTest::newRow("error line, yet exit code 0")
        << QStringLiteral("printf 'ERROR: harmless\\n'\nsleep 0.6\nexit 0") << true << updated
        << QList<int>{};
    // $$ is the shell's own process number, so the script kills itself. Ending by a signal counts
    // as a failure, and with no error text there is no box.
    QTest::newRow("killed by a signal")
        << QStringLiteral("printf '#- 50%%'\nsleep 0.6\nkill -9 $$") << false << QStringList()
        << QList<int>{50};
}

void TestSelfUpdate::runsTool()
{
    QFETCH(QString, script);
    QFETCH(bool, result);
    QFETCH(QStringList, boxes);
    QFETCH(QList<int>, progressSeen);

    addWhich();
    addZsync();
    addTool(script);

    Varnac3Test::MessageCollector log;
    DialogWatcher dialogs;
    QCOMPARE(AppUpdater::doSelfUpdate(), result);

    QCOMPARE(dialogs.boxTexts(), boxes);
    for (const SeenBox &box : qAsConst(dialogs.boxes)) {
        QCOMPARE(box.title, QStringLiteral("Varnacle3 Update"));
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.buttonCount, 1);
    }

    // The count of 1 shows that the image path, blank included, arrived as a single argument.
    QCOMPARE(readFile(m_work.filePath(QStringLiteral("tool.args"))), QStringLiteral("1:") + m_image);

    QVERIFY(!dialogs.progress.isEmpty());
    // The dialog has to be up at 0 before the first figure from the tool arrives.
    QCOMPARE(dialogs.progress.first(), 0);
    QList<int> between;
    for (int v : qAsConst(dialogs.progress)) {
        // 0 is checked above and 100 is left open, so a row lists only the steps in between.
        if (v > 0 && v < 100)
            between << v;
    }
    QCOMPARE(between, progressSeen);
    QCOMPARE(dialogs.progressLabel, QStringLiteral("Update progress"));
    QCOMPARE(dialogs.progressModality, Qt::WindowModal);
    QCOMPARE(dialogs.progressMinimum, 0);
    QCOMPARE(dialogs.progressMaximum, 100);
    QVERIFY(!dialogs.progressHadButton);
    // topLevelWidgets() also lists hidden windows, so the dialog must be deleted by the time
    // doSelfUpdate() returns; hiding it is not enough.
    for (QWidget *w : QApplication::topLevelWidgets())
        QVERIFY2(!qobject_cast<QProgressDialog *>(w), "the progress dialog outlived the update");

    const QStringList warnings = log.messages();
    // Index 0 requires the start to be announced before all other messages; the finish message
    // must come after it.
    QVERIFY2(log.indexOf(QStringLiteral("Running \"appimageupdate\" ")) == 0,
             qPrintable(warnings.join(QLatin1Char('|'))));
    QVERIFY2(warnings.first().contains(m_image), qPrintable(warnings.first()));
    QVERIFY2(log.indexOf(QStringLiteral("appimageupdate finished with code ")) > 0,
             qPrintable(warnings.join(QLatin1Char('|'))));
}

void TestSelfUpdate::doUpdateEndsEventLoopOnSuccess_data()
{
    QTest::addColumn<int>("toolExit");
    QTest::addColumn<int>("loopExit");
    QTest::newRow("updated") << 0 << 0;
    // The exit code 99 comes from the test's own timer and shows that the loop was still running
    // after the failed update.
    QTest::newRow("failed") << 1 << 99;
}

void TestSelfUpdate::doUpdateEndsEventLoopOnSuccess()
{
    QFETCH(int, toolExit);
    QFETCH(int, loopExit);

    addWhich();
    addZsync();
    addTool(QStringLiteral("sleep 0.3\nexit %1").arg(toolExit));
    {
        // No feed traffic: the last check is recent and the address is a closed local port.
        QSettings s;
        s.setValue(QStringLiteral("Update/URL"), QStringLiteral("http://127.0.0.1:9/appcast.json"));
        s.setValue(QStringLiteral("Updates/LastCheck"),
                   QDateTime::currentDateTime().toString(QStringLiteral("yyyy.MM.dd hh:mm:ss")));
    }

    // Built after the block above, whose end destroys the QSettings object and so writes its
    // values out.
    Updater updater;
    DialogWatcher dialogs;
    // Started from within the event loop, because a request to quit made before exec() would have
    // no effect.
    QTimer::singleShot(0, &updater, [&updater] {
        updater.doUpdate();
        // Only reached as the loop's end when doUpdate left it running.
        QTimer::singleShot(500, [] { QCoreApplication::exit(99); });
    });
    QCOMPARE(QCoreApplication::exec(), loopExit);
    // Success shows the one box saying that the program will be closed. The failing script prints
    // no error line, so no box is expected.
    QCOMPARE(dialogs.boxes.size(), toolExit == 0 ? 1 : 0);
}

// Creates a full QApplication, which the message boxes and the progress dialog need.
QTEST_MAIN(TestSelfUpdate)
#include "tst_selfupdate.moc"
