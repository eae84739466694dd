#include "app/resource_policy.h"

#include "app/logo_image.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QQmlAbstractUrlInterceptor>
#include <QQmlEngine>
#include <QQmlNetworkAccessManagerFactory>
#include <QStringList>
#include <QUrl>

namespace {

bool isOwnResource(const QUrl &url) {
    return url.scheme() == QLatin1String("qrc");
}

// The launcher's own image provider (LogoImage), and no other.
bool isOwnImage(const QUrl &url) {
    return url.scheme() == QLatin1String("image") && url.host() == QLatin1String(LogoImage::kProviderId);
}

// The answer to a request that is not let through: an error, delivered from the event loop as a reply
// that failed would be.
class RefusedReply : public QNetworkReply {
public:
    // The result is complete on return, but the signals are queued: the caller can connect to them
    // only after it has received the reply. With the reply as context, the queued call is
    // discarded if the reply is deleted first.
    RefusedReply(QNetworkAccessManager::Operation operation, const QNetworkRequest &request, QObject *parent)
        : QNetworkReply(parent) {
        setRequest(request);
        setUrl(request.url());
        setOperation(operation);
        QIODevice::open(QIODevice::ReadOnly);
        setError(ContentAccessDenied, QStringLiteral("the launcher loads nothing from %1")
                                          .arg(request.url().toDisplayString(QUrl::RemoveUserInfo)));
        setFinished(true);
        QMetaObject::invokeMethod(
            this,
            [this] {
                emit errorOccurred(error());
                emit finished();
            },
            Qt::QueuedConnection);
    }

    void abort() override {}
    qint64 bytesAvailable() const override { return 0; }

protected:
    // -1 tells a reader that no data will come; the device is open, so reading ends here.
    qint64 readData(char *, qint64) override { return -1; }
};

class OwnResourcesAccess : public QNetworkAccessManager {
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request,
                                 QIODevice *outgoingData) override {
        if (isOwnResource(request.url()))
            return QNetworkAccessManager::createRequest(operation, request, outgoingData);
        return new RefusedReply(operation, request, this);
    }
};

// Called from the engine's loader threads as well; it holds no state.
class OwnResourcesFactory : public QQmlNetworkAccessManagerFactory {
public:
    QNetworkAccessManager *create(QObject *parent) override { return new OwnResourcesAccess(parent); }
};

// Lives as a child of its engine; read from the engine's loader thread too, it never changes.
class OwnResourcesInterceptor : public QObject, public QQmlAbstractUrlInterceptor {
public:
    OwnResourcesInterceptor(QStringList folders, QObject *engine)
        : QObject(engine), m_folders(std::move(folders)) {}

    QUrl intercept(const QUrl &url, DataType type) override {
        if (url.isEmpty() || isOwnResource(url) || (type == UrlString && isOwnImage(url)))
            return url;
        if (type != UrlString && url.isLocalFile() && isInImportFolder(url.toLocalFile()))
            return url;
        return {};
    }

private:
    bool isInImportFolder(const QString &path) const {
        // Resolves ".." before the prefix test: "/opt/qml/../a.qml" becomes "/opt/a.qml" and no
        // longer matches "/opt/qml/".
        const QString clean = QDir::cleanPath(path);
        for (const QString &folder : m_folders)
            if (clean.startsWith(folder))
                return true;
        return false;
    }

    const QStringList m_folders; // cleaned, each ending in "/"
};

} // namespace

namespace veltrana {

void applyResourcePolicy(QQmlEngine &engine) {
    // The engine does not take ownership of the factory, so it must stay alive as long as an
    // engine may use it.
    static OwnResourcesFactory factory; // outlives every engine
    engine.setNetworkAccessManagerFactory(&factory);

    QStringList folders;
    for (const QString &location : engine.importPathList()) {
        // Resource locations need no folder entry; isOwnResource() already accepts their URLs.
        if (location.startsWith(QLatin1String("qrc:")) || location.startsWith(QLatin1Char(':')))
            continue;
        const QFileInfo folder(location);
        if (!folder.isDir())
            continue;
        QString path = QDir::cleanPath(folder.absoluteFilePath());
        // The closing slash keeps "/opt/qml" from matching "/opt/qml-extra/A.qml". A root folder
        // already ends in one.
        if (!path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        folders.append(path);
    }
    engine.addUrlInterceptor(new OwnResourcesInterceptor(std::move(folders), &engine));
}

} // namespace veltrana
