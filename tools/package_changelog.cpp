// Writes the package's change log in Debian's format from the app's own
// release notes (the notes the settings window's Log tab shows): one entry
// for the package's version, listing each release's notes, newest first.
//
//   package_changelog <CHANGELOG.md> <package> <version> <maintainer> <out file>
//
// The entry is dated by SOURCE_DATE_EPOCH when it is set (a reproducible
// build), else by the time of the build.
#include "settings/Changelog.h"

#include <QDateTime>
#include <QLocale>
#include <QSaveFile>
#include <QTimeZone>
#include <cstdio>

namespace {

// Debian's change log wants lines of at most 80 characters.
constexpr int kLineWidth = 79;

// `text` folded at spaces into lines of at most kLineWidth characters, the
// first after `first`, the rest after `rest`.
QString folded(const QString &text, const QString &first, const QString &rest)
{
    QString out = first;
    qsizetype lineLength = first.size();
    bool lineEmpty = true;
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (!lineEmpty && lineLength + 1 + word.size() > kLineWidth) {
            out += QLatin1Char('\n') + rest;
            lineLength = rest.size();
            lineEmpty = true;
        }
        if (!lineEmpty) {
            out += QLatin1Char(' ');
            ++lineLength;
        }
        out += word;
        lineLength += word.size();
        lineEmpty = false;
    }
    return out + QLatin1Char('\n');
}

QDateTime buildTime()
{
    bool ok = false;
    const qint64 epoch = qEnvironmentVariable("SOURCE_DATE_EPOCH").toLongLong(&ok);
    return ok ? QDateTime::fromSecsSinceEpoch(epoch, QTimeZone::utc()) : QDateTime::currentDateTimeUtc();
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: package_changelog <CHANGELOG.md> <package> <version> <maintainer> <out file>\n");
        return 2;
    }
    const QList<ChangelogEntry> releases = Changelog::parse(Changelog::load(QString::fromLocal8Bit(argv[1])));
    if (releases.isEmpty()) {
        std::fprintf(stderr, "package_changelog: %s holds no release notes\n", argv[1]);
        return 1;
    }
    const QString package = QString::fromUtf8(argv[2]);
    const QString version = QString::fromUtf8(argv[3]);
    const QString maintainer = QString::fromUtf8(argv[4]);

    QString text = QStringLiteral("%1 (%2) stable; urgency=medium\n\n").arg(package, version);
    for (const ChangelogEntry &release : releases) {
        text += folded(release.title + QLatin1Char(':'), QStringLiteral("  * "), QStringLiteral("    "));
        for (const QString &note : release.bullets)
            text += folded(note, QStringLiteral("    - "), QStringLiteral("      "));
    }
    const QString date = QLocale::c().toString(buildTime(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss +0000"));
    text += QStringLiteral("\n -- %1  %2\n").arg(maintainer, date);

    QSaveFile out(QString::fromLocal8Bit(argv[5]));
    if (!out.open(QIODevice::WriteOnly) || out.write(text.toUtf8()) < 0 || !out.commit()) {
        std::fprintf(stderr, "package_changelog: cannot write %s: %s\n", argv[5], qPrintable(out.errorString()));
        return 1;
    }
    return 0;
}
