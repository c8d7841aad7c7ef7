#pragma once
#include "composer/ChipTray.h"
#include "composer/views/TrayPopoverFrame.h"
#include "model/ContextPressure.h"
#include "session/StageMode.h"

#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <optional>

class AppViewModel;
struct Conversation;
class ContextChip;
class QVBoxLayout;
class Reveal;
class TrayChip;
class TrayPopoverContent;

// The foot of a chat pane: the approval card while the pane's live run waits
// for consent, the input card, and under it the chip dock: the project,
// permission, model and context chips of the pane's session, then the
// stage-control tray. The three pieces stay 10 pt apart.
//
// The pane's session is its bound session, else the selected one, worked out
// afresh at each use. The bar holds the pane's one open tray popover: a chip's
// click opens its popover or, when it is the open one, closes it; opening one
// closes any other. A popover also closes on Esc, on a press outside it, when
// one of its rows finishes its job, when a run of the pane's session starts
// and when a compaction is queued.
class ComposerBar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kStackSpacing = 10;
    static constexpr int kDockSpacing = 5;
    static constexpr int kDockPaddingX = 4;
    // The chips' intro glow: it fades from 1 to 0 after a short wait.
    static constexpr int kIntroGlowDelay = 550;
    static constexpr int kIntroGlowDuration = 2400;

    ComposerBar(AppViewModel &model, std::optional<QUuid> boundSessionID, QWidget *parent = nullptr);
    ~ComposerBar() override;

    // Places the input card between the approval card and the dock (the bar
    // takes ownership; a card set before is deleted).
    void setInputCard(QWidget *card);
    QWidget *inputCard() const { return m_inputCard; }
    // The approval card, shown over the input card only while the pane's run
    // is live and waits for an approval (the bar takes ownership).
    void setApprovalCard(QWidget *card);
    // The stage-control tray at the end of the dock (the bar takes ownership).
    void setTrayRight(QWidget *tray);

    // How the bar reaches the input card's draft, to park it per session and
    // bring it back. Without it the bar parks nothing.
    struct DraftAccess
    {
        std::function<QString()> text;
        std::function<void(const QString &)> replace;
    };
    void setDraftAccess(DraftAccess access);

    std::optional<QUuid> boundSessionID() const { return m_boundSessionID; }
    // The pane's session: the bound one, else the selected one; may be none.
    std::optional<QUuid> paneSessionID() const;

    // The pane's one open tray popover.
    std::optional<TrayPopover> trayPopover() const { return m_trayPopover; }
    void setTrayPopover(std::optional<TrayPopover> popover);
    // What a click on the chip of `popover` does: close it when it is the
    // open one, else open it (closing any other).
    void toggleTrayPopover(TrayPopover popover);

    double introGlow() const { return m_introGlow; }
    void setIntroGlow(double glow);

    // The context pressure of the pane's session now.
    ContextPressure contextPressure() const;

    QWidget *dock() const { return m_dock; }
    TrayChip *projectChip() const { return m_projectChip; }
    TrayChip *permissionChip() const { return m_permissionChip; }
    TrayChip *modelChip() const { return m_modelChip; }
    ContextChip *contextChip() const { return m_contextChip; }
    TrayPopoverFrame *popoverFrame() const;
    // The content of the open popover, or null.
    TrayPopoverContent *popoverContent() const;

Q_SIGNALS:
    void trayPopoverChanged();
    // A tray popover closed; posted to the next turn of the event loop, so
    // that the composer can take the caret back to the end of its draft.
    // `keysHome`: the keys were in the popover, or a click away from it
    // closed it, so they come back to the composer.
    void trayPopoverClosed(bool keysHome);
    // The run of the pane's session ended while the pane has the focus: the
    // composer moves its placeholder on and takes back a held caret.
    void paneRunEnded();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void refresh();
    void refreshChips();
    void refreshApproval();
    void showPopover();
    TrayChip *chipFor(TrayPopover popover) const;
    TrayPopoverContent *makeContent(TrayPopover popover);
    void runsChanged();
    void stageModeChanged();
    void followSession();
    void leave();
    // Gives the keyboard to the input card as the bar appears, where nothing
    // the user chose holds it.
    void claimKeys();
    // Parks the field's text and the staged files under the pane's session.
    void parkDraft();
    bool paneHasFocus() const;

    AppViewModel &m_model;
    // The transcript's character count for the context estimate, kept until
    // the stored sessions change: while a reply streams only its text grows,
    // and a long transcript is not counted again on every flush.
    struct CountedTranscript
    {
        std::optional<QUuid> session;
        qint64 characters = 0;
        // Estimated from the newest messages while the session, kept
        // undecoded, is decoded on a worker; counted again once it is.
        bool provisional = false;
    };
    mutable std::optional<CountedTranscript> m_counted;
    // The session whose transcript a worker is decoding for the count.
    mutable std::optional<QUuid> m_decoding;
    // How many of the newest messages a provisional count samples.
    static constexpr qsizetype kProvisionalSample = 40;
    CountedTranscript provisionalCount(const Conversation &conversation) const;
    // Counts again only the messages that changed since the last count.
    mutable ContextPressure::Counter m_counter;
    std::optional<QUuid> m_boundSessionID;
    std::optional<TrayPopover> m_trayPopover;
    double m_introGlow = 1;
    QVariantAnimation m_glowAnimation;

    QVBoxLayout *m_stack;
    QPointer<QWidget> m_approvalCard;
    // Brings the card in from below with a fade, on a spring; null while
    // there is no card.
    QPointer<Reveal> m_approvalReveal;
    QPointer<QWidget> m_inputCard;
    QPointer<QWidget> m_trayRight;
    QWidget *m_dock;
    TrayChip *m_projectChip;
    TrayChip *m_permissionChip;
    TrayChip *m_modelChip;
    ContextChip *m_contextChip;
    QPointer<TrayPopoverFrame> m_frame;
    QPointer<TrayPopoverContent> m_content;
    std::optional<TrayPopover> m_contentKind;

    // What the run handler compares: the sessions that were running.
    QSet<QUuid> m_lastRunning;
    bool m_wasCompactQueued = false;
    quint64 m_closeTicket = 0;
    // Set while a popover's own action closes it: that close is instant.
    bool m_closeInstantly = false;
    // The last close found the keys in the popover, or was a click away from it.
    bool m_closeHandsKeysBack = false;
    DraftAccess m_draft;
    StageMode m_lastStageMode = StageMode::build;
    // The session the shown bar last held the draft of (unbound bars only);
    // unset until the bar first shows.
    std::optional<std::optional<QUuid>> m_heldSession;
};
