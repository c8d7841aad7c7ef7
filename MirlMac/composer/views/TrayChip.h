#pragma once
#include "model/ContextPressure.h"
#include "kit/GlassControl.h"
#include "kit/KeptShape.h"
#include "theme/Style.h"

#include <QVariantAnimation>

class ContextDial;

// A chip of the composer's tray dock: a small capsule on the skin's
// `elevated` colour with a thin white edge and white ink, which glows a
// little brighter while the pane's intro glow is up. A warning chip is drawn
// in the fixed danger red whatever the skin. Its click opens its popover.
class TrayChip : public GlassControl
{
    Q_OBJECT
public:
    static constexpr double kSymbolSize = Style::FontSize::symbolSmall;
    static constexpr double kFontSize = Style::FontSize::caption;
    static constexpr double kSpacing = Style::Spacing::tight;
    static constexpr double kPaddingX = Style::Spacing::small;
    static constexpr double kPaddingY = Style::Spacing::chipGap;
    static constexpr double kFillOpacity = 0.72; // of the skin's elevated colour
    static constexpr double kBorderWidth = 1;
    // White edge and ink at rest, scaled up by the glow.
    static constexpr double kEdgeOpacity = 0.14;
    static constexpr double kEdgeGlowFloor = 0.85;
    static constexpr double kInkOpacity = 0.55;
    static constexpr double kInkGlowFloor = 0.88;
    // The warning's red edge (plus 0.2 at full glow) and ink.
    static constexpr double kWarningEdgeOpacity = 0.55;
    static constexpr double kWarningEdgeGlow = 0.2;
    static constexpr double kWarningInkOpacity = 0.92;

    explicit TrayChip(const QString &title, const QString &symbol, QWidget *parent = nullptr);

    QString title() const { return text(); }
    void setTitle(const QString &title);
    QString symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);
    // The intro glow, clamped to 0…1 when drawn.
    double introGlow() const { return m_glow; }
    void setIntroGlow(double glow);
    bool isWarning() const { return m_warning; }
    void setWarning(bool warning);

    // Whether the chip's last activation came from the keyboard (its
    // popover then starts with the focus on a row).
    bool activatedByKey() const { return m_byKey; }

    // The colours drawn now.
    virtual QColor edgeColor() const;
    virtual QColor inkColor() const;
    QPainterPath outline() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void prepareFirstPaint() override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    // The chip's face between the paddings; the symbol and the title here.
    virtual QSizeF faceSize() const;
    virtual void paintFace(QPainter &painter, const QRectF &face, const QColor &ink);
    void paintCapsule(QPainter &painter);
    double clampedGlow() const;
    // `ink` made to read on the chip's fill as painted over the stage.
    QColor legibleOnFill(const QColor &ink) const;

private:
    QString m_symbol;
    double m_glow = 0;
    bool m_warning = false;
    bool m_byKey = false;
    KeptShape m_capsule;
};

// The context chip: the context dial of how full the session's context
// window is and the chip's whole percentage; red from 0.88 on. The dial
// eases to a new ratio.
class ContextChip : public TrayChip
{
    Q_OBJECT
public:
    static constexpr double kDialSize = 12;
    static constexpr double kDialLine = 1.6;
    static constexpr double kSpacing = Style::Spacing::xSmall;
    // The smallest change of the ratio the dial is handed: about 0.7 degrees
    // of arc, a tenth of a pixel on the 12-point ring.
    static constexpr double kDialStep = 0.002;
    // White edge and ink at rest.
    static constexpr double kEdgeOpacity = 0.14 * 0.9;
    static constexpr double kInkOpacity = 0.55 * 0.92;
    // Red edge and ink of a tight window.
    static constexpr double kWarningEdgeOpacity = 0.7;
    static constexpr double kWarningInkOpacity = 0.95;

    explicit ContextChip(QWidget *parent = nullptr);

    const ContextPressure &pressure() const { return m_pressure; }
    void setPressure(const ContextPressure &pressure);
    // The dial at the chip's leading edge.
    ContextDial *dial() const { return m_dial; }

    QColor edgeColor() const override;
    QColor inkColor() const override;

protected:
    QSizeF faceSize() const override;
    void paintFace(QPainter &painter, const QRectF &face, const QColor &ink) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QFont percentFont() const;
    QRectF faceRect() const;

    ContextPressure m_pressure;
    ContextDial *m_dial;
};
