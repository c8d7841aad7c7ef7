#pragma once
#include <QMainWindow>

// The app's main window: "Pellumbra Mac", at least 1100 × 700, opening at
// 1280 × 800 in the middle of the screen.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);

    static constexpr QSize minimumWindowSize() { return {1100, 700}; }
    static constexpr QSize defaultWindowSize() { return {1280, 800}; }
};
