#pragma once
#include <QObject>
#include <QPointer>

class AppViewModel;
class ReadAloud;
class QWidget;

// Makes and paints, out of sight, a few small transcript rows that together
// use every face a reply is drawn in (body, strong, emphasis, code, code
// block, headings, table, user bubble, footer), one row per step with a
// pause between steps. The first session opened in a process otherwise loads
// those faces and draws their letters for the first time in the turn that
// shows it; here each face is loaded in a short turn of its own while
// nothing else is asked of the window. Runs once per process.
class RowWarmUp : public QObject
{
    Q_OBJECT
public:
    // A pause before the first step (so that the window's first frames come
    // first) and between steps (so that each step has a turn of its own).
    static constexpr int kStartMs = 50;
    static constexpr int kStepGapMs = 8;

    // Starts the warm-up beside `anchor` unless one ran to its end or runs
    // in this process. The rows take the anchor's pixel ratio; the warm-up
    // stops when the anchor goes, and the next one goes on where it stopped.
    static void startOnce(AppViewModel &model, ReadAloud &reader, QWidget *anchor);
    // The steps a warm-up takes (tests).
    static int stepCount();
    // A warm-up ran to its end in this process (tests).
    static bool hasFinished();

private:
    RowWarmUp(AppViewModel &model, ReadAloud &reader, QWidget *anchor);
    ~RowWarmUp() override;
    void step();

    AppViewModel &m_model;
    ReadAloud &m_reader;
    QPointer<QWidget> m_anchor;
};
