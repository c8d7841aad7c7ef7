#pragma once
#include "kit/StageBackdrop.h"

#include <QGradientStops>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPalette>
#include <QWidget>

// Dresses `host` as a window over a stage (for widget tests): a diagonal gradient through
// `stops` is both its backdrop (what frosted views blur) and its background.
inline void dressAsStage(QWidget &host, QSize size, const QGradientStops &stops)
{
    host.resize(size);
    QImage stage(size, QImage::Format_RGB32);
    QPainter painter(&stage);
    QLinearGradient sky(0, 0, size.width(), size.height());
    sky.setStops(stops);
    painter.fillRect(stage.rect(), sky);
    painter.end();
    StageBackdrop::of(&host)->setPicture(stage);
    host.setAutoFillBackground(true);
    QPalette palette;
    palette.setBrush(QPalette::Window, QBrush(stage));
    host.setPalette(palette);
}
