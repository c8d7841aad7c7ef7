/*
 * Turns symbol names into tinted images drawn from SVG icon files at an exact device pixel size. A
 * name is looked up in a fixed table, the file's text is rewritten for the line weight and pixel
 * grid, and the result is rendered once as a mask, whose alpha is then filled with the caller's
 * brush. Renderers and masks sit in two process-wide caches, each behind its own mutex, so shapes
 * can be drawn ahead on a worker thread and picked up later by the painting code. An unknown name
 * or unreadable icon gives a null image, and painting it does nothing.
 */
#include "Symbols.h"
#include "platform/WorkerPool.h"

#include <QFile>
#include <QCache>
#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>
#include <QSvgRenderer>
#include <QThreadPool>
#include <QWaitCondition>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <tuple>
#include <utility>

namespace Symbols {

namespace {

// One row of the table. The strings are UTF-16 literals, so the table is built at compile time and
// a name can be compared with a QString without converting either.
struct Entry
{
    const char16_t *name;
    const char16_t *file;
};

// Symbol name → icon file under ":/icons/symbols/". Several names may share
// one drawing where the icon set has no separate filled or badged form.
constexpr Entry kTable[] = {
    {u"archivebox", u"outline-archive.svg"},
    {u"arrow.branch", u"outline-git-branch.svg"},
    {u"arrow.clockwise", u"outline-rotate-clockwise.svg"},
    {u"arrow.down", u"outline-arrow-down.svg"},
    {u"arrow.down.circle", u"outline-circle-arrow-down.svg"},
    {u"arrow.up", u"outline-arrow-up.svg"},
    {u"arrow.up.left.and.arrow.down.right", u"arrows-diagonal.svg"},
    {u"arrow.up.right", u"outline-arrow-up-right.svg"},
    {u"arrow.uturn.backward", u"outline-arrow-back-up.svg"},
    {u"arrow.uturn.forward", u"outline-arrow-forward-up.svg"},
    {u"aspectratio", u"outline-aspect-ratio.svg"},
    {u"backward.fill", u"filled-player-track-prev.svg"},
    {u"bolt.fill", u"filled-bolt.svg"},
    {u"books.vertical", u"outline-books.svg"},
    {u"chart.bar.xaxis", u"outline-chart-bar.svg"},
    {u"checkmark", u"outline-check.svg"},
    {u"checkmark.circle.fill", u"filled-circle-check.svg"},
    {u"chevron.down", u"outline-chevron-down.svg"},
    {u"chevron.right", u"outline-chevron-right.svg"},
    {u"circlebadge", u"outline-point.svg"},
    {u"cpu", u"outline-cpu.svg"},
    {u"dial.low", u"outline-gauge.svg"},
    {u"dial.medium", u"filled-gauge.svg"},
    {u"dice.fill", u"filled-dice-5.svg"},
    {u"doc", u"outline-file.svg"},
    {u"doc.on.doc", u"outline-copy.svg"},
    {u"doc.questionmark", u"outline-file-unknown.svg"},
    {u"doc.text", u"outline-file-text.svg"},
    {u"exclamationmark.triangle.fill", u"filled-alert-triangle.svg"},
    {u"eye", u"outline-eye.svg"},
    {u"eye.fill", u"filled-eye.svg"},
    {u"eye.slash", u"outline-eye-off.svg"},
    {u"eye.slash.fill", u"outline-eye-off.svg"},
    {u"film", u"outline-movie.svg"},
    {u"film.fill", u"filled-movie.svg"},
    {u"flame.fill", u"filled-flame.svg"},
    {u"folder", u"outline-folder.svg"},
    {u"folder.badge.gearshape", u"outline-folder-cog.svg"},
    {u"folder.badge.person.crop", u"outline-folder-user.svg"},
    {u"folder.badge.plus", u"outline-folder-plus.svg"},
    {u"folder.fill", u"filled-folder.svg"},
    {u"gearshape", u"outline-settings.svg"},
    {u"gearshape.2", u"outline-settings-2.svg"},
    {u"hammer.fill", u"hammer-fill.svg"},
    {u"hand.raised", u"outline-hand-stop.svg"},
    {u"hand.raised.fill", u"outline-hand-stop.svg"},
    {u"heart.fill", u"filled-heart.svg"},
    {u"info.circle", u"outline-info-circle.svg"},
    {u"info.circle.fill", u"filled-info-circle.svg"},
    {u"key.fill", u"filled-key.svg"},
    {u"list.bullet.rectangle", u"outline-list-details.svg"},
    {u"magnifyingglass", u"outline-search.svg"},
    {u"mic.fill", u"filled-microphone.svg"},
    {u"paintpalette", u"outline-palette.svg"},
    {u"paintpalette.fill", u"filled-palette.svg"},
    {u"paperclip", u"outline-paperclip.svg"},
    {u"pause.fill", u"filled-player-pause.svg"},
    {u"pencil", u"outline-pencil.svg"},
    {u"person.2", u"outline-users.svg"},
    {u"person.badge.key", u"outline-user-key.svg"},
    {u"person.badge.key.fill", u"outline-user-key.svg"},
    {u"photo", u"outline-photo.svg"},
    {u"photo.badge.plus", u"outline-photo-plus.svg"},
    {u"photo.on.rectangle", u"outline-library-photo.svg"},
    {u"photo.on.rectangle.angled", u"outline-photo-square-rounded.svg"},
    {u"photo.stack", u"outline-library-photo.svg"},
    {u"photo.stack.fill", u"filled-library-photo.svg"},
    {u"pin", u"outline-pin.svg"},
    {u"pin.fill", u"filled-pin.svg"},
    {u"pin.slash", u"outline-pinned-off.svg"},
    {u"play.fill", u"filled-player-play.svg"},
    {u"plus", u"outline-plus.svg"},
    {u"plus.square.on.square", u"outline-copy-plus.svg"},
    {u"rectangle.and.hand.point.up.left.fill", u"outline-hand-click.svg"},
    {u"rectangle.compress.vertical", u"outline-fold.svg"},
    {u"rectangle.dashed", u"rectangle-dashed.svg"},
    {u"rectangle.split.2x1", u"outline-layout-columns.svg"},
    {u"shield.lefthalf.filled", u"outline-shield-half.svg"},
    {u"shuffle", u"outline-arrows-shuffle.svg"},
    {u"sidebar.leading", u"outline-layout-sidebar.svg"},
    {u"sidebar.left", u"outline-layout-sidebar.svg"},
    {u"sidebar.right", u"outline-layout-sidebar-right.svg"},
    {u"signature", u"outline-signature.svg"},
    {u"sparkles", u"outline-sparkles.svg"},
    {u"sparkles.rectangle.stack", u"outline-photo-spark.svg"},
    {u"speaker.fill", u"filled-volume-4.svg"},
    {u"speaker.wave.2", u"outline-volume.svg"},
    {u"speaker.wave.2.fill", u"speaker-wave-2-fill.svg"},
    {u"speaker.wave.3.fill", u"speaker-wave-3-fill.svg"},
    {u"square.and.arrow.down", u"outline-download.svg"},
    {u"square.and.arrow.up", u"outline-upload.svg"},
    {u"square.grid.2x2", u"outline-layout-grid.svg"},
    {u"square.resize", u"outline-resize.svg"},
    {u"stop.fill", u"filled-player-stop.svg"},
    {u"terminal", u"outline-terminal-2.svg"},
    {u"text.cursor", u"outline-cursor-text.svg"},
    {u"textformat.size", u"outline-text-size.svg"},
    {u"trash", u"outline-trash.svg"},
    {u"tray.and.arrow.up", u"outline-archive-restore.svg"},
    {u"video.fill", u"filled-video.svg"},
    {u"waveform", u"outline-waveform.svg"},
    {u"wrench.and.screwdriver", u"outline-tools.svg"},
    {u"wrench.and.screwdriver.fill", u"filled-tool.svg"},
    {u"xmark", u"outline-x.svg"},
    {u"xmark.circle.fill", u"filled-circle-x.svg"},
};

// Line width in SVG units on the 24-unit square, before grid fitting: medium is 2 pixels in a 24
// pixel icon and 4 in a 48 pixel one.
double strokeWidth(Weight weight)
{
    switch (weight) {
    case Weight::regular:
        return 1.75;
    case Weight::medium:
        return 2.0;
    case Weight::semibold:
        return 2.25;
    case Weight::bold:
        return 2.5;
    }
    // Reached only by a value outside the enumerators, which then draws as medium.
    return 2.0;
}

// The icons' own square, in SVG units.
constexpr double kViewBox = 24;
// How much wider than its whole pixels a fitted line is drawn, in device pixels.
constexpr double kOverHairline = 0.002;
// Lines shorter than this, in SVG units, are dots.
constexpr double kDot = 0.05;
// Above this many device pixels a square is fine enough to need no hinting.
constexpr int kLargestHinted = 96;

// Grid fitting of stroked icons for one pixel size: every stroke is made a
// whole number of device pixels wide, and the straight horizontal and vertical
// lines are moved (by less than a pixel) so that they cover whole pixel rows
// and columns instead of straddling two half-covered ones. Curves keep their
// shape and follow the ends they join.
class GridFitter
{
public:
    // The stroke is rounded to whole pixels but never below one. Regular weight at 16 pixels is
    // 1.75 * 16 / 24 = 1.17, so 1 pixel; medium at 32 is 2.67, so 3.
    GridFitter(int pixels, double strokeUnits)
        : m_scale(pixels / kViewBox)
        , m_strokePixels(std::max(1.0, std::round(strokeUnits * m_scale)))
    {
    }

