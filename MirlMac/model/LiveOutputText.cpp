#include "LiveOutputText.h"

#include <algorithm>

namespace {

// The length of the code point at `at` in `line`: two for a surrogate pair.
qsizetype codePointLength(const QString &line, qsizetype at)
{
    if (at + 1 < line.size() && line.at(at).isHighSurrogate() && line.at(at + 1).isLowSurrogate())
        return 2;
    return 1;
}

} // namespace

void LiveOutputText::append(QStringView output)
{
    qsizetype runStart = 0;
    const auto writeRun = [&](qsizetype end) {
        QStringView run = output.mid(runStart, end - runStart);
        while (!run.isEmpty() && m_column < m_line.size()) {
            // Overwrites what the line holds at the column, one code point
            // for one, so no surrogate pair is left half.
            const qsizetype incoming = run.size() > 1 && run.at(0).isHighSurrogate() && run.at(1).isLowSurrogate() ? 2 : 1;
            m_line.replace(m_column, codePointLength(m_line, m_column), run.first(incoming).toString());
            m_column += incoming;
            run = run.sliced(incoming);
        }
        m_line.append(run);
        m_column += run.size();
    };
    for (qsizetype i = 0; i < output.size(); ++i) {
        const QChar c = output.at(i);
        if (c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            continue;
        writeRun(i);
        runStart = i + 1;
        if (c == QLatin1Char('\r')) {
            m_column = 0;
            continue;
        }
        m_lines.append(m_line);
        m_line.clear();
        m_column = 0;
        if (m_lines.size() > kKeptLines)
            m_lines.removeFirst();
    }
    writeRun(output.size());
}

QString LiveOutputText::text() const
{
    // A line feed at the very end opens no line of its own yet.
    QStringList shown = m_lines;
    if (!m_line.isEmpty())
        shown.append(m_line);
    const QString joined = shown.mid(std::max<qsizetype>(0, shown.size() - kKeptLines)).join(QLatin1Char('\n'));
    if (joined.size() <= kShownLength)
        return joined;
    // The end of the output; a surrogate pair cut in two loses its half.
    QString tail = joined.right(kShownLength);
    if (tail.front().isLowSurrogate())
        tail.remove(0, 1);
    return tail;
}
