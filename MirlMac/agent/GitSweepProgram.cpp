// pellumbra-git-sweep: finishes one agent command's git walls for an app that
// died while the command ran.
//
//   pellumbra-git-sweep --record <record>
//
// The shell guard runs it once every process of the command has ended, when
// the app that started the command is gone: what stood in for git's absent
// control files, the repositories the command made and its private copies
// are dealt with at once, as the app would have, rather than at its next
// launch. Only a record in the app's own folder of them is taken.
#include "agent/GitClosure.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>

int main(int argc, char **argv)
{
    if (argc != 3 || std::strcmp(argv[1], "--record") != 0)
        return 2;
    QCoreApplication app(argc, argv);
    const QString record = QFile::decodeName(argv[2]);
    const QString folder = QFileInfo(GitClosure::recordFolder()).canonicalFilePath();
    const QFileInfo info(record);
    if (folder.isEmpty() || info.isSymLink() || !info.isFile() || info.absolutePath() != folder)
        return 2;
    GitClosure::sweepRecord(record);
    return 0;
}
