/*
 * Keeps the authorised-application list as a JSON array in a file, and a test double keeps it in
 * memory; both answer each step with a result code and leave the list work to FirewallProfileList.
 * An application is built in the list's pending slot by createApplication and the two setters,
 * then taken and added, replacing one of the same image path. FirewallFile refuses
 * openApplications and addApplication until openCurrentProfile has succeeded; its apartment,
 * manager and policy steps do nothing and answer Ok. The double records every call and can fail a
 * chosen occurrence of a chosen step.
 */
#include "Firewall.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

using namespace FirewallResult;

namespace {

// Texts beyond this are refused the way an allocation failure is.
const int kMaxText = 32767;

} // namespace

Firewall& Firewall::system()
{
    // Created on the first call, on the default path, and shared by every caller afterwards.
    static FirewallFile firewall;
    return firewall;
}

// ---- the list ----

const FirewallApplication* FirewallProfileList::find(const QString& imagePath) const
{
    // Linear search by exact, case-sensitive comparison; the first match wins, and the pointer
    // stays valid only while applications is not changed.
    for (const FirewallApplication& application : applications)
        if (application.imagePath == imagePath)
            return &application;
    return nullptr;
}

qint32 FirewallProfileList::findApplication(const QString& imagePath) const
{
    return find(imagePath) ? Ok : NotFound;
}

qint32 FirewallProfileList::readEnabled(const QString& imagePath, bool& enabled) const
{
    const FirewallApplication* application = find(imagePath);
    if (!application)
        return NotFound;
    enabled = application->enabled;
    return Ok;
}

// Starting again discards any half-built application and restores the defaults (enabled, remote
// addresses "*").
qint32 FirewallProfileList::createApplication()
{
    m_pending = FirewallApplication();
    m_building = true;
    return Ok;
}

qint32 FirewallProfileList::setImageFileName(const QString& imagePath)
{
    // Refused before createApplication, and an empty path is refused while leaving the pending one
    // as it was.
    if (!m_building || imagePath.isEmpty())
        return InvalidArgument;
    m_pending.imagePath = imagePath;
    return Ok;
}

qint32 FirewallProfileList::setName(const QString& name)
{
    if (!m_building || name.isEmpty())
        return InvalidArgument;
    m_pending.name = name;
    return Ok;
}

bool FirewallProfileList::takePending(FirewallApplication& application)
{
    // Clearing m_building means the same pending application can be taken only once; a second call
    // without createApplication answers false. An empty name is allowed.
    if (!m_building || m_pending.imagePath.isEmpty())
        return false;
    application = m_pending;
    m_building = false;
    return true;
}

void FirewallProfileList::add(const FirewallApplication& application)
{
    // A match is overwritten where it stands, keeping its position; otherwise the application goes
    // at the end.
    for (FirewallApplication& existing : applications) {
        if (existing.imagePath == application.imagePath) {
            existing = application;
            return;
        }
    }
    applications << application;
}

// ---- the file ----

QString FirewallFile::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Brisol/firewall-applications.json");
}

FirewallFile::FirewallFile(const QString& path)
    : m_path(path)
{
}

qint32 FirewallFile::enterApartment() { return Ok; }
void FirewallFile::leaveApartment() {}
qint32 FirewallFile::createManager() { return Ok; }
qint32 FirewallFile::openLocalPolicy() { return Ok; }

qint32 FirewallFile::openCurrentProfile()
{
    // Each open starts from an empty, closed list, so a failed read keeps nothing from an earlier
    // open; a missing file is an empty profile and answers Ok.
    m_list = FirewallProfileList();
    m_open = false;
    QFile file(m_path);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            return AccessDenied;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        // A file that is not a JSON array answers Fail and leaves the profile closed, so
        // addApplication cannot overwrite it.
        if (error.error != QJsonParseError::NoError || !document.isArray())
            return Fail;
        for (const QJsonValue& value : document.array()) {
            const QJsonObject entry = value.toObject();
            FirewallApplication application;
            application.imagePath = entry.value(QStringLiteral("imagePath")).toString();
            application.name = entry.value(QStringLiteral("name")).toString();
            // Missing fields take the defaults; entries that are not objects read as empty ones
            // and, having no image path, are dropped below.
            application.enabled = entry.value(QStringLiteral("enabled")).toBool(true);
            application.remoteAddresses = entry.value(QStringLiteral("remoteAddresses")).toString(QStringLiteral("*"));
            if (!application.imagePath.isEmpty())
                m_list.applications << application;
        }
    }
    m_open = true;
    return Ok;
}

void FirewallFile::closeProfile()
{
    // The list stays in memory, but openApplications and addApplication answer as closed until the
    // profile is opened again.
    m_open = false;
}

qint32 FirewallFile::openApplications()
{
    return m_open ? Ok : Fail;
}

qint32 FirewallFile::copyText(const QString& text)
{
    // Only the length is checked: 32767 characters answer Ok, 32768 answer OutOfMemory.
    return text.size() > kMaxText ? OutOfMemory : Ok;
}

qint32 FirewallFile::findApplication(const QString& imagePath) { return m_list.findApplication(imagePath); }
qint32 FirewallFile::readEnabled(const QString& imagePath, bool& enabled) { return m_list.readEnabled(imagePath, enabled); }

