/*
 * Turns JSON into session state and back. load reads a whole fixture file into a default state,
 * and apply merges a patch into a copy of a given state, storing it only when every key passed.
 * summary writes out the part of the state a test may check. Parsing goes through Reader, which
 * reads typed members of one object, leaves a value unchanged when its key is absent and keeps
 * only the first mistake with its dotted path. applyKeys handles every top-level key but "user",
 * rewriting home-relative paths and site-relative addresses as they are read; apply then edits the
 * logged-in account from "user".
 */
#include "SessionFixture.h"

#include "TaskJson.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSet>
#include <QUrl>

#include <cmath>

namespace {

// Reads typed members of one JSON object; the first mistake is kept with the member's path.
class Reader final
{
public:
    // path is put before every key in a message, so it ends in a dot, like "loginConfig.", or is
    // empty at the top level.
    Reader(const QJsonObject& json, QString path, QString& error)
        : m_json(json), m_path(std::move(path)), m_error(error)
    {
    }

    bool ok() const { return m_ok; }

    // Only a reader's first failure writes to error, so the message names the earliest mistake.
    // For example, path "settings." and key "notify" give "settings.notify: expected true or
    // false".
    void fail(const QString& key, const QString& what)
    {
        if (m_ok)
            m_error = QStringLiteral("%1%2: %3").arg(m_path, key, what);
        m_ok = false;
    }

    // Any key of the object not in keys fails the reader, so a misspelt fixture key is reported
    // instead of being ignored.
    void onlyKeys(std::initializer_list<const char*> keys)
    {
        QSet<QString> known;
        for (const char* k : keys)
            known.insert(QLatin1String(k));
        for (auto it = m_json.constBegin(); it != m_json.constEnd(); ++it)
            if (!known.contains(it.key()))
                fail(it.key(), QStringLiteral("unknown key"));
    }

    void text(const char* key, QString& out)
    {
        const QJsonValue v = m_json.value(QLatin1String(key));
        // An absent key leaves out untouched, so a patch only changes what it names; flag, number
        // and integer follow the same rule.
        if (v.isUndefined())
            return;
        if (v.isString())
            out = v.toString();
        else
            fail(QLatin1String(key), QStringLiteral("expected text"));
    }

    void text(const char* key, std::string& out)
    {
        // Converted through QString so the text rule applies unchanged and an absent key gives
        // back the old value.
        QString s = QString::fromStdString(out);
        text(key, s);
        out = s.toStdString();
    }

    void flag(const char* key, bool& out)
    {
        const QJsonValue v = m_json.value(QLatin1String(key));
        if (v.isUndefined())
            return;
        if (v.isBool())
            out = v.toBool();
        else
            fail(QLatin1String(key), QStringLiteral("expected true or false"));
    }

    void number(const char* key, float& out)
    {
        const QJsonValue v = m_json.value(QLatin1String(key));
        if (v.isUndefined())
            return;
        // Narrowed to float, so a value keeps only float precision.
        if (v.isDouble())
            out = float(v.toDouble());
        else
            fail(QLatin1String(key), QStringLiteral("expected a number"));
    }

    void integer(const char* key, qint64& out)
    {
        const QJsonValue v = m_json.value(QLatin1String(key));
        if (v.isUndefined())
            return;
        const double d = v.toDouble();
        // JSON numbers are doubles: 5 passes, while 5.5 and "5" fail. The bound keeps to
        // magnitudes below 9.0e15, where every whole number is exact in a double.
        if (v.isDouble() && std::trunc(d) == d && std::abs(d) < 9.0e15)
            out = qint64(d);
        else
            fail(QLatin1String(key), QStringLiteral("expected a whole number"));
    }

    void integer(const char* key, int& out)
    {
        // Starts from out, so an absent key returns the old value, which passes the range check. A
        // value such as 3000000000 reads as a whole number but is out of range for int.
        qint64 wide = out;
        integer(key, wide);
        if (wide < INT_MIN || wide > INT_MAX)
            fail(QLatin1String(key), QStringLiteral("out of range"));
        else
            out = int(wide);
    }

