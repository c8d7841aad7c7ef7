#pragma once
#include "model/ChatMessage.h"

#include <QWidget>

// Where a session's context was compacted: a thin line either side of the
// compaction message's text (as stored, on one line, cut at its end), or
// "Compacted" when it has none. No actions.
class CompactionMarkerRow : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kSpacing = 10;
    static constexpr double kPaddingY = 10;
    static constexpr double kPaddingX = 4;
    static constexpr double kLineOpacity = 0.35;
    static constexpr double kFontSize = 11;

    explicit CompactionMarkerRow(const ChatMessage &message, QWidget *parent = nullptr);

    void setMessage(const ChatMessage &message);
    // The label as drawn before cutting.
    QString label() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ChatMessage m_message;
};
