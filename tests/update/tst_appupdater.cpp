/*
 * Runs AppUpdater's feed check against a local HTTP server and checks which release it offers, how
 * it reports bad replies, when a check is due and what its destructor does. A typical test sets
 * the server's answer, builds an updater on the server's address, attaches a signal spy, calls
 * checkForUpdates() and waits for updateInfoAvailable. An updater can also start a check on its
 * own, depending on the stored settings, so init() resets the settings and the server before each
 * test and each data row. Spies must exist before the check starts, or they miss its signals.
 */
#include "appupdater.h"
#include "localhttpserver.h"
#include "messagecollector.h"
#include "testenv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QSettings>

#include "settingsstore.h"
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// Warnings expected from the updater. rejectsBadReplies() compares the first warning by its
// beginning only, so namError can stop before the variable error text; the last warning must equal
// invalidReply in full.
const QString invalidReply = QStringLiteral("Cannot download updates - invalid reply");
const QString namError = QStringLiteral("(Updater JSON) NAM error ");
const QString tooLarge = QStringLiteral("Update feed larger than 1048576 bytes - refused");

// A feed offering 9.0, padded with blanks to `size` bytes.
QByteArray paddedFeed(int size)
{
    // The literal is 52 bytes long and JSON allows blanks after the closing bracket, so the feed
    // stays valid at whatever larger size is asked for. For 1048576 bytes, 1048524 blanks are
    // added.
    QByteArray feed(R"([{"version": "9.0", "changelog": ["P"], "url": "U"}])");
    feed.append(QByteArray(size - feed.size(), ' '));
    return feed;
}
// Form of the stored time of the last check. It has no milliseconds and no time zone, so a stamp
// read back is local time cut to the full second.
const char *const fmt = "yyyy.MM.dd hh:mm:ss";

QString stamp(const QDateTime &t)
{
    return t.toString(QLatin1String(fmt));
}

// Keeps the automatic start-up check out of tests that start checks themselves.
void markCheckedNow()
{
    // A fresh stamp with no stored interval means "not due", as the row "checked a moment ago" of
    // automaticCheckAtStart_data() shows. Dropping the interval matters: a leftover "0" would make
    // the check due again a second later.
    SettingsStore *s = SettingsStore::instance();
    s->setValue(QStringLiteral("Updates/LastCheck"), stamp(QDateTime::currentDateTime()));
    s->remove(QStringLiteral("Updates/Interval"));
}

QString storedLastCheck()
{
    return SettingsStore::instance()->value(QStringLiteral("Updates/LastCheck")).toString();
}

} // namespace

class TestAppUpdater : public QObject
{
    Q_OBJECT
public:
    // QtTest calls initMain() before it creates the application object, so the user folders are
    // redirected before a test can read or write settings.
    static void initMain() { Varnac3Test::isolateUserDirs(); }

private slots:
    void initTestCase();
    void init();

    void evaluatesFeed_data();
    void evaluatesFeed();
    void rejectsBadReplies_data();
    void rejectsBadReplies();
    void silentServerTimesOut();

    void checkDue_data();
    void checkDue();
    void automaticCheckAtStart_data();
    void automaticCheckAtStart();
    void checkWhileRunningIsIgnored();
    void destructorWaitsForDownload();
    void destructorRunsNoEvents();

private:
    // Replaced by init() for each test, so request counts start at zero and no delay or silent
    // mode carries over. The last one is deleted by its parent, this object.
    LocalHttpServer *m_server = nullptr;
};

void TestAppUpdater::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Halberk"));
    QCoreApplication::setApplicationName(QStringLiteral("Varnacle3"));
    QCoreApplication::setApplicationVersion(QStringLiteral("3.3.3"));
}

void TestAppUpdater::init()
{
    SettingsStore::instance()->remove(QString());
    // Must follow the removal above, which would otherwise take the new stamp away and let the
    // automatic check add a second request to the tests that count them.
    markCheckedNow();
    delete m_server;
    m_server = new LocalHttpServer(this);
    QVERIFY(m_server->start());
}