    QJsonObject object(const char* key)
    {
        const QJsonValue v = m_json.value(QLatin1String(key));
        if (!v.isUndefined() && !v.isObject())
            fail(QLatin1String(key), QStringLiteral("expected an object"));
        // On a wrong type the reader fails but still returns an empty object, so callers test ok
        // before keeping what they read from it.
        return v.toObject();
    }

    // Calls each(element, elementPath) for every object of an array member; false when absent.
    template<typename Each>
    bool array(const char* key, Each each)
    {
        const QJsonValue v = m_json.value(QLatin1String(key));
        if (v.isUndefined())
            return false;
        if (!v.isArray()) {
            fail(QLatin1String(key), QStringLiteral("expected an array"));
            return false;
        }
        const QJsonArray a = v.toArray();
        // Stops at the first failed element. The path handed to each element, such as
        // "accounts[2].", is put before the messages of that element's own reader.
        for (int i = 0; i < a.size() && m_ok; ++i) {
            const QString at = QStringLiteral("%1%2[%3].").arg(m_path, QLatin1String(key)).arg(i);
            if (a.at(i).isObject())
                each(a.at(i).toObject(), at);
            else
                fail(QStringLiteral("%1[%2]").arg(QLatin1String(key)).arg(i), QStringLiteral("expected an object"));
        }
        // True means only that the key was present, even when an element failed; callers also
        // check ok before keeping the list.
        return true;
    }

    // A nested reader has already named the mistake.
    void markFailed() { m_ok = false; }

