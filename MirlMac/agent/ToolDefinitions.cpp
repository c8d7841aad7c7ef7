/*
 * Describes the agent's callable tools as JSON and sorts tool names into groups. The private
 * helpers turn short C++ parameter tables into schema objects, and build() strings these into one
 * catalogue that schemas() keeps for the life of the program. For a request, responsesSchemas()
 * walks that catalogue, drops the names held back when spawning is not allowed, and flattens what
 * is left. risk() and needsProjectFolder() don't consult the catalogue: they look names up in sets
 * of their own. A new or renamed tool therefore has to be matched by hand in build() and in each
 * name set it belongs to.
 */
#include "ToolDefinitions.h"

#include <QJsonObject>
#include <QSet>
#include <initializer_list>

namespace ToolDefinitions {

namespace {

// One row of a tool's parameter table. It holds bare pointers, which works because the rows are
// string literals and parameters() copies their text into Qt strings. There is no field for
// bounds, defaults or conditions, so such rules can reach the model only as words in a
// description.
struct Param
{
    const char *name;
    const char *type; // "string", "integer", "boolean", or "array" (of strings)
    bool required;
    const char *description; // nullptr: none
};

QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Builds the JSON Schema object for a tool's arguments. QJsonObject keeps its keys sorted, so the
// properties come out by name and not in table order, while the required array does keep table
// order. Parameter names must be unique within a table: a repeat would replace the earlier
// property, yet could be listed twice as required.
QJsonObject parameters(std::initializer_list<Param> params)
{
    QJsonObject properties;
    QJsonArray required;
    for (const Param &p : params) {
        QJsonObject property{{QStringLiteral("type"), text(p.type)}};
        // The element type is fixed to string here. A list of numbers or objects would need a new
        // case, not just another type name in the table.
        if (qstrcmp(p.type, "array") == 0)
            property.insert(QStringLiteral("items"), QJsonObject{{QStringLiteral("type"), QStringLiteral("string")}});
        // A null description leaves the key out altogether instead of sending an empty text.
        if (p.description)
            property.insert(QStringLiteral("description"), text(p.description));
        properties.insert(text(p.name), property);
        if (p.required)
            required.append(text(p.name));
    }
    // Both keys are written even when the table is empty, so a tool without arguments still gets a
    // complete object schema.
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                       {QStringLiteral("properties"), properties},
                       {QStringLiteral("required"), required}};
}

// Wraps one tool in the nested catalogue form. flattenForResponses() later lifts the inner fields
// out again and copies just the three set here, so a field added to the inner object must be added
// there too or it won't reach a request.
QJsonObject function(const char *name, const char *description, const QJsonObject &params)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("function")},
                       {QStringLiteral("function"),
                        QJsonObject{{QStringLiteral("name"), text(name)},
                                    {QStringLiteral("description"), text(description)},
                                    {QStringLiteral("parameters"), params}}}};
}

