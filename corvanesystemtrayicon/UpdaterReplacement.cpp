/*
 * Maintains the files around the updater program in the application folder. cleanOldFiles removes
 * leftovers of earlier updates and loads the notify flag from the state file into the Session;
 * updateUpdater swaps in a downloaded updater once its MD5 digest checks out, and restarts the old
 * one when the swap is abandoned. Renames go through m_rename, which defaults to QFile::rename.
 * The free functions at the end run each step for the Session instance and the application
 * directory.
 */
#include "UpdaterReplacement.h"

#include "MessageBoxExCus.h"
#include "Session.h"
#include "utils.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

#include <glog/logging.h>

namespace {

// The digest file holds exactly what the file MD5 function writes: 32 lower-case hex digits.
bool isMd5Text(const QString& text)
{
    // \A and \z anchor the whole text, so a digest with a trailing newline or upper-case digits
    // fails.
    static const QRegularExpression md5(QStringLiteral("\\A[0-9a-f]{32}\\z"));
    return md5.match(text).hasMatch();
}

void removeFolder(const QString& path)
{
    const QFileInfo info(path);
    // A link in the folder's place goes alone: what it points to is not ours.
    if (info.isSymLink())
        QFile::remove(path);
    else if (info.isDir())
        QDir(path).removeRecursively();
}

} // namespace

UpdaterReplacement::UpdaterReplacement(Session& session, const QString& appDir)
    : m_session(session)
    , m_appDir(appDir)
    , m_rename([](const QString& from, const QString& to) { return QFile::rename(from, to); })
{
}

QString UpdaterReplacement::path(const char* name) const
{
    return m_appDir + QLatin1Char('/') + QLatin1String(name);
}

void UpdaterReplacement::cleanOldFiles()
{
    // Only the folder's top level is scanned; .old and .dmp files in subfolders stay.
    const QFileInfoList entries = QDir(m_appDir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString file = entry.absoluteFilePath();
        if (entry.isFile() && (file.endsWith(QLatin1String(".old")) || file.endsWith(QLatin1String(".dmp"))))
            QFile::remove(file);
    }
    // The state is read first because it decides whether the old installer is removed.
    readUpdateState();
    if (m_session.getNotify())
        QFile::remove(path(kOldInstaller));
    removeFolder(path(kUpdateFolder));
}

void UpdaterReplacement::readUpdateState()
{
    QFile state(path(kStateFile));
    if (!state.open(QIODevice::ReadOnly | QIODevice::Text)) {
        LOG(INFO) << "INFO: " << "STATE FILE OPEN FAILED" << std::endl;
        return;
    }
    const QString text = QString::fromUtf8(state.readAll());
    state.close();
    // Trimmed text "1" sets notify, while "0" or text that is not a number gives 0 and clears it;
    // an unreadable file leaves the flag as it was.
    m_session.setNotify(text.trimmed().toInt() != 0);
}

void UpdaterReplacement::updateUpdater()
{
    LOG(INFO) << "updateUpdater";
    const QString newUpdater = path(kNewUpdater);
    const QString digestFile = path(kNewUpdaterDigest);
    if (!QFile::exists(newUpdater) || !QFile::exists(digestFile)) {
        LOG(INFO) << "updateUpdater" << " updater_exe or updater_dat not exists";
        return;
    }
    QFile digest(digestFile);
    if (!digest.open(QIODevice::ReadOnly)) {
        LOG(INFO) << "updateUpdater" << " failed to open updater_dat";
        return;
    }
    const QString expected = QString::fromUtf8(digest.readAll());
    digest.close();

    // A download that cannot be read has no digest at all: it must never match an empty file.
    QString actual;
    // Any failure removes both downloaded files, so the next run does not try them again.
    if (!Utils::fileMd5(newUpdater, actual) || !isMd5Text(expected) || actual != expected) {
        QFile::remove(newUpdater);
        QFile::remove(digestFile);
        LOG(INFO) << "updateUpdater" << " md5 don't match";
        return;
    }

    // The running updater is stopped so its file can be renamed; its mode is taken before the
    // rename.
    m_session.killUpdaterProcess();
    const QString updater = path(kUpdaterProgram);
    const QString previous = path(kPreviousUpdater);
    const QFileDevice::Permissions permissions = QFile::permissions(updater);
    QFile::remove(previous);
    // If this first rename fails nothing has moved, so the old updater is only started again.
    if (!m_rename(updater, previous)) {
        LOG(INFO) << "updateUpdater" << " failed to rename updater";
        restartUpdater();
        return;
    }
    if (m_rename(newUpdater, updater)) {
        // A download carries no mode of its own; the new updater runs as the old one did.
        QFile::setPermissions(updater, permissions | QFileDevice::ExeOwner | QFileDevice::ExeUser);
        QFile::remove(previous);
        QFile::remove(digestFile);
        LOG(INFO) << "updateUpdater" << " success";
        return;
    }
    LOG(ERROR) << "更新失败, 将原先的改名后的exe又改回来";
    // Undoing the first rename puts the old updater back; only if that also fails is the user sent
    // to the website.
    if (m_rename(previous, updater)) {
        restartUpdater();
        return;
    }
    LOG(ERROR) << "这下真的完犊子了";
    if (MessageBoxExCus::showInfo(QStringLiteral("柯梵"),
                                  QStringLiteral("柯梵在更新时出现异常, 请到官网下载最新版本的客户端, 否则您将无法再次启动柯梵")))
        QDesktopServices::openUrl(QUrl(QStringLiteral(CORVANE_WEBSITE_URL)));
}

void UpdaterReplacement::restartUpdater()
{
    if (m_quitting && m_quitting()) {
        LOG(INFO) << "updateUpdater" << " the program is ending, the updater is not started again";
        return;
    }
    const std::wstring updater = path(kUpdaterProgram).toStdWString();
    bool running = false;
    // Another user's updater of a shared installation does not serve this user.
    Utils::userProcessWalk(m_appDir)([&](Utils::ProcessEntry* entry) {
        // The callback returns false at the first process whose path equals this folder's updater,
        // leaving running true.
        running = entry->exePath == updater;
        return !running;
    });
    if (!running)
        QProcess::startDetached(path(kUpdaterProgram), QStringList(), m_appDir);
}

void cleanOldFiles()
{
    UpdaterReplacement(*Session::instance(), QCoreApplication::applicationDirPath()).cleanOldFiles();
}

void updateUpdater(UpdaterReplacement::Quitting quitting)
{
    UpdaterReplacement replacement(*Session::instance(), QCoreApplication::applicationDirPath());
    replacement.setQuitting(std::move(quitting));
    replacement.updateUpdater();
}
