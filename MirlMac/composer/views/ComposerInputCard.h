#pragma once
#include "chat/ChatPane.h"
#include "model/AttachedFile.h"
#include "kit/GlassControl.h"
#include "kit/KeptShape.h"

#include <QColor>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <optional>

class AppViewModel;
class AttachmentStrip;
class StageBackdrop;
class ComposerFieldHook;
class PromptField;

// The fill of a round composer button: the accent at 0.28 when active, the
// skin's elevated colour at 0.72 otherwise.
QColor composerTrayFill(bool active);

// A round 26-point icon button on a filled disc with a thin white edge.
class TrayIconButton : public GlassControl
{
    Q_OBJECT
public:
    static constexpr double kSymbolSize = 12;

    TrayIconButton(const QString &symbol, const QString &accessibleName, QWidget *parent = nullptr);
    void setFill(const QColor &fill);
    QColor fill() const { return m_fill; }
    QString symbol() const { return m_symbol; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    QColor m_fill;
    KeptShape m_shape;
};

// The composer's send button: an arrow disc, or the "Queue" pill while a run
// is live and there is something to send.
class ComposerSendButton : public GlassControl
{
    Q_OBJECT
public:
    static constexpr double kLabelSize = 11;
    static constexpr double kPillPadding = 8;
    static constexpr double kDisabledOpacity = 0.45;

    explicit ComposerSendButton(QWidget *parent = nullptr);
    // The look follows these two; the button is disabled without anything to send.
    void setState(bool liveHere, bool canCompose);
    bool isQueuePill() const { return m_live && m_canCompose; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_live = false;
    bool m_canCompose = false;
    KeptShape m_shape;
};

// The input card of a chat pane's composer: the staged attachments as chips
// (only while there are any), the growing text field with its placeholder,
// and the Send (or Queue) and Stop buttons, on a frosted rounded card.
//
// A card bound to a session (a pane of the split) acts on that session;
// without one it follows the selected session, worked out afresh at each use.
// The draft lives in the card; `replaceDraft` sets it from outside (a restored
// draft, dictation) so that the field takes it even while focused.
class ComposerInputCard : public QWidget
{
    Q_OBJECT
public:
    // Paddings of the text (and its placeholder) inside the card.
    static constexpr double kTextLeading = 14;
    static constexpr double kTextTrailing = 8;
    static constexpr double kTextVertical = 12;
    // The chip strip above the text.
    static constexpr double kStripHorizontal = 14;
    static constexpr double kStripTop = 10;
    // The button cluster at the bottom right.
    static constexpr double kClusterWidth = 98;
    static constexpr double kClusterSpacing = 8;
    static constexpr double kClusterTrailing = 10;
    static constexpr double kClusterBottom = 9;
    static constexpr double kButtonSide = 26;
    static constexpr double kCornerRadius = 14;
    static constexpr double kListeningRingWidth = 1.5;
    static constexpr double kListeningRingOpacity = 0.65;
    static constexpr int kPlaceholderCount = 10;

    ComposerInputCard(AppViewModel &model, std::optional<QUuid> boundSessionID, QWidget *parent = nullptr);
    ~ComposerInputCard() override;

    std::optional<QUuid> boundSessionID() const { return m_pane.boundSessionID(); }
    // The pane is one side of the split stage: focusing the field claims it.
    void setShowsSplitChrome(bool shows);
    // The bound session, else the selected one; may be absent.
    std::optional<QUuid> paneSessionID() const;
    bool isLiveHere() const;
    // The card's pane is the focused one (the only one outside the split).
    bool paneHasFocus() const;
    QList<AttachedFile> paneAttachments() const;

    QString draft() const { return m_draft; }
    quint64 externalRevision() const { return m_externalRevision; }
    // Sets the draft from outside the field; the field takes it at once.
    void replaceDraft(const QString &text);

    int placeholderIndex() const { return m_placeholderIndex; }
    void setPlaceholderIndex(int index);
    // Moves to the next placeholder line while the draft is blank.
    void advancePlaceholderIfNeeded();
    QString fieldPlaceholder() const;
    bool placeholderShown() const;
    bool canCompose() const;

    // Return and the Send button: empties the field and both draft parks,
    // then hands the untrimmed draft to the view model.
    void sendFromComposer();
    // The Stop button: stops the run; a non-blank draft the view model
    // accepted as the next message leaves the field.
    void stopFromComposer();
    // After a re-render, gives the caret back to the field when it holds it.
    void restoreHeldCaret();
    // While the pane has the focus, gives the field the keyboard (unless the
    // user put it elsewhere) with the caret after the last character. Every
    // tray popover and the wallpaper dock hand the keys back through here as
    // they close. With `reclaim` (the keys were in the closing popover, or a
    // click away from it closed it) they come back also from a control the
    // click landed on; a field that takes typing, or another open popover,
    // keeps them.
    void moveCaretToEnd(bool reclaim = false);

    PromptField *field() const { return m_field; }
    ComposerSendButton *sendButton() const { return m_send; }
    TrayIconButton *stopButton() const { return m_stop; }
    AttachmentStrip *attachmentStrip() const { return m_strip; }
    ComposerFieldHook *hook() const { return m_hook; }

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void draftChanged(const QString &draft);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The card's frosted background with its shadow, painted once per size,
    // place over the stage, skin and dictation state: typing repaints the
    // card under the field, and the shadow's blur is too slow for every key.
    const QPixmap &background();
    double textSize() const;
    double stripHeight() const;
    double fieldHeight() const;
    int cardHeight() const;
    void refresh();
    void updateSendButton();
    void applyLook();
    void relayout();
    void fieldEdited(const QString &text);
    void claimComposerPane();

    AppViewModel &m_model;
    ChatPane m_pane;
    QString m_draft;
    quint64 m_externalRevision = 0;
    int m_placeholderIndex = 0;
    bool m_live = false;
    bool m_listening = false;
    AttachmentStrip *m_strip = nullptr;
    PromptField *m_field = nullptr;
    ComposerFieldHook *m_hook = nullptr;
    ComposerSendButton *m_send = nullptr;
    TrayIconButton *m_stop = nullptr;
    QPixmap m_background;
    QPoint m_backgroundOrigin;
    QPointer<StageBackdrop> m_backdropSource;
};
