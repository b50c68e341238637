/*
 * Tests SystemProcessListModel, which turns an enumeration of processes into one row per program,
 * sorted by file name, with a count, summed memory and a state. initTestCase() starts copies of
 * sleep and puts in place a ps that prints a listing file with their pids; a slot that needs rows
 * makes its own model, reloads it and reads them once reloaded has come. The slots share that
 * listing file and its .slow and .done marker files, so a slot that changes them puts them back at
 * its end. realProcesses() uses the real ps and programs run as nobody.
 */
#include "nobodyprocesses.h"
#include "systemprocesslistmodel.h"
#include "testenv.h"
#include "messagecollector.h"

#include <QBrush>
#include <QDir>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <memory>

using Varnac3Test::StandInBin;
using Varnac3Test::MessageCollector;

namespace {


using Role = SystemProcessListModel::Roles;

} // namespace

class tst_SystemProcessListModel : public QObject
{
    Q_OBJECT

public:
    static void initMain() { Varnac3Test::isolateUserDirs(); }

private slots:
    void initTestCase();
    void cleanupTestCase();

    void pathLessThan_data();
    void pathLessThan();
    void rows_data();
    void rows();
    void roleNamesAndBounds();
    void displayTextKeepsPercentInName_data();
    void displayTextKeepsPercentInName();
    void secondReloadRemovesShownRows();
    void reloadWhilePendingIsRefused();
    void emptyEnumerationStillReloads();
    void destructionWaitsForEnumeration();
    void realProcesses();

private:
    // Programs in folders of their own, so that rows sort by file name and
    // not by folder; the stand-in ps lists them with chosen states.
    QString program(const QString &relative);
    void writeListing(const QString &text);
    bool reloadAndWait(SystemProcessListModel &model);

    QTemporaryDir m_root;
    std::unique_ptr<StandInBin> m_bin;
    QList<QProcess *> m_running;
    // Keyed by bare file name, so names must differ even between folders.
    QHash<QString, QString> m_paths;
    QString m_listing;
    QString m_fullListing;
};

// Starts a copy of sleep under m_root and returns its pid as text, ready for a listing line. The
// real process matters because the path of a row comes from /proc, not from ps. The process joins
// m_running, which cleanupTestCase() ends.
QString tst_SystemProcessListModel::program(const QString &relative)
{
    const QString file = m_root.filePath(relative);
    QDir().mkpath(QFileInfo(file).path());
    QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), file);
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto *p = new QProcess;
    p->start(file, {QStringLiteral("300")});
    p->waitForStarted();
    m_running << p;
    m_paths.insert(QFileInfo(file).fileName(), QFileInfo(file).canonicalFilePath());
    return QString::number(p->processId());
}

// The file is closed, and so flushed, when f goes out of scope; a ps started after the return
// reads the whole text.
void tst_SystemProcessListModel::writeListing(const QString &text)
{
    QFile f(m_listing);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toLocal8Bit());
}

// The spy exists before reload() is called, so the signal cannot be missed. The result is true
// when reloaded comes within 15 seconds and has come exactly once.
bool tst_SystemProcessListModel::reloadAndWait(SystemProcessListModel &model)
{
    QSignalSpy spy(&model, &SystemProcessListModel::reloaded);
    model.reload();
    return spy.wait(15000) && spy.count() == 1;
}

void tst_SystemProcessListModel::initTestCase()
{
    VARNAC3_REQUIRE_TOOL("sleep");
    QVERIFY(m_root.isValid());

    const QString zz = program("usr/lib/zz");
    const QString zeta = program("usr/bin/Zeta");
    const QString alpha = program("opt/x/alpha");
    const QString dbg = program("srv/dbg");
    // Between fork and exec a child's exe link still names the test program; an enumeration made
    // then would give the wrong path.
    for (QProcess *p : qAsConst(m_running))
        QTRY_VERIFY(QFileInfo(QStringLiteral("/proc/%1/exe").arg(p->processId())).canonicalFilePath()
                    .startsWith(m_root.path()));

    // Lines of one program are scattered and the order is not sorted, so the model has to group
    // and sort by itself. A repeated pid counts as another process: %3, alpha, appears three times
    // and gives a count of 3.
    m_fullListing = QStringLiteral(
        "%1 0.1 I 900\n"
        "%2 0.2 S 900\n"
        "%3 0.3 S 900\n"
        "%3 1.2 R+ 900\n"
        "%2 0.4 T 900\n"
        "%4 0.5 t+ 900\n"
        "%3 0.5 Ss 900\n"
        "%1 0.0 s 900\n").arg(zz, zeta, alpha, dbg);

    m_bin.reset(new StandInBin);
    m_listing = m_bin->path() + "/listing";
    writeListing(m_fullListing);
    // A pause before answering when asked to, so that a run can be caught
    // while it is pending.
    m_bin->add(QStringLiteral("ps"), QStringLiteral(
        "if [ -e '%1.slow' ]; then sleep 1; touch '%1.done'; fi\n"
        "cat '%1'\n").arg(m_listing));
}

