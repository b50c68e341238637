/*
 * Serves hand-made JSON feeds from a local HTTP server, points an Updater at them and compares the
 * signals that come back: a notice with the version, an HTML text and a self-update flag, or a
 * failed check. A test sets up the response, stores the feed address through configure(),
 * constructs the Updater, attaches its spies and then lets the event loop run until a signal
 * arrives. The application version, settings, environment variables and translators are shared by
 * the whole process, so configure() resets the settings, and the tests that touch the environment
 * or install a translator undo that before they check the outcome.
 */
#include "appupdater.h"
#include "localhttpserver.h"
#include "testenv.h"
#include "updater.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include "settingsstore.h"
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

namespace {

// The entries are out of version order on purpose. Against the running version 3.3.3, the change
// logs of 3.4.0 and 3.3.4 must be joined newest first as B1, A1, A2, while OLD from 3.3.2 stays
// out. The link under test belongs to 3.4.0, so U1 or U0 in a notice would mean that the wrong
// entry supplied the address.
QByteArray feedWithLink(const QString &link)
{
    QByteArray quoted = link.toUtf8();
    // Backslashes are doubled before quotes are escaped. The other way round, the backslash put
    // before a quote would be doubled as well, and the quote would then end the JSON string.
    quoted.replace('\\', "\\\\").replace('"', "\\\"");
    return R"([
        {"version": "3.3.4", "changelog": ["A1", "A2"], "url": "U1"},
        {"version": "3.4.0", "changelog": ["B1"], "url": ")" + quoted + R"("},
        {"version": "3.3.2", "changelog": ["OLD"], "url": "U0"}])";
}

// Has to run before the Updater is constructed, because automaticCheckUsesStoredAddress() relies
// on a new Updater starting a check from these settings alone.
void configure(const QString &feedUrl, bool checkAtStart)
{
    SettingsStore &s = *SettingsStore::instance();
    s.remove(QString());
    s.setValue(QStringLiteral("Update/URL"), feedUrl);
    // A last check stamped with the present moment leaves no automatic check due, so the test's
    // own checkUpdate() is the one that gets counted.
    if (!checkAtStart)
        s.setValue(QStringLiteral("Updates/LastCheck"),
                   QDateTime::currentDateTime().toString(QStringLiteral("yyyy.MM.dd hh:mm:ss")));
}

// Translates only what is asked for in the "Updater" context, and marks
// every other text of that context, so untranslated pieces stay visible.
class UpdaterTranslator : public QTranslator
{
public:
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        // A null string tells Qt that this translator has no entry, so texts of other contexts
        // fall back to their source text.
        if (qstrcmp(context, "Updater") != 0)
            return QString();
        if (qstrcmp(sourceText, "Download link:") == 0)
            return QStringLiteral("Ссылка для загрузки:");
        return QStringLiteral("<<translated>>");
    }
    // A QTranslator that has loaded no file counts as empty, and installTranslator() can return
    // false for an empty one. Without this override the QVERIFY on the installation could fail.
    bool isEmpty() const override { return false; }
};

} // namespace

// QtTest runs the private slots as tests, apart from initTestCase(), which runs once at the start,
// init(), which runs before each test and each data row, and the _data slots, which fill the table
// for the test of the same name.
class TestUpdater : public QObject
{
    Q_OBJECT
public:
    // The QtTest main macro calls this static hook before it creates the application object, so
    // the isolation is in place before a test can touch the settings.
    static void initMain() { Varnac3Test::isolateUserDirs(); }

private slots:
    void initTestCase();
    void init();

    void notice_data();
    void notice();
    void noNoticeWithoutNewerVersion_data();
    void noNoticeWithoutNewerVersion();
    void unreachableFeedIsReported();
    void versionTextIsShownAsText();
    void changelogIsTextWithLinks_data();
    void changelogIsTextWithLinks();
    void automaticCheckUsesStoredAddress();
    void downloadLabelIsTranslatable();
    void selfUpdateOnlyFromAnAppImage_data();
    void selfUpdateOnlyFromAnAppImage();

private:
    // Replaced by init() for each row. The test object is its parent and deletes the last one.
    LocalHttpServer *m_server = nullptr;
};