qint32 FirewallFile::createApplication() { return m_list.createApplication(); }
qint32 FirewallFile::setImageFileName(const QString& imagePath) { return m_list.setImageFileName(imagePath); }
qint32 FirewallFile::setName(const QString& name) { return m_list.setName(name); }

qint32 FirewallFile::addApplication()
{
    FirewallApplication application;
    // When the profile is closed, the short-circuit leaves the pending application untouched; once
    // taken, it is used up even if the write below fails, so a retry needs createApplication
    // again.
    if (!m_open || !m_list.takePending(application))
        return InvalidArgument;
    // Works on a copy so that m_list changes only after the file is committed, keeping memory in
    // step with the disk.
    FirewallProfileList updated = m_list;
    updated.add(application);

    QJsonArray entries;
    for (const FirewallApplication& entry : updated.applications) {
        entries.append(QJsonObject{{QStringLiteral("imagePath"), entry.imagePath},
                                   {QStringLiteral("name"), entry.name},
                                   {QStringLiteral("enabled"), entry.enabled},
                                   {QStringLiteral("remoteAddresses"), entry.remoteAddresses}});
    }
    // The result of mkpath is not checked; a folder that could not be made shows up as the open
    // below failing. QSaveFile replaces the file only on commit, so a failed write leaves the old
    // file intact.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(entries).toJson()) < 0 || !file.commit())
        return AccessDenied;
    m_list = updated;
    return Ok;
}

// ---- the double ----

void FirewallDouble::failAt(Step step, qint32 result, int occurrence)
{
    m_failStep = step;
    m_failResult = result;
    m_failOccurrence = occurrence;
}

bool FirewallDouble::injected(Step step, const QString& entry, qint32& result)
{
    // Every call is journaled, the failing one included, before its count rises.
    m_journal << entry;
    const int count = ++m_calls[int(step)];
    // Counts run per step from 1: with occurrence 2 on FindApplication, the first find works, the
    // second answers the injected result and the third works again. Until failAt is called,
    // occurrence 0 never matches.
    if (step != m_failStep || count != m_failOccurrence)
        return false;
    result = m_failResult;
    return true;
}

qint32 FirewallDouble::enterApartment()
{
    qint32 result = Ok;
    if (injected(Step::EnterApartment, QStringLiteral("enter"), result))
        return result;
    // An injected result takes precedence over the apartment setting.
    return m_otherApartment ? ChangedMode : Ok;
}

void FirewallDouble::leaveApartment()
{
    m_journal << QStringLiteral("leave");
}

qint32 FirewallDouble::createManager()
{
    qint32 result = Ok;
    // Steps without state of their own answer either the injected result or Ok.
    injected(Step::CreateManager, QStringLiteral("manager"), result);
    return result;
}

qint32 FirewallDouble::openLocalPolicy()
{
    qint32 result = Ok;
    injected(Step::LocalPolicy, QStringLiteral("policy"), result);
    return result;
}

qint32 FirewallDouble::openCurrentProfile()
{
    qint32 result = Ok;
    injected(Step::CurrentProfile, QStringLiteral("profile"), result);
    // The double keeps no open state, so its applications and add steps work without opening the
    // profile first, unlike FirewallFile.
    return result;
}

void FirewallDouble::closeProfile()
{
    m_journal << QStringLiteral("close");
}

qint32 FirewallDouble::openApplications()
{
    qint32 result = Ok;
    injected(Step::Applications, QStringLiteral("applications"), result);
    return result;
}

qint32 FirewallDouble::copyText(const QString& text)
{
    qint32 result = Ok;
    injected(Step::CopyText, QStringLiteral("copy ") + text, result);
    return result;
}

qint32 FirewallDouble::findApplication(const QString& imagePath)
{
    qint32 result = Ok;
    if (injected(Step::FindApplication, QStringLiteral("find ") + imagePath, result))
        return result;
    return m_list.findApplication(imagePath);
}

qint32 FirewallDouble::readEnabled(const QString& imagePath, bool& enabled)
{
    qint32 result = Ok;
    if (injected(Step::ReadEnabled, QStringLiteral("enabled ") + imagePath, result))
        return result;
    return m_list.readEnabled(imagePath, enabled);
}

qint32 FirewallDouble::createApplication()
{
    qint32 result = Ok;
    if (injected(Step::CreateApplication, QStringLiteral("create"), result))
        return result;
    return m_list.createApplication();
}

qint32 FirewallDouble::setImageFileName(const QString& imagePath)
{
    qint32 result = Ok;
    if (injected(Step::SetImageFileName, QStringLiteral("image ") + imagePath, result))
        return result;
    return m_list.setImageFileName(imagePath);
}

qint32 FirewallDouble::setName(const QString& name)
{
    qint32 result = Ok;
    if (injected(Step::SetName, QStringLiteral("name ") + name, result))
        return result;
    return m_list.setName(name);
}

qint32 FirewallDouble::addApplication()
{
    qint32 result = Ok;
    if (injected(Step::Add, QStringLiteral("add"), result))
        return result;
    FirewallApplication application;
    // Nothing is written and no open profile is needed; only the pending application is checked.
    if (!m_list.takePending(application))
        return InvalidArgument;
    m_list.add(application);
    return Ok;
}
