#pragma once
#include <QColor>
#include <QWidget>

class QPainter;
class QVariantAnimation;

// The indeterminate progress spinner: an arc that turns while shown. The
// turn is a value animation that runs only while the widget is visible.
class ActivitySpinner : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kTurnMs = 900;
    static constexpr double kRegularSide = 16;
    static constexpr double kSmallSide = 12;

    explicit ActivitySpinner(double side = kRegularSide, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    bool isTurning() const;

    // Paints the spinner's arc at `phase` (0…1 of a turn) inside `rect`.
    static void paint(QPainter &painter, const QRectF &rect, double phase, const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    double m_side;
    QVariantAnimation *m_turn;
};
