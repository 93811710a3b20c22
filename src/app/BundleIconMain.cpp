// nuvaro-bundle-icon SVG RESOURCES: draws the application's icon into the
// bundle's Resources folder as AppIcon.icns (the ten images a dock app's
// icon has too) and AppIcon.png (512 pixels, for desktop entries). Run by
// the build.
#include "platform/Files.h"
#include "platform/IcnsWriter.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: nuvaro-bundle-icon SVG RESOURCES\n");
        return 2;
    }
    QImageReader reader(args.at(1));
    reader.setScaledSize(QSize(1024, 1024));
    const QImage icon = reader.read();
    if (icon.isNull()) {
        std::fprintf(stderr, "nuvaro-bundle-icon: cannot draw %s: %s\n", qPrintable(args.at(1)),
                     qPrintable(reader.errorString()));
        return 1;
    }
    const auto icns = nuvaro::platform::IcnsWriter::encode(icon);
    QByteArray png;
    QBuffer buffer(&png);
    if (!icns || !buffer.open(QIODevice::WriteOnly)
        || !icon.scaled(512, 512, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(&buffer, "PNG")) {
        std::fprintf(stderr, "nuvaro-bundle-icon: cannot encode the icon\n");
        return 1;
    }
    const QString folder = args.at(2);
    if (!nuvaro::platform::Files::writeAtomically(folder + QStringLiteral("/AppIcon.icns"), *icns)
        || !nuvaro::platform::Files::writeAtomically(folder + QStringLiteral("/AppIcon.png"), png)) {
        std::fprintf(stderr, "nuvaro-bundle-icon: cannot write into %s\n", qPrintable(folder));
        return 1;
    }
    return 0;
}
