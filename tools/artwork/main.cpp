// varnac3-artwork: draws the program's images.
//
// Regenerate the committed images with:
//   cmake --build <build-dir> --target varnac3-artwork
//   QT_QPA_PLATFORM=offscreen <build-dir>/tools/artwork/varnac3-artwork src/qml/images dist/icons
//
// Everything is drawn with QPainter so that the pictures can be changed here
// and rebuilt rather than edited by hand.

#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSvgGenerator>
#include <QTextStream>
#include <QVector>

#include <cstdio>

namespace {

// The emblem on a 100 by 100 canvas; the caller scales the painter to the size.
void paintEmblem(QPainter &p, const QColor &badge, const QColor &rim)
{
    p.setRenderHint(QPainter::Antialiasing);

    // Round badge with a slightly darker rim so it reads on light and dark panels.
    p.setPen(QPen(rim, 5));
    p.setBrush(badge);
    p.drawEllipse(QRectF(3.5, 3.5, 93, 93));

    const QColor face(Qt::white);
    // Ears in a tint of the badge colour, so they stand apart from the face.
    const QColor ear(int(badge.red() * 0.35 + 255 * 0.65), int(badge.green() * 0.35 + 255 * 0.65),
                     int(badge.blue() * 0.35 + 255 * 0.65));

    // Floppy ears, hanging down beside the head.
    p.setPen(Qt::NoPen);
    p.setBrush(ear);
    for (int side : {-1, 1}) {
        p.save();
        p.translate(50 + side * 18, 27);
        p.rotate(-side * 14);
        QPainterPath e;
        e.moveTo(-7, 0);
        e.cubicTo(-16, 14, -15, 34, 0, 38);
        e.cubicTo(15, 34, 16, 14, 7, 0);
        e.closeSubpath();
        p.drawPath(e);
        p.restore();
    }

    // Head: a broad skull narrowing towards the muzzle.
    p.setBrush(face);
    QPainterPath head;
    head.moveTo(50, 20);
    head.cubicTo(68, 20, 74, 32, 72, 46);
    head.cubicTo(71, 56, 64, 62, 62, 70);
    head.cubicTo(60, 79, 55, 83, 50, 83);
    head.cubicTo(45, 83, 40, 79, 38, 70);
    head.cubicTo(36, 62, 29, 56, 28, 46);
    head.cubicTo(26, 32, 32, 20, 50, 20);
    p.drawPath(head);

    // Eyes, nose and mouth in the badge colour, so each variant stays one emblem.
    p.setBrush(badge);
    p.drawEllipse(QPointF(41, 47), 4.2, 4.8);
    p.drawEllipse(QPointF(59, 47), 4.2, 4.8);
    QPainterPath nose;
    nose.moveTo(43, 66);
    nose.cubicTo(43, 62, 57, 62, 57, 66);
    nose.cubicTo(57, 70, 52, 73, 50, 73);
    nose.cubicTo(48, 73, 43, 70, 43, 66);
    p.drawPath(nose);
    p.setPen(QPen(badge, 2.4, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(50, 72), QPointF(50, 77));
    p.drawArc(QRectF(43, 72, 7, 7), 180 * 16, 160 * 16);
    p.drawArc(QRectF(50, 72, 7, 7), 200 * 16, 160 * 16);
}

QImage emblem(int size, const QColor &badge, const QColor &rim)
{
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.scale(size / 100.0, size / 100.0);
    paintEmblem(p, badge, rim);
    return img;
}

// The scalable launcher icon: the same drawing, kept as vector paths.
bool saveEmblemSvg(const QDir &dir, const QString &name, const QColor &badge, const QColor &rim)
{
    const QString path = dir.filePath(name);
    QSvgGenerator svg;
    svg.setFileName(path);
    svg.setSize(QSize(100, 100));
    svg.setViewBox(QRect(0, 0, 100, 100));
    svg.setTitle(QStringLiteral("varnac3"));
    QPainter p;
    if (!p.begin(&svg)) {
        std::fprintf(stderr, "varnac3-artwork: cannot write %s\n", qPrintable(path));
        return false;
    }
    paintEmblem(p, badge, rim);
    p.end();
    std::printf("%s scalable\n", qPrintable(path));
    return true;
}

// Three rows of a square bullet and a bar.
QImage listSymbol()
{
    QImage img(32, 32, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    for (int row = 0; row < 3; ++row) {
        const int y = 6 + row * 8;
        p.drawRect(4, y, 5, 5);
        p.drawRect(11, y, 17, 5);
    }
    return img;
}

// The words drawn into the timing diagram, in one language.
struct DiagramWords
{
    QStringList lanes; // SIGNAL, TIMER, RESET, POWER
    QString off;
    QString on;
};

// Timing diagram of the device's timers.
class Diagram
{
public:
    explicit Diagram(const DiagramWords &words) : words(words), img(601, 450, QImage::Format_ARGB32), p(&img)
    {
        img.fill(Qt::white);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
    }

    QImage draw();

private:
    static constexpr int laneTop(int lane) { return 14 + lane * 106; }
    static constexpr int high(int lane) { return laneTop(lane) + 8; }
    static constexpr int low(int lane) { return laneTop(lane) + 58; }
    static constexpr int dimY(int lane) { return laneTop(lane) + 89; }

    void trace(const QVector<QPointF> &pts, const QColor &c);
    void pulses(int lane, const QVector<QPair<int, int>> &spans, const QColor &c);
    void guide(int x, int fromLane, int toLane);
    void dimension(int x1, int x2, int y, const QString &label);

    const DiagramWords words;
    QImage img;
    QPainter p;
};

constexpr int kLeft = 112;   // start of the traces
constexpr int kRight = 590;  // end of the traces
const QColor kInk(0x21, 0x21, 0x21);
const QColor kSignal(0x15, 0x65, 0xc0);
const QColor kTimer(0xef, 0x6c, 0x00);
const QColor kReset(0xc6, 0x28, 0x28);
const QColor kPower(0x2e, 0x7d, 0x32);

void Diagram::trace(const QVector<QPointF> &pts, const QColor &c)
{
    p.setPen(QPen(c, 3.5, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(pts.constData(), pts.size());
}

void Diagram::pulses(int lane, const QVector<QPair<int, int>> &spans, const QColor &c)
{
    QVector<QPointF> pts{QPointF(kLeft, low(lane))};
    for (const auto &s : spans) {
        pts << QPointF(s.first, low(lane)) << QPointF(s.first, high(lane))
            << QPointF(s.second, high(lane)) << QPointF(s.second, low(lane));
    }
    pts << QPointF(kRight, low(lane));
    trace(pts, c);
}

void Diagram::guide(int x, int fromLane, int toLane)
{
    QPen pen(QColor(0x9e, 0x9e, 0x9e), 1, Qt::DashLine);
    p.setPen(pen);
    p.drawLine(QPointF(x + 0.5, high(fromLane) - 4), QPointF(x + 0.5, dimY(toLane) + 6));
}

void Diagram::dimension(int x1, int x2, int y, const QString &label)
{
    p.setPen(QPen(kInk, 2));
    p.setBrush(kInk);
    p.drawLine(QPointF(x1 + 1, y), QPointF(x2 - 1, y));
    const qreal a = 6;
    QPolygonF left(QVector<QPointF>{QPointF(x1, y), QPointF(x1 + a + 2, y - a / 1.6), QPointF(x1 + a + 2, y + a / 1.6)});
    QPolygonF right(QVector<QPointF>{QPointF(x2, y), QPointF(x2 - a - 2, y - a / 1.6), QPointF(x2 - a - 2, y + a / 1.6)});
    p.drawPolygon(left);
    p.drawPolygon(right);

    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(21);
    f.setBold(true);
    p.setFont(f);
    const QRectF box(x1 - 20, y - 29, x2 - x1 + 40, 26);
    p.drawText(box, Qt::AlignHCenter | Qt::AlignBottom, label);
}

QImage Diagram::draw()
{
    // Time axis in pixels: keep-alive pulses, then the device on its own.
    const QVector<int> kicks{120, 156, 192, 228};
    const int pulseWidth = 7;
    const int t1 = 100;
    const int resetStart = kicks.last() + t1;   // T1 after the last pulse
    const int resetEnd = resetStart + 30;       // T2
    const int powerStart = resetEnd + t1;       // a further T1
    const int power1End = powerStart + 40;      // T3
    const int power2Start = power1End + 36;     // T4
    const int power2End = power2Start + 40;     // T5

    // Lane names, large: the tab shows the picture at about half its size.
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(21);
    f.setBold(true);
    p.setFont(f);
    const QStringList &names = words.lanes;
    // Longer words than the English ones get a smaller size, all alike.
    for (const QString &name : names) {
        while (f.pixelSize() > 12 && QFontMetrics(f).horizontalAdvance(name) > kLeft - 12)
            f.setPixelSize(f.pixelSize() - 1);
    }
    p.setFont(f);
    for (int lane = 0; lane < names.size(); ++lane) {
        p.setPen(kInk);
        p.drawText(QRectF(4, high(lane), kLeft - 12, low(lane) - high(lane)),
                   Qt::AlignLeft | Qt::AlignVCenter, names.at(lane));
        // Faint baseline so empty stretches still read as a trace.
        p.setPen(QPen(QColor(0xe0, 0xe0, 0xe0), 1));
        p.drawLine(QPointF(kLeft, low(lane) + 0.5), QPointF(kRight, low(lane) + 0.5));
    }
    // Separators between lanes.
    p.setPen(QPen(QColor(0xee, 0xee, 0xee), 1));
    for (int lane = 1; lane < 4; ++lane)
        p.drawLine(QPointF(4, laneTop(lane) - 6.5), QPointF(kRight + 6, laneTop(lane) - 6.5));

    // Guides at the moments the dimensions refer to, drawn under the traces.
    guide(kicks.last(), 0, 1);
    guide(resetStart, 1, 2);
    guide(resetEnd, 1, 2);
    guide(powerStart, 1, 3);
    guide(power1End, 3, 3);
    guide(power2Start, 3, 3);
    guide(power2End, 3, 3);

    // SIGNAL: the host's keep-alive pulses.
    QVector<QPair<int, int>> kickSpans;
    for (int k : kicks)
        kickSpans.append({k, k + pulseWidth});
    pulses(0, kickSpans, kSignal);

    // TIMER: a staircase that climbs while no pulse arrives and falls back at
    // each pulse and after each action of the device.
    const int step = 10;
    const qreal rise = (low(1) - high(1)) / qreal(t1 / step - 1);
    QVector<QPointF> stairs{QPointF(kLeft, low(1))};
    auto climb = [&](int from, int to, int steps) {
        qreal y = low(1);
        stairs << QPointF(from, y);
        for (int x = from + step; x < to && steps > 0; x += step, --steps) {
            stairs << QPointF(x, y);
            y -= rise;
            stairs << QPointF(x, y);
        }
        stairs << QPointF(to, y) << QPointF(to, low(1));
    };
    int from = kLeft;
    for (int k : kicks) {
        climb(from, k, (k - from) / step);
        from = k;
    }
    climb(kicks.last(), resetStart, t1 / step);
    climb(resetEnd, powerStart, t1 / step);
    stairs << QPointF(kRight, low(1));
    trace(stairs, kTimer);

    // RESET and POWER pulses.
    pulses(2, {{resetStart, resetEnd}}, kReset);
    pulses(3, {{powerStart, power1End}, {power2Start, power2End}}, kPower);

    // Dimensions.
    dimension(kicks.last(), resetStart, dimY(1), QStringLiteral("T1"));
    dimension(resetEnd, powerStart, dimY(1), QStringLiteral("T1"));
    dimension(resetStart, resetEnd, dimY(2), QStringLiteral("T2"));
    dimension(powerStart, power1End, dimY(3), QStringLiteral("T3"));
    dimension(power1End, power2Start, dimY(3), QStringLiteral("T4"));
    dimension(power2Start, power2End, dimY(3), QStringLiteral("T5"));

    // Which POWER pulse switches what.
    QFont small(QStringLiteral("DejaVu Sans"));
    small.setPixelSize(16);
    p.setFont(small);
    p.setPen(kInk);
    p.drawText(QRectF(powerStart - 20, high(3) + 5, power1End - powerStart + 40, 22),
               Qt::AlignHCenter | Qt::AlignTop, words.off);
    p.drawText(QRectF(power2Start - 20, high(3) + 5, power2End - power2Start + 40, 22),
               Qt::AlignHCenter | Qt::AlignTop, words.on);
    p.end();
    return img;
}

bool makeDir(const QDir &dir)
{
    if (!dir.exists() && !QDir().mkpath(dir.path())) {
        std::fprintf(stderr, "varnac3-artwork: cannot create %s\n", qPrintable(dir.path()));
        return false;
    }
    return true;
}

bool save(const QImage &img, const QDir &dir, const QString &name)
{
    const QString path = dir.filePath(name);
    if (!img.save(path, "PNG")) {
        std::fprintf(stderr, "varnac3-artwork: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s %dx%d\n", qPrintable(path), img.width(), img.height());
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2 || args.size() > 3 || args.at(1).startsWith(QLatin1Char('-'))
        || (args.size() == 3 && args.at(2).startsWith(QLatin1Char('-')))) {
        std::fprintf(stderr, "usage: varnac3-artwork <images folder> [<launcher icons folder>]\n");
        return 2;
    }
    QDir dir(args.at(1));
    if (!makeDir(dir))
        return 1;

    const QColor restBadge(0x1a, 0x1a, 0x1a);
    const QColor restRim(0x00, 0x00, 0x00);
    bool ok = true;
    ok &= save(emblem(48, restBadge, restRim), dir, QStringLiteral("varnac3.png"));
    ok &= save(emblem(48, QColor(0xf2, 0xb5, 0x00), QColor(0xa6, 0x7a, 0x00)), dir,
               QStringLiteral("varnac3_y.png"));
    ok &= save(emblem(48, QColor(0x2e, 0xa0, 0x3c), QColor(0x1b, 0x6b, 0x25)), dir,
               QStringLiteral("varnac3_g.png"));
    ok &= save(listSymbol(), dir, QStringLiteral("ic_view_list_black.png"));
    // One picture per language of the program; the tab picks it by its
    // translated file name.
    const DiagramWords english{{QStringLiteral("SIGNAL"), QStringLiteral("TIMER"), QStringLiteral("RESET"),
                                QStringLiteral("POWER")},
                               QStringLiteral("off"), QStringLiteral("on")};
    const DiagramWords russian{{QStringLiteral("СИГНАЛ"), QStringLiteral("ТАЙМЕР"), QStringLiteral("СБРОС"),
                                QStringLiteral("ПИТАНИЕ")},
                               QStringLiteral("выкл"), QStringLiteral("вкл")};
    ok &= save(Diagram(english).draw(), dir, QStringLiteral("pro_eng_diag.png"));
    ok &= save(Diagram(russian).draw(), dir, QStringLiteral("pro_eng_diag_ru.png"));

    // Launcher icons in the layout of the hicolor theme, in the window's rest colours.
    if (args.size() == 3) {
        const QDir icons(args.at(2));
        const QDir scalable(icons.filePath(QStringLiteral("scalable")));
        ok &= makeDir(scalable) && saveEmblemSvg(scalable, QStringLiteral("varnac3.svg"), restBadge, restRim);
        for (int size : {48, 128, 256}) {
            const QDir sized(icons.filePath(QStringLiteral("%1x%1").arg(size)));
            ok &= makeDir(sized) && save(emblem(size, restBadge, restRim), sized, QStringLiteral("varnac3.png"));
        }
    }
    return ok ? 0 : 1;
}
