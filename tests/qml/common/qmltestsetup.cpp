/*
 * Gives QML test documents a prepared process and a helper object for work that QML cannot do
 * itself. Qt Quick Test calls the QmlTestSetup slots by name: the application's identity comes
 * first, then the context properties for each new engine, and the shared objects are torn down at
 * the end. QmlTestHelper builds supervision cores on request and hands QML only the address of a
 * core's view, which later calls use as the key to find that core again. The setup keeps one such
 * core for itself, unstarted, to supply the pages' journal view.
 */
#include "qmltestsetup.h"

#include "devsimfixture.h"
#include "messagecollector.h"
#include "qjournal.h"
#include "qmltypes.h"
#include "singleapphandler.h"
#include "settingsstore.h"
#include "supervisor.h"
#include "watchdogdevice.h"
#include "coreservice.h"
#include "coreviews.h"
#include "localcorelink.h"
#include "testenv.h"

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QProcess>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QSettings>
#include <QStandardPaths>
#include <QTextStream>

#include <csignal>
#include <sys/types.h>

QmlTestHelper::QmlTestHelper(QObject *parent)
    : QObject(parent)
{
}

QmlTestHelper::~QmlTestHelper() = default;

void QmlTestHelper::collectWarnings()
{
    // Destroys a previous collector before the new one is constructed; with the assignment alone,
    // both would exist for a moment.
    m_warnings.reset();
    m_warnings = std::make_unique<Varnac3Test::MessageCollector>(
        QList<QtMsgType>{QtWarningMsg, QtCriticalMsg});
}

QStringList QmlTestHelper::takeWarnings()
{
    // The messages are copied out before the collector goes. Without a collectWarnings() before
    // it, the result is an empty list.
    const QStringList found = m_warnings ? m_warnings->messages() : QStringList();
    m_warnings.reset();
    return found;
}

// A core in the test's process and the view the pages bind to, as the window
// has them without a session bus.
struct QmlTestHelper::Core
{
    // Each member is built from the ones declared above it, so the declaration order matters: the
    // view uses the link, the link the service, the service the supervisor. Destruction runs in
    // reverse. The comma expression marks the service as started by the window before the link's
    // constructor receives it.
    Core(QJournal *journal, int periodMs)
        : supervisor(journal, nullptr, nullptr, periodMs)
        , service(&supervisor, journal)
        , link((service.setStartedByWindow(true), &service))
        , view(&link)
    {
    }
    Supervisor supervisor;
    CoreService service;
    LocalCoreLink link;
    SupervisorView view;
};

QObject *QmlTestHelper::makeSupervisor(int periodMs)
{
    // The helper's journal must be set before this call, since the core takes the pointer as it is
    // now.
    auto *core = new Core(journal, periodMs);
    // The view is a member of Core, so the QML garbage collector must not delete it; an object
    // returned from an invokable method could otherwise pass to the script engine.
    QQmlEngine::setObjectOwnership(&core->view, QQmlEngine::CppOwnership);
    m_cores.insert(&core->view, core);
    return &core->view;
}

void QmlTestHelper::startMade(QObject *supervisor)
{
    // A pointer that is not in the hash gives null, and the call does nothing.
    if (Core *core = m_cores.value(supervisor)) {
        core->supervisor.start();
        // The view sees the start at once.
        core->service.flush();
    }
}

QObject *QmlTestHelper::realDevice(QObject *supervisor) const
{
    Core *core = m_cores.value(supervisor);
    return core ? core->supervisor.device() : nullptr;
}

QObject *QmlTestHelper::startSupervisor(int periodMs)
{
    // A core that a test starts through makeSupervisor() and startMade() skips the journal
    // settings step below.
    QObject *supervisor = makeSupervisor(periodMs);
    // A window's core applies the stored journal settings as the program's start does.
    if (Core *core = m_cores.value(supervisor))
        core->service.applyJournalSettings();
    startMade(supervisor);
    return supervisor;
}

void QmlTestHelper::endSupervisor(QObject *supervisor)
{
    // take() removes the entry and yields null for an unknown or already ended view, so a second
    // call is harmless. The hash holds plain pointers; this is where a core is freed.
    delete m_cores.take(supervisor);
}

