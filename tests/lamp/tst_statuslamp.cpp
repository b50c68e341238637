#include "qmltypes.h"
#include "statuslamp.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

// The lamp must look exactly like the classic indicator it replaces: both are
// drawn in the same window and their cells compared pixel by pixel.
class tst_StatusLamp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sameSizeAsTheIndicator_data();
    void sameSizeAsTheIndicator();
    void looksLikeTheIndicator_data();
    void looksLikeTheIndicator();
    void repaintsOnlyOnChange_data();
    void repaintsOnlyOnChange();

private:
    struct Scene
    {
        std::unique_ptr<QQmlEngine> engine;
        std::unique_ptr<QQuickWindow> window;
        QQuickItem *root = nullptr;
    };
    Scene makeScene(const QVariantMap &properties);
    static QImage settledGrab(QQuickItem *item);
    static QRect cellOf(const QQuickItem *item);

    bool m_opengl = false;
};

void tst_StatusLamp::initTestCase()
{
    Varnac3::registerQmlTypes();
    if (qEnvironmentVariableIsSet("VARNAC3_EXPECT_OPENGL")) {
        // The glow is only drawn by OpenGL. This run is there to compare it:
        // without a context it would pass having compared nothing.
        QOpenGLContext context;
        QOffscreenSurface surface;
        surface.create();
        QVERIFY2(context.create() && context.makeCurrent(&surface),
                 "VARNAC3_EXPECT_OPENGL is set, yet no OpenGL context can be made on this display "
                 "(Mesa's drivers come with the Debian package libgl1-mesa-dri)");
        context.doneCurrent();
        m_opengl = true;
    }
}

tst_StatusLamp::Scene tst_StatusLamp::makeScene(const QVariantMap &properties)
{
    Scene scene;
    scene.engine = std::make_unique<QQmlEngine>();
    QQmlComponent component(scene.engine.get(), QUrl::fromLocalFile(QStringLiteral(SIDE_BY_SIDE_QML)));
    QObject *object = component.createWithInitialProperties(properties);
    if (!object) {
        qWarning() << component.errors();
        return scene;
    }
    scene.root = qobject_cast<QQuickItem *>(object);
    scene.window = std::make_unique<QQuickWindow>();
    scene.root->setParentItem(scene.window->contentItem());
    scene.root->setParent(scene.window.get());
    scene.window->resize(int(scene.root->width()), int(scene.root->height()));
    scene.window->show();
    return scene;
}

// The indicator paints its canvases asynchronously, a few frames after a
// change: grab until two pictures in a row are the same. The scene is grabbed
// as an item, which works on every platform, the offscreen one included.
QImage tst_StatusLamp::settledGrab(QQuickItem *item)
{
    auto grab = [item]() {
        const QSharedPointer<QQuickItemGrabResult> result = item->grabToImage();
        if (!result)
            return QImage();
        QSignalSpy ready(result.data(), &QQuickItemGrabResult::ready);
        if (!ready.wait(5000))
            return QImage();
        return result->image();
    };
    QImage previous = grab();
    for (int i = 0; i < 50; ++i) {
        const QImage next = grab();
        if (i >= 3 && next == previous)
            return next;
        previous = next;
    }
    return previous;
}

QRect tst_StatusLamp::cellOf(const QQuickItem *item)
{
    return item->parentItem()->mapRectToScene(QRectF(0, 0, item->parentItem()->width(), item->parentItem()->height()))
        .toAlignedRect();
}

void tst_StatusLamp::sameSizeAsTheIndicator_data()
{
    QTest::addColumn<int>("pixelSize");
    QTest::newRow("default font") << 0;
    QTest::newRow("20 px font") << 20;
    QTest::newRow("9 px font") << 9;
}

// The implicit size follows the default font's line height, as the
// indicator's does; the layout of the Main tab depends on it.
void tst_StatusLamp::sameSizeAsTheIndicator()
{
    QFETCH(int, pixelSize);
    const QFont saved = QGuiApplication::font();
    if (pixelSize > 0) {
        QFont font = saved;
        font.setPixelSize(pixelSize);
        QGuiApplication::setFont(font);
    }
    Scene scene = makeScene({});
    QGuiApplication::setFont(saved);
    QVERIFY(scene.root);
    auto *original = scene.root->property("original").value<QQuickItem *>();
    auto *lamp = scene.root->property("lamp").value<QQuickItem *>();
    QVERIFY(original->implicitWidth() > 0);
    QCOMPARE(lamp->implicitWidth(), original->implicitWidth());
    QCOMPARE(lamp->implicitHeight(), original->implicitHeight());
}

void tst_StatusLamp::looksLikeTheIndicator_data()
{
    QTest::addColumn<bool>("active");
    QTest::addColumn<QString>("color");
    QTest::addColumn<QSizeF>("box"); // negative: implicit size

    const QSizeF implicit(-1, -1);
    QTest::newRow("inactive") << false << "#2aff00" << implicit;
    QTest::newRow("answered") << true << "#2aff00" << implicit;
    QTest::newRow("keep-alive sent") << true << "#f8eb2d" << implicit;
    QTest::newRow("red") << true << "red" << implicit;
    QTest::newRow("wide, odd") << true << "#2aff00" << QSizeF(61, 30);
    QTest::newRow("tall, inactive") << false << "#f8eb2d" << QSizeF(25, 42);
    QTest::newRow("large") << true << "#f8eb2d" << QSizeF(120, 120);
    QTest::newRow("large, inactive") << false << "#2aff00" << QSizeF(120, 120);
}

