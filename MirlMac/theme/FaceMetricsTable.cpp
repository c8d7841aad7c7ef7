#include "FaceMetricsTable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QThread>

namespace {

// Figures are handed over in batches: few enough hand-overs that a list
// following them relays its rows rarely, soon enough that one opened early
// fills in as the worker goes.
constexpr int kBatch = 16;

constexpr const char *kProgramName = "pellumbra-face-metrics";

// The worker holds the font database's lock while it loads a face, and the
// main thread takes the same lock for every text it lays out. Without a pause
// between faces the worker takes the lock straight back and the main thread
// waits on it again and again; with one several times a face's load, a frame
// of the main thread waits for one face at most, and the worker is through
// in a few seconds.
constexpr int kPauseMs = 8;

// The tables whose worker may be running: their workers must be stopped
// before the application takes the font database down.
QList<FaceMetricsTable *> &liveTables()
{
    static QList<FaceMetricsTable *> tables;
    return tables;
}

void stopLiveTables()
{
    for (FaceMetricsTable *table : liveTables())
        table->stop();
}

} // namespace

FaceMetricsTable::FaceMetricsTable(double pixelSize, QObject *parent) : QObject(parent), m_pixelSize(pixelSize)
{
}

FaceMetricsTable::~FaceMetricsTable()
{
    stop();
    liveTables().removeOne(this);
}

QFont FaceMetricsTable::font(const QString &family, double pixelSize)
{
    QFont font(family);
    font.setPixelSize(int(pixelSize));
    return font;
}

QString FaceMetricsTable::key(const QString &family, const QString &text)
{
    return family + QChar(u'\0') + text;
}

void FaceMetricsTable::measure(const QList<Sample> &samples)
{
    if (m_started)
        return;
    m_started = true;
    m_pending = int(samples.size());
    m_samples = samples;
    if (samples.isEmpty())
        return;
    static const bool stopsAtExit = [] {
        qAddPostRoutine(stopLiveTables);
        return true;
    }();
    Q_UNUSED(stopsAtExit);
    liveTables().append(this);
    if (!startProgram())
        startWorker(samples);
}

bool FaceMetricsTable::startProgram()
{
    const QString program = QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(kProgramName));
    if (!QFileInfo(program).isExecutable())
        return false;
    m_program = new QProcess(this);
    m_program->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(m_program, &QProcess::readyReadStandardOutput, this, &FaceMetricsTable::readProgram);
    connect(m_program, &QProcess::finished, this, &FaceMetricsTable::programEnded);
    connect(m_program, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            programEnded();
    });
    QStringList arguments{QString::number(int(m_pixelSize))};
    if (!QGuiApplication::platformName().isEmpty())
        arguments << QStringLiteral("-platform") << QGuiApplication::platformName();
    m_program->start(program, arguments);
    QByteArray input;
    for (const Sample &sample : std::as_const(m_samples)) {
        QString family = sample.family;
        QString text = sample.text;
        // One sample a line, family and text split by a tab.
        family.replace(u'\t', u' ').replace(u'\n', u' ');
        text.replace(u'\t', u' ').replace(u'\n', u' ');
        input += (family + u'\t' + text).toUtf8() + '\n';
    }
    m_program->write(input);
    m_program->closeWriteChannel();
    return true;
}

void FaceMetricsTable::readProgram()
{
    QList<Result> batch;
    while (m_program && m_program->canReadLine() && m_received < m_samples.size()) {
        const QList<QByteArray> figures = m_program->readLine().trimmed().split(' ');
        bool heightOk = false;
        bool advanceOk = false;
        const double height = figures.value(0).toDouble(&heightOk);
        const double advance = figures.value(1).toDouble(&advanceOk);
        if (figures.size() != 2 || !heightOk || !advanceOk) {
            // Not what the program speaks: measure the rest here.
            m_program->kill();
            break;
        }
        const Sample &sample = m_samples[m_received++];
        batch.append({key(sample.family, sample.text), {height, advance}});
    }
    if (!batch.isEmpty())
        take(batch);
}

void FaceMetricsTable::programEnded()
{
    if (!m_program)
        return;
    readProgram();
    m_program->deleteLater();
    m_program = nullptr;
    // Ended (or failed) before answering every sample: the rest is measured
    // on a worker thread.
    if (m_received < m_samples.size() && !m_cancel->load())
        startWorker(m_samples.mid(m_received));
}

void FaceMetricsTable::startWorker(const QList<Sample> &samples)
{
    const QPointer<FaceMetricsTable> self(this);
    const double pixelSize = m_pixelSize;
    const std::shared_ptr<std::atomic_bool> cancel = m_cancel;
    m_worker = QThread::create([self, samples, pixelSize, cancel] {
        QList<Result> batch;
        const auto handOver = [&] {
            if (batch.isEmpty())
                return;
            // Queued to the table's thread; dropped if the table is gone.
            QMetaObject::invokeMethod(self.data(), [self, batch] {
                if (self)
                    self->take(batch);
            }, Qt::QueuedConnection);
            batch.clear();
        };
        for (const Sample &sample : samples) {
            if (cancel->load())
                return;
            const QFontMetricsF metrics(font(sample.family, pixelSize));
            batch.append({key(sample.family, sample.text), {metrics.height(), metrics.horizontalAdvance(sample.text)}});
            if (batch.size() >= kBatch)
                handOver();
            QThread::msleep(kPauseMs);
        }
        handOver();
    });
    m_worker->setObjectName(QStringLiteral("Face metrics"));
    m_worker->start();
}

void FaceMetricsTable::take(const QList<Result> &batch)
{
    for (const Result &result : batch)
        m_metrics.insert(result.key, result.metrics);
    m_pending = std::max(0, m_pending - int(batch.size()));
    if (m_pending == 0 && m_worker) {
        m_worker->wait();
        delete m_worker;
        m_worker = nullptr;
        liveTables().removeOne(this);
    }
    Q_EMIT measured();
}

std::optional<FaceMetricsTable::Metrics> FaceMetricsTable::find(const QString &family, const QString &text) const
{
    const auto hit = m_metrics.constFind(key(family, text));
    if (hit == m_metrics.cend())
        return std::nullopt;
    return *hit;
}

void FaceMetricsTable::stop()
{
    m_cancel->store(true);
    if (m_program) {
        QProcess *program = m_program;
        m_program = nullptr;
        program->disconnect(this);
        program->kill();
        program->waitForFinished(1000);
        delete program;
    }
    if (!m_worker)
        return;
    m_worker->wait();
    delete m_worker;
    m_worker = nullptr;
    liveTables().removeOne(this);
}
