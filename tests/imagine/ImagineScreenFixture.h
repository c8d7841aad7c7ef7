#pragma once
#include "ImagineFixture.h"
#include "SessionFixture.h"
#include "imagine/views/ImagineView.h"
#include "theme/MotionPreference.h"
#include "kit/StageBackdrop.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QUrl>
#include <QWidget>
#include <memory>

// The Imagine screen over a real view model and a real Imagine store, both in
// temporary homes, the store's requests going to the stand-in service.
class ImagineScreenFixture
{
public:
    explicit ImagineScreenFixture(QSize size)
    {
        MotionPreference::shared().setReduceMotion(true);
        app = &session.make();
        store = &imagine.makeStore();
        ImagineView::Environment environment;
        environment.store = store;
        environment.auth = imagine.auth.get();
        environment.background = session.background.get();
        view = std::make_unique<ImagineView>(*app, environment);
        view->resize(size);
    }
    ~ImagineScreenFixture() { view.reset(); }

    // A still whose picture `png` is written into the gallery folder.
    ImagineResult stillFile(const QString &prompt, const QByteArray &png, const QString &model,
                            const QString &authSource) const
    {
        ImagineResult item;
        item.id = QUuid::createUuid();
        item.prompt = prompt;
        item.aspect = ImagineAspect::threeTwo;
        item.createdAt = store->sessionStartedAt();
        QDir().mkpath(store->library().galleryDir());
        const QString path = store->library().galleryDir() + "/" + imagineIdText(item.id) + ".png";
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(png);
        item.fileURL = QUrl::fromLocalFile(path);
        item.model = model;
        item.authSource = authSource;
        return item;
    }

    SessionFixture session;
    ImagineFixture imagine;
    AppViewModel *app = nullptr;
    ImagineStore *store = nullptr;
    std::unique_ptr<ImagineView> view;
};

// A window painted with a stage picture (an evening sky, with a low sun when
// asked), which is also the backdrop frosted views blur.
class StageStandIn : public QWidget
{
public:
    explicit StageStandIn(bool sun = false)
    {
        m_picture = QImage(1100, 760, QImage::Format_RGB32);
        QPainter p(&m_picture);
        QLinearGradient sky(0, 0, 0, 760);
        sky.setColorAt(0, QColor(38, 52, 84));
        sky.setColorAt(0.6, QColor(120, 84, 96));
        sky.setColorAt(1, QColor(30, 26, 34));
        p.fillRect(m_picture.rect(), sky);
        if (sun) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(240, 190, 120, 120));
            p.drawEllipse(QPointF(800, 430), 150, 150);
        }
        p.end();
        StageBackdrop::of(this)->setPicture(m_picture);
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).drawImage(rect(), m_picture); }

private:
    QImage m_picture;
};
