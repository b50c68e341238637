/*
 * Builds the supervision core, starts it and brings it to an orderly stop. The supervisor reports
 * into the service report, the service wraps the supervisor, and the bus object wraps the service,
 * so they are made in that order and taken down from the outer end. Changes of feed state pass
 * through a settling timer before they are logged. Requests reach the core from the instance
 * socket, the service's quit signal and a hangup, while stops converge on finish(), which ends
 * with finished() so that the owner can leave its event loop.
 */
#include "coreprocess.h"

#include "corebusobject.h"
#include "coreservice.h"
#include "qjournal.h"
#include "servicereport.h"
#include "singleapphandler.h"
#include "supervisor.h"
#include "settingsstore.h"
#include "terminationsignals.h"
#include "watchdogdevice.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTimer>

#include <cstdio>

namespace {
// How the feeding stands and how the program stops: said even without --verbose.
Q_LOGGING_CATEGORY(lcState, "varnac3.state", QtInfoMsg)
} // namespace

namespace Varnac3 {

// The initialisers run in the order the members are declared in the header, and each object takes
// a raw pointer to one made before it, so reordering those members would hand out pointers that
// are not set yet.
CoreProcess::CoreProcess(QJournal *journal, SingleAppHandler *guard, bool startedByWindow)
    : m_journal(journal)
    , m_guard(guard)
    , m_report(std::make_unique<ServiceReport>())
    , m_supervisor(std::make_unique<Supervisor>(journal, m_report.get()))
    , m_service(std::make_unique<CoreService>(m_supervisor.get(), journal))
{
    m_service->setStartedByWindow(startedByWindow);
    if (m_journal) {
        connect(m_report.get(), &ServiceReport::metricsProblemChanged, m_journal, [this](const QString &problem) {
            if (!problem.isEmpty())
                m_journal->log(problem);
        });
    }
    connect(m_service.get(), &CoreService::quitRequested, this, [this](bool leaveArmed) {
        finish(Stop::User, leaveArmed);
    });
    if (m_guard) {
        Supervisor *supervisor = m_supervisor.get();
        // The lambda holds the bare supervisor pointer, and the request handler below holds
        // `this`; both stay valid only because the destructor clears them first.
        m_guard->setStatusProvider(
            [supervisor] { return QJsonDocument(supervisor->status()).toJson(QJsonDocument::Compact); });
        m_guard->setRequestHandler([this](const QByteArray &verb) { return answer(verb); });
    }
    onHangup(this, [this] { m_service->reload(); });
    m_settle.setSingleShot(true);
    m_settle.setInterval(5000);
    connect(&m_settle, &QTimer::timeout, this, [this] { sayState(m_pendingState); });
    connect(m_service.get(), &CoreService::feedStateChanged, this, &CoreProcess::feedStateChanged);
}

CoreProcess::~CoreProcess()
{
    // The guard is not owned here and can outlive the core, as it does in runHeadless(), so a
    // status request arriving later must not find callbacks into destroyed objects.
    if (m_guard) {
        m_guard->setStatusProvider(nullptr);
        m_guard->setRequestHandler(nullptr);
    }
    // Gone from the bus before the core goes.
    m_bus.reset();
    // The service goes before the supervisor it points to; m_report stays until the members are
    // destroyed, because the supervisor was given a pointer to it.
    m_service.reset();
    m_supervisor.reset();
}

// Finding the device and its first answer take a moment after every start
// and port change: "no watchdog" and "waiting" are said once they last,
// everything else at once.
void CoreProcess::feedStateChanged(const QString &state)
{
    if (state == QLatin1String("noDevice") || state == QLatin1String("waiting")) {
        m_pendingState = state;
        // start() on a running timer begins the 5 s again: "noDevice" at 0 s and "waiting" at 3 s
        // log only "waiting", at 8 s.
        m_settle.start();
        return;
    }
    // Drops a pending state that did not last: fed, waiting, then fed again within 5 s logs
    // nothing, as sayState() finds "fed" already said.
    m_settle.stop();
    sayState(state);
}

// Logs one translated line for a state, or the bare state name when it is none of those listed.
// Texts for a withheld keep-alive and a port problem are fetched from the supervisor and device at
// this moment, not when the state arrived.
void CoreProcess::sayState(const QString &state)
{
    if (state == m_saidState)
        return;
    m_saidState = state;
    const auto say = [](const char *text) { return QCoreApplication::translate("main", text); };
    QString line;
    if (state == QLatin1String("fed"))
        line = say(QT_TRANSLATE_NOOP("main", "Fed: the watchdog acknowledges the keep-alive"));
    else if (state == QLatin1String("withheld"))
        line = say(QT_TRANSLATE_NOOP("main", "Keep-alive withheld: %1"))
                   .arg(m_supervisor->withheldReasonMessage().text());
    else if (state == QLatin1String("noDevice"))
        line = say(QT_TRANSLATE_NOOP("main", "No watchdog found"));
    else if (state == QLatin1String("portProblem"))
        line = m_supervisor->device()->portProblemMessage().text();
    else if (state == QLatin1String("suspended"))
        line = say(QT_TRANSLATE_NOOP("main", "Suspended: the watchdog's timer stands still, nothing resets the machine"));
    else if (state == QLatin1String("waiting"))
        line = say(QT_TRANSLATE_NOOP("main", "Watchdog found, waiting for its first answer"));
    else
        line = state;
    qCInfo(lcState).noquote() << line;
}

void CoreProcess::start(bool onBus)
{
    m_supervisor->start();
    // Feeds the current state in by hand, so that the first one is logged even if no change signal
    // follows.
    feedStateChanged(m_service->feedState());
    if (!onBus)
        return;
    m_bus = std::make_unique<CoreBusObject>(m_service.get());
    // Connected before publish() is called, so a result delivered during that call is not missed.
    connect(m_bus.get(), &CoreBusObject::publishDone, this, [this](const QString &problem, bool taken) {
        if (problem.isEmpty())
            return;
        if (taken) {
            const QString line = QCoreApplication::translate(
                "main", "Another copy of varnac3 of this user serves the session bus; this one ends");
            std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
            if (m_journal)
                m_journal->log(line);
            // Only announces the situation; runHeadless() connects this signal straight to quit,
            // so finish() is not involved on this path.
            emit anotherCoreRuns();
            return;
        }
        tellNoBus(problem);
    });
    m_bus->publish();
}

// Said once: the watchdog is fed all the same.
void CoreProcess::tellNoBus(const QString &why)
{
    const QString line = QCoreApplication::translate(
        "main", "No session bus (%1): the watchdog is fed, but no window can attach to this copy").arg(why);
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    if (m_journal)
        m_journal->log(line);
}

// Compares as text because a settings file can hand back the string "true" where a bool was
// stored; both forms match. A missing key gives false, so by default a signal suspends the timer.
bool CoreProcess::armedOnExit()
{
    return SettingsStore::instance()->value(QStringLiteral("device/armedOnExit"), false).toString()
        == QLatin1String("true");
}

void CoreProcess::finish(Stop how, bool leaveArmed)
{
    // A second signal or a quit request during the wait is ignored, so the first caller's
    // `leaveArmed` stands and finished() comes once.
    if (m_finishing)
        return;
    m_finishing = true;
    // No keep-alive after the stop is decided.
    m_supervisor->stop();
    WatchdogDevice *device = m_supervisor->device();
    const bool found = !device->type().isEmpty() && device->state() != QLatin1String("none");
    const auto journal = [this](const QString &line) {
        qCInfo(lcState).noquote() << line;
        if (m_journal)
            m_journal->log(line);
    };
    const QString who = how == Stop::Signal
        ? QCoreApplication::translate("main", "Stopped by a signal")
        : QCoreApplication::translate("main", "Stopped by the user");
    if (leaveArmed || !found) {
        if (!found)
            journal(QCoreApplication::translate("main", "%1: no watchdog answers, nothing was sent to it").arg(who));
        else
            journal(QCoreApplication::translate("main", "%1: the watchdog's timer is left running, nothing was sent; "
                                                        "it resets the machine when its time T1 runs out").arg(who));
        // Queued, so that finished() is emitted from the event loop after finish() has returned,
        // and not inside the caller's own call.
        QMetaObject::invokeMethod(this, &CoreProcess::finished, Qt::QueuedConnection);
        return;
    }
    // The suspension is not the user's Suspend switch: the next start
    // resumes the timer from that switch as ever.
    auto *wait = new QTimer(this);
    wait->setSingleShot(true);
    // Runs its body once, for whichever comes first. The first confirmed answer stops the timer,
    // so later answers find it inactive and return; on a timeout the single-shot timer is already
    // inactive, but `answered` is false and the body still runs.
    const auto done = [this, wait, journal, who](bool answered) {
        if (!wait->isActive() && answered)
            return;
        wait->stop();
        wait->deleteLater();
        journal(answered ? QCoreApplication::translate("main", "%1: the watchdog's timer is suspended (~P1 sent)").arg(who)
                         : QCoreApplication::translate("main", "%1: ~P1 was sent to suspend the watchdog's timer, "
                                                               "without an answer").arg(who));
        emit finished();
    };
    // Other answers may arrive too, so only one that leaves the device suspended counts. With
    // `wait` as context, the connection ends when the timer is deleted.
    connect(device, &WatchdogDevice::answerTaken, wait, [device, done] {
        if (device->suspended())
            done(true);
    });
    connect(wait, &QTimer::timeout, this, [done] { done(false); });
    // The timer must be running before the command goes out, since done(true) ignores an answer
    // while it is inactive.
    wait->start(2000);
    device->suspendForExit();
}

QByteArray CoreProcess::answer(const QByteArray &verb)
{
    QJsonObject reply;
    if (verb == "observe on" || verb == "observe off") {
        m_service->setObserveOnly(verb == "observe on");
        reply.insert(QStringLiteral("ok"), true);
        // Reads the mode back from the supervisor, so the reply carries what is in force and not
        // merely what was asked.
        reply.insert(QStringLiteral("observeOnly"), m_supervisor->observeOnly());
    } else if (verb == "dismiss-reset") {
        m_service->dismissResetNotice();
        reply.insert(QStringLiteral("ok"), true);
    } else if (verb == "reload") {
        // An empty string from reload() means success; otherwise the text goes into "error" and
        // "ok" is false.
        const QString problem = m_service->reload();
        reply.insert(QStringLiteral("ok"), problem.isEmpty());
        if (!problem.isEmpty())
            reply.insert(QStringLiteral("error"), problem);
    } else {
        reply.insert(QStringLiteral("ok"), false);
        reply.insert(QStringLiteral("error"), QStringLiteral("unknown request"));
    }
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

} // namespace Varnac3