    // Also counts a key that is present with a null value.
    bool has(const char* key) const { return m_json.contains(QLatin1String(key)); }

private:
    const QJsonObject& m_json;
    QString m_path;
    QString& m_error;
    bool m_ok = true;
};

// "~" and "~/..." are under the user's home folder; anything else stays as written.
QString underHome(const QString& path)
{
    // Only "~" alone or followed by "/" is expanded: "~/renders" becomes the home folder plus
    // "/renders", while "~other" and "a/~" stay as written.
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

// Addresses that begin with one "/" are on the service's web site, CORVANE_SESSION_SITE (the demo's
// local stand-in), so a fixture need not know the port it listens on; without it they stay as
// written, and the client refuses them as it refuses any address that is not http or https.
QString onSite(const QString& address)
{
    const QString site = qEnvironmentVariable("CORVANE_SESSION_SITE");
    // A "//" start is a network-path reference naming a host of its own, so it is left alone. An
    // absolute path resolved against the site keeps the site's scheme, host and port and replaces
    // its path.
    if (site.isEmpty() || !address.startsWith(QLatin1Char('/')) || address.startsWith(QLatin1String("//")))
        return address;
    return QUrl(site).resolved(QUrl(address)).toString();
}

void readAddress(Reader& r, const char* key, QString& out)
{
    // An absent key keeps the old address, which passes through onSite again; an address that is
    // already absolute does not start with "/" and stays as it is.
    r.text(key, out);
    out = onSite(out);
}

void readAccount(Reader& r, SessionAccount& a)
{
    // "about" is for people reading a fixture: what the account is there to show.
    r.onlyKeys({"account", "password", "result", "message", "loginDelayMs", "userId", "balance",
                "vipLevel", "token", "jumpToken", "sessionKey", "nickName", "imageUrl",
                "renderTicket", "payTicket", "about"});
    // Read into a local and dropped, so it is checked as text but never reaches the state.
    QString about;
    r.text("about", about);
    r.text("account", a.account);
    r.text("password", a.password);
    r.integer("result", a.result);
    r.text("message", a.message);
    r.integer("loginDelayMs", a.loginDelayMs);
    // A held login is for tests in the process, which let it go; a fixture's would hang the login.
    if (a.loginDelayMs < 0)
        r.fail(QStringLiteral("loginDelayMs"), QStringLiteral("expected 0 or more"));
    r.integer("userId", a.userId);
    r.number("balance", a.balance);
    r.integer("vipLevel", a.vipLevel);
    r.text("token", a.token);
    r.text("jumpToken", a.jumpToken);
    r.text("sessionKey", a.sessionKey);
    r.text("nickName", a.nickName);
    readAddress(r, "imageUrl", a.imageUrl);
    r.integer("renderTicket", a.renderTicket);
    r.integer("payTicket", a.payTicket);
}

void readSynSets(Reader& r, const char* key, QVector<LoginSynSet>& out, QString& error)
{
    // Elements go into a local list, and out is replaced as a whole only when the array was
    // present and every element passed, so a patch replaces the list rather than adding to it.
    QVector<LoginSynSet> list;
    const bool present = r.array(key, [&](const QJsonObject& json, const QString& at) {
        Reader e(json, at, error);
        LoginSynSet s;
        e.onlyKeys({"linkUrl", "imageUrl", "title"});
        readAddress(e, "linkUrl", s.linkUrl);
        readAddress(e, "imageUrl", s.imageUrl);
        e.text("title", s.title);
        // The element reader has already written its message into error; markFailed only stops the
        // outer reader and the loop in array.
        if (!e.ok())
            r.markFailed();
        list.push_back(s);
    });
    if (present && r.ok())
        out = list;
}

// Every key but "user"; fills next from json.
bool applyKeys(const QJsonObject& json, SessionState& next, QString& error)
{
    // next is a copy of the state being patched, so every key absent from json keeps its value.
    // Each block returns false at its first mistake, and apply then discards the half-changed
    // next.
    Reader r(json, QString(), error);
    r.onlyKeys({"accounts", "loggedInAccount", "loginConfig", "notices", "adverts",
                "showSiblingLogo", "tasks", "settings", "uploadTask", "downloadHistory", "yydhUrl",
                "needShowRealCost", "updateMessage", "updateNotify", "recoveryTasks", "previews",
                "timing", "storage", "user"});
    // Unknown keys are refused before any value is read.
    if (!r.ok())
        return false;

    QVector<SessionAccount> accounts;
    // The accounts list is replaced whole. An account left out of a new list is gone, including
    // the logged-in one, which apply then reports.
    if (r.array("accounts", [&](const QJsonObject& a, const QString& at) {
            Reader e(a, at, error);
            SessionAccount account;
            readAccount(e, account);
            if (!e.ok())
                r.markFailed();
            accounts.push_back(account);
        }) && r.ok())
        next.accounts = accounts;
    if (!r.ok())
        return false;

    const QJsonValue logged = json.value(QStringLiteral("loggedInAccount"));
    // null logs the user out by clearing the account name; text names the account to be logged in
    // as, and apply checks that it exists.
    if (logged.isNull())
        next.loggedInAccount.clear();
    else
        r.text("loggedInAccount", next.loggedInAccount);

    // Only keys given inside loginConfig change: {"loginConfig":{"remember":false}} keeps the
    // stored account and password.
    if (r.has("loginConfig")) {
        const QJsonObject o = r.object("loginConfig");
        Reader e(o, QStringLiteral("loginConfig."), error);
        e.onlyKeys({"account", "password", "remember", "autoLogin"});
        e.text("account", next.loginConfig.account);
        e.text("password", next.loginConfig.password);
        e.flag("remember", next.loginConfig.remember);
        e.flag("autoLogin", next.loginConfig.autoLogin);
        if (!e.ok())
            return false;
    }

    readSynSets(r, "notices", next.notices, error);
    readSynSets(r, "adverts", next.adverts, error);
    r.flag("showSiblingLogo", next.showSiblingLogo);
    if (!r.ok())
        return false;

    const QJsonValue tasks = json.value(QStringLiteral("tasks"));
    if (!tasks.isUndefined()) {
        // A value that is not an array gets the generic message; otherwise TaskJson's own message
        // is kept. Both get "tasks: " in front.
        if (!tasks.isArray() || !TaskJson::tasksFromJson(tasks.toArray(), next.tasks, error)) {
            if (!tasks.isArray())
                error = QStringLiteral("expected an array");
            error = QStringLiteral("tasks: ") + error;
            return false;
        }
        // Rewritten after parsing, so a result's savePath of "~/out" becomes a path in the home
        // folder, and a downloadUrl starting with one "/" becomes an address on the site.
        for (taskMessage& task : next.tasks)
            for (auto& [key, entry] : task.results) {
                entry.savePath = underHome(QString::fromStdString(entry.savePath)).toStdString();
                entry.downloadUrl = onSite(QString::fromStdString(entry.downloadUrl)).toStdString();
            }
    }

    if (r.has("settings")) {
        const QJsonObject o = r.object("settings");
        Reader e(o, QStringLiteral("settings."), error);
        e.onlyKeys({"downloadDir", "notify", "autoDownload", "downloadWay", "uploadWay"});
        e.text("downloadDir", next.settings.downloadDir);
        // Expanded even when downloadDir was not in the patch; an already expanded path does not
        // start with "~" and stays as it is.
        next.settings.downloadDir = underHome(next.settings.downloadDir);
        e.flag("notify", next.settings.notify);
        e.flag("autoDownload", next.settings.autoDownload);
        e.integer("downloadWay", next.settings.downloadWay);
        e.integer("uploadWay", next.settings.uploadWay);
        if (!e.ok())
            return false;
    }

    if (r.has("uploadTask")) {
        const QJsonObject o = r.object("uploadTask");
        Reader e(o, QStringLiteral("uploadTask."), error);
        UploadTask& u = next.uploadTask;
        e.onlyKeys({"taskId", "maxName", "fileSize", "createTime", "state", "progress"});
        e.text("taskId", u.taskId);
        e.text("maxName", u.maxName);
        e.integer("fileSize", u.fileSize);
        e.integer("createTime", u.createTime);
        e.integer("state", u.state);
        e.integer("progress", u.progress);
        if (!e.ok())
            return false;
    }

    const QJsonValue history = json.value(QStringLiteral("downloadHistory"));
    if (!history.isUndefined()) {
        QStringList list;
        // toArray of a non-array is empty, so the loop is skipped and only the array check below
        // fails. Each non-text element fails, but only the first message is kept.
        const QJsonArray a = history.toArray();
        for (const QJsonValue& v : a) {
            if (!v.isString())
                r.fail(QStringLiteral("downloadHistory"), QStringLiteral("expected order numbers as text"));
            list << v.toString();
        }
        if (!history.isArray())
            r.fail(QStringLiteral("downloadHistory"), QStringLiteral("expected an array"));
        // The history is replaced whole, and only when every element was text.
        if (r.ok())
            next.downloadHistory = list;
    }

    readAddress(r, "yydhUrl", next.yydhUrl);
    r.flag("needShowRealCost", next.needShowRealCost);
    r.text("updateMessage", next.updateMessage);
    r.flag("updateNotify", next.updateNotify);
    if (!r.ok())
        return false;

    QVector<SessionRecovery> recoveries;
    // Same pattern as accounts: a complete new list replaces the recovery tasks, or nothing
    // changes.
    if (r.array("recoveryTasks", [&](const QJsonObject& o, const QString& at) {
            Reader e(o, at, error);
            SessionRecovery rec;
            e.onlyKeys({"taskName", "taskId", "timeStamp", "resumable"});
            e.text("taskName", rec.taskName);
            e.text("taskId", rec.taskId);
            e.integer("timeStamp", rec.timeStamp);
            e.flag("resumable", rec.resumable);
            if (!e.ok())
                r.markFailed();
            recoveries.push_back(rec);
        }) && r.ok())
        next.recoveryTasks = recoveries;
    if (!r.ok())
        return false;

    if (r.has("previews")) {
        const QJsonObject o = r.object("previews");
        QHash<QString, SessionPreview> previews;
        // The map is replaced whole, so an order number missing from a new map loses its preview.
        for (auto it = o.constBegin(); it != o.constEnd() && r.ok(); ++it) {
            Reader e(it->toObject(), QStringLiteral("previews.%1.").arg(it.key()), error);
            SessionPreview p;
            // A non-object value reads as an empty object and fails with an empty key, giving a
            // message such as "previews.<order>.: expected an object".
            if (!it->isObject())
                e.fail(QString(), QStringLiteral("expected an object"));
            e.onlyKeys({"previewUrl", "progressUrl"});
            readAddress(e, "previewUrl", p.previewUrl);
            readAddress(e, "progressUrl", p.progressUrl);
            // Returns here because the element reader, not r, holds the failure.
            if (!e.ok())
                return false;
            previews.insert(it.key(), p);
        }
        if (!r.ok())
            return false;
        next.previews = previews;
    }

    if (r.has("timing")) {
        const QJsonObject o = r.object("timing");
        Reader e(o, QStringLiteral("timing."), error);
        SessionTiming& t = next.timing;
        e.onlyKeys({"packingStepMs", "uploadStepMs", "renderStepMs", "downloadStepMs", "progressStep"});
        e.integer("packingStepMs", t.packingStepMs);
        e.integer("uploadStepMs", t.uploadStepMs);
        e.integer("renderStepMs", t.renderStepMs);
        e.integer("downloadStepMs", t.downloadStepMs);
        e.integer("progressStep", t.progressStep);
        // Checked on the merged values, so a patch that sets only progressStep to 0 fails. The
        // e.ok() guard keeps an earlier type mistake's own message.
        if (e.ok() && (t.packingStepMs < 0 || t.uploadStepMs < 0 || t.renderStepMs < 0
                       || t.downloadStepMs < 0 || t.progressStep < 1 || t.progressStep > 100))
            e.fail(QString(), QStringLiteral("intervals are 0 or more and the progress step 1 to 100"));
        if (!e.ok())
            return false;
    }

    if (r.has("storage")) {
        const QJsonObject o = r.object("storage");
        Reader e(o, QStringLiteral("storage."), error);
        SessionStorage& st = next.storage;
        e.onlyKeys({"endpoint", "bucket", "region", "ak", "sk"});
        e.text("endpoint", st.endpoint);
        e.text("bucket", st.bucket);
        e.text("region", st.region);
        e.text("ak", st.ak);
        e.text("sk", st.sk);
        // An empty endpoint passes; any other must parse as a URL with the http or https scheme,
        // so an ftp address or a bare host name is refused.
        const QUrl endpoint(st.endpoint);
        if (e.ok() && !st.endpoint.isEmpty()
            && (!endpoint.isValid() || (endpoint.scheme() != QLatin1String("http") && endpoint.scheme() != QLatin1String("https"))))
            e.fail(QStringLiteral("endpoint"), QStringLiteral("expected an http or https address"));
        if (!e.ok())
            return false;
    }
    return r.ok();
}

} // namespace

bool SessionFixture::load(const QString& path, SessionState& state, QString& error)
{
    // Starts from a default SessionState, not the current one, so keys a fixture leaves out take
    // their default values; state changes only on success.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // The offset counts bytes into the file and points at where parsing stopped.
        error = QStringLiteral("%1: %2 at offset %3").arg(path, parseError.errorString()).arg(parseError.offset);
        return false;
    }
    if (!doc.isObject()) {
        error = QStringLiteral("%1: expected a JSON object").arg(path);
        return false;
    }
    SessionState fresh;
    if (!apply(doc.object(), fresh, error)) {
        // Puts the file path before the message from apply, giving for example "<path>:
        // settings.notify: expected true or false".
        error = QStringLiteral("%1: %2").arg(path, error);
        return false;
    }
    state = fresh;
    return true;
}

