#include "statuslamp.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QRadialGradient>
#include <QSGRendererInterface>
#include <QtMath>

#include <array>
#include <cmath>

namespace {

// Proportions of the classic indicator, as fractions of the disc's square.
constexpr qreal outerRecess = 0.11;
constexpr qreal shineStep = 0.05;

// The glow: a Gaussian blur of the disc of 9 samples (4 on each side) with a
// deviation of (4 + 1) / 3.3333, as the toolkit's drop shadow uses it.
constexpr int blurRadius = 4;
constexpr double glowThickness = 0.98;

// The centre of an extent the way centred anchors see it: an odd whole extent
// is centred on the next pixel boundary, so nothing lands on half a pixel.
qreal centreOf(qreal extent)
{
    const int whole = int(extent);
    return (whole % 2) ? (extent + 1) / 2 : extent / 2;
}

QPainterPath ellipse(qreal x, qreal y, qreal w, qreal h)
{
    QPainterPath path;
    path.addEllipse(QRectF(x, y, w, h));
    return path;
}

QImage blankImage(int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// The coloured disc alone, in a square of `side` inside `margin` pixels.
QImage discImage(qreal side, int margin, const QColor &base)
{
    QImage image = blankImage(qCeil(side) + 2 * margin);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(margin, margin);
    const qreal recess = side * outerRecess;
    p.fillPath(ellipse(recess, recess, side - recess * 2, side - recess * 2), base);
    return image;
}

// The disc's alpha blurred, coloured: what lies over the disc when it glows.
// Blurred across, kept in 8 bits, then blurred down, as two passes through
// 8-bit textures would; each pass divides by the effect's edge thickness of
// 0.98, which makes the glow a little denser than the blur alone.
QImage glowImage(const QImage &disc, const QColor &color)
{
    const qreal deviation = (blurRadius + 1) / 3.3333;
    std::array<double, 2 * blurRadius + 1> weight{};
    double sum = 0;
    for (int i = -blurRadius; i <= blurRadius; ++i) {
        weight[i + blurRadius] = std::exp(-0.5 * i * i / (deviation * deviation));
        sum += weight[i + blurRadius];
    }
    for (double &w : weight)
        w /= sum;

    const int w = disc.width(), h = disc.height();
    auto alphaAt = [&](const QImage &img, int x, int y) -> double {
        if (x < 0 || y < 0 || x >= w || y >= h)
            return 0;
        return qAlpha(reinterpret_cast<const QRgb *>(img.constScanLine(y))[x]) / 255.0;
    };
    QImage across = blankImage(w);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(across.scanLine(y));
        for (int x = 0; x < w; ++x) {
            double a = 0;
            for (int i = -blurRadius; i <= blurRadius; ++i)
                a += weight[i + blurRadius] * alphaAt(disc, x + i, y);
            const int v = qBound(0, qRound(a / glowThickness * 255), 255);
            line[x] = qRgba(v, v, v, v);
        }
    }
    QImage glow = blankImage(w);
    const QColor c = color.toRgb();
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(glow.scanLine(y));
        for (int x = 0; x < w; ++x) {
            double a = 0;
            for (int i = -blurRadius; i <= blurRadius; ++i)
                a += weight[i + blurRadius] * alphaAt(across, x, y + i);
            a = qBound(0.0, a / glowThickness, 1.0) * c.alphaF();
            line[x] = qRgba(qRound(c.redF() * a * 255), qRound(c.greenF() * a * 255),
                            qRound(c.blueF() * a * 255), qRound(a * 255));
        }
    }
    return glow;
}

} // namespace

StatusLamp::StatusLamp(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    // The height of a line of text in the default font, twice: rounded up as
    // a laid-out line is.
    const qreal side = qCeil(QFontMetricsF(QGuiApplication::font()).height()) * 2;
    setImplicitSize(side, side);
}

void StatusLamp::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    update();
    emit activeChanged();
}

void StatusLamp::setColor(const QColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    // An unlit lamp shows no colour.
    if (m_active)
        update();
    emit colorChanged();
}

int StatusLamp::glowMargin()
{
    return 2 * blurRadius;
}

void StatusLamp::geometryChanged(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    if (newGeometry.size() != oldGeometry.size()) {
        m_cache.clear();
        update();
    }
    QQuickPaintedItem::geometryChanged(newGeometry, oldGeometry);
}

