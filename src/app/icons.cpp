/*
 * Draws the application's small icons with QPainter instead of loading image files. drawnIcon asks
 * drawnPixmap for the same picture at three device pixel ratios and collects the results in one
 * QIcon. drawnPixmap sizes the pixmap, scales the painter from the 24-unit canvas and dispatches
 * on IconPicture to one drawing routine. drawSheet and drawDownArrow are shared between routines:
 * two sheets make the copy picture, and the arrow is drawn at different proportions for import and
 * download.
 */
#include "app/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>

namespace eschf {

namespace {

// Outline and green shared by several pictures; the green fills the loaded mark, the sort bar and
// both arrows.
const QColor kOutline(0x3c, 0x46, 0x50);
const QColor kGreen(0x2e, 0x8b, 0x3a);

// Every picture is drawn on a 24 x 24 canvas and scaled to the size asked for.
void drawSearch(QPainter& p)
{
    p.setPen(QPen(kOutline, 2.4));
    p.setBrush(QColor(0xd8, 0xea, 0xf8));
    p.drawEllipse(QPointF(10, 10), 6.5, 6.5);
    p.setPen(QPen(kOutline, 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(15.5, 15.5), QPointF(21, 21));
}

// Three bars of lengths 20, 15 and 10 at y = 5, 12 and 19, shortest at the bottom.
void drawSort(QPainter& p)
{
    const struct
    {
        QColor colour;
        qreal length;
    } lines[] = {{QColor(0xc6, 0x28, 0x28), 20}, {QColor(0xe0, 0x8a, 0x00), 15}, {kGreen, 10}};
    qreal y = 5;
    for (const auto& line : lines) {
        p.setPen(QPen(line.colour, 4, Qt::SolidLine, Qt::RoundCap));
        // Each end is pulled in because a round cap of width 4 reaches 2 units past it: for length
        // 20 the segment runs 3 .. 19, and the stroke covers 1 .. 21, 20 units.
        p.drawLine(QPointF(3, y), QPointF(3 + line.length - 4, y));
        y += 7;
    }
}

// White sheet with ruled lines every 3.5 units: for the sheet 2.5 .. 16.5 high, lines fall at 6.5,
// 10 and 13.5, and 17 fails the bottom - 2 test.
void drawSheet(QPainter& p, const QRectF& rect)
{
    p.setPen(QPen(kOutline, 1.6));
    p.setBrush(Qt::white);
    p.drawRect(rect);
    p.setPen(QPen(QColor(0x8a, 0x96, 0xa0), 1.4));
    for (qreal y = rect.top() + 4; y < rect.bottom() - 2; y += 3.5)
        p.drawLine(QPointF(rect.left() + 3, y), QPointF(rect.right() - 3, y));
}

void drawCopy(QPainter& p)
{
    drawSheet(p, QRectF(2.5, 2.5, 12, 14));
    // Drawn second, so this sheet's white fill covers the overlapping corner of the first.
    drawSheet(p, QRectF(9.5, 7.5, 12, 14));
}

// A green arrow pointing down the middle of the canvas.
struct DownArrow
{
    qreal top;
    qreal headTop;
    qreal tip;
    qreal shaftHalfWidth;
    qreal headHalfWidth;
};

// The shape is traced as one closed path: shaft top, down the right side, out to the head, to the
// tip, and back up the left. Filled without a pen, it has no outline.
void drawDownArrow(QPainter& p, const DownArrow& a)
{
    constexpr qreal middle = 12;
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    QPainterPath arrow;
    arrow.moveTo(middle - a.shaftHalfWidth, a.top);
    arrow.lineTo(middle + a.shaftHalfWidth, a.top);
    arrow.lineTo(middle + a.shaftHalfWidth, a.headTop);
    arrow.lineTo(middle + a.headHalfWidth, a.headTop);
    arrow.lineTo(middle, a.tip);
    arrow.lineTo(middle - a.headHalfWidth, a.headTop);
    arrow.lineTo(middle - a.shaftHalfWidth, a.headTop);
    arrow.closeSubpath();
    p.drawPath(arrow);
}

void drawImport(QPainter& p)
{
    const QColor body(0x5b, 0x8f, 0xc7);
    p.setPen(QPen(kOutline, 1.4));
    p.setBrush(body);
    QPainterPath cylinder;
    cylinder.moveTo(4, 9);
    cylinder.lineTo(4, 19);
    // Qt angles run counterclockwise, so a 180° sweep starting at 180° passes the bottom and gives
    // the rounded base from (4, 19) to (20, 19).
    cylinder.arcTo(QRectF(4, 16, 16, 6), 180, 180);
    cylinder.lineTo(20, 9);
    cylinder.closeSubpath();
    p.drawPath(cylinder);
    p.setBrush(body.lighter(140));
    p.drawEllipse(QRectF(4, 6, 16, 6));

    // Drawn last, over the lid: the shaft is 10 .. 14 wide from y 0.5 to 5, the head 7 .. 17 wide,
    // and the tip is at y 10.5.
    drawDownArrow(p, {0.5, 5, 10.5, 2, 5});
}

void drawDownload(QPainter& p)
{
    p.setPen(QPen(kOutline, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath tray;
    tray.moveTo(3, 15);
    tray.lineTo(3, 21);
    tray.lineTo(21, 21);
    tray.lineTo(21, 15);
    p.drawPath(tray);

    drawDownArrow(p, {2, 10, 18, 2.5, 7});
}

// The list's marks: three shapes as well as three colours, told apart at a glance and by those
// who do not tell colours apart.
void drawLoaded(QPainter& p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    p.drawEllipse(QRectF(1, 1, 22, 22));
    p.setPen(QPen(Qt::white, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({QPointF(6.5, 12.5), QPointF(10.5, 16.5), QPointF(17.5, 8)}));
}

void drawSkipped(QPainter& p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x6c, 0x8a, 0xa6));
    p.drawEllipse(QRectF(1, 1, 22, 22));
    p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(7, 9.5), QPointF(17, 9.5));
    p.drawLine(QPointF(7, 14.5), QPointF(17, 14.5));
}

void drawStayed(QPainter& p)
{
    p.setPen(QPen(QColor(0x9a, 0x5b, 0x00), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(0xf5, 0xa6, 0x23));
    p.drawPolygon(QPolygonF({QPointF(12, 1.5), QPointF(23, 22), QPointF(1, 22)}));
    p.setPen(QPen(Qt::black, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(12, 8.5), QPointF(12, 14.5));
    // A point drawn with a 3-wide round-cap pen shows as a dot below the bar.
    p.drawPoint(QPointF(12, 18.5));
}

QPixmap drawnPixmap(IconPicture picture, int size, qreal ratio)
{
    // The size is in device pixels: size 16 at ratio 1.5 makes 24 × 24 pixels, and
    // setDevicePixelRatio makes it paint at 16 logical units.
    QPixmap pixmap(qRound(size * ratio), qRound(size * ratio));
    pixmap.fill(Qt::transparent);
    pixmap.setDevicePixelRatio(ratio);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Painter units are logical, so only size / 24 is applied: 16 / 24 shrinks the canvas to two
    // thirds.
    p.scale(size / 24.0, size / 24.0);
    switch (picture) {
    case IconPicture::Search:
        drawSearch(p);
        break;
    case IconPicture::Sort:
        drawSort(p);
        break;
    case IconPicture::Copy:
        drawCopy(p);
        break;
    case IconPicture::Import:
        drawImport(p);
        break;
    case IconPicture::Download:
        drawDownload(p);
        break;
    case IconPicture::Loaded:
        drawLoaded(p);
        break;
    case IconPicture::Skipped:
        drawSkipped(p);
        break;
    case IconPicture::Stayed:
        drawStayed(p);
        break;
    }
    return pixmap;
}

} // namespace

QIcon drawnIcon(IconPicture picture, int size)
{
    QIcon icon;
    for (const qreal ratio : {1.0, 1.5, 2.0})
        icon.addPixmap(drawnPixmap(picture, size, ratio));
    return icon;
}

} // namespace eschf
