#include <QTest>
class TestSettingsView : public QObject { Q_OBJECT };
QTEST_MAIN(TestSettingsView)
#include "tst_settings_view.moc"
