// Rewrites one file over and over through AtomicFile until it is killed.
// Each round fills the whole file with one letter, so a torn write would show
// as a file of mixed letters or the wrong size.
#include "platform/AtomicFile.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    const QString path = args.at(1);
    const qsizetype size = args.at(2).toLongLong();
    std::puts("started");
    std::fflush(stdout);
    for (int round = 0;; ++round) {
        const QByteArray bytes(size, char('a' + round % 26));
        if (!AtomicFile::write(path, bytes))
            return 1;
    }
}
