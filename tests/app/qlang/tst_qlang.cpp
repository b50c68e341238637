// The language installer: which translation files it picks for a stored
// language, what it reports, and that the texts then come out translated.
// Also checks the Russian translation source against the compiled file in the
// resources, entry by entry.

#include "messagecollector.h"
#include "qlang.h"
#include "settingsstore.h"
#include "testenv.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QLibraryInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

// Debug lines written while `f` runs.
template<typename F>
QStringList debugLinesOf(F f)
{
    Varnac3Test::MessageCollector log({QtDebugMsg});
    f();
    return log.messages();
}

const char *const englishStarted = "application started";
const QString russianStarted = QStringLiteral("приложение запущено");

QString cancelButtonText()
{
    QDialogButtonBox box(QDialogButtonBox::Cancel);
    return box.button(QDialogButtonBox::Cancel)->text();
}

bool toolkitTranslationsInstalled()
{
    const QString dir = QLibraryInfo::location(QLibraryInfo::TranslationsPath) + QLatin1Char('/');
    for (const char *name : {"qt_ru.qm", "qtbase_ru.qm", "qt_de.qm", "qtbase_de.qm"}) {
        if (!QFile::exists(dir + QLatin1String(name)))
            return false;
    }
    return true;
}

struct TsEntry
{
    QString context;
    QString source;
    QString translation;
    bool unfinished = false;
};

QList<TsEntry> readTs(const QString &path, QString *error)
{
    QList<TsEntry> entries;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = f.errorString();
        return entries;
    }
    QXmlStreamReader xml(&f);
    QString context;
    TsEntry entry;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("message")) {
            entry = TsEntry();
            entry.context = context;
        } else if (xml.name() == QLatin1String("source")) {
            entry.source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            entry.unfinished = !xml.attributes().value(QLatin1String("type")).isEmpty();
            entry.translation = xml.readElementText();
            entries << entry;
        }
    }
    if (xml.hasError())
        *error = xml.errorString();
    return entries;
}

// The parts of a text that the program or the toolkit acts on and that a
// translation must carry over unchanged.
QStringList placeholders(const QString &text)
{
    QStringList found;
    auto it = QRegularExpression(QStringLiteral("%\\d")).globalMatch(text);
    while (it.hasNext())
        found << it.next().captured();
    found.sort();
    return found;
}

QStringList markup(const QString &text)
{
    QStringList found;
    auto it = QRegularExpression(QStringLiteral("<[^>]*>")).globalMatch(text);
    while (it.hasNext())
        found << it.next().captured();
    return found;
}

// "&x" marks an accelerator; "&&" is a literal ampersand.
int accelerators(const QString &text)
{
    return text.count(QRegularExpression(QStringLiteral("&[^&\\s]"))) - 2 * text.count(QStringLiteral("&&"));
}

} // namespace

class TestQLang : public QObject
{
    Q_OBJECT

public:
    static void initMain()
    {
        Varnac3Test::isolateUserDirs();
        // The system locale that an empty or absent stored language falls back to.
        qputenv("LC_ALL", "ru_RU.UTF-8");
        qputenv("LANG", "ru_RU.UTF-8");
        qunsetenv("LANGUAGE");
    }

private:
    QTemporaryDir m_dir;
    int m_files = 0;

    // A settings object over a fresh file, holding `value` under the language
    // key unless `value` is null (key absent).
    QSettings *settingsWith(const QString &value)
    {
        auto *s = new QSettings(m_dir.filePath(QStringLiteral("s%1.conf").arg(++m_files)), QSettings::IniFormat, this);
        if (!value.isNull())
            s->setValue(QStringLiteral("UI/Language"), value);
        return s;
    }

    // Runs the installer and leaves only the toolkit's translator behind.
    QStringList install(QSettings *settings, const QString &dir, QString *text, bool *empty,
                        const char *context = "Logger", const char *source = englishStarted)
    {
        QTranslator *translator = nullptr;
        const QStringList lines = debugLinesOf([&] {
            translator = QLANG::installLanguage(qApp, settings, dir);
        });
        if (!translator)
            return {QStringLiteral("no translator returned")};
        *text = QCoreApplication::translate(context, source);
        *empty = translator->isEmpty();
        // Removing succeeds only for a translator that was installed.
        if (!QCoreApplication::removeTranslator(translator))
            return {QStringLiteral("the returned translator was not installed")};
        delete translator;
        return lines;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QCoreApplication::setOrganizationName(QStringLiteral("Halberk"));
        QCoreApplication::setApplicationName(QStringLiteral("Varnacle3"));
        QVERIFY2(QFile::exists(QStringLiteral(":/lang/varnac_ru.qm")), "the qml bundle holds the translation");
        QCOMPARE(QLocale::system().name(), QStringLiteral("ru_RU"));
    }

