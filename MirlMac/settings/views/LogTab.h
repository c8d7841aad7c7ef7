#pragma once
#include "settings/Changelog.h"
#include "kit/GlassControl.h"

#include <QList>
#include <QWidget>

class QVariantAnimation;

class StyledLabel;
class SettingsView;

// The header of a release card: the release's title, wrapping under itself,
// and a chevron at the trailing edge that points down while the card is open.
class ChangelogHeader : public GlassControl
{
    Q_OBJECT
public:
    static constexpr double kPadding = 12;
    static constexpr double kSpacing = 10;
    static constexpr double kTitleSize = 14;
    static constexpr double kChevronSize = 11;

    explicit ChangelogHeader(const QString &title, QWidget *parent = nullptr);
    QString title() const { return m_title; }
    bool isOpen() const { return m_open; }
    void setOpen(bool open);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont titleFont() const;
    QRectF titleRect(double width) const;

    QString m_title;
    bool m_open = false;
};

// One release: the header above, while open, its notes as a bulleted list,
// on a rounded card of the skin's raised colour.
class ChangelogCard : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kRadius = 10;
    static constexpr double kFillOpacity = 0.55;   // elevated2
    static constexpr double kBorderOpacity = 0.14; // white, 1 point, inside the edge
    static constexpr double kListSpacing = 6;
    static constexpr double kRowSpacing = 8;
    static constexpr double kInset = 12;           // list, left, right and bottom
    static constexpr double kBulletSize = 12;
    static constexpr double kMarkOpacity = 0.85;   // accent
    static constexpr int kOpenMs = 180;             // the notes unfold and fold, ease in-out

    ChangelogCard(const ChangelogEntry &entry, QWidget *parent = nullptr);

    const ChangelogEntry &entry() const { return m_entry; }
    ChangelogHeader *header() const { return m_header; }
    QWidget *notes() const { return m_notes; }
    QList<StyledLabel *> bulletLabels() const { return m_bullets; }
    bool isOpen() const { return m_header->isOpen(); }
    // Unfolds or folds the notes over 0.18 s while on screen (at once when
    // the desktop asks for less motion).
    void setOpen(bool open);
    bool isAnimating() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ChangelogEntry m_entry;
    ChangelogHeader *m_header;
    QWidget *m_notes;
    QList<StyledLabel *> m_bullets;
    QVariantAnimation *m_unfold = nullptr;
    bool m_notesOpen = false;
};

// The Log tab: the "Changelog" section with its caption and one card per
// release, newest first, of which exactly one is open. Which card is open is
// the view's `openChangelogID`, so it survives switching tabs.
class LogTab : public QWidget
{
    Q_OBJECT
public:
    static inline const QString kCaption = QStringLiteral("What changed in each ship. Product notes only.");

    // The tab over the shipped notes.
    explicit LogTab(SettingsView &view, QWidget *parent = nullptr);
    // The tab over `entries`.
    LogTab(SettingsView &view, QList<ChangelogEntry> entries, QWidget *parent = nullptr);

    QList<ChangelogCard *> cards() const { return m_cards; }
    StyledLabel *caption() const { return m_caption; }

    // Pressing a card's header: opens it, or hands over to the first card.
    void toggle(const ChangelogEntry &entry);

private:
    void refresh();

    SettingsView &m_view;
    QList<ChangelogEntry> m_entries;
    QList<ChangelogCard *> m_cards;
    StyledLabel *m_caption = nullptr;
};
