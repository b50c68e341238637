/*
 * Checks local paths and turns them into URLs for QML.
 */
#include "localfile.h"

#include <QFileInfo>

bool LocalFile::exists(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

QUrl LocalFile::url(const QString &path)
{
    return QUrl::fromLocalFile(path);
}

QObject *LocalFile::create(QQmlEngine *, QJSEngine *)
{
    // Left without a parent, as the QML engine owns the singleton.
    return new LocalFile;
}
