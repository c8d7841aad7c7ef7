#pragma once
#include <QHash>
#include <QList>
#include <QString>

// One run of a prose, list-item or table-cell text after the inline Markdown
// conversion: the visible text and how it is marked.
struct MarkdownSpan
{
    enum Style : int {
        plain = 0,
        strong = 1,
        emphasis = 2,
        code = 4,
        strikethrough = 8,
    };

    QString text;
    int styles = plain;
    QString link; // the target when the run is the text of a link

    bool operator==(const MarkdownSpan &) const = default;
};
// Moved in memory as bytes when a list of spans grows.
Q_DECLARE_TYPEINFO(MarkdownSpan, Q_RELOCATABLE_TYPE);

// The inline conversion, read as cmark-gfm reads a paragraph of CommonMark
// with GitHub's strikethrough and autolinks: strong, emphasis, code spans,
// strikethrough, links and autolinks with their targets, addresses written
// bare (http://, https://, ftp://, www., mail addresses), backslash escapes,
// character references, line breaks. The text is one document of its own,
// so a link reference defined in it reaches no other text. It never makes
// blocks: a line that would open a heading, list item, fence or rule there
// reads as text, except that a leading quote marker or a heading marker of
// level 5 or 6 is taken as structure and not shown, and a rule ("---")
// alone shows nothing. Images are never loaded: an image shows its
// alternative text as plain text, or its address when it has none. Inline
// HTML shows as typed.
// Pure; never fails; linear in the length of the text.
namespace MarkdownInline {

QList<MarkdownSpan> parse(const QString &text);

// Link reference definitions, by label folded as labels match (full case
// folding, runs of white space as one space): the target and the title as
// written. The first definition of a label counts.
using Definitions = QHash<QString, std::pair<QString, QString>>;

// The conversion of one text of a longer document: `definitions` (read from
// the whole document) resolve its reference links. A soft line break shows
// as a space, or as a line break when `keepLineBreaks` is set.
QList<MarkdownSpan> parse(const QString &text, const Definitions &definitions, bool keepLineBreaks = false);

// Adds the definitions that `text` starts with (one after another, as at
// the start of a paragraph) to `into`; labels already there keep theirs.
void readDefinitions(QStringView text, Definitions &into);

// A label as labels match: full case folding ("ẞ" and "SS" both "ss"), white
// space runs as one space, trimmed.
QString foldedLabel(QStringView label);

// The same reading without its shortcut for plain prose (which md4c reads
// alone): for comparing the two.
QList<MarkdownSpan> parseWithoutShortcut(const QString &text);

// "&name;", "&#123;" and "&#x1F;" decoded in `text`; anything else stays as
// written (a code fence's info text).
QString decodedReferences(QStringView text);

// Calls `run(start, length)` for each run of backticks in `text`, in order,
// until it returns true; returns whether one did.
template<typename Run>
bool forEachBacktickRun(QStringView text, Run &&run)
{
    for (qsizetype at = 0; at < text.size();) {
        if (text[at] != u'`') {
            ++at;
            continue;
        }
        qsizetype end = at;
        while (end < text.size() && text[end] == u'`')
            ++end;
        if (run(at, end - at))
            return true;
        at = end;
    }
    return false;
}

// The visible text of the spans, joined.
QString plainText(const QList<MarkdownSpan> &spans);

} // namespace MarkdownInline
