/*
 * Seals small secrets with AES-256-GCM under a per-user 32-byte key kept in a file. protect reads
 * the key, or creates it if reading fails, and outputs one version byte, a 12-byte random nonce,
 * the ciphertext and a 16-byte tag. unprotect checks the length and version, reads the key without
 * ever creating one, and checks the tag over the body and fixed associated data before it returns
 * any plaintext. Key creation writes a temporary file and hard-links it into place, so processes
 * racing to create the key end up with one key. FailingDataProtection adds a readable prefix
 * instead of encrypting and can be set to fail either direction.
 */
#include "DataProtection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <utility>

namespace {

constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
// First byte of every sealed blob; unprotect rejects any other value.
constexpr char kVersion = 0x01;
// Fed as associated data in both directions, so a blob sealed under a different value fails the
// tag check.
const QByteArray kAssociatedData = QByteArrayLiteral("corvane-user-secret");

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Loops over partial writes; a negative return from write ends the loop with false.
bool writeAll(int fd, const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0)
            return false;
        done += n;
    }
    return true;
}

// OpenSSL sets itself up on first use and tears itself down at exit, newest first: set up with
// the protection, it outlives whoever keeps this protection in a static.
void setUpCipherLibrary()
{
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
}

} // namespace

UserKeyDataProtection::UserKeyDataProtection() : keyPath(defaultKeyPath())
{
    setUpCipherLibrary();
}

UserKeyDataProtection::UserKeyDataProtection(QString keyPath) : keyPath(std::move(keyPath))
{
    setUpCipherLibrary();
}

QString UserKeyDataProtection::defaultKeyPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Brisol/keys/user.key";
}

// Reads up to 33 bytes so that an oversized file is noticed: only a file of exactly 32 bytes
// counts as a key, and anything that is not a regular file is rejected before it is opened.
bool UserKeyDataProtection::readKey(QByteArray& key) const
{
    QFile file(keyPath);
    if (!QFileInfo(keyPath).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    key = file.read(kKeySize + 1);
    return key.size() == kKeySize;
}

bool UserKeyDataProtection::createKey(QByteArray& key) const
{
    const QString folder = QFileInfo(keyPath).absolutePath();
    if (!QDir().mkpath(folder))
        return false;
    ::chmod(QFile::encodeName(folder).constData(), 0700);

    QByteArray fresh(kKeySize, '\0');
    // If random generation fails, the method returns false before anything is written to disk.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(fresh.data()), kKeySize) != 1)
        return false;

    // Written aside and linked into place, so a second process never reads a half-written key
    // and the first key created wins.
    QByteArray temp = QFile::encodeName(keyPath + ".XXXXXX");
    // mkstemp replaces the XXXXXX with a unique suffix and creates that file exclusively.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    // True only if setting the mode, the full write and fsync all succeed; the descriptor is
    // closed in every case.
    const bool written = ::fchmod(fd, 0600) == 0 && writeAll(fd, fresh) && ::fsync(fd) == 0;
    ::close(fd);
    // link fails if keyPath already exists, so an existing key is never replaced; the temporary
    // name is removed in every case.
    const bool linked = written && ::link(temp.constData(), QFile::encodeName(keyPath).constData()) == 0;
    ::unlink(temp.constData());
    if (linked) {
        key = fresh;
        return true;
    }
    // When linking fails or another process won the race, whatever key is now at keyPath is used,
    // or false if that file is not a valid key.
    return readKey(key);
}

bool UserKeyDataProtection::protect(const QByteArray& clear, QByteArray& sealed)
{
    QByteArray key;
    if (!readKey(key) && !createKey(key))
        return false;

    // GCM must not reuse a nonce under one key, so each call draws 12 fresh random bytes.
    QByteArray nonce(kNonceSize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), kNonceSize) != 1)
        return false;

    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // GCM output is as long as its input, plus 16 bytes reserved for the tag; an empty input seals
    // to a tag alone.
    QByteArray cipher(clear.size() + kTagSize, '\0');
    int len = 0;
    int total = 0;
    auto* out = reinterpret_cast<unsigned char*>(cipher.data());
    // The order matters: the first init picks the cipher, the nonce length is set before key and
    // nonce are loaded, and the update with a null output feeds only associated data.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1
        || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                              reinterpret_cast<const unsigned char*>(nonce.constData())) != 1
        || EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAssociatedData.constData()),
                             kAssociatedData.size()) != 1
        || EVP_EncryptUpdate(ctx.get(), out, &len, reinterpret_cast<const unsigned char*>(clear.constData()),
                             clear.size()) != 1)
        return false;
    total = len;
    // Final adds no ciphertext in GCM, but it must run before the tag can be read.
    if (EVP_EncryptFinal_ex(ctx.get(), out + total, &len) != 1)
        return false;
    total += len;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out + total) != 1)
        return false;
    cipher.resize(total + kTagSize);

    // For a 5-byte input the blob is 1 + 12 + 5 + 16 = 34 bytes.
    sealed = QByteArray(1, kVersion) + nonce + cipher;
    return true;
}

bool UserKeyDataProtection::unprotect(const QByteArray& sealed, QByteArray& clear)
{
    // 29 bytes is the smallest blob, holding an empty plaintext; a shorter blob or another version
    // fails before the key is read.
    if (sealed.size() < 1 + kNonceSize + kTagSize || sealed.at(0) != kVersion)
        return false;
    QByteArray key;
    if (!readKey(key))
        return false;

    const QByteArray nonce = sealed.mid(1, kNonceSize);
    // The body sits between the nonce and the trailing tag; a 34-byte blob gives a 5-byte body.
    const QByteArray body = sealed.mid(1 + kNonceSize, sealed.size() - 1 - kNonceSize - kTagSize);
    QByteArray tag = sealed.right(kTagSize);

    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // One spare byte keeps the buffer from being empty; resize trims it later.
    QByteArray plain(body.size() + 1, '\0');
    int len = 0;
    int total = 0;
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1
        || EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                              reinterpret_cast<const unsigned char*>(nonce.constData())) != 1
        || EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAssociatedData.constData()),
                             kAssociatedData.size()) != 1
        || EVP_DecryptUpdate(ctx.get(), out, &len, reinterpret_cast<const unsigned char*>(body.constData()),
                             body.size()) != 1)
        return false;
    total = len;
    // The tag is set before Final, and Final fails if the key, nonce, body, tag or associated data
    // differ; clear is then left untouched.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1
        || EVP_DecryptFinal_ex(ctx.get(), out + total, &len) != 1)
        return false;
    total += len;
    plain.resize(total);
    clear = plain;
    return true;
}

bool FailingDataProtection::protect(const QByteArray& clear, QByteArray& sealed)
{
    if (failProtect)
        return false;
    // Test double: a 7-byte "double:" prefix instead of encryption.
    sealed = "double:" + clear;
    return true;
}

bool FailingDataProtection::unprotect(const QByteArray& sealed, QByteArray& clear)
{
    if (failUnprotect || !sealed.startsWith("double:"))
        return false;
    // Strips the 7-byte prefix that protect added.
    clear = sealed.mid(7);
    return true;
}