void TestUpdater::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Halberk"));
    QCoreApplication::setApplicationName(QStringLiteral("Varnacle3"));
    // Feeds are measured against this version: 3.3.2 is older, 3.3.4 and 3.4.0 are newer, and an
    // entry for 3.3.3 itself must not give a notice. Changing it changes the expected change logs
    // as well.
    QCoreApplication::setApplicationVersion(QStringLiteral("3.3.3"));
}

// A new server for each row keeps the response and the recorded requests of one row out of the
// next, which lets automaticCheckUsesStoredAddress() expect a list of exactly one request. If the
// server cannot start, QtTest skips the test function for that row.
void TestUpdater::init()
{
    delete m_server;
    m_server = new LocalHttpServer(this);
    QVERIFY(m_server->start());
}

// Links with an http or https scheme and a host are expected as an anchor around the version. For
// the others the notice still appears, with the same text but without an anchor.
void TestUpdater::notice_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("expected");

    const QString tail = QStringLiteral("Changelog:<br><pre>\nB1\nA1\nA2</pre></p>");
    const QString plain = QStringLiteral("<p>Download link: Varnacle3 v.3.4.0<br>") + tail;
    auto linked = [&](const QString &href) {
        return QStringLiteral("<p>Download link: <a href=\"") + href
               + QStringLiteral("\">Varnacle3 v.3.4.0</a><br>") + tail;
    };

    const QString https = QStringLiteral("https://downloads.varnac3.example/Varnacle3-3.4.0-x86_64.AppImage");
    QTest::newRow("https") << https << linked(https);
    // The escapes must reach the href as they were written. Decoding %2F, for instance, would turn
    // one path segment into two and ask the server for something else.
    const QString encoded = QStringLiteral("http://127.0.0.1:8080/get/Varnacle3%2D3.4.0%2FAppImage?v=%31&x=1");
    QTest::newRow("http with percent escapes") << encoded << linked(encoded);
    // QUrl lowers the case of scheme and host, so an href rebuilt from a parsed address would not
    // match this row.
    const QString upper = QStringLiteral("HTTPS://Downloads.Varnac3.example/x.AppImage");
    QTest::newRow("scheme in capitals") << upper << linked(upper);

    QTest::newRow("file") << "file:///etc/passwd" << plain;
    QTest::newRow("javascript") << "javascript:alert(1)" << plain;
    QTest::newRow("ftp") << "ftp://downloads.varnac3.example/x.AppImage" << plain;
    QTest::newRow("no scheme") << "U2" << plain;
    QTest::newRow("no host") << "https://" << plain;
    QTest::newRow("none") << "" << plain;
    // The quote would close the href attribute and let the rest of the link open a second anchor
    // to a local file. The whole link has to be refused, not cut at the quote.
    QTest::newRow("breaks out of the attribute")
        << R"(https://downloads.varnac3.example/x"><a href="file:///etc/passwd)" << plain;
}

void TestUpdater::notice()
{
    QFETCH(QString, link);
    QFETCH(QString, expected);

    m_server->setResponse(200, feedWithLink(link));
    configure(m_server->url(), false);
    Updater updater;
    QSignalSpy spy(&updater, &Updater::newVersion);
    updater.checkUpdate();
    QVERIFY(spy.wait(15000));

    // Two entries of the feed are newer than 3.3.3, yet they must be gathered into a single
    // notice.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.first().at(0).toString(), QStringLiteral("3.4.0"));
    QCOMPARE(spy.first().at(1).toString(), expected);
}

