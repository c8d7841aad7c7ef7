/*
 * Wraps a picture-making function in a QIcon whose engine runs it on the first request that needs
 * the real icon. Painting, sizes, name and the null check all go through Shared::icon(), which
 * keeps the result for later calls.
 */
#include "DeferredIcon.h"

#include <QIconEngine>
#include <QPainter>
#include <memory>
#include <optional>

namespace DeferredIcon {

namespace {

struct Shared
{
    std::function<QIcon()> make;
    std::optional<QIcon> made;

    const QIcon &icon()
    {
        if (!made) {
            made = make();
            // Frees whatever the function captured; it is not needed again, as `made` is set by
            // now.
            make = nullptr;
        }
        return *made;
    }
};

class Engine final : public QIconEngine
{
public:
    explicit Engine(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        m_shared->icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return m_shared->icon().pixmap(size, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return m_shared->icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return m_shared->icon().availableSizes(mode, state);
    }
    QString iconName() override { return m_shared->icon().name(); }
    // Even a null check makes the icon, since only the finished one can answer.
    bool isNull() override { return m_shared->icon().isNull(); }
    QString key() const override { return QStringLiteral("DeferredIcon"); }
    // The clone points at the same Shared, so a QIcon that detaches neither runs `make` again nor
    // loses an icon already made.
    QIconEngine *clone() const override { return new Engine(m_shared); }

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace

QIcon of(std::function<QIcon()> make)
{
    auto shared = std::make_shared<Shared>();
    shared->make = std::move(make);
    return QIcon(new Engine(std::move(shared)));
}

} // namespace DeferredIcon