QRectF StatusLamp::discSquare() const
{
    // A box of at least one pixel, centred in the item, and the largest
    // square centred in that box.
    const qreal boxW = qMax<qreal>(1, width()), boxH = qMax<qreal>(1, height());
    const qreal side = qMin(boxW, boxH);
    return QRectF(centreOf(width()) - centreOf(boxW) + centreOf(boxW) - centreOf(side),
                  centreOf(height()) - centreOf(boxH) + centreOf(boxH) - centreOf(side), side, side);
}

QImage StatusLamp::render(qreal side, bool active, const QColor &color, bool glow)
{
    const int margin = glowMargin();
    const QColor offColor = QColor::fromRgbF(0.13, 0.13, 0.13);
    const QColor base = active ? color : offColor;
    QImage image = blankImage(qCeil(side) + 2 * margin);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(margin, margin);

    // The recess: a faint shade, darker at the top.
    QLinearGradient recessShade(side / 2, 0, side / 2, side * 0.75);
    recessShade.setColorAt(0, QColor::fromRgbF(0, 0, 0, active ? 0.1 : 0.25));
    recessShade.setColorAt(1, active ? QColor::fromRgbF(0, 0, 0, 0.1) : QColor::fromRgbF(0.74, 0.74, 0.74, 0.25));
    p.fillPath(ellipse(0, 0, side, side), recessShade);

    // The disc, and where glows can be shown, its glow and the disc once
    // more over that, as the classic indicator's shadow effect draws it.
    const QImage disc = discImage(side, margin, base);
    p.drawImage(QPointF(-margin, -margin), disc);
    if (active && glow) {
        p.drawImage(QPointF(-margin, -margin), glowImage(disc, color));
        p.drawImage(QPointF(-margin, -margin), disc);
    }

    // Two faint rings of shine, then a highlight within the outer one.
    qreal recessShare = outerRecess + shineStep * 0.65;
    qreal recess = side * recessShare;
    p.fillPath(ellipse(recess, recess, side - recess * 2, side - recess * 2), QColor::fromRgbF(1, 1, 1, 0.03));
    recessShare += shineStep;
    recess = side * recessShare;
    p.fillPath(ellipse(recess, recess, side - recess * 2, side - recess * 2), QColor::fromRgbF(1, 1, 1, 0.06));

    recessShare -= shineStep;
    recess = side * recessShare;
    const QPainterPath shineArea = ellipse(recess, recess, side - recess * 2, side - recess * 2);
    QPainterPath clip = shineArea;
    if (!active) {
        // The unlit lamp's highlight is kept to the upper part: a lower
        // ellipse, shifted down, is cut out of the shine area (odd-even fill).
        QPainterPath both = shineArea;
        both.addEllipse(QRectF(recess, side * 0.425, side - recess * 2, side - recess * 2));
        clip = both.intersected(shineArea);
    }
    p.setClipPath(clip);
    if (!active) {
        QLinearGradient arc(side / 2, side * 0.2, side / 2, side * 0.65);
        arc.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.05));
        arc.setColorAt(1, Qt::transparent);
        p.fillPath(shineArea, arc);
    } else {
        QRadialGradient radial(QPointF(side / 2, side / 2), side * 0.5, QPointF(side / 2, side / 2), 0);
        radial.setColorAt(0, base.lighter(140));
        radial.setColorAt(1, Qt::transparent);
        p.fillPath(shineArea, radial);
    }
    return image;
}

void StatusLamp::paint(QPainter *painter)
{
    const QRectF square = discSquare();
    if (square.width() <= 0)
        return;
    // The glow is a shader effect in the classic indicator, so the software
    // scene graph never showed it.
    const QQuickWindow *w = window();
    const bool glow = w && w->rendererInterface()
        && w->rendererInterface()->graphicsApi() != QSGRendererInterface::Software;
    const QString key = m_active ? QStringLiteral("on %1 %2").arg(m_color.name(QColor::HexArgb)).arg(glow)
                                 : QStringLiteral("off");
    auto it = m_cache.constFind(key);
    if (it == m_cache.constEnd()) {
        // Off and the colours a program uses: a handful at most, but never
        // let an animated colour pile them up.
        if (m_cache.size() >= 4)
            m_cache.clear();
        it = m_cache.insert(key, render(square.width(), m_active, m_color, glow));
    }
    painter->drawImage(square.topLeft() - QPointF(glowMargin(), glowMargin()), *it);
}
