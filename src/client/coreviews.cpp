/*
 * Gives the views properties and actions on top of a CoreLink. SupervisorView holds the one copy
 * of the core's state, a flat map of keys; DeviceView and JournalView keep none and read theirs
 * from it. Changes from the core and changes made in a view both pass through take(), which
 * updates the map and then emits the signals of the keys that differ. Requests go out through the
 * link's call(), most of them without waiting for an answer. Messages are stored untranslated and
 * turned into text when read, so a change of language needs signals but no new state.
 */
#include "coreviews.h"

#include "corelink.h"
#include "message.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <functional>

namespace {

// The states of a key that are messages, said in this process's language.
QString said(const QVariant &value)
{
    return Message::fromVariant(value).text();
}

QString disabledText()
{
    return QCoreApplication::translate("main", "disabled");
}

} // namespace

// Starts from the state the link has at this moment; later values arrive by changed(). The link is
// kept as a plain pointer and used by attached(), change() and the actions, so it must outlive
// their use.
SupervisorView::SupervisorView(CoreLink *link, QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_device(new DeviceView(this))
    , m_journal(nullptr)
    , m_state(link->state())
{
    m_journal = new JournalView(this, this);
    connect(link, &CoreLink::changed, this, &SupervisorView::take);
    // Being attached is asked of the link and is no key in m_state, so take() would not notice it.
    // The state text depends on it too, through feedState().
    connect(link, &CoreLink::attachedChanged, this, &SupervisorView::attachedChanged);
    connect(link, &CoreLink::attachedChanged, this, &SupervisorView::stateTextChanged);
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
    // The minutes left in stateText() depend on the clock, not on a key, so the text has to be
    // announced again every 15 seconds. take() starts and stops this timer.
    m_countdown.setInterval(15000);
    connect(&m_countdown, &QTimer::timeout, this, &SupervisorView::stateTextChanged);
    // The core's events come as names and are emitted as the device view's own signals. A name not
    // listed here is dropped.
    connect(link, &CoreLink::deviceEvent, this, [this](const QString &event) {
        if (event == QLatin1String("keepAliveStarting"))
            emit m_device->keepAliveStarting();
        else if (event == QLatin1String("acknowledged"))
            emit m_device->acknowledged();
        else if (event == QLatin1String("answerTaken"))
            emit m_device->answerTaken();
    });
    connect(link, &CoreLink::recordReceived, m_device, &DeviceView::recordReceived);
    // The core sends title and text as messages; they become text only here, in the language of
    // the process that shows them.
    connect(link, &CoreLink::notice, this, [this](const QVariant &title, const QVariant &text) {
        emit notice(said(title), said(text));
    });
    connect(link, &CoreLink::commandTested, this, [this](bool ok, const QVariant &result, const QString &output) {
        emit commandTested(ok, said(result), output);
    });
}

// Merges values into m_state and announces what differs. It works in two passes: first all values
// are stored and the signals collected, then the signals go out. A slot that reads a second
// property therefore sees the whole change and not half of it. The lists of signals are local, so
// a slot may call change(), and with it take(), again.
void SupervisorView::take(const QVariantMap &values)
{
    DeviceView *d = m_device;
    // Which signal announces which key. Several keys may share one: if period and failureWindow
    // change together, modeChanged goes out once. A key without an entry, such as feedState, is
    // stored all the same, and stateTextChanged below goes out on each call. A new property with a
    // signal of its own needs its key here, or its views stay as they were.
    static const QHash<QString, void (SupervisorView::*)()> own{
        {QStringLiteral("networkCheck"), &SupervisorView::networkCheckChanged},
        {QStringLiteral("bounds"), &SupervisorView::boundsChanged},
        {QStringLiteral("pingTimeout"), &SupervisorView::pingTimeoutChanged},
        {QStringLiteral("pingRequire"), &SupervisorView::pingRequireChanged},
        {QStringLiteral("processCheck"), &SupervisorView::processCheckChanged},
        {QStringLiteral("processName"), &SupervisorView::processNameChanged},
        {QStringLiteral("processOwner"), &SupervisorView::processOwnerChanged},
        {QStringLiteral("networkOk"), &SupervisorView::networkOkChanged},
        {QStringLiteral("processOk"), &SupervisorView::processOkChanged},
        {QStringLiteral("period"), &SupervisorView::modeChanged},
        {QStringLiteral("failureWindow"), &SupervisorView::modeChanged},
        {QStringLiteral("observeOnly"), &SupervisorView::modeChanged},
        {QStringLiteral("graceSeconds"), &SupervisorView::modeChanged},
        {QStringLiteral("graceActive"), &SupervisorView::modeChanged},
        {QStringLiteral("guardTripped"), &SupervisorView::modeChanged},
        {QStringLiteral("mode"), &SupervisorView::modeChanged},
        {QStringLiteral("commands"), &SupervisorView::commandsChanged},
        {QStringLiteral("commandsText"), &SupervisorView::commandsStateChanged},
        {QStringLiteral("commandsOk"), &SupervisorView::commandsStateChanged},
        {QStringLiteral("testRunning"), &SupervisorView::testRunningChanged},
        {QStringLiteral("resetNotice"), &SupervisorView::resetNoticeChanged},
        {QStringLiteral("withheldCheck"), &SupervisorView::withholdingChanged},
        {QStringLiteral("withheldReason"), &SupervisorView::withholdingChanged},
        {QStringLiteral("lastAcknowledged"), &SupervisorView::lastAcknowledgedChanged},
        {QStringLiteral("t1Seconds"), &SupervisorView::lastAcknowledgedChanged},
        {QStringLiteral("startedByWindow"), &SupervisorView::attachedChanged},
    };
    // The same for the device view. The keys carry the prefix "device." that DeviceView::value()
    // adds, except legacy, which is a key of the supervisor but is shown with the device.
    static const QHash<QString, void (DeviceView::*)()> device{
        {QStringLiteral("device.port"), &DeviceView::portChanged},
        {QStringLiteral("device.ports"), &DeviceView::portsChanged},
        {QStringLiteral("device.portProblem"), &DeviceView::portProblemChanged},
        {QStringLiteral("device.state"), &DeviceView::stateChanged},
        {QStringLiteral("device.type"), &DeviceView::typeChanged},
        {QStringLiteral("device.version"), &DeviceView::versionChanged},
        {QStringLiteral("device.channels"), &DeviceView::channelsChanged},
        {QStringLiteral("device.reading"), &DeviceView::readingChanged},
        {QStringLiteral("device.led"), &DeviceView::ledChanged},
        {QStringLiteral("device.suspended"), &DeviceView::suspendedChanged},
        {QStringLiteral("device.channel1"), &DeviceView::channel1Changed},
        {QStringLiteral("device.channel2"), &DeviceView::channel2Changed},
        {QStringLiteral("device.channel1Text"), &DeviceView::channel1TextChanged},
        {QStringLiteral("device.channel2Text"), &DeviceView::channel2TextChanged},
        {QStringLiteral("device.record"), &DeviceView::recordChanged},
        {QStringLiteral("device.writeState"), &DeviceView::writeStateChanged},
        {QStringLiteral("legacy"), &DeviceView::legacyChanged},
        {QStringLiteral("device.legacyT1"), &DeviceView::legacyChanged},
    };
    QVector<void (SupervisorView::*)()> ownSignals;
    QVector<void (DeviceView::*)()> deviceSignals;
    bool addressChanged = false;
    bool journalChanged = false;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // value() gives an invalid QVariant for a missing key, which equals an invalid new value;
        // contains() tells the two apart, so that a new key is stored even then. Equal values are
        // skipped, which keeps the core's echo of a change already shown from being announced
        // twice.
        if (m_state.value(it.key()) == it.value() && m_state.contains(it.key()))
            continue;
        m_state.insert(it.key(), it.value());
        // pingAddress() shows a fixed text while the network check is off, so switching the check
        // changes the address shown as well.
        if (it.key() == QLatin1String("pingAddress") || it.key() == QLatin1String("networkCheck"))
            addressChanged = true;
        // The journal's keys are matched by prefix and share one signal, which JournalView passes
        // on as its own three.
        if (it.key().startsWith(QLatin1String("journal.")) || it.key().startsWith(QLatin1String("logging.")))
            journalChanged = true;
        // An unknown key yields a null member pointer, which ends the test here.
        if (auto s = own.value(it.key()); s && !ownSignals.contains(s))
            ownSignals << s;
        if (auto s = device.value(it.key()); s && !deviceSignals.contains(s))
            deviceSignals << s;
    }
    // The typed address is dropped once the core reports the same one. With "gate" in the core and
    // "gate2" typed, "gate2" stays on show until the core's value is "gate2" too. This comes
    // before the signals, so that their slots already read the stored value.
    if (addressChanged && m_state.value(QStringLiteral("pingAddress")).toString() == m_typedAddress)
        m_typedAddress.clear();
    for (auto s : ownSignals)
        (this->*s)();
    emit stateTextChanged();
    // The timer is started only when it is not running: starting it again on each change would put
    // off its next tick, and frequent changes could hold it back for good.
    if (feedState() == QLatin1String("withheld") && !m_countdown.isActive())
        m_countdown.start();
    else if (feedState() != QLatin1String("withheld"))
        m_countdown.stop();
    if (addressChanged)
        emit pingAddressChanged();
    for (auto s : deviceSignals)
        (d->*s)();
    if (journalChanged)
        emit journalStateChanged();
}

