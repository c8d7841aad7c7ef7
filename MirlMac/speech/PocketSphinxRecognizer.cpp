/*
 * Turns raw audio into text with PocketSphinx, off the caller's thread. Starting a recognition
 * creates a task with its own detached thread; the caller queues audio on the task, and the thread
 * feeds it to the one shared decoder and reports text to the handler. The thread holds the decoder
 * from start to finish, so a second recognition gathers audio until the first is over. Ending the
 * audio leads to a final result, while cancelling drops what is queued.
 */
#include "PocketSphinxRecognizer.h"

#include <QFile>
#include <QFileInfo>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

// The one decoder, shared by the recognitions; only one decodes at a time.
struct PocketSphinxRecognizer::Decoder
{
    std::mutex lock;
    ps_decoder_t *ps = nullptr;
    bool failed = false;
    QString folder;

    // Runs when the last owner lets go, which may be a recognition thread that outlived the
    // recognizer.
    ~Decoder()
    {
        if (ps)
            ps_free(ps);
    }

    // Loads the model on first use; false when it cannot be loaded. Call with `lock` held.
    bool ready()
    {
        if (ps)
            return true;
        if (failed)
            return false;
        err_set_logfp(nullptr); // the decoder's progress chatter goes nowhere
        const QByteArray hmm = QFile::encodeName(folder + QStringLiteral("/en-us"));
        const QByteArray lm = QFile::encodeName(folder + QStringLiteral("/en-us.lm.bin"));
        const QByteArray dict = QFile::encodeName(folder + QStringLiteral("/cmudict-en-us.dict"));
        // The arguments are a list of pairs closed by the null pointer. The three byte arrays
        // above must stay alive across this call.
        cmd_ln_t *config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(),
                                       "-dict", dict.constData(), nullptr);
        if (config)
            ps = ps_init(config);
        // ps_init keeps its own reference to the configuration, so this one is released whether or
        // not loading worked.
        if (config)
            cmd_ln_free_r(config);
        // Remembered, so later recognitions report the failure at once instead of trying to load
        // again.
        failed = !ps;
        return ps != nullptr;
    }
};

namespace {

// The state one recognition shares with its thread.
struct TaskState
{
    std::mutex lock;
    std::condition_variable wake;
    std::deque<QByteArray> audio;
    bool ended = false;
    // Written with both locks held, so holding either one is enough to read it.
    bool cancelled = false;
    std::mutex handlerLock; // held while the handler runs, so `cancel` waits for it
    RecognitionTask::ResultHandler handler;

