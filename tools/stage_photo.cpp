// Renders the shipped default stage photograph: a storm over a tropical sea,
// drawn from value noise so that the picture is entirely our own work.
//
//   stage_photo <output.webp> [width height quality]
//
// The output is deterministic for a given size: every random value comes from
// fixed seeds.
#include <QCoreApplication>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct Rgb
{
    double r, g, b;
};

Rgb mix(const Rgb &a, const Rgb &b, double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

double smoothstep(double e0, double e1, double x)
{
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// Smooth value noise over a lattice of fixed random values.
class Noise
{
public:
    explicit Noise(quint32 seed)
    {
        QRandomGenerator rng(seed);
        for (double &v : m_values)
            v = rng.generateDouble();
    }

    double at(double x, double y) const
    {
        const int xi = int(std::floor(x)), yi = int(std::floor(y));
        const double fx = x - xi, fy = y - yi;
        const double u = fx * fx * (3 - 2 * fx), v = fy * fy * (3 - 2 * fy);
        const double a = lattice(xi, yi), b = lattice(xi + 1, yi);
        const double c = lattice(xi, yi + 1), d = lattice(xi + 1, yi + 1);
        return (a + (b - a) * u) + ((c + (d - c) * u) - (a + (b - a) * u)) * v;
    }

    // Fractal sum of `octaves` layers, 0…1.
    double fbm(double x, double y, int octaves) const
    {
        double sum = 0, amplitude = 0.5, norm = 0;
        for (int i = 0; i < octaves; ++i) {
            sum += amplitude * at(x, y);
            norm += amplitude;
            x = x * 2.03 + 17.1;
            y = y * 2.07 + 3.7;
            amplitude *= 0.5;
        }
        return sum / norm;
    }

private:
    double lattice(int x, int y) const
    {
        const quint32 h = quint32(x) * 73856093u ^ quint32(y) * 19349663u;
        return m_values[h % kSize];
    }

    static constexpr quint32 kSize = 4096;
    double m_values[kSize];
};

QImage render(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    const double horizon = h * 0.64;
    const Noise cloud(7), warp(19), waves(31), ridge(43);
    QRandomGenerator grain(97);

    const Rgb skyTop{0.13, 0.15, 0.19}, skyLow{0.55, 0.60, 0.64};
    const Rgb cloudDark{0.09, 0.10, 0.13}, cloudLit{0.78, 0.76, 0.70};
    const Rgb glow{1.0, 0.86, 0.62};
    const Rgb seaDeep{0.03, 0.12, 0.14}, seaNear{0.05, 0.20, 0.21};
    const Rgb island{0.06, 0.08, 0.09};
    // The break in the clouds, where light falls on the sea.
    const double breakX = w * 0.70, breakY = horizon - h * 0.16;

    std::vector<double> islandTop(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x) {
        const double t = double(x) / w;
        const double body = smoothstep(0.05, 0.16, t) * (1 - smoothstep(0.30, 0.44, t));
        islandTop[size_t(x)] = horizon - h * 0.045 * body * (0.7 + 0.6 * ridge.fbm(x / 90.0, 0.5, 4));
    }

    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            Rgb c;
            if (y <= horizon) {
                const double t = y / horizon; // 0 at the top, 1 at the horizon
                c = mix(skyTop, skyLow, std::pow(t, 1.6));
                // Storm clouds: warped fractal noise, flattened toward the horizon.
                const double sx = x / (w * 0.22), sy = y / (h * 0.10 + y * 0.35);
                const double wx = warp.fbm(sx * 0.7, sy * 0.7, 4) * 2.2;
                const double density = cloud.fbm(sx + wx, sy * 1.6 + wx * 0.5, 6);
                const double cover = smoothstep(0.38, 0.70, density) * (1 - 0.55 * smoothstep(0.75, 1.0, t));
                const double dGlow = std::hypot((x - breakX) / w, (y - breakY) / h * 1.8);
                const double lit = std::exp(-dGlow * dGlow * 18);
                const Rgb cloudColour = mix(cloudDark, cloudLit, 0.25 * (1 - density) + 0.55 * lit);
                c = mix(c, cloudColour, cover);
                c = mix(c, glow, lit * (1 - cover) * 0.75);
                // Rain curtains under the darkest clouds on the left.
                const double rain = smoothstep(0.55, 0.9, cloud.fbm(x / (w * 0.05) + y * 0.004, 2.0, 3))
                    * smoothstep(0.45, 0.95, t) * (1 - smoothstep(0.25, 0.55, double(x) / w));
                c = mix(c, Rgb{0.32, 0.35, 0.38}, rain * 0.35);
                if (y > islandTop[size_t(x)] && islandTop[size_t(x)] < horizon - 1)
                    c = mix(island, c, 0.18 * (1 - smoothstep(0.9, 1.0, t)));
            } else {
                const double d = (y - horizon) / (h - horizon); // 0 at the horizon, 1 at the bottom
                c = mix(seaDeep, seaNear, d);
                // Waves: noise stretched across, finer near the horizon.
                const double scale = 6 + 60 * d * d;
                const double wv = waves.fbm(x / (scale * 3.2), (y - horizon) / (scale * 0.45), 5);
                c = mix(c, Rgb{0.20, 0.30, 0.31}, smoothstep(0.55, 0.85, wv) * 0.7);
                c = mix(c, Rgb{0.01, 0.05, 0.06}, smoothstep(0.45, 0.15, wv) * 0.5);
                // The glow's path on the water, broken by the waves.
                const double path = std::exp(-std::pow((x - breakX) / (w * (0.05 + 0.10 * d)), 2));
                c = mix(c, glow, path * smoothstep(0.5, 0.8, wv) * (0.85 - 0.6 * d));
                c = mix(c, skyLow, 0.35 * (1 - smoothstep(0.0, 0.08, d)));
            }
            // Darker corners, as a lens would give.
            const double vx = (x - w * 0.5) / w, vy = (y - h * 0.5) / h;
            const double vignette = 1 - 0.35 * (vx * vx + vy * vy) * 2;
            const int n = int(grain.bounded(7)) - 3;
            const auto channel = [&](double v) { return std::clamp(int(v * vignette * 255 + 0.5) + n, 0, 255); };
            line[x] = qRgb(channel(c.r), channel(c.g), channel(c.b));
        }
    }
    return img;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = app.arguments();
    if (args.size() != 2 && args.size() != 5) {
        err << "usage: stage_photo <output.webp> [width height quality]\n";
        return 2;
    }
    const int w = args.size() == 5 ? args[2].toInt() : 1920;
    const int h = args.size() == 5 ? args[3].toInt() : 1080;
    const int quality = args.size() == 5 ? args[4].toInt() : 82;
    if (w < 16 || h < 16 || quality < 1 || quality > 100) {
        err << "stage_photo: the size must be at least 16 × 16 and the quality 1 to 100\n";
        return 2;
    }
    QImageWriter writer(args[1], "webp");
    writer.setQuality(quality);
    if (!writer.write(render(w, h))) {
        err << "stage_photo: " << writer.errorString() << '\n';
        return 1;
    }
    return 0;
}
