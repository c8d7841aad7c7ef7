#pragma once
#include "imagine/ImagineTypes.h"

#include <QWidget>

class IconButton;
class ImagineStore;
class QAbstractButton;
class QVariantAnimation;
class RoundedThumbImage;

// The row in the composer card that names the still on the canvas: its
// thumbnail, the mode ("Still mode · Sparkle edits this image" or, in video
// mode, "Video mode · Sparkle makes a clip") and its prompt, with "Still" to
// leave video mode and an X that clears the canvas (the still stays in the
// gallery). Switching video mode eases between the two looks.
class ImagineReferenceChip : public QWidget
{
    Q_OBJECT
public:
    explicit ImagineReferenceChip(ImagineStore &store, QWidget *parent = nullptr);

    void setItem(const ImagineResult &item);
    ImagineResult item() const { return m_item; }

    // How far the look has moved towards video mode (0 still, 1 video).
    double videoLook() const { return m_look; }
    QAbstractButton *stillButton() const;
    QAbstractButton *clearButton() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void follow();
    void relayout();

    ImagineStore &m_store;
    ImagineResult m_item;
    bool m_armed = false;
    double m_look = 0;
    QVariantAnimation *m_lookAnimation;
    RoundedThumbImage *m_thumb;
    QAbstractButton *m_still;
    IconButton *m_clear;
};
