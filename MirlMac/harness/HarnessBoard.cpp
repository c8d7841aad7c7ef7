/*
 * Finds the RELAY.md that applies to a project folder by walking up through its parent folders,
 * and words the result as instructions. resolve looks at the disk afresh on each call and creates
 * nothing, so its answer holds only for that moment. The board's location then decides where
 * skills are read from and whether a crew script is set. promptBlock calls resolve and joins the
 * board's path, its reason and the skills folder with a fixed block of rules.
 */
#include "harness/HarnessBoard.h"

#include "harness/HarnessFiles.h"
#include "harness/ProjectHarness.h"
#include "platform/AppPaths.h"

using namespace HarnessFiles;

namespace ProjectHarness {

namespace {

const QString kBoardName = QStringLiteral("RELAY.md");

// The nearest "RELAY.md" at or above `start`. The search stops at the home
// folder (a board right in it is found, nothing above it is looked at) and,
// for a folder outside the home folder, at the root.
std::optional<QString> findRelay(const QString &start)
{
    // Both paths are standardized because the stop at the home folder is a plain text comparison;
    // a trailing slash or ".." would let the walk run past it.
    QString current = standardized(start);
    const QString home = standardized(AppPaths::homeDir());
    for (;;) {
        const QString candidate = child(current, kBoardName);
        // Tested before the stop below, so a board directly in the home folder or the root is
        // still found. entryExists does not follow links, so a RELAY.md link that leads nowhere
        // also ends the search.
        if (entryExists(candidate))
            return candidate;
        if (current == QLatin1String("/") || current == home)
            return std::nullopt;
        const QString parent = parentOf(current);
        if (parent == current)
            return std::nullopt;
        current = parent;
    }
}

} // namespace

HarnessBoard resolve(const QString &projectRoot)
{
    HarnessBoard board;
    board.projectRoot = standardized(projectRoot);
    const std::optional<QString> relay = findRelay(board.projectRoot);
    // With no board found, the project folder stands in for the board's folder, and
    // foundParentBoard, usesExistingLibrary and crewScript keep their defaults.
    if (!relay) {
        board.relayURL = child(board.projectRoot, kBoardName);
        board.relayRoot = board.projectRoot;
        board.skillsDir = child(board.projectRoot, QStringLiteral("Skills"));
        board.reason = QStringLiteral("No board yet. The first lane claim creates RELAY.md here.");
        return board;
    }
    board.relayURL = *relay;
    board.relayRoot = parentOf(*relay);
    board.foundParentBoard = board.relayRoot != board.projectRoot;
    const QString library = child(board.relayRoot, QStringLiteral("Library/skills"));
    board.usesExistingLibrary = entryExists(library);
    // A parent board without a library does not lend its own Skills folder: the path then falls
    // back to the project, not to relayRoot.
    board.skillsDir = board.usesExistingLibrary ? library : child(board.projectRoot, QStringLiteral("Skills"));
    const QString script = child(board.relayRoot, QStringLiteral("Tools/scripts/relay-entry.mjs"));
    // exists follows links, unlike the two entryExists checks, so a script link must lead to
    // something before crewScript is set.
    if (exists(script))
        board.crewScript = script;
    board.reason = board.foundParentBoard ? QStringLiteral("Parent board. This folder does not get a second RELAY.md.")
                                          : QStringLiteral("This folder's board.");
    return board;
}

QString promptBlock(const std::optional<QString> &workspacePath)
{
    if (!workspacePath || workspacePath->isEmpty())
        return QStringLiteral("Harness: no project folder is open. Do not invent a board.");
    const HarnessBoard board = resolve(*workspacePath);
    // Begins with a point because it is appended straight after the skills folder and has to end
    // that sentence.
    static const QString rules = QStringLiteral(
        ". Read the index or each description. Load only the skills this cut needs.\n"
        "- You may add a skill with record_skill when a lesson is repeatable. Pass why and the incident. Do not ask "
        "first. Do not overwrite a skill. If nothing repeatable was learned, write one line: No new skill, and why.\n"
        "- If this folder has Skills/, missing harness names are added there. A name already there is left alone. Do "
        "not write skills into another project's library.\n"
        "- At the start, and again before every report, read Skills/the-ship-is-yours/SKILL.md when it is there. End "
        "every report with Nobody asked, but: one thing that could hurt the people this work is for, and what you "
        "would do about it. If you looked and found nothing, write Nobody asked, but: I looked, nothing.\n"
        "- Client names, personal details, and private work stay in that client's own website repo, or in a private "
        "library that does not ship. Do not put them in the app that ships, a download, a changelog, a screenshot, or "
        "a skill a stranger can read. If a shipping file names a client, that is a leak. Take it out before the ship.\n"
        "        - You may retire a project skill with retire_skill when the advice is stale. It is moved to "
        "Skills/retired, not deleted. Do not retire design, verify, review, lane, pick, before-you-stop, or "
        "the-ship-is-yours.\n"
        "- Before compact, make that call and name it in .pellumbra/HANDOFF.md.\n"
        "- Do not write skills into another project's library. Do not create a second RELAY.md under a parent board.\n"
        "- RELAY.md is private. The app puts it in .gitignore by default. Do not remove that line. If it is already "
        "tracked, say so. Do not untrack it unless asked.");
    // The library is shown with its full path since it may lie above the project; the project's
    // own folder is shown relative.
    return QStringLiteral("Harness for this project:\n- Board: ") + board.relayURL + QStringLiteral(". ") + board.reason
           + QStringLiteral("\n- Skills: ")
           + (board.usesExistingLibrary ? board.skillsDir : QStringLiteral("Skills/ (index: SKILLS.md)")) + rules;
}

} // namespace ProjectHarness
