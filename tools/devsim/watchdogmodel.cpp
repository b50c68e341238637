/*
 * Simulates a watchdog device: it parses the tilde commands a host writes, builds the reply bytes,
 * and runs a timed escalation from reset to power cycling. Incoming bytes go through handle(),
 * which joins them to an unfinished command kept from the previous call, then changes the record
 * or the timer state and collects replies. The record holds 11 hex digits that both the replies
 * and the phase durations are computed from. Timer expiry moves the phase onwards, while a
 * keep-alive takes it back to the start; both report through signals, not through the reply.
 */
#include "watchdogmodel.h"

#include <QTimer>

#include <cmath>

namespace {

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The argument must already have passed isHex(): whatever is not a digit or a lower-case letter is
// treated as 'A' to 'F'.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

} // namespace

QString WatchdogModel::escape(const QByteArray &bytes)
{
    QString s;
    for (char c : bytes) {
        // Where char is signed, bytes from 0x80 up are negative, so the range test and the hex
        // output need the unsigned value. Byte 0x07 becomes \x07.
        const uchar u = uchar(c);
        if (c == '\n')
            s += QLatin1String("\\n");
        else if (c == '\r')
            s += QLatin1String("\\r");
        else if (c == '\\')
            s += QLatin1String("\\\\");
        else if (u < 0x20 || u >= 0x7f)
            s += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            s += QLatin1Char(c);
    }
    return s;
}

WatchdogModel::WatchdogModel(const Options &options, QObject *parent)
    : QObject(parent)
    , m_opt(options)
    , m_record(parseRecord(options.record))
    , m_timer(new QTimer(this))
{
    // field() indexes m_record without a length check, so an unusable configured record is
    // replaced by the default one.
    if (m_record.isEmpty())
        m_record = parseRecord(Options().record);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &WatchdogModel::timerExpired);
}

QByteArray WatchdogModel::parseRecord(const QByteArray &text)
{
    QByteArray fields = text;
    if (fields.size() == 13 && (fields.startsWith("~F") || fields.startsWith("~W")))
        fields = fields.mid(2);
    if (fields.size() != 11)
        return QByteArray();
    for (char c : fields) {
        if (!isHex(c))
            return QByteArray();
    }
    // The first nine digits are stored in upper case and the last two in lower case, so a record
    // written as "5355512033C" is reported back as "5355512033c".
    return fields.left(9).toUpper() + fields.mid(9).toLower();
}

int WatchdogModel::field(int index) const
{
    return hexValue(m_record.at(index));
}

QByteArray WatchdogModel::recordReply() const
{
    return "~F" + (m_opt.shortRecord ? m_record.left(2) : m_record);
}

QByteArray WatchdogModel::reading() const
{
    // Digit 8 of the record selects the input channel's mode; with the default record it is 3,
    // which gives the temperature.
    switch (field(8)) {
    case 1:
        return QByteArray("~GI00") + m_opt.level;
    case 2:
        return QByteArray("~GO00") + m_opt.level;
    case 3: {
        // The bounds keep the value four characters wide, sign included: 235 gives "~G0235" and
        // -50 gives "~G-050".
        const int t = qBound(-999, m_opt.tempTenths, 9999);
        if (t < 0)
            return "~G-" + QByteArray::number(-t).rightJustified(3, '0');
        return "~G" + QByteArray::number(t).rightJustified(4, '0');
    }
    default:
        return "~GE";
    }
}

qint64 WatchdogModel::scaled(qint64 ms) const
{
    // A timeScale of 60 turns a 300000 ms phase into 5000 ms. The floor of 1 ms keeps a strongly
    // shortened phase from rounding down to zero.
    return qMax<qint64>(1, qint64(std::llround(double(ms) / m_opt.timeScale)));
}

