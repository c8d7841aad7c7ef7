#pragma once
#include <QImage>
#include <QSize>

// A stage picture for widget benchmarks: a dusk gradient with soft coloured
// ellipses, so the blur of the frosted surfaces has structure to work on.
// The same every run.
QImage benchStagePicture(QSize size, int ellipses);
