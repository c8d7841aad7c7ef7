// Renders the theme's surfaces over a generated photograph into PNG files, so
// the frosted glass, bubbles, marks, skins and symbols can be looked at
// without a window: theme_gallery <output folder>.
#include "chat/MessageChrome.h"
#include "theme/BrandMarks.h"
#include "theme/FrostedGlass.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"
#include "theme/Symbols.h"
#include "theme/TrayActionChrome.h"
#include "GalleryPhoto.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>
#include <cmath>

namespace {

// Sizes are in points, so the pixel size also depends on the resolution of the image being
// painted. If DejaVu Sans is not installed, Qt substitutes another family and the lines may wrap
// at other places. The weight comes in as a plain int, which lets callers pass the QFont constants
// through label's int parameter.
QFont font(double points, int weight = QFont::Normal)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPointSizeF(points);
    f.setWeight(QFont::Weight(weight));
    return f;
}

// The save and restore pair keeps the font and pen from leaking into whatever the caller paints
// next. Passing flags replaces the default centring altogether, so a caller who wants left-aligned
// text must name the vertical alignment too. Long text wraps inside r and is cut off at its edges.
void label(QPainter &p, const QRectF &r, const QString &text, const QColor &color, double points = 11,
           int weight = QFont::DemiBold, int flags = Qt::AlignCenter)
{
    p.save();
    p.setFont(font(points, weight));
    p.setPen(color);
    p.drawText(r, flags | Qt::TextWordWrap, text);
    p.restore();
}

// Pairs the picture being painted with the context that the frosted surfaces take their backdrop
// from. Both have to come from the same photo at the same size, or the blur would not line up with
// what lies behind a surface.
struct Canvas
{
    QImage image;
    FrostContext context;
};

// The backdrop is made from the untouched photo, before anything is drawn on the image. The image
// is a copy in the premultiplied format that QPainter blends into quickly, and painting on it
// leaves the caller's photo as it was, so one photo can serve several sheets.
Canvas canvasOver(const QImage &photo)
{
    Canvas c{photo.convertToFormat(QImage::Format_ARGB32_Premultiplied), {FrostBackdrop(photo), {}}};
    return c;
}

// Qt picks the file format from the suffix of name, so the name has to carry one. The folder must
// already exist, because nothing here creates it. The outcome goes to standard output as well as
// into the return value.
bool save(const QImage &image, const QString &folder, const QString &name)
{
    const QString path = QDir(folder).filePath(name);
    const bool ok = image.save(path);
    QTextStream(stdout) << (ok ? "wrote " : "could not write ") << path << '\n';
    return ok;
}

