// Stands in for the desktop's URL opener in the document tests: every
// URL that reaches QDesktopServices (through Qt.openUrlExternally) for one of
// the schemes below is appended, one per line, to the file named by
// VARNAC3_TEST_URL_LOG. Schemes a page must never open are registered too, so
// that a wrongly opened link shows up in the file instead of vanishing.
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QObject>
#include <QUrl>

namespace {

class UrlRecorder : public QObject
{
    Q_OBJECT
public slots:
    void openUrl(const QUrl &url)
    {
        const QByteArray path = qgetenv("VARNAC3_TEST_URL_LOG");
        if (path.isEmpty())
            return;
        QFile f(QString::fromLocal8Bit(path));
        if (f.open(QIODevice::WriteOnly | QIODevice::Append))
            f.write(url.toString(QUrl::FullyEncoded).toUtf8() + '\n');
    }
};

void installUrlRecorder()
{
    auto *recorder = new UrlRecorder;
    recorder->moveToThread(QCoreApplication::instance()->thread());
    for (const char *scheme : {"http", "https", "file", "ftp", "javascript", "data", "qrc", "mailto"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), recorder, "openUrl");
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installUrlRecorder)

#include "urlrecorder.moc"
