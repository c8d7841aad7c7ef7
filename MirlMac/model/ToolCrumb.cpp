/*
 * Turns recorded tool calls into short transcript text, either one line for a group or one line
 * per call. Both paths fetch arguments through stringArg, which tries strict JSON and then the
 * plain text scan, and both shorten paths to their last component. For a group, each call is
 * sorted first by outcome and then by tool name into counters and name lists, which are then
 * joined in a fixed order. A single call gets its tool name, its main argument and, if it did not
 * get done, its outcome. Nothing is kept between calls.
 */
#include "ToolCrumb.h"

#include "platform/Text.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace ToolCrumb {

namespace {

// Stand in for a path that the arguments do not give; shortPath compares against these same
// constants.
const QString kFile = QStringLiteral("a file");
const QString kFolder = QStringLiteral("a folder");

// Finds the key with its quotes, then the next colon, then a quoted value. For key path, the
// cut-off text {"path": "a/b.txt", "con still gives a/b.txt. A number, an object or a string
// without its closing quote gives nothing.
std::optional<QString> quotedValue(const QString &text, const QString &key)
{
    const QString quotedKey = QLatin1Char('"') + key + QLatin1Char('"');
    const qsizetype keyAt = text.indexOf(quotedKey);
    if (keyAt < 0)
        return std::nullopt;
    const qsizetype colon = text.indexOf(QLatin1Char(':'), keyAt + quotedKey.size());
    if (colon < 0)
        return std::nullopt;
    qsizetype at = colon + 1;
    while (at < text.size() && text.at(at).isSpace())
        ++at;
    if (at >= text.size() || text.at(at) != QLatin1Char('"'))
        return std::nullopt;
    const qsizetype close = text.indexOf(QLatin1Char('"'), at + 1);
    if (close < 0)
        return std::nullopt;
    // Leaves out both quotes: with the opening one at 9 and the closing one at 17, the 7
    // characters from 10 on are taken.
    return text.mid(at + 1, close - at - 1);
}

QString pathArg(const ToolCallRecord &call, const QString &fallback)
{
    const std::optional<QString> path = stringArg(call, {QStringLiteral("path")});
    return path ? shortPath(*path) : fallback;
}

// What a call set out to do, for a call that did not get done: "edit
// secret.txt", "a command", "read notes.txt".
QString attempted(const ToolCallRecord &call)
{
    const QString &name = call.name;
    // No command text here, so several denied commands fold into one "a command" when joined drops
    // repeats.
    if (name == QLatin1String("run_shell"))
        return QStringLiteral("a command");
    if (name == QLatin1String("read_file"))
        return QStringLiteral("read ") + pathArg(call, kFile);
    if (name == QLatin1String("list_dir"))
        return QStringLiteral("list ") + pathArg(call, kFolder);
    if (name == QLatin1String("write_file") || name == QLatin1String("str_replace"))
        return QStringLiteral("edit ") + pathArg(call, kFile);
    if (name == QLatin1String("session_watch"))
        return QStringLiteral("a watch");
    if (name == QLatin1String("web_search"))
        return QStringLiteral("a search");
    if (name == QLatin1String("spawn_lane"))
        return QStringLiteral("start ") + stringArg(call, {QStringLiteral("title")}).value_or(QStringLiteral("a lane"));
    // Works on a copy, because replace changes the string in place and the record is const.
    return QString(name).replace(QLatin1Char('_'), QLatin1Char(' '));
}

} // namespace

// The order of the keys is their priority: a later key is scanned only when the earlier ones gave
// no value or an empty one.
std::optional<QString> looseArg(const QString &arguments, const QStringList &keys)
{
    for (const QString &key : keys) {
        const std::optional<QString> value = quotedValue(arguments, key);
        if (value && !value->isEmpty())
            return value;
    }
    return std::nullopt;
}

