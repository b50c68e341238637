#include "updater.h"

#include "appupdater.h"

#include <QCoreApplication>
#include <QSettings>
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

} // namespace

Updater::Updater(QObject *parent)
    : QObject(parent)
{
    QSettings settings;
    const QString url = settings.value(QStringLiteral("Update/URL"),
                                       QString::fromLatin1(defaultUpdateFeedUrl)).toString();
    auto *core = new AppUpdater(url, this);
    m_updater = core;
    connect(core, &AppUpdater::updateInfoAvailable, this, &Updater::updater_updatesAvailable);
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
    notice += QStringLiteral("Changelog:<br><pre>%1</pre></p>").arg(changelog);
    emit newVersion(latest, notice);
}
