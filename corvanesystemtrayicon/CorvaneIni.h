#pragma once
// corvane.ini in the program folder: whether the result folder is opened after an automatic and
// after a manual download. Every key of the file is spelled here only.

#include <QSettings>
#include <QString>

class CorvaneIni final
{
public:
    explicit CorvaneIni(const QString& programDir);

    QString path() const { return m_path; }
    bool exists() const;
    // The values a new file starts with: open after an automatic download, not after a manual one.
    bool writeDefaults();

    // A key missing from the file reads as false.
    bool autoOpenDir() const;
    bool setAutoOpenDir(bool open);
    bool manualOpenDir() const;
    bool setManualOpenDir(bool open);

private:
    bool write(const char* group, const char* key, bool value);
    bool read(const char* group, const char* key) const;

    QString m_path;
    mutable QSettings m_store;
};
