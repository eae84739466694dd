#include "app/logo_image.h"

#include <QCoreApplication>
#include <QImageReader>
#include <QMutex>
#include <QMutexLocker>
#include <QQmlEngine>
#include <QThread>

#include <memory>
#include <utility>

namespace {

const char *const kLogoFile = ":/assets/images/hawk.png";

QImage readLogo() {
    QImageReader reader(QString::fromLatin1(kLogoFile), QByteArrayLiteral("png"));
    reader.setAutoDetectImageFormat(false); // a PNG: no image format plugin is asked or loaded
    QImage image = reader.read();
    if (image.isNull())
        qWarning("Could not read the logo: %s", qPrintable(reader.errorString()));
    return image;
}

// The image beginDecoding() read, until the first request takes it. Requests come from the window's
// thread and from the engine's image reader.
struct Decoding {
    QMutex mutex;
    std::unique_ptr<QThread> thread;
    QImage image;
};

Decoding &decoding() {
    static Decoding state;
    return state;
}

void waitForDecoding() {
    std::unique_ptr<QThread> thread;
    {
        QMutexLocker lock(&decoding().mutex);
        thread = std::move(decoding().thread);
    }
    if (thread)
        thread->wait();
}

} // namespace

LogoImage::LogoImage() : QQuickImageProvider(QQuickImageProvider::Image) {}

void LogoImage::install(QQmlEngine &engine) {
    engine.addImageProvider(QString::fromLatin1(kProviderId), new LogoImage);
}

void LogoImage::beginDecoding() {
    QMutexLocker lock(&decoding().mutex);
    if (decoding().thread || !decoding().image.isNull())
        return;
    decoding().thread.reset(QThread::create([] {
        QImage image = readLogo();
        const QMutexLocker holding(&decoding().mutex);
        decoding().image = std::move(image);
    }));
    decoding().thread->setObjectName(QStringLiteral("Logo"));
    qAddPostRoutine(waitForDecoding);
    decoding().thread->start();
}

QImage LogoImage::requestImage(const QString &id, QSize *size, const QSize &requestedSize) {
    if (id != QLatin1String(kLogoId))
        return {};
    waitForDecoding();
    QImage image;
    {
        QMutexLocker lock(&decoding().mutex);
        image = std::exchange(decoding().image, QImage());
    }
    if (image.isNull())
        image = readLogo();
    if (size)
        *size = image.size();
    const int width = requestedSize.width(), height = requestedSize.height();
    if (image.isNull() || (width <= 0 && height <= 0) || requestedSize == image.size())
        return image;
    if (width <= 0)
        return image.scaledToHeight(height, Qt::SmoothTransformation);
    if (height <= 0)
        return image.scaledToWidth(width, Qt::SmoothTransformation);
    return image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}
