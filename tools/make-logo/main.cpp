// Draws the brand mark, a stylised camera aperture in white on the brand's
// dark blue, and writes it as a square PNG. The program's logo picture,
// assets/images/kvirl_logo.png, is this drawing; to change the mark, change
// this file and run
//   cmake --build --preset default --target kvirl-make-logo
//   build/tools/make-logo/kvirl-make-logo assets/images/kvirl_logo.png
// then commit both.
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QStringList>

#include <cmath>
#include <cstdio>

namespace {

constexpr int s_side = 256;
constexpr QRgb s_brand = 0xFF0D3B66;
constexpr QRgb s_brandLight = 0xFF1D5C93;

QImage drawMark()
{
    QImage image(s_side, s_side, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(s_side / 2.0, s_side / 2.0);

    // The whole square is blue: the program shows the mark cut to a circle
    // or a rounded square, and nothing may show through at the corners.
    QRadialGradient glow(centre - QPointF(20, 26), s_side * 0.75);
    glow.setColorAt(0, QColor::fromRgba(s_brandLight));
    glow.setColorAt(1, QColor::fromRgba(s_brand));
    p.fillRect(image.rect(), glow);

    // The lens barrel.
    constexpr qreal ringRadius = 80;
    constexpr qreal ringWidth = 20;
    p.setPen(QPen(Qt::white, ringWidth));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, ringRadius, ringRadius);

    // Six blades around a hexagonal opening: each blade's inner edge runs
    // along one side of the opening and on until it meets the barrel.
    constexpr qreal opening = 32;
    constexpr qreal bladeWidth = 12;
    QPainterPath inside;
    inside.addEllipse(centre, ringRadius - ringWidth / 2 + 1, ringRadius - ringWidth / 2 + 1);
    p.setClipPath(inside);
    p.setPen(QPen(Qt::white, bladeWidth, Qt::SolidLine, Qt::SquareCap));
    for (int k = 0; k < 6; ++k) {
        const qreal a = (k * 60 - 90) * M_PI / 180;
        const qreal b = ((k + 1) * 60 - 90) * M_PI / 180;
        const QPointF from = centre + opening * QPointF(std::cos(a), std::sin(a));
        const QPointF to = centre + opening * QPointF(std::cos(b), std::sin(b));
        const QPointF along = (to - from) / opening; // the sides are as long as the radius
        const QPointF outward(along.y(), -along.x());
        const QPointF shift = outward * (bladeWidth / 2);
        p.drawLine(from + shift, to + shift + along * ringRadius * 2);
    }
    p.end();
    return image;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: kvirl-make-logo OUTPUT.png\n");
        return 2;
    }
    if (!drawMark().save(args.at(1), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(args.at(1)));
        return 1;
    }
    return 0;
}
