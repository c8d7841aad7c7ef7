#pragma once
#include "imagine/views/CachedPictureView.h"

#include <QSizeF>

// The still on the stage canvas, drawn at exactly the fitted size the canvas
// gives (the canvas keeps the proportions), or a rounded placeholder while it
// loads. A new file or a new decode size loads again.
class StageStillImage : public CachedPictureView
{
    Q_OBJECT
public:
    explicit StageStillImage(GalleryThumbCache *cache = nullptr, QWidget *parent = nullptr);

    void setSource(const QString &path, QSizeF fitted, double maxPixel);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QSizeF m_fitted;
};
