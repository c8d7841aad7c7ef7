#include "GitConfigSections.h"

#include <algorithm>
#include <cctype>

namespace GitConfigSections {

namespace {

// The name of a section's subsection: "origin" of remote.origin.
QString subsectionName(const QString &section)
{
    return section.mid(section.indexOf(QLatin1Char('.')) + 1);
}

// A remote's fetch lines as git rewrites them when it renames the remote.
QStringList renamedFetch(QStringList lines, const QString &from, const QString &to)
{
    const QString old = QStringLiteral(":refs/remotes/") + from + QLatin1Char('/');
    for (QString &line : lines) {
        const qsizetype at = line.indexOf(old);
        if (at >= 0)
            line.replace(at, old.size(), QStringLiteral(":refs/remotes/") + to + QLatin1Char('/'));
    }
    return lines;
}

} // namespace

Values valuesOf(const QList<GitLayout::Entry> &entries)
{
    Values values;
    for (const GitLayout::Entry &entry : entries) {
        if (!values.of.contains(entry.key))
            values.keys << entry.key;
        values.of[entry.key] << (entry.bare ? QStringLiteral("true") : entry.value);
    }
    return values;
}

QString sectionOf(const QString &key)
{
    return key.left(key.lastIndexOf(QLatin1Char('.')));
}

// The name of a key within its section: "url" of remote.origin.url.
QString nameOf(const QString &key)
{
    return key.mid(key.lastIndexOf(QLatin1Char('.')) + 1);
}

// The sections of the keys of `values`, in the order of the file.
QStringList sectionsIn(const Values &values)
{
    QStringList sections;
    for (const QString &key : values.keys) {
        const QString section = sectionOf(key);
        if (!sections.contains(section))
            sections << section;
    }
    return sections;
}

// The keys of `values` in `section` that hold a value.
QStringList keysIn(const Values &values, const QString &section)
{
    QStringList keys;
    for (const QString &key : values.keys) {
        if (sectionOf(key) == section && !values.of.value(key).isEmpty())
            keys << key;
    }
    return keys;
}

Written writtenIn(const QByteArray &bytes)
{
    Written written;
    QString section;
    bool continued = false;
    const auto isNameChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; };
    for (const QByteArray &raw : bytes.split('\n')) {
        const QByteArray line = raw.trimmed();
        const bool inValue = continued;
        const bool comment = line.startsWith('#') || line.startsWith(';');
        qsizetype slashes = 0;
        while (slashes < line.size() && line.at(line.size() - 1 - slashes) == '\\')
            ++slashes;
        // A value that ends in a lone backslash runs on to the next line.
        continued = !comment && slashes % 2 == 1;
        if (inValue || comment)
            continue;
        qsizetype at = 0;
        if (line.startsWith('[')) {
            at = 1;
            QByteArray name;
            while (at < line.size() && (isNameChar(line.at(at)) || line.at(at) == '.'))
                name += line.at(at++);
            section.clear();
            if (name.isEmpty())
                continue;
            if (at < line.size() && line.at(at) == ']') {
                // [section] and the old [section.subsection], which git lower-cases whole.
                section = QString::fromUtf8(name).toLower();
                ++at;
            } else {
                while (at < line.size() && (line.at(at) == ' ' || line.at(at) == '\t'))
                    ++at;
                if (at >= line.size() || line.at(at) != '"')
                    continue;
                ++at;
                QByteArray subsection;
                bool closed = false;
                while (at < line.size()) {
                    const char c = line.at(at++);
                    if (c == '\\' && at < line.size()) {
                        subsection += line.at(at++);
                        continue;
                    }
                    if (c == '"') {
                        closed = true;
                        break;
                    }
                    subsection += c;
                }
                if (!closed || at >= line.size() || line.at(at) != ']')
                    continue;
                ++at;
                section = QString::fromUtf8(name).toLower() + QLatin1Char('.') + QString::fromUtf8(subsection);
            }
            written.headers.insert(section);
            // A key may follow the header on its line.
            while (at < line.size() && (line.at(at) == ' ' || line.at(at) == '\t'))
                ++at;
        }
        QByteArray name;
        while (at < line.size() && isNameChar(line.at(at)))
            name += line.at(at++);
        if (!name.isEmpty() && !section.isEmpty()) {
            const QString key = section + QLatin1Char('.') + QString::fromUtf8(name);
            written.spelled.insert(section + QLatin1Char('.') + QString::fromUtf8(name).toLower(), key);
        }
    }
    return written;
}