    void report(std::optional<RecognitionTask::Result> result, std::optional<QString> error)
    {
        // The handler runs on the decoding thread with this lock held, so it must not cancel its
        // own task: that would wait for the lock it is already under.
        std::lock_guard guard(handlerLock);
        if (cancelled || !handler)
            return;
        handler(std::move(result), std::move(error));
    }
};

QString hypothesis(ps_decoder_t *ps)
{
    // The decoder gives null when it has heard no words; that becomes an empty string.
    const char *hyp = ps_get_hyp(ps, nullptr);
    return hyp ? QString::fromUtf8(hyp).simplified() : QString();
}

QString joinedWords(const QString &a, const QString &b)
{
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    return a + QLatin1Char(' ') + b;
}

void decode(std::shared_ptr<TaskState> state, std::shared_ptr<PocketSphinxRecognizer::Decoder> decoder)
{
    std::lock_guard decoding(decoder->lock);
    if (!decoder->ready()) {
        state->report(std::nullopt, QStringLiteral("The speech model could not be loaded."));
        return;
    }
    ps_decoder_t *ps = decoder->ps;
    ps_start_utt(ps);
    QString committed; // text of the utterances that ended at a pause
    QString lastReported;
    bool inSpeech = false;
    while (true) {
        QByteArray chunk;
        bool ended = false;
        {
            std::unique_lock guard(state->lock);
            // The condition is checked before sleeping, so audio queued while the model was
            // loading is not missed.
            state->wake.wait(guard, [&] { return state->cancelled || state->ended || !state->audio.empty(); });
            if (state->cancelled) {
                guard.unlock();
                // Closes the open utterance, so the next recognition can start one on the same
                // decoder.
                ps_end_utt(ps);
                return;
            }
            // Queued audio goes before the end mark, so everything appended before endAudio is
            // still decoded.
            if (!state->audio.empty()) {
                chunk = std::move(state->audio.front());
                state->audio.pop_front();
            } else {
                ended = state->ended;
            }
        }
        if (ended)
            break;
        // Samples are 16 bits wide, so 3200 bytes count as 1600 samples.
        ps_process_raw(ps, reinterpret_cast<const int16 *>(chunk.constData()), size_t(chunk.size() / 2), FALSE,
                       FALSE);
        const bool nowInSpeech = ps_get_in_speech(ps);
        if (inSpeech && !nowInSpeech) {
            // A pause ends one utterance; its words stay and the next begins.
            ps_end_utt(ps);
            committed = joinedWords(committed, hypothesis(ps));
            ps_start_utt(ps);
        }
        inSpeech = nowInSpeech;
        // With "hello there" committed and "how are" in progress this gives "hello there how are";
        // during a pause only the committed words stand.
        const QString heard = joinedWords(committed, inSpeech ? hypothesis(ps) : QString());
        if (heard != lastReported && !heard.isEmpty()) {
            lastReported = heard;
            state->report(RecognitionTask::Result{heard, false}, std::nullopt);
        }
    }
    ps_end_utt(ps);
    const QString heard = joinedWords(committed, hypothesis(ps));
    // Sent even when the text is empty or unchanged, so the handler learns that the recognition is
    // over.
    state->report(RecognitionTask::Result{heard, true}, std::nullopt);
}

class SphinxTask final : public RecognitionTask
{
public:
    SphinxTask(std::shared_ptr<PocketSphinxRecognizer::Decoder> decoder, ResultHandler handler)
        : m_state(std::make_shared<TaskState>())
    {
        // Set before the thread starts, so the thread finds it in place.
        m_state->handler = std::move(handler);
        // The thread owns its share of the state and of the decoder; a task
        // dropped while the model still loads does not hold up its owner.
        std::thread(decode, m_state, std::move(decoder)).detach();
    }
    ~SphinxTask() override { cancel(); }

    void appendAudio(const QByteArray &pcm) override
    {
        if (pcm.isEmpty())
            return;
        {
            std::lock_guard guard(m_state->lock);
            if (m_state->ended || m_state->cancelled)
                return;
            m_state->audio.push_back(pcm);
        }
        m_state->wake.notify_one();
    }

    void endAudio() override
    {
        {
            std::lock_guard guard(m_state->lock);
            m_state->ended = true;
        }
        m_state->wake.notify_one();
    }

    void cancel() override
    {
        {
            // Waits for a running handler to return; once cancel is done the handler is not called
            // again.
            std::lock_guard handlerGuard(m_state->handlerLock);
            std::lock_guard guard(m_state->lock);
            m_state->cancelled = true;
            m_state->audio.clear();
        }
        m_state->wake.notify_one();
    }

private:
    std::shared_ptr<TaskState> m_state;
};

} // namespace

PocketSphinxRecognizer::PocketSphinxRecognizer(QString modelFolder)
    : m_folder(std::move(modelFolder))
    , m_decoder(std::make_shared<Decoder>())
{
    m_decoder->folder = m_folder;
}

PocketSphinxRecognizer::~PocketSphinxRecognizer() = default;

QString PocketSphinxRecognizer::defaultModelFolder()
{
    return QStringLiteral(MIRL_POCKETSPHINX_MODEL_FOLDER);
}

bool PocketSphinxRecognizer::isAvailable() const
{
    return QFileInfo(m_folder + QStringLiteral("/en-us/mdef")).isFile()
        && QFileInfo(m_folder + QStringLiteral("/en-us.lm.bin")).isFile()
        && QFileInfo(m_folder + QStringLiteral("/cmudict-en-us.dict")).isFile();
}

std::unique_ptr<RecognitionTask> PocketSphinxRecognizer::start(RecognitionTask::ResultHandler handler)
{
    // A missing model file gives null here, so callers must check the result before using it.
    if (!isAvailable())
        return nullptr;
    return std::make_unique<SphinxTask>(m_decoder, std::move(handler));
}
