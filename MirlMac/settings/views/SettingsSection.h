#pragma once
#include "kit/ActionButton.h"

#include <QWidget>

class QVBoxLayout;

// The card of a settings section: a dark rounded card (fixed greys, the same
// under every skin) that holds the section's controls in a column 12 points
// apart, 14 points in from every edge. Texts inside default to white at 0.92;
// content wider than the card is clipped at its edge.
class SettingsCard : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kPadding = 14;
    static constexpr double kSpacing = 12;
    static constexpr double kRadius = 12;
    static constexpr double kFillWhite = ActionButton::kCardFillWhite; // opaque grey
    static constexpr double kBorderOpacity = 0.08; // white, 1 point, inside the edge
    static constexpr double kInkOpacity = 0.92;    // default text colour, white

    explicit SettingsCard(QWidget *parent = nullptr);

    QVBoxLayout *column() const { return m_column; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVBoxLayout *m_column;
};

// One titled section of a settings tab: a header (symbol and title, white at
// 0.55) above a `SettingsCard`, 12 points apart, both as wide as the column.
// The title is shown exactly as given. Every sectioned tab builds its
// sections with it; only the content differs.
class SettingsSection : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kSpacing = 12;
    static constexpr double kHeaderOpacity = 0.55;

    SettingsSection(const QString &title, const QString &systemImage, QWidget *parent = nullptr);

    QString title() const { return m_title; }
    QString systemImage() const { return m_systemImage; }
    SettingsCard *card() const { return m_card; }
    QWidget *header() const { return m_header; }

    // Appends to the card's column.
    void addContent(QWidget *widget);
    void addContent(QLayout *layout);

private:
    QString m_title;
    QString m_systemImage;
    QWidget *m_header;
    SettingsCard *m_card;
};
