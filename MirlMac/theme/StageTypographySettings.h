#pragma once
#include <QFont>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

class UserDefaults;

// The user's typeface, custom family, size and weight for the text of the
// chat stage and the prompt fields. Each choice is written to the preferences
// the moment it is made; views observe `changed()` and rebuild their fonts.
class StageTypographySettings : public QObject
{
    Q_OBJECT
public:
    enum class FaceOption { system, newYork, helveticaNeue, avenirNext, futura, georgia, palatino, times, menlo, sfMono, custom };
    enum class WeightOption { ultraLight, thin, light, regular, medium, semibold, bold };

    static inline const QString kFaceKey = QStringLiteral("stageTypography.face");
    static inline const QString kCustomFamilyKey = QStringLiteral("stageTypography.customFamily");
    static inline const QString kSizeKey = QStringLiteral("stageTypography.size");
    static inline const QString kWeightKey = QStringLiteral("stageTypography.weight");

    // The app-wide settings over the shared preferences, created on first use.
    static StageTypographySettings &shared();
    // Drops the shared instance so the next `shared()` loads anew (tests).
    static void resetShared();

    // Settings over `defaults` (null: the shared preferences, looked up at each
    // use). Loads at once and writes nothing back.
    explicit StageTypographySettings(UserDefaults *defaults = nullptr, QObject *parent = nullptr);

    // Faces, in case order.
    static QList<FaceOption> allFaces();
    // The faces offered by name: every face but custom whose family (or a free
    // family drawn on its lines) is installed here, each family once.
    static QList<FaceOption> curated();
    static QString raw(FaceOption face);
    static std::optional<FaceOption> faceFromRaw(const QString &raw);
    // The name shown for a face: the family that draws it here ("System (…)"
    // names the interface face); the face's own name when none is installed.
    static QString label(FaceOption face);
    // The installed family a face draws with; empty for system, custom and a
    // face with no installed counterpart.
    static QString familyName(FaceOption face);

    static QList<WeightOption> allWeights();
    static QString raw(WeightOption weight);
    static std::optional<WeightOption> weightFromRaw(const QString &raw);
    // The font weight of a weight name; any other name counts as light.
    static QFont::Weight platformWeight(const QString &weightRaw);
    // The weight trait written into a font request, -0.8 … 0.4.
    static double descriptorWeightTrait(const QString &weightRaw);
    // The heavier weight used for emphasised text.
    static QFont::Weight emphasisWeight(const QString &weightRaw);
    // The trait of one of the nine font weights; 0.0 for any other value.
    static double weightTrait(int weight);

    QString faceRaw() const { return m_faceRaw; }
    QString customFamily() const { return m_customFamily; }
    double size() const { return m_size; }
    QString weightRaw() const { return m_weightRaw; }

    // Each assignment is kept within the allowed values and persisted.
    void setFaceRaw(const QString &value);
    void setCustomFamily(const QString &value);
    void setSize(double value);
    void setWeightRaw(const QString &value);

    QString displayFaceName() const;
    void selectCurated(FaceOption face);
    void selectInstalledFamily(const QString &family);
    void resetToDefault();

    // The installed font families, without "."-names, one per family (see
    // below), in the locale's case-insensitive order.
    static QStringList installedFamilies();
    // `families` without the names that are another listed family plus
    // weight or slant words ("Inter Medium", "Inter SemiBold Italic" beside
    // "Inter"): the desktop lists some weights of a family under names of
    // their own, and a face list shows each family once.
    static QStringList withoutStyleNames(const QStringList &families);

    // A font for the current face; absent size and weight mean the settings' own.
    QFont nsFont(std::optional<double> size = std::nullopt, std::optional<QFont::Weight> weight = std::nullopt) const;
    // Extra space between lines for the current size, in points.
    double lineSpacing() const;
    // Semibold, 3 points larger for level 1, 1 for level 2.
    QFont headingFont(int level) const;
    QFont emphasisNSFont() const;

Q_SIGNALS:
    void changed();

private:
    UserDefaults &defaults() const;

    UserDefaults *m_defaults = nullptr;
    QString m_faceRaw;
    QString m_customFamily;
    double m_size = 15;
    QString m_weightRaw;
};
