#pragma once
#include "agent/GitLayout.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// A configuration file's keys by section, and the sections git renamed in
// it (`git branch -m`, `git remote rename`): git renames such a section in
// place, every key of it whoever wrote them, so a key it carried over is no
// new setting of the command's. Keys are named as GitLayout names them
// ("section.subsection.name", section and name in lower case).
namespace GitConfigSections {

// Each key's values, in the order of the file.
struct Values
{
    QStringList keys;
    QHash<QString, QStringList> of;
};
Values valuesOf(const QList<GitLayout::Entry> &entries);

// The section of a key ("remote.origin" of remote.origin.url), and its name
// within it ("url").
QString sectionOf(const QString &key);
QString nameOf(const QString &key);
// The sections of the keys of `values`, in the order of the file.
QStringList sectionsIn(const Values &values);
// The keys of `values` in `section` that hold a value.
QStringList keysIn(const Values &values, const QString &section);

// What the entries of configuration bytes do not tell: the sections whose
// headers they hold, named as keys name them ("user", "branch.main"), and
// each key as it is spelled there. Git lists keys only, and a section whose
// keys all went keeps its header where git unset them one by one; and git
// writes a key's name as its caller spelled it ("pushRemote").
struct Written
{
    QSet<QString> headers;
    QHash<QString, QString> spelled; // key as GitLayout names it → as written
};
Written writtenIn(const QByteArray &bytes);

// A section renamed whole: "remote.origin" to "remote.upstream".
struct Rename
{
    QString from;
    QString to;
};
// The sections renamed between `before` and `after` (whose bytes hold the
// headers `headersAfter`): a branch's or a remote's section gone whole,
// header and all, and one of the same kind that was not there and now
// holds every key the gone one held, each with the values it had (a
// remote's fetch lines as git rewrites them for the new name).
QList<Rename> renamedSections(const Values &before, const Values &after, const QSet<QString> &headersAfter);
// The branch sections copied between `before` and `after` (`git branch
// -c`): one that was not there and now holds exactly the keys a branch's
// section that is still there held, each with the values it had. `from` is
// the section copied, `to` the copy.
QList<Rename> copiedSections(const Values &before, const Values &after);
// `values`, or `entries`, with the renamed sections' keys under their new names.
Values withRenames(const Values &values, const QList<Rename> &renames);
QList<GitLayout::Entry> withRenames(const QList<GitLayout::Entry> &entries, const QList<Rename> &renames);
// Whether a key's change from `was` to `is` is one git makes with a rename:
// a renamed remote's fetch lines, and the upstreams, push remotes and
// default push remote that named it.
bool followsRename(const QString &key, const QStringList &was, const QStringList &is, const QList<Rename> &renames);

} // namespace GitConfigSections
