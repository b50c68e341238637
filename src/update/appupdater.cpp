/*
 * Checks a JSON feed for newer versions and, as a separate blocking operation, runs the AppImage
 * update tool. A check starts in checkUpdatesInt(), which stores the time and hands downloadJSon()
 * to the thread pool; asyncFinished() then picks the newest release above the running version and
 * reports it by signal. The worker reads m_cancel through a pointer, so the object has to outlive
 * the download, and the destructor waits for that.
 */
#include "appupdater.h"

#include "appimage.h"

#include <QApplication>
#include <QByteArray>
#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QProgressDialog>
#include <QRegularExpression>
#include "settingsstore.h"
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVersionNumber>
#include <QtConcurrent>

#include <cmath>

namespace {

const char *const lastCheckKey = "Updates/LastCheck";
const char *const intervalKey = "Updates/Interval";
constexpr int downloadTimeoutMs = 10000;
constexpr int cancelPollMs = 50;
// Far above any real feed; a larger body is refused before it fills memory.
constexpr qint64 maxFeedBytes = 1024 * 1024;
constexpr qint64 secondsPerDay = 86400;

QString textUpToZero(QByteArray bytes)
{
    // Text after the first zero byte is dropped: a piece that begins with one comes out empty.
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return QString::fromLocal8Bit(bytes);
}

void tellUser(const QString &text)
{
    QMessageBox::warning(nullptr,
                         QStringLiteral("%1 Update").arg(QCoreApplication::applicationName()),
                         text);
}

// `which` failing to run at all counts as "not found".
bool foundOnPath(const QString &program)
{
    QProcess which;
    which.start(QStringLiteral("which"), {program});
    if (!which.waitForStarted(-1))
        return false;
    // Without the -1 the wait would give up after Qt's default of 30 seconds.
    which.waitForFinished(-1);
    return which.exitStatus() == QProcess::NormalExit && which.exitCode() == 0;
}

} // namespace

QJsonDocument downloadJSon(QString url, const std::atomic_bool *cancel)
{
    const QUrl address(url);
    if (!address.isValid()) {
        qWarning() << "Cannot download from " << url << " - invalid address";
        return QJsonDocument();
    }

    QNetworkAccessManager nam;
    QNetworkReply *reply = nam.get(QNetworkRequest(address));
    if (!reply) {
        qWarning() << "NetworkAccessManager - NULL reply";
        return QJsonDocument();
    }

    // A local loop drives the transfer, so the calling thread needs none of its own. Both signals
    // may arrive for one failure; a second quit() does no harm.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::errorOccurred, &loop, &QEventLoop::quit);
    bool tooLarge = false;
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, &tooLarge](qint64 received, qint64 total) {
                         // The total is -1 when the server does not announce a length, so the
                         // bytes received are checked as well.
                         if (received > maxFeedBytes || total > maxFeedBytes) {
                             tooLarge = true;
                             reply->abort();
                         }
                     });
    // Limits the whole transfer, not a pause in it: a slow but steady download is also aborted
    // after 10 seconds.
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, reply, &QNetworkReply::abort);
    timeout.start(downloadTimeoutMs);
    // The owner asks from another thread, so this thread looks now and then.
    QTimer cancelPoll;
    if (cancel) {
        QObject::connect(&cancelPoll, &QTimer::timeout, reply, [reply, cancel] {
            if (cancel->load())
                reply->abort();
        });
        cancelPoll.start(cancelPollMs);
    }
    // quit() has no effect on a loop that has not started, so a reply already finished must not
    // enter it.
    if (!reply->isFinished() && !(cancel && cancel->load()))
        loop.exec();
    timeout.stop();
    cancelPoll.stop();
    // Checked ahead of the errors, so a cancelled download ends without a warning.
    if (cancel && cancel->load()) {
        delete reply;
        return QJsonDocument();
    }

    // Comes before the error check because abort() sets an error too, which would hide the real
    // cause. A body of exactly 1048576 bytes still passes.
    if (tooLarge || reply->bytesAvailable() > maxFeedBytes) {
        qWarning() << "Update feed larger than" << maxFeedBytes << "bytes - refused";
        delete reply;
        return QJsonDocument();
    }
    if (reply->error() != QNetworkReply::NoError) {
        qWarning() << "(Updater JSON) NAM error " << reply->errorString();
        delete reply;
        return QJsonDocument();
    }

    const QByteArray body = reply->readAll();
    delete reply;
    return QJsonDocument::fromJson(body);
}

