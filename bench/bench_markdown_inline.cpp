// Reading speed of the inline Markdown conversion: plain prose and texts
// crafted to make a careless reader search the same text again and again
// (among them shapes that made earlier CommonMark readers quadratic), at
// 64 KB and 1 MB. The "per_KB" counter is the figure to compare.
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

} // namespace

BENCHMARK(readWhole)
    ->ArgsProduct({benchmark::CreateDenseRange(0, int(std::size(names)) - 1, 1), {64, 1024}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
