#pragma once
#include <QImage>
#include <QSize>

// A generated stage picture for the galleries: a dusk landscape with sky, sun
// glow, three mountain ranges, a lake and film grain. The same every run.
QImage photograph(QSize size);
