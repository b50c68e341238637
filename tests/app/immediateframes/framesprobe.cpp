// Starts like the program does as far as frames go: the main window, shown or
// not, settles the idle time. Then reports whether another window's frame
// request is answered on the very next turn of the event loop, and what a
// program started now would find in QT_QPA_UPDATE_IDLE_TIME.

#include "immediateframes.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <cstdio>

namespace {

class CountingWindow : public QWindow
{
public:
    int updates = 0;

protected:
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::UpdateRequest)
            ++updates;
        return QWindow::event(e);
    }
};

// Turns the event loop until `done` holds, for at most 5 s.
template<typename Condition>
bool runUntil(Condition done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 5000) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const bool shown = app.arguments().contains(QStringLiteral("--shown"));

    Varnac3::ImmediateFrames frames;
    QWindow mainWindow;
    if (shown) {
        mainWindow.show();
        runUntil([&] { return mainWindow.isExposed(); });
    }
    frames.settle(&mainWindow);
    const QByteArray inherited = qgetenv("QT_QPA_UPDATE_IDLE_TIME");

    CountingWindow other;
    other.show();
    runUntil([&] { return other.isExposed(); });
    QCoreApplication::processEvents();
    other.updates = 0;
    other.requestUpdate();
    QCoreApplication::processEvents();
    const bool immediate = other.updates > 0;
    // It must come in the end either way.
    runUntil([&] { return other.updates > 0; });

    std::printf("immediate=%d\ndelivered=%d\ninherited=%s\n", immediate ? 1 : 0, other.updates > 0 ? 1 : 0,
                inherited.constData());
    return 0;
}