// The scan is also reached when the JSON parsed well but held no usable string under these keys,
// not just when parsing failed.
std::optional<QString> stringArg(const ToolCallRecord &call, const QStringList &keys)
{
    const QJsonDocument document = QJsonDocument::fromJson(call.argumentsJSON.toUtf8());
    if (document.isObject()) {
        const QJsonObject object = document.object();
        for (const QString &key : keys) {
            const QJsonValue value = object.value(key);
            // A value of another type, such as a number, is passed over rather than converted, and
            // the next key gets its turn.
            if (!value.isString())
                continue;
            const QString text = value.toString().trimmed();
            if (!text.isEmpty())
                return text;
        }
    }
    return looseArg(call.argumentsJSON, keys);
}

QString lastPathComponent(const QString &path)
{
    // For "/a/b/" the end moves from 5 to 4, the last slash before it is at 2, and the one
    // character from 3 on, "b", is returned.
    qsizetype end = path.size();
    while (end > 0 && path.at(end - 1) == QLatin1Char('/'))
        --end;
    // Nothing but slashes, or an empty path, which stays empty.
    if (end == 0)
        return path.isEmpty() ? path : QStringLiteral("/");
    // Starts at the last kept character, so the trailing slashes skipped above are not found
    // again. Without a slash this is -1, and the text is taken from 0.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'), end - 1);
    return path.mid(slash + 1, end - slash - 1);
}

QString shortPath(const QString &path)
{
    if (path == kFile || path == kFolder)
        return path;
    const QString last = lastPathComponent(path);
    return last.isEmpty() ? path : last;
}

QString joined(const QStringList &names)
{
    // The list keeps the first-seen order, which the set, used just for the lookup, does not have.
    QStringList distinct;
    QSet<QString> seen;
    for (const QString &name : names) {
        if (!seen.contains(name)) {
            seen.insert(name);
            distinct.append(name);
        }
    }
    // The number counts distinct names beyond the first two: a, b, a, c, d has four distinct names
    // and gives "a, b +2".
    if (distinct.size() > 2)
        return distinct[0] + QStringLiteral(", ") + distinct[1] + QStringLiteral(" +")
               + QString::number(distinct.size() - 2);
    return distinct.join(QStringLiteral(", "));
}

// The parts follow the fixed order below, not the order of the calls. A read of notes.txt, a
// command, the same read again and a second command give "Ran 2 commands, read notes.txt".
QString summary(const QList<ToolCallRecord> &calls)
{
    int commands = 0;
    int watches = 0;
    int searches = 0;
    // Files read and folders listed share the reads list, so both appear behind one "read".
    QStringList reads, edits, started, others, denied, stopped, failed, reasons;
    for (const ToolCallRecord &call : calls) {
        const QString &name = call.name;
        // A call that did not get done never reads as done.
        if (call.outcome == ToolCallRecord::Outcome::denied) {
            denied.append(attempted(call));
        } else if (call.outcome == ToolCallRecord::Outcome::stopped) {
            stopped.append(attempted(call));
        } else if (call.outcome == ToolCallRecord::Outcome::failed) {
            failed.append(attempted(call));
            // Reasons are kept without repeats, so three failures with the same text still count
            // as one reason below. A failure without a reason adds none.
            if (!call.failureReason.isEmpty() && !reasons.contains(call.failureReason))
                reasons.append(call.failureReason);
        } else if (name == QLatin1String("run_shell")) {
            ++commands;
        } else if (name == QLatin1String("read_file")) {
            reads.append(pathArg(call, kFile));
        } else if (name == QLatin1String("list_dir")) {
            reads.append(pathArg(call, kFolder));
        } else if (name == QLatin1String("write_file") || name == QLatin1String("str_replace")) {
            edits.append(pathArg(call, kFile));
        } else if (name == QLatin1String("session_watch")) {
            ++watches;
        } else if (name == QLatin1String("web_search")) {
            ++searches;
        } else if (name == QLatin1String("spawn_lane")) {
            started.append(stringArg(call, {QStringLiteral("title")}).value_or(QStringLiteral("a lane")));
        } else if (name == QLatin1String("thank_lane")) {
            others.append(stringArg(call, {QStringLiteral("title")}).value_or(QStringLiteral("thanks")));
        } else {
            // A tool without wording of its own shows its name with spaces, so a new tool still
            // appears in the crumb.
            others.append(QString(name).replace(QLatin1Char('_'), QLatin1Char(' ')));
        }
    }

    QStringList parts;
    if (commands == 1)
        parts.append(QStringLiteral("Ran 1 command"));
    else if (commands > 1)
        parts.append(QStringLiteral("Ran %1 commands").arg(commands));
    if (!reads.isEmpty())
        parts.append(QStringLiteral("read ") + joined(reads));
    if (!edits.isEmpty())
        parts.append(QStringLiteral("edited ") + joined(edits));
    if (watches == 1)
        parts.append(QStringLiteral("watched"));
    else if (watches > 1)
        parts.append(QStringLiteral("watched %1").arg(watches));
    if (searches == 1)
        parts.append(QStringLiteral("searched"));
    else if (searches > 1)
        parts.append(QStringLiteral("searched %1").arg(searches));
    if (!started.isEmpty())
        parts.append(QStringLiteral("started ") + joined(started));
    if (!others.isEmpty())
        parts.append(joined(others));
    if (!denied.isEmpty())
        parts.append(joined(denied) + QStringLiteral(" denied"));
    if (!stopped.isEmpty())
        parts.append(joined(stopped) + QStringLiteral(" stopped"));
    // One shared reason is told; several are left to the detail lines.
    if (!failed.isEmpty())
        parts.append(joined(failed) + QStringLiteral(" failed")
                     + (reasons.size() == 1 ? QStringLiteral(": ") + reasons.first() : QString()));
    // Each call adds to a counter or a list above, so this is reached only for an empty list of
    // calls.
    if (parts.isEmpty())
        return QStringLiteral("Used %1 tools").arg(calls.size());
    return parts.join(QStringLiteral(", "));
}

