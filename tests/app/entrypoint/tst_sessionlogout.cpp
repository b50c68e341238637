// The real program under a desktop session that logs out: this test is the
// session manager (X session management over a local ICE socket), asks the
// program to save itself for a shutdown, and records what it answers. The
// program's main window refuses to close (it hides into the tray), and that
// must not turn into a cancelled log-out.

#include "programhome.h"

#include <QProcess>
#include <QSocketNotifier>
#include <QtTest>

#include <csignal>
#include <cstdlib>

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

using Home = Varnac3Test::ProgramHome;

namespace {

// What the program did over the session connection, in order.
QStringList g_events;
// Set by newClient and nulled by closeConnection, so non-null means there is a connection a save
// request can be sent on.
SmsConn g_client = nullptr;

// Accepts the registration, whatever previous id comes with it. The callback owns previousId and
// must free it.
Status registerClient(SmsConn conn, SmPointer, char *previousId)
{
    std::free(previousId);
    char *id = SmsGenerateClientID(conn);
    static char fallbackId[] = "1varnac3-test-client";
    // When no id can be generated, the static fallback goes out and the free below gets a null
    // pointer, which is harmless; fallbackId itself must not be freed.
    SmsRegisterClientReply(conn, id ? id : fallbackId);
    std::free(id);
    g_events << QStringLiteral("registered");
    return 1;
}

void interactRequest(SmsConn conn, SmPointer, int)
{
    g_events << QStringLiteral("interaction asked");
    // Permission is given at once: with a single client there is no other dialog to wait for.
    SmsInteract(conn);
}

void interactDone(SmsConn, SmPointer, Bool cancelShutdown)
{
    // True is how a client vetoes the log-out, the one answer the test must not see.
    g_events << (cancelShutdown ? QStringLiteral("log-out cancelled") : QStringLiteral("interaction done"));
}

// A save the client asks for itself is ignored; the only save is the one logOutIsNotCancelled
// sends.
void saveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}

void phase2Request(SmsConn conn, SmPointer)
{
    // Phase 2 is meant to wait until the other clients have saved; there are none here, so it
    // starts immediately.
    SmsSaveYourselfPhase2(conn);
}

void saveYourselfDone(SmsConn, SmPointer, Bool success)
{
    g_events << (success ? QStringLiteral("saved") : QStringLiteral("save failed"));
}

void closeConnection(SmsConn conn, SmPointer, int count, char **reasons)
{
    SmFreeReasons(count, reasons);
    SmsCleanUp(conn);
    if (conn == g_client)
        g_client = nullptr;
    g_events << QStringLiteral("closed");
}

// The properties are discarded, but the callback owns them: each one is freed, then the array that
// held them.
void setProperties(SmsConn, SmPointer, int count, SmProp **props)
{
    for (int i = 0; i < count; ++i)
        SmFreeProperty(props[i]);
    std::free(props);
}

void deleteProperties(SmsConn, SmPointer, int count, char **names)
{
    for (int i = 0; i < count; ++i)
        std::free(names[i]);
    std::free(names);
}

// Nothing is stored by setProperties, so the answer is an empty list.
void getProperties(SmsConn conn, SmPointer)
{
    SmsReturnProperties(conn, 0, nullptr);
}

Status newClient(SmsConn conn, SmPointer, unsigned long *mask, SmsCallbacks *cb, char **)
{
    // Called while a client's session protocol is being set up, before it registers;
    // registerClient therefore runs with g_client already set.
    g_client = conn;
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask
            | SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask
            | SmsSaveYourselfDoneProcMask | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask
            | SmsDeletePropertiesProcMask | SmsGetPropertiesProcMask;
    // Each callback filled in here needs its bit in the mask above, so add or remove the two
    // together.
    cb->register_client.callback = registerClient;
    cb->interact_request.callback = interactRequest;
    cb->interact_done.callback = interactDone;
    cb->save_yourself_request.callback = saveYourselfRequest;
    cb->save_yourself_phase2_request.callback = phase2Request;
    cb->save_yourself_done.callback = saveYourselfDone;
    cb->close_connection.callback = closeConnection;
    cb->set_properties.callback = setProperties;
    cb->delete_properties.callback = deleteProperties;
    cb->get_properties.callback = getProperties;
    return 1;
}

// Only processes of this machine reach the local socket; no cookie needed.
Bool anyLocalHost(char *)
{
    return True;
}

} // namespace