bool SessionFixture::apply(const QJsonObject& json, SessionState& state, QString& error)
{
    // Works on a copy and assigns it back only at the end, so a patch that fails anywhere leaves
    // state as it was.
    SessionState next = state;
    if (!applyKeys(json, next, error))
        return false;
    // Applied after the other keys, so a patch that sets loggedInAccount and user together edits
    // the account it just logged in; with nobody logged in it fails.
    if (json.contains(QStringLiteral("user"))) {
        SessionAccount* account = next.currentAccount();
        if (!account) {
            error = QStringLiteral("user: nobody is logged in");
            return false;
        }
        if (!json.value(QStringLiteral("user")).isObject()) {
            error = QStringLiteral("user: expected an object");
            return false;
        }
        const QJsonObject user = json.value(QStringLiteral("user")).toObject();
        Reader r(user, QStringLiteral("user."), error);
        // Edits the stored account in place under the same rules as an entry of "accounts", so
        // only the fields given change.
        readAccount(r, *account);
        if (!r.ok())
            return false;
    }
    // Catches a loggedInAccount that names no account, whether it was set in this patch or lost
    // its account to a new accounts list.
    if (!next.loggedInAccount.isEmpty() && !next.currentAccount()) {
        error = QStringLiteral("loggedInAccount: no account %1").arg(next.loggedInAccount);
        return false;
    }
    state = next;
    return true;
}

