#pragma once
#include "platform/Clock.h"
#include "stage/BackgroundSettings.h"
#include "support/TempHome.h"

#include <QColor>
#include <QImage>
#include <QJsonObject>
#include <memory>

// A stage wallpaper state in a temporary home, on a clock the test steps by hand.
class StageFixture
{
public:
    StageFixture();

    TempHome home;
    ManualClock clock;
    BackgroundSettings::Environment environment;

    // The data folder the state lives in, and a file there.
    QString support(const QString &name = QString()) const;

    // Starts the state as a launch would, and waits until its still is loaded.
    BackgroundSettings &launch();
    std::unique_ptr<BackgroundSettings> settings;

    // Writes background.json (folders created).
    void writeConfig(const QJsonObject &object) const;
    QJsonObject config() const;

    static QImage solid(const QColor &colour, QSize size = {48, 32});
    static QByteArray encoded(const QImage &image, const char *format);
    // Writes a still of one colour under the home; returns its path.
    QString writeStill(const QString &relative, const QColor &colour, const char *format = "JPEG") const;
    // The colour in the middle of an image.
    static QColor middle(const QImage &image);
    // Runs an operation of the state to its end.
    static void run(QCoro::Task<> task);
    // Lets the launch (or any started decode) finish.
    static bool settle(BackgroundSettings &settings);
};

// The loaded still is of roughly this colour (JPEG shifts colours a little).
bool near(const QColor &a, const QColor &b);
