// The program as a whole process: options, settings written at start, the
// journal's limits taken from the settings, the opening and closing lines.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSharedMemory>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

QString instanceKey()
{
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArrayLiteral("Varnacle3"), QCryptographicHash::Sha256).toHex());
}

// A fresh home for one run of the program, with its settings file and journal.
class Home
{
public:
    Home()
    {
        QDir().mkpath(config());
        QDir().mkpath(journalDir());
    }
    QString root() const { return m_dir.path(); }
    QString config() const { return root() + QStringLiteral("/.config"); }
    QString settingsFile() const { return config() + QStringLiteral("/Halberk/Varnacle3.conf"); }
    QString journalDir() const { return root() + QStringLiteral("/.local/share/Halberk/Varnacle3"); }
    QString journalFile() const { return journalDir() + QStringLiteral("/varnac3.log"); }

    void setValue(const QString &key, const QVariant &value)
    {
        QSettings s(settingsFile(), QSettings::IniFormat);
        s.setValue(key, value);
    }
    QVariant value(const QString &key) const
    {
        QSettings s(settingsFile(), QSettings::IniFormat);
        return s.value(key);
    }
    QString journal() const
    {
        QFile f(journalFile());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QProcessEnvironment environment(const QString &locale = QStringLiteral("C.UTF-8")) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), root());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config());
        env.insert(QStringLiteral("XDG_DATA_HOME"), root() + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("LC_ALL"), locale);
        env.insert(QStringLiteral("LANG"), locale);
        env.remove(QStringLiteral("VARNAC3_EXTRA_PORTS"));
        return env;
    }

private:
    QTemporaryDir m_dir;
};

} // namespace

class TestEntryPoint : public QObject
{
    Q_OBJECT

private:
    // Starts the program and waits until it has written its opening line.
    bool startRunning(QProcess &p, const Home &home, const QStringList &args = {},
                      const QString &locale = QStringLiteral("C.UTF-8"))
    {
        p.setProcessEnvironment(home.environment(locale));
        p.start(QStringLiteral(VARNAC3_PROGRAM), args);
        if (!p.waitForStarted(10000))
            return false;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000) {
            if (home.journal().contains(QLatin1String("application started")))
                return true;
            if (p.waitForFinished(100))
                return false;
        }
        return false;
    }

    void stop(QProcess &p)
    {
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        QVERIFY2(p.waitForFinished(20000), "the program did not quit on SIGTERM");
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
    }

