#pragma once
#include "StyledLabel.h"

#include <QAbstractButton>
#include <QStringList>
#include <QWidget>
#include <optional>

class QLineEdit;
class ActionButton;

// Plain white at a fixed strength: the ink of the model, agent, safety and
// memories cards on every skin.
namespace WhiteInk {
inline constexpr double strong = 0.92;    // labels, values, entered text
inline constexpr double secondary = 0.62; // captions, status lines, empty states
inline constexpr double tertiary = 0.45;  // help texts, notes, numeric read-outs
QColor white(double opacity);
StyledLabel::ColorSource source(double opacity);
} // namespace WhiteInk

// A selectable row of the model and effort lists: title (with an optional
// badge) over a one- or two-line description on a rounded tile; the selected
// row is tinted with the accent and carries a check mark.
class ChoiceRow : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr double kPadding = 10;
    static constexpr double kSpacing = 10;     // text block to check mark
    static constexpr double kLineSpacing = 2;  // title to description
    static constexpr double kBadgeSpacing = 6; // title to badge
    static constexpr double kBadgePadX = 5;
    static constexpr double kBadgePadY = 1;
    static constexpr double kBadgeFontSize = 9;
    static constexpr double kRadius = 8;
    static constexpr double kCheckSide = 16;
    static constexpr double kSelectedFill = 0.14;   // accent
    static constexpr double kSelectedBorder = 0.35; // accent
    static constexpr double kFill = 0.06;           // white
    static constexpr double kBorder = 0.10;         // white
    static constexpr int kMaxDescriptionLines = 2;

    ChoiceRow(const QString &title, const QString &description, std::optional<QString> badge,
              QWidget *parent = nullptr);

    QString title() const { return m_title; }
    QString description() const { return m_description; }
    std::optional<QString> badge() const { return m_badge; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRectF descriptionRect(double width) const;

    QString m_title;
    QString m_description;
    std::optional<QString> m_badge;
    bool m_selected = false;
};

// A labelled switch. The label sits on the leading side, the switch on the
// trailing side; a click anywhere flips it.
class ToggleSwitch : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr double kTrackWidth = 32;
    static constexpr double kTrackHeight = 18;
    static constexpr double kKnobInset = 2;
    static constexpr double kGap = 12;
    static constexpr double kOffTrack = 0.18; // white

    explicit ToggleSwitch(const QString &label, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A number with "−" and "+" buttons. The read-out shows the value it is
// given as it is; the buttons move it by the step within the bounds and
// hand the new value over (they do not change the shown value: the owner
// sets it again from the stored one).
class Stepper : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kSpacing = 8;

    Stepper(qint64 minimum, qint64 maximum, qint64 step, QWidget *parent = nullptr);

    // `text` is the whole label, `value` the number the buttons step from.
    void setValue(qint64 value, const QString &text);
    qint64 value() const { return m_value; }
    StyledLabel *label() const { return m_label; }
    ActionButton *minusButton() const { return m_minus; }
    ActionButton *plusButton() const { return m_plus; }

Q_SIGNALS:
    void stepped(qint64 value);

private:
    void step(int direction);

    qint64 m_min;
    qint64 m_max;
    qint64 m_step;
    qint64 m_value = 0;
    StyledLabel *m_label;
    ActionButton *m_minus;
    ActionButton *m_plus;
};

// A one-line text field on a rounded tile with a thin inner edge.
class FramedField : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kRadius = 8;
    static constexpr double kFill = 0.06;   // white
    static constexpr double kBorder = 0.10; // white

    FramedField(const QString &placeholder, double padX, double padY, bool monospaced, QWidget *parent = nullptr);
    QLineEdit *edit() const { return m_edit; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void applyColors();
    QLineEdit *m_edit;
};

// Side-by-side choices of which exactly one is selected.
class SegmentedPicker : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kHeight = 26;
    static constexpr double kRadius = 7;
    static constexpr double kSegmentPadX = 14;
    static constexpr double kTrack = 0.08;    // white
    static constexpr double kSelected = 0.22; // white

    SegmentedPicker(const QStringList &titles, const QString &accessibleName, QWidget *parent = nullptr);

    QStringList titles() const { return m_titles; }
    int selected() const { return m_selected; }
    void setSelected(int index);
    // Acts as a click on segment `index`.
    void choose(int index);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void chosen(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QRectF segmentRect(int index) const;
    QStringList m_titles;
    int m_selected = -1;
};
