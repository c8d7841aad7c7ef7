#pragma once
#include <QImage>
#include <QPainter>
#include <QWidget>

// The galleries' stage: a picture scaled to fill the widget, centred, as the
// window's backdrop fits the stage picture.
class GalleryStage : public QWidget
{
public:
    explicit GalleryStage(QImage picture)
        : m_picture(std::move(picture))
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QImage fitted = m_picture.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        p.drawImage(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    }

private:
    QImage m_picture;
};
