#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QQuickPaintedItem>

// A round status lamp: a dark recess, a coloured disc (or a dark one when
// off) and two shines, with a soft glow of the lamp's colour around the disc
// while it is on. The look is the one of the toolkit's classic status
// indicator, drawn once per state and kept, so that switching the lamp on and
// off costs one small repaint and nothing in between.
class StatusLamp : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit StatusLamp(QQuickItem *parent = nullptr);

    bool active() const { return m_active; }
    void setActive(bool active);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);

    void paint(QPainter *painter) override;

signals:
    void activeChanged();
    void colorChanged();

protected:
    void geometryChanged(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    // The lamp as drawn for a state, with a margin of glowMargin() around the
    // disc's square of side `side` on every side.
    static QImage render(qreal side, bool active, const QColor &color, bool glow);
    static int glowMargin();
    // Where the disc's square sits in the item: centred, in whole pixels the
    // way centred anchors place things.
    QRectF discSquare() const;

    bool m_active = false;
    QColor m_color = QColor(Qt::red);
    // Drawn states for the current size: off, and on in each colour seen.
    QHash<QString, QImage> m_cache;
};
