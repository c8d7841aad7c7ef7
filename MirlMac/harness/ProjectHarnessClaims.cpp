// Claims on the board: a claim block written into RELAY.md, or a parent
// board's own script run for the claimer.
#include "harness/HarnessFiles.h"
#include "harness/ProjectHarness.h"
#include "harness/ProjectHarnessPrivate.h"
#include "platform/AppGit.h"
#include "platform/AtomicFile.h"
#include "platform/Encoding.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QUuid>

using namespace HarnessFiles;

namespace ProjectHarness {

using namespace detail;

namespace {

constexpr double kScriptTimeout = 60;
// The lane identity named in the commit trailer the board script writes.
const QString kTrailer = QStringLiteral("Co-Authored-By: Pellumbra Mac <lanes@pellumbra.app>");

QString refused(const QString &reason)
{
    return QStringLiteral("REFUSED: ") + reason;
}

QString quotedPaths(const QStringList &paths)
{
    QStringList quoted;
    for (const QString &path : paths)
        quoted.append(QLatin1Char('`') + path + QLatin1Char('`'));
    return quoted.join(QLatin1Char('\n'));
}

QString insertLocalClaim(const HarnessBoard &board, const QString &who, const QStringList &paths, bool created)
{
    if (!exists(board.relayURL))
        return refused(QStringLiteral("the board file is missing."));
    if (!confine(board.relayRoot, board.relayURL))
        return outsideRefusal(QStringLiteral("RELAY.md"));
    const std::optional<QString> text = readConfined(board.relayRoot, board.relayURL);
    if (!text)
        return refused(QStringLiteral("could not read the board."));
    const QStringList lines{
        QStringLiteral("## ") + stampNow() + QStringLiteral(" \u00B7 ") + who + QStringLiteral(" \u2192 all watches: ")
            + who,
        QString(),
        QStringLiteral("Status: \U0001F535 open"),
        QString(),
        QStringLiteral("Holding:"),
        quotedPaths(paths),
        QString(),
        QStringLiteral("---"),
    };
    const QString block = QLatin1Char('\n') + lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    QString updated = *text;
    const qsizetype marker = updated.indexOf(entryMarker);
    if (marker >= 0)
        updated.insert(marker + entryMarker.size(), block);
    else
        updated = block + QLatin1Char('\n') + updated;
    const WriteResult written = writeConfined(board.relayRoot, board.relayURL, updated.toUtf8());
    if (written.kind == WriteResult::Kind::outside)
        return outsideRefusal(QStringLiteral("RELAY.md"));
    if (!written.ok())
        return refused(written.error);
    return (created ? QStringLiteral("Created the board. ") : QString()) + QStringLiteral("Claimed on ")
           + board.relayURL + QStringLiteral(". Not a git commit. The project file is the board.");
}

// A claim through a parent board's script.
struct ScriptClaim
{
    QString script;
    QString repoRoot;
    QString who;
    QStringList paths;
};

// What is decided before any process runs: a final reply, or the script to run.
struct ClaimPlan
{
    QString reply;
    std::optional<ScriptClaim> script;
};

ClaimPlan plan(const QString &projectRoot, const QString &who, const QStringList &paths)
{
    const HarnessBoard board = resolve(projectRoot);
    if (board.foundParentBoard) {
        if (board.crewScript)
            return ClaimPlan{QString(), ScriptClaim{*board.crewScript, board.relayRoot, who, paths}};
        return ClaimPlan{insertLocalClaim(board, who, paths, false), std::nullopt};
    }
    // An own board, or none yet: the board file is written here directly,
    // even when a script sits beside it.
    const bool existed = exists(board.relayURL);
    if (!existed) {
        copyTemplate(QStringLiteral("RELAY.md"), board.relayURL, board.projectRoot);
        if (!exists(board.relayURL))
            return ClaimPlan{refused(QStringLiteral("could not create the board.")), std::nullopt};
    }
    seedMissing(board.projectRoot);
    return ClaimPlan{insertLocalClaim(resolve(board.projectRoot), who, paths, !existed), std::nullopt};
}

// The files around one run of the board script: the claim body in the
// temporary folder, and ".git/crew-session" holding the claimer's name while
// the script runs. Both are put back when this object goes away.
class ScriptSession
{
public:
    explicit ScriptSession(const ScriptClaim &claim) : m_claim(claim)
    {
        m_body = QDir(QDir::tempPath()).filePath(QStringLiteral("plm-claim-") + Encoding::uuidText(QUuid::createUuid())
                                                 + QStringLiteral(".md"));
        const QString body = QStringLiteral("Holding:\n") + quotedPaths(claim.paths);
        if (!AtomicFile::write(m_body, body.toUtf8())) {
            refusal = refused(QStringLiteral("could not write the claim body."));
            return;
        }
        markSession();
    }

