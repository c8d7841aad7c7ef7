#pragma once
#include <QWidget>

class CapsuleChip;
class QComboBox;
class QSlider;
class QVBoxLayout;
class SpeechPlayback;
class SpeechSettings;
struct SpeechVoice;

namespace SpeechCard {
class ProminentButton;
class Text;
} // namespace SpeechCard

// The card that chooses the voice and speed of spoken replies, plays a
// sample, and pauses, resumes or restarts what is being read. It keeps no
// state of its own: every change of the settings or the reader redraws it
// from them, and every control writes straight through to them. The compact
// form (the tray's popover) drops the two captions, uses smaller type and
// buttons, and names the current voice under the picker.
class SpeechControlsCard : public QWidget
{
    Q_OBJECT
public:
    SpeechControlsCard(SpeechSettings &speech, SpeechPlayback &playback, bool compact, QWidget *parent = nullptr);

    bool isCompact() const { return m_compact; }

    // The texts the card shows, from the settings.
    static QString qualityWord(int quality);
    static QString autoLabel(const SpeechSettings &speech);
    static QString voiceRow(const SpeechVoice &voice);
    static QString rateLabel(float rate);

private:
    void refresh();
    void refreshPicker();

    SpeechSettings &m_speech;
    SpeechPlayback &m_playback;
    const bool m_compact;
    bool m_refreshing = false;

    QVBoxLayout *m_stack = nullptr;
    SpeechCard::Text *m_intro = nullptr;
    SpeechCard::Text *m_voiceLabel = nullptr;
    QComboBox *m_picker = nullptr;
    SpeechCard::Text *m_voiceName = nullptr;
    SpeechCard::Text *m_speedLabel = nullptr;
    SpeechCard::Text *m_rateLabel = nullptr;
    QSlider *m_slider = nullptr;
    SpeechCard::Text *m_slower = nullptr;
    SpeechCard::Text *m_faster = nullptr;
    SpeechCard::ProminentButton *m_primary = nullptr;
    CapsuleChip *m_rewind = nullptr;
    CapsuleChip *m_auto = nullptr;
    SpeechCard::Text *m_error = nullptr;
    SpeechCard::Text *m_footer = nullptr;
    QStringList m_pickerRows; // what the picker holds, to rebuild it only when the voices change
};
