/*
 * On Windows, tries graphics APIs in order of preference and fixes the first that works for Qt
 * Quick. choose() honours the environment first, then asks starts() about each candidate and
 * passes the winner through toolkitApi to QQuickWindow. On other platforms it just returns
 * Default.
 */
#include "app/graphics_api.h"

#include <QLoggingCategory>
#include <QQuickWindow>
#include <QSGRendererInterface>

#ifdef Q_OS_WIN
#include <QOffscreenSurface>
#include <QtGui/private/qrhi_p.h>
#include <QtGui/private/qrhid3d11_p.h>
#include <QtGui/private/qrhigles2_p.h>

#include <memory>
#endif

Q_LOGGING_CATEGORY(lcGraphics, "veltrana.graphics", QtInfoMsg)

namespace veltrana::graphics {

namespace {

#ifdef Q_OS_WIN
// Whether a device of `api` can be made here: the same check the scene graph makes, without a window.
bool starts(Api api) {
    switch (api) {
    case Api::Direct3D11: {
        QRhiD3D11InitParams params;
        return QRhi::probe(QRhi::D3D11, &params);
    }
    case Api::OpenGL: {
        // OpenGL needs a surface to make its context current, even without a window. The
        // parameters hold only a bare pointer, so the surface must outlive the probe.
        const std::unique_ptr<QOffscreenSurface> surface(QRhiGles2InitParams::newFallbackSurface());
        QRhiGles2InitParams params;
        params.fallbackSurface = surface.get();
        return QRhi::probe(QRhi::OpenGLES2, &params);
    }
    // Software is accepted without a probe, which guarantees that the loop in choose() ends with a
    // choice.
    case Api::Software:
    case Api::Default:
        return true;
    }
    return false;
}

QSGRendererInterface::GraphicsApi toolkitApi(Api api) {
    switch (api) {
    case Api::Direct3D11:
        return QSGRendererInterface::Direct3D11;
    case Api::OpenGL:
        return QSGRendererInterface::OpenGL;
    case Api::Software:
        return QSGRendererInterface::Software;
    case Api::Default:
        break;
    }
    return QSGRendererInterface::Unknown;
}
#endif

} // namespace

QString name(Api api) {
    switch (api) {
    case Api::Default:
        return QStringLiteral("the toolkit's default");
    case Api::Direct3D11:
        return QStringLiteral("Direct3D 11");
    case Api::OpenGL:
        return QStringLiteral("OpenGL");
    case Api::Software:
        return QStringLiteral("the software renderer");
    }
    return {};
}

Api choose() {
#ifdef Q_OS_WIN
    // Qt reads this variable itself, so nothing is set here.
    if (qEnvironmentVariable("QT_QUICK_BACKEND") == QLatin1String("software")) {
        qCInfo(lcGraphics) << "drawing with the software renderer, as QT_QUICK_BACKEND says";
        return Api::Software;
    }
    // The value is not translated into an Api: with "vulkan" the result is Default, and only the
    // log names the backend.
    if (qEnvironmentVariableIsSet("QSG_RHI_BACKEND")) {
        qCInfo(lcGraphics).noquote() << "drawing with" << qEnvironmentVariable("QSG_RHI_BACKEND")
                                     << "as QSG_RHI_BACKEND says";
        return Api::Default;
    }
    // Where Direct3D 11 fails and OpenGL starts, the log gets one "cannot start here" line, OpenGL
    // is set and Software is not reached.
    for (const Api api : {Api::Direct3D11, Api::OpenGL, Api::Software}) {
        if (!starts(api)) {
            qCInfo(lcGraphics).noquote() << name(api) << "cannot start here";
            continue;
        }
        QQuickWindow::setGraphicsApi(toolkitApi(api));
        qCInfo(lcGraphics).noquote() << "drawing with" << name(api);
        return api;
    }
#endif
    return Api::Default;
}

} // namespace veltrana::graphics