void TestAppUpdater::evaluatesFeed_data()
{
    QTest::addColumn<QByteArray>("feed");
    QTest::addColumn<bool>("canUpdate");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("changelog");
    QTest::addColumn<QString>("url");

    // Against 3.3.3, the entries 3.3.4 and 3.4.0 count and 3.3.2 drops out together with its text.
    // Each changelog line is expected with a line break before it, so the text begins with one.
    QTest::newRow("newest wins, later releases' lines first")
        << QByteArray(R"([
            {"version": "3.3.4", "changelog": ["A1", "A2"], "url": "U1"},
            {"version": "3.4.0", "changelog": ["B1"], "url": "U2"},
            {"version": "3.3.2", "changelog": ["OLD"], "url": "U0"}])")
        << true << "3.4.0" << "\nB1\nA1\nA2" << "U2";
    // The suffix does not count in the comparison, so 3.5.0 is not newer than 3.5.0-rc and the
    // first entry keeps version and link. Its lines still end up below those of the second entry.
    QTest::newRow("tie keeps the first release's text and link")
        << QByteArray(R"([
            {"version": "3.5.0-rc", "changelog": ["T1"], "url": "first"},
            {"version": "3.5.0", "changelog": ["T2"], "url": "second"}])")
        << true << "3.5.0-rc" << "\nT2\nT1" << "first";
    // As text "3.3.9" would sort above "3.3.10". The row also shows that the changelog follows the
    // reversed feed order and not the version order: "nine" comes first because its entry stands
    // later.
    QTest::newRow("numeric, not textual, order")
        << QByteArray(R"([
            {"version": "3.3.10", "changelog": ["ten"], "url": "U10"},
            {"version": "3.3.9", "changelog": ["nine"], "url": "U9"}])")
        << true << "3.3.10" << "\nnine\nten" << "U10";
    QTest::newRow("extra zero segment is newer")
        << QByteArray(R"([{"version": "3.3.3.0", "changelog": ["Z"], "url": "U"}])")
        << true << "3.3.3.0" << "\nZ" << "U";
    // Bad elements are passed over one by one and do not spoil the feed. In the usable entry, 42
    // and true are turned into text, and the missing url becomes an empty link.
    QTest::newRow("non-string lines, non-object elements, no version")
        << QByteArray(R"([7, "x", {"changelog": ["nothing"]}, {"version": "", "url": "E"},
            {"version": "4.0", "changelog": ["text", 42, true]}])")
        << true << "4.0" << "\ntext\n42\ntrue" << "";
    QTest::newRow("leading letter is never offered")
        << QByteArray(R"([{"version": "v4.0", "changelog": ["V"], "url": "U"}])")
        << false << "" << "" << "";
    // The JSON number 4.0 would be newer than 3.3.3, but only a version given as a string is
    // taken.
    QTest::newRow("numeric version field is skipped")
        << QByteArray(R"([{"version": 4.0, "changelog": ["N"], "url": "U"}])")
        << false << "" << "" << "";
    QTest::newRow("same version only")
        << QByteArray(R"([{"version": "3.3.3", "changelog": ["S"], "url": "U"}])")
        << false << "" << "" << "";
    // An empty array is a valid answer without news. evaluatesFeed() also requires that
    // invalidReply is not logged for it.
    QTest::newRow("empty array") << QByteArray("[]") << false << "" << "" << "";
    // The limit is inclusive: 1048576 bytes pass here, while rejectsBadReplies_data() has 1048577
    // refused.
    QTest::newRow("feed of exactly 1 MiB") << paddedFeed(1024 * 1024) << true << "9.0" << "\nP" << "U";
}

void TestAppUpdater::evaluatesFeed()
{
    QFETCH(QByteArray, feed);
    QFETCH(bool, canUpdate);
    QFETCH(QString, version);
    QFETCH(QString, changelog);
    QFETCH(QString, url);

    m_server->setResponse(200, feed);
    // Created before the updater, so that messages from its constructor are collected as well.
    Varnac3Test::MessageCollector log;
    AppUpdater updater(m_server->url());
    QSignalSpy spy(&updater, &AppUpdater::updateInfoAvailable);
    updater.checkForUpdates();
    QVERIFY(spy.wait(15000));

    QCOMPARE(spy.count(), 1);
    const QList<QVariant> args = spy.takeFirst();
    QCOMPARE(args.at(0).toBool(), canUpdate);
    QCOMPARE(args.at(1).toString(), version);
    QCOMPARE(args.at(2).toString(), changelog);
    QCOMPARE(args.at(3).toString(), url);
    // Exactly one request, so neither a retry nor the automatic check has slipped in.
    QCOMPARE(m_server->requests(), QList<QByteArray>{"GET /appcast.json HTTP/1.1"});
    // Tells "no update" from a refused reply; both give false and three empty strings in the
    // signal.
    QCOMPARE(log.indexOf(invalidReply), -1);
}

