// Takes the place of the desktop's URL opener: every file: URL given to
// Qt.openUrlExternally is appended, one per line, to the file named by
// VARNAC3_TEST_URL_LOG, so a test can see what the window asked to open.
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QObject>
#include <QUrl>

namespace {

class UrlOpenRecorder : public QObject
{
    Q_OBJECT
public slots:
    void openUrl(const QUrl &url)
    {
        const QString path = qEnvironmentVariable("VARNAC3_TEST_URL_LOG");
        QFile f(path);
        if (!path.isEmpty() && f.open(QIODevice::WriteOnly | QIODevice::Append))
            f.write(url.toString(QUrl::FullyEncoded).toUtf8() + '\n');
    }
};

void installUrlOpenRecorder()
{
    auto *recorder = new UrlOpenRecorder;
    recorder->setParent(QCoreApplication::instance());
    QDesktopServices::setUrlHandler(QStringLiteral("file"), recorder, "openUrl");
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installUrlOpenRecorder)

#include "urlopenrecorder.moc"
