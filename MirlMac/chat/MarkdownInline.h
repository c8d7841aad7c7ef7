#pragma once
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

// The inline conversion: strong ("**", "__"), emphasis ("*", "_"), code
// spans, strikethrough ("~~"), links "[text](target)" and autolinks
// "<https://…>", backslash escapes. Images are never loaded: an image shows
// its alternative text, or its address when it has none. A leading quote
// marker or a heading marker of level 5 or 6 is taken as structure and not
// shown, and a rule ("---") alone shows nothing. Unmatched markers stay as
// text. Pure; never fails.
namespace MarkdownInline {

QList<MarkdownSpan> parse(const QString &text);

// The visible text of the spans, joined.
QString plainText(const QList<MarkdownSpan> &spans);

} // namespace MarkdownInline