// Emits the signals of the properties whose text is translated on reading, since nothing in
// m_state changes with the language. A new translated property must be added here. The filter sits
// on the application object and so sees the events of other objects too, hence the test of
// watched. The event itself is passed on.
bool SupervisorView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == QCoreApplication::instance() && event->type() == QEvent::LanguageChange) {
        emit stateTextChanged();
        emit modeChanged();
        emit commandsStateChanged();
        emit resetNoticeChanged();
        emit withholdingChanged();
        emit pingAddressChanged();
        emit m_device->portProblemChanged();
        emit m_device->versionChanged();
        emit m_device->channelsChanged();
        emit m_device->readingChanged();
        emit m_device->channel1TextChanged();
        emit m_device->channel2TextChanged();
    }
    return QObject::eventFilter(watched, event);
}

QVariant SupervisorView::value(const QString &key) const
{
    return m_state.value(key);
}

// Set is sent even when the value equals the stored one; only the signals are left out then.
// Nothing waits for the outcome, so the value shown here stays until the core reports another for
// this key.
void SupervisorView::change(const QString &key, const QVariant &v)
{
    // Shown at once; the core's answer follows.
    take({{key, v}});
    m_link->call(QStringLiteral("Set"), {key, v});
}

bool SupervisorView::attached() const { return m_link->isAttached(); }
bool SupervisorView::networkCheck() const { return value(QStringLiteral("networkCheck")).toBool(); }
void SupervisorView::setNetworkCheck(bool on) { change(QStringLiteral("networkCheck"), on); }