namespace {

// The part of the detail line that does not depend on the outcome. When the argument is missing,
// the bare tool name is returned without the gap.
QString plainDetail(const ToolCallRecord &call)
{
    const QString &name = call.name;
    const QString gap = QStringLiteral("  ");
    if (name == QLatin1String("run_shell")) {
        const std::optional<QString> command = stringArg(call, {QStringLiteral("command")});
        if (!command)
            return name;
        // Only the first line of a command is shown, since the detail has to stay on one line.
        const QStringList lines = Text::splitAtLineFeeds(*command, true);
        QString line = lines.isEmpty() ? *command : lines.first();
        // The cheap length in UTF-16 units is tested first, so characters are counted only for
        // long lines. A line of 96 characters stays whole; one of 97 or more becomes 96 plus the
        // ellipsis.
        if (line.size() >= 97 && Text::characterCount(line) >= 97)
            line = Text::prefix(line, 96) + QStringLiteral("…");
        return name + gap + line;
    }
    if (name == QLatin1String("read_file") || name == QLatin1String("list_dir") || name == QLatin1String("write_file")
        || name == QLatin1String("str_replace") || name == QLatin1String("session_watch")) {
        const std::optional<QString> path = stringArg(call, {QStringLiteral("path")});
        return path ? name + gap + shortPath(*path) : name;
    }
    if (name == QLatin1String("spawn_lane") || name == QLatin1String("thank_lane")) {
        const std::optional<QString> title = stringArg(call, {QStringLiteral("title")});
        return title ? name + gap + *title : name;
    }
    if (name == QLatin1String("web_search")) {
        const std::optional<QString> query = stringArg(call, {QStringLiteral("query")});
        return query ? name + gap + *query : name;
    }
    return name;
}

} // namespace

QString outcome(const ToolCallRecord &call)
{
    switch (call.outcome) {
    case ToolCallRecord::Outcome::done:
        // Empty means that the call ran; detail relies on this to leave the outcome off.
        return QString();
    case ToolCallRecord::Outcome::denied:
        return QStringLiteral("denied");
    case ToolCallRecord::Outcome::stopped:
        return QStringLiteral("stopped");
    case ToolCallRecord::Outcome::failed:
        return QStringLiteral("failed")
               + (call.failureReason.isEmpty() ? QString() : QStringLiteral(": ") + call.failureReason);
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new outcome is not handled.
    return QString();
}

QString detail(const ToolCallRecord &call)
{
    const QString told = outcome(call);
    return told.isEmpty() ? plainDetail(call) : plainDetail(call) + QStringLiteral("  · ") + told;
}

} // namespace ToolCrumb
