#include "multiping.h"

#include "checkslog.h"
#include "childrun.h"

#include <QDebug>
#include <QRegularExpression>
#include <QSet>

#include <cstring>

namespace {

bool allowedInAddress(QChar c)
{
    // '%' joins an IPv6 address to its zone; letters beyond ASCII are for
    // internationalised host names, which ping resolves itself.
    if (c.unicode() < 0x80)
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') || c == QLatin1Char(':')
            || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('%');
    return c.isLetter();
}

} // namespace

MultiPing::MultiPing(QObject *parent)
    : QObject(parent)
{
}

MultiPing::~MultiPing()
{
    clearRound();
}

QStringList MultiPing::parseAddresses(const QString &text, QStringList *refused)
{
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    QStringList addresses;
    QSet<QString> seen;
    QSet<QString> seenRefused;
    for (const QString &entry : text.split(separators, Qt::SkipEmptyParts)) {
        bool ok = !entry.startsWith(QLatin1Char('-'));
        for (int i = 0; ok && i < entry.size(); ++i)
            ok = allowedInAddress(entry.at(i));
        if (!ok) {
            if (refused && !seenRefused.contains(entry))
                refused->append(entry);
            seenRefused.insert(entry);
            continue;
        }
        // Host names do not care for case: two spellings are one host.
        const QString key = entry.toLower();
        if (seen.contains(key))
            continue;
        seen.insert(key);
        addresses.append(entry);
    }
    return addresses;
}

void MultiPing::start(const QStringList &addresses, int timeoutMs)
{
    if (m_running > 0) {
        // A ping still busy when the next round is due has failed: the
        // runner's end kills and reaps it before the next one can start.
        for (Ping &ping : m_pings) {
            if (!ping.running)
                continue;
            disconnect(ping.runner, nullptr, this, nullptr);
            delete ping.runner;
            ping.runner = nullptr;
            ping.running = false;
            ping.answered = false;
        }
        m_running = 0;
        const quint64 round = m_round;
        emit finished();
        // Whoever heard of it may have started a round of its own already.
        if (round != m_round)
            return;
    }

    clearRound();
    const quint64 round = ++m_round;

    // Wide arithmetic: a timeout near the int limit must not overflow.
    qint64 seconds = (qint64(timeoutMs) + 499) / 1000;
    if (seconds < 1)
        seconds = 1;
    const QString wait = QString::number(seconds);

    QSet<QString> seen;
    for (const QString &address : addresses) {
        if (address.isEmpty() || seen.contains(address.toLower()))
            continue;
        seen.insert(address.toLower());
        Ping ping;
        ping.address = address;
        m_pings.append(ping);
    }
    if (m_pings.isEmpty()) {
        const QString warning = QStringLiteral("No address to ping");
        if (warning != m_lastWarning)
            qCWarning(lcChecks).noquote() << warning;
        m_lastWarning = warning;
    }

    for (int i = 0; i < m_pings.size(); ++i) {
        auto *runner = new ChildRun(this);
        m_pings[i].runner = runner;
        connect(runner, &ChildRun::finished, this,
                [this, i](int code, bool crashed) { pingEnded(i, code, crashed); });
        const QStringList args = {
            QStringLiteral("-n"), QStringLiteral("-c"), QStringLiteral("1"),
            QStringLiteral("-w"), wait, m_pings.at(i).address,
        };
        if (runner->start(QStringLiteral("ping"), args)) {
            m_pings[i].running = true;
            ++m_running;
            m_lastWarning.clear();
            continue;
        }
        // Said once while the cause stays, not on every round.
        // The cause is ping's, not the address's: one warning for them all.
        const QString warning = QStringLiteral("Cannot start ping: %1")
                                    .arg(QString::fromLocal8Bit(std::strerror(runner->startError())));
        if (warning != m_lastWarning)
            qCWarning(lcChecks).noquote() << warning;
        m_lastWarning = warning;
    }

    if (m_running == 0) {
        // Nothing to wait for; finished() still comes after start() returns,
        // as it does for a round that runs.
        QMetaObject::invokeMethod(
            this, [this, round] {
                if (round == m_round && m_running == 0)
                    emit finished();
            },
            Qt::QueuedConnection);
    }
}

void MultiPing::pingEnded(int index, int exitCode, bool crashed)
{
    if (index < 0 || index >= m_pings.size() || !m_pings.at(index).running)
        return;
    Ping &ping = m_pings[index];
    ping.running = false;
    ping.answered = !crashed && exitCode == 0;
    if (--m_running == 0)
        emit finished();
}

void MultiPing::clearRound()
{
    for (Ping &ping : m_pings) {
        if (!ping.runner)
            continue;
        disconnect(ping.runner, nullptr, this, nullptr);
        delete ping.runner;
    }
    m_pings.clear();
    m_running = 0;
}

QStringList MultiPing::addresses() const
{
    QStringList out;
    for (const Ping &ping : m_pings)
        out.append(ping.address);
    return out;
}

QHash<QString, bool> MultiPing::results() const
{
    QHash<QString, bool> out;
    for (const Ping &ping : m_pings)
        out.insert(ping.address, ping.answered);
    return out;
}

bool MultiPing::passed(const QString &require)
{
    bool all = false;
    if (require == QLatin1String("all")) {
        all = true;
    } else if (require != QLatin1String("any") && !m_warnedRequire.contains(require)) {
        m_warnedRequire.append(require);
        qCWarning(lcChecks).noquote() << "Unknown ping requirement" << require << "- taken as \"any\"";
    }
    if (m_pings.isEmpty() || m_running > 0)
        return false;
    int answered = 0;
    for (const Ping &ping : m_pings)
        answered += ping.answered ? 1 : 0;
    return all ? answered == m_pings.size() : answered > 0;
}
