#include "ViewTheme.h"

#include "theme/SkinStore.h"
#include "StageBackdrop.h"
#include "theme/StageTypographySettings.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace ViewTheme {

namespace {

// Keeps one connection from a widget to the backdrop of the window it is
// shown in, renewed when the widget is shown or moves to another parent.
class BackdropFollower : public QObject
{
public:
    explicit BackdropFollower(QWidget *widget)
        : QObject(widget)
        , m_widget(widget)
    {
        widget->installEventFilter(this);
        if (widget->isVisible())
            attach();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_widget && (event->type() == QEvent::Show || (event->type() == QEvent::ParentChange && m_widget->isVisible())))
            attach();
        return QObject::eventFilter(watched, event);
    }

private:
    void attach()
    {
        StageBackdrop *backdrop = StageBackdrop::of(m_widget);
        if (backdrop == m_backdrop)
            return;
        QObject::disconnect(m_connection);
        m_backdrop = backdrop;
        // A new window size repaints the whole window without asking.
        m_connection = QObject::connect(backdrop, &StageBackdrop::changed, m_widget, [widget = m_widget, backdrop] {
            if (!backdrop->isSizeChange())
                widget->update();
        });
        m_widget->update();
    }

    QWidget *m_widget;
    QPointer<StageBackdrop> m_backdrop;
    QMetaObject::Connection m_connection;
};

} // namespace

void follow(QWidget *widget)
{
    QObject::connect(&SkinStore::shared(), &SkinStore::changed, widget, qOverload<>(&QWidget::update));
    QObject::connect(&StageTypographySettings::shared(), &StageTypographySettings::changed, widget, [widget] {
        widget->updateGeometry();
        widget->update();
    });
}

void followBackdrop(QWidget *widget)
{
    new BackdropFollower(widget);
}

} // namespace ViewTheme
