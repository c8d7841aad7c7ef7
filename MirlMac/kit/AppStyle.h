#pragma once
#include "theme/Style.h"
#include <QPainterPath>
#include <QPalette>
#include <QPointer>
#include <QProxyStyle>

class QMessageBox;
class QScrollBar;
class QStyleOptionComboBox;
class QStyleOptionSlider;
class QStyleOptionSpinBox;
class SkinStore;

// The app's one style for the standard controls it still uses, over Fusion:
// thin overlay scroll bars without arrow buttons that fade when idle, rounded
// glass fields, combo boxes, push buttons, check boxes, the round accent knob
// of sliders, menus, the menu bar and tooltips, all in the current skin's
// colours; the application palette follows the skin, so dialogs and message
// boxes are dark on a dark skin. Installed once on the application object,
// it follows `SkinStore::changed`.
class AppStyle : public QProxyStyle
{
    Q_OBJECT
public:
    // Overlay scroll bars: the band the bar takes over the content's edge, the
    // thumb's thickness idle and under the pointer, and its inset from the edge.
    // A message box's question, set as its title over the body-sized text.
    static constexpr double kQuestionSize = Style::FontSize::title3;
    static constexpr int kScrollBarExtent = 12;
    static constexpr double kScrollThumbThin = 6;
    static constexpr double kScrollThumbWide = 9;
    static constexpr double kScrollThumbInset = 2;
    static constexpr int kScrollThumbMinLength = 28;
    static constexpr double kScrollThumbOpacity = 0.34;      // text colour, at rest
    static constexpr double kScrollThumbHoverOpacity = 0.55; // text colour, hovered or dragged
    static constexpr double kScrollTrackOpacity = 0.08;      // text colour, hovered only
    // Light skins: a neutral grey thumb, legible on the light stage and the dark glass.
    static constexpr int kScrollNeutralGrey = 128;
    static constexpr double kScrollThumbNeutralOpacity = 0.55;
    static constexpr double kScrollThumbNeutralHoverOpacity = 0.75;
    // A scroll bar fades out this long after the last scroll or hover.
    static constexpr int kScrollIdleMs = 1200;

    // Sliders: the track and the round accent knob.
    static constexpr double kSliderTrackHeight = 4;
    static constexpr double kSliderKnobDiameter = 14;
    static constexpr int kSliderHeight = 22;

    // Check boxes and radio buttons.
    static constexpr int kIndicatorSize = 16;
    static constexpr double kCheckRadius = 4;
    static constexpr double kCheckStroke = 1.8;

    // Fields, combo boxes and push buttons.
    static constexpr double kFieldFillOpacity = 0.72;  // the skin's elevated colour
    static constexpr double kFieldEdgeOpacity = 0.9;   // the skin's border colour
    static constexpr int kFieldPaddingX = 8;
    static constexpr int kButtonPaddingX = 14;
    static constexpr int kControlHeight = 28;
    static constexpr double kChevronSize = 7;
    static constexpr double kChevronStroke = 1.5;

    // Menus and tooltips.
    static constexpr double kMenuItemRadius = 6;
    static constexpr int kMenuItemHeight = 26;
    static constexpr int kMenuPadding = 4;

    AppStyle();

    // Makes this style the application's, sets the palette and the interface
    // face, and keeps them following the skin. Safe to call again: the windows
    // call it as they are built, so every window the app or a test builds is
    // painted by it.
    static void install();
    // True when `style` is the app's style.
    static bool isOurs(const QStyle *style);
    // The application palette for the current skin.
    static QPalette skinPalette();

    // The round accent knob and its track, as the stage sliders and every
    // QSlider draw them: `rect` is the slider's row, `centreX` the knob's
    // centre, `fraction`-filled track from the left edge to the knob.
    static void paintAccentSlider(QPainter &painter, const QRectF &rect, double centreX, bool dragging);
    // The knob's circle in that row: where its focus ring goes.
    static QPainterPath sliderKnob(const QRectF &rect, double centreX);

    // Shows `text` as the message box's informative text, read as plain text,
    // and makes its main text plain too: dialogs that carry names, paths or
    // server texts never interpret them as markup.
    static void setPlainTexts(QMessageBox &box, const QString &informativeText);
    // Keeps `bar` shown at rest while there is something to scroll to (a
    // short preview whose cut must show), rather than fading it out.
    static void keepShownWhileScrollable(QScrollBar *bar);
    static bool isKeptShown(const QScrollBar *bar);

    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr, const QWidget *widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption *option = nullptr, const QWidget *widget = nullptr,
                  QStyleHintReturn *returnData = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                         const QWidget *widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    QIcon standardIcon(StandardPixmap icon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
    QPalette standardPalette() const override;
    void polish(QPalette &palette) override;
    void polish(QWidget *widget) override;
    void unpolish(QWidget *widget) override;

private:
    void followSkin();
    void drawScrollBar(const QStyleOptionSlider *option, QPainter *painter, const QWidget *widget) const;
    void drawSlider(const QStyleOptionSlider *option, QPainter *painter, const QWidget *widget) const;
    void drawComboBox(const QStyleOptionComboBox *option, QPainter *painter, const QWidget *widget) const;
    void drawSpinBox(const QStyleOptionSpinBox *option, QPainter *painter, const QWidget *widget) const;

    QPointer<SkinStore> m_followed;
    QMetaObject::Connection m_skinConnection;
};
