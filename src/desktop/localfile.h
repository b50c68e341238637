#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

class QJSEngine;
class QQmlEngine;

// What the documents ask about a file of this machine before they hand it to
// the desktop: whether it is there to be opened, and its URL.
class LocalFile : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // True for a regular file, or a link to one; false for a folder, a
    // dangling link, a missing path and an empty one.
    Q_INVOKABLE static bool exists(const QString &path);
    Q_INVOKABLE static QUrl url(const QString &path);

    // For qmlRegisterSingletonType.
    static QObject *create(QQmlEngine *, QJSEngine *);
};