void tst_SystemProcessListModel::cleanupTestCase()
{
    for (QProcess *p : qAsConst(m_running)) {
        p->kill();
        p->waitForFinished();
        delete p;
    }
    m_running.clear();
    m_bin.reset();
}

void tst_SystemProcessListModel::pathLessThan_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("less");

    // By character code Z (90) would come before a (97), so this row holds only when case is
    // ignored.
    QTest::newRow("alpha before Zeta") << "/opt/x/alpha" << "/usr/bin/Zeta" << true;
    QTest::newRow("Zeta before zz") << "/usr/bin/Zeta" << "/usr/lib/zz" << true;
    QTest::newRow("Zeta not before alpha") << "/usr/bin/Zeta" << "/opt/x/alpha" << false;
    QTest::newRow("folders ignored") << "/zzz/b" << "/aaa/c" << true;
    QTest::newRow("folders ignored, reversed") << "/aaa/c" << "/zzz/b" << false;
    // Neither name is less than the other, in either direction, as a sort needs for names it
    // treats as equal.
    QTest::newRow("case only differs") << "/a/Bash" << "/b/bash" << false;
    QTest::newRow("case only differs, reversed") << "/b/bash" << "/a/Bash" << false;
    QTest::newRow("prefix first") << "/x/ab" << "/x/abc" << true;
}

void tst_SystemProcessListModel::pathLessThan()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, less);
    QCOMPARE(path_less_than(a, b), less);
}

void tst_SystemProcessListModel::rows_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("memory");
    QTest::addColumn<int>("state");
    QTest::addColumn<QColor>("colour");

    // 0.3 + 1.2 + 0.5 is 2.0, and the states S, R+ and Ss hold nothing stopped.
    QTest::newRow("alpha: three processes summed")
        << 0 << "alpha" << 3 << 2.0 << int(SystemProcessListModel::Running) << QColor(Qt::green);
    // A traced process, t, is not taken for a stopped one, T.
    QTest::newRow("dbg: debugged and foreground bits only")
        << 1 << "dbg" << 1 << 0.5 << int(SystemProcessListModel::Running) << QColor(Qt::green);
    // One T among the two is enough to turn the row red. 0.2 + 0.4 is not exactly 0.6 in binary,
    // which QCOMPARE tolerates for doubles.
    QTest::newRow("Zeta: one of two stopped")
        << 2 << "Zeta" << 2 << 0.6 << int(SystemProcessListModel::NotResponding) << QColor(Qt::red);
    QTest::newRow("zz: no status bits")
        << 3 << "zz" << 2 << 0.1 << int(SystemProcessListModel::Unknown) << QColor(Qt::green);
}

void tst_SystemProcessListModel::rows()
{
    QFETCH(int, row);
    QFETCH(QString, name);
    QFETCH(int, count);
    QFETCH(double, memory);
    QFETCH(int, state);
    QFETCH(QColor, colour);

    SystemProcessListModel model;
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(reloadAndWait(model));
    QCOMPARE(model.rowCount(), 4);

    const QModelIndex index = model.index(row);
    QCOMPARE(index.data(Role::NameRole).toString(), name);
    QCOMPARE(index.data(Role::PathRole).toString(), m_paths.value(name));
    QCOMPARE(index.data(Role::CountRole).toInt(), count);
    QCOMPARE(index.data(Role::MemoryRole).toDouble(), memory);
    QCOMPARE(index.data(Role::StatusRole).toInt(), state);
    QCOMPARE(index.data(Qt::DisplayRole).toString(), QStringLiteral("%1 (%2)").arg(name).arg(count));
    const QBrush brush = index.data(Qt::DecorationRole).value<QBrush>();
    QCOMPARE(brush.style(), Qt::SolidPattern);
    QCOMPARE(brush.color(), colour);
}