// Tests for null and not for empty: a typed address that is empty but not null is shown as it is,
// and only a null one lets the core's value through.
QString SupervisorView::pingAddress() const
{
    if (!networkCheck())
        return disabledText();
    return m_typedAddress.isNull() ? value(QStringLiteral("pingAddress")).toString() : m_typedAddress;
}

// The comparison is with the text on show. While the network check is off this is the translated
// "disabled", so a field that writes its own text back does not send that word to the core as an
// address.
void SupervisorView::setPingAddress(const QString &address)
{
    if (address == pingAddress())
        return;
    // Kept apart from m_state, which goes on holding the core's address; take() needs both to see
    // when they agree. This is why change() is not used here.
    m_typedAddress = address;
    emit pingAddressChanged();
    m_link->call(QStringLiteral("Set"), {QStringLiteral("pingAddress"), address});
}

int SupervisorView::pingTimeout() const { return value(QStringLiteral("pingTimeout")).toInt(); }
void SupervisorView::setPingTimeout(int ms) { change(QStringLiteral("pingTimeout"), ms); }
QString SupervisorView::pingRequire() const { return value(QStringLiteral("pingRequire")).toString(); }
void SupervisorView::setPingRequire(const QString &r) { change(QStringLiteral("pingRequire"), r); }
bool SupervisorView::processCheck() const { return value(QStringLiteral("processCheck")).toBool(); }
void SupervisorView::setProcessCheck(bool on) { change(QStringLiteral("processCheck"), on); }
QString SupervisorView::processName() const { return value(QStringLiteral("processName")).toString(); }
void SupervisorView::setProcessName(const QString &n) { change(QStringLiteral("processName"), n); }
QString SupervisorView::processOwner() const { return value(QStringLiteral("processOwner")).toString(); }
// Trimmed before it is stored and sent, so the view shows the same text the core gets.
void SupervisorView::setProcessOwner(const QString &o) { change(QStringLiteral("processOwner"), o.trimmed()); }
bool SupervisorView::networkOk() const { return value(QStringLiteral("networkOk")).toBool(); }
bool SupervisorView::processOk() const { return value(QStringLiteral("processOk")).toBool(); }
int SupervisorView::period() const { return value(QStringLiteral("period")).toInt(); }
int SupervisorView::failureWindow() const { return value(QStringLiteral("failureWindow")).toInt(); }
void SupervisorView::setFailureWindow(int t) { change(QStringLiteral("failureWindow"), t); }
bool SupervisorView::observeOnly() const { return value(QStringLiteral("observeOnly")).toBool(); }
void SupervisorView::setObserveOnly(bool on) { change(QStringLiteral("observeOnly"), on); }
int SupervisorView::graceSeconds() const { return value(QStringLiteral("graceSeconds")).toInt(); }
void SupervisorView::setGraceSeconds(int s) { change(QStringLiteral("graceSeconds"), s); }
bool SupervisorView::graceActive() const { return value(QStringLiteral("graceActive")).toBool(); }
bool SupervisorView::guardTripped() const { return value(QStringLiteral("guardTripped")).toBool(); }
QString SupervisorView::modeText() const { return said(value(QStringLiteral("mode"))); }
QVariantList SupervisorView::commands() const { return value(QStringLiteral("commands")).toList(); }
QVariantMap SupervisorView::bounds() const { return value(QStringLiteral("bounds")).toMap(); }
QString SupervisorView::commandsText() const { return said(value(QStringLiteral("commandsText"))); }
bool SupervisorView::commandsOk() const { return value(QStringLiteral("commandsOk")).toBool(); }
bool SupervisorView::testRunning() const { return value(QStringLiteral("testRunning")).toBool(); }
QString SupervisorView::resetNotice() const { return said(value(QStringLiteral("resetNotice"))); }
QString SupervisorView::withheldCheck() const { return value(QStringLiteral("withheldCheck")).toString(); }
QString SupervisorView::withheldReason() const { return said(value(QStringLiteral("withheldReason"))); }
int SupervisorView::t1Seconds() const { return value(QStringLiteral("t1Seconds")).toInt(); }
bool SupervisorView::startedByWindow() const { return value(QStringLiteral("startedByWindow")).toBool(); }