QJsonObject SessionFixture::summary(const SessionState& state)
{
    // handle sends this for the state op. Passwords, including the one in loginConfig, and the
    // storage's ak and sk are left out.
    QJsonObject json;
    const SessionAccount* account = state.currentAccount();
    json.insert(QStringLiteral("loggedIn"), account != nullptr);
    json.insert(QStringLiteral("account"), account ? account->account : QString());
    // With nobody logged in, the account fields read as an empty name, userId -1, balance 0 and
    // vipLevel 0.
    json.insert(QStringLiteral("userId"), account ? account->userId : -1);
    json.insert(QStringLiteral("balance"), account ? double(account->balance) : 0.0);
    json.insert(QStringLiteral("vipLevel"), account ? account->vipLevel : 0);
    json.insert(QStringLiteral("tasks"), TaskJson::tasksToJson(state.tasks));
    // The upload task id appears both at the top level and inside uploadTask.
    json.insert(QStringLiteral("uploadTaskId"), QString::fromStdString(state.uploadTask.taskId));
    json.insert(QStringLiteral("uploadTask"),
                QJsonObject{{QStringLiteral("taskId"), QString::fromStdString(state.uploadTask.taskId)},
                            {QStringLiteral("state"), state.uploadTask.state},
                            {QStringLiteral("progress"), state.uploadTask.progress}});
    json.insert(QStringLiteral("downloadHistory"), QJsonArray::fromStringList(state.downloadHistory));
    const SessionSettings& s = state.settings;
    json.insert(QStringLiteral("settings"),
                QJsonObject{{QStringLiteral("downloadDir"), s.downloadDir},
                            {QStringLiteral("notify"), s.notify},
                            {QStringLiteral("autoDownload"), s.autoDownload},
                            {QStringLiteral("downloadWay"), s.downloadWay},
                            {QStringLiteral("uploadWay"), s.uploadWay}});
    // The store's keys stay inside.
    json.insert(QStringLiteral("storage"),
                QJsonObject{{QStringLiteral("endpoint"), state.storage.endpoint},
                            {QStringLiteral("bucket"), state.storage.bucket}});
    json.insert(QStringLiteral("loginConfig"),
                QJsonObject{{QStringLiteral("account"), state.loginConfig.account},
                            {QStringLiteral("remember"), state.loginConfig.remember},
                            {QStringLiteral("autoLogin"), state.loginConfig.autoLogin}});
    return json;
}