// Uses whichever skin is applied at the time of the call, which is why the caller passes a file
// name for each skin. The layout is the same on every call, so two sheets can be compared surface
// by surface.
void frostRoles(const QImage &photo, const QString &folder, const QString &name)
{
    Canvas c = canvasOver(photo);
    QPainter p(&c.image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // Sidebar glass on the left, over an enlarged blurred copy of the stage.
    SidebarGlassBackground sidebar{true, photo, 0.35};
    sidebar.paint(p, QRectF(0, 0, 260, photo.height()));
    label(p, QRectF(20, 24, 220, 24), QStringLiteral("Sidebar glass"), MirlTheme::text(), 13, QFont::DemiBold,
          Qt::AlignLeft | Qt::AlignVCenter);
    for (int i = 0; i < 6; ++i)
        label(p, QRectF(20, 72 + i * 34, 220, 24), QStringLiteral("Session %1").arg(i + 1),
              MirlTheme::faded(MirlTheme::text(), 0.78), 11, QFont::Normal, Qt::AlignLeft | Qt::AlignVCenter);

    // Each entry ties a role to the caption drawn on its tile. Five tiles of 150 at a step of 170
    // run from x = 300 to 1130, which stays clear of the right-hand panel that begins at 1180 on a
    // photo 1400 wide. A sixth tile would run underneath that panel.
    const struct
    {
        MirlTheme::FrostRole role;
        const char *title;
    } roles[] = {{MirlTheme::FrostRole::sidebar, "sidebar"},
                 {MirlTheme::FrostRole::panel, "panel"},
                 {MirlTheme::FrostRole::field, "field"},
                 {MirlTheme::FrostRole::chip, "chip"},
                 {MirlTheme::FrostRole::card, "card"}};
    double x = 300;
    for (const auto &r : roles) {
        const QRectF box(x, 380, 150, 150);
        FrostShapeBackground{r.role, FrostShape::roundedRect(16), true, false}.paint(p, box, c.context);
        label(p, box, QString::fromLatin1(r.title), MirlTheme::text(), 13);
        x += 170;
    }
    // Edge strengths and shapes.
    FrostShapeBackground{MirlTheme::FrostRole::chip, FrostShape::capsule(), false, false}.paint(p, QRectF(300, 560, 180, 40), c.context);
    label(p, QRectF(300, 560, 180, 40), QStringLiteral("chip, no edge"), MirlTheme::text());
    // The three capsules share role, shape and size and differ only in the last two flags: off and
    // off, on and off, on and on. Any difference seen between them therefore comes from the edge.
    FrostShapeBackground{MirlTheme::FrostRole::chip, FrostShape::capsule(), true, false}.paint(p, QRectF(500, 560, 180, 40), c.context);
    label(p, QRectF(500, 560, 180, 40), QStringLiteral("chip, edge"), MirlTheme::text());
    FrostShapeBackground{MirlTheme::FrostRole::chip, FrostShape::capsule(), true, true}.paint(p, QRectF(700, 560, 180, 40), c.context);
    label(p, QRectF(700, 560, 180, 40), QStringLiteral("chip, strong edge"), MirlTheme::text());
    FrostShapeBackground{MirlTheme::FrostRole::field, FrostShape::circle(), true, false}.paint(p, QRectF(910, 558, 44, 44), c.context);
    // Circle and symbol share a centre: 910 + 22 and 922 + 10 both give 932 across, and 558 + 22
    // and 570 + 10 both give 580 down. Moving one means moving the other.
    Symbols::paint(p, QRectF(922, 570, 20, 20), QStringLiteral("arrow.down"), MirlTheme::faded(MirlTheme::text(), 0.92),
                   Symbols::Weight::semibold);

    // A frosted panel down the right side.
    FrostPanelBackground{MirlTheme::FrostRole::panel}.paint(p, QRectF(photo.width() - 220, 0, 220, photo.height()), c.context);
    label(p, QRectF(photo.width() - 200, 24, 180, 24), QStringLiteral("Panel background"), MirlTheme::text(), 13,
          QFont::DemiBold, Qt::AlignLeft | Qt::AlignVCenter);
    // Painting is finished explicitly before the image is read for saving. The painter is also
    // declared after the canvas, so it is destroyed first and never outlives the image it paints
    // on.
    p.end();
    save(c.image, folder, name);
}

void cardsAndFields(const QImage &photo, const QString &folder)
{
    Canvas c = canvasOver(photo);
    QPainter p(&c.image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // The texts, the mark and the chips on the card are placed relative to this rectangle, so
    // moving it moves them along. The text fields further down have their own fixed coordinates
    // and stay where they are.
    const QRectF card(120, 90, 520, 300);
    GlassCard{22, MirlTheme::FrostRole::card}.paint(p, card, c.context);
    AppIconMark{56, true}.paint(p, card.topLeft() + QPointF(32, 32));
    label(p, QRectF(card.left() + 104, card.top() + 34, 380, 28), QStringLiteral("Good evening"), MirlTheme::text(), 20,
          QFont::DemiBold, Qt::AlignLeft | Qt::AlignVCenter);
    label(p, QRectF(card.left() + 104, card.top() + 64, 380, 24), QStringLiteral("A glass card over the stage"),
          MirlTheme::textSecondary(), 12, QFont::Normal, Qt::AlignLeft | Qt::AlignVCenter);
    label(p, QRectF(card.left() + 32, card.top() + 120, 456, 80),
          QStringLiteral("Frosted surfaces lay a blurred copy of the picture behind them under dark material tints, "
                         "a wash of the skin's raised colour and a hairline rim."),
          MirlTheme::faded(MirlTheme::text(), 0.85), 12, QFont::Normal, Qt::AlignLeft | Qt::AlignTop);

    // Status chips.
    const auto chip = [&](const QRectF &r, const QString &title, const QString &symbol, const QColor &tint) {
        // Both edge flags are off because the rim is drawn by hand just below, in the chip's own
        // tint at 0.4 strength.
        FrostShapeBackground{MirlTheme::FrostRole::chip, FrostShape::capsule(), false, false}.paint(p, r, c.context);
        p.save();
        p.setPen(QPen(MirlTheme::faded(tint, 0.4), 1));
        // A pen one unit wide straddles its path, so the outline is pulled in by half a unit to
        // keep the stroke inside r. The call relies on the painter having no brush set; with one,
        // the capsule would be filled over the frost.
        p.drawPath(FrostShape::capsule().inset(r, 0.5));
        p.restore();
        Symbols::paint(p, QRectF(r.left() + 14, r.center().y() - 8, 16, 16), symbol, tint, Symbols::Weight::semibold);
        // The text starts 36 from the left, past the symbol that ends at 30, and stops 8 short of
        // the right edge. In a chip 170 wide that leaves 126 for the title.
        label(p, QRectF(r.left() + 36, r.top(), r.width() - 44, r.height()), title, tint, 11, QFont::DemiBold,
              Qt::AlignLeft | Qt::AlignVCenter);
    };
    // The chips run from y = 320 to 358 on a card that ends at 390, which leaves the same 32 below
    // them as on their left. The first ends at x = 322 and the second starts at 336, so there is a
    // gap of 14.
    chip(QRectF(card.left() + 32, card.bottom() - 70, 170, 38), QStringLiteral("Pellumbra live"),
         QStringLiteral("bolt.fill"), MirlTheme::success());
    chip(QRectF(card.left() + 216, card.bottom() - 70, 160, 38), QStringLiteral("Open folder"),
         QStringLiteral("folder.fill"), MirlTheme::textSecondary());

    // Text fields.
    const QRectF field1(120, 450, 520, 48), field2(120, 520, 520, 48);
    FrostFieldModifier{14, false}.paint(p, field1, c.context);
    // Only the left edge is moved, which insets the text by 18 and keeps it vertically centred in
    // the field.
    label(p, field1.adjusted(18, 0, 0, 0), QStringLiteral("Ask anything…"), MirlTheme::textTertiary(), 12,
          QFont::Normal, Qt::AlignLeft | Qt::AlignVCenter);
    FrostFieldModifier{14, true}.paint(p, field2, c.context);
    label(p, field2.adjusted(18, 0, 0, 0), QStringLiteral("Emphasized field"), MirlTheme::text(), 12, QFont::Normal,
          Qt::AlignLeft | Qt::AlignVCenter);

    // Tray action buttons for each skin's accent.
    double x = 720;
    double y = 90;
    // The buttons go into one column at a step of 44, 34 for the button and 10 for the gap. From y
    // = 90 on a picture 820 high, sixteen fit whole, the last ending at 784; a longer list of
    // skins needs a second column or a taller photo.
    for (const UISkin &skin : SkinStore::shared().skins()) {
        // Fill and ink are worked out from the listed skin's own colours and not from the applied
        // one, so this column looks the same whichever skin is active.
        const auto pair = TrayActionChrome::pair(skin.colors.accent, skin.colors.elevated);
        const QRectF button(x, y, 200, 34);
        p.save();
        p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.14f), 1));
        p.setBrush(colorFromSkinHex(pair.fill));
        // The half-unit inset puts the one-unit rim on pixel centres, which keeps it crisp and
        // inside the button.
        p.drawPath(continuousRoundedRect(button.adjusted(0.5, 0.5, -0.5, -0.5), 10));
        p.restore();
        label(p, button, skin.name, colorFromSkinHex(pair.ink), 11);
        y += 44;
    }
    p.end();
    save(c.image, folder, QStringLiteral("glass_card_fields.png"));
}

