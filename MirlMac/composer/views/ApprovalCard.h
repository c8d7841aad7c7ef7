#pragma once
#include "model/PendingApproval.h"

#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <optional>

class AppViewModel;
class ApprovalButton;
class ComposerBar;
class QLabel;
class PreviewLinesView;
class StageBackdrop;

// The card that asks for consent while an agent run waits on a tool call:
// what the agent wants to do (the tool, a one-line summary, the command or
// diff in full, scrollable and selectable), tinted by the tool's risk, and the
// answers "Deny", "Approve" and, for writes only, "Allow writes this session".
// Esc denies and Return approves while the focus is inside the card.
//
// The card keeps no decision of its own: each answer goes out through
// `answered()` with the session the card was shown for; `forPane` wires it to
// the view model and a composer bar.
class ApprovalCard : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kPadding = 16;
    static constexpr int kStackSpacing = 12;
    static constexpr int kHeaderSpacing = 10;
    static constexpr int kTitleSpacing = 2;
    static constexpr int kToolSpacing = 4;
    static constexpr int kButtonSpacing = 8;
    static constexpr double kCornerRadius = 16;
    static constexpr double kBorderWidth = 1;
    static constexpr double kBorderTintStrong = 0.55;
    static constexpr double kBorderTintWeak = 0.2;
    static constexpr double kBorderWhite = 0.08;
    static constexpr double kShadowOpacity = 0.35;
    static constexpr double kShadowRadius = 22;
    static constexpr double kShadowOffsetY = 8;
    static constexpr int kSummaryMaxLines = 2;
    // The preview box.
    static constexpr int kPreviewPadding = 10;
    static constexpr double kPreviewRadius = 10;
    static constexpr double kPreviewFill = 0.35;   // black
    static constexpr double kPreviewBorder = 0.08; // white
    // The risk badge.
    static constexpr int kBadgePadX = 8;
    static constexpr int kBadgePadY = 3;
    static constexpr double kBadgeFill = 0.22;

    explicit ApprovalCard(QWidget *parent = nullptr);
    ~ApprovalCard() override;

    // A card in `bar` that shows the approval its pane's session waits on and
    // answers the view model for that session (the bar takes ownership).
    static ApprovalCard *forPane(AppViewModel &model, ComposerBar &bar);

    // Shows `pending` for `sessionID` (none: the focused session).
    void setPending(const PendingApproval &pending, const std::optional<QUuid> &sessionID);
    const PendingApproval &pending() const { return m_pending; }
    std::optional<QUuid> sessionID() const { return m_sessionID; }

    // The look per risk.
    static QColor riskTint(ToolRisk risk);
    static QColor previewColor(ToolRisk risk);
    static int previewMaxHeight(ToolRisk risk);
    static QString symbolName(ToolRisk risk);
    static QString badgeText(ToolRisk risk);

    // The parts, for tests and for keyboard focus.
    ApprovalButton *denyButton() const { return m_deny; }
    ApprovalButton *allowWritesButton() const { return m_allowWrites; }
    ApprovalButton *approveButton() const { return m_approve; }
    PreviewLinesView *previewView() const { return m_preview; }
    QLabel *summaryLabel() const { return m_summary; }
    QLabel *nameLabel() const { return m_name; }
    // The line that says agent commands run without walls on this system;
    // hidden where the walls stand.
    QLabel *wallsNoteLabel() const { return m_wallsNote; }

    // Answers as the buttons do.
    void deny();
    void approve();
    void allowWrites();

Q_SIGNALS:
    void answered(bool approved, bool allowWritesForChat, const std::optional<QUuid> &sessionID);

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    class Header;
    class PreviewBox;
    class Shadow;
    void restyle();
    const QPixmap &glass();
    void fitPreview();
    void placeShadow();
    // Handles Return and Esc for the card; true when taken.
    bool answerKey(QKeyEvent *event);

    PendingApproval m_pending;
    std::optional<QUuid> m_sessionID;
    Header *m_header = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_summary = nullptr;
    QLabel *m_wallsNote = nullptr;
    PreviewBox *m_box = nullptr;
    PreviewLinesView *m_preview = nullptr;
    ApprovalButton *m_deny = nullptr;
    ApprovalButton *m_allowWrites = nullptr;
    ApprovalButton *m_approve = nullptr;
    QPointer<Shadow> m_shadow;
    QPixmap m_glass;
    QPoint m_glassOrigin;
    QPointer<StageBackdrop> m_glassSource;
};

// A text button of the card: the plain style on a dark glass capsule, or the
// prominent one filled with the skin's accent.
class ApprovalButton : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeight = 28;
    static constexpr int kPadX = 14;
    static constexpr double kRadius = 8;
    static constexpr double kPlainFill = 0.12; // white
    static constexpr double kPlainEdge = 0.14; // white

    ApprovalButton(const QString &title, bool prominent, QWidget *parent = nullptr);
    QString title() const { return m_title; }
    bool isProminent() const { return m_prominent; }
    QSize sizeHint() const override;
    void click();

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString m_title;
    bool m_prominent;
    bool m_hovered = false;
    bool m_pressed = false;
};