// The failed column separates a feed that was read and holds nothing newer from one that could not
// be used. A reply with status 200 still counts as failed when its body is not JSON.
void TestUpdater::noNoticeWithoutNewerVersion_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("failed");

    QTest::newRow("only the running version")
        << 200 << QByteArray(R"([{"version": "3.3.3", "changelog": ["S"], "url": "https://h/x"}])") << false;
    QTest::newRow("empty feed") << 200 << QByteArray("[]") << false;
    QTest::newRow("invalid reply") << 200 << QByteArray("<html></html>") << true;
    QTest::newRow("HTTP error") << 404 << QByteArray() << true;
}

// A signal that must not come cannot be waited for. The test waits instead for the result of the
// inner AppUpdater, found as a child of the Updater, and then counts. wait() returns through the
// event loop after that emission has finished, so slots connected directly to it have already run.
void TestUpdater::noNoticeWithoutNewerVersion()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, failed);

    m_server->setResponse(status, body);
    configure(m_server->url(), false);
    Updater updater;
    auto *core = updater.findChild<AppUpdater *>();
    QVERIFY(core);
    QSignalSpy results(core, &AppUpdater::updateInfoAvailable);
    QSignalSpy notices(&updater, &Updater::newVersion);
    QSignalSpy failures(&updater, &Updater::checkFailed);
    updater.checkUpdate();
    QVERIFY(results.wait(15000));
    QCOMPARE(results.first().at(0).toBool(), false);
    QCOMPARE(notices.count(), 0);
    // A feed that answered "nothing newer" is no failure; one that could not be read is.
    QCOMPARE(failures.count(), failed ? 1 : 0);
}

// Nothing listens at the feed's address: the check says it failed, once.
void TestUpdater::unreachableFeedIsReported()
{
    // Listening without a port number lets the system choose a free one. Once the server is
    // closed, a connection to that port should be refused at once instead of running into a
    // timeout.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    // Read before close(), since a server that is not listening reports port 0.
    const quint16 port = closed.serverPort();
    closed.close();

    configure(QStringLiteral("http://127.0.0.1:%1/appcast.json").arg(port), false);
    Updater updater;
    QSignalSpy notices(&updater, &Updater::newVersion);
    QSignalSpy failures(&updater, &Updater::checkFailed);
    updater.checkUpdate();
    QVERIFY(failures.wait(15000));
    QCOMPARE(failures.count(), 1);
    QCOMPARE(notices.count(), 0);
}

void TestUpdater::versionTextIsShownAsText()
{
    m_server->setResponse(200, R"([{"version": "3.5<img src=x>", "changelog": ["C"],
                                    "url": "https://h/v.AppImage"}])");
    configure(m_server->url(), false);
    Updater updater;
    QSignalSpy spy(&updater, &Updater::newVersion);
    updater.checkUpdate();
    QVERIFY(spy.wait(15000));

    // The version travels twice: raw as the first argument, and with its angle brackets as
    // entities inside the HTML, where an unescaped img tag would be rendered.
    QCOMPARE(spy.first().at(0).toString(), QStringLiteral("3.5<img src=x>"));
    QCOMPARE(spy.first().at(1).toString(),
             QStringLiteral("<p>Download link: <a href=\"https://h/v.AppImage\">"
                            "Varnacle3 v.3.5&lt;img src=x&gt;</a><br>Changelog:<br><pre>\nC</pre></p>"));
}

