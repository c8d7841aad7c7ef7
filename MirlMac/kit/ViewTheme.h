#pragma once
#include <QColor>
#include <QPainterPath>

class QPainter;
class QWidget;

// What every self-painting view does with the shared look, written once.
namespace ViewTheme {

// Repaints `widget` whenever the skin changes, and re-lays it out (its size
// hint may follow the fonts) and repaints it whenever the stage typography
// changes. The connections end with the widget.
void follow(QWidget *widget);

// Repaints `widget` whenever the stage backdrop of the window it is shown in
// changes; follows the widget into another window when it is reparented.
void followBackdrop(QWidget *widget);

} // namespace ViewTheme
