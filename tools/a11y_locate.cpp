// Finds a shown control of the running app by its accessible name, through
// the session's accessibility bus, and prints the screen point at its centre
// ("x y"), for `scripts/shot`'s name steps. Waits up to the given time for
// the control to show; exits 1 with every shown name when none matches.
//
//   a11y_locate [--wait MS] [--role N] NAME
#include "e2e/AccessibleTree.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser options;
    options.addOption({QStringLiteral("wait"), QStringLiteral("How long to look, in ms."), QStringLiteral("ms"),
                       QStringLiteral("3000")});
    options.addOption({QStringLiteral("role"), QStringLiteral("Only elements of this AT-SPI role."),
                       QStringLiteral("role"), QStringLiteral("0")});
    options.addPositionalArgument(QStringLiteral("name"), QStringLiteral("The accessible name."));
    options.process(app);
    if (options.positionalArguments().size() != 1) {
        std::fprintf(stderr, "usage: a11y_locate [--wait MS] [--role N] NAME\n");
        return 2;
    }
    const QString name = options.positionalArguments().constFirst();
    const uint role = options.value(QStringLiteral("role")).toUInt();

    AccessibleTree tree;
    QString error;
    if (!tree.connect(&error)) {
        std::fprintf(stderr, "a11y_locate: %s\n", qPrintable(error));
        return 1;
    }
    QElapsedTimer clock;
    clock.start();
    const qint64 limit = options.value(QStringLiteral("wait")).toLongLong();
    do {
        if (const auto element = tree.findNamed(name, role); element && !element->extents.isEmpty()) {
            const QPoint centre = element->extents.center();
            std::printf("%d %d\n", centre.x(), centre.y());
            return 0;
        }
        QThread::msleep(100);
    } while (clock.elapsed() < limit);
    std::fprintf(stderr, "a11y_locate: nothing shown is named \"%s\"; shown:\n%s", qPrintable(name),
                 qPrintable(tree.dump()));
    return 1;
}