void tst_StatusLamp::looksLikeTheIndicator()
{
    QFETCH(bool, active);
    QFETCH(QString, color);
    QFETCH(QSizeF, box);

    Scene scene = makeScene({{QStringLiteral("active"), active},
                             {QStringLiteral("lampColor"), color},
                             {QStringLiteral("boxWidth"), box.width()},
                             {QStringLiteral("boxHeight"), box.height()}});
    QVERIFY(scene.root);
    QVERIFY(QTest::qWaitForWindowExposed(scene.window.get()));
    const bool software =
        scene.window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
    QCOMPARE(software, !m_opengl);

    auto *original = scene.root->property("original").value<QQuickItem *>();
    auto *lamp = scene.root->property("lamp").value<QQuickItem *>();
    QCOMPARE(lamp->size(), original->size());

    const QImage shot = settledGrab(scene.root).convertToFormat(QImage::Format_ARGB32);
    QVERIFY(!shot.isNull());
    const QImage want = shot.copy(cellOf(original));
    const QImage got = shot.copy(cellOf(lamp));
    QCOMPARE(got.size(), want.size());
    // Something was drawn: the middle of the lamp is not the background.
    const QPoint middle =
        original->mapRectToItem(original->parentItem(), QRectF(0, 0, original->width(), original->height()))
            .center()
            .toPoint();
    QVERIFY(want.pixel(middle) != want.pixel(0, 0));

    // Equal within a few levels per channel, but for a handful of pixels on
    // the curved edges, where the two rasterise the same curve a little
    // differently, and those within a bound still.
    int off = 0, maxDiff = 0;
    for (int y = 0; y < want.height(); ++y) {
        for (int x = 0; x < want.width(); ++x) {
            const QRgb a = want.pixel(x, y), b = got.pixel(x, y);
            const int d = qMax(qMax(qAbs(qRed(a) - qRed(b)), qAbs(qGreen(a) - qGreen(b))),
                               qMax(qAbs(qBlue(a) - qBlue(b)), qAbs(qAlpha(a) - qAlpha(b))));
            maxDiff = qMax(maxDiff, d);
            if (d > 3)
                ++off;
        }
    }
    if (off > 6 || maxDiff > 16) {
        const QString name = QString::fromLatin1(QTest::currentDataTag())
                                 .replace(QRegularExpression(QStringLiteral("\\W+")), QStringLiteral("_"));
        const QString stem =
            QDir::temp().filePath(QStringLiteral("tst_statuslamp-%1-%2").arg(m_opengl ? "gl" : "sw", name));
        want.save(stem + QStringLiteral("-indicator.png"));
        got.save(stem + QStringLiteral("-lamp.png"));
        qWarning() << "pictures saved as" << stem + QStringLiteral("-*.png");
    }
    qInfo() << "pixels off by more than 3 levels:" << off << "largest difference:" << maxDiff;
    QVERIFY2(off <= 6, qPrintable(QStringLiteral("%1 pixels differ by more than 3 levels").arg(off)));
    QVERIFY2(maxDiff <= 16, qPrintable(QStringLiteral("a pixel differs by %1 levels").arg(maxDiff)));
}

void tst_StatusLamp::repaintsOnlyOnChange_data()
{
    QTest::addColumn<bool>("activeBefore");
    QTest::addColumn<QString>("colorBefore");
    QTest::addColumn<bool>("activeAfter");
    QTest::addColumn<QString>("colorAfter");
    QTest::addColumn<bool>("repaints");

    QTest::newRow("lit") << false << "#2aff00" << true << "#2aff00" << true;
    QTest::newRow("put out") << true << "#2aff00" << false << "#2aff00" << true;
    QTest::newRow("colour of a lit lamp") << true << "#2aff00" << true << "#f8eb2d" << true;
    QTest::newRow("colour of an unlit lamp") << false << "#2aff00" << false << "#f8eb2d" << false;
    QTest::newRow("same state again") << true << "#f8eb2d" << true << "#f8eb2d" << false;
}

void tst_StatusLamp::repaintsOnlyOnChange()
{
    QFETCH(bool, activeBefore);
    QFETCH(QString, colorBefore);
    QFETCH(bool, activeAfter);
    QFETCH(QString, colorAfter);
    QFETCH(bool, repaints);

    QQuickWindow window;
    window.resize(80, 80);
    StatusLamp lamp(window.contentItem());
    lamp.setSize(QSizeF(lamp.implicitWidth(), lamp.implicitHeight()));
    lamp.setActive(activeBefore);
    lamp.setColor(QColor(colorBefore));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // A frame asked for now is drawn after every frame that was already due
    // (pending requests are drawn together): once it is, the start is drawn
    // and frames are counted after the change.
    QSignalSpy frames(&window, &QQuickWindow::afterRendering);
    window.update();
    QVERIFY(frames.wait(5000));
    frames.clear();
    lamp.setColor(QColor(colorAfter));
    lamp.setActive(activeAfter);
    if (repaints) {
        QVERIFY(frames.wait(2000));
    }
    // No trailing frames: a change is one picture, and nothing moves after.
    QTest::qWait(300);
    QCOMPARE(frames.count(), repaints ? 1 : 0);
}

QTEST_MAIN(tst_StatusLamp)
#include "tst_statuslamp.moc"