AppUpdater::AppUpdater(QString url, QObject *parent)
    : QObject(parent)
    , m_url(std::move(url))
    , m_watcher(new QFutureWatcher<QJsonDocument>(this))
{
    // Connected before any future is set, so that no finish is missed.
    connect(m_watcher, &QFutureWatcher<QJsonDocument>::finished, this, &AppUpdater::asyncFinished);

    const SettingsStore &settings = *SettingsStore::instance();
    const bool due = isCheckDue(settings.value(QLatin1String(lastCheckKey)).toString(),
                                settings.value(QLatin1String(intervalKey), 1),
                                QDateTime::currentDateTime());
    // The delay lets the creator connect to the signals first. The timer is bound to this object,
    // so nothing starts once it is destroyed.
    if (due)
        QTimer::singleShot(1000, this, &AppUpdater::checkUpdatesInt);
}

AppUpdater::~AppUpdater()
{
    // The result is of no use any more, and nobody should hear from an object
    // that is going away. The download runs on its own thread and event loop,
    // so it ends without this thread's events, which must not run while the
    // owner (the documents' engine) is being torn down.
    disconnect(m_watcher, nullptr, this, nullptr);
    // The flag must be set before the wait; otherwise the wait could last until the download's own
    // time-out.
    m_cancel = true;
    m_watcher->waitForFinished();
}

bool AppUpdater::isCheckDue(const QString &lastCheck, const QVariant &interval,
                            const QDateTime &now)
{
    const QDateTime last = QDateTime::fromString(lastCheck, QLatin1String(lastCheckFormat));
    if (!last.isValid())
        return true;
    // A text such as "abc" or "-1" fails the conversion, and the check is then due as soon as one
    // full second has passed.
    bool ok = false;
    qint64 days = interval.toUInt(&ok);
    if (!ok)
        days = 0;
    // With an interval of 1, 86400 seconds are not yet enough but 86401 are. A last check in the
    // future gives a negative span and is not due. The 64-bit product has room for the largest
    // unsigned interval.
    return last.secsTo(now) > days * secondsPerDay;
}

void AppUpdater::checkForUpdates()
{
    // A check asked for by the caller skips the interval rule but still stores its time, which
    // postpones the next start-up check.
    checkUpdatesInt();
}

void AppUpdater::checkUpdatesInt()
{
    // A request during a running check is dropped; the signals of that check serve for both.
    if (m_watcher->isRunning())
        return;

    // Written before the download: a failed check still counts as a check.
    SettingsStore &settings = *SettingsStore::instance();
    settings.setValue(QLatin1String(lastCheckKey),
                      QDateTime::currentDateTime().toString(QLatin1String(lastCheckFormat)));

    m_watcher->setFuture(QtConcurrent::run(downloadJSon, m_url, &m_cancel));
}

void AppUpdater::asyncFinished()
{
    // Each failure in downloadJSon() arrives here as a null document; valid JSON whose top level
    // is not an array is refused as well.
    const QJsonDocument doc = m_watcher->result();
    if (doc.isNull() || !doc.isArray()) {
        qWarning() << "Cannot download updates - invalid reply";
        emit checkFailed();
        emit updateInfoAvailable(false, QString(), QString(), QString());
        return;
    }

    const QVersionNumber running = QVersionNumber::fromString(QCoreApplication::applicationVersion());
    QVersionNumber best(0, 0, 0);
    QString bestText;
    QString link;
    QString changelog;

    const QJsonArray releases = doc.array();
    for (const QJsonValue &entry : releases) {
        const QJsonObject release = entry.toObject();
        const QString versionText = release.value(QLatin1String("version")).toString();
        // An entry that is not an object reads as an empty one and is skipped here too.
        if (versionText.isEmpty())
            continue;
        // Compared number by number, so 1.10 is above 1.9. A suffix is ignored: 1.2.3-beta counts
        // as 1.2.3.
        const QVersionNumber version = QVersionNumber::fromString(versionText);
        if (!(version > running))
            continue;

        QString lines;
        const QJsonArray changes = release.value(QLatin1String("changelog")).toArray();
        for (const QJsonValue &line : changes)
            lines += QLatin1Char('\n') + line.toVariant().toString();
        // Releases listed later in the feed come first in the log.
        changelog.prepend(lines);

        // The feed need not be sorted. With 1.0 running and 1.1, 1.3, 1.2 listed, 1.3 is reported,
        // while the log holds the changes of 1.2, 1.3 and 1.1 in that order. Of two equal versions
        // the first listed supplies the link.
        if (version > best) {
            best = version;
            bestText = versionText;
            link = release.value(QLatin1String("url")).toString();
        }
    }

    if (bestText.isEmpty())
        emit updateInfoAvailable(false, QString(), QString(), QString());
    else
        emit updateInfoAvailable(true, bestText, changelog, link);
}

