#include "style.h"

#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QThread>
#include <QtGlobal>

#include <memory>

namespace veltrana::style {

namespace {

enum class Stage { NotStarted, Registering, Done };
Stage stage = Stage::NotStarted;
std::unique_ptr<QThread> registering;

void registerTextFonts() {
    const QDir fonts(QStringLiteral(":/fonts"));
    for (const QString &name : fonts.entryList(QDir::Files)) {
        if (QFontDatabase::addApplicationFont(fonts.filePath(name)) < 0)
            qWarning("Could not load the bundled font %s", qPrintable(name));
    }
}

// Before the application's platform integration goes: the thread uses it.
void waitForRegistration() {
    if (registering) {
        registering->wait();
        registering.reset();
    }
}

} // namespace

void beginInitializing() {
    if (stage != Stage::NotStarted)
        return;
    stage = Stage::Registering;
    // The font database is safe to use from any thread; the fonts' files come from the resources.
    registering.reset(QThread::create(registerTextFonts));
    registering->setObjectName(QStringLiteral("Fonts"));
    qAddPostRoutine(waitForRegistration);
    registering->start();
}

void finishInitializing() {
    if (stage == Stage::Done)
        return;
    beginInitializing();
    waitForRegistration();
    stage = Stage::Done;
    QFont font(QString::fromLatin1(kTextFamily));
    font.setPixelSize(14);
    QGuiApplication::setFont(font);
}

void initialize() {
    finishInitializing();
}

} // namespace veltrana::style
