/*
 * Keeps the core's state as one map of named values, sends out what changed in it, and takes
 * actions by name. Property changes of the supervisor, its device and the journal end in
 * markChanged(); a zero timer then runs sendChanges(), which compares a fresh state() with m_sent,
 * the map sent last. In the other direction dispatch() turns a method name into a call on the
 * supervisor or the device, and set() does the same for a single key. Settings that live in the
 * store alone are read from it each time state() is built, so they need an explicit markChanged()
 * to be noticed.
 */
#include "coreservice.h"

#include "protocol.h"
#include "qjournal.h"
#include "settingsfile.h"
#include "settingsschema.h"
#include "settingsstore.h"
#include "supervisor.h"
#include "watchdogdevice.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QMetaMethod>

namespace {

using SettingsSchema::storedBool;
using SettingsSchema::storedInt;

} // namespace

CoreService::CoreService(Supervisor *supervisor, QJournal *journal, QObject *parent)
    : QObject(parent)
    , m_supervisor(supervisor)
    , m_journal(journal)
{
    // Changes of one moment (a reply sets several values) travel together.
    m_coalesce.setSingleShot(true);
    // An interval of 0 fires when control is back in the event loop, after the code that made the
    // changes has finished.
    m_coalesce.setInterval(0);
    connect(&m_coalesce, &QTimer::timeout, this, &CoreService::sendChanges);
    watch(supervisor);
    watch(supervisor->device());
    if (journal) {
        watch(journal);
        // Where the journal is written is wanted at once (View log).
        connect(journal, &QJournal::fileChanged, this, &CoreService::sendChanges);
    }

    WatchdogDevice *device = supervisor->device();
    connect(device, &WatchdogDevice::keepAliveStarting, this, [this] {
        emit deviceEvent(QStringLiteral("keepAliveStarting"));
    });
    connect(device, &WatchdogDevice::acknowledged, this, [this] {
        // The time of the acknowledgement goes with it.
        sendChanges();
        emit deviceEvent(QStringLiteral("acknowledged"));
    });
    connect(device, &WatchdogDevice::answerTaken, this, [this] {
        // The state goes out before the event, so a listener that reacts to the event already has
        // the values the answer brought.
        sendChanges();
        emit deviceEvent(QStringLiteral("answerTaken"));
    });
    connect(device, &WatchdogDevice::recordReceived, this, &CoreService::recordReceived);
    connect(supervisor, &Supervisor::announced, this, [this](const Message &title, const Message &text) {
        emit notice(title.toVariant(), text.toVariant());
    });
    // Withholding starting is announced by the cycle; its end is told here,
    // so that whoever was warned hears that the danger passed.
    connect(supervisor, &Supervisor::withholdingChanged, this, [this] {
        // m_withheld holds how things stood at the previous signal, and only the step from
        // withheld to not withheld is announced. A signal that comes while a check is still
        // withholding, or when none was, says nothing.
        const bool withheld = !m_supervisor->withheldCheck().isEmpty();
        if (m_withheld && !withheld)
            emit notice(Message("main", QT_TRANSLATE_NOOP("main", "Keep-alive resumed")).toVariant(),
                        Message("main", QT_TRANSLATE_NOOP("main", "The checks pass again and the watchdog is fed."))
                            .toVariant());
        m_withheld = withheld;
    });
    connect(supervisor, &Supervisor::commandTestedMessage, this,
            [this](bool ok, const Message &result, const QString &output) {
                sendChanges();
                emit commandTested(ok, result.toVariant(), output);
            });
    // The starting point for later comparisons: the first changed signal carries only what differs
    // from here. m_withheld is read as well, so a core that starts out withholding still tells
    // when that ends.
    m_sent = state();
    m_feedState = m_sent.value(QStringLiteral("feedState")).toString();
    m_withheld = !supervisor->withheldCheck().isEmpty();
}

// Every property change of the object marks the state changed.
void CoreService::watch(QObject *object)
{
    const QMetaObject *meta = object->metaObject();
    // The slot is found by its text, so markChanged() must keep this name and stay known to the
    // meta-object; otherwise the index is -1 and none of the connections below is made.
    const QMetaMethod mark = metaObject()->method(metaObject()->indexOfMethod("markChanged()"));
    // Starting at propertyOffset() takes the properties of the object's own class and leaves out
    // inherited ones such as objectName. Properties that share a notify signal connect it more
    // than once, which costs nothing more, as a second mark finds the timer already running.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty p = meta->property(i);
        if (p.hasNotifySignal())
            connect(object, p.notifySignal(), this, mark);
    }
}

