#include "FirstPaint.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <cstdio>

namespace {

class Watcher : public QObject
{
public:
    Watcher(QWidget *window, std::function<void()> done) : QObject(window), m_done(std::move(done))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            watched->removeEventFilter(this);
            // The paint is still under way here; the frame is out once the
            // event loop turns again.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_done();
                    deleteLater();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    std::function<void()> m_done;
    bool m_seen = false;
};

} // namespace

namespace FirstPaint {

void watch(QWidget *window, std::function<void()> done)
{
    if (window && done)
        new Watcher(window, std::move(done));
}

void followEnvironment(QWidget *window)
{
    const QByteArray mode = qgetenv("MIRL_FIRST_PAINT");
    const bool exit = mode == "exit";
    if (mode != "print" && !exit)
        return;
    watch(window, [exit] {
        std::fputs("first-paint\n", stdout);
        std::fflush(stdout);
        if (exit)
            QCoreApplication::quit();
    });
}

} // namespace FirstPaint
