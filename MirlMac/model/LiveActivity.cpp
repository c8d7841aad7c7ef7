/*
 * Words what an agent is doing as a short text for display. `shown` first settles which activity
 * counts, then `chipLabel` or `label` turns it into text, and `label` falls back on `workPhrase`
 * when a working detail is still a bare tool name. Results depend on the arguments and the two
 * fields alone, so calls can be repeated in any order.
 */
#include "LiveActivity.h"

#include "model/ToolCrumb.h"
#include "platform/Text.h"

namespace {

const QString kEllipsis = QStringLiteral("…");

// The first value of `key` in the raw arguments, trimmed; none when the scan
// finds no quoted value or only white space.
std::optional<QString> arg(const QString &arguments, const QString &key)
{
    const std::optional<QString> raw = ToolCrumb::looseArg(arguments, {key});
    if (!raw)
        return std::nullopt;
    const QString value = raw->trimmed();
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

// A path's last component, at most 42 characters (longer: 40 and "…").
QString clip(const std::optional<QString> &value, const QString &fallback)
{
    if (!value || value->isEmpty())
        return fallback;
    const QString last = ToolCrumb::lastPathComponent(*value);
    // Measured after the folders are gone, so a deep path alone never causes a cut. A name of 42
    // characters stays whole; one of 43 becomes 40 and the ellipsis, 41 in all.
    if (Text::characterCount(last) < 43)
        return last;
    return Text::prefix(last, 40) + kEllipsis;
}

// Commands and queries: 36 characters stay whole, longer ones keep 34 and "…".
QString shortCommand(const QString &value)
{
    // `size()` counts UTF-16 units and is never below the character count, so it settles short
    // texts cheaply. Twenty emoji of two units each have size 40 but still pass the second test.
    if (value.size() <= 36 || Text::characterCount(value) <= 36)
        return value;
    return Text::prefix(value, 34) + kEllipsis;
}

} // namespace

QString LiveActivity::workPhrase(const QString &name, const QString &arguments)
{
    // Lambdas, so the arguments are scanned only in the branch that needs the value.
    const auto path = [&] { return arg(arguments, QStringLiteral("path")); };
    const auto title = [&] { return arg(arguments, QStringLiteral("title")); };
    const QString aFile = QStringLiteral("a file");
    const QString aLane = QStringLiteral("a lane");

    if (name == QLatin1String("read_file"))
        return QStringLiteral("Reading ") + clip(path(), aFile);
    if (name == QLatin1String("list_dir"))
        return QStringLiteral("Looking in ") + clip(path(), QStringLiteral("a folder"));
    if (name == QLatin1String("write_file") || name == QLatin1String("str_replace"))
        return QStringLiteral("Editing ") + clip(path(), aFile);
    // The split comes before the shortening, so later lines of a command never count towards the
    // 36 characters.
    if (name == QLatin1String("run_shell")) {
        const std::optional<QString> command = arg(arguments, QStringLiteral("command"));
        if (!command)
            return QStringLiteral("Running a command");
        // The value is trimmed, so the first piece is the text before the
        // first line feed.
        return QStringLiteral("Running ") + shortCommand(Text::splitAtLineFeeds(*command, true).value(0));
    }
    if (name == QLatin1String("web_search")) {
        const std::optional<QString> query = arg(arguments, QStringLiteral("query"));
        if (!query)
            return QStringLiteral("Searching the web");
        return QStringLiteral("Searching ") + shortCommand(*query);
    }
    if (name == QLatin1String("spawn_lane"))
        return QStringLiteral("Starting ") + clip(title(), aLane);
    if (name == QLatin1String("thank_lane"))
        return QStringLiteral("Thanking ") + clip(title(), aLane);
    if (name == QLatin1String("recall"))
        return QStringLiteral("Opening memories");
    if (name == QLatin1String("note_work") || name == QLatin1String("note_highlight")
        || name == QLatin1String("order_card") || name == QLatin1String("carve"))
        return QStringLiteral("Updating memories");
    if (name == QLatin1String("lane_status"))
        return QStringLiteral("Checking lanes");
    if (name == QLatin1String("record_skill") || name == QLatin1String("retire_skill"))
        return QStringLiteral("Updating a skill");
    if (name == QLatin1String("session_watch"))
        return QStringLiteral("Standing by");

    // Any other tool: its name as words with a capital first character.
    QString words = name;
    // "fetch_page" becomes "fetch page" here and "Fetch page" below.
    words.replace(QLatin1Char('_'), QLatin1Char(' '));
    if (words.isEmpty())
        return QStringLiteral("Working");
    // Taken as a whole character, which may be more than one UTF-16 unit. The rest starts after
    // its original size, since upper-casing can change the length.
    const QString first = Text::prefix(words, 1);
    return first.toUpper() + words.mid(first.size());
}

QString LiveActivity::label() const
{
    // There is no default case, so a compiler can warn when a new kind is left out; the return
    // after the switch covers a value outside the enumeration.
    switch (kind) {
    case Kind::thinking:
        return QStringLiteral("Thinking…");
    case Kind::writing:
        return QStringLiteral("Replying");
    case Kind::waitingOnModel:
        return QStringLiteral("Agent working");
    case Kind::waitingApproval:
        return QStringLiteral("Waiting for approval…");
    case Kind::compacting:
        return QStringLiteral("Compacting… one moment");
    case Kind::standingBy: {
        // Trimmed first, so a reason of white space only reads as none and blanks do not count
        // towards the limit of 42.
        QString reason = detail.trimmed();
        if (reason.isEmpty())
            return QStringLiteral("Standing by…");
        if (Text::characterCount(reason) > 42)
            reason = Text::prefix(reason, 40) + kEllipsis;
        return QStringLiteral("Standing by · ") + reason;
    }
    case Kind::working:
        // Tested before the space check, because a detail with text after this name would
        // otherwise be shown raw.
        if (detail.startsWith(QLatin1String("session_watch")))
            return QStringLiteral("Standing by");
        // A payload with a space is a phrase the work board made already.
        if (detail.contains(QLatin1Char(' ')))
            return detail;
        // Without arguments the general wording applies: "read_file" gives "Reading a file". An
        // empty detail gives "Working", and a one-word phrase such as "Working" comes out
        // unchanged.
        return workPhrase(detail, QString());
    }
    return QStringLiteral("Thinking…");
}

QString LiveActivity::chipLabel(const std::optional<QString> &chairName) const
{
    if (kind != Kind::waitingOnModel)
        return label();
    // A name of white space only counts as no name.
    const QString name = chairName.value_or(QString()).trimmed();
    return name.isEmpty() ? QStringLiteral("Agent working") : name + QStringLiteral(" is working");
}

LiveActivity LiveActivity::shown(const LiveActivity &base, const std::optional<QString> &workPhrase,
                                 const QString &streamedText)
{
    // These kinds must return before the phrase is looked at, or a leftover board entry would hide
    // a pending approval.
    if (base.kind == Kind::standingBy || base.kind == Kind::waitingApproval || base.kind == Kind::compacting)
        return base;
    // Presence alone decides: an empty phrase still wins and is labelled "Working".
    if (workPhrase)
        return working(*workPhrase);
    // Streamed white space does not count as a reply yet. A base of `working` is not replaced by
    // arriving text, even when the board has no phrase.
    if ((base.kind == Kind::thinking || base.kind == Kind::waitingOnModel) && !streamedText.trimmed().isEmpty())
        return {Kind::writing, {}};
    return base;
}
