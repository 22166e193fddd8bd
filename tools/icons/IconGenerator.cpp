// Draws the application icon, the two camera-projection toolbar icons and the layers panel's icons.
//
//   tsln_icon_generator <resources/icons folder>
//
// Not run by the build: run it by hand after changing a drawing and commit the images it writes.

#include "LayerPanelIcons.h"

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cstdio>

namespace {

const QColor kAccent(0xff, 0x99, 0x33);
const QColor kAccentStrong(0xcc, 0x6e, 0x1a);
const QColor kLight(0xd0, 0xd0, 0xd0);
const QColor kDark(0x1e, 0x1e, 0x1e);

QImage blank(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A rounded dark tile with a faceted gem: three rhombi of a cube in accent shades, with a brush
// stroke across the front face.
QImage appIcon()
{
    const int s = 256;
    QImage image = blank(s);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kDark);
    p.drawRoundedRect(QRectF(8, 8, s - 16, s - 16), 40, 40);

    const QPointF top(128, 40), left(52, 84), right(204, 84), centre(128, 128), bottomLeft(52, 172),
        bottomRight(204, 172), bottom(128, 216);
    p.setBrush(kAccent);
    p.drawPolygon(QPolygonF({top, right, centre, left}));
    p.setBrush(kAccentStrong);
    p.drawPolygon(QPolygonF({left, centre, bottom, bottomLeft}));
    p.setBrush(QColor(0x8a, 0x4a, 0x12));
    p.drawPolygon(QPolygonF({centre, right, bottomRight, bottom}));

    QPainterPath stroke;
    stroke.moveTo(70, 150);
    stroke.cubicTo(95, 120, 110, 185, 122, 160);
    QPen pen(kLight, 10, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(stroke);
    return image;
}

// A wire box seen in perspective (far face smaller) or orthographically (faces equal).
QImage viewIcon(bool perspective)
{
    const int s = 32;
    QImage image = blank(s);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kLight, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QRectF front(4, 10, 18, 18);
    const QRectF back = perspective ? QRectF(15, 5, 11, 11) : QRectF(10, 4, 18, 18);
    p.drawRect(back);
    p.drawLine(front.topLeft(), back.topLeft());
    p.drawLine(front.topRight(), back.topRight());
    p.drawLine(front.bottomRight(), back.bottomRight());
    p.drawLine(front.bottomLeft(), back.bottomLeft());
    p.setPen(QPen(kAccent, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(0xff, 0x99, 0x33, 60));
    p.drawRect(front);
    return image;
}

} // namespace

bool saveIcon(const QImage& image, const QDir& dir, const char* name)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: tsln_icon_generator <resources/icons folder>\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    const bool ok = saveIcon(appIcon(), dir, "app_icon.png") && saveIcon(viewIcon(true), dir, "perspective_view.png") &&
                    saveIcon(viewIcon(false), dir, "ortho_view.png") && saveLayerPanelIcons(dir);
    return ok ? 0 : 1;
}
