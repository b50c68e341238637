/*
 * Tells whether Qt Quick renders in software and, if it does, hooks a QML engine so that one file
 * of the Material style is loaded from the program's resources instead.
 */
#include "softwarescene.h"

#include <QQmlEngine>
#include <QQuickWindow>

namespace Varnac3 {

bool softwareSceneGraph()
{
    if (QQuickWindow::sceneGraphBackend() == QLatin1String("software"))
        return true;
    // The environment's choice is not reported back by the call above.
    return qEnvironmentVariable("QT_QUICK_BACKEND") == QLatin1String("software");
}

const QUrl &SoftwareSceneInterceptor::replacement()
{
    static const QUrl url(QStringLiteral("qrc:/scene/FlatElevationEffect.qml"));
    return url;
}

QUrl SoftwareSceneInterceptor::intercept(const QUrl &url, DataType type)
{
    // Only the end of the path is compared, so the match holds wherever the style is installed;
    // every other URL passes unchanged.
    if (type == QmlFile
        && url.path().endsWith(QLatin1String("/QtQuick/Controls.2/Material/ElevationEffect.qml")))
        return replacement();
    return url;
}

void SoftwareSceneInterceptor::installIfSoftware(QQmlEngine *engine)
{
    if (softwareSceneGraph())
        engine->setUrlInterceptor(this);
}

} // namespace Varnac3