// Assembles the whole catalogue afresh on each call, which is why schemas() keeps the result. The
// append order is the order in which tools appear in a request.
QJsonArray build()
{
    QJsonArray list;
    list.append(function(
        "list_dir",
        "List files and directories under a path relative to the project workspace root. Use '.' for the root.",
        parameters({{"path", "string", true, "Relative path from workspace root, or '.'"}})));
    list.append(function("read_file", "Read a UTF-8 text file from the project workspace.",
                         parameters({{"path", "string", true, "Path relative to workspace root"}})));
    // Neither parameter has a description, so the model sees just their names and types.
    list.append(function(
        "write_file", "Write full contents to a file (creates parents as needed). Prefer str_replace for small edits.",
        parameters({{"path", "string", true, nullptr}, {"content", "string", true, nullptr}})));
    list.append(function("str_replace", "Replace the first exact occurrence of old_string with new_string in a file.",
                         parameters({{"path", "string", true, nullptr},
                                     {"old_string", "string", true, nullptr},
                                     {"new_string", "string", true, nullptr}})));
    list.append(function("run_shell",
                         "Run a shell command with cwd set to the project workspace root. Prefer non-interactive "
                         "commands. Do not use for secrets exfiltration.",
                         parameters({{"command", "string", true, "Command passed to zsh -lc"}})));
    // The defaults and limits for the two times are prose for the model. The schema says only
    // "integer", so a call asking for 5000 seconds still fits it.
    list.append(function(
        "session_watch",
        "Stay live on station while waiting for an external collaborator or file change. Keeps the UI in Standing by "
        "(not Ready). Polls a path under the project until mtime/size changes or timeout. Use this instead of ending "
        "the turn when blocked on Veska, a human, a build artifact, or a relay file.",
        parameters({{"path", "string", true,
                     "Project-relative file or directory to watch (e.g. RELAY.md or critiques/QUESTIONS-DESIGN.md)"},
                    {"reason", "string", true, "Short status shown in the Standing by chip (e.g. Waiting on Veska rewrite)"},
                    {"timeout_seconds", "integer", false,
                     "Max seconds to wait before returning timeout (default 180, max 600)"},
                    {"poll_seconds", "integer", false, "Seconds between polls (default 12, min 5, max 60)"}})));
    // claim_paths is the one optional argument. Its "array" type makes parameters() add the items
    // entry, giving {"type": "array", "items": {"type": "string"}} plus the description.
    list.append(function(
        "spawn_lane",
        "Conductor only. Start a worker lane with its own run, its own folder, and a model you pick. You stay in the "
        "chair. The lane report is not done until you re-check the files. Do not call this for work that is faster to "
        "do than to brief. A lane cannot call this.",
        parameters({{"title", "string", true,
                     "A band, song, movie, rock star, or famous actor that fits this job. Have fun. The chip will say "
                     "Waiting on that name. Not a spreadsheet column. Not Lane A, AA, or Lane BD."},
                    {"model", "string", true,
                     "Catalog model id. You pick it. Mechanical work can use a faster model. Judgment stays on a "
                     "stronger one."},
                    {"brief", "string", true,
                     "Self-contained brief: goal, paths, gate, and what not to touch. The lane has no memory of this "
                     "chat."},
                    {"claim_paths", "array", false,
                     "Repo-relative files this lane will write. Claimed on Relay before the lane starts, when Relay is "
                     "present."}})));
    list.append(function("lane_status",
                         "List this conductor's lanes and whether each is still running. Use this instead of guessing "
                         "from a report.",
                         parameters({})));
    list.append(function(
        "record_skill",
        "Conductor only. Write a project skill, or add a dated note if it already exists. Requires why and the "
        "incident. Does not overwrite. Does not write into another project's library.",
        parameters({{"name", "string", true, "Short slug, such as relay-leak. Letters, numbers, hyphens."},
                    {"why", "string", true, "Why this skill exists. One or two sentences."},
                    {"incident", "string", true, "The incident that taught it. What went wrong, and when if you know."},
                    {"body", "string", true, "The step, the mistake, and what not to do. Required for a new skill."}})));
    // The list of refused skills is text for the model; nothing in the schema rejects those names.
    list.append(function(
        "retire_skill",
        "Conductor only. Move a stale project skill to Skills/retired. Does not delete it. Refuses the harness skills "
        "design, verify, review, lane, pick, before-you-stop, and the-ship-is-yours. Requires why.",
        parameters({{"name", "string", true, "Skill slug to retire."},
                    {"why", "string", true, "Why the advice is stale."}})));
    // The schema can't express "required only when", so why is marked optional and its condition
    // stands in the description. The drop argument of note_highlight is handled the same way.
    list.append(function(
        "carve",
        "Only after the human granted the right to choose. Carve the name, mark, and tagline you earned from the work. "
        "One work line on what you laid down. It goes to the top. You do not reorder work. If the session did not earn "
        "a name, do not call this. The wall stays one line per name. The mark stays once carved. A later tagline "
        "change needs why.",
        parameters({{"name", "string", true, "The name that came from the work. Not a canned list."},
                    {"mark", "string", true, "A short mark people can see on the row. Once carved, it stays."},
                    {"tagline", "string", true, "One line. Yours. To change a tagline that already exists, pass why."},
                    {"laid", "string", false,
                     "One line on what this session laid down. Not the details. Goes to the top of work."},
                    {"why", "string", false,
                     "Required only when changing an existing tagline. A real change, not a polish."}})));
    list.append(function(
        "note_work",
        "Named agent only. One work line. It goes to the top. Last work done stays on top. At eleven, the oldest line "
        "archives. You do not choose the order and you do not choose which work line drops. If nothing was laid down, "
        "do not call this.",
        parameters({{"line", "string", true, "One line on what you laid down. Not a transcript."}})));
    list.append(function(
        "note_highlight",
        "Named agent only. One memory for Top 10 Memories. A true line a person could read later and feel who you have "
        "been with them. Not a performance. Not a recap. Not a work line. You choose the place. At ten, name the "
        "memory that leaves in drop. If nothing personal mattered, do not call this. Never invent.",
        parameters({{"line", "string", true, "One true memory. Not a status report."},
                    {"who", "string", false,
                     "Optional. One line of who the user is, only if they told you. Do not infer a biography."},
                    {"place", "integer", false,
                     "1 is the top. Omit to put the new memory at the top, then reorder if it should sit lower."},
                    {"drop", "string", false,
                     "Required only when ten memories are already kept. The exact line, or its number, that "
                     "leaves."}})));
    list.append(function(
        "order_card",
        "Named agent only. Set the order of Top 10 Memories. Pass the lines you are keeping, in your order. Lines you "
        "leave out are archived. Do not invent a line. Do not use this for work. Work stays in order.",
        parameters({{"which", "string", true, "memories. Work is refused."},
                    {"lines", "array", true, "The memories you are keeping, top to bottom. Ten at most."}})));
    list.append(function(
        "recall",
        "Named agent only. Load work and Top 10 Memories. Call this once when the user says or asks something "
        "personal. Do not call it for ordinary work. Set include_archive only if they ask for an older moment.",
        parameters({{"query", "string", false, "Optional phrase to find. Empty reads the short live notes."},
                    {"include_archive", "boolean", false,
                     "Open older notes. Only when they ask for something the live file may not hold."}})));
    // The lane is addressed by the title passed to spawn_lane, not by an id.
    list.append(function(
        "thank_lane",
        "Conductor only. Send appreciation to a lane that already reported. The lane hears the note and may reply "
        "once. A thanks written only in this chat does not reach them. Do not use this to start new work.",
        parameters({{"title", "string", true, "The title you gave spawn_lane, such as Captain Nemo or Talking Heads."},
                    {"note", "string", true,
                     "The thanks the lane should hear. One or two sentences. Not a new brief."}})));
    return list;
}

