/*
 * Keeps accounts and their login sessions in an SQLite database and answers failures with a
 * Refusal that carries an HTTP-like status and a message. open() has to succeed before the other
 * database calls, since it readies libsodium, the named connection they all look up, and the
 * tables. registerAccount() and login() both end in startSession(), which hands out a random token
 * and stores its digest. isLive() later digests a presented token the same way and looks for an
 * unexpired row.
 */
#include "account_store.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include <sodium.h>

namespace veltrana::devserver {

namespace {

// 32 random bytes become 43 characters in base64url without the trailing "=".
constexpr int kTokenBytes = 32;

// The sessions table holds this digest in place of the token, so the table does not reveal usable
// tokens. It is unsalted on purpose of lookup: the same token must give the same key.
QString tokenDigest(const QString &token) {
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString emailKey(const QString &email) { return email.trimmed().toCaseFolded(); }

Refusal serverFault(const QSqlQuery &query) {
    return {500, QStringLiteral("Database error: ") + query.lastError().text()};
}

// The result is a text that holds the salt and the cost limits along with the hash, so no further
// column is needed. Empty when libsodium fails, for instance for lack of memory.
std::optional<QByteArray> hashPassword(const QString &password) {
    const QByteArray bytes = password.toUtf8();
    QByteArray hash(crypto_pwhash_STRBYTES, '\0');
    if (crypto_pwhash_str(hash.data(), bytes.constData(), static_cast<unsigned long long>(bytes.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return std::nullopt;
    // The buffer has the maximum length and is padded with zeros; the stored text must end at the
    // first of them.
    hash.truncate(static_cast<qsizetype>(qstrlen(hash.constData())));
    return hash;
}

// Salt and limits are read from the hash itself, so stored hashes still verify if the limits in
// hashPassword() are changed. An empty hash matches no password.
bool passwordMatches(const QByteArray &hash, const QString &password) {
    const QByteArray bytes = password.toUtf8();
    return crypto_pwhash_str_verify(hash.constData(), bytes.constData(),
                                    static_cast<unsigned long long>(bytes.size())) == 0;
}

} // namespace

// Qt keeps connections in a process-wide list by name. The UUID keeps two stores from replacing
// each other's connection.
AccountStore::AccountStore(std::chrono::seconds sessionLifetime)
    : m_lifetime(sessionLifetime),
      m_connection(QStringLiteral("accounts-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {}

AccountStore::~AccountStore() {
    // A store that was never opened has no connection to remove.
    if (QSqlDatabase::contains(m_connection)) {
        // The handle is a temporary that is gone at the end of this statement. removeDatabase()
        // needs that, as it warns about connections still in use; false keeps a closed database
        // from being opened again here.
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }
}

std::expected<void, QString> AccountStore::open(const QString &file) {
    // A repeated call returns 1, which is no failure, so several stores can be opened in one
    // process.
    if (sodium_init() < 0)
        return std::unexpected(QStringLiteral("libsodium could not be initialised"));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(file);
    if (!db.open())
        return std::unexpected(db.lastError().text());
    // SQLite applies the foreign_keys setting per connection, so it is set at every opening. IF
    // NOT EXISTS lets an existing file be opened with its data kept. The index on expires_ms
    // serves the deletion of expired sessions.
    const char *schema[] = {
        "PRAGMA foreign_keys = ON",
        "CREATE TABLE IF NOT EXISTS accounts ("
        " id INTEGER PRIMARY KEY,"
        " name TEXT NOT NULL,"
        " email TEXT NOT NULL,"
        " email_key TEXT NOT NULL UNIQUE,"
        " password_hash TEXT NOT NULL,"
        " veltrana_id TEXT NOT NULL,"
        " created_at TEXT NOT NULL)",
        "CREATE TABLE IF NOT EXISTS sessions ("
        " token_sha256 TEXT PRIMARY KEY,"
        " account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
        " expires_ms INTEGER NOT NULL)",
        "CREATE INDEX IF NOT EXISTS sessions_expiry ON sessions(expires_ms)",
    };
    // One query for each statement, because the SQLite driver does not run several in one exec().
    for (const char *statement : schema) {
        QSqlQuery query(db);
        if (!query.exec(QString::fromLatin1(statement)))
            return std::unexpected(query.lastError().text());
    }
    return {};
}

bool AccountStore::isWellFormedEmail(const QString &email) {
    // One "@", a local part and a dotted domain without empty labels, no white space.
    static const QRegularExpression pattern(QStringLiteral(R"(^[^@\s]+@[^@\s.]+(\.[^@\s.]+)+$)"));
    return email.size() <= 254 && pattern.match(email).hasMatch();
}

std::expected<Session, Refusal> AccountStore::registerAccount(const Registration &r) {
    // Name, email and veltrana_id are trimmed, so white space alone counts as missing. The
    // password is taken exactly as given, spaces included.
    const QString name = r.name.trimmed();
    const QString email = r.email.trimmed();
    const std::pair<QString, bool> required[] = {
        {QStringLiteral("name"), name.isEmpty()},
        {QStringLiteral("email"), email.isEmpty()},
        {QStringLiteral("password"), r.password.isEmpty()},
        {QStringLiteral("password_confirmation"), r.passwordConfirmation.isEmpty()},
        {QStringLiteral("veltrana_id"), r.veltranaId.trimmed().isEmpty()},
    };
    // The first missing field in the order of the list is reported: without name and email the
    // answer names name.
    for (const auto &[field, missing] : required)
        if (missing)
            return std::unexpected(Refusal{422, QStringLiteral("The %1 field is required.").arg(field)});
    if (!isWellFormedEmail(email))
        return std::unexpected(Refusal{422, QStringLiteral("The email must be a valid email address.")});
    if (r.password != r.passwordConfirmation)
        return std::unexpected(Refusal{422, QStringLiteral("The password confirmation does not match.")});

    QSqlDatabase db = QSqlDatabase::database(m_connection);
    // Gives a clear 422 for a known address. Should another connection insert the same address
    // after this check, the UNIQUE email_key still refuses it, then as a 500 from the insert.
    QSqlQuery taken(db);
    taken.prepare(QStringLiteral("SELECT 1 FROM accounts WHERE email_key = ?"));
    taken.addBindValue(emailKey(email));
    if (!taken.exec())
        return std::unexpected(serverFault(taken));
    if (taken.next())
        return std::unexpected(Refusal{422, QStringLiteral("The email has already been taken.")});

    // Hashing is deliberately slow and memory-hungry, so it comes after the checks that can refuse
    // the request cheaply.
    const auto hash = hashPassword(r.password);
    if (!hash)
        return std::unexpected(Refusal{500, QStringLiteral("The password could not be hashed.")});

    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO accounts (name, email, email_key, password_hash, veltrana_id, "
                                  "created_at) VALUES (?, ?, ?, ?, ?, ?)"));
    insert.addBindValue(name);
    insert.addBindValue(email);
    insert.addBindValue(emailKey(email));
    insert.addBindValue(QString::fromLatin1(*hash));
    insert.addBindValue(r.veltranaId.trimmed());
    insert.addBindValue(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    if (!insert.exec())
        return std::unexpected(serverFault(insert));
    return startSession(insert.lastInsertId().toLongLong(), name);
}

std::expected<Session, Refusal> AccountStore::login(const QString &email, const QString &password) {
    // One answer for an unknown address and for a wrong password, so the reply does not tell which
    // of the two it was.
    const Refusal wrongPair{401, QStringLiteral("These credentials do not match our records.")};
    if (email.trimmed().isEmpty() || password.isEmpty())
        return std::unexpected(Refusal{422, QStringLiteral("The email and password fields are required.")});

    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral("SELECT id, name, password_hash FROM accounts WHERE email_key = ?"));
    query.addBindValue(emailKey(email));
    if (!query.exec())
        return std::unexpected(serverFault(query));
    if (!query.next()) {
        // The same work as for a known address, so that the time taken does not tell which addresses exist.
        passwordMatches(decoyHash(), password);
        return std::unexpected(wrongPair);
    }
    if (!passwordMatches(query.value(2).toString().toLatin1(), password))
        return std::unexpected(wrongPair);
    return startSession(query.value(0).toLongLong(), query.value(1).toString());
}

bool AccountStore::isLive(const QString &token) {
    if (token.isEmpty())
        return false;
    QSqlQuery query(QSqlDatabase::database(m_connection));
    // Strictly later than now, the counterpart of <= in dropExpiredSessions(): a session with
    // expires_ms 5000 is live at 4999 and not at 5000. A failed query also counts as not live.
    query.prepare(QStringLiteral("SELECT 1 FROM sessions WHERE token_sha256 = ? AND expires_ms > ?"));
    query.addBindValue(tokenDigest(token));
    query.addBindValue(QDateTime::currentMSecsSinceEpoch());
    return query.exec() && query.next();
}

std::expected<Session, Refusal> AccountStore::startSession(qint64 accountId, const QString &username) {
    // Expired rows are cleared when a session starts, which keeps the table from growing without
    // end. isLive() checks the time itself and does not depend on it.
    dropExpiredSessions();
    QByteArray random(kTokenBytes, '\0');
    randombytes_buf(random.data(), static_cast<size_t>(random.size()));
    Session session;
    session.token = QString::fromLatin1(
        random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    session.username = username;
    // The end is fixed here; isLive() does not extend it.
    session.expires = QDateTime::currentDateTimeUtc().addSecs(m_lifetime.count());

    QSqlQuery insert(QSqlDatabase::database(m_connection));
    insert.prepare(QStringLiteral("INSERT INTO sessions (token_sha256, account_id, expires_ms) VALUES (?, ?, ?)"));
    insert.addBindValue(tokenDigest(session.token));
    insert.addBindValue(accountId);
    insert.addBindValue(session.expires.toMSecsSinceEpoch());
    if (!insert.exec())
        return std::unexpected(serverFault(insert));
    return session;
}

void AccountStore::dropExpiredSessions() {
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral("DELETE FROM sessions WHERE expires_ms <= ?"));
    query.addBindValue(QDateTime::currentMSecsSinceEpoch());
    // The result is ignored: rows left behind by a failure are expired and isLive() refuses them
    // anyway.
    query.exec();
}

// Made by hashPassword() from a random text, so it carries the same cost limits as the hash of an
// account. It is kept after the first use; if hashing failed, it stays empty and the next call
// tries again.
const QByteArray &AccountStore::decoyHash() {
    if (m_decoyHash.isEmpty())
        m_decoyHash = hashPassword(QUuid::createUuid().toString()).value_or(QByteArray());
    return m_decoyHash;
}

} // namespace veltrana::devserver
