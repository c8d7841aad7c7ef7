// Reading speed of the inline Markdown conversion: plain prose and texts
// crafted to make a careless reader search the same text again and again
// (among them shapes that made earlier CommonMark readers quadratic), at
// 64 KB and 1 MB. A whole reading (the blocks of a reply, then the inline
// conversion of each of their texts) of prose paragraphs and of hostile
// block shapes, at 64 KB. The "per_KB" counter is the figure to compare.
#include "chat/MarkdownBlocks.h"
#include "chat/MarkdownInline.h"

#include <QString>
#include <benchmark/benchmark.h>

namespace {

QString repeated(const QString &unit, qsizetype size)
{
    QString text;
    text.reserve(size + unit.size());
    while (text.size() < size)
        text += unit;
    text.truncate(size);
    return text;
}

// "[" × k then "](u)" × k: links nested k deep.
QString nestedLinks(qsizetype size)
{
    const qsizetype depth = size / 5;
    return QString(depth, QLatin1Char('[')) + repeated(QStringLiteral("](u)"), depth * 4);
}

QString pattern(int which, qsizetype size)
{
    switch (which) {
    case 0:
        return repeated(QStringLiteral("The quick brown fox jumps over the lazy dog, with **strong** words, "
                                       "`code` and a [link](https://example.org). "),
                        size);
    case 1:
        return repeated(QStringLiteral("[a "), size);
    case 2:
        return repeated(QStringLiteral("![a "), size);
    case 3:
        return repeated(QStringLiteral("<a "), size);
    case 4:
        return repeated(QStringLiteral("a* "), size);
    case 5:
        return repeated(QStringLiteral("a_ "), size);
    case 6:
        return nestedLinks(size);
    case 7:
        return repeated(QStringLiteral("` `` ``` "), size);
    case 8:
        return repeated(QStringLiteral("a~ ~~b "), size);
    case 9:
        return repeated(QStringLiteral("["), size);
    case 10:
        return repeated(QStringLiteral("*_"), size);
    case 11:
        return QStringLiteral("a") + repeated(QStringLiteral("<!--"), size - 1);
    case 12:
        return repeated(QStringLiteral("[(]("), size);
    case 13:
        return repeated(QStringLiteral("**a** [b](c) "), size);
    default:
        return repeated(QStringLiteral("&amp;&#42;&bogus; "), size);
    }
}

constexpr const char *names[] = {"prose",         "unclosed [",       "unclosed ![",    "unclosed <",   "a* closers",
                                 "a_ closers",    "nested links",     "backtick runs",  "tildes",       "brackets only",
                                 "*_ pairs",      "comment openers",  "link starts",    "strong and links",
                                 "references"};

void readWhole(benchmark::State &state)
{
    const qsizetype size = state.range(1) * 1024;
    const QString text = pattern(int(state.range(0)), size);
    for (auto _ : state)
        benchmark::DoNotOptimize(MarkdownInline::parse(text));
    state.SetLabel(names[state.range(0)]);
    // Processor time per kilobyte (the machine may be shared).
    state.counters["per_KB"] = benchmark::Counter(double(state.iterations()) * double(state.range(1)),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Replies for a whole reading: prose paragraphs, then block shapes that
// make a careless block reader look at the same lines again and again.
// One header row, a delimiter row and a body row, of a cell per six
// characters of the size.
QString wideTable(qsizetype size)
{
    const qsizetype columns = size / 6;
    return QStringLiteral("|") + QStringLiteral("a|").repeated(columns) + QStringLiteral("\n|") + QStringLiteral("-|").repeated(columns)
           + QStringLiteral("\n") + QStringLiteral("|x").repeated(columns);
}

struct ReplyShape
{
    const char *name;
    const char *head; // written once, before the repeated unit
    const char *unit;
    QString (*build)(qsizetype size) = nullptr; // instead of the two
};

constexpr ReplyShape replyShapes[] = {
    {"prose paragraphs", "",
     "The quick brown fox jumps over the lazy dog, with **strong** words and `code`.\n"
     "A second line of the same paragraph goes on with a [link](https://example.org).\n"
     "And a third one ends it here.\n\n"},
    {"one long paragraph", "", "Words of a long reply, twelve to a line, as a model writes them.\n"},
    {"flat list", "", "- item\n"},
    {"nested lists", "", "1. step\n   - a nested bullet\n     1. deeper\n"},
    {"table rows", "| a | b | c |\n|---|:-:|--:|\n", "| x | `y` | z |\n"},
    {"quote lines", "", "> quoted line\n"},
    {"deep containers", "", "> > > - > 1. deep\n"},
    {"fence toggles", "", "```\ncode\t|\n"},
    {"open backticks", "", "a `b\n"},
    {"definitions", "", "[a]: /u\n"},
    {"bar lines", "", "x | y\n"},
    {"underlines", "", "a\n-\n"},
    {"list lines under prose", "", "line\n2. item\n\u2022 dot\n"},
    {"open stars", "", "*a\n"},
    {"indented code", "", "\tcode line\n"},
    {"wide table", "", "", &wideTable},
};

QString replyPattern(int which, qsizetype size)
{
    const ReplyShape &shape = replyShapes[which];
    if (shape.build)
        return shape.build(size);
    return QString::fromUtf8(shape.head) + repeated(QString::fromUtf8(shape.unit), size);
}

// The blocks of a reply and the inline conversion of each of their texts,
// as the transcript reads a finished reply.
void readReply(benchmark::State &state)
{
    const qsizetype size = state.range(1) * 1024;
    const QString text = replyPattern(int(state.range(0)), size);
    for (auto _ : state) {
        MarkdownStreamParser parser;
        const QList<MarkdownBlock> &blocks = parser.update(text);
        for (const MarkdownBlock &block : blocks) {
            benchmark::DoNotOptimize(MarkdownInline::parse(block.text, parser.definitions(), block.quoted));
            for (const MarkdownListItem &item : block.items)
                benchmark::DoNotOptimize(MarkdownInline::parse(item.text, parser.definitions()));
            for (const QString &cell : block.headers)
                benchmark::DoNotOptimize(MarkdownInline::parse(cell, parser.definitions()));
            for (const QStringList &row : block.rows)
                for (const QString &cell : row)
                    benchmark::DoNotOptimize(MarkdownInline::parse(cell, parser.definitions()));
        }
    }
    state.SetLabel(replyShapes[state.range(0)].name);
    state.counters["per_KB"] = benchmark::Counter(double(state.iterations()) * double(state.range(1)),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(readReply)
    ->ArgsProduct({benchmark::CreateDenseRange(0, int(std::size(replyShapes)) - 1, 1), {64}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK(readWhole)
    ->ArgsProduct({benchmark::CreateDenseRange(0, int(std::size(names)) - 1, 1), {64, 1024}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