void tst_SystemProcessListModel::roleNamesAndBounds()
{
    SystemProcessListModel model;
    // Custom roles start at Qt::UserRole + 1, which is 257. The whole hash is compared, so Qt's
    // default role names must be absent.
    const QHash<int, QByteArray> expected = {
        {257, "pname"}, {258, "ppath"}, {259, "pcount"}, {260, "pmem"}, {261, "pstat"},
    };
    QCOMPARE(model.roleNames(), expected);

    QVERIFY(reloadAndWait(model));
    QCOMPARE(model.rowCount(), 4);
    QCOMPARE(model.rowCount(model.index(0)), 0);
    QVERIFY(!model.data(model.index(0), Qt::ToolTipRole).isValid());
    QVERIFY(!model.data(model.index(4), Role::NameRole).isValid());
    QVERIFY(!model.data(QModelIndex(), Role::NameRole).isValid());
}

void tst_SystemProcessListModel::displayTextKeepsPercentInName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("display");

    // Guards against chained arg() calls: "%1 (%2)" filled with a%1b gives a%1b (%2), and the
    // count would then land in the name, as a1b (%2).
    QTest::newRow("%1 in the name") << "a%1b" << "a%1b (1)";
    QTest::newRow("%2 in the name") << "a%2" << "a%2 (1)";
    QTest::newRow("percent alone") << "100%" << "100% (1)";
}

void tst_SystemProcessListModel::displayTextKeepsPercentInName()
{
    QFETCH(QString, name);
    QFETCH(QString, display);

    writeListing(program("display/" + name) + " 0.1 S 900\n");
    SystemProcessListModel model;
    const bool reloaded = reloadAndWait(model);
    // Restored before the first check, because a failing check leaves the function and later slots
    // need the full listing.
    writeListing(m_fullListing);
    QVERIFY(reloaded);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.index(0).data(Role::NameRole).toString(), name);
    QCOMPARE(model.index(0).data(Qt::DisplayRole).toString(), display);
}

void tst_SystemProcessListModel::secondReloadRemovesShownRows()
{
    SystemProcessListModel model;
    QVERIFY(reloadAndWait(model));
    QCOMPARE(model.rowCount(), 4);

    QSignalSpy aboutToRemove(&model, &QAbstractItemModel::rowsAboutToBeRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reloaded(&model, &SystemProcessListModel::reloaded);
    model.reload();
    // The old rows go at once, before the new enumeration is in.
    QCOMPARE(aboutToRemove.count(), 1);
    // An invalid parent means the top level; first and last are inclusive, so 0 to 3 is four rows.
    QCOMPARE(aboutToRemove.first().at(0).value<QModelIndex>(), QModelIndex());
    QCOMPARE(aboutToRemove.first().at(1).toInt(), 0);
    QCOMPARE(aboutToRemove.first().at(2).toInt(), 3);
    QCOMPARE(model.rowCount(), 0);

    QVERIFY(reloaded.wait(15000));
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted.first().at(1).toInt(), 0);
    QCOMPARE(inserted.first().at(2).toInt(), 3);
    QCOMPARE(aboutToRemove.count(), 1);
    QCOMPARE(model.rowCount(), 4);
}

void tst_SystemProcessListModel::reloadWhilePendingIsRefused()
{
    // The .slow file makes ps sleep for a second, long enough for the second reload() to meet the
    // first one still running.
    QFile slow(m_listing + ".slow");
    QVERIFY(slow.open(QIODevice::WriteOnly));
    slow.close();

    SystemProcessListModel model;
    QSignalSpy reloaded(&model, &SystemProcessListModel::reloaded);
    model.reload();
    QTest::ignoreMessage(QtWarningMsg, "Cannot reload model - update pending");
    model.reload();
    QVERIFY(reloaded.wait(15000));
    QCOMPARE(model.rowCount(), 4);
    QCOMPARE(model.index(0).data(Role::CountRole).toInt(), 3);
    // No second run was queued behind the first.
    QVERIFY(!reloaded.wait(2500));
    // 2500 ms outlast the one-second pause that a second run would have made.
    QCOMPARE(reloaded.count(), 1);

    QFile::remove(m_listing + ".slow");
    QFile::remove(m_listing + ".done");
}

