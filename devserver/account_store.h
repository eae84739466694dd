#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <expected>
#include <optional>

namespace veltrana::devserver {

// What a successful sign-in or registration hands out. The token exists only here and in the answer;
// the database keeps its SHA-256.
struct Session {
    QString token;
    QString username;
    QDateTime expires; // UTC
};

// A refused request: the HTTP status and a message for the JSON answer.
struct Refusal {
    int status;
    QString message;
};

struct Registration {
    QString name;
    QString email;
    QString password;
    QString passwordConfirmation;
    QString veltranaId;
};

// Accounts and sessions in an SQLite database. Passwords are kept only as Argon2id hashes, tokens only
// as SHA-256 digests. Every statement is prepared with bound values.
class AccountStore {
public:
    explicit AccountStore(std::chrono::seconds sessionLifetime);
    ~AccountStore();
    AccountStore(const AccountStore &) = delete;
    AccountStore &operator=(const AccountStore &) = delete;

    // Opens (and on first use creates) the database file.
    std::expected<void, QString> open(const QString &file);

    std::expected<Session, Refusal> registerAccount(const Registration &registration);
    std::expected<Session, Refusal> login(const QString &email, const QString &password);
    // True while the token belongs to an unexpired session.
    bool isLive(const QString &token);

    static bool isWellFormedEmail(const QString &email);

private:
    std::expected<Session, Refusal> startSession(qint64 accountId, const QString &username);
    void dropExpiredSessions();
    const QByteArray &decoyHash();

    std::chrono::seconds m_lifetime;
    QString m_connection;
    QByteArray m_decoyHash;
};

} // namespace veltrana::devserver