    // A hair over the whole pixels: the painter draws lines of one device
    // pixel or less as hairlines, which lose their round caps (and so dots).
    double strokeUnits() const { return (m_strokePixels + kOverHairline) / m_scale; }

    // A coordinate in SVG units moved onto the grid for the stroke width.
    double snap(double v) const
    {
        const double d = v * m_scale;
        // A line of odd width covers whole pixels only when centred in the middle of one, a line
        // of even width when centred on a boundary. At 16 pixels with a 1 pixel stroke, 6 units is
        // 4 pixels, moves to 4.5 and comes back as 6.75 units.
        const bool odd = int(m_strokePixels) % 2 == 1;
        const double fitted = odd ? std::floor(d) + 0.5 : std::round(d);
        return fitted / m_scale;
    }

    QByteArray path(const QByteArray &data) const;
    QByteArray rect(QByteArray element) const;

private:
    // Device pixels per SVG unit.
    double m_scale;
    // Whole number of at least 1, kept as a double; its parity decides how snap() rounds.
    double m_strokePixels;
};

// One drawing step with its start point stored, so a line's direction can be judged without
// looking at its neighbours. Relative, shorthand and one-axis commands are already resolved when
// it is made.
struct Segment
{
    char command; // absolute: M, L, C, Q, A or Z
    QPointF start;
    QPointF end;
    // A quadratic curve uses only c1.
    QPointF c1, c2;      // curve controls
    double arc[5] = {};  // rx, ry, rotation, large-arc flag, sweep flag
};

// Reads SVG path data into absolute segments; an unreadable path gives none.
std::vector<Segment> parsePath(const QByteArray &data)
{
    // Matches a command letter or a number and skips whatever lies between, so "1-2" reads as 1
    // and -2, and ".5.5" as .5 twice.
    static const QRegularExpression token(QStringLiteral(R"re(([MmLlHhVvCcSsQqTtAaZz])|([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?))re"));
    std::vector<Segment> segments;
    struct Item { QChar command; QList<double> args; };
    QList<Item> items;
    auto it = token.globalMatch(QString::fromLatin1(data));
    while (it.hasNext()) {
        const auto m = it.next();
        // Numbers collect under the latest command letter; a number ahead of the first letter
        // makes the whole path unreadable.
        if (!m.captured(1).isEmpty())
            items.append({m.captured(1).at(0), {}});
        else if (!items.isEmpty())
            items.last().args.append(m.captured(2).toDouble());
        else
            return {};
    }
    // The current point, and the start of the open subpath, to which Z returns.
    QPointF cur, subStart;
    char last = 0;
    QPointF lastControl;
    for (const Item &item : items) {
        const char c = char(item.command.toLatin1());
        const bool rel = std::islower(static_cast<unsigned char>(c));
        const char C = char(std::toupper(static_cast<unsigned char>(c)));
        static const QHash<char, int> arity = {{'M', 2}, {'L', 2}, {'H', 1}, {'V', 1}, {'C', 6}, {'S', 4}, {'Q', 4}, {'T', 2}, {'A', 7}, {'Z', 0}};
        const int n = arity.value(C, -1);
        if (n < 0)
            return {};
        // The closing line is stored with both ends, so a side that is drawn only by closing the
        // shape is fitted like the others.
        if (n == 0) {
            segments.push_back({'Z', cur, subStart, {}, {}, {}});
            cur = subStart;
            last = 'Z';
            continue;
        }
        // A command must have one or more complete groups of arguments. Otherwise the whole path
        // is given up, and GridFitter::path() hands its text back untouched.
        if (item.args.isEmpty() || item.args.size() % n != 0)
            return {};
        // A letter may be followed by several groups: "l1 0 0 1" gives two lines, the second
        // starting where the first ended.
        for (int i = 0; i < item.args.size(); i += n) {
            const auto a = [&](int k) { return item.args[i + k]; };
            // Relative points count from `cur`, which moves only after the group is done, so the
            // controls and end of a curve are all measured from its start.
            const auto pt = [&](int k) { return rel ? cur + QPointF(a(k), a(k + 1)) : QPointF(a(k), a(k + 1)); };
            Segment s{0, cur, {}, {}, {}, {}};
            char kind = C;
            if (C == 'M' && i > 0)
                kind = 'L'; // further pairs after a move are lines
            switch (kind) {
            case 'M':
                s.command = 'M';
                s.end = pt(0);
                subStart = s.end;
                break;
            case 'L':
                s.command = 'L';
                s.end = pt(0);
                break;
            case 'H':
                s.command = 'L';
                s.end = QPointF(rel ? cur.x() + a(0) : a(0), cur.y());
                break;
            case 'V':
                s.command = 'L';
                s.end = QPointF(cur.x(), rel ? cur.y() + a(0) : a(0));
                break;
            case 'C':
                s.command = 'C';
                s.c1 = pt(0);
                s.c2 = pt(2);
                s.end = pt(4);
                break;
            case 'S':
                s.command = 'C';
                // A smooth curve mirrors the previous control about the current point: with the
                // point at (10, 10) and the control at (8, 10) it starts with (12, 10). After
                // anything but a cubic curve there is nothing to mirror and the control falls on
                // the current point.
                s.c1 = (last == 'C' || last == 'S') ? 2 * cur - lastControl : cur;
                s.c2 = pt(0);
                s.end = pt(2);
                break;
            case 'Q':
                s.command = 'Q';
                s.c1 = pt(0);
                s.end = pt(2);
                break;
            case 'T':
                s.command = 'Q';
                s.c1 = (last == 'Q' || last == 'T') ? 2 * cur - lastControl : cur;
                s.end = pt(0);
                break;
            case 'A':
                s.command = 'A';
                for (int k = 0; k < 5; ++k)
                    s.arc[k] = a(k);
                // Only the end point can be relative; the radii, rotation and flags above are
                // taken as written.
                s.end = pt(5);
                break;
            }
            // For steps other than curves this stores a meaningless zero point, which is harmless
            // because `last` is tested before the control is used.
            lastControl = s.command == 'C' ? s.c2 : s.c1;
            last = kind;
            cur = s.end;
            segments.push_back(s);
        }
    }
    return segments;
}

// Ten significant digits keep the small excess that strokeUnits() adds; rounding to two or three
// decimals would lose it.
QByteArray number(double v)
{
    return QByteArray::number(v, 'g', 10);
}

// Works in two passes: the first collects the x of vertical lines and the y of horizontal ones,
// the second moves every segment end that lies on one of them. All output commands are absolute,
// whatever the input used.
QByteArray GridFitter::path(const QByteArray &data) const
{
    const std::vector<Segment> segments = parsePath(data);
    if (segments.empty())
        return data;
    // The coordinates that straight horizontal and vertical lines run along.
    QList<double> columns, rows;
    for (const Segment &s : segments) {
        // Curves, arcs and moves add no coordinates of their own; they only follow the lines found
        // here.
        if (s.command != 'L' && s.command != 'Z')
            continue;
        const double dx = std::abs(s.start.x() - s.end.x()), dy = std::abs(s.start.y() - s.end.y());
        if (dx < kDot && dy < kDot) {
            // A dot (a line too short to see, drawn by its round caps): onto a
            // pixel both ways, moved whole so it keeps its length.
            columns.append(s.start.x());
            rows.append(s.start.y());
        } else if (dx < 1e-6) {
            // Lines that are neither vertical nor horizontal match neither test, so a diagonal
            // adds nothing and moves only where its ends share a coordinate with a straight line.
            columns.append(s.start.x());
        } else if (dy < 1e-6) {
            rows.append(s.start.y());
        }
    }
    // Compares with a tolerance because the same coordinate reached through different relative
    // steps can differ in its last digits.
    const auto on = [](const QList<double> &list, double v) {
        return std::any_of(list.begin(), list.end(), [v](double w) { return std::abs(w - v) < 1e-6; });
    };
    // The shift depends only on the point's coordinates, so two segments that meet in a point move
    // it alike and the join stays closed. Each axis is decided separately.
    const auto shift = [&](QPointF p) {
        return QPointF(on(columns, p.x()) ? snap(p.x()) - p.x() : 0.0, on(rows, p.y()) ? snap(p.y()) - p.y() : 0.0);
    };
    const auto xy = [](QPointF p) { return number(p.x()) + ' ' + number(p.y()); };
    QByteArray out;
    for (const Segment &s : segments) {
        const bool dot = s.command == 'L' && std::abs(s.start.x() - s.end.x()) < kDot && std::abs(s.start.y() - s.end.y()) < kDot;
        // A dot's end takes the start's shift because its own coordinate is not in the lists. For
        // "M12 16h.01" at 16 pixels with a 1 pixel stroke, x = 12 moves to 12.75; the end at 12.01
        // would otherwise stay behind and stretch the dot into a visible line.
        const QPointF ds = shift(s.start), de = dot ? ds : shift(s.end);
        const QPointF end = s.end + de;
        switch (s.command) {
        case 'M':
        case 'L':
            out += s.command + xy(end);
            break;
        case 'C':
            // Each control moves with the end it belongs to, which keeps the direction of the
            // curve at both ends.
            out += 'C' + xy(s.c1 + ds) + ' ' + xy(s.c2 + de) + ' ' + xy(end);
            break;
        case 'Q':
            // The single control serves both ends, so it moves by the mean of their shifts.
            out += 'Q' + xy(s.c1 + (ds + de) / 2) + ' ' + xy(end);
            break;
        case 'A':
            out += 'A' + number(s.arc[0]) + ' ' + number(s.arc[1]) + ' ' + number(s.arc[2]) + ' ' + number(s.arc[3]) + ' ' +
                   number(s.arc[4]) + ' ' + xy(end);
            break;
        case 'Z':
            out += 'Z';
            break;
        }
    }
    return out;
}

QByteArray GridFitter::rect(QByteArray element) const
{
    // The lookbehind keeps "rx" and "stroke-width" from matching as "x" and "width".
    static const QRegularExpression attr(QStringLiteral(R"re((?<![-\w])(x|y|width|height)="([-+.\deE]+)")re"));
    QHash<QString, double> v;
    auto it = attr.globalMatch(QString::fromLatin1(element));
    while (it.hasNext()) {
        const auto m = it.next();
        v.insert(m.captured(1), m.captured(2).toDouble());
    }
    if (!v.contains(QStringLiteral("width")) || !v.contains(QStringLiteral("height")))
        return element;
    // A missing x or y reads as 0, the SVG default.
    const double x = v.value(QStringLiteral("x")), y = v.value(QStringLiteral("y"));
    // The far edges are snapped and the size is taken from the difference. Snapping the width
    // itself would not put the right and bottom lines on the grid.
    const double x2 = snap(x + v[QStringLiteral("width")]), y2 = snap(y + v[QStringLiteral("height")]);
    const QHash<QString, double> fitted = {{QStringLiteral("x"), snap(x)}, {QStringLiteral("y"), snap(y)},
                                           {QStringLiteral("width"), x2 - snap(x)}, {QStringLiteral("height"), y2 - snap(y)}};
    QString text = QString::fromLatin1(element);
    // The old attributes are cut out first, so that each appears only once after the fitted ones
    // go in right behind the tag name.
    text.replace(attr, QString());
    QString extra;
    for (auto f = fitted.begin(); f != fitted.end(); ++f)
        extra += QStringLiteral(" %1=\"%2\"").arg(f.key(), QString::fromLatin1(number(f.value())));
    text.insert(int(std::strlen("<rect")), extra);
    return text.toLatin1();
}

// The icon's SVG made ready for `pixels` device pixels (0: no grid fitting)
// at the line width of `weight`.
QByteArray prepared(QByteArray svg, Weight weight, int pixels)
{
    static const QByteArray kStroke = "stroke-width=\"2\"";
    if (!svg.contains(kStroke))
        return svg; // a filled icon: its edges need no fitting
    // Without fitting only the line width changes; the drawing keeps its own coordinates.
    if (pixels <= 0 || pixels > kLargestHinted) {
        svg.replace(kStroke, "stroke-width=\"" + number(strokeWidth(weight)) + '"');
        return svg;
    }
    const GridFitter fit(pixels, strokeWidth(weight));
    svg.replace(kStroke, "stroke-width=\"" + number(fit.strokeUnits()) + '"');
    // Only drawn paths; the icon set's invisible sizing square is left alone.
    static const QRegularExpression element(QStringLiteral(R"re(<(path|rect)\b[^>]*>)re"));
    static const QRegularExpression data(QStringLiteral(R"re(\bd="([^"]*)")re"));
    QString text = QString::fromLatin1(svg);
    QString out;
    qsizetype at = 0;
    auto it = element.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        // Text between the matched elements is copied as it stands, and so is the tail after the
        // loop.
        out += text.mid(at, m.capturedStart() - at);
        QString e = m.captured(0);
        if (!e.contains(QStringLiteral("stroke=\"none\""))) {
            if (m.captured(1) == QStringLiteral("rect")) {
                e = QString::fromLatin1(fit.rect(e.toLatin1()));
            } else if (const auto d = data.match(e); d.hasMatch()) {
                // Replaces just the text inside the quotes of the path data; an element without
                // any is copied unchanged.
                e.replace(d.capturedStart(1), d.capturedLength(1), QString::fromLatin1(fit.path(d.captured(1).toLatin1())));
            }
        }
        out += e;
        at = m.capturedEnd();
    }
    out += text.mid(at);
    return out.toLatin1();
}

// Renderers by file, weight and pixel size, made from the prepared SVG.
std::shared_ptr<QSvgRenderer> renderer(const QString &path, Weight weight, int pixels)
{
    static QMutex mutex;
    static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
    // Sizes beyond the hinting limit need the same SVG, so 128 and 200 pixels share one renderer
    // under size 0.
    const int fitted = pixels > kLargestHinted ? 0 : pixels;
    const QString key = path + QLatin1Char('|') + QString::number(int(weight)) + QLatin1Char('|') + QString::number(fitted);
    // Held through reading and parsing, so two threads asking for the same key cannot both build
    // it.
    QMutexLocker lock(&mutex);
    auto it = cache.find(key);
    if (it != cache.end())
        return *it;
    QFile file(path);
    std::shared_ptr<QSvgRenderer> r;
    if (file.open(QIODevice::ReadOnly)) {
        r = std::make_shared<QSvgRenderer>(prepared(file.readAll(), weight, fitted));
        if (!r->isValid())
            r.reset();
    }
    // A failure is stored as a null pointer too, so a missing or invalid file is tried only once.
    cache.insert(key, r);
    return r;
}

// Rendered shapes kept by file, weight and size: views repaint the same few
// icons on every frame of a scroll, and rendering the SVG each time costs far
// more than tinting a copy. The cost of an entry is its size in bytes.
constexpr int kMaskCacheBytes = 8 * 1024 * 1024;

// The icon's shape in opaque black, `pixels` square.
QImage mask(const QString &name, int pixels, Weight weight)
{
    const QString path = resourcePath(name);
    if (path.isEmpty() || pixels <= 0)
        return {};
    static QMutex mutex;
    static QWaitCondition rendered;
    static QCache<QString, QImage> cache(kMaskCacheBytes);
    // Shapes being rendered now: one renderer draws on one thread at a time,
    // and a second asker (the main thread catching up with a prepared
    // symbol) waits for the first rather than render it again.
    static QSet<QString> rendering;
    // Keyed by file rather than name, so "eye.slash" and "eye.slash.fill", which share a drawing,
    // also share a mask.
    const QString key = path + QLatin1Char('|') + QString::number(int(weight)) + QLatin1Char('|') + QString::number(pixels);
    {
        QMutexLocker lock(&mutex);
        // wakeAll() wakes the waiters of every key, so each must check its own again. If the
        // awaited rendering failed, the cache is still empty and the waiter goes on to try itself.
        while (rendering.contains(key))
            rendered.wait(&mutex);
        // The copy is made under the lock because another thread's insert may evict the cached
        // object.
        if (const QImage *kept = cache.object(key))
            return *kept;
        rendering.insert(key);
    }
    QImage image;
    // Drawn without the lock, so other shapes can be looked up or rendered meanwhile.
    if (const auto r = renderer(path, weight, pixels)) {
        image = QImage(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        r->render(&p, QRectF(0, 0, pixels, pixels));
    }
    QMutexLocker lock(&mutex);
    // Must also run when rendering failed, or waiters would sleep forever. The mark is cleared and
    // the image cached under one lock, so a woken waiter finds both done.
    rendering.remove(key);
    rendered.wakeAll();
    // The cache owns the new image. QCache refuses an object that costs more than its limit, so
    // the cost is capped: a huge mask is kept but pushes out all others. A 48 pixel mask costs 48
    // * 48 * 4 = 9216 bytes, so about 900 of them fit.
    if (!image.isNull())
        cache.insert(key, new QImage(image), int(std::min<qsizetype>(image.sizeInBytes(), kMaskCacheBytes)));
    return image;
}

} // namespace

QStringList names()
{
    QStringList list;
    for (const Entry &e : kTable)
        list.append(QString::fromUtf16(e.name));
    list.sort();
    return list;
}

// Tests the table only and does not open the icon file.
bool contains(const QString &name)
{
    return !resourcePath(name).isEmpty();
}

// Exact, case-sensitive search through the table; an unknown name gives an empty string, which
// callers use as their test for it.
QString resourcePath(const QString &name)
{
    for (const Entry &e : kTable)
        if (name == QStringView(e.name))
            return QStringLiteral(":/icons/symbols/") + QString::fromUtf16(e.file);
    return {};
}

// Renders a mask ahead of time and returns at once. Nothing is reported back: a later image() or
// paint() with the same pixel size and weight finds the mask in the cache, or waits if it is being
// drawn.
void prepare(const QString &name, int pixels, Weight weight)
{
    if (pixels <= 0 || !contains(name))
        return;
    struct Queue
    {
        QMutex mutex;
        QList<std::tuple<QString, int, Weight>> waiting;
        // True from the moment a worker is started until it finds the list empty; guarded by the
        // mutex, like the list.
        bool running = false;
    };
    // Static because the worker uses it after this call has returned.
    static Queue queue;
    QMutexLocker lock(&queue.mutex);
    queue.waiting.append({name, pixels, weight});
    // Only the call that finds no worker running starts one; the others just leave their request
    // in the list.
    if (std::exchange(queue.running, true))
        return;
    // One worker draws the shapes in the order they were asked for.
    workerPool()->start([] {
        for (;;) {
            std::tuple<QString, int, Weight> next;
            {
                QMutexLocker lock(&queue.mutex);
                if (queue.waiting.isEmpty()) {
                    // Cleared under the same lock as the empty check. A request is therefore
                    // either seen by this worker or finds the flag false and starts a new one;
                    // none is left waiting.
                    queue.running = false;
                    return;
                }
                next = queue.waiting.takeFirst();
            }
            // Called with the queue unlocked, so prepare() does not block while a shape is drawn.
            // The returned image is dropped, since the cache keeps its own.
            mask(std::get<0>(next), std::get<1>(next), std::get<2>(next));
        }
    });
}

QImage image(const QString &name, int pixels, const QBrush &brush, Weight weight)
{
    // Shares its pixels with the cached mask until the painter below writes to it; QImage then
    // makes its own copy, so the cached shape stays untinted.
    QImage shape = mask(name, pixels, weight);
    if (shape.isNull())
        return shape;
    QPainter p(&shape);
    // Keeps the mask's alpha and takes the colour from the brush; a translucent brush makes the
    // shape fainter.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(shape.rect(), brush);
    return shape;
}

void paint(QPainter &painter, const QRectF &rect, const QString &name, const QBrush &brush, Weight weight)
{
    const double side = std::min(rect.width(), rect.height());
    if (side <= 0)
        return;
    const QTransform device = painter.deviceTransform();
    // The square root of the determinant is the mean scale and is unaffected by rotation. A 16
    // unit square at a device scale of 2 gives 32 pixels. Below 1 the mask keeps its logical size
    // and is shrunk when drawn.
    const double scale = std::max(1.0, std::sqrt(std::abs(device.determinant())));
    const int pixels = std::max(1, int(std::lround(side * scale)));
    QImage shape = mask(name, pixels, weight);
    if (shape.isNull())
        return;
    QRectF square(rect.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
    // Rotated or sheared painters are left out, as no shift would line their pixels up with the
    // grid.
    if (device.type() <= QTransform::TxScale) {
        // Put the square's corner on a device pixel so the fitted lines stay on the grid.
        const QPointF corner = device.map(square.topLeft());
        const QPointF aligned = device.inverted().map(QPointF(std::round(corner.x()), std::round(corner.y())));
        // Resized so that one mask pixel falls on one device pixel. A side of 15 at scale 1.5 is
        // 22.5 pixels, rounded to 23, so the square becomes 23 / 1.5 = 15.33 units wide.
        square = QRectF(aligned, QSizeF(pixels / scale, pixels / scale));
    }
    {
        QPainter p(&shape);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // Maps the caller's coordinates onto the mask, so a gradient given in them runs across the
        // symbol as it would across the widget. The block ends this painter before the image is
        // drawn.
        p.scale(pixels / square.width(), pixels / square.height());
        p.translate(-square.topLeft());
        p.fillRect(square, brush);
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(square, shape);
    painter.restore();
}

// Holds one pixmap per side, each fitted to its own pixel grid rather than scaled from a single
// drawing. An unknown name adds none and leaves the icon null.
QIcon icon(const QString &name, const QColor &color, Weight weight)
{
    QIcon result;
    for (int side : {16, 24, 32, 48, 64}) {
        const QImage img = image(name, side, color, weight);
        if (!img.isNull())
            result.addPixmap(QPixmap::fromImage(img));
    }
    return result;
}

} // namespace Symbols
