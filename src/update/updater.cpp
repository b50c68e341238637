#include "updater.h"

#include "appimage.h"
#include "appupdater.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include "settingsstore.h"
#include <QUrl>

namespace {

// Only web links become clickable: the notice comes from the network and the
// desktop would open whatever scheme it is handed.
bool isWebLink(const QString &link)
{
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// The change log as rich text: whatever markup the feed sends is shown, not
// obeyed, and its web addresses become links.
QString changelogHtml(const QString &text)
{
    static const QRegularExpression address(QStringLiteral("https?://[^\\s<>\"]+"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QString closing = QStringLiteral(".,;:!?'");
    QString html;
    int done = 0;
    QRegularExpressionMatchIterator it = address.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        QString link = m.captured();
        // Punctuation after an address belongs to the sentence around it, and
        // so does a closing bracket that the address did not open.
        for (;;) {
            if (!link.isEmpty() && closing.contains(link.back()))
                link.chop(1);
            else if (link.endsWith(QLatin1Char(')')) && link.count(QLatin1Char(')')) > link.count(QLatin1Char('(')))
                link.chop(1);
            else
                break;
        }
        html += text.mid(done, m.capturedStart() - done).toHtmlEscaped();
        const QString shown = link.toHtmlEscaped();
        if (isWebLink(link))
            html += QStringLiteral("<a href=\"%1\">%1</a>").arg(shown);
        else
            html += shown;
        done = m.capturedStart() + link.size();
    }
    html += text.mid(done).toHtmlEscaped();
    return html;
}

} // namespace

Updater::Updater(QObject *parent)
    : QObject(parent)
{
    const SettingsStore &settings = *SettingsStore::instance();
    const QString url = settings.value(QStringLiteral("Update/URL"),
                                       QString::fromLatin1(defaultUpdateFeedUrl)).toString();
    auto *core = new AppUpdater(url, this);
    m_updater = core;
    connect(core, &AppUpdater::updateInfoAvailable, this, &Updater::updater_updatesAvailable);
    connect(core, &AppUpdater::checkFailed, this, &Updater::checkFailed);
}

Updater::~Updater()
{
    delete m_updater;
    m_updater = nullptr;
}

void Updater::checkUpdate()
{
    if (m_updater)
        m_updater->checkForUpdates();
}

void Updater::doUpdate()
{
    if (AppUpdater::doSelfUpdate())
        QCoreApplication::exit(0);
}

void Updater::updater_updatesAvailable(bool can_update, QString latest, QString changelog, QString url)
{
    if (!can_update)
        return;

    const QString name = QCoreApplication::applicationName();
    QString notice = QStringLiteral("<p>") + tr("Download link:");
    if (isWebLink(url)) {
        notice += QStringLiteral(" <a href=\"%1\">%2 v.%3</a><br>")
                      .arg(url, name, latest.toHtmlEscaped());
    } else {
        notice += QStringLiteral(" %1 v.%2<br>").arg(name, latest.toHtmlEscaped());
    }
    notice += QStringLiteral("Changelog:<br><pre>%1</pre></p>").arg(changelogHtml(changelog));
    emit newVersion(latest, notice, !AppImage::runningImage().isEmpty());
}
