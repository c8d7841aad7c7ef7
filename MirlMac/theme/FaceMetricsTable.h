#pragma once
#include <QFont>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>

class QProcess;
class QThread;

// The line height and the width of short texts, each drawn in a font family
// of its own at one pixel size, measured off the main thread. Loading a
// family's face goes through fontconfig and costs a few million instructions;
// a list that shows every installed family in its own face would otherwise
// load them all on the main thread to size its rows.
//
// The faces are measured by the small program beside the app's own
// (pellumbra-face-metrics), on the app's platform: a thread of the app would
// hold the font database's lock, which the main thread takes for every text it
// lays out, for each face it loads. Without that program, or if it fails, a
// worker thread measures what is left, pausing between faces.
class FaceMetricsTable : public QObject
{
    Q_OBJECT
public:
    struct Sample
    {
        QString family;
        QString text;
    };
    struct Metrics
    {
        double height = 0;  // the face's line height
        double advance = 0; // the text's width
    };

    explicit FaceMetricsTable(double pixelSize, QObject *parent = nullptr);
    ~FaceMetricsTable() override;

    // The font a sample is measured in: what a view draws the text with.
    static QFont font(const QString &family, double pixelSize);
    double pixelSize() const { return m_pixelSize; }

    // Starts measuring `samples` on a worker, once; later calls do nothing.
    // The figures arrive on this object's thread in batches.
    void measure(const QList<Sample> &samples);
    bool isStarted() const { return m_started; }
    // Every sample asked for has its figures.
    bool isComplete() const { return m_started && m_pending == 0; }
    std::optional<Metrics> find(const QString &family, const QString &text) const;
    // Stops the worker at its next sample and waits for it.
    void stop();

Q_SIGNALS:
    // A batch of figures arrived.
    void measured();

private:
    struct Result
    {
        QString key;
        Metrics metrics;
    };
    static QString key(const QString &family, const QString &text);
    void take(const QList<Result> &batch);
    bool startProgram();
    void readProgram();
    void programEnded();
    void startWorker(const QList<Sample> &samples);

    double m_pixelSize;
    bool m_started = false;
    int m_pending = 0;
    QHash<QString, Metrics> m_metrics;
    QList<Sample> m_samples;
    int m_received = 0; // samples the program has answered
    QProcess *m_program = nullptr;
    QThread *m_worker = nullptr;
    std::shared_ptr<std::atomic_bool> m_cancel = std::make_shared<std::atomic_bool>(false);
};
