#pragma once
#include <QString>
#include <QStringList>
#include <QStringView>

// The output of a running command as a terminal shows it, for the tool log
// while the command runs. A line feed ends the line; a carriage return goes
// back to the start of the line, so what follows overwrites it (a progress
// bar redraws in place); a CR LF pair is therefore one line break, whether or
// not its two halves arrive together. Only the latest lines are kept, so a
// command that prints a lot costs no more than one that prints a little.
class LiveOutputText
{
public:
    // The lines kept: as many as a tool log row shows of a result.
    static constexpr int kKeptLines = 8;
    // The longest text `text()` gives, in UTF-16 code units, counted from the end.
    static constexpr int kShownLength = 2000;

    // Adds output as it arrived.
    void append(QStringView output);
    // The latest lines, joined by line feeds; the line being written is
    // last, unless nothing was written on it yet.
    QString text() const;
    bool isEmpty() const { return m_lines.isEmpty() && m_line.isEmpty(); }

private:
    QStringList m_lines; // finished lines, oldest first
    QString m_line;      // the line being written
    qsizetype m_column = 0; // where the next character goes in `m_line`
};
