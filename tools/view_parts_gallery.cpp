// Renders the shared view parts (frosted surfaces, capsule chips, icon
// buttons) in each of their states over a generated stage picture, under a
// dark and a light skin and at one and two device pixels per point, into PNG
// files: view_parts_gallery <output folder>.
#include "GalleryPhoto.h"
#include "GalleryStage.h"
#include "kit/CapsuleChip.h"
#include "kit/FrostedSurface.h"
#include "kit/IconButton.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"
#include "kit/StageBackdrop.h"
#include "theme/Style.h"

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

// A caption over a row of parts.
class Caption : public QWidget
{
public:
    Caption(const QString &text, QWidget *parent)
        : QWidget(parent)
        , m_text(text)
    {
        // The size is fixed, not measured from the text, so a caption longer than 700 points would
        // be clipped.
        resize(700, 16);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setFont(Style::font(Style::FontSize::caption, Style::Weight::semibold));
        p.setPen(MirlTheme::textTertiary());
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, m_text);
    }

private:
    QString m_text;
};

// Puts a part into its hovered look without a pointer. sendEvent delivers the enter event before
// it returns, and no leave event follows from here, so the state is still there when the sheet is
// rendered.
void hover(QWidget *w)
{
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(w, &enter);
}

// Lays `widgets` left to right from `at`, each at its size hint.
void row(QPoint at, const QList<QWidget *> &widgets)
{
    // Size hints are read here, so size, badge and symbol settings must be applied before the
    // widgets arrive. With hints 90 and 110 wide and a start of 20, the parts land at 20 and 120,
    // and a third would start at 240.
    int x = at.x();
    for (QWidget *w : widgets) {
        w->setGeometry(QRect(QPoint(x, at.y()), w->sizeHint()));
        x += w->sizeHint().width() + 10;
    }
}

// Carries the one chip that gets keyboard focus out of the builders, since a window has only one
// focus widget at a time.
struct Parts
{
    QWidget *focused = nullptr;
};

// Chips in every state: rest, hovered, pressed, active, with a badge,
// disabled, tinted, focused.
QList<QWidget *> chips(QWidget *parent, CapsuleChip::Size size, Parts &parts)
{
    // The parent given here owns the chip, so nothing in this file deletes it.
    const auto make = [&](const QString &title, const QString &symbol) {
        auto *c = new CapsuleChip(title, symbol, parent);
        c->setChipSize(size);
        return c;
    };
    auto *rest = make(QStringLiteral("Project"), QStringLiteral("folder"));
    auto *hovered = make(QStringLiteral("Hovered"), QStringLiteral("bolt.fill"));
    hover(hovered);
    auto *pressed = make(QStringLiteral("Pressed"), QStringLiteral("hand.raised"));
    // Holds the button down without a click, so it stays pressed until rendering.
    pressed->setDown(true);
    auto *active = make(QStringLiteral("Active"), QStringLiteral("checkmark"));
    // Checkable has to come first, because a Qt button ignores setChecked while it is not
    // checkable.
    active->setCheckable(true);
    active->setChecked(true);
    auto *badged = make(QStringLiteral("Sessions"), QStringLiteral("person.2"));
    badged->setBadge(QStringLiteral("12"));
    auto *disabled = make(QStringLiteral("Disabled"), QStringLiteral("cpu"));
    disabled->setEnabled(false);
    auto *tinted = make(QStringLiteral("Live"), QStringLiteral("bolt.fill"));
    tinted->setTint(MirlTheme::success());
    auto *focused = make(QStringLiteral("Focused"), QStringLiteral("gearshape"));
    // The first call wins. sheet() passes the same Parts to three chip rows, so the regular chip
    // in the card takes the focus and the later ones leave it alone.
    if (!parts.focused)
        parts.focused = focused;
    return {rest, hovered, pressed, active, badged, disabled, tinted, focused};
}

QList<QWidget *> iconButtons(QWidget *parent, double symbolSize, double frameSize, Parts &parts)
{
    const auto make = [&](const QString &symbol, const QString &name) {
        auto *b = new IconButton(symbol, name, parent);
        b->setSymbolSize(symbolSize);
        b->setFrameSize(frameSize);
        return b;
    };
    auto *rest = make(QStringLiteral("plus"), QStringLiteral("New"));
    auto *hovered = make(QStringLiteral("gearshape"), QStringLiteral("Settings"));
    hover(hovered);
    auto *pressed = make(QStringLiteral("trash"), QStringLiteral("Delete"));
    pressed->setDown(true);
    auto *active = make(QStringLiteral("sidebar.left"), QStringLiteral("Sidebar"));
    active->setCheckable(true);
    active->setChecked(true);
    auto *frosted = make(QStringLiteral("arrow.down"), QStringLiteral("Jump to latest"));
    frosted->setFrosted(true);
    auto *disabled = make(QStringLiteral("paperclip"), QStringLiteral("Attach"));
    disabled->setEnabled(false);
    auto *heavy = make(QStringLiteral("xmark"), QStringLiteral("Close"));
    heavy->setWeight(Symbols::Weight::semibold);
    // Seven state samples come first, then the loop adds seven more symbols at rest, which makes
    // fourteen buttons in a row.
    QList<QWidget *> list = {rest, hovered, pressed, active, frosted, disabled, heavy};
    for (const char *s : {"folder", "doc.text", "magnifyingglass", "terminal", "photo", "square.and.arrow.up", "arrow.up"})
        list.append(make(QString::fromLatin1(s), QString::fromLatin1(s)));
    (void)parts;
    return list;
}