    // The toolkit's own texts follow the program's language, and only that:
    // a language the program has no translation for gets none of the
    // toolkit's either. Its translators stay installed, and the one installed
    // last answers first, so the rows without one come first, and this test
    // runs before any other installs one.
    void toolkitTranslation_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("cancel");

        const QString english = QStringLiteral("Cancel");
        QTest::newRow("en") << "en" << english;
        QTest::newRow("de: the program has no German") << "de" << english;
        QTest::newRow("de_DE") << "de_DE.UTF-8" << english;
        QTest::newRow("ru_RU falls back to qt_ru") << "ru_RU" << QStringLiteral("Отмена");
        QTest::newRow("capitals") << "RU" << QStringLiteral("Отмена");
        QTest::newRow("ru") << "ru" << QStringLiteral("Отмена");
    }

    void toolkitTranslation()
    {
        QFETCH(QString, stored);
        QFETCH(QString, cancel);
        if (!toolkitTranslationsInstalled())
            QSKIP("The toolkit's translations are not installed (Debian package qttranslations5-l10n)");

        QString text;
        bool empty = false;
        install(settingsWith(stored), QStringLiteral("lang"), &text, &empty);
        QCOMPARE(cancelButtonText(), cancel);
    }

    void programTranslation_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("debug");
        QTest::addColumn<bool>("russian");

        const QString found = QStringLiteral("Found translation files varnac_ru.qm for %1");
        const QString loaded = QStringLiteral("Installing translation :/lang/varnac_ru.qm: true");
        QTest::newRow("ru") << "ru" << QStringList{found.arg("ru"), loaded} << true;
        QTest::newRow("ru_RU") << "ru_RU" << QStringList{found.arg("ru_RU"), loaded} << true;
        QTest::newRow("capitals") << "RU" << QStringList{found.arg("RU"), loaded} << true;
        QTest::newRow("with encoding") << "ru_RU.UTF-8" << QStringList{found.arg("ru_RU.UTF-8"), loaded} << true;
        QTest::newRow("en") << "en" << QStringList() << false;
        QTest::newRow("no such language") << "de" << QStringList() << false;
        QTest::newRow("rubbish") << "ru-xx/../!" << QStringList() << false;
        QTest::newRow("empty: system locale") << "" << QStringList{found.arg("ru_RU"), loaded} << true;
        QTest::newRow("absent: system locale") << QString() << QStringList{found.arg("ru_RU"), loaded} << true;
    }

    void programTranslation()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, debug);
        QFETCH(bool, russian);

        QString text;
        bool empty = false;
        const QStringList lines = install(settingsWith(stored), QStringLiteral("lang"), &text, &empty);
        QCOMPARE(text, russian ? russianStarted : QString::fromLatin1(englishStarted));
        QCOMPARE(empty, !russian);
        QCOMPARE(lines, debug);
    }

    // A form document's texts are asked for under "Page1Form.ui" or
    // "Page1Form", depending on how the document uses them.
    void formContexts_data()
    {
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("expected");

        QTest::newRow("binding name") << "Page1Form.ui" << "ms" << QStringLiteral("мс");
        QTest::newRow("expression name") << "Page1Form" << "ms" << QStringLiteral("мс");
        QTest::newRow("expression name, other form") << "Page3Form" << "Autostart" << QStringLiteral("Автозапуск");
        QTest::newRow("other document's text") << "Page1" << "Scan" << "Scan";
        QTest::newRow("unknown text") << "Page1Form" << "no such text" << "no such text";
        QTest::newRow("plain context") << "Logger" << "application closed" << QStringLiteral("приложение закрыто");
    }

    void formContexts()
    {
        QFETCH(QString, context);
        QFETCH(QString, source);
        QFETCH(QString, expected);

        QTranslator *translator = QLANG::installLanguage(qApp, settingsWith(QStringLiteral("ru")), QStringLiteral("lang"));
        const QString text = QCoreApplication::translate(context.toUtf8().constData(), source.toUtf8().constData());
        QVERIFY(QCoreApplication::removeTranslator(translator));
        delete translator;
        QCOMPARE(text, expected);
    }

    // Several matching files: all are named, the first listed one is loaded.
    // A file that matches but is no translation is reported as not loaded.
    void resourceFolder_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("matches");
        QTest::addColumn<bool>("loads");

        QTest::newRow("two matches") << "fr" << QStringList{"first_fr.qm", "second_fr_CA.qm"} << true;
        QTest::newRow("two matches, region") << "fr_BE" << QStringList{"first_fr.qm", "second_fr_CA.qm"} << true;
        QTest::newRow("broken file") << "xx" << QStringList{"broken_xx.qm"} << false;
        QTest::newRow("none") << "ru" << QStringList() << false;
    }

    void resourceFolder()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, matches);
        QFETCH(bool, loads);

        QString text;
        bool empty = false;
        const QStringList lines = install(settingsWith(stored), QStringLiteral("langfix"), &text, &empty,
                                          "Fixture", "hello");
        if (matches.isEmpty()) {
            QCOMPARE(text, QStringLiteral("hello"));
            QCOMPARE(lines, QStringList());
            return;
        }
        QCOMPARE(empty, !loads);
        if (!loads)
            QCOMPARE(text, QStringLiteral("hello"));
        else
            QVERIFY2(text == QStringLiteral("bonjour") || text == QStringLiteral("allô"), qPrintable(text));
        QCOMPARE(lines.size(), 2);
        const QString prefix = QStringLiteral("Found translation files ");
        const QString suffix = QStringLiteral(" for ") + stored;
        QVERIFY2(lines[0].startsWith(prefix) && lines[0].endsWith(suffix), qPrintable(lines[0]));
        QStringList listed = lines[0].mid(prefix.size(), lines[0].size() - prefix.size() - suffix.size())
                                 .split(QLatin1Char(';'));
        const QString first = listed.first();
        listed.sort();
        QCOMPARE(listed, matches);
        QCOMPARE(lines[1], QStringLiteral("Installing translation :/langfix/%1: %2")
                               .arg(first, loads ? QStringLiteral("true") : QStringLiteral("false")));
        // The file named first is the one whose texts came out.
        if (loads)
            QCOMPARE(text, first == QLatin1String("first_fr.qm") ? QStringLiteral("bonjour") : QStringLiteral("allô"));
    }

    // Without a settings object the program's own store decides; a settings
    // object given in wins over the store.
    void settingsSource_data()
    {
        QTest::addColumn<QString>("inStore");
        QTest::addColumn<bool>("given");
        QTest::addColumn<QString>("inGiven");
        QTest::addColumn<bool>("russian");

        QTest::newRow("store ru") << "ru" << false << QString() << true;
        QTest::newRow("store en") << "en" << false << QString() << false;
        QTest::newRow("store ru, given en") << "ru" << true << "en" << false;
        QTest::newRow("store en, given ru") << "en" << true << "ru" << true;
    }

    void settingsSource()
    {
        QFETCH(QString, inStore);
        QFETCH(bool, given);
        QFETCH(QString, inGiven);
        QFETCH(bool, russian);

        {
            QSettings store;
            QVERIFY2(store.fileName().startsWith(QDir::homePath()), qPrintable(store.fileName()));
            store.setValue(QStringLiteral("UI/Language"), inStore);
        }
        // Written from outside the program's store, which reads the file again.
        SettingsStore::instance()->reload();
        QString text;
        bool empty = false;
        install(given ? settingsWith(inGiven) : nullptr, QStringLiteral("lang"), &text, &empty);
        QCOMPARE(text, russian ? russianStarted : QString::fromLatin1(englishStarted));
    }

    // Every entry of the translation source is finished, keeps what the
    // program relies on, and is in the compiled file the program carries.
    void translationSource_data()
    {
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("translation");
        QTest::addColumn<bool>("unfinished");

        QString error;
        const QList<TsEntry> entries = readTs(QStringLiteral(VARNAC3_TS_FILE), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(!entries.isEmpty());
        for (const TsEntry &e : entries) {
            QTest::addRow("%s: %s", qPrintable(e.context), qPrintable(e.source.left(40)))
                << e.context << e.source << e.translation << e.unfinished;
        }
    }

    void translationSource()
    {
        QFETCH(QString, context);
        QFETCH(QString, source);
        QFETCH(QString, translation);
        QFETCH(bool, unfinished);

        QVERIFY2(!unfinished, "not finished");
        QVERIFY(!translation.trimmed().isEmpty());
        QCOMPARE(placeholders(translation), placeholders(source));
        QCOMPARE(markup(translation), markup(source));
        QCOMPARE(accelerators(translation), accelerators(source));
        QCOMPARE(translation.count(QLatin1Char('\n')), source.count(QLatin1Char('\n')));

        QTranslator compiled;
        QVERIFY(compiled.load(QStringLiteral(":/lang/varnac_ru.qm")));
        QCOMPARE(compiled.translate(context.toUtf8().constData(), source.toUtf8().constData()), translation);
    }
};

QTEST_MAIN(TestQLang)
#include "tst_qlang.moc"
