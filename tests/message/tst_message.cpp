// A sentence carried untranslated: said the same in every process that has
// the same language, whatever travelled between them.

#include "message.h"

#include <QCoreApplication>
#include <QTranslator>
#include <QtTest>

namespace {

Message main(const char *source)
{
    return Message("main", source);
}

} // namespace

class TestMessage : public QObject
{
    Q_OBJECT

private slots:
    void text_data()
    {
        QTest::addColumn<Message>("message");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("russian");

        QTest::newRow("empty") << Message() << QString() << QString();
        QTest::newRow("plain words are never translated")
            << Message::plain(QStringLiteral("n/a")) << QStringLiteral("n/a") << QStringLiteral("n/a");
        QTest::newRow("a sentence") << main(QT_TRANSLATE_NOOP("main", "n/a")) << QStringLiteral("n/a")
                                    << QString::fromUtf8("н/д");
        QTest::newRow("arguments") << main(QT_TRANSLATE_NOOP("main", "process %1 is not running normally"))
                                          .arg(QStringLiteral("nginx"))
                                   << QStringLiteral("process nginx is not running normally")
                                   << QString();
        QTest::newRow("a sentence inside a sentence")
            << main(QT_TRANSLATE_NOOP("main", "check command %1 failed (%2)"))
                   .arg(QStringLiteral("web"))
                   .arg(main(QT_TRANSLATE_NOOP("main", "exit code %1")).arg(22))
            << QStringLiteral("check command web failed (exit code 22)") << QString();
        // A "%2" in a word is the word's own, not a place of the sentence.
        QTest::newRow("places in an argument stay")
            << main(QT_TRANSLATE_NOOP("main", "check command %1 failed (%2)"))
                   .arg(QStringLiteral("a%2b"))
                   .arg(QStringLiteral("x"))
            << QStringLiteral("check command a%2b failed (x)") << QString();
        QTest::newRow("an empty word fills its place")
            << main(QT_TRANSLATE_NOOP("main", "check command %1 failed (%2)")).arg(QString()).arg(QStringLiteral("x"))
            << QStringLiteral("check command  failed (x)") << QString();
        QTest::newRow("joined") << Message::joined({main(QT_TRANSLATE_NOOP("main", "TEMP")),
                                                    Message::plain(QStringLiteral("21.5"))},
                                                   QStringLiteral(": "))
                                << QStringLiteral("TEMP: 21.5") << QString::fromUtf8("Темп.: 21.5");
    }

    // The text here and after a round trip through its travelling form,
    // in English and, where the program's translation has it, in Russian.
    void text()
    {
        QFETCH(Message, message);
        QFETCH(QString, english);
        QFETCH(QString, russian);

        QCOMPARE(message.text(), english);
        QCOMPARE(message.sourceText(), english);
        const Message back = Message::fromVariant(message.toVariant());
        QCOMPARE(back, message);
        QCOMPARE(back.text(), english);
        QCOMPARE(back.isEmpty(), english.isEmpty());

        QTranslator translator;
        if (!translator.load(QStringLiteral(VARNAC3_QM_FILE)))
            QSKIP("the Russian translation is not built");
        QCoreApplication::installTranslator(&translator);
        const QString said = back.text();
        QCoreApplication::removeTranslator(&translator);
        if (!russian.isEmpty())
            QCOMPARE(said, russian);
        else if (!english.isEmpty())
            QVERIFY2(said != english, qPrintable(said)); // translated, whatever the words
        QCOMPARE(back.sourceText(), english);
    }

    // What a view gets from elsewhere is taken as words when it is no sentence.
    void foreignValues()
    {
        QCOMPARE(Message::fromVariant(QVariant()).isEmpty(), true);
        QCOMPARE(Message::fromVariant(QStringLiteral("words")).text(), QStringLiteral("words"));
        QCOMPARE(Message::fromVariant(QVariantList{QStringLiteral("main")}).isEmpty(), true);
        QCOMPARE(Message::fromVariant(QVariant(42)).text(), QStringLiteral("42"));
    }
};

QTEST_GUILESS_MAIN(TestMessage)
#include "tst_message.moc"
