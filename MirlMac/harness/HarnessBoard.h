#pragma once
#include <QString>
#include <optional>

// Which board a project folder works under, where its skills live and why:
// a snapshot of the file system taken by ProjectHarness::resolve. Every
// location is an absolute path without . or .. components.
struct HarnessBoard
{
    // The project folder.
    QString projectRoot;
    // The board file: the "RELAY.md" that was found, or the project's own
    // (which may not exist yet) when none was found.
    QString relayURL;
    // The folder that holds the board.
    QString relayRoot;
    // The board lies in a folder above the project folder.
    bool foundParentBoard = false;
    // The board's script "Tools/scripts/relay-entry.mjs", when it exists.
    std::optional<QString> crewScript;
    // Where skills are read from: the board's "Library/skills" when that
    // exists, else the project's "Skills" folder.
    QString skillsDir;
    // skillsDir is the board's library (never written from here).
    bool usesExistingLibrary = false;
    // One sentence saying which board applies.
    QString reason;

    bool operator==(const HarnessBoard &) const = default;
};