void tst_SystemProcessListModel::emptyEnumerationStillReloads()
{
    SystemProcessListModel model;
    QVERIFY(reloadAndWait(model));
    QCOMPARE(model.rowCount(), 4);

    // ps succeeds but prints nothing; reloaded must still come, or whoever waits for it would wait
    // in vain.
    writeListing(QString());
    QVERIFY(reloadAndWait(model));
    QCOMPARE(model.rowCount(), 0);

    {
        // Here ps cannot be started at all. The inner block ends this StandInBin before the later
        // slots need the one in m_bin again.
        StandInBin nothing;
        nothing.hideOthers();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^ps failed to start/finish: "));
        QVERIFY(reloadAndWait(model));
        QCOMPARE(model.rowCount(), 0);
    }
    writeListing(m_fullListing);
}

void tst_SystemProcessListModel::destructionWaitsForEnumeration()
{
    QFile slow(m_listing + ".slow");
    QVERIFY(slow.open(QIODevice::WriteOnly));
    slow.close();
    const QString done = m_listing + ".done";
    // A marker left from an earlier run would make the check below pass without any waiting.
    QFile::remove(done);

    auto *model = new SystemProcessListModel;
    model->reload();
    // Collects from here on, so that what reload() may print is left out.
    MessageCollector log;
    delete model;
    // The enumeration (and so its ps) had ended before the model was gone.
    QVERIFY(QFile::exists(done));
    const QStringList seen = log.messages();
    QVERIFY(!seen.isEmpty());
    for (const QString &w : seen)
        QCOMPARE(w, QStringLiteral("SysProc async task is still running - wait"));

    QFile::remove(m_listing + ".slow");
    QFile::remove(done);
}

void tst_SystemProcessListModel::realProcesses()
{
    VARNAC3_REQUIRE_TOOL("setpriv");
    VARNAC3_REQUIRE_TOOL("sleep");
    NobodyProcesses nobody;
    const QString why = nobody.unavailable();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));

    const QString tag = QString::number(QCoreApplication::applicationPid());
    const QString three = nobody.program("sprthree" + tag);
    const QString one = nobody.program("sprone" + tag);
    QList<qint64> pids;
    for (const QString &p : {three, three, three, one})
        pids << nobody.start(p);
    QVERIFY(!pids.contains(-1));

    // The real ps, not the stand-in.
    StandInBin real;
    real.hideOthers({QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/bin"), QStringLiteral("/bin")});

    // Other users' processes may be listed too, so the row of a program is looked up by path; -1
    // means not listed.
    auto rowOf = [](const SystemProcessListModel &model, const QString &path) {
        for (int r = 0; r < model.rowCount(); ++r) {
            if (model.index(r).data(Role::PathRole).toString() == path)
                return r;
        }
        return -1;
    };

    SystemProcessListModel model;
    QVERIFY(reloadAndWait(model));
    int row = rowOf(model, three);
    QVERIFY(row >= 0);
    QCOMPARE(model.index(row).data(Role::NameRole).toString(), QFileInfo(three).fileName());
    QCOMPARE(model.index(row).data(Role::CountRole).toInt(), 3);
    QCOMPARE(model.index(row).data(Role::StatusRole).toInt(), int(SystemProcessListModel::Running));
    QCOMPARE(model.index(rowOf(model, one)).data(Role::CountRole).toInt(), 1);

    QCOMPARE(::kill(pid_t(pids.at(2)), SIGSTOP), 0);
    // In /proc stat the state letter follows the command name in parentheses, as in 1234 (name) T,
    // hence the search for ") T ".
    auto stopped = [](qint64 pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        return stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") T ");
    };
    // The model is reloaded once, without retries, so the stop must have taken effect first.
    QTRY_VERIFY(stopped(pids.at(2)));
    QVERIFY(reloadAndWait(model));
    row = rowOf(model, three);
    QVERIFY(row >= 0);
    QCOMPARE(model.index(row).data(Role::StatusRole).toInt(), int(SystemProcessListModel::NotResponding));
    QCOMPARE(model.index(row).data(Qt::DecorationRole).value<QBrush>().color(), QColor(Qt::red));
    QCOMPARE(model.index(rowOf(model, one)).data(Role::StatusRole).toInt(), int(SystemProcessListModel::Running));
    ::kill(pid_t(pids.at(2)), SIGCONT);
}

QTEST_GUILESS_MAIN(tst_SystemProcessListModel)
#include "tst_systemprocesslistmodel.moc"
