/*
 * Starts a dbus-daemon on a socket in a temporary folder and reads from its standard output the
 * address that clients must use. The constructor does all of this and blocks until the address has
 * come or a step has failed. A failure leaves m_address empty and the reason in m_error, and
 * isRunning() goes by the address alone. The destructor stops the daemon before the folder is
 * removed.
 */
#include "privatebus.h"

#include "testenv.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>

#include <sys/stat.h>

namespace Varnac3Test {

PrivateBus::PrivateBus(bool anyUser)
{
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
        m_error = QStringLiteral("dbus-daemon is not installed");
        return;
    }
    // Others may pass the folder: the bus's own policy decides who connects.
    ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
    const QString socket = m_dir.filePath(QStringLiteral("bus"));
    // --nofork keeps the daemon as the process that m_daemon started, so that the destructor can
    // end it; --print-address=1 writes the address to standard output.
    QStringList args{QStringLiteral("--nofork"), QStringLiteral("--print-address=1")};
    if (anyUser) {
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        // EXTERNAL identifies a client by the credentials of its socket, and the default policy
        // then admits every user.
        const QString text = QStringLiteral(
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <listen>unix:path=%1</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow user=\"*\"/>\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n").arg(socket);
        if (!writeFile(config, text.toUtf8())) {
            m_error = QStringLiteral("the bus configuration cannot be written");
            return;
        }
        args << (QStringLiteral("--config-file=") + config);
    } else {
        args << QStringLiteral("--session") << (QStringLiteral("--address=unix:path=") + socket);
    }
    // Kept apart so that warnings on stderr cannot mix with the address.
    m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
    m_daemon.start(QStringLiteral("dbus-daemon"), args);
    if (!m_daemon.waitForStarted(5000)) {
        m_error = QStringLiteral("dbus-daemon did not start: ") + m_daemon.errorString();
        return;
    }
    QByteArray out;
    QDeadlineTimer deadline(10000);
    // The line may come in pieces, so they are gathered until a newline; the short waits let the
    // deadline and the daemon's exit be noticed.
    while (!out.contains('\n') && !deadline.hasExpired() && m_daemon.state() == QProcess::Running) {
        m_daemon.waitForReadyRead(200);
        out += m_daemon.readAllStandardOutput();
    }
    const QString address = QString::fromUtf8(out.left(out.indexOf('\n'))).trimmed();
    if (address.isEmpty()) {
        m_error = QStringLiteral("dbus-daemon gave no address: ") + QString::fromLocal8Bit(m_daemon.readAllStandardError());
        return;
    }
    m_address = address;
}

PrivateBus::~PrivateBus()
{
    // A daemon that ignores the polite request for 5 s is killed.
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }
}

} // namespace Varnac3Test