void TestAppUpdater::rejectsBadReplies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QString>("address"); // empty: the local server
    QTest::addColumn<QString>("firstWarning");

    // The object describes a release that would be offered inside an array, so what is refused
    // here is the missing array.
    QTest::newRow("top-level object")
        << 200 << QByteArray(R"({"version": "9.0", "url": "U"})") << QByteArray("application/json")
        << QString() << invalidReply;
    QTest::newRow("empty body") << 200 << QByteArray() << QByteArray("application/json")
                                << QString() << invalidReply;
    QTest::newRow("HTML page with status 200")
        << 200 << QByteArray("<html><body>[{\"version\":\"9.0\"}]</body></html>")
        << QByteArray("text/html") << QString() << invalidReply;
    // The body is an array naming 9.0, so the row shows that the HTTP status decides before the
    // content is looked at.
    QTest::newRow("404") << 404 << QByteArray("[{\"version\":\"9.0\"}]")
                         << QByteArray("application/json") << QString() << namError;
    QTest::newRow("500") << 500 << QByteArray("oops") << QByteArray("text/plain")
                         << QString() << namError;
    QTest::newRow("feed one byte above 1 MiB")
        << 200 << paddedFeed(1024 * 1024 + 1) << QByteArray("application/json") << QString() << tooLarge;
    QTest::newRow("feed of 8 MiB")
        << 200 << paddedFeed(8 * 1024 * 1024) << QByteArray("application/json") << QString() << tooLarge;
    // The bracket of the IPv6 host is never closed, so the address cannot be parsed. In this row
    // and the next, the local server's answer plays no part.
    QTest::newRow("address that is no URL")
        << 200 << QByteArray("[]") << QByteArray("application/json")
        << QStringLiteral("http://[::1") << QStringLiteral("Cannot download from ");
    QTest::newRow("address without a scheme")
        << 200 << QByteArray("[]") << QByteArray("application/json")
        << QStringLiteral("appcast.json") << namError;
}

void TestAppUpdater::rejectsBadReplies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(QString, address);
    QFETCH(QString, firstWarning);

    m_server->setResponse(status, body, contentType);
    Varnac3Test::MessageCollector log;
    AppUpdater updater(address.isEmpty() ? m_server->url() : address);
    QSignalSpy spy(&updater, &AppUpdater::updateInfoAvailable);
    QSignalSpy failed(&updater, &AppUpdater::checkFailed);
    updater.checkForUpdates();
    // wait() counts only signals emitted while it runs. Even an address that fails at once must
    // therefore report through the event loop and not from within checkForUpdates().
    QVERIFY(spy.wait(15000));

    QCOMPARE(spy.first(), (QList<QVariant>{false, QString(), QString(), QString()}));
    // Checked without a further wait, so checkFailed has to be out by the time the wait for the
    // result ends.
    QCOMPARE(failed.count(), 1);
    const QStringList warnings = log.messages();
    // The first warning names the particular cause and the last is the general one. For the rows
    // that expect invalidReply first, a single warning can satisfy both checks.
    QVERIFY2(!warnings.isEmpty() && warnings.first().startsWith(firstWarning),
             qPrintable(warnings.join(QLatin1Char('|'))));
    QVERIFY2(warnings.last() == invalidReply, qPrintable(warnings.join(QLatin1Char('|'))));
}

void TestAppUpdater::silentServerTimesOut()
{
    m_server->setMode(LocalHttpServer::Silent);
    Varnac3Test::MessageCollector log;
    AppUpdater updater(m_server->url());
    QSignalSpy spy(&updater, &AppUpdater::updateInfoAvailable);
    updater.checkForUpdates();
    // Makes sure the request has reached the server, so that the failure below comes from the
    // missing answer and not from a failed connection.
    QTRY_COMPARE(m_server->requestCount(), 1);
    // Has to stay longer than the updater's own time-out, which is what ends this check.
    QVERIFY(spy.wait(30000));

    QCOMPARE(spy.first().at(0).toBool(), false);
    const int nam = log.indexOf(namError);
    QVERIFY2(nam >= 0, qPrintable(log.messages().join(QLatin1Char('|'))));
    // The time-out shows up as a cancelled request. Only the stem is searched, without regard to
    // case, which covers both spellings, "canceled" and "cancelled".
    QVERIFY2(log.messages().at(nam).contains(QLatin1String("cancel"), Qt::CaseInsensitive),
             qPrintable(log.messages().at(nam)));
    // Also fails when invalidReply was not logged, since its index would then be -1 and nam is at
    // least 0.
    QVERIFY(nam < log.indexOf(invalidReply));
}

