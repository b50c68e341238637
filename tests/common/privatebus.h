#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace Varnac3Test {

// A session bus of the test's own: dbus-daemon on a socket in a folder of
// its own, ended with the object. `anyUser` lets every local user connect
// (a bus shared on purpose), so that a test can show what the core refuses.
class PrivateBus
{
public:
    explicit PrivateBus(bool anyUser = false);
    ~PrivateBus();

    bool isRunning() const { return !m_address.isEmpty(); }
    // What DBUS_SESSION_BUS_ADDRESS is set to; empty when it did not start.
    QString address() const { return m_address; }
    // Why it did not start.
    QString error() const { return m_error; }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QString m_error;
};

} // namespace Varnac3Test
