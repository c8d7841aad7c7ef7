#pragma once
#include <QAbstractButton>
#include <QUrl>
#include <QWidget>

class Reveal;
class QCheckBox;
class QVariantAnimation;
class ActionButton;
class SettingsView;

// The row that opens and closes the checklist's explanation: a chevron that
// turns a quarter clockwise while open, and a title; the whole row is one button.
class DisclosureRow : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr double kSpacing = 6;
    static constexpr double kChevronSize = 9;
    static constexpr int kTurnMs = 160;

    DisclosureRow(const QString &title, QWidget *parent = nullptr);
    void setOpen(bool open, bool animated);
    double turn() const { return m_turn; } // 0 closed, 1 open

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_turn = 0;
    QVariantAnimation *m_animation;
};

// The Imagine tab: where the gallery keeps its stills, how the service's
// adult-content control works, four help links and a local reminder.
class ImagineTab : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kLinkSpacing = 8;
    static constexpr double kNoteSpacing = 6;
    static constexpr double kNoteTop = 4;
    static constexpr double kDisclosureIndent = 20;
    static constexpr double kExplanationIndent = 15;
    static constexpr double kExplanationGap = 2;
    // The explanation fades in sliding down from its top edge, and back,
    // over 0.16 s with an ease-out curve, as the chevron turns.
    static constexpr int kExplanationMs = 160;

    static inline const QString kNoteKey = QStringLiteral("imagine.nsfwAccountEnabledNote");

    explicit ImagineTab(SettingsView &view, QWidget *parent = nullptr);

    static QUrl contentSettingsURL();
    static QUrl docsURL();
    static QUrl faqURL();
    static QUrl usePolicyURL();

    QCheckBox *checkbox() const { return m_checkbox; }
    DisclosureRow *disclosure() const { return m_disclosure; }
    QWidget *explanation() const { return m_explanation; }
    Reveal *explanationReveal() const { return m_explanationReveal; }
    ActionButton *linkButton(int index) const { return m_links.value(index); }

private:
    SettingsView &m_view;
    QCheckBox *m_checkbox;
    DisclosureRow *m_disclosure;
    QWidget *m_explanation;
    Reveal *m_explanationReveal = nullptr;
    QList<ActionButton *> m_links;
};
