#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class CoreBusObject;
class CoreService;
class QJournal;
class ServiceReport;
class SingleAppHandler;
class Supervisor;

namespace Varnac3 {

// The core of this process, made and started the one way: the cycle with
// its device and checks, the service report, the core's state for views,
// its verbs on the instance socket and, where there is a session bus, its
// object there. The program without a window runs one; a window without a
// session bus runs one in its own process.
class CoreProcess : public QObject
{
    Q_OBJECT
public:
    // `guard` holds this user's instance lock; `journal` may be null.
    CoreProcess(QJournal *journal, SingleAppHandler *guard, bool startedByWindow);
    ~CoreProcess() override;

    // Starts the cycle, then (with `onBus`) offers the core on the session
    // bus. Feeding never waits for the bus.
    void start(bool onBus);

    Supervisor *supervisor() const { return m_supervisor.get(); }
    CoreService *service() const { return m_service.get(); }
    ServiceReport *report() const { return m_report.get(); }

    // The answer to a verb of the instance socket, as one line of JSON.
    QByteArray answer(const QByteArray &verb);

    // How a stop came about, for the journal.
    enum class Stop { Signal, User };
    // Ends the feeding the way a clean stop ends it: the watchdog's timer is
    // suspended first (as a watchdog driver's "magic close" disarms it),
    // unless `leaveArmed`; what happened is journaled. finished() follows
    // once the device answered, or after a short wait. A crash or SIGKILL
    // never gets here and leaves the timer running: that is what the device
    // is for.
    void finish(Stop how, bool leaveArmed);
    // Whether a stop by a signal leaves the timer running (device/armedOnExit).
    static bool armedOnExit();

signals:
    // The stop asked for by finish() is done: the process may end.
    void finished();
    // A view asked the core to end.
    void quitRequested(bool leaveArmed);
    // Another core of this user owns the name on the bus: this one ends.
    void anotherCoreRuns();

private:
    void tellNoBus(const QString &why);
    void feedStateChanged(const QString &state);
    void sayState(const QString &state);

    QJournal *m_journal;
    SingleAppHandler *m_guard;
    std::unique_ptr<ServiceReport> m_report;
    std::unique_ptr<Supervisor> m_supervisor;
    std::unique_ptr<CoreService> m_service;
    std::unique_ptr<CoreBusObject> m_bus;
    bool m_finishing = false;
    // A state said on stderr, and one that waits to last before it is said.
    QString m_saidState;
    QString m_pendingState;
    QTimer m_settle;
};

} // namespace Varnac3
