#pragma once
#include "model/AttachedFile.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

// What a session's composer held when the app quit: the unsent text and the
// files staged with it.
struct SessionDraft
{
    QString text;
    QList<AttachedFile> files;

    bool operator==(const SessionDraft &) const = default;
};

// The sessions' unsent drafts, kept across a quit in drafts.json in the app's
// data folder and read back at launch. A file that cannot be read is moved
// aside and the drafts start empty; one with entries that cannot be read (a
// staged file's address that is not a local file's) is moved aside too, and
// what could be read is kept. Staged files that are gone by the next launch
// are left out.
namespace DraftStore {

QString filePath();

// Writes every non-empty draft, the whole file at once; no drafts: the file
// goes. False when the file could not be written.
bool save(const QHash<QUuid, SessionDraft> &drafts, const QString &path = filePath());

struct Loaded
{
    QHash<QUuid, SessionDraft> drafts;
    // Where an unreadable file was moved; empty when all was well.
    QString keptAside;
    // Some entries could not be read; the rest are in `drafts`.
    bool partlyRead = false;
};
Loaded load(const QString &path = filePath());

} // namespace DraftStore