// m_state keeps the last values of a core that has gone, so the stored feedState counts only while
// the link is attached.
QString SupervisorView::feedState() const
{
    if (!attached())
        return QStringLiteral("detached");
    return value(QStringLiteral("feedState")).toString();
}

// Only states in which the watchdog is not being fed and somebody has to act raise the alarm;
// "suspended" and "waiting" do not.
bool SupervisorView::stateAlarm() const
{
    const QString s = feedState();
    return s == QLatin1String("withheld") || s == QLatin1String("noDevice") || s == QLatin1String("portProblem")
        || s == QLatin1String("detached");
}

// The texts stand in QT_TRANSLATE_NOOP because say() gets them as a variable, where the
// translation tools would not find them. The context "main" must be the same in both places.
QString SupervisorView::stateText() const
{
    const QString s = feedState();
    const auto say = [](const char *text) { return QCoreApplication::translate("main", text); };
    if (s == QLatin1String("detached"))
        return say(QT_TRANSLATE_NOOP("main", "The program that feeds the watchdog does not answer"));
    if (s == QLatin1String("portProblem"))
        return m_device->portProblem();
    if (s == QLatin1String("noDevice"))
        return say(QT_TRANSLATE_NOOP("main", "No watchdog found. Plug it in. If it is plugged in: install the udev rule "
                                            "70-varnac3.rules, or add your user to the group dialout and log in again. "
                                            "A watchdog behind another USB adapter: name its port in VARNAC3_EXTRA_PORTS."));
    if (s == QLatin1String("suspended"))
        return say(QT_TRANSLATE_NOOP("main", "Suspended: the watchdog's timer stands still, nothing resets the machine"));
    if (s == QLatin1String("waiting"))
        return say(QT_TRANSLATE_NOOP("main", "Watchdog found, waiting for its first answer"));
    if (s == QLatin1String("withheld")) {
        const QDateTime last = lastAcknowledged();
        const int t1 = t1Seconds();
        // The time left can be worked out only with both T1 and a last acknowledgement; without
        // one of them the text below names no minutes.
        if (t1 > 0 && last.isValid()) {
            const qint64 left = QDateTime::currentDateTime().secsTo(last.addSecs(t1));
            // Rounds up to whole minutes and never goes below 1. With T1 at 600 s and the last
            // acknowledgement 130 s ago, left is 470 and (470 + 59) / 60 gives 8. Once T1 has
            // passed, left is negative and the text stays at 1.
            const qint64 minutes = qMax<qint64>(1, (left + 59) / 60);
            return say(QT_TRANSLATE_NOOP("main", "Keep-alive withheld: %1. The watchdog resets the machine in about %2 min"))
                .arg(withheldReason())
                .arg(minutes);
        }
        return say(QT_TRANSLATE_NOOP("main", "Keep-alive withheld: %1. The watchdog resets the machine when its time T1 "
                                            "runs out"))
            .arg(withheldReason());
    }
    // Reached by every state not handled above. Without a valid time a dash stands in its place.
    const QDateTime last = lastAcknowledged();
    return say(QT_TRANSLATE_NOOP("main", "Fed: last acknowledged %1"))
        .arg(last.isValid() ? last.toString(QStringLiteral("HH:mm:ss")) : QStringLiteral("-"));
}

