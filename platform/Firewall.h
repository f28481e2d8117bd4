// Stands in for the Windows Firewall's list of authorised applications of the current profile.
// On Linux nothing is filtered by it: the list is kept in a file in the user's configuration folder.
#pragma once

#include <QList>
#include <QStringList>
#include <QVector>
#include <QString>

// Result codes in the firewall's own form: 0 is success, failures are negative.
namespace FirewallResult {
constexpr qint32 Ok = 0;
constexpr qint32 ChangedMode = qint32(0x80010106);   // the thread has another apartment; usable
constexpr qint32 Fail = qint32(0x80004005);
constexpr qint32 NotFound = qint32(0x80070002);
constexpr qint32 AccessDenied = qint32(0x80070005);
constexpr qint32 OutOfMemory = qint32(0x8007000E);
constexpr qint32 InvalidArgument = qint32(0x80070057);
inline bool failed(qint32 result) { return result < 0; }
}

// The firewall is asked step by step, as its object model is: each call answers with a result
// code. The profile must be open before its applications are asked for; an application is
// built with createApplication and the two setters, then added.
class Firewall
{
public:
    enum class Step {
        EnterApartment, CreateManager, LocalPolicy, CurrentProfile, Applications, CopyText,
        FindApplication, ReadEnabled, CreateApplication, SetImageFileName, SetName, Add
    };

    virtual ~Firewall() = default;

    virtual qint32 enterApartment() = 0;
    virtual void leaveApartment() = 0;
    virtual qint32 createManager() = 0;
    virtual qint32 openLocalPolicy() = 0;
    virtual qint32 openCurrentProfile() = 0;
    virtual void closeProfile() = 0;
    virtual qint32 openApplications() = 0;
    // A text handed to the firewall; OutOfMemory when it cannot be copied.
    virtual qint32 copyText(const QString& text) = 0;
    // NotFound when the profile holds no application of that image path.
    virtual qint32 findApplication(const QString& imagePath) = 0;
    virtual qint32 readEnabled(const QString& imagePath, bool& enabled) = 0;
    // A new application with the firewall's defaults (enabled, any remote address).
    virtual qint32 createApplication() = 0;
    virtual qint32 setImageFileName(const QString& imagePath) = 0;
    virtual qint32 setName(const QString& name) = 0;
    // Adds the application built last; one of the same image path is replaced.
    virtual qint32 addApplication() = 0;

    // The one the program uses.
    static Firewall& system();
};

struct FirewallApplication
{
    QString imagePath;
    QString name;
    bool enabled = true;
    QString remoteAddresses = QStringLiteral("*");
};

// The authorised applications of one profile, and the application being built.
class FirewallProfileList
{
public:
    QList<FirewallApplication> applications;

    const FirewallApplication* find(const QString& imagePath) const;
    // The firewall's answers on the list: NotFound for an image path it does not hold.
    qint32 findApplication(const QString& imagePath) const;
    qint32 readEnabled(const QString& imagePath, bool& enabled) const;
    qint32 createApplication();
    qint32 setImageFileName(const QString& imagePath);
    qint32 setName(const QString& name);
    // The application built last, ready to be added; false when there is none or it has no path.
    bool takePending(FirewallApplication& application);
    void add(const FirewallApplication& application);

private:
    FirewallApplication m_pending;
    bool m_building = false;
};

// The list in <configuration folder>/Brisol/firewall-applications.json.
class FirewallFile final : public Firewall
{
public:
    static QString defaultPath();
    explicit FirewallFile(const QString& path = defaultPath());

    qint32 enterApartment() override;
    void leaveApartment() override;
    qint32 createManager() override;
    qint32 openLocalPolicy() override;
    // Fail when the file exists but cannot be read as a list, so that it is never overwritten.
    qint32 openCurrentProfile() override;
    void closeProfile() override;
    qint32 openApplications() override;
    qint32 copyText(const QString& text) override;
    qint32 findApplication(const QString& imagePath) override;
    qint32 readEnabled(const QString& imagePath, bool& enabled) override;
    qint32 createApplication() override;
    qint32 setImageFileName(const QString& imagePath) override;
    qint32 setName(const QString& name) override;
    // AccessDenied when the file cannot be written.
    qint32 addApplication() override;

private:
    QString m_path;
    FirewallProfileList m_list;
    bool m_open = false;
};

// For tests: a list in memory, a journal of the calls, and a failure at any step on demand.
class FirewallDouble final : public Firewall
{
public:
    // The occurrence-th call of step (counting from 1) answers result instead of doing its work.
    void failAt(Step step, qint32 result, int occurrence = 1);
    // The thread already runs in another apartment: enterApartment answers ChangedMode.
    void setOtherApartment(bool other) { m_otherApartment = other; }

    FirewallProfileList& list() { return m_list; }
    // One word per call: "enter", "leave", "manager", "policy", "profile", "close",
    // "applications", "copy <text>", "find <path>", "enabled <path>", "create",
    // "image <path>", "name <name>", "add".
    const QStringList& journal() const { return m_journal; }

    qint32 enterApartment() override;
    void leaveApartment() override;
    qint32 createManager() override;
    qint32 openLocalPolicy() override;
    qint32 openCurrentProfile() override;
    void closeProfile() override;
    qint32 openApplications() override;
    qint32 copyText(const QString& text) override;
    qint32 findApplication(const QString& imagePath) override;
    qint32 readEnabled(const QString& imagePath, bool& enabled) override;
    qint32 createApplication() override;
    qint32 setImageFileName(const QString& imagePath) override;
    qint32 setName(const QString& name) override;
    qint32 addApplication() override;

private:
    // Records the call; true when it is the one told to fail, with its result in result.
    bool injected(Step step, const QString& entry, qint32& result);

    FirewallProfileList m_list;
    QStringList m_journal;
    QVector<int> m_calls = QVector<int>(int(Step::Add) + 1, 0);
    Step m_failStep = Step::EnterApartment;
    int m_failOccurrence = 0;
    qint32 m_failResult = FirewallResult::Ok;
    bool m_otherApartment = false;
};
