#include "style/style.h"

#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QResource>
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
    for (const QString &name : fonts.entryList(QDir::Files))
        addBundledFont(fonts.filePath(name));
}

// Before the application's platform integration goes: the thread uses it.
void waitForRegistration() {
    if (registering) {
        registering->wait();
        registering.reset();
    }
}

} // namespace

int addBundledFont(const QString &path) {
    // A font stored uncompressed is read where the program holds it rather than copied out first: the
    // font database keeps what it is given for as long as the process runs, and so does the program.
    const QResource resource(path);
    int id = -1;
    if (resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression)
        id = QFontDatabase::addApplicationFontFromData(QByteArray::fromRawData(
            reinterpret_cast<const char *>(resource.data()), qsizetype(resource.size())));
    else
        id = QFontDatabase::addApplicationFont(path);
    if (id < 0)
        qWarning("Could not load the bundled font %s", qPrintable(path));
    return id;
}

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