// Builds one row of name, ok and text for each entry of "checks", in the core's order. The text is
// made anew on each call, so it follows the language.
QVariantList SupervisorView::checkResults() const
{
    QVariantList out;
    const auto say = [](const char *text) { return QCoreApplication::translate("main", text); };
    const QVariantList checks = value(QStringLiteral("checks")).toList();
    for (const QVariant &c : checks) {
        const QVariantMap check = c.toMap();
        const QString name = check.value(QStringLiteral("name")).toString();
        const bool ok = check.value(QStringLiteral("ok")).toBool();
        // The name is split at its first colon only, so later colons stay in the second part:
        // "process:a:b" gives the kind "process" and "a:b".
        const QString kind = name.section(QLatin1Char(':'), 0, 0);
        const QString what = name.section(QLatin1Char(':'), 1);
        QString text;
        // A kind other than ping and process is worded as a check command. A running process is
        // shown with pid and user only if the core gave an owner.
        if (kind == QLatin1String("ping"))
            text = ok ? say(QT_TRANSLATE_NOOP("main", "%1 answers ping")).arg(what)
                      : say(QT_TRANSLATE_NOOP("main", "%1 does not answer ping")).arg(what);
        else if (kind == QLatin1String("process") && ok && !check.value(QStringLiteral("owner")).toString().isEmpty())
            text = say(QT_TRANSLATE_NOOP("main", "process %1 runs (pid %2, user %3)"))
                       .arg(what, QString::number(check.value(QStringLiteral("pid")).toLongLong()),
                            check.value(QStringLiteral("owner")).toString());
        else if (kind == QLatin1String("process"))
            text = ok ? say(QT_TRANSLATE_NOOP("main", "process %1 runs")).arg(what)
                      : say(QT_TRANSLATE_NOOP("main", "process %1 is not running normally")).arg(what);
        else
            text = ok ? say(QT_TRANSLATE_NOOP("main", "check command %1 passes")).arg(what)
                      : say(QT_TRANSLATE_NOOP("main", "check command %1 fails")).arg(what);
        out << QVariantMap{{QStringLiteral("name"), name}, {QStringLiteral("ok"), ok}, {QStringLiteral("text"), text}};
    }
    // The core's list has no row for a process that was never named, so one is added that counts
    // as failed. Its name is "process:" with nothing after the colon.
    if (value(QStringLiteral("processNameMissing")).toBool())
        out << QVariantMap{{QStringLiteral("name"), QStringLiteral("process:")},
                           {QStringLiteral("ok"), false},
                           {QStringLiteral("text"), say(QT_TRANSLATE_NOOP("main", "The process check is on, but no "
                                                                                 "process is named: nothing is watched"))}};
    return out;
}

// The core's value is in milliseconds since the epoch. Zero, a negative value and a missing key
// all give an invalid QDateTime, which callers have to test for.
QDateTime SupervisorView::lastAcknowledged() const
{
    const qint64 ms = value(QStringLiteral("lastAcknowledged")).toLongLong();
    return ms > 0 ? QDateTime::fromMSecsSinceEpoch(ms) : QDateTime();
}