    ~ScriptSession()
    {
        restoreMarker();
        QFile::remove(m_body);
    }

    ScriptSession(const ScriptSession &) = delete;
    ScriptSession &operator=(const ScriptSession &) = delete;

    std::optional<QString> refusal;

    ChildCall call() const
    {
        // The script commits to the board with git: nothing a command
        // planted in the repository's settings runs with it.
        QProcessEnvironment environment =
            AppGit::childEnvironment(QProcessEnvironment::systemEnvironment(), m_claim.repoRoot);
        environment.insert(QStringLiteral("CREW_SESSION"), m_claim.who);
        return ChildCall{QStringLiteral("/usr/bin/env"),
                         {QStringLiteral("node"), m_claim.script, QStringLiteral("claim"), QStringLiteral("--who"),
                          m_claim.who, QStringLiteral("--to"), QStringLiteral("all watches"), QStringLiteral("--title"),
                          m_claim.who, QStringLiteral("--status"), QStringLiteral("open"),
                          QStringLiteral("--body-file"), m_body, QStringLiteral("--message"),
                          m_claim.who + QStringLiteral(": claim"), QStringLiteral("--trailer"), kTrailer},
                         m_claim.repoRoot,
                         environment,
                         kScriptTimeout};
    }

    QString reply(const ChildRun &run) const
    {
        if (!run.started)
            return refused(run.startError);
        if (run.succeeded())
            return QStringLiteral("Claimed on the existing board at ") + m_claim.repoRoot + QStringLiteral("/RELAY.md.");
        const QString said = (decoded(run.errorOutput) + QLatin1Char('\n') + decoded(run.output)).trimmed();
        if (!said.isEmpty())
            return refused(said);
        if (!run.exited)
            return refused(QStringLiteral("relay-entry did not exit after the time-out."));
        return refused(QStringLiteral("relay-entry exited ") + QString::number(run.status));
    }

private:
    static QString decoded(const QByteArray &bytes)
    {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
        const QString text = decoder.decode(bytes);
        return decoder.hasError() ? QString() : text;
    }

    void markSession()
    {
        // Only a ".git" folder of the board's own is marked: the marker is
        // never written through a link that leads out of the board's folder,
        // and no ".git" folder is made where there is none.
        const std::optional<QString> marker =
            confine(m_claim.repoRoot, child(m_claim.repoRoot, QStringLiteral(".git/crew-session")));
        if (!marker || !isFolder(parentOf(*marker)))
            return;
        m_marker = marker;
        m_markerExisted = entryExists(*marker);
        m_markerText = readConfined(m_claim.repoRoot, *marker);
        writeConfined(m_claim.repoRoot, *marker, m_claim.who.toUtf8());
    }

    void restoreMarker()
    {
        if (!m_marker)
            return;
        if (!m_markerExisted)
            QFile::remove(*m_marker);
        else if (m_markerText)
            writeConfined(m_claim.repoRoot, *m_marker, m_markerText->toUtf8());
    }

    ScriptClaim m_claim;
    QString m_body;
    std::optional<QString> m_marker;
    bool m_markerExisted = false;
    std::optional<QString> m_markerText;
};

} // namespace

QString claim(const QString &projectRoot, const QString &who, const QStringList &paths)
{
    const ClaimPlan planned = plan(projectRoot, who, paths);
    if (!planned.script)
        return planned.reply;
    const ScriptSession session(*planned.script);
    if (session.refusal)
        return *session.refusal;
    return session.reply(runChild(session.call()));
}

QCoro::Task<QString> claimAsync(QString projectRoot, QString who, QStringList paths)
{
    const ClaimPlan planned = plan(projectRoot, who, paths);
    if (!planned.script)
        co_return planned.reply;
    const ScriptSession session(*planned.script);
    if (session.refusal)
        co_return *session.refusal;
    const ChildRun run = co_await runChildAsync(session.call());
    co_return session.reply(run);
}

} // namespace ProjectHarness
