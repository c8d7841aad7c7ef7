// The start-up baseline: a bare main window of the app's default size that
// reports its first painted frame like the app does.
#include "app/FirstPaint.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(1280, 800);
    window.show();
    FirstPaint::followEnvironment(&window);
    return app.exec();
}
