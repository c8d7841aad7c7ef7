#pragma once
#include "model/ChatImagePart.h"
#include "model/ChatMessage.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <functional>

// The model input of a session: the ordered input items of the responses API,
// each a plain JSON object. These operations build the items the app makes
// itself from a transcript, prepare a list for the compaction call, and clean
// a list before it is stored. Items the app did not build pass through as they
// came. Pure functions; safe on any thread.
class ModelInput
{
public:
    ModelInput() = delete;

    // The text part of an image item whose own text is empty.
    static QString imageFallbackText();
    // Function call outputs are stored up to this many characters ...
    static constexpr int storageCap = 24000;
    // ... followed by this marker when they were longer.
    static QString storageMarker();

    // The transcript as input items. System and compaction messages, and lane
    // notes and lane answers to thanks, give none. Only the latest user message
    // with images is sent with them; earlier ones go as text. User texts lose
    // their inline data-URL images; assistant and tool texts are sent as they are.
    // Each call goes with its answer: a call no message answers, or an answer
    // before its call or without one, gives no item.
    static QList<QJsonObject> fromMessages(const QList<ChatMessage> &messages);
    // `items` with each function call answered, as the service requires: a
    // call without its output gets one (`output` of its call id) after the
    // outputs that follow it, and an output without its call before it is
    // dropped. The items as they are when they were whole.
    static QList<QJsonObject> paired(const QList<QJsonObject> &items,
                                     const std::function<QString(const QString &callID)> &output);
    // A user item with the trimmed text (or the fallback text) as its first
    // part, then one data-URL image part per image.
    static QJsonObject userMultimodal(const QString &text, const QList<ChatImagePart> &images);
    // True when the first item is a compaction item.
    static bool isCompacted(const QList<QJsonObject> &items);
    // The input of the compaction call: the items behind a system item with
    // `system`, unless they already begin with a system or compaction item.
    static QList<QJsonObject> forCompact(const QString &system, const QList<QJsonObject> &items);
    // The items as they are stored: no image parts, no inline data-URL images
    // in texts and outputs, function call outputs cut to the storage cap.
    // Same length and order.
    static QList<QJsonObject> sanitizeForStorage(const QList<QJsonObject> &items);

private:
    static QJsonObject sanitizeItem(const QJsonObject &item);
};