void CoreService::markChanged()
{
    if (!m_coalesce.isActive())
        m_coalesce.start();
}

void CoreService::sendChanges()
{
    // Callers that cannot wait for the timer come here directly; stopping it saves a second round
    // for changes that are sent now.
    m_coalesce.stop();
    const QVariantMap now = state();
    QVariantMap changes;
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        // A key missing from m_sent reads as an invalid variant and so differs from any valid
        // value: after dispatch() has cleared the map, unchanged values go out too. Keys that
        // vanish need no care, because state() fills in the same set each time.
        if (m_sent.value(it.key()) != it.value())
            changes.insert(it.key(), it.value());
    }
    // Stored before the signal, so that a slot which leads back here compares with the new state
    // and does not send the same changes twice.
    m_sent = now;
    if (!changes.isEmpty())
        emit changed(changes);
    // The feed state has a memory of its own, apart from m_sent. Clearing m_sent makes views hear
    // everything again, but feedStateChanged still comes only when the code really differs.
    const QString feed = now.value(QStringLiteral("feedState")).toString();
    if (feed != m_feedState) {
        m_feedState = feed;
        emit feedStateChanged(feed);
    }
}

QVariantMap CoreService::state() const
{
    const Supervisor *s = m_supervisor;
    const WatchdogDevice *d = s->device();
    QVariantMap m;
    m.insert(QStringLiteral("networkCheck"), s->networkCheck());
    // The address itself; a view says "disabled" while the check is off.
    m.insert(QStringLiteral("pingAddress"),
             s->networkCheck() ? s->pingAddress()
                               : SettingsStore::instance()->contains(QStringLiteral("ping/url"))
                                   ? Protocol::addressesText(SettingsStore::instance()->value(QStringLiteral("ping/url")))
                                   : QStringLiteral("127.0.0.1"));
    m.insert(QStringLiteral("pingTimeout"), s->pingTimeout());
    m.insert(QStringLiteral("pingRequire"), s->pingRequire());
    m.insert(QStringLiteral("processCheck"), s->processCheck());
    m.insert(QStringLiteral("processName"), s->processName());
    m.insert(QStringLiteral("processOwner"), s->processOwner());
    m.insert(QStringLiteral("networkOk"), s->networkOk());
    m.insert(QStringLiteral("processOk"), s->processOk());
    m.insert(QStringLiteral("period"), s->period());
    m.insert(QStringLiteral("failureWindow"), s->failureWindow());
    m.insert(QStringLiteral("observeOnly"), s->observeOnly());
    m.insert(QStringLiteral("graceSeconds"), s->graceSeconds());
    m.insert(QStringLiteral("graceActive"), s->graceActive());
    m.insert(QStringLiteral("guardTripped"), s->guardTripped());
    m.insert(QStringLiteral("mode"), s->modeMessage().toVariant());
    m.insert(QStringLiteral("commands"), s->commands());
    m.insert(QStringLiteral("commandsText"), s->commandsMessage().toVariant());
    m.insert(QStringLiteral("commandsOk"), s->commandsOk());
    m.insert(QStringLiteral("testRunning"), s->testRunning());
    m.insert(QStringLiteral("resetNotice"), s->resetNoticeMessage().toVariant());
    m.insert(QStringLiteral("withheldCheck"), s->withheldCheck());
    m.insert(QStringLiteral("withheldReason"), s->withheldReasonMessage().toVariant());
    const QDateTime ack = d->lastAcknowledged();
    // Time travels as milliseconds since the epoch, with 0 for a device that has not acknowledged
    // yet; the cast keeps the type the same in both cases.
    m.insert(QStringLiteral("lastAcknowledged"), ack.isValid() ? ack.toMSecsSinceEpoch() : qint64(0));
    m.insert(QStringLiteral("t1Seconds"), s->t1Seconds());
    m.insert(QStringLiteral("startedByWindow"), m_startedByWindow);
    // How the feeding stands, as a code each view says in its words.
    QString feed;
    // The first match wins, so the order ranks the states: a port problem hides all others, and a
    // suspended device is not called withheld. With no type known, a failing check and a port set,
    // the second test is passed over and the result is "withheld"; the same with an empty port
    // gives "noDevice". "fed" needs an acknowledgement and no withholding.
    if (!d->portProblemMessage().isEmpty())
        feed = QStringLiteral("portProblem");
    // Checks that fail from the start keep an unanswered device from ever
    // being identified: with a port at hand, that is a withholding.
    else if ((d->type().isEmpty() || d->state() == QLatin1String("none"))
             && (s->withheldCheck().isEmpty() || d->port().isEmpty()))
        feed = QStringLiteral("noDevice");
    else if (d->suspended())
        feed = QStringLiteral("suspended");
    else if (!s->withheldCheck().isEmpty())
        feed = QStringLiteral("withheld");
    else if (ack.isValid())
        feed = QStringLiteral("fed");
    else
        feed = QStringLiteral("waiting");
    m.insert(QStringLiteral("feedState"), feed);
    // Each check where it is set: its series ("ping:ADDRESS", "process:NAME",
    // "command:NAME") and whether it passes.
    QVariantList checks;
    const QJsonArray status = s->status().value(QStringLiteral("checks")).toArray();
    for (const QJsonValue &c : status)
        checks << c.toObject().toVariantMap();
    m.insert(QStringLiteral("checks"), checks);
    // A name of blanks alone counts as missing, and only while the process check is on.
    m.insert(QStringLiteral("processNameMissing"), s->processCheck() && s->processName().trimmed().isEmpty());
    m.insert(QStringLiteral("legacy"), storedBool(QStringLiteral("legacy")));
    // The bounds of the values views set, for their controls.
    m.insert(QStringLiteral("bounds"), SettingsSchema::bounds());

    // The prefix tells the device's values from the supervisor's in the one flat map; set() takes
    // "device.port" under the same key.
    m.insert(QStringLiteral("device.port"), d->port());
    m.insert(QStringLiteral("device.ports"), d->ports());
    m.insert(QStringLiteral("device.portProblem"), d->portProblemMessage().toVariant());
    m.insert(QStringLiteral("device.state"), d->state());
    m.insert(QStringLiteral("device.type"), d->type());
    m.insert(QStringLiteral("device.version"), d->versionMessage().toVariant());
    m.insert(QStringLiteral("device.channels"), d->channelsMessage().toVariant());
    m.insert(QStringLiteral("device.reading"), d->readingMessage().toVariant());
    m.insert(QStringLiteral("device.led"), d->led());
    m.insert(QStringLiteral("device.suspended"), d->suspended());
    m.insert(QStringLiteral("device.channel1"), d->channel1());
    m.insert(QStringLiteral("device.channel2"), d->channel2());
    m.insert(QStringLiteral("device.channel1Text"), d->channelMessage(1).toVariant());
    m.insert(QStringLiteral("device.channel2Text"), d->channelMessage(2).toVariant());
    m.insert(QStringLiteral("device.record"), d->record());
    m.insert(QStringLiteral("device.writeState"), d->writeState());
    // The store holds T1 as text, "5" when nothing was saved; views get the chooser's index for
    // it.
    m.insert(QStringLiteral("device.legacyT1"), Protocol::t1Index(SettingsSchema::storedText(QStringLiteral("t1"), QStringLiteral("5"))));

    // Without a journal the keys stay, with empty texts, so the map has the same shape either way.
    m.insert(QStringLiteral("journal.file"), m_journal ? m_journal->getLogFile() : QString());
    m.insert(QStringLiteral("journal.problem"), m_journal ? m_journal->problem() : QString());
    m.insert(QStringLiteral("logging.enable"), storedBool(QStringLiteral("logging/enable")));
    m.insert(QStringLiteral("logging.size"), storedInt(QStringLiteral("logging/size")));
    m.insert(QStringLiteral("logging.count"), storedInt(QStringLiteral("logging/count")));
    m.insert(QStringLiteral("logging.network"), storedBool(QStringLiteral("logging/network")));
    m.insert(QStringLiteral("logging.process"), storedBool(QStringLiteral("logging/process")));
    return m;
}

