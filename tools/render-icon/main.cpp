// render-icon SVG OUTPUT-FOLDER SIZE...: writes OUTPUT-FOLDER/SIZExSIZE/apps/NAME.png for
// each size, NAME being the SVG's base name (the layout of an icon theme's folders).
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    // Fewer than three arguments leaves no size; usage errors exit 2, read and write failures 1.
    if (args.size() < 3) {
        std::fputs("Usage: render-icon SVG OUTPUT-FOLDER SIZE...\n", stderr);
        return 2;
    }
    QSvgRenderer svg(args.at(0));
    if (!svg.isValid()) {
        std::fprintf(stderr, "render-icon: cannot read %s\n", qPrintable(args.at(0)));
        return 1;
    }
    // Everything before the last dot: icons/app.name.svg gives "app.name".
    const QString name = QFileInfo(args.at(0)).completeBaseName();
    for (const QString& text : args.mid(2)) {
        bool ok = false;
        const int size = text.toInt(&ok);
        // A size outside 1..1024 stops the run; images already written for earlier sizes stay.
        if (!ok || size < 1 || size > 1024) {
            std::fprintf(stderr, "render-icon: not a size: %s\n", qPrintable(text));
            return 2;
        }
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialized pixels, so it is cleared to transparent first.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // The whole SVG is scaled into the painter's viewport, so every size shows the full
        // picture.
        svg.render(&painter);
        painter.end();
        // For folder out and size 48 this gives out/48x48/apps.
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(args.at(1)).arg(size);
        const QString file = folder + QLatin1Char('/') + name + QStringLiteral(".png");
        if (!QDir().mkpath(folder) || !image.save(file)) {
            std::fprintf(stderr, "render-icon: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
