/**
 * Draws the desktop program's built-in images and the picture of unknown callers. Run it
 * once after changing a drawing and commit the results; the build only embeds the files.
 *
 *   g++ -std=c++20 -fPIC scripts/draw-images.cpp -o /tmp/draw-images \
 *       $(pkg-config --cflags --libs Qt6Gui) && QT_QPA_PLATFORM=offscreen /tmp/draw-images .
 */
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>

namespace {

/** A telephone handset in a square of side s, drawn from its top-left corner. */
QPainterPath handset(qreal s)
{
    QPainterPath p;
    const qreal w = s * 0.22; // thickness of the grip
    // The ear piece at the top left, the mouth piece at the bottom right, joined by an arc.
    p.moveTo(s * 0.10, s * 0.18);
    p.cubicTo(s * 0.18, s * 0.08, s * 0.30, s * 0.10, s * 0.36, s * 0.18);
    p.lineTo(s * 0.42, s * 0.30);
    p.cubicTo(s * 0.44, s * 0.36, s * 0.40, s * 0.40, s * 0.34, s * 0.42);
    p.cubicTo(s * 0.40, s * 0.55, s * 0.46, s * 0.61, s * 0.58, s * 0.66);
    p.cubicTo(s * 0.60, s * 0.60, s * 0.64, s * 0.56, s * 0.70, s * 0.58);
    p.lineTo(s * 0.82, s * 0.64);
    p.cubicTo(s * 0.90, s * 0.70, s * 0.92, s * 0.82, s * 0.82, s * 0.90);
    p.cubicTo(s * 0.70, s * 0.98, s * 0.50, s * 0.96, s * 0.32, s * 0.80);
    p.cubicTo(s * 0.14, s * 0.64, s * 0.02, s * 0.42, s * 0.10, s * 0.18);
    Q_UNUSED(w)
    return p;
}

void drawWaves(QPainter& g, qreal s, const QColor& color, qreal width)
{
    g.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
    g.setBrush(Qt::NoBrush);
    for (int i = 0; i < 3; ++i) {
        const qreal r = s * (0.16 + 0.12 * i);
        const QRectF box(s * 0.60 - r, s * 0.38 - r, 2 * r, 2 * r);
        g.drawArc(box, 5 * 16, 80 * 16);
    }
}

/** The round badge of the tray and the window: handset on a coloured disc. */
QImage badge(int size, const QColor& disc, bool alert)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter g(&img);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(disc.darker(140), size / 24.0));
    g.setBrush(disc);
    g.drawEllipse(QRectF(size * 0.03, size * 0.03, size * 0.94, size * 0.94));
    g.save();
    g.translate(size * 0.16, size * 0.18);
    g.setPen(Qt::NoPen);
    g.setBrush(Qt::white);
    g.drawPath(handset(size * 0.62));
    g.restore();
    if (alert) {
        // An exclamation mark at the upper right: the line needs attention.
        g.setPen(Qt::NoPen);
        g.setBrush(QColor(255, 236, 64));
        g.drawEllipse(QRectF(size * 0.56, size * 0.04, size * 0.40, size * 0.40));
        g.setBrush(QColor(120, 20, 20));
        g.drawRoundedRect(QRectF(size * 0.725, size * 0.09, size * 0.07, size * 0.20), 1, 1);
        g.drawEllipse(QRectF(size * 0.725, size * 0.32, size * 0.07, size * 0.07));
    } else {
        drawWaves(g, size * 0.92, QColor(255, 255, 255, 220), size / 16.0);
    }
    return img;
}

/** The picture shown until the first caller: handset and ring waves on a soft gradient. */
QImage initialPicture()
{
    const int s = 100;
    QImage img(s, s, QImage::Format_RGB32);
    QPainter g(&img);
    g.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, s);
    sky.setColorAt(0, QColor(226, 238, 250));
    sky.setColorAt(1, QColor(176, 202, 232));
    g.fillRect(img.rect(), sky);
    g.save();
    g.translate(14, 22);
    g.setPen(QPen(QColor(20, 60, 110), 1.5));
    g.setBrush(QColor(38, 98, 170));
    g.drawPath(handset(64));
    g.restore();
    g.translate(22, 4);
    drawWaves(g, 72, QColor(38, 98, 170), 4);
    return img;
}

