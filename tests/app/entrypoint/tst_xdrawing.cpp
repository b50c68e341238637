// The real program on an X display: the window and the tray icon reach the
// server through its socket. Drawn through shared memory instead, every
// repaint of a region already sent waits for a round trip to the server, and
// the lamp and the tray icon change three times per keep-alive. The choices
// made for this (also: frames without Qt's idle wait) are the program's own:
// what it starts sees the environment it was given.

#include "programhome.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <csignal>

using Home = Varnac3Test::ProgramHome;

class TestXDrawing : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"),
                 "No X display; run under tests/desktop/with-tray.sh (Debian package xvfb)");
    }

    void drawnThroughTheSocket_data()
    {
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QString>("given");
        QTest::newRow("window shown") << true << QString();
        QTest::newRow("hidden in the tray") << false << QString();
        QTest::newRow("set by the user") << true << QStringLiteral("1");
    }

    void drawnThroughTheSocket()
    {
        QFETCH(bool, visible);
        QFETCH(QString, given);
        Home home;
        home.setValue(QStringLiteral("visible"), visible);
        home.setValue(QStringLiteral("ping/on"), true);
        home.setValue(QStringLiteral("ping/url"), QStringLiteral("127.0.0.1"));
        Varnac3Test::StandInBin bin;
        bin.addEnvironmentRecorder(QStringLiteral("ping"));
        QProcessEnvironment env = home.environment(QStringLiteral("xcb"));
        // With OpenGL the driver shares memory of its own with the server.
        env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        // Frames are logged as they are drawn.
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.scenegraph.time.renderloop.debug=true"));
        // Both choices on how frames reach the server are the program's own.
        const QStringList choices{QStringLiteral("QT_XCB_NO_MITSHM"), QStringLiteral("QT_QPA_UPDATE_IDLE_TIME")};
        for (const QString &name : choices)
            Varnac3Test::setUsersValue(env, name, given);
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(VARNAC3_PROGRAM), QStringList());
        QVERIFY(p.waitForStarted(10000));
        auto stop = qScopeGuard([&] {
            ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
            if (!p.waitForFinished(20000))
                p.kill();
        });

        // Two ticks: the lamp and the tray icon have each been drawn again.
        QString out;
        QTRY_VERIFY_WITH_TIMEOUT((out += QString::fromLocal8Bit(p.readAll()), bin.recordedEnvironments().size() >= 2),
                                 20000);
        if (visible)
            QVERIFY2(out.contains(QLatin1String("Frame rendered")), qPrintable(out.right(2000)));

        // Memory shared with the server is mapped shared and writable.
        QFile maps(QStringLiteral("/proc/%1/maps").arg(p.processId()));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        QStringList shared;
        for (const QByteArray &line : maps.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 1 && fields.at(1) == "rw-s")
                shared << QString::fromLocal8Bit(line);
        }
        QVERIFY2(shared.isEmpty(), qPrintable(shared.join(QLatin1Char('\n'))));

        const QString childEnv = bin.recordedEnvironments().constFirst();
        for (const QString &name : choices)
            QCOMPARE(Varnac3Test::StandInBin::valueIn(childEnv, name), given);
    }
};

QTEST_GUILESS_MAIN(TestXDrawing)
#include "tst_xdrawing.moc"
