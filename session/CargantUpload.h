#pragma once
// Uploads one file to an S3-compatible store with the transfer program Cargant, run as a process
// from the program folder: its command record goes on the command line, encoded as the program
// expects, and its progress and result lines are read from its standard output.

#include "SceneWork.h"
#include "SessionState.h"
#include "session_global.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QProcess;

class SESSION_EXPORT CargantUpload final : public QObject, public SceneWork
{
    Q_OBJECT
    Q_DISABLE_COPY(CargantUpload)

public:
    // Starts at once; a program that cannot start fails the work.
    CargantUpload(const QString& program, const SessionStorage& storage, const QString& localFile,
                  const QString& objectName, QObject* parent = nullptr);
    // Ends a run still under way.
    ~CargantUpload() override;

    int progress() const override { return m_progress; }
    Status status() const override { return m_status; }
    QString error() const override { return m_error; }

    // The command line's two arguments for a record: its bytes rotated left by the key's digits
    // in turn, in base64; then the key.
    static QByteArray encodeRecord(const QByteArray& json, const QByteArray& key);
    // One line of the program's standard output.
    struct Line
    {
        enum Kind { Other, Progress, Result } kind = Other;
        int percent = 0;      // Progress
        bool success = false; // Result
        QString message;      // Result
    };
    static Line parseLine(const QByteArray& line);

private:
    void readLine(const QByteArray& line);
    void fail(const QString& why);

    QProcess* m_process = nullptr;
    QByteArray m_pending; // a line not yet ended
    int m_progress = 0;
    Status m_status = Status::Running;
    QString m_error;
};