/** Default.bmp: a neutral silhouette with a question mark, for callers not in the list. */
QImage unknownCaller()
{
    const int s = 200;
    QImage img(s, s, QImage::Format_RGB32);
    QPainter g(&img);
    g.setRenderHint(QPainter::Antialiasing);
    QRadialGradient back(s * 0.5, s * 0.35, s * 0.8);
    back.setColorAt(0, QColor(238, 240, 244));
    back.setColorAt(1, QColor(188, 194, 204));
    g.fillRect(img.rect(), back);
    const QColor body(112, 122, 138);
    g.setPen(Qt::NoPen);
    g.setBrush(body);
    g.drawEllipse(QRectF(s * 0.32, s * 0.14, s * 0.36, s * 0.40)); // head
    QPainterPath shoulders;
    shoulders.moveTo(s * 0.08, s);
    shoulders.cubicTo(s * 0.10, s * 0.68, s * 0.30, s * 0.58, s * 0.50, s * 0.58);
    shoulders.cubicTo(s * 0.70, s * 0.58, s * 0.90, s * 0.68, s * 0.92, s);
    shoulders.closeSubpath();
    g.drawPath(shoulders);
    QFont f;
    f.setFamily(QStringLiteral("DejaVu Sans"));
    f.setBold(true);
    f.setPixelSize(s * 0.26);
    g.setFont(f);
    g.setPen(QColor(238, 240, 244));
    g.drawText(QRectF(s * 0.32, s * 0.16, s * 0.36, s * 0.38), Qt::AlignCenter,
               QStringLiteral("?"));
    return img;
}

/** The picture of the demo's stored caller: a friendly drawn portrait. */
QImage demoCaller()
{
    const int s = 200;
    QImage img(s, s, QImage::Format_RGB32);
    QPainter g(&img);
    g.setRenderHint(QPainter::Antialiasing);
    QLinearGradient back(0, 0, s, s);
    back.setColorAt(0, QColor(255, 214, 165));
    back.setColorAt(1, QColor(246, 150, 121));
    g.fillRect(img.rect(), back);
    g.setPen(Qt::NoPen);
    g.setBrush(QColor(92, 52, 30)); // hair, behind the face
    g.drawEllipse(QRectF(s * 0.26, s * 0.10, s * 0.48, s * 0.56));
    g.drawRect(QRectF(s * 0.26, s * 0.36, s * 0.48, s * 0.30));
    QPainterPath shoulders;
    shoulders.moveTo(s * 0.06, s);
    shoulders.cubicTo(s * 0.10, s * 0.72, s * 0.30, s * 0.64, s * 0.50, s * 0.64);
    shoulders.cubicTo(s * 0.70, s * 0.64, s * 0.90, s * 0.72, s * 0.94, s);
    shoulders.closeSubpath();
    g.setBrush(QColor(46, 110, 160));
    g.drawPath(shoulders);
    g.setBrush(QColor(240, 200, 170));
    g.drawRect(QRectF(s * 0.44, s * 0.52, s * 0.12, s * 0.14));    // neck
    g.drawEllipse(QRectF(s * 0.32, s * 0.18, s * 0.36, s * 0.42)); // face
    g.setBrush(QColor(92, 52, 30));
    g.drawChord(QRectF(s * 0.30, s * 0.12, s * 0.40, s * 0.26), 0, 180 * 16); // fringe
    g.setBrush(QColor(40, 40, 50));
    g.drawEllipse(QRectF(s * 0.41, s * 0.34, s * 0.04, s * 0.05));
    g.drawEllipse(QRectF(s * 0.55, s * 0.34, s * 0.04, s * 0.05));
    g.setPen(QPen(QColor(170, 60, 60), s * 0.018, Qt::SolidLine, Qt::RoundCap));
    g.setBrush(Qt::NoBrush);
    g.drawArc(QRectF(s * 0.42, s * 0.40, s * 0.16, s * 0.10), 200 * 16, 140 * 16); // smile
    return img;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QString root = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    const QString images = root + QStringLiteral("/src/core/widgets/images/");
    bool ok = badge(64, QColor(38, 98, 170), false).save(images + QStringLiteral("window.png"));
    ok &= badge(32, QColor(38, 98, 170), false).save(images + QStringLiteral("tray-normal.png"));
    ok &= badge(32, QColor(196, 48, 40), true).save(images + QStringLiteral("tray-alert.png"));
    ok &= initialPicture().save(images + QStringLiteral("initial.png"));
    ok &= unknownCaller()
              .convertToFormat(QImage::Format_RGB888)
              .save(root + QStringLiteral("/data/Default.bmp"), "BMP");
    ok &= demoCaller()
              .convertToFormat(QImage::Format_RGB888)
              .save(root + QStringLiteral("/scripts/demo-caller.bmp"), "BMP");
    return ok ? 0 : 1;
}