void TestUpdater::changelogIsTextWithLinks_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("html");

    QTest::newRow("markup is shown")
        << "<b>bold</b> & <img src=x>" << "&lt;b&gt;bold&lt;/b&gt; &amp; &lt;img src=x&gt;";
    // The full stop that ends the sentence stays outside the link, while the dots inside the
    // address belong to it.
    QTest::newRow("web address, full stop after it")
        << "See https://h.example/notes.html." << "See <a href=\"https://h.example/notes.html\">"
                                                 "https://h.example/notes.html</a>.";
    // The ampersand is escaped in the href and in the visible text alike; an HTML reader turns
    // &amp; back into &, so the address followed is the original one.
    QTest::newRow("query with &")
        << "http://h.example/a?b=1&c=2" << "<a href=\"http://h.example/a?b=1&amp;c=2\">"
                                           "http://h.example/a?b=1&amp;c=2</a>";
    QTest::newRow("scheme in capitals")
        << "HTTPS://H.example/x" << "<a href=\"HTTPS://H.example/x\">HTTPS://H.example/x</a>";
    QTest::newRow("address in brackets")
        << "(https://h.example/x)" << "(<a href=\"https://h.example/x\">https://h.example/x</a>)";
    // Together with the row before: a closing bracket is part of the address when its opening
    // bracket is too, and is left outside otherwise.
    QTest::newRow("brackets of the address's own")
        << "https://h.example/A_(b)" << "<a href=\"https://h.example/A_(b)\">https://h.example/A_(b)</a>";
    QTest::newRow("quote ends the address")
        << "https://h.example/x\"onclick=\"y" << "<a href=\"https://h.example/x\">https://h.example/x</a>"
                                               "&quot;onclick=&quot;y";
    QTest::newRow("markup ends the address")
        << "https://h.example/<script>" << "<a href=\"https://h.example/\">https://h.example/</a>&lt;script&gt;";
    QTest::newRow("other schemes stay text")
        << "file:///etc/passwd javascript:alert(1) ftp://h.example/x"
        << "file:///etc/passwd javascript:alert(1) ftp://h.example/x";
    QTest::newRow("no host") << "https:// here" << "https:// here";
    // The bracket opens an IPv6 host that is never closed, so the line looks like a link but does
    // not parse as an address.
    QTest::newRow("not a valid address") << "http://[::1/x" << "http://[::1/x";
    // Guards against running QString::arg() over a text that already contains the change log,
    // which would replace these markers.
    QTest::newRow("placeholders stay") << "%1 and %2 %3" << "%1 and %2 %3";
}

void TestUpdater::changelogIsTextWithLinks()
{
    QFETCH(QString, line);
    QFETCH(QString, html);

    // Built through the JSON classes so that quotes in a row are escaped in the feed without help
    // from the test.
    QJsonObject release{{QStringLiteral("version"), QStringLiteral("3.4.0")},
                        {QStringLiteral("changelog"), QJsonArray{line}},
                        {QStringLiteral("url"), QStringLiteral("https://h/v.AppImage")}};
    m_server->setResponse(200, QJsonDocument(QJsonArray{release}).toJson());
    configure(m_server->url(), false);
    Updater updater;
    QSignalSpy spy(&updater, &Updater::newVersion);
    updater.checkUpdate();
    QVERIFY(spy.wait(15000));

    QCOMPARE(spy.first().at(1).toString(),
             QStringLiteral("<p>Download link: <a href=\"https://h/v.AppImage\">Varnacle3 v.3.4.0</a><br>"
                            "Changelog:<br><pre>\n") + html + QStringLiteral("</pre></p>"));
}

// Nothing calls checkUpdate() here. The spy can be attached after the constructor because the
// reply arrives through the event loop, which first runs inside wait().
void TestUpdater::automaticCheckUsesStoredAddress()
{
    m_server->setResponse(200, feedWithLink(QStringLiteral("https://h/v.AppImage")));
    configure(m_server->url(QStringLiteral("/custom/feed.json")), true);
    Updater updater;
    QSignalSpy spy(&updater, &Updater::newVersion);
    QVERIFY(spy.wait(15000));
    QCOMPARE(m_server->requests(), QList<QByteArray>{"GET /custom/feed.json HTTP/1.1"});
    QCOMPARE(spy.first().at(0).toString(), QStringLiteral("3.4.0"));
}