// The sections the command renamed (`git branch -m`, `git remote rename`):
// a branch's or a remote's section gone whole, header and all, and one of
// the same kind that was not there before and now holds every key the gone
// one held, each with the values it had (a remote's fetch lines as git
// rewrites them for the new name). Git renames such a section in place,
// keys, comments and all, whatever tool wrote its keys.
QList<Rename> renamedSections(const Values &before, const Values &after, const QSet<QString> &headersAfter)
{
    const auto renamable = [](const QString &section) {
        return (section.startsWith(QLatin1String("branch.")) || section.startsWith(QLatin1String("remote.")))
               && section.count(QLatin1Char('.')) >= 1 && !subsectionName(section).isEmpty();
    };
    QStringList appeared;
    for (const QString &section : sectionsIn(after)) {
        if (renamable(section) && keysIn(before, section).isEmpty() && !keysIn(after, section).isEmpty())
            appeared << section;
    }
    QList<Rename> renames;
    for (const QString &gone : sectionsIn(before)) {
        const QStringList held = keysIn(before, gone);
        if (!renamable(gone) || held.isEmpty() || !keysIn(after, gone).isEmpty() || headersAfter.contains(gone))
            continue;
        const QString kind = gone.section(QLatin1Char('.'), 0, 0);
        for (const QString &section : std::as_const(appeared)) {
            if (section.section(QLatin1Char('.'), 0, 0) != kind)
                continue;
            const bool holdsAll = std::all_of(held.cbegin(), held.cend(), [&](const QString &key) {
                const QStringList was = before.of.value(key);
                const QStringList now = after.of.value(section + QLatin1Char('.') + nameOf(key));
                if (now == was)
                    return true;
                return kind == QLatin1String("remote") && nameOf(key) == QLatin1String("fetch")
                       && now == renamedFetch(was, subsectionName(gone), subsectionName(section));
            });
            if (holdsAll) {
                renames << Rename{gone, section};
                appeared.removeOne(section);
                break;
            }
        }
    }
    return renames;
}

QList<Rename> copiedSections(const Values &before, const Values &after)
{
    const auto namesIn = [](const Values &values, const QString &section) {
        QStringList names;
        for (const QString &key : keysIn(values, section))
            names << nameOf(key);
        names.sort();
        return names;
    };
    QList<Rename> copies;
    for (const QString &section : sectionsIn(after)) {
        if (!section.startsWith(QLatin1String("branch.")) || subsectionName(section).isEmpty()
            || !keysIn(before, section).isEmpty())
            continue;
        const QStringList names = namesIn(after, section);
        for (const QString &from : sectionsIn(before)) {
            if (!from.startsWith(QLatin1String("branch.")) || keysIn(after, from).isEmpty() || namesIn(before, from) != names)
                continue;
            const bool same = std::all_of(names.cbegin(), names.cend(), [&](const QString &name) {
                return after.of.value(section + QLatin1Char('.') + name) == before.of.value(from + QLatin1Char('.') + name);
            });
            if (same) {
                copies << Rename{from, section};
                break;
            }
        }
    }
    return copies;
}

// `values` with the renamed sections' keys under their new names.
Values withRenames(const Values &values, const QList<Rename> &renames)
{
    Values renamed;
    for (const QString &key : values.keys) {
        QString now = key;
        for (const Rename &rename : renames) {
            if (sectionOf(key) == rename.from)
                now = rename.to + key.mid(rename.from.size());
        }
        renamed.keys << now;
        renamed.of.insert(now, values.of.value(key));
    }
    return renamed;
}

// Whether a key's change is one git makes with a rename: a renamed
// remote's fetch lines, and the upstreams, push remotes and default push
// remote that named it.
bool followsRename(const QString &key, const QStringList &was, const QStringList &is, const QList<Rename> &renames)
{
    return std::any_of(renames.cbegin(), renames.cend(), [&](const Rename &rename) {
        if (!rename.from.startsWith(QLatin1String("remote.")))
            return false;
        const QString from = subsectionName(rename.from);
        const QString to = subsectionName(rename.to);
        if (key == rename.to + QStringLiteral(".fetch"))
            return is == renamedFetch(was, from, to);
        const bool namesRemote = key == QLatin1String("remote.pushdefault")
                                 || (key.startsWith(QLatin1String("branch."))
                                     && (nameOf(key) == QLatin1String("remote") || nameOf(key) == QLatin1String("pushremote")));
        return namesRemote && was == QStringList{from} && is == QStringList{to};
    });
}

QList<GitLayout::Entry> withRenames(const QList<GitLayout::Entry> &entries, const QList<Rename> &renames)
{
    QList<GitLayout::Entry> renamed = entries;
    for (GitLayout::Entry &entry : renamed) {
        for (const Rename &rename : renames) {
            if (sectionOf(entry.key) == rename.from) {
                entry.key = rename.to + entry.key.mid(rename.from.size());
                break;
            }
        }
    }
    return renamed;
}

} // namespace GitConfigSections