// Returns an empty text when the key was taken and the refusal otherwise. Keys that state()
// reports but that cannot be set, such as "networkOk" or "period", end in the refusal, which
// returns before anything is marked changed.
QString CoreService::set(const QString &key, const QVariant &value)
{
    Supervisor *s = m_supervisor;
    SettingsStore &store = *SettingsStore::instance();
    if (key == QLatin1String("networkCheck"))
        s->setNetworkCheck(value.toBool());
    else if (key == QLatin1String("pingAddress"))
        s->setPingAddress(value.toString());
    else if (key == QLatin1String("pingTimeout"))
        s->setPingTimeout(value.toInt());
    else if (key == QLatin1String("pingRequire"))
        s->setPingRequire(value.toString());
    else if (key == QLatin1String("processCheck"))
        s->setProcessCheck(value.toBool());
    else if (key == QLatin1String("processName"))
        s->setProcessName(value.toString());
    else if (key == QLatin1String("processOwner"))
        s->setProcessOwner(value.toString());
    else if (key == QLatin1String("failureWindow"))
        s->setFailureWindow(value.toInt());
    else if (key == QLatin1String("observeOnly"))
        s->setObserveOnly(value.toBool());
    else if (key == QLatin1String("graceSeconds"))
        s->setGraceSeconds(value.toInt());
    else if (key == QLatin1String("legacy"))
        store.setValue(QStringLiteral("legacy"), value.toBool());
    else if (key == QLatin1String("device.port"))
        s->device()->setPort(value.toString());
    else if (key == QLatin1String("logging.enable")) {
        store.setValue(QStringLiteral("logging/enable"), value.toBool());
        // Paused is the opposite of enabled: true in the store means setPaused(false). Without a
        // journal the setting is only stored.
        if (m_journal)
            m_journal->setPaused(!value.toBool());
    } else if (key == QLatin1String("logging.size")) {
        // The bounded number goes both to the store and to the journal, so the two agree and the
        // view gets back the value that really holds.
        const int mb = SettingsSchema::bound(QStringLiteral("logging/size"), value.toInt());
        store.setValue(QStringLiteral("logging/size"), mb);
        if (m_journal)
            m_journal->setMaxSizeMB(qulonglong(mb));
    } else if (key == QLatin1String("logging.count")) {
        const int count = SettingsSchema::bound(QStringLiteral("logging/count"), value.toInt());
        store.setValue(QStringLiteral("logging/count"), count);
        if (m_journal)
            m_journal->setBackupCount(uint(count));
    } else if (key == QLatin1String("logging.network"))
        store.setValue(QStringLiteral("logging/network"), value.toBool());
    else if (key == QLatin1String("logging.process"))
        store.setValue(QStringLiteral("logging/process"), value.toBool());
    else
        return QStringLiteral("%1 is not a key that can be set").arg(key);
    // Keys of the store alone have no signal of their own.
    markChanged();
    return QString();
}

