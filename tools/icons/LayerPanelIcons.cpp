// The layers panel's toolbar and row icons: 32 x 32 line drawings in the theme's light grey with the
// accent colour, on a transparent ground with a margin (the panel crops icons to their visible
// pixels).
#include "LayerPanelIcons.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <utility>

namespace {

// Paints each icon into its own transparent 32 x 32 canvas and writes the results as PNG files
// into a folder. The drawing functions share the Canvas helper: constructing one opens a painter
// on a cleared image, pen() switches the line colour, and done() closes the painter and hands back
// the picture. Paint order matters, since later shapes cover earlier ones. saveLayerPanelIcons
// pairs the pictures with file names and passes them to saveIcon, stopping at the first one that
// cannot be written.
const QColor kAccent(0xff, 0x99, 0x33);
const QColor kLight(0xd0, 0xd0, 0xd0);
const QColor kDim(0x8a, 0x8a, 0x8a);
const QColor kDark(0x1a, 0x1a, 0x1a);
constexpr int kSize = 32;

// The image is declared before the painter, so on destruction the painter goes first and does not
// outlive the surface it draws on.
struct Canvas
{
    QImage image{kSize, kSize, QImage::Format_ARGB32_Premultiplied};
    QPainter p;

    Canvas()
    {
        image.fill(Qt::transparent);
        p.begin(&image);
        p.setRenderHint(QPainter::Antialiasing);
    }
    // Changes the pen alone; a brush set earlier stays in force, so a shape drawn after a pen
    // change is still filled with the previous brush.
    void pen(const QColor& colour, double width = 2.0)
    {
        p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    }
    QImage done()
    {
        // The painter has to be closed before the image leaves, so that the picture is complete
        // and no longer being painted on.
        p.end();
        return image;
    }
};

// A layer sheet seen at a slant, the shape every layer icon starts from.
QPolygonF sheet(double top)
{
    // The lower edge sits 10 below the upper and is shifted 6 to the left: sheet(17) spans y 17 to
    // 27. A 2 wide pen adds 1 on either side.
    return QPolygonF({QPointF(10, top), QPointF(28, top), QPointF(22, top + 10), QPointF(4, top + 10)});
}

QImage paintLayer()
{
    Canvas c;
    c.pen(kDim);
    // Drawn first and without a brush, so the filled sheet painted next hides the part it overlaps
    // and appears to lie on top.
    c.p.drawPolygon(sheet(17));
    c.pen(kLight);
    c.p.setBrush(QColor(0x3a, 0x3a, 0x3a));
    c.p.drawPolygon(sheet(11));
    // A brush laying a stroke on the top sheet.
    c.pen(kAccent, 2.5);
    c.p.drawLine(QPointF(19, 3), QPointF(14, 12));
    c.p.setBrush(kAccent);
    c.p.drawEllipse(QPointF(13.5, 13.5), 2.0, 1.5);
    return c.done();
}

QImage fillLayer()
{
    Canvas c;
    c.pen(kDim);
    c.p.drawPolygon(sheet(17));
    c.pen(kLight);
    c.p.setBrush(kAccent);
    c.p.drawPolygon(sheet(8));
    return c.done();
}

QImage folder()
{
    Canvas c;
    c.pen(kAccent);
    c.p.setBrush(QColor(0xff, 0x99, 0x33, 70));
    QPainterPath path;
    path.moveTo(4, 9);
    path.lineTo(12, 9);
    path.lineTo(15, 12);
    path.lineTo(28, 12);
    path.lineTo(28, 25);
    path.lineTo(4, 25);
    path.closeSubpath();
    c.p.drawPath(path);
    return c.done();
}

// A square mask with a disc cut into it: dark ground for black, light ground for white.
QImage mask(bool black)
{
    Canvas c;
    c.pen(kLight);
    c.p.setBrush(black ? kDark : kLight);
    c.p.drawRoundedRect(QRectF(5, 5, 22, 22), 3, 3);
    // The outline pen is dropped so that the disc keeps its exact radius of 6.
    c.p.setPen(Qt::NoPen);
    c.p.setBrush(black ? kLight : kDark);
    c.p.drawEllipse(QPointF(16, 16), 6, 6);
    return c.done();
}

QImage duplicate()
{
    Canvas c;
    c.pen(kDim);
    c.p.drawRoundedRect(QRectF(4, 4, 16, 16), 2, 2);
    c.pen(kLight);
    c.p.setBrush(QColor(0x3a, 0x3a, 0x3a));
    c.p.drawRoundedRect(QRectF(12, 12, 16, 16), 2, 2);
    c.pen(kAccent);
    c.p.drawLine(QPointF(20, 16), QPointF(20, 24));
    c.p.drawLine(QPointF(16, 20), QPointF(24, 20));
    return c.done();
}

QImage mergeDown()
{
    Canvas c;
    c.pen(kLight);
    c.p.drawPolygon(sheet(19));
    c.pen(kAccent, 2.5);
    c.p.drawLine(QPointF(16, 3), QPointF(16, 15));
    c.p.drawPolyline(QPolygonF({QPointF(11, 10), QPointF(16, 15), QPointF(21, 10)}));
    return c.done();
}

QImage reorder(bool up)
{
    Canvas c;
    c.pen(kLight, 2.5);
    // Mirrored about y = 16: the up arrow has its tip at 5 and wings at 13, the down arrow 27 and
    // 19.
    const double tip = up ? 5 : 27;
    const double tail = up ? 27 : 5;
    const double wing = up ? 13 : 19;
    c.p.drawLine(QPointF(16, tip), QPointF(16, tail));
    c.p.drawPolyline(QPolygonF({QPointF(8, wing), QPointF(16, tip), QPointF(24, wing)}));
    return c.done();
}

QImage trash()
{
    Canvas c;
    c.pen(kLight);
    c.p.drawLine(QPointF(6, 9), QPointF(26, 9));
    c.p.drawPolyline(QPolygonF({QPointF(13, 9), QPointF(13, 5), QPointF(19, 5), QPointF(19, 9)}));
    c.p.drawPolygon(QPolygonF({QPointF(8, 9), QPointF(24, 9), QPointF(22, 28), QPointF(10, 28)}));
    c.pen(kAccent, 1.5);
    for (double x : {13.0, 16.0, 19.0})
        c.p.drawLine(QPointF(x, 13), QPointF(x, 24));
    return c.done();
}

QImage eye(bool open)
{
    Canvas c;
    QPainterPath lids;
    lids.moveTo(3, 16);
    lids.quadTo(16, 3, 29, 16);
    lids.quadTo(16, 29, 3, 16);
    if (open) {
        c.pen(kLight);
        c.p.drawPath(lids);
        c.p.setPen(Qt::NoPen);
        c.p.setBrush(kLight);
        c.p.drawEllipse(QPointF(16, 16), 5, 5);
        c.p.setBrush(kDark);
        c.p.drawEllipse(QPointF(16, 16), 2, 2);
    } else {
        // A closed lid with its lashes, struck through.
        c.pen(kDim);
        QPainterPath lid;
        lid.moveTo(3, 14);
        lid.quadTo(16, 26, 29, 14);
        c.p.drawPath(lid);
        // Outer lashes lean away from the middle by 0.3 of their distance: the one at x = 9 ends
        // at 6.9, the one at 16 stays upright.
        for (double x : {9.0, 16.0, 23.0})
            c.p.drawLine(QPointF(x, x == 16.0 ? 20.0 : 18.5), QPointF(x + (x - 16.0) * 0.3, 25));
        c.pen(kDim, 2.0);
        c.p.drawLine(QPointF(5, 27), QPointF(27, 5));
    }
    return c.done();
}

} // namespace

bool saveLayerPanelIcons(const QDir& dir)
{
    // The whole table is drawn before the first file is written. The names must match what the
    // icons are loaded by.
    const std::pair<QImage, const char*> icons[] = {
        {paintLayer(), "paint_layer_toolbar.png"},
        {fillLayer(), "fill_layer_toolbar.png"},
        {folder(), "folder_toolbar.png"},
        {mask(true), "black_mask_toolbar.png"},
        {mask(false), "white_mask_toolbar.png"},
        {duplicate(), "duplicate_toolbar.png"},
        {mergeDown(), "merge_down_toolbar.png"},
        {reorder(true), "reorder_UP_toolbar.png"},
        {reorder(false), "reorder_DOWN_toolbar.png"},
        {trash(), "delete_toolbar.png"},
        {eye(true), "EYE_ON.png"},
        {eye(false), "EYE_OFF.png"},
    };
    // A failure ends the loop, and icons written before it stay in the folder.
    for (const auto& [image, name] : icons) {
        if (!saveIcon(image, dir, name))
            return false;
    }
    return true;
}
