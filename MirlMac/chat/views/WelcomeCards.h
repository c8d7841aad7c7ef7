#pragma once
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

class AppViewModel;
class CapsuleChip;
class ConnectEmberCapsule;

// Paints word-wrapped text and measures it; the cards' texts are plain.
struct CardText
{
    QString text;
    QFont font;
    Qt::Alignment alignment = Qt::AlignHCenter;
    int height(double width) const;
    void paint(QPainter &painter, const QRectF &rect, const QColor &color) const;
};

// The greeting of an empty pane for a user who is signed out or has no
// project folder open: the app's mark, the question, a short blurb, and two
// chips, the connection (a call to sign in while signed out) and the pane's
// project folder with its commands. A click anywhere around the card
// dismisses the greeting for good.
class WelcomeHero : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kMinHeight = 420;
    static constexpr double kOuterPaddingX = 12;
    static constexpr double kOuterPaddingBottom = 40;
    static constexpr double kCardPadding = 28;
    static constexpr double kCardSpacing = 16;
    static constexpr double kCardRadius = 24;
    static constexpr double kIconSize = 72;
    static constexpr double kTitleSize = 32;
    static constexpr double kBlurbMaxWidth = 440;
    static constexpr double kChipGap = 10;
    static constexpr double kChipRowTop = 4;

    // `paneSession` answers the pane's session when an action runs.
    WelcomeHero(AppViewModel &model, std::function<std::optional<QUuid>()> paneSession, QWidget *parent = nullptr);

    // Reads sign-in and the pane's project folder again.
    void refresh();
    QWidget *connectionChip() const;
    CapsuleChip *projectChip() const { return m_project; }
    QRectF cardRect() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void relayout();
    void openProjectMenu();
    double cardWidth(double width) const;
    double cardHeight(double width) const;
    CardText title() const;
    CardText blurb() const;

    AppViewModel &m_model;
    std::function<std::optional<QUuid>()> m_paneSession;
    QWidget *m_icon = nullptr;
    ConnectEmberCapsule *m_connect = nullptr;
    CapsuleChip *m_live = nullptr;
    CapsuleChip *m_project = nullptr;
    bool m_hasProject = false;
};

// Asks once whether sessions may earn names of their own. Either answer is
// recorded and the card never shows again; typing in the composer hides it.
class AgentNameCard : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kPadding = 22;
    static constexpr double kSpacing = 14;
    static constexpr double kMaxWidth = 520;
    static constexpr double kTextMaxWidth = 440;
    static constexpr double kRadius = 16;
    static constexpr double kTitleSize = 22;
    static constexpr double kButtonGap = 10;

    explicit AgentNameCard(AppViewModel &model, QWidget *parent = nullptr);

    CapsuleChip *yesButton() const { return m_yes; }
    CapsuleChip *noButton() const { return m_no; }
    QRectF cardRect() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout();
    double cardWidth(double width) const;
    double textWidth(double width) const;
    CardText title() const;
    CardText body() const;
    CardText caption() const;

    CapsuleChip *m_yes = nullptr;
    CapsuleChip *m_no = nullptr;
};