const QStringList &CoreService::methods()
{
    // Kept in step with dispatch() by hand: a method added there belongs here too. The list is
    // built on the first call and lives until the process ends, so the reference stays valid.
    static const QStringList names{
        QStringLiteral("GetState"), QStringLiteral("Set"), QStringLiteral("CommitPingAddress"),
        QStringLiteral("SetCommands"), QStringLiteral("TestCommand"), QStringLiteral("DismissResetNotice"),
        QStringLiteral("Scan"), QStringLiteral("TestReset"), QStringLiteral("TestPower"),
        QStringLiteral("RemoteReset"), QStringLiteral("RemotePower"), QStringLiteral("FirmwareUpdateMode"),
        QStringLiteral("SetChannel"), QStringLiteral("SetLed"), QStringLiteral("SetSuspended"),
        QStringLiteral("ReadRecord"), QStringLiteral("WriteRecord"), QStringLiteral("WriteLegacy"),
        QStringLiteral("Reload"), QStringLiteral("ImportSettings"), QStringLiteral("ExportSettings"),
        QStringLiteral("Quit")};
    return names;
}

QVariant CoreService::dispatch(const QString &name, const QVariantList &args)
{
    if (name != QLatin1String("GetState")) {
        // Every view hears the whole state after an action, even where the
        // core left a value as it was: a view that showed the change at once
        // is put right.
        m_sent.clear();
        markChanged();
    }
    WatchdogDevice *device = m_supervisor->device();
    // value() gives an invalid variant for an argument that was not passed, which then reads as
    // false, 0 or an empty text: Quit without arguments asks to quit with leaveArmed false.
    const QVariant a0 = args.value(0);
    const QVariant a1 = args.value(1);
    // Reading marks nothing, so a view that fetches the state does not make the core send it to
    // all the others.
    if (name == QLatin1String("GetState"))
        return state();
    if (name == QLatin1String("Set"))
        return set(a0.toString(), a1);
    if (name == QLatin1String("CommitPingAddress"))
        m_supervisor->commitPingAddress();
    else if (name == QLatin1String("SetCommands"))
        return m_supervisor->storeCommands(a0.toList()).toVariant();
    else if (name == QLatin1String("TestCommand"))
        m_supervisor->testCommand(a0.toString(), a1.toInt());
    else if (name == QLatin1String("DismissResetNotice"))
        dismissResetNotice();
    else if (name == QLatin1String("Scan"))
        device->scan();
    else if (name == QLatin1String("TestReset"))
        device->serialCommand(QStringLiteral("~T1"));
    else if (name == QLatin1String("TestPower"))
        device->serialCommand(QStringLiteral("~T2"));
    else if (name == QLatin1String("RemoteReset"))
        device->serialCommand(QStringLiteral("~M1"));
    else if (name == QLatin1String("RemotePower"))
        device->serialCommand(QStringLiteral("~M2"));
    else if (name == QLatin1String("FirmwareUpdateMode"))
        device->serialCommand(QStringLiteral("~D"));
    else if (name == QLatin1String("SetChannel"))
        device->setChannel(a0.toInt(), a1.toBool());
    else if (name == QLatin1String("SetLed"))
        device->setLedOn(a0.toBool());
    else if (name == QLatin1String("SetSuspended"))
        device->setSuspendedOn(a0.toBool());
    else if (name == QLatin1String("ReadRecord"))
        device->readRecord();
    else if (name == QLatin1String("WriteRecord"))
        device->writeRecord(a0.toList(), a1.toInt());
    else if (name == QLatin1String("WriteLegacy"))
        device->writeLegacy(a0.toInt());
    else if (name == QLatin1String("Reload"))
        return reload();
    else if (name == QLatin1String("ImportSettings"))
        return importSettings(a0.toString());
    else if (name == QLatin1String("ExportSettings"))
        return exportSettings(a0.toString());
    else if (name == QLatin1String("Quit"))
        emit quitRequested(a0.toBool());
    else
        return QVariant();
    // Actions without a result and unknown names both end in an invalid variant, so a caller
    // cannot tell them apart by the answer.
    return QVariant();
}

