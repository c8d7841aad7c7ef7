#pragma once
#include "imagine/views/CachedPictureView.h"

// A gallery thumbnail: the picture scaled to fill the view (aspect kept, the
// overflow cut off), or a placeholder while it loads. It decodes at twice the
// larger of its height and width budget, so it stays sharp on dense screens;
// only a new file loads again, a new height alone does not.
class GalleryThumbImage : public CachedPictureView
{
    Q_OBJECT
public:
    explicit GalleryThumbImage(GalleryThumbCache *cache = nullptr, QWidget *parent = nullptr);

    // Shows `path` `height` high and at most `widthBudget` wide.
    void setSource(const QString &path, double height, double widthBudget);
    static double decodePixels(double height, double widthBudget);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_height = 0;
    double m_widthBudget = 0;
};