QString QmlTestHelper::readFile(const QString &path) const
{
    QFile f(path);
    // An unreadable file and an empty one give the same result; fileExists() tells a missing file
    // apart.
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

bool QmlTestHelper::writeFile(const QString &path, const QString &text) const
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Compares bytes, not characters: "é" is one character in the QString but two bytes in UTF-8.
    return f.write(text.toUtf8()) == text.toUtf8().size();
}

bool QmlTestHelper::fileExists(const QString &path) const
{
    return QFileInfo::exists(path);
}

bool QmlTestHelper::removeFile(const QString &path) const
{
    return QFile::remove(path);
}

QString QmlTestHelper::tempDir() const
{
    return QDir::tempPath();
}

QString QmlTestHelper::homeDir() const
{
    return QDir::homePath();
}

void QmlTestHelper::setEnv(const QString &name, const QString &value) const
{
    qputenv(name.toLocal8Bit().constData(), value.toLocal8Bit());
}

QString QmlTestHelper::runFromAppImage(bool on) const
{
    // Both are cleared first, so a failed write below also leaves the process looking like an
    // installed program.
    qunsetenv("APPDIR");
    qunsetenv("APPIMAGE");
    if (!on)
        return QString();
    const QString image = homeDir() + QStringLiteral("/Applications/Varnacle3-x86_64.AppImage");
    if (!Varnac3Test::writeFile(image, "an AppImage"))
        return QString();
    qputenv("APPDIR", QFile::encodeName(QCoreApplication::applicationDirPath()));
    qputenv("APPIMAGE", QFile::encodeName(image));
    return image;
}

void QmlTestHelper::unsetEnv(const QString &name) const
{
    qunsetenv(name.toLocal8Bit().constData());
}

QString QmlTestHelper::env(const QString &name) const
{
    return QString::fromLocal8Bit(qgetenv(name.toLocal8Bit().constData()));
}

QString QmlTestHelper::addStandIn(const QString &name, const QString &script)
{
    if (!m_bin)
        m_bin = std::make_unique<Varnac3Test::StandInBin>();
    return m_bin->add(name, script);
}

QString QmlTestHelper::run(const QString &program, const QStringList &args) const
{
    QProcess p;
    p.start(program, args);
    // Waits at most 30 seconds. A program that cannot start or runs longer gives an empty string,
    // while one that exits with an error code still has its output returned.
    if (!p.waitForFinished(30000))
        return QString();
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

qint64 QmlTestHelper::startDetached(const QString &program, const QStringList &args) const
{
    qint64 pid = 0;
    if (!QProcess::startDetached(program, args, QString(), &pid))
        return 0;
    return pid;
}

bool QmlTestHelper::kill(qint64 pid, int signal) const
{
    // The leading :: reaches the system call instead of this method. Signal 0 sends nothing and
    // only tells whether the process exists.
    return ::kill(static_cast<pid_t>(pid), signal) == 0;
}

QString QmlTestHelper::settingsFile() const
{
    // A default QSettings takes its path from the organization and application names, so this
    // depends on applicationAvailable() having run.
    return QSettings().fileName();
}

void QmlTestHelper::clearSettings() const
{
    SettingsStore *store = SettingsStore::instance();
    store->remove(QString());
    store->waitWritten();
}

bool QmlTestHelper::ownedBy(QObject *object, QObject *parent) const
{
    // Without the null checks, an object with no parent would count as owned by a null parent.
    return object && parent && object->parent() == parent;
}

QVariantMap QmlTestHelper::accessible(QObject *item) const
{
    QVariantMap out;
    QAccessibleInterface *iface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    if (!iface || !iface->isValid())
        return out;
    out.insert(QStringLiteral("name"), iface->text(QAccessible::Name));
    out.insert(QStringLiteral("description"), iface->text(QAccessible::Description));
    out.insert(QStringLiteral("role"), int(iface->role()));
    // The state is a bit field; the cast gives scripts a true or false.
    out.insert(QStringLiteral("focusable"), bool(iface->state().focusable));
    if (QAccessibleActionInterface *actions = iface->actionInterface())
        out.insert(QStringLiteral("actions"), actions->actionNames());
    if (QAccessibleValueInterface *value = iface->valueInterface()) {
        out.insert(QStringLiteral("value"), value->currentValue());
        out.insert(QStringLiteral("minimum"), value->minimumValue());
        out.insert(QStringLiteral("maximum"), value->maximumValue());
    }
    return out;
}

bool QmlTestHelper::doAccessibleAction(QObject *item, const QString &action) const
{
    QAccessibleInterface *iface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    QAccessibleActionInterface *actions = iface && iface->isValid() ? iface->actionInterface() : nullptr;
    // doAction() returns nothing, so the name is checked first. True means the action was
    // requested, not that it had an effect.
    if (!actions || !actions->actionNames().contains(action))
        return false;
    actions->doAction(action);
    return true;
}

QmlTestSetup::QmlTestSetup()
{
    // Runs before the application object exists, so nothing created later sees the real user
    // folders.
    Varnac3Test::isolateUserDirs();
    Varnac3::registerQmlTypes();
    // Qt reads this attribute when the application is constructed, so it has to be set before
    // that.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    // The tray icon and its menu need the widget application, as in the program.
    static int argc = 1;
    // QApplication keeps references to argc and argv, which must therefore outlive this
    // constructor. Quick Test creates its own application only when none exists.
    static char arg0[] = "varnac3-qmltest";
    static char *argv[] = {arg0, nullptr};
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);
}