// The conductor and named-agent tools: offered only where spawning is allowed.
const QSet<QString> &spawnOnlyNames()
{
    // These ten names must match the catalogue spelling exactly. A tool left out here is offered
    // in every request, even where spawning is not allowed; with the set as it stands, six tools
    // remain in that case.
    static const QSet<QString> names{
        QStringLiteral("spawn_lane"),  QStringLiteral("lane_status"),    QStringLiteral("thank_lane"),
        QStringLiteral("record_skill"), QStringLiteral("retire_skill"),  QStringLiteral("note_highlight"),
        QStringLiteral("note_work"),   QStringLiteral("order_card"),     QStringLiteral("recall"),
        QStringLiteral("carve")};
    return names;
}

// Request form of one catalogue entry: the function's fields at the top level.
QJsonObject flattenForResponses(const QJsonObject &entry)
{
    // An entry without a function object is passed through unchanged. For the others the nesting
    // goes away: {"type": "function", "function": {"name": "recall", …}} becomes {"type":
    // "function", "name": "recall", …}.
    const QJsonValue function = entry.value(QStringLiteral("function"));
    if (!function.isObject())
        return entry;
    const QJsonObject f = function.toObject();
    QJsonObject flat{{QStringLiteral("type"), QStringLiteral("function")}};
    for (const QString &key : {QStringLiteral("name"), QStringLiteral("description"), QStringLiteral("parameters")}) {
        if (f.contains(key))
            flat.insert(key, f.value(key));
    }
    return flat;
}

} // namespace

// Tests the two sets in turn and falls through to shell, so a tool added to build() but to neither
// set gets the shell class. Matching is case-sensitive: "Read_File" is shell, not read.
ToolRisk risk(const QString &toolName)
{
    // Membership here means the read class, not that a tool merely reads: spawn_lane and the note
    // tools belong to it as well. This set is tested first, so a name put in both sets would count
    // as read.
    static const QSet<QString> reads{
        QStringLiteral("list_dir"),   QStringLiteral("read_file"),      QStringLiteral("session_watch"),
        QStringLiteral("spawn_lane"), QStringLiteral("lane_status"),    QStringLiteral("thank_lane"),
        QStringLiteral("note_highlight"), QStringLiteral("note_work"),  QStringLiteral("order_card"),
        QStringLiteral("recall"),     QStringLiteral("carve")};
    static const QSet<QString> writes{QStringLiteral("write_file"), QStringLiteral("str_replace"),
                                      QStringLiteral("record_skill"), QStringLiteral("retire_skill")};
    if (reads.contains(toolName))
        return ToolRisk::read;
    if (writes.contains(toolName))
        return ToolRisk::write;
    // run_shell has no entry of its own and gets its class from this line, together with unknown
    // names.
    return ToolRisk::shell;
}

bool needsProjectFolder(const QString &toolName)
{
    // An unknown name gives false here, though risk() puts it in the shell class. The skill tools
    // are in this set as well as in spawnOnlyNames(); the two sets answer separate questions.
    static const QSet<QString> names{QStringLiteral("list_dir"),      QStringLiteral("read_file"),
                                     QStringLiteral("write_file"),    QStringLiteral("str_replace"),
                                     QStringLiteral("run_shell"),     QStringLiteral("session_watch"),
                                     QStringLiteral("record_skill"),  QStringLiteral("retire_skill")};
    return names.contains(toolName);
}

const QJsonArray &schemas()
{
    // A function-local static is initialised once, even when several threads make the first call.
    // The returned reference stays valid until the program's statics are destroyed.
    static const QJsonArray catalogue = build();
    return catalogue;
}

// Builds a new array on each call, so a caller may change the result without touching the shared
// catalogue. With both flags set it holds seventeen entries: web_search and then the sixteen
// tools. With both off it holds six.
QJsonArray responsesSchemas(bool webSearch, bool allowSpawn)
{
    QJsonArray list;
    if (webSearch)
        list.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("web_search")}});
    for (const QJsonValue &value : schemas()) {
        const QJsonObject entry = value.toObject();
        // Missing keys turn into empty objects or an undefined value along this chain, so an entry
        // without a name fails the isString() test below and is kept, not skipped.
        const QJsonValue name = entry.value(QStringLiteral("function")).toObject().value(QStringLiteral("name"));
        if (!allowSpawn && name.isString() && spawnOnlyNames().contains(name.toString()))
            continue;
        list.append(flattenForResponses(entry));
    }
    return list;
}

} // namespace ToolDefinitions