void TestAppUpdater::checkDue_data()
{
    QTest::addColumn<QString>("last");
    QTest::addColumn<QVariant>("interval");
    QTest::addColumn<bool>("due");

    // "now" is 2017.12.20 10:00:00 local time.
    QTest::newRow("exactly one day") << "2017.12.19 10:00:00" << QVariant(1) << false;
    // 86401 seconds have passed, one more than the interval. With the row above, at exactly 86400,
    // this fixes the comparison as "more than", not "at least".
    QTest::newRow("one day and a second") << "2017.12.19 09:59:59" << QVariant(1) << true;
    QTest::newRow("interval as stored text") << "2017.12.19 09:59:59" << QVariant("1") << true;
    QTest::newRow("two days, a day has passed") << "2017.12.19 09:59:59" << QVariant("2") << false;
    // 172801 seconds against 2 x 86400 = 172800; the row before has only 86401 and is not due.
    QTest::newRow("two days and a second") << "2017.12.18 09:59:59" << QVariant("2") << true;
    QTest::newRow("interval 0") << "2017.12.20 09:59:59" << QVariant("0") << true;
    // An unusable or negative interval must not switch checks off: a stamp one second old is
    // already due, as with interval 0.
    QTest::newRow("interval not a number") << "2017.12.20 09:59:59" << QVariant("weekly") << true;
    QTest::newRow("negative interval") << "2017.12.20 09:59:59" << QVariant("-3") << true;
    QTest::newRow("never checked") << "" << QVariant(1) << true;
    QTest::newRow("not in the form") << "2017-12-19T10:00:00" << QVariant(1) << true;
    QTest::newRow("not a date") << "yesterday" << QVariant(1) << true;
    QTest::newRow("impossible date") << "2017.02.30 10:00:00" << QVariant(1) << true;
    // A stamp ahead of the clock gives a negative elapsed time, which exceeds no interval, not
    // even the 0 of the next row.
    QTest::newRow("in the future") << "2017.12.21 10:00:00" << QVariant(1) << false;
    QTest::newRow("in the future, interval 0") << "2017.12.20 10:00:01" << QVariant("0") << false;
}

void TestAppUpdater::checkDue()
{
    QFETCH(QString, last);
    QFETCH(QVariant, interval);
    QFETCH(bool, due);
    // A fixed "now" is passed in, so the one-second borders do not depend on the clock.
    const QDateTime now(QDate(2017, 12, 20), QTime(10, 0, 0));
    QCOMPARE(AppUpdater::isCheckDue(last, interval, now), due);
}

void TestAppUpdater::automaticCheckAtStart_data()
{
    // lastCheck: a number is seconds from now, a text is stored as it is,
    // nothing leaves the key out; the same for the interval.
    QTest::addColumn<QVariant>("lastCheck");
    QTest::addColumn<QVariant>("interval");
    QTest::addColumn<bool>("checks");

    QTest::newRow("never checked") << QVariant() << QVariant() << true;
    QTest::newRow("unparsable") << QVariant("last tuesday") << QVariant() << true;
    QTest::newRow("checked a moment ago") << QVariant(-10) << QVariant() << false;
    // 86460 seconds are a day and a minute, enough for the default interval but not for the
    // interval of 2 days further down.
    QTest::newRow("checked over a day ago") << QVariant(-86460) << QVariant() << true;
    QTest::newRow("interval 0") << QVariant(-10) << QVariant("0") << true;
    QTest::newRow("interval not a number") << QVariant(-10) << QVariant("weekly") << true;
    QTest::newRow("interval 2, a day ago") << QVariant(-86460) << QVariant("2") << false;
    QTest::newRow("dated in the future") << QVariant(3600) << QVariant() << false;
}

void TestAppUpdater::automaticCheckAtStart()
{
    QFETCH(QVariant, lastCheck);
    QFETCH(QVariant, interval);
    QFETCH(bool, checks);

    {
        SettingsStore &s = *SettingsStore::instance();
        s.remove(QString());
        // Only an int is taken as an offset in seconds; "last tuesday" is stored untouched. An
        // invalid QVariant leaves the key out.
        if (lastCheck.type() == QVariant::Int)
            s.setValue(QStringLiteral("Updates/LastCheck"),
                       stamp(QDateTime::currentDateTime().addSecs(lastCheck.toInt())));
        else if (lastCheck.isValid())
            s.setValue(QStringLiteral("Updates/LastCheck"), lastCheck);
        if (interval.isValid())
            s.setValue(QStringLiteral("Updates/Interval"), interval);
    }
    const QString before = storedLastCheck();
    m_server->setResponse(200, "[]");

    // Attached before the updater exists, so that a request sent too early would be noticed.
    QSignalSpy requests(m_server, &LocalHttpServer::requestReceived);
    const QDateTime started = QDateTime::currentDateTime();
    AppUpdater updater(m_server->url());
    QSignalSpy results(&updater, &AppUpdater::updateInfoAvailable);

    // The check is scheduled 1 s after construction, never at once.
    QVERIFY(!requests.wait(500));
    if (!checks) {
        // Together with the 500 ms above this covers 2 s, twice the start delay, before the check
        // counts as not made.
        QVERIFY(!requests.wait(1500));
        QCOMPARE(storedLastCheck(), before);
        return;
    }
    QVERIFY(requests.wait(5000));
    QVERIFY(results.wait(10000));
    QCOMPARE(results.first().at(0).toBool(), false);
    const QDateTime written = QDateTime::fromString(storedLastCheck(), QLatin1String(fmt));
    QVERIFY2(written.isValid(), qPrintable(storedLastCheck()));
    // The stored form drops the milliseconds, so a stamp can read up to a second early; this
    // leaves room for that. The next line bounds the other side, so an old stamp cannot pass.
    QVERIFY(written.secsTo(started) <= 1);
    QVERIFY(started.secsTo(written) <= 10);
}

