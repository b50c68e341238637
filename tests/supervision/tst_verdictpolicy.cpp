// The verdict policy tick by tick: a run of failures withholds once it fills
// the failure window, one pass starts the count again, and observe-only or
// the grace period turn a withholding into a "would have".

#include "verdictpolicy.h"

#include <QtTest>

using Verdict = VerdictPolicy::Verdict;

namespace {

// P pass, F fed while failing, W would withhold, X withholds.
QChar letter(Verdict v)
{
    switch (v) {
    case Verdict::Pass: return QLatin1Char('P');
    case Verdict::Feed: return QLatin1Char('F');
    case Verdict::Would: return QLatin1Char('W');
    case Verdict::Withhold: return QLatin1Char('X');
    }
    return QLatin1Char('?');
}

} // namespace

class tst_VerdictPolicy : public QObject
{
    Q_OBJECT

private slots:
    void ticks_data();
    void ticks();
    void failuresStopCountingPastTheWindow();
    void bounds_data();
    void bounds();
};

void tst_VerdictPolicy::ticks_data()
{
    QTest::addColumn<int>("window");
    QTest::addColumn<bool>("observe");
    QTest::addColumn<int>("graceLeft");  // seconds of grace left at the ticks; <= 0: none or over
    QTest::addColumn<QString>("results"); // one tick each: '+' passes, '-' fails
    QTest::addColumn<QString>("verdicts");
    QTest::addColumn<QString>("said");    // '!' where "would be withheld" is said

    QTest::newRow("window 1 withholds at once") << 1 << false << 0 << "--+-" << "XXPX" << "....";
    QTest::newRow("window 3 feeds twice first") << 3 << false << 0 << "----+--" << "FFXXPFF" << ".......";
    QTest::newRow("a pass starts the count again") << 2 << false << 0 << "-+-+--" << "FPFPFX" << "......";
    QTest::newRow("observe-only says it once a run") << 1 << true << 0 << "--+--" << "WWPWW" << "!..!.";
    QTest::newRow("observe-only after the window") << 2 << true << 0 << "---" << "FWW" << ".!.";
    QTest::newRow("grace period") << 1 << false << 60 << "-+-" << "WPW" << "!.!";
    QTest::newRow("grace period over") << 1 << false << -1 << "--" << "XX" << "..";
}

void tst_VerdictPolicy::ticks()
{
    QFETCH(int, window);
    QFETCH(bool, observe);
    QFETCH(int, graceLeft);
    QFETCH(QString, results);
    QFETCH(QString, verdicts);
    QFETCH(QString, said);

    VerdictPolicy policy;
    policy.setFailureWindow(window);
    policy.setObserve(observe);
    const QDateTime started = QDateTime::currentDateTime();
    QDateTime now = started;
    if (graceLeft != 0) {
        QVERIFY(policy.setGraceSeconds(60));
        QVERIFY(policy.startGrace(started));
        now = started.addSecs(60 - graceLeft);
    }
    QCOMPARE(policy.graceActive(now), graceLeft > 0);

    QString got;
    QString gotSaid;
    int failures = 0;
    for (const QChar r : results) {
        const Verdict v = policy.judge(failures, r == QLatin1Char('+'), now);
        got += letter(v);
        gotSaid += policy.firstWould(v, failures) ? QLatin1Char('!') : QLatin1Char('.');
    }
    QCOMPARE(got, verdicts);
    QCOMPARE(gotSaid, said);
}

// A check failing for days must neither overflow the count nor say "would" again.
void tst_VerdictPolicy::failuresStopCountingPastTheWindow()
{
    VerdictPolicy policy;
    policy.setFailureWindow(VerdictPolicy::FailureWindowMax);
    policy.setObserve(true);
    int failures = VerdictPolicy::FailureWindowMax - 1;
    QCOMPARE(policy.judge(failures, false), Verdict::Would);
    QVERIFY(policy.firstWould(Verdict::Would, failures));
    for (int i = 0; i < 5; ++i)
        QCOMPARE(policy.judge(failures, false), Verdict::Would);
    QCOMPARE(failures, VerdictPolicy::FailureWindowMax + 1);
    QVERIFY(!policy.firstWould(Verdict::Would, failures));
    QCOMPARE(policy.judge(failures, true), Verdict::Pass);
    QCOMPARE(failures, 0);
}

void tst_VerdictPolicy::bounds_data()
{
    QTest::addColumn<int>("window");
    QTest::addColumn<int>("windowKept");
    QTest::addColumn<int>("grace");
    QTest::addColumn<int>("graceKept");

    QTest::newRow("within") << 5 << 5 << 30 << 30;
    QTest::newRow("below") << 0 << 1 << -10 << 0;
    QTest::newRow("above") << 5000 << VerdictPolicy::FailureWindowMax << 200000 << VerdictPolicy::GraceSecondsMax;
}

void tst_VerdictPolicy::bounds()
{
    QFETCH(int, window);
    QFETCH(int, windowKept);
    QFETCH(int, grace);
    QFETCH(int, graceKept);

    VerdictPolicy policy;
    policy.setFailureWindow(window);
    policy.setGraceSeconds(grace);
    QCOMPARE(policy.failureWindow(), windowKept);
    QCOMPARE(policy.graceSeconds(), graceKept);
    // No grace without seconds of it.
    QCOMPARE(policy.startGrace(), graceKept > 0);
}

QTEST_GUILESS_MAIN(tst_VerdictPolicy)
#include "tst_verdictpolicy.moc"
