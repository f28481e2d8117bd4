// Stands in for the Windows user-bound data protection of saved secrets.
// Linux: AES-256-GCM with a random per-user key kept in a 0600 file in the user's data folder.
#pragma once

#include <QByteArray>
#include <QString>

class DataProtection
{
public:
    virtual ~DataProtection() = default;
    // Seals bytes so that only the current user can open them; false when that is not possible.
    virtual bool protect(const QByteArray& clear, QByteArray& sealed) = 0;
    // False for anything that was not sealed with this user's key or was altered since.
    virtual bool unprotect(const QByteArray& sealed, QByteArray& clear) = 0;
};

class UserKeyDataProtection final : public DataProtection
{
public:
    UserKeyDataProtection();
    explicit UserKeyDataProtection(QString keyPath);

    // <user data folder>/Brisol/keys/user.key
    static QString defaultKeyPath();

    bool protect(const QByteArray& clear, QByteArray& sealed) override;
    bool unprotect(const QByteArray& sealed, QByteArray& clear) override;

private:
    bool readKey(QByteArray& key) const;
    bool createKey(QByteArray& key) const;

    QString keyPath;
};

// Test double: a reversible, unprotected form, failing whichever direction is asked to fail.
class FailingDataProtection final : public DataProtection
{
public:
    bool protect(const QByteArray& clear, QByteArray& sealed) override;
    bool unprotect(const QByteArray& sealed, QByteArray& clear) override;

    bool failProtect = false;
    bool failUnprotect = false;
};