// Waits for the answer, because its text is the result. The list is wrapped in a QVariant to go as
// one argument, not as one argument for each command.
QString SupervisorView::setCommands(const QVariantList &commands)
{
    const QVariant refusal = m_link->call(QStringLiteral("SetCommands"), {QVariant(commands)}, true);
    // An invalid answer alone does not say why it is invalid; only together with a detached link
    // is it reported as a core that does not answer.
    if (!refusal.isValid() && !m_link->isAttached())
        return QCoreApplication::translate("main", "The program that feeds the watchdog does not answer");
    return said(refusal);
}

// Returns at once. The outcome comes later, through the link's commandTested, which the
// constructor passes on with its result translated.
void SupervisorView::testCommand(const QString &command, int timeoutSeconds)
{
    m_link->call(QStringLiteral("TestCommand"), {command, timeoutSeconds});
}

void SupervisorView::dismissResetNotice() { m_link->call(QStringLiteral("DismissResetNotice")); }

void SupervisorView::commitPingAddress()
{
    m_link->call(QStringLiteral("CommitPingAddress"));
}

// An invalid answer turns into false, so false stands both for a core that refused and for one
// that did not answer. The caller is held up while the link waits.
bool SupervisorView::importSettings(const QString &file)
{
    return m_link->call(QStringLiteral("ImportSettings"), {file}, true).toBool();
}

bool SupervisorView::exportSettings(const QString &file)
{
    return m_link->call(QStringLiteral("ExportSettings"), {file}, true).toBool();
}

// The answer is not used, but the call waits for it: the caller goes on only when the core has
// answered or the link has given up waiting.
void SupervisorView::quitCore(bool leaveArmed)
{
    m_link->call(QStringLiteral("Quit"), {leaveArmed}, true);
}

DeviceView::DeviceView(SupervisorView *supervisor)
    : QObject(supervisor)
    , m_supervisor(supervisor)
{
}

// Adds the prefix, so the getters below name their keys without it: "port" reads "device.port".
// Calls of change() and take() go to the supervisor directly and must give the whole key.
QVariant DeviceView::value(const QString &key) const { return m_supervisor->value(QStringLiteral("device.") + key); }
void DeviceView::action(const QString &method, const QVariantList &args) { m_supervisor->link()->call(method, args); }

QString DeviceView::port() const { return value(QStringLiteral("port")).toString(); }
void DeviceView::setPort(const QString &port) { m_supervisor->change(QStringLiteral("device.port"), port); }
QStringList DeviceView::ports() const { return value(QStringLiteral("ports")).toStringList(); }
QString DeviceView::portProblem() const { return said(value(QStringLiteral("portProblem"))); }
// Before the core has sent a state the key is missing and reads as empty; views get "none" instead
// and need no case of their own for it. writeState() does the same with "idle".
QString DeviceView::state() const
{
    const QString s = value(QStringLiteral("state")).toString();
    return s.isEmpty() ? QStringLiteral("none") : s;
}
QString DeviceView::type() const { return value(QStringLiteral("type")).toString(); }
QString DeviceView::version() const { return said(value(QStringLiteral("version"))); }
QString DeviceView::channels() const { return said(value(QStringLiteral("channels"))); }
QString DeviceView::reading() const { return said(value(QStringLiteral("reading"))); }
bool DeviceView::led() const { return value(QStringLiteral("led")).toBool(); }
bool DeviceView::suspended() const { return value(QStringLiteral("suspended")).toBool(); }
bool DeviceView::channel1() const { return value(QStringLiteral("channel1")).toBool(); }
bool DeviceView::channel2() const { return value(QStringLiteral("channel2")).toBool(); }
QString DeviceView::channel1Text() const { return said(value(QStringLiteral("channel1Text"))); }
QString DeviceView::channel2Text() const { return said(value(QStringLiteral("channel2Text"))); }
QVariantMap DeviceView::record() const { return value(QStringLiteral("record")).toMap(); }
QString DeviceView::writeState() const
{
    const QString s = value(QStringLiteral("writeState")).toString();
    return s.isEmpty() ? QStringLiteral("idle") : s;
}
// Read from the supervisor directly, since this key has no "device." prefix.
bool DeviceView::legacy() const { return m_supervisor->value(QStringLiteral("legacy")).toBool(); }
void DeviceView::setLegacy(bool on) { m_supervisor->change(QStringLiteral("legacy"), on); }

