#pragma once

#include <QImage>
#include <QQuickImageProvider>
#include <QString>

class QQmlEngine;

// The launcher's logo for Image items, as "image://veltrana/logo". beginDecoding() starts reading it at
// its full size on a thread of its own, so that the start-up screen's first frame finds it decoded; the
// first request takes that image, later ones read it again. Each request gets it scaled to the size it
// asks for (an Image's sourceSize times the window's pixel ratio). Coming from a provider, it also spares
// the toolkit from loading every image format plugin, which it does with the first image read from a
// file to learn which of them are texture files.
class LogoImage : public QQuickImageProvider {
public:
    static constexpr const char *kProviderId = "veltrana";
    static constexpr const char *kLogoId = "logo";

    LogoImage();

    // Adds the provider to `engine`.
    static void install(QQmlEngine &engine);
    // Call after the QGuiApplication exists; a process that ends before the first request still waits
    // for the thread as its application goes.
    static void beginDecoding();

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};