bool save(const QImage &image, const QString &folder, const QString &name)
{
    const QString path = QDir(folder).filePath(name);
    const bool ok = image.save(path);
    QTextStream(stdout) << (ok ? "wrote " : "could not write ") << path << '\n';
    return ok;
}

void sheet(const QImage &photo, const QString &folder, const QString &skin)
{
    // The skin goes in before any part is built, because colours such as the success tint are
    // fetched from the theme during construction.
    SkinStore::shared().apply(skin, false);
    // The window lives on the stack and owns the parts below it, so each skin starts from newly
    // built widgets.
    GalleryStage window(photo);
    window.resize(1200, 560);
    auto *card = new FrostedSurface(MirlTheme::FrostRole::card, FrostShape::roundedRect(Style::Radius::card), &window);
    card->setStroke(true);
    card->setGeometry(24, 24, 930, 400);
    auto *panel = new FrostedSurface(MirlTheme::FrostRole::panel, FrostShape::roundedRect(0), &window);
    // Fills the right edge from top to bottom: 990 + 210 is the window width of 1200.
    panel->setGeometry(990, 0, 210, 560);
    auto *field = new FrostedSurface(MirlTheme::FrostRole::field, FrostShape::roundedRect(Style::Radius::field), panel);
    field->setStroke(true, true);
    field->setGeometry(16, 20, 178, 44);
    auto *chipSurface = new FrostedSurface(MirlTheme::FrostRole::chip, FrostShape::capsule(), panel);
    chipSurface->setGeometry(16, 80, 120, 30);

    Parts parts;
    int y = 20;
    const auto section = [&](const QString &title, const QList<QWidget *> &widgets) {
        (new Caption(title, card))->move(20, y);
        row(QPoint(20, y + 20), widgets);
        // Moves past the caption, the row and a gap, taking the first widget's height for the
        // whole row, so the list must not be empty. With a 30 point hint, y goes from 20 to 88.
        y += 20 + widgets.first()->sizeHint().height() + 18;
    };
    section(QStringLiteral("Chips: rest, hover, pressed, active, badge, disabled, tinted, focused"),
            chips(card, CapsuleChip::Size::regular, parts));
    section(QStringLiteral("Small chips"), chips(card, CapsuleChip::Size::small, parts));
    section(QStringLiteral("Icon buttons, 16 pt symbols in 26 pt frames"), iconButtons(card, Style::IconSize::small, Style::ControlSize::trayButton, parts));
    section(QStringLiteral("Icon buttons, 24 pt symbols in 32 pt frames"), iconButtons(card, Style::IconSize::large, 32, parts));
    // Chips straight over the stage, outside any card.
    row(QPoint(24, 460), chips(&window, CapsuleChip::Size::regular, parts));

    StageBackdrop::of(&window)->setPicture(photo);
    window.show();
    window.activateWindow();
    // Lets showing and activation take effect before focus is requested; the second pass below
    // handles what the focus change queued, ahead of rendering.
    QCoreApplication::processEvents();
    if (parts.focused)
        parts.focused->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    for (int ratio : {1, 2}) {
        // At ratio 2 the image has 2400 x 1120 pixels, yet the device pixel ratio keeps the
        // painter's coordinates at 1200 x 560, so the layout is identical and only the detail
        // grows.
        QImage image(window.size() * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        // A new QImage holds uninitialised memory, so it needs a fill before anything blends onto
        // it.
        image.fill(Qt::black);
        window.render(&image);
        save(image, folder, QStringLiteral("view_parts_%1@%2x.png").arg(skin).arg(ratio));
    }
}

// Every symbol at 16 and 24 pixels, one device pixel per point, to check
// that grid fitting keeps each drawing's shape while its lines turn crisp.
void symbolSizes(const QString &folder)
{
    const QStringList names = Symbols::names();
    const int columns = 12;
    const QSize cell(56, 36);
    // Rounds the row count up: 24 names need 2 rows, 25 need 3.
    QImage image(columns * cell.width(), int((names.size() + columns - 1) / columns) * cell.height(), QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(24, 24, 28));
    QPainter p(&image);
    for (int i = 0; i < names.size(); ++i) {
        // Fills row by row; index 14 is column 2, row 1, at (112, 36).
        const QPoint at((i % columns) * cell.width(), (i / columns) * cell.height());
        // Both sizes centre on y = 18, the middle of the 36 pixel cell, and start on whole pixels.
        Symbols::paint(p, QRectF(at + QPoint(4, 10), QSizeF(16, 16)), names[i], QColor(236, 234, 230));
        Symbols::paint(p, QRectF(at + QPoint(26, 6), QSizeF(24, 24)), names[i], QColor(236, 234, 230));
    }
    // The painter would otherwise stay active on the image while it is being saved.
    p.end();
    save(image, folder, QStringLiteral("symbols_16_24.png"));
}

} // namespace

int main(int argc, char **argv)
{
    // Must precede QApplication, whose constructor picks the platform plugin. Offscreen needs no
    // display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Work in a throwaway home so the real preferences and skin folder stay untouched.
    QTemporaryDir home;
    // Set before the application and the first SkinStore use, so paths looked up later already
    // point into the temporary folder, which is deleted when main returns.
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("view-parts-gallery");
    QDir().mkpath(folder);
    // Both skins share one picture, so their sheets differ only by skin.
    const QImage photo = photograph(QSize(1400, 820));
    sheet(photo, folder, QStringLiteral("basalt"));
    sheet(photo, folder, QStringLiteral("linen-morning"));
    symbolSizes(folder);
    return 0;
}
