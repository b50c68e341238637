#include "coreprocess.h"

#include "corebusobject.h"
#include "coreservice.h"
#include "qjournal.h"
#include "servicereport.h"
#include "singleapphandler.h"
#include "supervisor.h"
#include "terminationsignals.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace Varnac3 {

CoreProcess::CoreProcess(QJournal *journal, SingleAppHandler *guard, bool startedByWindow)
    : m_journal(journal)
    , m_guard(guard)
    , m_report(std::make_unique<ServiceReport>())
    , m_supervisor(std::make_unique<Supervisor>(journal, m_report.get()))
    , m_service(std::make_unique<CoreService>(m_supervisor.get(), journal))
{
    m_service->setStartedByWindow(startedByWindow);
    connect(m_service.get(), &CoreService::quitRequested, this, &CoreProcess::quitRequested);
    if (m_guard) {
        Supervisor *supervisor = m_supervisor.get();
        m_guard->setStatusProvider(
            [supervisor] { return QJsonDocument(supervisor->status()).toJson(QJsonDocument::Compact); });
        m_guard->setRequestHandler([this](const QByteArray &verb) { return answer(verb); });
    }
    onHangup(this, [this] { m_service->reload(); });
}

CoreProcess::~CoreProcess()
{
    if (m_guard) {
        m_guard->setStatusProvider(nullptr);
        m_guard->setRequestHandler(nullptr);
    }
    // Gone from the bus before the core goes.
    m_bus.reset();
    m_service.reset();
    m_supervisor.reset();
}

void CoreProcess::start(bool onBus)
{
    m_supervisor->start();
    if (!onBus)
        return;
    m_bus = std::make_unique<CoreBusObject>(m_service.get());
    connect(m_bus.get(), &CoreBusObject::publishDone, this, [this](const QString &problem, bool taken) {
        if (problem.isEmpty())
            return;
        if (taken) {
            const QString line = QCoreApplication::translate(
                "main", "Another copy of varnac3 of this user serves the session bus; this one ends");
            std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
            if (m_journal)
                m_journal->log(line);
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

QByteArray CoreProcess::answer(const QByteArray &verb)
{
    QJsonObject reply;
    if (verb == "observe on" || verb == "observe off") {
        m_service->setObserveOnly(verb == "observe on");
        reply.insert(QStringLiteral("ok"), true);
        reply.insert(QStringLiteral("observeOnly"), m_supervisor->observeOnly());
    } else if (verb == "dismiss-reset") {
        m_service->dismissResetNotice();
        reply.insert(QStringLiteral("ok"), true);
    } else if (verb == "reload") {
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
