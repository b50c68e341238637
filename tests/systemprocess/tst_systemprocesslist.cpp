#include "systemprocess.h"
#include "systemprocesslistmodel.h"
#include "testenv.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QQmlContext>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QtQml>
#include <QtQuickTest>

#include <memory>

// Lists three programs through a stand-in ps: two copies of sleep started
// here and this test itself, with states that give each card another square.
class Setup : public QObject
{
    Q_OBJECT

public:
    Setup() { Varnac3Test::isolateUserDirs(); }
    ~Setup() override { cleanupTestCase(); }

public slots:
    void applicationAvailable()
    {
        m_bin.reset(new Varnac3Test::StandInBin);
        const QString sleep = QStandardPaths::findExecutable(QStringLiteral("sleep"));
        const QString alpha = startCopy(sleep, QStringLiteral("qmlalpha"));
        const QString beta = startCopy(sleep, QStringLiteral("qmlbeta"));
        const QString self = QString::number(QCoreApplication::applicationPid());

        QFile listing(m_bin->path() + "/listing");
        listing.open(QIODevice::WriteOnly);
        // 0.1 + 0.2 is 0.30000000000000004 in binary floating point.
        listing.write(QStringLiteral("%1 0.1 I 900\n%2 0.2 T 900\n%3 1.5 Sl 900\n%1 0.2 s 900\n")
                          .arg(alpha, beta, self).toLatin1());
        listing.close();
        m_bin->add(QStringLiteral("ps"), QStringLiteral("cat '%1'").arg(listing.fileName()));
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        // As the program's entry point names the chosen language; Russian
        // here, so that its decimal comma shows where the list follows it.
        engine->rootContext()->setContextProperty(QStringLiteral("lang_current"), QStringLiteral("ru"));
        qmlRegisterType<SystemProcess>("halberk.systemprocess", 1, 0, "SystemProcess");
        qmlRegisterType<SystemProcessListModel>("halberk.systemprocess", 1, 0, "SystemProcessModel");
    }

    void cleanupTestCase()
    {
        for (QProcess *p : qAsConst(m_running)) {
            p->kill();
            p->waitForFinished();
            delete p;
        }
        m_running.clear();
        m_bin.reset();
    }

private:
    QString startCopy(const QString &sleep, const QString &name)
    {
        const QString file = m_bin->copy(sleep, name);
        auto *p = new QProcess;
        p->start(file, {QStringLiteral("300")});
        p->waitForStarted();
        m_running << p;
        const QString exe = QStringLiteral("/proc/%1/exe").arg(p->processId());
        for (int i = 0; i < 500 && QFileInfo(QFileInfo(exe).canonicalFilePath()).fileName() != name; ++i)
            QThread::msleep(10);
        return QString::number(p->processId());
    }

    std::unique_ptr<Varnac3Test::StandInBin> m_bin;
    QList<QProcess *> m_running;
};

QUICK_TEST_MAIN_WITH_SETUP(tst_systemprocesslist, Setup)
#include "tst_systemprocesslist.moc"
