/*
 * Builds a wallpaper state inside a temporary home and gives tests the means to prepare its files
 * and inspect the results. A test fills the home and adjusts the environment first, because
 * launch() hands both to a new state and waits for its decode.
 */
#include "StageFixture.h"

#include "platform/AppPaths.h"
#include "platform/Json.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <qcoro/qcorotask.h>

StageFixture::StageFixture()
{
    // The state gets a pointer to this clock. The settings member is declared last, so it is
    // destroyed before the clock.
    environment.clock = &clock;
    environment.skinBackground = [] { return QStringLiteral("#000000"); };
}

QString StageFixture::support(const QString &name) const
{
    const QString dir = AppPaths::dataDir();
    return name.isEmpty() ? dir : dir + u'/' + name;
}

BackgroundSettings &StageFixture::launch()
{
    // A second launch destroys the earlier state, so references from the first launch() must not
    // be used afterwards.
    settings = std::make_unique<BackgroundSettings>(environment);
    settle(*settings);
    return *settings;
}

void StageFixture::writeConfig(const QJsonObject &object) const
{
    QDir().mkpath(support());
    QFile file(support(QStringLiteral("background.json")));
    if (file.open(QIODevice::WriteOnly))
        file.write(Json::compact(object));
}

QJsonObject StageFixture::config() const
{
    return Json::parseObject(TempHome::read(support(QStringLiteral("background.json")))).value_or(QJsonObject());
}

QImage StageFixture::solid(const QColor &colour, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

QByteArray StageFixture::encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 95);
    return bytes;
}

QString StageFixture::writeStill(const QString &relative, const QColor &colour, const char *format) const
{
    return home.write(relative, encoded(solid(colour), format));
}

QColor StageFixture::middle(const QImage &image)
{
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
}

void StageFixture::run(QCoro::Task<> task)
{
    QCoro::waitFor(std::move(task));
}

bool StageFixture::settle(BackgroundSettings &settings)
{
    return QTest::qWaitFor([&] { return !settings.isDecodingImage(); }, mirl::test::patient(10000));
}

bool near(const QColor &a, const QColor &b)
{
    // Under 12 steps per channel absorbs JPEG loss yet keeps the test colours apart.
    return qAbs(a.red() - b.red()) < 12 && qAbs(a.green() - b.green()) < 12 && qAbs(a.blue() - b.blue()) < 12;
}