void bubbles(const QImage &photo, const QString &folder)
{
    Canvas c = canvasOver(photo);
    QPainter p(&c.image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QString reply = QStringLiteral(
        "The build passes now. I moved the parser into its own file and added a test for the empty input case.");
    const QString prompt = QStringLiteral("Can you make the parser handle empty input?");
    double y = 60;
    // Each pass paints one exchange at one visibility and moves y down by 230 in two steps. The
    // first has its prompt at 60 and its reply at 150, the second at 290 and 380.
    for (double v : {1.0, 0.5}) {
        // The prompt is placed from the right edge with a margin of 80, the same margin the reply
        // has on the left. On an image 1400 wide it spans 860 to 1320.
        const QRectF user(c.image.width() - 80 - 460, y, 460, 64);
        MessageChrome::userBubble(v).paint(p, user, c.context);
        label(p, user.adjusted(18, 0, -18, 0), prompt, MirlTheme::text(), 12, QFont::Normal,
              Qt::AlignLeft | Qt::AlignVCenter);
        y += 90;
        const QRectF assistant(80, y, 640, 92);
        MessageChrome::assistantBubble(v).paint(p, assistant, c.context);
        label(p, assistant.adjusted(20, 0, -20, 0), reply, MirlTheme::text(), 12, QFont::Normal,
              Qt::AlignLeft | Qt::AlignVCenter);
        label(p, QRectF(760, y, 300, 92), QStringLiteral("visibility %1").arg(v), QColor(255, 255, 255, 200), 12,
              QFont::DemiBold, Qt::AlignLeft | Qt::AlignVCenter);
        y += 140;
    }
    p.end();
    save(c.image, folder, QStringLiteral("bubbles.png"));
}

// A mark image of our own for the style demonstration: a light grey anvil.
QImage sampleMark()
{
    QImage img(256, 256, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it has to be cleared before drawing. Whatever the
    // anvil does not cover stays transparent.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath anvil;
    // The outline runs clockwise from the top left corner, and its last curve ends on this same
    // point, so the shape closes without an extra line.
    anvil.moveTo(40, 92);
    anvil.lineTo(216, 92);
    anvil.cubicTo(216, 130, 190, 140, 160, 146);
    anvil.lineTo(160, 176);
    anvil.lineTo(196, 206);
    anvil.lineTo(60, 206);
    anvil.lineTo(96, 176);
    anvil.lineTo(96, 146);
    anvil.cubicTo(66, 140, 40, 126, 40, 92);
    p.fillPath(anvil, QColor(236, 236, 236));
    // The bright strip spans y = 84 to 94 and overlaps the body, which starts at 92, by two units.
    // That leaves no transparent seam between them.
    p.fillRect(QRectF(40, 84, 176, 10), QColor(255, 255, 255));
    return img;
}

// An icon image of our own: a rounded square with a diagonal gradient and a glyph.
QImage sampleIcon()
{
    QImage img(512, 512, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 512, 512);
    g.setColorAt(0, QColor(60, 70, 110));
    g.setColorAt(1, QColor(20, 22, 40));
    // The gradient fills the image right into its corners, so any rounding seen on the sheet is
    // the work of AppIconMark and not of this picture.
    p.fillRect(img.rect(), g);
    Symbols::paint(p, QRectF(96, 96, 320, 320), QStringLiteral("sparkles"), QColor(255, 190, 120), Symbols::Weight::bold);
    return img;
}

void brandMarks(const QImage &photo, const QString &folder)
{
    // The marks need no frost context, so this sheet paints on a plain image instead of a Canvas.
    QImage image(1000, 560, QImage::Format_ARGB32_Premultiplied);
    image.fill(MirlTheme::bg());
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Source and target are both 1000 by 280, so the crop is copied without scaling. It reaches to
    // 1200 and 580 in the photo, which must be at least that large. The upper row thus sits on the
    // flat background and the lower row on the picture.
    p.drawImage(QRectF(0, 280, 1000, 280), photo, QRectF(200, 300, 1000, 280));
    const QImage mark = sampleMark();
    const QImage icon = sampleIcon();
    double x = 40;
    const auto caption = [&](double cx, double y, const QString &text, const QColor &color) {
        // Starting 20 to the left with a width of 170 matches the column step, so neighbouring
        // captions touch but do not overlap: 20 to 190, then 190 to 360.
        label(p, QRectF(cx - 20, y, 170, 40), text, color, 10, QFont::Normal);
    };
    // Fallbacks: no icon → brand mark; no mark image → hammer symbol with the accent gradient.
    AppIconMark{96, true}.paint(p, QPointF(x, 40), QImage(), QImage());
    caption(x, 150, QStringLiteral("app icon: none found\n(hammer fallback)"), MirlTheme::textSecondary());
    x += 170;
    AppIconMark{96, true}.paint(p, QPointF(x, 40), icon, QImage());
    caption(x, 150, QStringLiteral("app icon, rounded"), MirlTheme::textSecondary());
    x += 170;
    AppIconMark{96, false}.paint(p, QPointF(x, 40), icon, QImage());
    caption(x, 150, QStringLiteral("app icon, square"), MirlTheme::textSecondary());
    x += 170;
    // This mark is half the size of its neighbours, so it is moved by (96 - 48) / 2 = 24 in both
    // directions to sit in the middle of the same slot.
    GavrelMark{48, GavrelMark::Style::hero}.paint(p, QPointF(x + 24, 64), QImage());
    caption(x, 150, QStringLiteral("hammer at 48"), MirlTheme::textSecondary());

    x = 40;
    for (auto [style, name] : {std::pair{GavrelMark::Style::accent, "accent"}, std::pair{GavrelMark::Style::primary, "primary"},
                               std::pair{GavrelMark::Style::hero, "hero"}}) {
        GavrelMark{96, style}.paint(p, QPointF(x, 330), mark);
        caption(x, 440, QStringLiteral("mark image, %1").arg(QString::fromLatin1(name)), QColor(255, 255, 255, 220));
        x += 170;
    }
    // Three passes have brought x to 550, so this mark takes the fourth column, below the small
    // hammer in the upper row.
    GavrelMark{96, GavrelMark::Style::hero}.paint(p, QPointF(x, 330), QImage());
    caption(x, 440, QStringLiteral("no image, any style"), QColor(255, 255, 255, 220));
    p.end();
    save(image, folder, QStringLiteral("brand_marks.png"));
}

void skinSwatches(const QString &folder)
{
    const QList<UISkin> skins = SkinStore::shared().skins();
    const int columns = 4;
    const QSizeF cell(250, 150);
    // Dividing by a double keeps the fraction for ceil, so a partly filled last row still gets its
    // space. Nine skins give ceil(2.25) = 3 rows and a height of 470; whole-number division would
    // give 2 and cut the ninth off.
    QImage image(int(columns * cell.width() + 20), int(std::ceil(skins.size() / double(columns)) * cell.height() + 20),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(40, 40, 44));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < skins.size(); ++i) {
        // The colours are read from each skin directly and not through MirlTheme, so the sheet
        // does not depend on the applied skin. The reference points into the local list, which
        // stays unchanged throughout the loop.
        const SkinColors &k = skins[i].colors;
        // Remainder and whole-number quotient give column and row. Index 5 lands in column 1 of
        // row 1, with its swatch at x = 266 and y = 166, measuring 238 by 138.
        const QRectF r(10 + (i % columns) * cell.width() + 6, 10 + (i / columns) * cell.height() + 6, cell.width() - 12,
                       cell.height() - 12);
        p.fillPath(continuousRoundedRect(r, 14), colorFromSkinHex(k.bg));
        const QRectF panel(r.left() + 10, r.top() + 44, 110, r.height() - 54);
        p.fillPath(continuousRoundedRect(panel, 10), colorFromSkinHex(k.elevated));
        // Light skins keep light text for their dark chrome; their name sits on the light background.
        const QColor nameInk = colorFromSkinHex(skins[i].isLight() ? k.elevated : k.text);
        label(p, QRectF(r.left() + 12, r.top() + 8, r.width() - 24, 24), skins[i].name, nameInk, 12,
              QFont::DemiBold, Qt::AlignLeft | Qt::AlignVCenter);
        label(p, QRectF(r.right() - 70, r.top() + 8, 60, 24), skins[i].isLight() ? QStringLiteral("light") : QStringLiteral("dark"),
              colorFromSkinHex(k.textTertiary), 9, QFont::Normal, Qt::AlignRight | Qt::AlignVCenter);
        label(p, panel.adjusted(10, 6, -6, 0), QStringLiteral("Primary"), colorFromSkinHex(k.text), 10, QFont::Normal,
              Qt::AlignLeft | Qt::AlignTop);
        label(p, panel.adjusted(10, 26, -6, 0), QStringLiteral("Secondary"), colorFromSkinHex(k.textSecondary), 10,
              QFont::Normal, Qt::AlignLeft | Qt::AlignTop);
        label(p, panel.adjusted(10, 46, -6, 0), QStringLiteral("Tertiary"), colorFromSkinHex(k.textTertiary), 10,
              QFont::Normal, Qt::AlignLeft | Qt::AlignTop);
        // The pill begins 12 to the right of the panel, which ends at 120, and its width of 94
        // leaves the same 12 at the right edge.
        const QRectF pill(r.left() + 132, r.top() + 50, r.width() - 144, 26);
        QLinearGradient g(pill.topLeft(), pill.bottomRight());
        g.setColorAt(0, colorFromSkinHex(k.accentGradientStart));
        g.setColorAt(1, colorFromSkinHex(k.accentGradientEnd));
        p.fillPath(FrostShape::capsule().path(pill), g);
        const QRectF soft(r.left() + 132, r.top() + 86, r.width() - 144, 26);
        p.fillPath(FrostShape::capsule().path(soft), colorFromSkinHex(k.accentSoft));
        label(p, soft, QStringLiteral("accent"), colorFromSkinHex(k.accent), 10);
    }
    p.end();
    save(image, folder, QStringLiteral("skins.png"));
}

void symbolSheet(const QString &folder)
{
    const QStringList names = Symbols::names();
    const int columns = 6;
    const QSizeF cell(190, 54);
    QImage image(int(columns * cell.width()), int(std::ceil(names.size() / double(columns)) * cell.height()),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(MirlTheme::bg());
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < names.size(); ++i) {
        const QPointF at((i % columns) * cell.width(), (i / columns) * cell.height());
        // The colour follows the index, and with an even number of columns that makes whole
        // columns alternate: the second, fourth and sixth are in the accent colour. An odd column
        // count would turn this into a checkerboard.
        Symbols::paint(p, QRectF(at + QPointF(10, 13), QSizeF(26, 26)), names[i],
                       i % 2 ? MirlTheme::accent() : MirlTheme::text(), Symbols::Weight::semibold);
        label(p, QRectF(at + QPointF(44, 0), QSizeF(cell.width() - 48, cell.height())), names[i],
              MirlTheme::textSecondary(), 8, QFont::Normal, Qt::AlignLeft | Qt::AlignVCenter);
    }
    p.end();
    save(image, folder, QStringLiteral("symbols.png"));
}

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform plugin while the application object is being built, so this has to
    // come first. It lets the tool run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Work in a throwaway home so the real preferences and skin folder stay untouched.
    QTemporaryDir home;
    // Both variables must be set before anything asks for the skin store, which would otherwise
    // look in the user's own folders. The temporary folder is deleted when main returns.
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    QGuiApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("theme-gallery");
    QDir().mkpath(folder);

    // The sheets use fixed coordinates laid out for this size, so a smaller photo would cut off
    // their lower and right-hand parts.
    const QImage photo = photograph(QSize(1400, 820));
    save(photo, folder, QStringLiteral("photograph.png"));
    SkinStore &store = SkinStore::shared();
    // No skin has been applied yet, so this sheet shows the one the store starts with in an empty
    // home.
    frostRoles(photo, folder, QStringLiteral("frost_roles_steel.png"));
    store.apply(QStringLiteral("linen-morning"), true);
    frostRoles(photo, folder, QStringLiteral("frost_roles_linen_morning.png"));
    // An applied skin stays in force for everything painted after it, so the order of these calls
    // decides the look of each sheet. Cards and bubbles come out in this skin, brand marks and
    // symbols in the next.
    store.apply(QStringLiteral("plum-dusk"), true);
    cardsAndFields(photo, folder);
    bubbles(photo, folder);
    store.apply(QStringLiteral("basalt"), true);
    brandMarks(photo, folder);
    skinSwatches(folder);
    symbolSheet(folder);
    return 0;
}
