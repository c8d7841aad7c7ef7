#pragma once
#include "kit/GlassControl.h"

#include <QStringList>

// The clickable head of a folded group: a title of one or more lines and a
// chevron pointing right (closed) or down (open). The title is cut to fit:
// one line in the middle or at the end, more lines at the end of the last one.
class FoldToggle : public GlassControl
{
    Q_OBJECT
public:
    static constexpr double kTitleSize = 12.5;
    static constexpr double kChevronSize = 10;
    static constexpr double kGap = 6;
    static constexpr double kChevronOpacity = 0.55;
    // How far the focus ring stands off the title at the sides.
    static constexpr double kRingClearance = 3;

    explicit FoldToggle(QWidget *parent = nullptr);

    void setTitle(const QString &title);
    QString title() const { return m_title; }
    void setTitleOpacity(double opacity);
    // The luminance of the stage under the toggle; a light one takes dark ink.
    void setFloorLuminance(double floor);
    void setElideMode(Qt::TextElideMode mode);
    void setMaxLines(int lines);
    void setOpen(bool open);
    bool isOpen() const { return m_open; }
    // The tooltip while open and while closed.
    void setHelp(const QString &whenOpen, const QString &whenClosed);

    // The size for at most `maxWidth` points, and the lines drawn at that width.
    QSize sizeFor(double maxWidth) const;
    QStringList linesFor(double width) const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double titleWidthFor(double maxWidth) const;
    void refreshHelp();

    QString m_title;
    double m_titleOpacity = 0.78;
    double m_floor = 0;
    Qt::TextElideMode m_elide = Qt::ElideMiddle;
    int m_maxLines = 1;
    bool m_open = false;
    QString m_helpOpen;
    QString m_helpClosed;
    // Lines laid out for one width, kept until the title, font or width changes.
    mutable double m_cachedWidth = -1;
    mutable QStringList m_cachedLines;
};