private slots:
    void initTestCase()
    {
        // The marker is machine-wide: a program already running here would
        // answer every start of ours.
        QSharedMemory marker(instanceKey());
        if (marker.attach()) {
            marker.detach();
            QSKIP("A varnac3 instance is running on this machine; its marker would take over our starts");
        }
    }

    void options_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("expected");

        QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0
                              << QStringLiteral("Set UI language to <lang>");
        QTest::newRow("help lists softgl") << QStringList{QStringLiteral("-h")} << 0
                                           << QStringLiteral("User software rendering instead of OpenGL");
        QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0
                                 << QStringLiteral("Varnacle3 3.3.3");
        QTest::newRow("short version") << QStringList{QStringLiteral("-v")} << 0
                                       << QStringLiteral("Varnacle3 3.3.3");
        QTest::newRow("unknown option") << QStringList{QStringLiteral("--bogus")} << 1
                                        << QStringLiteral("Unknown option 'bogus'");
        QTest::newRow("missing value") << QStringList{QStringLiteral("--lang")} << 1
                                       << QStringLiteral("Missing value after '--lang'");
    }

    void options()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, expected);

        Home home;
        QProcess p;
        p.setProcessEnvironment(home.environment());
        p.start(QStringLiteral(VARNAC3_PROGRAM), args);
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), exitCode);
        const QString out = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
        QVERIFY2(out.contains(expected), qPrintable(out));
        // Ending inside the parser leaves no journal behind.
        QVERIFY(!QFile::exists(home.journalFile()));
    }

    void languageAtStart_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");

        QTest::newRow("option overrides stored") << QStringLiteral("ru") << QStringList{QStringLiteral("--lang"), QStringLiteral("de")}
                                                 << QStringLiteral("C.UTF-8") << QStringLiteral("de");
        QTest::newRow("stored kept without option") << QStringLiteral("ru") << QStringList{}
                                                    << QStringLiteral("en_US.UTF-8") << QStringLiteral("ru");
        QTest::newRow("first start, Russian system") << QString() << QStringList{}
                                                     << QStringLiteral("ru_RU.UTF-8") << QStringLiteral("ru");
        QTest::newRow("first start, German system") << QString() << QStringList{}
                                                    << QStringLiteral("de_DE.UTF-8") << QStringLiteral("en");
        QTest::newRow("first start, English system") << QString() << QStringList{}
                                                     << QStringLiteral("en_GB.UTF-8") << QStringLiteral("en");
    }

    void languageAtStart()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, args);
        QFETCH(QString, locale);
        QFETCH(QString, expected);

        Home home;
        home.setValue(QStringLiteral("logging/enable"), true);
        if (!stored.isNull())
            home.setValue(QStringLiteral("UI/Language"), stored);

        QProcess p;
        QVERIFY(startRunning(p, home, args, locale));
        stop(p);
        QCOMPARE(home.value(QStringLiteral("UI/Language")).toString(), expected);
    }

    void flagsOnlySwitchOn()
    {
        Home home;
        home.setValue(QStringLiteral("logging/enable"), true);
        home.setValue(QStringLiteral("softgl"), false);
        {
            QProcess p;
            QVERIFY(startRunning(p, home, {QStringLiteral("--softgl"), QStringLiteral("--legacy")}));
            stop(p);
        }
        QCOMPARE(home.value(QStringLiteral("softgl")).toString(), QStringLiteral("true"));
        QCOMPARE(home.value(QStringLiteral("legacy")).toString(), QStringLiteral("true"));
        {
            // A later start without the flags keeps them.
            QProcess p;
            QVERIFY(startRunning(p, home));
            stop(p);
        }
        QCOMPARE(home.value(QStringLiteral("softgl")).toString(), QStringLiteral("true"));
        QCOMPARE(home.value(QStringLiteral("legacy")).toString(), QStringLiteral("true"));
    }

    void journalOpeningAndClosingLines()
    {
        Home home;
        home.setValue(QStringLiteral("logging/enable"), true);
        QProcess p;
        QVERIFY(startRunning(p, home));
        stop(p);
        const QStringList lines = home.journal().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(lines.size() >= 2);
        QVERIFY2(lines.first().endsWith(QLatin1String(" application started")), qPrintable(lines.first()));
        QVERIFY2(lines.last().endsWith(QLatin1String(" application closed")), qPrintable(lines.last()));
    }

    void journalPausedWhenLoggingOff()
    {
        Home home;
        QProcess p;
        p.setProcessEnvironment(home.environment());
        p.start(QStringLiteral(VARNAC3_PROGRAM));
        QVERIFY(p.waitForStarted());
        // Give it the time to write an opening line it must not write.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(home.settingsFile()), 20000);
        QVERIFY(!p.waitForFinished(1500));
        stop(p);
        QVERIFY(!QFile::exists(home.journalFile()));
    }

    // The journal's limits come from the settings, bounded: the size limit
    // is seen through whether an existing journal of a given size is rotated
    // at start.
    void journalSizeLimit_data()
    {
        QTest::addColumn<QString>("sizeSetting");
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<bool>("rotated");

        QTest::newRow("0 MB is 128 KiB, full") << QStringLiteral("0") << qint64(131072) << true;
        QTest::newRow("0 MB is 128 KiB, one byte less") << QStringLiteral("0") << qint64(131071) << false;
        QTest::newRow("not a number reads as 0") << QStringLiteral("lots") << qint64(131072) << true;
        QTest::newRow("1 MB, one byte less") << QStringLiteral("1") << qint64(1048575) << false;
        QTest::newRow("1 MB, full") << QStringLiteral("1") << qint64(1048576) << true;
        QTest::newRow("4096 MB is 2 GiB, one byte less") << QStringLiteral("4096") << qint64(2147483647) << false;
        QTest::newRow("4096 MB is 2 GiB, full") << QStringLiteral("4096") << qint64(2147483648LL) << true;
    }

    void journalSizeLimit()
    {
        QFETCH(QString, sizeSetting);
        QFETCH(qint64, fileSize);
        QFETCH(bool, rotated);

        Home home;
        home.setValue(QStringLiteral("logging/enable"), true);
        home.setValue(QStringLiteral("logging/size"), sizeSetting);
        {
            QFile f(home.journalFile());
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(fileSize)); // sparse, so 2 GiB costs nothing
        }
        QProcess p;
        QVERIFY(startRunning(p, home));
        stop(p);
        QCOMPARE(QFile::exists(home.journalFile() + QStringLiteral(".0")), rotated);
        if (rotated)
            QCOMPARE(QFileInfo(home.journalFile() + QStringLiteral(".0")).size(), fileSize);
    }

    // 130 backups exist; a count above 128 is capped, so the rotation at
    // start keeps exactly backups 0 to 127.
    void journalBackupCountCapped_data()
    {
        QTest::addColumn<QString>("countSetting");
        QTest::newRow("500 capped to 128") << QStringLiteral("500");
        QTest::newRow("128 kept") << QStringLiteral("128");
    }

    void journalBackupCountCapped()
    {
        QFETCH(QString, countSetting);
        Home home;
        home.setValue(QStringLiteral("logging/enable"), true);
        home.setValue(QStringLiteral("logging/size"), 0);
        home.setValue(QStringLiteral("logging/count"), countSetting);
        for (int i = 0; i < 130; ++i) {
            QFile b(home.journalFile() + QLatin1Char('.') + QString::number(i));
            QVERIFY(b.open(QIODevice::WriteOnly));
            b.write(QByteArray::number(i));
        }
        {
            QFile f(home.journalFile());
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(131072));
        }
        QProcess p;
        QVERIFY(startRunning(p, home));
        stop(p);
        QVERIFY(QFile::exists(home.journalFile() + QStringLiteral(".127")));
        QVERIFY(!QFile::exists(home.journalFile() + QStringLiteral(".128")));
        QVERIFY(!QFile::exists(home.journalFile() + QStringLiteral(".129")));
        QCOMPARE(QFileInfo(home.journalFile() + QStringLiteral(".0")).size(), qint64(131072));
    }

    void secondStartHandsOver()
    {
        Home home;
        home.setValue(QStringLiteral("logging/enable"), true);
        QProcess first;
        QVERIFY(startRunning(first, home));

        Home otherHome;
        QProcess second;
        second.setProcessEnvironment(otherHome.environment());
        // Even options that would end the program are not looked at.
        second.start(QStringLiteral(VARNAC3_PROGRAM), {QStringLiteral("--bogus")});
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitCode(), 0);
        const QString err = QString::fromLocal8Bit(second.readAllStandardError());
        QVERIFY2(err.contains(QLatin1String("An instance of  Varnacle3  is already running!"))
                     || err.contains(QLatin1String("An instance of Varnacle3 is already running!")),
                 qPrintable(err));
        QVERIFY(!QFile::exists(otherHome.settingsFile()));
        QVERIFY(!QFile::exists(otherHome.journalFile()));

        QString firstErr;
        QTRY_VERIFY_WITH_TIMEOUT((firstErr += QString::fromLocal8Bit(first.readAllStandardError()))
                                     .contains(QLatin1String("Got message from local socket")),
                                 10000);
        QVERIFY2(firstErr.contains(QLatin1String("show")), qPrintable(firstErr));
        stop(first);
    }
};

QTEST_GUILESS_MAIN(TestEntryPoint)
#include "tst_entrypoint.moc"
