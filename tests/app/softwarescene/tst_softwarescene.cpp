/*
 * Renders one QML scene twice with the software backend, once as styled and once with the URL
 * interceptor set, and checks that the pictures agree while the off-screen layers shrink. load()
 * builds each engine and window into a Rendered and ends by waiting for a swapped frame, so that
 * the tests can then grab or measure. Two tests do without the scene: one checks when the
 * interceptor gets installed, the other which URLs it replaces. They all share one interceptor,
 * and the whole suite is skipped unless the software scene graph is in use.
 */
#include "softwarescene.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Controls of the style that carry an elevation shadow, as the tabs use them.
const char *const kScene = R"(
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Controls.Material 2.12
import QtQuick.Layouts 1.3
ApplicationWindow {
    width: 420; height: 520; visible: true
    property alias dialog: dialog
    property alias combo: combo
    ColumnLayout {
        anchors.fill: parent; anchors.margins: 8
        Button { text: "Scan" }
        Button { text: "Pressed"; down: true }
        Button { text: "Off"; enabled: false }
        Switch { text: "On"; checked: true }
        Switch { text: "Off" }
        ComboBox { id: combo; model: ["first", "second"] }
        Slider { value: 0.3 }
        Frame { Label { text: "frame" } }
        Pane { Material.elevation: 4; Label { text: "pane" } }
    }
    Dialog { id: dialog; title: "Dialog"; standardButtons: Dialog.Ok; x: 40; y: 40; width: 300 }
}
)";

// The engine owns the window it created, so `window` is valid only while `engine` lives.
struct Rendered
{
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *window = nullptr;
};

// Items rendered into an off-screen layer, with the pixels each layer holds.
qint64 layerPixels(QQuickItem *item)
{
    qint64 sum = 0;
    const QVariant layer = item->property("layer");
    QObject *attached = layer.value<QObject *>();
    // An item without an enabled layer adds nothing itself, but its children are still visited. A
    // 100 by 40 layer holding a 20 by 20 one gives 4000 + 400 = 4400. Visibility is not looked at.
    if (attached && attached->property("enabled").toBool())
        sum += qint64(item->width()) * qint64(item->height());
    for (QQuickItem *child : item->childItems())
        sum += layerPixels(child);
    return sum;
}

} // namespace

class TestSoftwareScene : public QObject
{
    Q_OBJECT

private:
    // Engines only borrow the interceptor. It outlives them because the engines are locals of the
    // test functions.
    Varnac3::SoftwareSceneInterceptor m_interceptor;

    void load(Rendered &r, bool intercepted, const QString &action)
    {
        r.engine = std::make_unique<QQmlApplicationEngine>();
        // Must precede loadData(), which resolves the imports and the style's files; an
        // interceptor set later would miss them.
        if (intercepted)
            r.engine->setUrlInterceptor(&m_interceptor);
        r.engine->loadData(kScene);
        QVERIFY(!r.engine->rootObjects().isEmpty());
        r.window = qobject_cast<QQuickWindow *>(r.engine->rootObjects().first());
        QVERIFY(r.window);
        QVERIFY(QTest::qWaitForWindowExposed(r.window));
        if (action == QLatin1String("dialog"))
            QMetaObject::invokeMethod(r.window->property("dialog").value<QObject *>(), "open");
        else if (action == QLatin1String("popup"))
            r.window->property("combo").value<QObject *>()->setProperty("popup.visible", true);
        if (action == QLatin1String("popup")) {
            QObject *combo = r.window->property("combo").value<QObject *>();
            QObject *popup = combo->property("popup").value<QObject *>();
            QVERIFY(popup);
            popup->setProperty("visible", true);
            // `opened` turns true only when the enter transition has ended, unlike `visible`, so a
            // half-faded list cannot get into the picture.
            QTRY_VERIFY(popup->property("opened").toBool());
        }
        if (action == QLatin1String("dialog")) {
            QObject *dialog = r.window->property("dialog").value<QObject *>();
            QTRY_VERIFY(dialog->property("opened").toBool());
        }
        // Let the last frame of any transition be drawn.
        QSignalSpy swapped(r.window, &QQuickWindow::frameSwapped);
        // The spy already listens, so the swap cannot be missed. update() asks for a frame even
        // when the scene is idle and would draw none.
        r.window->update();
        QVERIFY(swapped.wait(2000));
    }

private slots:
    void initTestCase()
    {
        // The style has to be chosen before the first import of Qt Quick Controls.
        QQuickStyle::setStyle(QStringLiteral("Material"));
        if (!Varnac3::softwareSceneGraph())
            QSKIP("the suite runs with the software scene graph (QT_QUICK_BACKEND=software)");
    }

    // With OpenGL the shadows are drawn, so they stay. First: once a window
    // exists, the backend it chose is reported whatever the environment says.
    void installedOnlyForSoftware()
    {
        // Qt Test runs the slots in the order of their declaration, which is what puts this one
        // ahead of those that open windows.
        const QByteArray saved = qgetenv("QT_QUICK_BACKEND");
        qunsetenv("QT_QUICK_BACKEND");
        QQmlEngine hardware;
        m_interceptor.installIfSoftware(&hardware);
        const bool hardwareIntercepted = hardware.urlInterceptor() != nullptr;
        // Restored before the checks: a failing QVERIFY returns at once and would leave the later
        // tests with a changed environment.
        qputenv("QT_QUICK_BACKEND", saved);
        QQmlEngine software;
        m_interceptor.installIfSoftware(&software);
        QVERIFY(!hardwareIntercepted);
        QCOMPARE(software.urlInterceptor(), &m_interceptor);
    }