void TestUpdater::downloadLabelIsTranslatable()
{
    UpdaterTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));

    m_server->setResponse(200, feedWithLink(QStringLiteral("https://h/v.AppImage")));
    configure(m_server->url(), false);
    Updater updater;
    QSignalSpy spy(&updater, &Updater::newVersion);
    updater.checkUpdate();
    // The result is kept and the translator removed before it is verified, because a failing
    // QVERIFY returns from the function at once.
    const bool arrived = spy.wait(15000);
    QCoreApplication::removeTranslator(&translator);
    QVERIFY(arrived);

    // The link title and "Changelog:" must stay as they are; looked up in the Updater context,
    // they would read <<translated>>.
    QCOMPARE(spy.first().at(1).toString(),
             QStringLiteral("<p>Ссылка для загрузки: <a href=\"https://h/v.AppImage\">Varnacle3 v.3.4.0</a><br>"
                            "Changelog:<br><pre>\nB1\nA1\nA2</pre></p>"));
}

// Child processes inherit both variables, so APPIMAGE alone proves nothing. Self-update is
// expected when APPDIR also holds the running program.
void TestUpdater::selfUpdateOnlyFromAnAppImage_data()
{
    QTest::addColumn<QString>("appDir"); // "own": holds the test, "other": another image's, "": unset
    QTest::addColumn<bool>("appImage");  // APPIMAGE names a regular file
    QTest::addColumn<bool>("selfUpdate");

    QTest::newRow("installed or built, no variables") << "" << false << false;
    QTest::newRow("running from the image") << "own" << true << true;
    QTest::newRow("APPIMAGE passed on by a launcher") << "" << true << false;
    QTest::newRow("APPIMAGE and APPDIR of a parent image") << "other" << true << false;
}

// The notice is the same either way (version, change log, download link);
// only a program that runs from an AppImage can bring the version itself.
void TestUpdater::selfUpdateOnlyFromAnAppImage()
{
    QFETCH(QString, appDir);
    QFETCH(bool, appImage);
    QFETCH(bool, selfUpdate);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString image = work.filePath(QStringLiteral("Launcher-x86_64.AppImage"));
    QVERIFY(Varnac3Test::writeFile(image, "an AppImage"));
    QVERIFY(QDir(work.path()).mkdir(QStringLiteral("mount")));
    // The folder of the test executable plays the mounted image, while "other" names an existing
    // folder that does not contain the program.
    if (appDir == QLatin1String("own"))
        qputenv("APPDIR", QFile::encodeName(QCoreApplication::applicationDirPath()));
    else if (appDir == QLatin1String("other"))
        qputenv("APPDIR", QFile::encodeName(work.filePath(QStringLiteral("mount"))));
    if (appImage)
        qputenv("APPIMAGE", QFile::encodeName(image));

    m_server->setResponse(200, feedWithLink(QStringLiteral("https://h/v.AppImage")));
    configure(m_server->url(), false);
    Updater updater;
    QSignalSpy spy(&updater, &Updater::newVersion);
    updater.checkUpdate();
    // Both variables are cleared before the QVERIFY, so a row that fails cannot pass its
    // environment on to the next.
    const bool arrived = spy.wait(15000);
    qunsetenv("APPDIR");
    qunsetenv("APPIMAGE");
    QVERIFY(arrived);

    QCOMPARE(spy.first().at(0).toString(), QStringLiteral("3.4.0"));
    QCOMPARE(spy.first().at(1).toString(),
             QStringLiteral("<p>Download link: <a href=\"https://h/v.AppImage\">Varnacle3 v.3.4.0</a><br>"
                            "Changelog:<br><pre>\nB1\nA1\nA2</pre></p>"));
    QCOMPARE(spy.first().at(2).toBool(), selfUpdate);
}

// The notice is compared as a string and never shown, so no GUI application is needed. The moc
// include below is required because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestUpdater)
#include "tst_updater.moc"