void TestAppUpdater::checkWhileRunningIsIgnored()
{
    m_server->setResponse(200, R"([{"version": "3.4", "changelog": ["L"], "url": "U"}])");
    // Keeps the first download open for 1.5 s, so that the second call below meets a running
    // check.
    m_server->setDelay(1500);
    AppUpdater updater(m_server->url());
    QSignalSpy results(&updater, &AppUpdater::updateInfoAvailable);

    updater.checkForUpdates();
    QTRY_COMPARE(m_server->requestCount(), 1);
    // Set after the first check has started. If it is still there after the result, neither the
    // ignored call nor the end of a download has written the stamp.
    const QString sentinel = QStringLiteral("2001.01.01 00:00:00");
    SettingsStore::instance()->setValue(QStringLiteral("Updates/LastCheck"), sentinel);

    updater.checkForUpdates();
    QVERIFY(results.wait(15000));
    QCOMPARE(results.count(), 1);
    QCOMPARE(results.first().at(0).toBool(), true);
    QCOMPARE(m_server->requestCount(), 1);
    QCOMPARE(storedLastCheck(), sentinel);

    // Once the download is over, a new check is accepted.
    updater.checkForUpdates();
    QTRY_COMPARE(m_server->requestCount(), 2);
    QVERIFY(storedLastCheck() != sentinel);
    // Lets the second download end here, so that the updater is not destroyed in the middle of it.
    QVERIFY(results.wait(15000));
}

void TestAppUpdater::destructorWaitsForDownload()
{
    m_server->setResponse(200, "[]");
    m_server->setDelay(1500);
    auto updater = std::make_unique<AppUpdater>(m_server->url());
    updater->checkForUpdates();
    QTRY_COMPARE(m_server->requestCount(), 1);

    // QFutureWatcher<T> has no Q_OBJECT of its own, so the search uses its base class. The cast
    // holds only while the child found is a watcher for QJsonDocument.
    auto *watcher = static_cast<QFutureWatcher<QJsonDocument> *>(
        updater->findChild<QFutureWatcherBase *>());
    QVERIFY(watcher);
    // A QFuture shares its state with the watcher, so this copy can still be asked after the
    // updater and its watcher are gone.
    const QFuture<QJsonDocument> download = watcher->future();
    QVERIFY(download.isRunning());

    updater.reset();
    QVERIFY(download.isFinished());
}

// The owner (the documents' engine) may be half torn down while the updater
// goes: nothing queued may run inside its destructor, and a download that
// hangs must not hold the program's end for the full time-out.
void TestAppUpdater::destructorRunsNoEvents()
{
    m_server->setMode(LocalHttpServer::Silent);
    auto updater = std::make_unique<AppUpdater>(m_server->url());
    updater->checkForUpdates();
    QTRY_COMPARE(m_server->requestCount(), 1);

    bool ran = false;
    // Due at the next pass of an event loop. If the destructor ran a nested loop or processed
    // events, the flag would be set before reset() returns.
    QTimer::singleShot(0, this, [&ran] { ran = true; });
    QElapsedTimer took;
    took.start();
    updater.reset();
    QVERIFY2(!ran, "an event ran inside the destructor");
    QVERIFY2(took.elapsed() < 5000, qPrintable(QString::number(took.elapsed())));
    // Shows that the timer was really pending, and lets it fire while `ran`, captured by
    // reference, still exists.
    QTRY_VERIFY(ran);
}

// Creates a QCoreApplication, so these tests need no display but cannot use widgets.
QTEST_GUILESS_MAIN(TestAppUpdater)
#include "tst_appupdater.moc"