void CoreService::applyJournalSettings()
{
    if (!m_journal)
        return;
    // The limits are set before the pause is lifted, so writing that resumes does so under the new
    // size and count.
    m_journal->setMaxSizeMB(qulonglong(storedInt(QStringLiteral("logging/size"))));
    m_journal->setBackupCount(uint(storedInt(QStringLiteral("logging/count"))));
    m_journal->setPaused(!storedBool(QStringLiteral("logging/enable")));
}

QString CoreService::reload()
{
    SettingsStore *store = SettingsStore::instance();
    store->reload();
    // The store is read first, since the supervisor and the journal take their values from it. The
    // log line comes after both, so it already follows the new journal settings, including a
    // pause.
    m_supervisor->applySettings();
    applyJournalSettings();
    markChanged();
    if (m_journal)
        m_journal->log(QCoreApplication::translate("main", "The settings were read again from %1").arg(store->fileName()));
    // What was read is applied in either case; the text only tells the caller that the store
    // reported an error.
    return store->status() == QSettings::NoError ? QString() : QStringLiteral("the settings file cannot be read");
}

bool CoreService::importSettings(const QString &file)
{
    // What another process (the window) wrote since is kept.
    SettingsStore::instance()->reload();
    // When the import fails, the running supervisor and journal keep their settings, because
    // nothing has been applied yet. After a successful one reload() brings the imported values to
    // both.
    if (!SettingsFile::importFrom(file))
        return false;
    reload();
    return true;
}

// Reading the store again here does not apply it: values another process changed reach the file,
// while the supervisor keeps running on its own until a reload.
bool CoreService::exportSettings(const QString &file)
{
    // The window's own keys are written by the window: take them in first.
    SettingsStore::instance()->reload();
    return SettingsFile::exportTo(file);
}

void CoreService::setObserveOnly(bool on)
{
    // Goes straight to the supervisor without passing dispatch(), so m_sent is kept and views hear
    // only what differs.
    m_supervisor->setObserveOnly(on);
}

void CoreService::dismissResetNotice()
{
    m_supervisor->dismissResetNotice();
}
