#include <QCoreApplication>
#include <QTextStream>

// The drive process. It serves the drive domains that the application
// registers; until the drive host lands it only says so.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nuvaro-drive"));
    QTextStream(stderr) << "nuvaro-drive: the drive host is not available in this build\n";
    return 1;
}