void DeviceView::scan() { action(QStringLiteral("Scan")); }
// The switches show the change at once; the core's state follows.
void DeviceView::setLedOn(bool on)
{
    // take() and not change(): the core is told by a method of its own, so a Set for this key must
    // not go out as well. The same holds for the two switches below.
    m_supervisor->take({{QStringLiteral("device.led"), on}});
    action(QStringLiteral("SetLed"), {on});
}

void DeviceView::setSuspendedOn(bool on)
{
    m_supervisor->take({{QStringLiteral("device.suspended"), on}});
    action(QStringLiteral("SetSuspended"), {on});
}

void DeviceView::setChannel(int channel, bool closed)
{
    // Only channels 1 and 2 have a key, "device.channel1" and "device.channel2". Another number is
    // still sent to the core, but nothing is shown for it.
    if (channel == 1 || channel == 2)
        m_supervisor->take({{QStringLiteral("device.channel%1").arg(channel), closed}});
    action(QStringLiteral("SetChannel"), {channel, closed});
}
void DeviceView::readRecord() { action(QStringLiteral("ReadRecord")); }
void DeviceView::writeRecord(const QVariantList &indexes, int threshold)
{
    // The wrapped list stays one argument. On the bus, BusCoreLink::call() turns it into a list of
    // int.
    action(QStringLiteral("WriteRecord"), {QVariant(indexes), threshold});
}
void DeviceView::writeLegacy(int t1) { action(QStringLiteral("WriteLegacy"), {t1}); }
// Like the other plain actions, these show nothing in advance and return nothing; what comes of
// them can be seen only in later changes and events from the core.
void DeviceView::testReset() { action(QStringLiteral("TestReset")); }
void DeviceView::testPower() { action(QStringLiteral("TestPower")); }
void DeviceView::remoteReset() { action(QStringLiteral("RemoteReset")); }
void DeviceView::remotePower() { action(QStringLiteral("RemotePower")); }
void DeviceView::firmwareUpdateMode() { action(QStringLiteral("FirmwareUpdateMode")); }
int DeviceView::legacyT1() const { return value(QStringLiteral("legacyT1")).toInt(); }

JournalView::JournalView(SupervisorView *supervisor, QObject *parent)
    : QObject(parent)
    , m_supervisor(supervisor)
{
    // One signal stands for all keys of the journal, so all three go out even if only one value
    // has changed.
    connect(supervisor, &SupervisorView::journalStateChanged, this, [this] {
        emit fileChanged();
        emit problemChanged();
        emit settingsChanged();
    });
}

QString JournalView::file() const { return m_supervisor->value(QStringLiteral("journal.file")).toString(); }
// Taken as plain text, unlike the device's portProblem, which is a message and goes through
// said().
QString JournalView::problem() const { return m_supervisor->value(QStringLiteral("journal.problem")).toString(); }
bool JournalView::enabled() const { return m_supervisor->value(QStringLiteral("logging.enable")).toBool(); }
void JournalView::setEnabled(bool on) { m_supervisor->change(QStringLiteral("logging.enable"), on); }
int JournalView::sizeMB() const { return m_supervisor->value(QStringLiteral("logging.size")).toInt(); }
int JournalView::backupCount() const { return m_supervisor->value(QStringLiteral("logging.count")).toInt(); }
bool JournalView::logNetwork() const { return m_supervisor->value(QStringLiteral("logging.network")).toBool(); }
bool JournalView::logProcess() const { return m_supervisor->value(QStringLiteral("logging.process")).toBool(); }

// Makes four separate changes, each with its own Set, sent even for a value that stays the same. A
// slot called after the first one still reads the old values of the other three.
void JournalView::configure(int sizeMB, int backupCount, bool network, bool process)
{
    m_supervisor->change(QStringLiteral("logging.size"), sizeMB);
    m_supervisor->change(QStringLiteral("logging.count"), backupCount);
    m_supervisor->change(QStringLiteral("logging.network"), network);
    m_supervisor->change(QStringLiteral("logging.process"), process);
}