// Plays session manager and client launcher in one thread. Socket notifiers feed ICE messages to
// the callbacks above, which append to g_events, and the QTRY waits run the event loop that makes
// this happen. A blocking wait in their place would stop the session connection too.
class TestSessionLogout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"),
                 "No X display; run under tests/desktop/with-tray.sh (Debian package xvfb)");
    }

    void logOutIsNotCancelled()
    {
        char error[256] = {};
        // Must come before listening: it registers the session protocol with the ICE library and
        // names newClient as the entry for each new client.
        QVERIFY2(SmsInitialize("varnac3-test", "1.0", newClient, nullptr, anyLocalHost,
                               sizeof error, error),
                 error);
        int count = 0;
        IceListenObj *listeners = nullptr;
        QVERIFY2(IceListenForConnections(&count, &listeners, sizeof error, error), error);

        // Only the local socket is handed to the program.
        QString sessionManager;
        std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
        std::vector<IceConn> connections;
        for (int i = 0; i < count; ++i) {
            // Host-based acceptance is needed twice: here for the ICE connection, and in
            // SmsInitialize for the session protocol on top of it.
            IceSetHostBasedAuthProc(listeners[i], anyLocalHost);
            char *id = IceGetListenConnectionString(listeners[i]);
            const QString network = QString::fromLocal8Bit(id);
            std::free(id);
            // An id starting "local/" goes on; one starting "tcp/" is skipped and gets no
            // notifier, so nothing is accepted on it.
            if (!network.startsWith(QLatin1String("local/")))
                continue;
            sessionManager = network;
            IceListenObj listener = listeners[i];
            auto notifier = std::make_unique<QSocketNotifier>(IceGetListenConnectionNumber(listener),
                                                              QSocketNotifier::Read);
            // The listener is captured by value because it changes with each pass; the vectors are
            // captured by reference, so the notifiers must not outlive this function.
            connect(notifier.get(), &QSocketNotifier::activated, this, [this, listener, &notifiers, &connections] {
                IceAcceptStatus status;
                IceConn conn = IceAcceptConnection(listener, &status);
                if (!conn)
                    return;
                connections.push_back(conn);
                // An accepted connection is not yet set up; the handshake itself proceeds through
                // IceProcessMessages as data arrives.
                auto reader = std::make_unique<QSocketNotifier>(IceConnectionNumber(conn), QSocketNotifier::Read);
                connect(reader.get(), &QSocketNotifier::activated, this, [conn, r = reader.get()] {
                    if (IceProcessMessages(conn, nullptr, nullptr) == IceProcessMessagesIOError) {
                        // Disabled before closing, or the notifier would go on watching a
                        // descriptor that is no longer open.
                        r->setEnabled(false);
                        IceCloseConnection(conn);
                    }
                });
                // This may reallocate the vector while one of its notifiers is running; only the
                // pointers move, not the notifiers.
                notifiers.push_back(std::move(reader));
            });
            notifiers.push_back(std::move(notifier));
        }
        QVERIFY2(!sessionManager.isEmpty(), "no local ICE socket");
        g_events.clear();

        Home home;
        home.setValue(QStringLiteral("logging/enable"), true);
        QProcess p;
        QProcessEnvironment env = home.environment(QStringLiteral("xcb"));
        env.insert(QStringLiteral("SESSION_MANAGER"), sessionManager);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(VARNAC3_PROGRAM), QStringList());
        QVERIFY(p.waitForStarted(10000));
        // A failed check returns from the function early; this guard then still ends the program,
        // by force if SIGTERM has not worked after 20 s.
        auto stop = qScopeGuard([&] {
            if (p.state() != QProcess::NotRunning) {
                ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
                if (!p.waitForFinished(20000))
                    p.kill();
            }
        });

        QTRY_VERIFY_WITH_TIMEOUT(g_events.contains(QStringLiteral("registered")) && g_client, 20000);
        // The window is up once the opening line is in the journal.
        QTRY_VERIFY_WITH_TIMEOUT(home.journal().contains(QLatin1String("application started")), 20000);

        // A log-out: save for a shutdown, the user may be asked.
        SmsSaveYourself(g_client, SmSaveBoth, True, SmInteractStyleAny, False);
        // Waiting for either outcome lets a failed save end the wait at once instead of running
        // into the timeout.
        QTRY_VERIFY_WITH_TIMEOUT(g_events.contains(QStringLiteral("saved"))
                                     || g_events.contains(QStringLiteral("save failed")),
                                 20000);

        // Checked apart from the save result: "registered, interaction asked, log-out cancelled,
        // saved" contains "saved" and must still fail.
        QVERIFY2(!g_events.contains(QStringLiteral("log-out cancelled")), qPrintable(g_events.join(", ")));
        QVERIFY2(g_events.contains(QStringLiteral("saved")), qPrintable(g_events.join(", ")));
        // The program noted the request and is still running, feeding the watchdog.
        QVERIFY2(home.journal().contains(QLatin1String("application is about to be closed")),
                 qPrintable(home.journal()));
        // The test never tells the client to die, so the save request alone must not have ended
        // it.
        QCOMPARE(p.state(), QProcess::Running);

        // From here the end is checked rather than just forced, so the guard must not signal the
        // process again.
        stop.dismiss();
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        // This wait does not run the event loop, so the program has to exit without any further
        // answer from the session manager.
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 0);
        // The notifiers watch the listeners' descriptors, so they go before the listeners are
        // freed.
        notifiers.clear();
        IceFreeListenObjs(count, listeners);
    }
};

// The test itself needs no GUI application; the display is for the program it starts.
QTEST_GUILESS_MAIN(TestSessionLogout)
#include "tst_sessionlogout.moc"
