#pragma once
#include "model/ChatMessage.h"
#include "platform/Clock.h"

#include <QList>
#include <QString>
#include <optional>

class WorkspaceManager;

// Two small notes in the project's .pellumbra folder that let a long session
// survive the compaction of its context: NOW.md, a snapshot of the goal, the
// files in play and the work in progress, and HANDOFF.md, the same snapshot
// followed by the instruction to carry on. The model reads them back with its
// own file tools. Every write replaces the file whole.
namespace NowNote {

// Writes .pellumbra/NOW.md in the project of `workspace`, the one the
// session's file tools act in: through the project folder it holds since the
// folder was opened, so a folder moved, removed or replaced by a link since
// then gets no note, as it gets no file from the tools. Returns the written
// file's path, or none when nothing was written (no workspace or no project,
// a project folder that is gone, which is never made again, or replaced, a
// folder that cannot be made, a path that leaves the project through a
// link, a failed write).
std::optional<QString> write(const WorkspaceManager *workspace, const QString &title,
                             const QList<ChatMessage> &messages, const Clock &clock = Clock::system());

// Writes .pellumbra/HANDOFF.md the same way; returns ".pellumbra/HANDOFF.md"
// (relative to the project) when it was written, else none.
std::optional<QString> writeHandoff(const WorkspaceManager *workspace, const QString &title,
                                    const QList<ChatMessage> &messages, const Clock &clock = Clock::system());

// The note's text for a session, with `stamped` as its time stamp.
QString render(const QString &title, const QList<ChatMessage> &messages, const QString &stamped);

} // namespace NowNote