QmlTestSetup::~QmlTestSetup() = default;

void QmlTestSetup::applicationAvailable()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Halberk"));
    QCoreApplication::setApplicationName(QStringLiteral("Varnacle3"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VARNAC3_VERSION));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/varnac3.png")));
    // A test that closes its last window must not end the event loop for the tests after it.
    QApplication::setQuitOnLastWindowClosed(false);
    // The style has to be chosen before a document loads Qt Quick Controls.
    QQuickStyle::setStyle(QStringLiteral("Material"));
}

void QmlTestSetup::qmlEngineAvailable(QQmlEngine *engine)
{
    // Quick Test makes a new engine for each test file. The shared objects are built for the first
    // one only, while the context properties belong to an engine and are set each time.
    if (!m_journal) {
        m_journal = new QJournal(nullptr, QString());
        m_journal->setup(QString(), QStringLiteral("varnac3.log"));
        m_journal->setPaused(false);
        m_server = new SingleAppHandler(QCoreApplication::instance());
        m_devsim = new DevSimFixture();
        m_helper = new QmlTestHelper();
        m_helper->journal = m_journal;
        // The pages see the journal through a core; this one never ticks.
        m_journalCore = m_helper->makeSupervisor();
        m_journalView = qobject_cast<SupervisorView *>(m_journalCore)->journal();
    }
    QQmlContext *ctx = engine->rootContext();
    ctx->setContextProperty(QStringLiteral("appversion"), QCoreApplication::applicationVersion());
    ctx->setContextProperty(QStringLiteral("__DATE__"), QStringLiteral(__DATE__));
    ctx->setContextProperty(QStringLiteral("PWD"), QCoreApplication::applicationDirPath());
    ctx->setContextProperty(QStringLiteral("appServer"), m_server);
    ctx->setContextProperty(QStringLiteral("journal"), m_journalView);
    // The journal itself, for what a test checks of it.
    ctx->setContextProperty(QStringLiteral("testJournal"), m_journal);
    ctx->setContextProperty(QStringLiteral("lang_key"), QStringLiteral("UI/Language"));
    ctx->setContextProperty(QStringLiteral("software_rendering"), false);
    ctx->setContextProperty(QStringLiteral("lang_current"), QStringLiteral("en"));
    ctx->setContextProperty(QStringLiteral("devsim"), m_devsim);
    ctx->setContextProperty(QStringLiteral("testHelper"), m_helper);
    // With the engine as context object, the connection ends when the engine does.
    QObject::connect(engine, &QQmlEngine::quit, engine, [engine] {
        // A document asked the program to quit; tests observe it through this property.
        engine->setProperty("quitRequested", true);
    });
    engine->rootContext()->setContextProperty(QStringLiteral("testEngine"), engine);
}

void QmlTestSetup::cleanupTestCase()
{
    // The core is ended while the helper that holds it still exists, and the journal goes after
    // both because the core was given its pointer. The null check covers a run in which no engine
    // was created.
    delete m_devsim;
    m_devsim = nullptr;
    m_journalView = nullptr;
    if (m_helper)
        m_helper->endSupervisor(m_journalCore);
    m_journalCore = nullptr;
    delete m_helper;
    m_helper = nullptr;
    delete m_journal;
    m_journal = nullptr;
}