// Enters a phase and times it from its beginning, since starting a running QTimer restarts it.
// Durations are read from the record here, so a record written during a phase takes effect when
// the next one starts.
void WatchdogModel::startPhase(Phase phase)
{
    m_phase = phase;
    qint64 ms = 0;
    switch (phase) {
    case Phase::Idle:
        m_timer->stop();
        return;
    case Phase::UntilReset:
    case Phase::UntilPower:
        // Both waits last T1: with T1 at 5, the reset comes 5 minutes after the last keep-alive
        // and the power cut 5 minutes after that.
        ms = qint64(field(0)) * 60000;
        break;
    case Phase::Powering:
        // The off time, the pause and the on pulse add up; the default digits 5, 5 and 5 give 5000
        // + 5000 + 500 = 10500 ms.
        ms = qint64(field(2)) * 1000 + qint64(field(3)) * 1000 + qint64(field(4)) * 100;
        break;
    }
    // While suspended the phase is still recorded but nothing counts down, so a keep-alive
    // received then arms the device without starting the timer.
    if (m_suspended)
        m_timer->stop();
    else
        m_timer->start(int(qMin<qint64>(scaled(ms), INT_MAX)));
}

void WatchdogModel::keepAlive()
{
    // T1 of zero switches the device's supervision off.
    if (field(0) == 0) {
        startPhase(Phase::Idle);
        return;
    }
    if (m_phase == Phase::Idle)
        emit info(QStringLiteral("timer armed, T1 %1 min").arg(field(0)));
    startPhase(Phase::UntilReset);
}

void WatchdogModel::setSuspended(bool suspended)
{
    if (suspended == m_suspended)
        return;
    // Must be set before startPhase(), which reads it to decide between stopping and starting the
    // timer.
    m_suspended = suspended;
    emit info(suspended ? QStringLiteral("timer suspended") : QStringLiteral("timer running"));
    // Resuming counts T1 afresh, as a keep-alive would.
    if (m_phase != Phase::Idle)
        startPhase(suspended ? m_phase : Phase::UntilReset);
}

void WatchdogModel::timerExpired()
{
    switch (m_phase) {
    case Phase::UntilReset:
        emit event(QStringLiteral("RESET pulse %1 ms").arg(field(1) * 100));
        startPhase(Phase::UntilPower);
        break;
    case Phase::UntilPower:
        emit event(QStringLiteral("POWER off %1 s, pause %2 s, on %3 ms")
                       .arg(field(2)).arg(field(3)).arg(field(4) * 100));
        startPhase(Phase::Powering);
        break;
    case Phase::Powering:
        // The host has been power-cycled; like after power-on, the device
        // waits for the first keep-alive before it counts again.
        emit info(QStringLiteral("power sequence done, waiting for a keep-alive"));
        startPhase(Phase::Idle);
        break;
    case Phase::Idle:
        break;
    }
}

// Without this call, a "~W5" left over from one exchange would be completed by a line feed opening
// the next, and T1 would change.
void WatchdogModel::dropPartialInput()
{
    m_partial.clear();
}

