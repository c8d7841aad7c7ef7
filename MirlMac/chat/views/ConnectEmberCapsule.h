#pragma once
#include <QAbstractButton>
#include <QColor>
#include <QVariantAnimation>

// The glowing call to action of the welcome screen: a white label on a
// frosted capsule lit from above by a warm bloom and from below by an ember
// glow. While shown it breathes slowly (unless the desktop asks for reduced
// motion, when the glow holds between its two breathing values); it brightens
// and swells slightly under the pointer and sinks while held. It only runs
// `clicked()`; what that does is the caller's.
class ConnectEmberCapsule : public QAbstractButton
{
    Q_OBJECT
public:
    // The fixed ember colours; they do not follow the skin.
    static QColor warmLight(); // "FFC9A3", the top bloom
    static QColor emberDeep(); // "F2611F", the bottom and outer glow
    static QColor emberWarm(); // "FF9E38", the text halo and the fine rim

    // One breath, one way, in milliseconds; a full cycle is twice as long.
    static constexpr int kBreathMs = 4500;

    // The outer glow's and the top bloom's opacity for a breath of 0 … 1 and
    // a hover of 0 … 1 (both animated values).
    static double glowOpacity(bool reduceMotion, double breath, double hover);
    static double bloomTopOpacity(bool reduceMotion, double breath, double hover);

    ConnectEmberCapsule(const QString &title, const QString &symbol, QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    bool isHovering() const { return m_hovering; }
    // Held down: from the press until the release, wherever the pointer goes.
    bool isPressed() const { return m_pressed; }
    bool isBreathing() const { return m_breathAnimation.state() == QAbstractAnimation::Running; }
    double breath() const { return m_breath; }

    // The current look, from the animated values.
    double glowOpacity() const;
    double bloomTopOpacity() const;
    double scale() const;      // 0.985 held, 1.012 hovered, else 1
    double glowRadius() const; // 10 held, else 14
    double rimTopOpacity() const; // 0.55 hovered, else 0.45

    // The capsule's outline (unscaled) in widget coordinates; the widget
    // keeps a margin around it for the glow.
    QRectF capsuleRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    void setHovering(bool hovering);
    void setPressed(bool pressed);
    void updateBreathing();
    static void animateTo(QVariantAnimation &animation, double &value, double target, int ms);

    QString m_symbol;
    bool m_hovering = false;
    bool m_pressed = false;
    double m_breath = 0;
    double m_hover = 0; // animated 0 … 1
    double m_press = 0; // animated 0 … 1
    QVariantAnimation m_breathAnimation;
    QVariantAnimation m_hoverAnimation;
    QVariantAnimation m_pressAnimation;
};
