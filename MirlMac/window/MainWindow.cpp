#include "MainWindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Pellumbra Mac"));
    setMinimumSize(minimumWindowSize());
    resize(defaultWindowSize());
    setCentralWidget(new QWidget(this));
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), defaultWindowSize());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}
