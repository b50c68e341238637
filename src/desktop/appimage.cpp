/*
 * Tells whether the process runs from an AppImage by checking two environment variables against
 * the executable's real location; programPath() falls back to the executable when that check
 * fails.
 */
#include "appimage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace AppImage {

QString runningImage()
{
    const QString image = qEnvironmentVariable("APPIMAGE");
    const QString appDir = qEnvironmentVariable("APPDIR");
    if (image.isEmpty() || appDir.isEmpty())
        return QString();

    const QFileInfo imageInfo(image);
    if (!imageInfo.isAbsolute() || !imageInfo.isFile())
        return QString();

    // The root folder holds every executable, so it tells nothing.
    const QString mount = QFileInfo(appDir).canonicalFilePath();
    // The canonical path is empty when APPDIR names nothing that exists.
    if (mount.isEmpty() || mount == QDir::rootPath() || !QFileInfo(mount).isDir())
        return QString();
    const QString executable = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    // The added slash keeps sibling folders out: with mount /tmp/a, /tmp/a/x passes and /tmp/ab/x
    // does not.
    if (!executable.startsWith(mount + QLatin1Char('/')))
        return QString();
    return image;
}

QString programPath()
{
    const QString image = runningImage();
    return image.isEmpty() ? QCoreApplication::applicationFilePath() : image;
}

} // namespace AppImage
