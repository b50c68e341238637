/*
 * Opens one small Qt Quick window with a single label and runs until it closes.
 */
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    // The style must be set before any QML importing Controls is loaded.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.loadData(R"(
        import QtQuick 2.10
        import QtQuick.Controls 2.3
        ApplicationWindow { visible: true; width: 580; height: 540; Label { text: "floor" } }
    )");
    return app.exec();
}
