#pragma once
#include "model/LiveOutputText.h"
#include "platform/Debouncer.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>

class WorkBoard;

// The output of running tool calls on their entries of the tool log, while
// they run. Output gathers per call as it arrives and reaches the board at a
// calm pace: at most once every `kPaceMs` for the whole log, however fast it
// comes, and each entry holds only the latest lines (`LiveOutputText`). An
// entry shows live output only while it is running; its final state, with
// the tool's result, replaces it as before.
class LiveToolOutput : public QObject
{
    Q_OBJECT
public:
    static constexpr int kPaceMs = 150;

    explicit LiveToolOutput(WorkBoard &board, QObject *parent = nullptr);

    // Output of the call whose log entry has the id `logId`.
    void take(const QUuid &logId, const QString &text);
    // The call's entry reached its final state: what it gathered goes.
    void forget(const QUuid &logId);
    // The calls whose output is held.
    qsizetype liveCount() const { return m_live.size(); }

private:
    void flush();

    struct Live
    {
        LiveOutputText text;
        bool changed = false;
    };
    WorkBoard &m_board;
    QHash<QUuid, Live> m_live;
    Debouncer m_pace;
};
