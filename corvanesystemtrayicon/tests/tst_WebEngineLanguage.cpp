// The program speaks Chinese whatever the system's locale (the tests run under the C locale): the
// application is made as the program makes it, with the program's and Qt's translations, and the
// web engine then gives its pages Chinese as their language, shows its error pages and the
// entries of the page's context menu in Chinese.

#include "ClientStartup.h"
#include "TestWaits.h"

#include <QAction>
#include <QApplication>
#include <QLocale>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTranslator>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

#include <cstring>
#include <vector>

namespace {

// Runs a script in the page and returns its result.
QVariant evaluate(QWebEnginePage& page, const QString& script)
{
    QVariant result;
    bool done = false;
    page.runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    if (!QTest::qWaitFor([&done] { return done; }, testwaits::kHangCapMs))
        return QStringLiteral("<no answer>");
    return result;
}

bool load(QWebEnginePage& page, const QUrl& url)
{
    QSignalSpy finished(&page, &QWebEnginePage::loadFinished);
    page.load(url);
    return finished.wait(testwaits::kHangCapMs);
}

} // namespace

class tst_WebEngineLanguage final : public QObject
{
    Q_OBJECT

private slots:
    void arguments_data();
    void arguments();
    void pageLanguage();
    void errorPage();
    void contextMenu();
};

void tst_WebEngineLanguage::arguments_data()
{
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<QStringList>("made");

    QTest::newRow("none") << QStringList{"CorvaneSystemTrayIcon"} << QStringList{"CorvaneSystemTrayIcon", "--lang=zh-CN"};
    QTest::newRow("others kept") << QStringList{"CorvaneSystemTrayIcon", "-platform", "xcb"}
                                 << QStringList{"CorvaneSystemTrayIcon", "-platform", "xcb", "--lang=zh-CN"};
    // Whoever starts it with a language of their own keeps it.
    QTest::newRow("a language given") << QStringList{"CorvaneSystemTrayIcon", "--lang=en-US"}
                                      << QStringList{"CorvaneSystemTrayIcon", "--lang=en-US"};
}

void tst_WebEngineLanguage::arguments()
{
    QFETCH(QStringList, given);
    QFETCH(QStringList, made);

    std::vector<QByteArray> storage;
    std::vector<char*> argv;
    for (const QString& argument : given)
        storage.push_back(argument.toLocal8Bit());
    for (QByteArray& argument : storage)
        argv.push_back(argument.data());
    const std::vector<char*> arguments = ClientStartup::speakChinese(int(argv.size()), argv.data());
    QVERIFY(!arguments.empty() && arguments.back() == nullptr);
    QStringList seen;
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
        seen << QString::fromLocal8Bit(arguments[i]);
    QCOMPARE(seen, made);
    QCOMPARE(QLocale().name(), QStringLiteral("zh_CN"));
}

void tst_WebEngineLanguage::pageLanguage()
{
    QWebEngineView view;
    QVERIFY(load(*view.page(), QUrl(QStringLiteral("data:text/html,<p>柯梵</p>"))));
    QCOMPARE(evaluate(*view.page(), QStringLiteral("navigator.languages.join(',')")).toString(), QStringLiteral("zh-CN"));
}

void tst_WebEngineLanguage::errorPage()
{
    // A port nothing listens on any more.
    quint16 port = 0;
    {
        QTcpServer gone;
        QVERIFY(gone.listen(QHostAddress::LocalHost, 0));
        port = gone.serverPort();
    }
    QWebEngineView view;
    QVERIFY(load(*view.page(), QUrl(QStringLiteral("http://127.0.0.1:%1/lottery").arg(port))));
    const QString text = evaluate(*view.page(), QStringLiteral("document.body.innerText")).toString();
    QVERIFY2(text.startsWith(QStringLiteral("无法访问此网站")), qPrintable(text));
}

void tst_WebEngineLanguage::contextMenu()
{
    QWebEngineView view;
    QStringList texts;
    for (const QWebEnginePage::WebAction action : {QWebEnginePage::Back, QWebEnginePage::Forward, QWebEnginePage::Reload,
                                                   QWebEnginePage::SavePage, QWebEnginePage::ViewSource,
                                                   QWebEnginePage::Copy, QWebEnginePage::CopyLinkToClipboard})
        texts << view.page()->action(action)->text();
    QCOMPARE(texts, (QStringList{"返回", "前进", "重新加载", "保存网页", "查看网页源代码", "复制", "复制链接地址"}));
}

int main(int argc, char** argv)
{
    // The page's renderer runs without the sandbox, which refuses to start as root.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The application as the program makes it; Qt Test reads only the test's own arguments.
    std::vector<char*> arguments = ClientStartup::speakChinese(argc, argv);
    int count = int(arguments.size()) - 1;
    QApplication app(count, arguments.data());
    QTranslator qtTexts;
    QTranslator ownTexts;
    if (!ClientStartup::loadQtTranslation(qtTexts)
        || !ownTexts.load(QString::fromLatin1(ClientStartup::kTranslationFile), QString::fromLatin1(ClientStartup::kTranslationDir))) {
        qCritical("the translations cannot be loaded");
        return 1;
    }
    QCoreApplication::installTranslator(&qtTexts);
    QCoreApplication::installTranslator(&ownTexts);
    tst_WebEngineLanguage test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_WebEngineLanguage.moc"