bool AppUpdater::doSelfUpdate()
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        // Dialogs need a widget application; without one there is nobody to ask.
        qWarning() << "Self-update needs a widget application";
        return false;
    }

    // An APPIMAGE passed on by a launcher or a parent image names another
    // program: updating that one would be wrong, and this one stays as it is.
    const QString image = AppImage::runningImage();
    if (image.isEmpty()) {
        qWarning() << "Self-update: this program does not run from an AppImage";
        tellUser(tr("This copy of %1 does not run from an AppImage and cannot update itself. "
                    "Your package manager or the download link brings the new version.")
                     .arg(QCoreApplication::applicationName()));
        return false;
    }

    if (!foundOnPath(QStringLiteral("zsync_curl"))) {
        qWarning() << "File zsync_curl does not exist!";
        tellUser(QStringLiteral("AppImage is corrupted - zsync_curl is missing.\nAboriting update"));
        return false;
    }
    if (!foundOnPath(QStringLiteral("appimageupdate"))) {
        qWarning() << "File appimageupdate does not exist!";
        tellUser(QStringLiteral("AppImage is corrupted - updater script is missing.\nAboriting update"));
        return false;
    }
    qWarning() << "Running \"appimageupdate\" " << image;

    QProcess tool;
    // Progress and error lines may come on either channel; merged, a single readAll() gets both.
    tool.setProcessChannelMode(QProcess::MergedChannels);
    // The path is passed as an argument of its own, without a shell, so spaces in it need no
    // quoting.
    tool.start(QStringLiteral("appimageupdate"), {image}, QIODevice::ReadWrite);
    if (!tool.waitForStarted(30000)) {
        tellUser(QStringLiteral("appupdateimage process failed to start"));
        return false;
    }

    // The null label leaves out the Cancel button.
    QProgressDialog progress(QStringLiteral("Update progress"), QString(), 0, 100, nullptr);
    progress.setWindowModality(Qt::WindowModal);
    progress.setValue(0);
    progress.show();

    // Needs a hash, at least one dash and then the figure: "##--- 45.3%" yields 45.3, while a bar
    // without dashes does not match.
    static const QRegularExpression pattern(QStringLiteral("#-+\\s*(\\d+(?:\\.\\d+)?)%"));
    const QString errorMark = QStringLiteral("ERROR: ");
    QString lastError;

    while (tool.state() == QProcess::Running) {
        // processEvents() keeps the dialog painted and lets QProcess notice output and the tool's
        // end; without it state() would stay Running. Reading afterwards in the same pass also
        // collects the tool's last words.
        QThread::msleep(250);
        QCoreApplication::processEvents();

        const QString text = textUpToZero(tool.readAll());
        if (text.isEmpty())
            continue;
        qWarning() << text;

        // The tool redraws its bar: the last figure of a piece is the latest.
        QString percent;
        for (QRegularExpressionMatchIterator it = pattern.globalMatch(text); it.hasNext();)
            percent = it.next().captured(1);
        if (!percent.isEmpty())
            progress.setValue(int(std::floor(percent.toDouble())));

        // For "ERROR: no space" and a line break, the text from 7 up to 15 is kept, "no space".
        // Without a line break the rest of the piece is taken. A later error replaces an earlier
        // one.
        const int mark = text.indexOf(errorMark);
        if (mark >= 0) {
            const int from = mark + errorMark.size();
            const int end = text.indexOf(QLatin1Char('\n'), from);
            lastError = text.mid(from, end < 0 ? -1 : end - from);
        }
    }

    qWarning() << "appimageupdate finished with code " << tool.exitCode();
    // Reaching the maximum resets and hides the dialog before a message box opens.
    progress.setValue(100);

    // A tool killed by a signal has updated nothing, whatever code it leaves.
    if (tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0) {
        tellUser(QStringLiteral("Application has been updated and will now be closed."));
        // Closing the program is left to the caller, which acts on this result.
        return true;
    }
    if (!lastError.isEmpty())
        tellUser(QStringLiteral("Error: ") + lastError);
    return false;
}
