#pragma once

#include <QString>

#include <functional>

class Session;

// The desktop program's share of an update: at start-up old and dump files go and the state
// the last update left is read; 60 s later a downloaded updater whose MD5 matches the one
// that came with it replaces the running one. Every file named here lives in the program folder.
class UpdaterReplacement final
{
public:
    static constexpr const char* kUpdaterProgram = "CorvaneClient.exe";
    static constexpr const char* kPreviousUpdater = "CorvaneClient.exe.tmp";
    static constexpr const char* kNewUpdater = "CVNUPDATEREXE";
    static constexpr const char* kNewUpdaterDigest = "CVNUPDATERDAT";
    static constexpr const char* kUpdateFolder = "update";
    static constexpr const char* kStateFile = "update/update.statu";
    static constexpr const char* kOldInstaller = "Corvane-2019.exe";

    // The file rename the swap uses; replaced by tests to make one rename fail.
    using Rename = std::function<bool(const QString& from, const QString& to)>;
    // Whether the program's end has begun; then the updater is not started again.
    using Quitting = std::function<bool()>;

    UpdaterReplacement(Session& session, const QString& appDir);

    void cleanOldFiles();
    void readUpdateState();
    void updateUpdater();

    void setRename(Rename rename) { m_rename = std::move(rename); }
    void setQuitting(Quitting quitting) { m_quitting = std::move(quitting); }

private:
    QString path(const char* name) const;
    // The swap ended the running updater but left the old program in place: run it again,
    // unless it still runs.
    void restartUpdater();

    Session& m_session;
    QString m_appDir;
    Rename m_rename;
    Quitting m_quitting;
};

// The start-up's calls, on the account session and the program folder.
void cleanOldFiles();
void updateUpdater(UpdaterReplacement::Quitting quitting);
