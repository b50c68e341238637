// The record of a withheld keep-alive lives on a disk that can hang. With the
// real program, the device simulator and a shim that holds every file call in
// the record's folder: a check that passes again is fed at the next tick, and
// the record is cleared only after that keep-alive, whenever the disk lets it.

#include "devsimfixture.h"
#include "programhome.h"
#include "testenv.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

int keepAlives(const DevSimFixture &sim)
{
    return sim.received().count(QStringLiteral("~U")) + sim.received().count(QStringLiteral("~U~G"));
}

} // namespace

class tst_StalledRecord : public QObject
{
    Q_OBJECT

private slots:
    void recoveryIsFedBeforeTheDisk();
};

void tst_StalledRecord::recoveryIsFedBeforeTheDisk()
{
    const QString sleepProgram = QStandardPaths::findExecutable(QStringLiteral("sleep"));
    if (sleepProgram.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("ps")).isEmpty())
        QSKIP("needs sleep and ps");
    DevSimFixture sim;
    if (!sim.start())
        QSKIP("the device simulator did not start");

    Varnac3Test::ProgramHome home;
    const QString stateHome = home.root() + QStringLiteral("/state");
    const QString recordFile = stateHome + QStringLiteral("/Halberk/Varnacle3/reset-record.json");
    // A process that does not run until the test starts it, under a name nothing else uses.
    QTemporaryDir bin;
    const QString name = QStringLiteral("v3sr%1").arg(QRandomGenerator::global()->bounded(1u << 30), 0, 36);
    const QString watchedPath = bin.filePath(name);
    QVERIFY(QFile::copy(sleepProgram, watchedPath));
    QFile::setPermissions(watchedPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    home.setValue(QStringLiteral("logging/enable"), true);
    home.setValue(QStringLiteral("monitoron"), true);
    home.setValue(QStringLiteral("monitor"), name);
    home.setValue(QStringLiteral("port"), sim.linkPath());

    QTemporaryDir outside;
    const QString release = outside.filePath(QStringLiteral("disk-hangs"));
    const QString heldLog = outside.filePath(QStringLiteral("held.log"));
    QProcessEnvironment env = home.environment();
    for (const char *var : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_QUICK_BACKEND"})
        env.remove(QString::fromLatin1(var));
    env.insert(QStringLiteral("XDG_STATE_HOME"), stateHome);
    env.insert(QStringLiteral("VARNAC3_EXTRA_PORTS"), sim.linkPath());
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VARNAC3_SLOWWRITE_SHIM));
    env.insert(QStringLiteral("VARNAC3_TEST_SLOW_PATH"), stateHome);
    env.insert(QStringLiteral("VARNAC3_TEST_SLOW_SECONDS"), QStringLiteral("60"));
    env.insert(QStringLiteral("VARNAC3_TEST_SLOW_RELEASE"), release);
    env.insert(QStringLiteral("VARNAC3_TEST_SLOW_LOG"), heldLog);

    QProcess program;
    QProcess watched;
    auto cleanup = qScopeGuard([&] {
        QFile::remove(release);
        for (QProcess *p : {&program, &watched}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    });
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(VARNAC3_PROGRAM), {QStringLiteral("--headless")});
    QVERIFY(program.waitForStarted(10000));

    // Withheld from the first tick, and recorded while the disk still answers.
    auto pendingCheck = [&] {
        const QJsonObject record = QJsonDocument::fromJson(Varnac3Test::readFile(recordFile)).object();
        return record.value(QStringLiteral("pending")).toObject().value(QStringLiteral("check")).toString();
    };
    QTRY_COMPARE_WITH_TIMEOUT(pendingCheck(), QStringLiteral("process"), 20000);
    QCOMPARE(keepAlives(sim), 0);

    // The disk hangs; the check passes.
    QVERIFY(Varnac3Test::writeFile(release, "hang\n"));
    sim.clear();
    const QDateTime passed = QDateTime::currentDateTime();
    watched.start(watchedPath, {QStringLiteral("600")});
    QVERIFY(watched.waitForStarted(5000));

    // Fed at the next tick (3 s at most, and ps's answer), not a minute later.
    QElapsedTimer clock;
    clock.start();
    while (keepAlives(sim) < 1 && clock.elapsed() < 15000 && program.state() == QProcess::Running)
        QTest::qWait(50);
    QVERIFY2(!sim.keepAliveTimes().isEmpty(), "no keep-alive after the check passed again");
    const qint64 delay = passed.msecsTo(QDateTime::fromString(sim.keepAliveTimes().first(), Qt::ISODateWithMs));
    QVERIFY2(delay < 4500, qPrintable(QStringLiteral("first keep-alive %1 ms after the check passed").arg(delay)));

    // The clearing of the record came after it, and really waited for the disk.
    QTRY_VERIFY_WITH_TIMEOUT(QString::fromUtf8(Varnac3Test::readFile(heldLog)).contains(stateHome), 10000);
    QCOMPARE(pendingCheck(), QStringLiteral("process"));

    // The disk comes back: the record is cleared and the feeding goes on.
    QVERIFY(QFile::remove(release));
    QTRY_COMPARE_WITH_TIMEOUT(pendingCheck(), QString(), 20000);
    const int fed = keepAlives(sim);
    QTRY_VERIFY_WITH_TIMEOUT(keepAlives(sim) >= fed + 2, 15000);
    QVERIFY(home.journal().contains(QStringLiteral("Keep-alive resumed")));

    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitCode(), 0);
}

QTEST_GUILESS_MAIN(tst_StalledRecord)
#include "tst_stalledrecord.moc"
