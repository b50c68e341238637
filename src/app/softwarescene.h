#pragma once

#include <QQmlAbstractUrlInterceptor>

class QQmlEngine;

namespace Varnac3 {

// True when windows will render with the software scene graph: chosen by the
// program (the "softgl" setting, no display) or by the environment.
bool softwareSceneGraph();

// With the software scene graph, swaps the style's elevation shadows for an
// effect that draws the same (nothing) without an off-screen layer per control.
class SoftwareSceneInterceptor : public QQmlAbstractUrlInterceptor
{
public:
    QUrl intercept(const QUrl &url, DataType type) override;

    // Installs itself on `engine` when the scene graph is the software one;
    // the interceptor must outlive the engine.
    void installIfSoftware(QQmlEngine *engine);

    static const QUrl &replacement();
};

} // namespace Varnac3