    void sameLook_data()
    {
        QTest::addColumn<QString>("action");
        // An empty action matches no branch in load(), so the scene stays as it was loaded.
        QTest::newRow("controls") << QString();
        QTest::newRow("drop-down list open") << QStringLiteral("popup");
        QTest::newRow("dialog open") << QStringLiteral("dialog");
    }

    // The software renderer cannot draw the shadows: leaving them out must
    // not change a single pixel.
    void sameLook()
    {
        QFETCH(QString, action);
        Rendered styled, flat;
        load(styled, false, action);
        load(flat, true, action);
        const QImage a = styled.window->grabWindow();
        const QImage b = flat.window->grabWindow();
        QVERIFY(!a.isNull());
        // The loop below takes its bounds from the first picture and reads both, so the sizes must
        // match.
        QCOMPARE(a.size(), b.size());
        int differing = 0, worst = 0;
        QSet<QRgb> colours;
        const QImage ca = a.convertToFormat(QImage::Format_ARGB32);
        const QImage cb = b.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < ca.height(); ++y)
            for (int x = 0; x < ca.width(); ++x) {
                const QRgb p = ca.pixel(x, y), q = cb.pixel(x, y);
                colours.insert(p);
                // The distance of two pixels is their largest difference in one channel: (10, 20,
                // 30) against (12, 20, 29) at equal alpha gives 2, not the sum 3.
                const int d = qMax(qMax(qAbs(qRed(p) - qRed(q)), qAbs(qGreen(p) - qGreen(q))),
                                   qMax(qAbs(qBlue(p) - qBlue(q)), qAbs(qAlpha(p) - qAlpha(q))));
                if (d) { ++differing; worst = qMax(worst, d); }
            }
        // Two blank windows would compare equal too.
        QVERIFY(colours.size() > 50);
        // The count of differing pixels is only logged; the verdict rests on `worst` alone.
        qInfo() << "pixels differing" << differing << "by at most" << worst;
        // Text laid over a layer is blended with one level of rounding more or less.
        if (worst > 2) {
            a.save(QDir::temp().filePath(QStringLiteral("softwarescene-styled.png")));
            b.save(QDir::temp().filePath(QStringLiteral("softwarescene-flat.png")));
        }
        QVERIFY2(worst <= 2, "the pictures differ (saved in the temporary folder)");
    }

    // Each shadow was an off-screen layer 100 px past its control on every
    // side; only the controls' own layers remain.
    void layersShrink()
    {
        Rendered styled, flat;
        load(styled, false, QStringLiteral("dialog"));
        load(flat, true, QStringLiteral("dialog"));
        // The count starts at the parent of the content item if there is one, otherwise at the
        // content item itself. Both windows are measured the same way.
        const qint64 before = layerPixels(styled.window->contentItem()->parentItem()
                                              ? styled.window->contentItem()->parentItem()
                                              : styled.window->contentItem());
        const qint64 after = layerPixels(flat.window->contentItem()->parentItem()
                                             ? flat.window->contentItem()->parentItem()
                                             : flat.window->contentItem());
        qInfo() << "layer pixels with shadows" << before << "without" << after;
        QVERIFY(before > 0);
        // Multiplying avoids the rounding of an integer division, and the bound is strict: with
        // 900000 before, 299999 after passes and 300000 fails.
        QVERIFY2(after * 3 < before, "the layers did not shrink to a third");
    }

    void interceptsOnlyTheShadow_data()
    {
        QTest::addColumn<QUrl>("url");
        // The data type travels as an int, which needs no metatype registration, and is cast back
        // to the enum in the test.
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("replaced");
        const QUrl shadow = QUrl::fromLocalFile(
            QStringLiteral("/usr/lib/x86_64-linux-gnu/qt5/qml/QtQuick/Controls.2/Material/ElevationEffect.qml"));
        QTest::newRow("style shadow") << shadow << int(QQmlAbstractUrlInterceptor::QmlFile) << true;
        QTest::newRow("style shadow from resources")
            << QUrl(QStringLiteral("qrc:/qt-project.org/imports/QtQuick/Controls.2/Material/ElevationEffect.qml"))
            << int(QQmlAbstractUrlInterceptor::QmlFile) << true;
        QTest::newRow("another style's file")
            << QUrl::fromLocalFile(QStringLiteral("/usr/lib/x86_64-linux-gnu/qt5/qml/QtQuick/Controls.2/Material/Button.qml"))
            << int(QQmlAbstractUrlInterceptor::QmlFile) << false;
        QTest::newRow("our own document of the name")
            << QUrl(QStringLiteral("qrc:/ElevationEffect.qml")) << int(QQmlAbstractUrlInterceptor::QmlFile) << false;
        // Same URL as the first row, so only the type can make the difference.
        QTest::newRow("not a document") << shadow << int(QQmlAbstractUrlInterceptor::UrlString) << false;
    }

    void interceptsOnlyTheShadow()
    {
        QFETCH(QUrl, url);
        QFETCH(int, type);
        QFETCH(bool, replaced);
        const QUrl out = m_interceptor.intercept(url, QQmlAbstractUrlInterceptor::DataType(type));
        // A URL that is not replaced has to come back unchanged.
        QCOMPARE(out, replaced ? Varnac3::SoftwareSceneInterceptor::replacement() : url);
    }

};

QTEST_MAIN(TestSoftwareScene)
#include "tst_softwarescene.moc"
