#pragma once
#include "SpeechRecognizer.h"

#include <memory>

// The speech recognizer over pocketsphinx with its US English model. Each
// recognition decodes on a thread of its own; the decoder is loaded by the
// first recognition (loading takes a moment) and kept for the next ones.
class PocketSphinxRecognizer final : public SpeechRecognizer
{
public:
    // `modelFolder` holds "en-us/" (the acoustic model), "en-us.lm.bin" and "cmudict-en-us.dict".
    explicit PocketSphinxRecognizer(QString modelFolder = defaultModelFolder());
    ~PocketSphinxRecognizer() override;

    static QString defaultModelFolder();

    bool isAvailable() const override;
    std::unique_ptr<RecognitionTask> start(RecognitionTask::ResultHandler handler) override;

    struct Decoder;

private:
    QString m_folder;
    std::shared_ptr<Decoder> m_decoder;
};
