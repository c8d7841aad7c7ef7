#include "LiveToolOutput.h"

#include "session/WorkBoard.h"


LiveToolOutput::LiveToolOutput(WorkBoard &board, QObject *parent)
    : QObject(parent), m_board(board), m_pace(kPaceMs, [this] { flush(); })
{
}

void LiveToolOutput::take(const QUuid &logId, const QString &text)
{
    Live &live = m_live[logId];
    live.text.append(text);
    live.changed = true;
    // The first piece after a flush sets the next one; later pieces wait for
    // it, so a steady stream is shown once per pace.
    if (!m_pace.isPending())
        m_pace.schedule();
}

void LiveToolOutput::forget(const QUuid &logId)
{
    m_live.remove(logId);
}

void LiveToolOutput::flush()
{
    QList<ToolLogEntry> shown;
    for (auto it = m_live.begin(); it != m_live.end();) {
        const std::optional<ToolLogEntry> logged = m_board.entry(it.key());
        // Output comes only after the call was logged as running; once it is
        // not running any more, its final entry holds the result.
        if (!logged || logged->status != ToolLogEntry::Status::running) {
            it = m_live.erase(it);
            continue;
        }
        if (it->changed) {
            it->changed = false;
            ToolLogEntry entry = *logged;
            entry.resultPreview = it->text.text();
            shown.append(entry);
        }
        ++it;
    }
    for (const ToolLogEntry &entry : shown)
        m_board.apply(entry);
}
