/*
 * Creates and checks the self-describing password hash texts. hashPassword() draws a salt from
 * Qt's system random generator, derives a key through OpenSSL's PBKDF2 with SHA-256, and formats
 * the prefix, iterations, salt and key. passwordMatches() parses a stored hash, derives a key from
 * the typed text with the stored salt and iterations, and compares the two with CRYPTO_memcmp,
 * whose running time does not depend on where the bytes differ.
 */
#include "PasswordHash.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QStringList>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <iterator>
#include <stdexcept>

namespace PasswordHash {
namespace {
constexpr int SaltBytes = 16;
constexpr int KeyBytes = 32;
// Guards a forged or damaged row from making one check run for minutes.
constexpr qint64 MaxIterations = 10000000;

// PKCS5_PBKDF2_HMAC returns 1 on success; on failure an empty array is returned, which callers
// treat as an error or a mismatch.
QByteArray derive(const QString& password, const QByteArray& salt, int iterations)
{
    const QByteArray utf8 = password.toUtf8();
    QByteArray key(KeyBytes, '\0');
    const int ok = PKCS5_PBKDF2_HMAC(utf8.constData(), int(utf8.size()),
        reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()), iterations, EVP_sha256(),
        KeyBytes, reinterpret_cast<unsigned char*>(key.data()));
    return ok == 1 ? key : QByteArray();
}

struct Parsed
{
    int iterations = 0;
    QByteArray salt;
    QByteArray key;
};

bool parse(const QString& stored, Parsed& out)
{
    if (!isPasswordHash(stored)) {
        return false;
    }
    // After the prefix there must be exactly three fields (iterations, salt, key); an extra '$'
    // anywhere makes more parts, and the value is refused.
    const QStringList parts = stored.mid(int(qstrlen(Prefix))).split(QLatin1Char('$'));
    if (parts.size() != 3) {
        return false;
    }
    bool ok = false;
    const qint64 iterations = parts[0].toLongLong(&ok);
    // The bounds also keep the count within int before it is narrowed below.
    if (!ok || iterations < 1 || iterations > MaxIterations) {
        return false;
    }
    const auto salt = QByteArray::fromBase64Encoding(parts[1].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const auto key = QByteArray::fromBase64Encoding(parts[2].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // AbortOnBase64DecodingErrors makes any invalid character fail the result's bool test; the key
    // must decode to exactly 32 bytes.
    if (!salt || !key || salt.decoded.isEmpty() || key.decoded.size() != KeyBytes) {
        return false;
    }
    out.iterations = int(iterations);
    out.salt = salt.decoded;
    out.key = key.decoded;
    return true;
}
} // namespace

QString hashPassword(const QString& password)
{
    // The 16 salt bytes are generated as four 32-bit words.
    quint32 words[SaltBytes / 4];
    QRandomGenerator::system()->generate(std::begin(words), std::end(words));
    const QByteArray salt(reinterpret_cast<const char*>(words), SaltBytes);
    const QByteArray key = derive(password, salt, Iterations);
    if (key.isEmpty()) {
        // An empty text would be read back as the empty plain-text password.
        throw std::runtime_error("the password could not be hashed");
    }
    return QLatin1String(Prefix) + QString::number(Iterations) + QLatin1Char('$')
        + QString::fromLatin1(salt.toBase64()) + QLatin1Char('$') + QString::fromLatin1(key.toBase64());
}

bool passwordMatches(const QString& stored, const QString& typed)
{
    if (!isPasswordHash(stored)) {
        return stored == typed;
    }
    Parsed p;
    if (!parse(stored, p)) {
        return false;
    }
    const QByteArray key = derive(typed, p.salt, p.iterations);
    // The length check comes first because CRYPTO_memcmp compares a fixed length; a failed derive
    // gives an empty key and so never matches.
    return key.size() == p.key.size() && CRYPTO_memcmp(key.constData(), p.key.constData(), size_t(key.size())) == 0;
}

bool isPasswordHash(const QString& stored)
{
    return stored.startsWith(QLatin1String(Prefix));
}

QString passwordForStorage(const QString& value)
{
    return isPasswordHash(value) ? value : hashPassword(value);
}

} // namespace PasswordHash
