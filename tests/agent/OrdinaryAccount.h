#pragma once
// Walls tests run again as an ordinary account: the user-namespace path of
// the walls differs from root's.

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <cstdio>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <unistd.h>

// Re-runs this test program's `functions` as an ordinary account (uid 65534)
// when it runs as root and that account can start it; false with a reason
// when it cannot (the caller skips), true once it ran: `output` then holds
// what it printed and `passed` whether it passed.
inline bool runAsOrdinaryAccount(const QStringList &functions, QByteArray *output, bool *passed, QString *reason)
{
    // The rerun is a ctest entry of its own (<test>_ordinary), so that
    // neither run nears its time-out on a busy machine.
    if (!qEnvironmentVariableIsSet("PELLUMBRA_WALLS_ORDINARY")) {
        *reason = QStringLiteral("Run as its own test (PELLUMBRA_WALLS_ORDINARY=1).");
        return false;
    }
    if (::geteuid() != 0) {
        *reason = QStringLiteral("Already an ordinary account.");
        return false;
    }
    if (qEnvironmentVariableIsSet("PELLUMBRA_WALLS_AS_NOBODY") || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
        *reason = QStringLiteral("No way to become an ordinary account here.");
        return false;
    }
    QProcess self;
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    environment.insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent"));
    environment.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
    environment.insert(QStringLiteral("TERM"), QStringLiteral("xterm"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("PELLUMBRA_WALLS_AS_NOBODY"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_MEDIA_BACKEND"), QStringLiteral("ffmpeg"));
    // Each function of the rerun may take as long as its entry allows.
    if (qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
        environment.insert(QStringLiteral("QTEST_FUNCTION_TIMEOUT"), qEnvironmentVariable("QTEST_FUNCTION_TIMEOUT"));
    self.setProcessEnvironment(environment);
    self.setWorkingDirectory(QStringLiteral("/tmp"));
    self.setProcessChannelMode(QProcess::MergedChannels);
    self.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                                      QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath()}
                                              + functions);
    if (!self.waitForFinished(1800000)) {
        self.kill();
        self.waitForFinished();
    }
    *output = self.readAll();
    if (self.exitCode() == 126 || self.exitCode() == 127 || output->contains("Permission denied")) {
        *reason = QStringLiteral("The ordinary account cannot start this program here.");
        return false;
    }
    *passed = self.exitStatus() == QProcess::NormalExit && self.exitCode() == 0;
    // A failure's message is cut short by QtTest: the whole rerun goes to
    // the log, where its failing rows can be read.
    if (!*passed)
        std::fwrite(output->constData(), 1, size_t(output->size()), stderr);
    return true;
}
