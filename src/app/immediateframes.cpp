#include "immediateframes.h"

#include <QWindow>

namespace Varnac3 {

ImmediateFrames::ImmediateFrames()
    : m_idleTime("QT_QPA_UPDATE_IDLE_TIME", "0")
{
}

void ImmediateFrames::settle(QWindow *window)
{
    if (window) {
        // A window hidden in the tray at start has no native window yet, and
        // only a native window's request reads the setting.
        if (!window->handle())
            window->create();
        window->requestUpdate();
    }
    m_idleTime.restore();
}

} // namespace Varnac3
