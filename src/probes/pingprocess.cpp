#include "pingprocess.h"

#include "childrun.h"

PingProcess::PingProcess(QObject *parent)
    : QObject(parent)
    , m_runner(new ChildRun(this))
{
    connect(m_runner, &ChildRun::finished, this, &PingProcess::runner_finished);
}

PingProcess::~PingProcess()
{
    // Nobody may hear about a run that ends because we are going away; the
    // runner kills and reaps a child still running as it goes.
    disconnect(m_runner, nullptr, this, nullptr);
    delete m_runner;
}

void PingProcess::runner_finished(int code, bool crashed)
{
    if (crashed) {
        m_exitCode = 255;
        m_output = QStringLiteral("Crashed");
    } else {
        QByteArray text = m_runner->standardOutput();
        text += '\n';
        text += m_runner->standardError();
        // Stops at the first NUL byte, as a C string would.
        m_output = QString::fromUtf8(text.constData());
        m_exitCode = code;
    }
    emit finished();
}

int PingProcess::timeout()
{
    return m_timeout;
}

void PingProcess::setTimeout(int ms)
{
    m_timeout = ms;
}

void PingProcess::start(QString address)
{
    if (m_runner->isRunning()) {
        // A ping still busy after a whole tick is a failure: end it, and let
        // its crash report answer this call.
        m_runner->kill();
        return;
    }

    // Wide arithmetic: a timeout near the int limit must not overflow.
    qint64 seconds = (qint64(m_timeout) + 499) / 1000;
    if (seconds < 1)
        seconds = 1;
    if (address.isEmpty())
        address = QStringLiteral("127.0.0.1");

    const QStringList args = {
        QStringLiteral("-n"), QStringLiteral("-c"), QStringLiteral("1"),
        QStringLiteral("-w"), QString::number(seconds), address,
    };
    // A ping that cannot be started reports nothing: the last answer stands.
    m_runner->start(QStringLiteral("ping"), args);
}

QString PingProcess::output()
{
    return m_output;
}

int PingProcess::exitCode()
{
    return m_exitCode;
}
