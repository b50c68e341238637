#include "qlang.h"

#include "settingsstore.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QSettings>
#include <QTranslator>

namespace {

Q_LOGGING_CATEGORY(lcLang, "varnac3.lang")

// The QML engine names the translation context of a form document
// ("Page1Form.ui.qml") in two ways: "Page1Form.ui" for a plain qsTr() binding,
// but "Page1Form" for qsTr() inside a longer expression. lupdate files every
// text under "Page1Form.ui", so the short name is looked up there as well.
class ProgramTranslator : public QTranslator
{
public:
    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int n) const override
    {
        QString text = QTranslator::translate(context, sourceText, disambiguation, n);
        if (text.isNull() && context && *context) {
            const QByteArray formContext = QByteArray(context) + ".ui";
            text = QTranslator::translate(formContext.constData(), sourceText, disambiguation, n);
        }
        return text;
    }
};

} // namespace

namespace QLANG {

QTranslator *installLanguage(QCoreApplication *app, QSettings *settings, const QString &resourceDir)
{
    const QString systemName = QLocale::system().name();
    const QString key = QStringLiteral("UI/Language");

    QString lang;
    if (settings) {
        lang = settings->value(key, systemName).toString();
    } else {
        // The store, which holds the language the options just chose even
        // before it reaches the file.
        lang = SettingsStore::instance()->value(key, systemName).toString();
    }
    if (lang.isEmpty())
        lang = systemName;

    auto *translator = new ProgramTranslator();
    const QString code = lang.section(QLatin1Char('_'), 0, 0);
    // "*_CODE*.qm", matched by hand: a wildcard filter would load and compile
    // a regular expression engine for this one look at start-up.
    const QDir dir(QStringLiteral(":/%1/").arg(resourceDir));
    const QString marker = QLatin1Char('_') + code;
    QStringList files;
    for (const QString &name : dir.entryList(QDir::NoFilter, QDir::NoSort)) {
        if (name.endsWith(QLatin1String(".qm"), Qt::CaseInsensitive)
            && name.leftRef(name.size() - 3).contains(marker, Qt::CaseInsensitive))
            files << name;
    }
    bool loaded = false;
    if (!files.isEmpty()) {
        qCDebug(lcLang).noquote() << QStringLiteral("Found translation files ") + files.join(QLatin1Char(';'))
                              + QStringLiteral(" for ") + lang;
        const QString path = QStringLiteral(":/%1/%2").arg(resourceDir, files.first());
        loaded = translator->load(path);
        qCDebug(lcLang).noquote() << QStringLiteral("Installing translation ") + path + QStringLiteral(": ")
                              + (loaded ? QStringLiteral("true") : QStringLiteral("false"));
    }
    // The toolkit's own texts (dialog buttons and the like) only in a language
    // the program itself speaks: otherwise the window is English, and an
    // English window must not get German buttons from a German desktop.
    if (loaded) {
        auto *qtTranslator = new QTranslator();
        if (qtTranslator->load(QStringLiteral("qt_") + code.toLower(), QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
            app->installTranslator(qtTranslator);
        else
            delete qtTranslator;
    }
    // Installed last, so that the program's own texts win over the toolkit's.
    app->installTranslator(translator);
    return translator;
}

} // namespace QLANG
