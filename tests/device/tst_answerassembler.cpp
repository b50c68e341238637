// Gathering an answer from the pieces in which it arrives, with real timers:
// the pieces are fed one after another, each a set time after the one before.

#include "answerassembler.h"
#include "testenv.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

namespace {

constexpr int QuietMs = 100;
constexpr int LimitMs = 600;

struct Piece
{
    int afterMs; // after the previous piece (or after the start)
    QString text;
};

} // namespace

Q_DECLARE_METATYPE(QList<Piece>)

class tst_AnswerAssembler : public QObject
{
    Q_OBJECT

public:
    static void initMain() { Varnac3Test::isolateUserDirs(); }

private slots:
    void pieces_data();
    void pieces();
    void completeOnlyAfterQuiet();
    void cutAtLimit();
    void resetDropsWhatCame();
    void requestWhileGathering();
};

void tst_AnswerAssembler::pieces_data()
{
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QList<Piece>>("pieces");
    QTest::addColumn<QStringList>("answers");

    QTest::newRow("whole") << true << QList<Piece>{{0, "~A\n"}} << QStringList{"~A\n"};
    QTest::newRow("cut in a line") << true << QList<Piece>{{0, "~"}, {20, "A\n"}} << QStringList{"~A\n"};
    QTest::newRow("second line soon after the first")
        << true << QList<Piece>{{0, "~A\n"}, {40, "~G0235\n"}} << QStringList{"~A\n~G0235\n"};
    QTest::newRow("handshake in six pieces")
        << true << QList<Piece>{{0, "~L"}, {10, "1\n"}, {10, "~P"}, {10, "0\n"}, {10, "~I1"}, {10, "23U\n"}}
        << QStringList{"~L1\n~P0\n~I123U\n"};
    // Without its line end a line is waited for past the quiet time.
    QTest::newRow("slow rest of a line")
        << true << QList<Piece>{{0, "~G0"}, {QuietMs * 2, "235\n"}} << QStringList{"~G0235\n"};
    QTest::newRow("two answers, quiet between")
        << true << QList<Piece>{{0, "~A\n"}, {QuietMs * 3, "~L1\n"}} << QStringList{"~A\n", "~L1\n"};
    QTest::newRow("line never ended") << true << QList<Piece>{{0, "~A"}} << QStringList{"~A"};
    QTest::newRow("no answer") << true << QList<Piece>{} << QStringList{""};
    QTest::newRow("unasked text") << false << QList<Piece>{{0, "~A\n"}} << QStringList{"~A\n"};
    QTest::newRow("empty reads ignored")
        << true << QList<Piece>{{0, ""}, {10, "~A\n"}, {10, ""}} << QStringList{"~A\n"};
}

void tst_AnswerAssembler::pieces()
{
    QFETCH(bool, asked);
    QFETCH(QList<Piece>, pieces);
    QFETCH(QStringList, answers);

    AnswerAssembler assembler(QuietMs, LimitMs);
    QSignalSpy spy(&assembler, &AnswerAssembler::answerReady);
    if (asked)
        assembler.expect();
    QCOMPARE(assembler.isPending(), asked);

    // Each piece is fed from a timer started when the one before was fed,
    // so its turn comes before any timer the assembler started then.
    int next = 0;
    std::function<void()> feedNext = [&] {
        assembler.feed(pieces.at(next).text);
        if (++next < pieces.size())
            QTimer::singleShot(pieces.at(next).afterMs, Qt::PreciseTimer, this, feedNext);
    };
    if (!pieces.isEmpty())
        QTimer::singleShot(pieces.first().afterMs, Qt::PreciseTimer, this, feedNext);

    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), answers.size(), 5000);
    QTRY_COMPARE(next, pieces.size());
    QTest::qWait(QuietMs * 2);
    QCOMPARE(spy.count(), answers.size());
    QVERIFY(!assembler.isPending());

    QStringList got;
    for (const QList<QVariant> &args : spy)
        got << args.at(0).toString();
    QCOMPARE(got, answers);
}

void tst_AnswerAssembler::completeOnlyAfterQuiet()
{
    AnswerAssembler assembler(QuietMs, LimitMs);
    QSignalSpy spy(&assembler, &AnswerAssembler::answerReady);
    assembler.expect();
    QElapsedTimer clock;
    clock.start();
    assembler.feed(QStringLiteral("~A\n"));
    QVERIFY(assembler.isPending());
    QVERIFY(spy.wait(5000));
    QVERIFY2(clock.elapsed() >= QuietMs, qPrintable(QString::number(clock.elapsed())));

    // A line left open waits for the limit, counted from the request.
    clock.restart();
    assembler.expect();
    assembler.feed(QStringLiteral("~G02"));
    QVERIFY(spy.wait(5000));
    QVERIFY2(clock.elapsed() >= LimitMs, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("~G02"));
}

// A device that never falls quiet is cut at the limit; what follows starts
// an answer of its own, and nothing is lost.
void tst_AnswerAssembler::cutAtLimit()
{
    AnswerAssembler assembler(QuietMs, LimitMs);
    QSignalSpy spy(&assembler, &AnswerAssembler::answerReady);
    QTimer chatter;
    chatter.setInterval(QuietMs / 2);
    int fed = 0;
    connect(&chatter, &QTimer::timeout, this, [&] {
        assembler.feed(QStringLiteral("~A\n"));
        if (++fed == 2 * LimitMs / (QuietMs / 2))
            chatter.stop();
    });
    QElapsedTimer clock;
    clock.start();
    assembler.expect();
    chatter.start();
    QVERIFY(spy.wait(5000));
    QVERIFY2(clock.elapsed() >= LimitMs, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(fed < 2 * LimitMs / (QuietMs / 2));
    QTRY_VERIFY_WITH_TIMEOUT(!chatter.isActive() && !assembler.isPending(), 5000);
    QString all;
    for (const QList<QVariant> &args : spy)
        all += args.at(0).toString();
    QCOMPARE(all, QString("~A\n").repeated(fed));
}

void tst_AnswerAssembler::resetDropsWhatCame()
{
    AnswerAssembler assembler(QuietMs, LimitMs);
    QSignalSpy spy(&assembler, &AnswerAssembler::answerReady);
    assembler.expect();
    assembler.feed(QStringLiteral("~A\n~G0"));
    assembler.reset();
    QVERIFY(!assembler.isPending());
    QVERIFY(!spy.wait(LimitMs + QuietMs));

    // The next exchange starts clean.
    assembler.expect();
    assembler.feed(QStringLiteral("~I123U\n"));
    QVERIFY(spy.wait(5000));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("~I123U\n"));
}

void tst_AnswerAssembler::requestWhileGathering()
{
    AnswerAssembler assembler(QuietMs, LimitMs);
    QSignalSpy spy(&assembler, &AnswerAssembler::answerReady);
    assembler.expect();
    assembler.feed(QStringLiteral("~A"));
    // A second request keeps what came of the first answer.
    assembler.expect();
    assembler.feed(QStringLiteral("\n~L1\n"));
    QVERIFY(spy.wait(5000));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("~A\n~L1\n"));
}

QTEST_GUILESS_MAIN(tst_AnswerAssembler)
#include "tst_answerassembler.moc"