QByteArray WatchdogModel::handle(const QByteArray &data)
{
    const QByteArray in = m_partial + data;
    m_partial.clear();
    QByteArray out;
    const int n = in.size();
    int i = 0;

    // Muting suppresses the answer alone; callers have carried out the command by then. The letter
    // is that of the command, not of the reply, so 'W' mutes the "~F" answer to a write.
    auto reply = [&](char letter, const QByteArray &text) {
        if (!m_opt.mute.contains(letter))
            out += text + '\n';
    };
    // Logs and drops the input from i up to the next '~' found at or after `from`, or up to the
    // end if there is none.
    auto skipGarbage = [&](int from) {
        // Unusable input is skipped up to the next command start.
        int j = in.indexOf('~', from);
        if (j < 0)
            j = n;
        emit info(QStringLiteral("ignored %1").arg(escape(in.mid(i, j - i))));
        i = j;
    };

    while (i < n) {
        const char c = in.at(i);
        if (c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        if (c != '~') {
            skipGarbage(i);
            continue;
        }
        if (i + 1 >= n) {
            m_partial = in.mid(i);
            break;
        }
        const char cmd = in.at(i + 1);
        const bool hasArg = i + 2 < n;
        const char arg = hasArg ? in.at(i + 2) : '\0';

        // Inside this switch, `continue` means the command was consumed and i moved past it, or
        // the rest was saved in m_partial. A `break` out of it means the input was not understood
        // and leads to skipGarbage() below.
        switch (cmd) {
        case 'U':
            keepAlive();
            reply(cmd, "~A");
            i += 2;
            continue;
        case 'G':
            reply(cmd, reading());
            i += 2;
            continue;
        case 'I':
            reply(cmd, "~I" + m_opt.version + m_opt.type);
            i += 2;
            continue;
        case 'F':
            reply(cmd, recordReply());
            i += 2;
            continue;
        case 'D':
            emit event(QStringLiteral("FIRMWARE UPDATE"));
            i += 2;
            continue;
        case 'L':
        case 'P':
        case 'S':
        case 'R':
        case 'T':
        case 'M': {
            if (!hasArg) {
                m_partial = in.mid(i);
                i = n;
                continue;
            }
            // L and P take '0' or '1', the other letters here '1' or '2'. The check also keeps the
            // m_closed index below at 0 or 1.
            const bool binary = (cmd == 'L' || cmd == 'P');
            const bool valid = binary ? (arg == '0' || arg == '1') : (arg == '1' || arg == '2');
            if (!valid)
                break;
            const QByteArray echo = QByteArray("~") + cmd + arg;
            // A `break` in this inner switch leaves just the inner one, so control reaches the
            // step past the three command bytes. T and M raise an event and send no reply.
            switch (cmd) {
            case 'L':
                m_led = (arg == '1');
                reply(cmd, echo);
                break;
            case 'P':
                setSuspended(arg == '1');
                reply(cmd, echo);
                break;
            case 'S':
            case 'R':
                m_closed[arg - '1'] = (cmd == 'S');
                reply(cmd, echo);
                break;
            case 'T':
                emit event(arg == '1' ? QStringLiteral("TEST RESET") : QStringLiteral("TEST POWER"));
                break;
            case 'M':
                emit event(arg == '1' ? QStringLiteral("REMOTE RESET") : QStringLiteral("REMOTE POWER"));
                break;
            }
            i += 3;
            continue;
        }
        case 'W': {
            if (!hasArg) {
                m_partial = in.mid(i);
                i = n;
                continue;
            }
            // Legacy write: one digit and a line feed set T1 alone.
            if (arg >= '0' && arg <= '9') {
                // After "~W5" the next byte decides between the legacy form and a longer record,
                // so the command waits for it.
                if (i + 3 >= n) {
                    m_partial = in.mid(i);
                    i = n;
                    continue;
                }
                if (in.at(i + 3) == '\n') {
                    m_record[0] = arg;
                    emit info(QStringLiteral("T1 set to %1 min").arg(arg));
                    reply(cmd, recordReply());
                    i += 4;
                    continue;
                }
            }
            int hex = 0;
            // Counts the hex digits present, up to a full record. The count tells the forms apart:
            // 11 is a full record, 2 may be a short one.
            while (hex < 11 && i + 2 + hex < n && isHex(in.at(i + 2 + hex)))
                ++hex;
            if (hex == 11) {
                // Eleven checked hex digits cannot fail to parse, so m_record keeps its length of
                // 11.
                m_record = parseRecord(in.mid(i + 2, 11));
                emit info(QStringLiteral("record stored"));
                reply(cmd, recordReply());
                i += 13;
                continue;
            }
            const int after = i + 2 + hex;
            // The short record carries T1 and T2 only; it ends the write or is
            // followed by the next command.
            if (hex == 2 && (after == n || in.at(after) == '~' || in.at(after) == '\r' || in.at(after) == '\n')) {
                m_record[0] = QChar::toUpper(in.at(i + 2));
                m_record[1] = QChar::toUpper(in.at(i + 3));
                emit info(QStringLiteral("T1 and T2 stored"));
                reply(cmd, recordReply());
                i += 4;
                continue;
            }
            // The digits ran to the end of the input without completing a form, as in "~W535", so
            // they are kept for the next call. Two digits at the end do not get here: they already
            // counted as a short record.
            if (after == n) {
                m_partial = in.mid(i);
                i = n;
                continue;
            }
            break;
        }
        default:
            break;
        }
        // Searching from i + 1 steps over the current '~'; starting at i would find it again and
        // the loop would not advance.
        skipGarbage(i + 1);
    }
    if (!m_partial.isEmpty())
        emit info(QStringLiteral("waiting for the rest of %1").arg(escape(m_partial)));
    return out;
}
