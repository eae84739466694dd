#include "app/veltrana_app.h"
#include "test_support.h"

#include <QQmlEngine>
#include <QtQuickTest>

#include <memory>

// Each test file gets the launcher's modules, its fonts and a preference store of its own.
class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() {
        VeltranaApp::prepareApplication();
        m_preferences = std::make_unique<veltrana::test::IsolatedPreferences>();
    }
    void qmlEngineAvailable(QQmlEngine *engine) { veltrana::test::prepareEngine(*engine); }

private:
    std::unique_ptr<veltrana::test::IsolatedPreferences> m_preferences;
};

QUICK_TEST_MAIN_WITH_SETUP(veltrana_qml, Setup)

#include "qml_main.moc"
