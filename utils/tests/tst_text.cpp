/*
 * Tests the text helpers of Utils. They cover conversions between wide, UTF-8 and locale-encoded
 * strings, printf-style formatting into a bounded size, error text, headers and HTTP dates, MD5,
 * HMAC-SHA1, base64 and XOR, random data, INI loading, hash lookups, argument parsing and
 * environment expansion. Table-driven slots pair with a _data slot that supplies the rows. Many
 * checks confirm that a helper returns a reference to its output argument, and that failing calls
 * either leave the output untouched or clear it, depending on the overload.
 */
#include "StderrCapture.h"
#include "utils.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <QTextCodec>

#include <unistd.h>

namespace {

// Turns the hex spelling of an expected MAC into the raw bytes that the sha1 overload writes.
QByteArray fromHex(const char* hex)
{
    return QByteArray::fromHex(hex);
}

// QByteArray::toStdString copies by size, so embedded zero bytes survive into the std::string.
std::string bytes(const QByteArray& data)
{
    return data.toStdString();
}

} // namespace

class TestText : public QObject
{
    Q_OBJECT

private slots:
    void utf8Conversions_data();
    void utf8Conversions();
    void emptyInputs();
    void wstring2stringStopsAtTheFirstZero();
    void invalidUtf8BecomesReplacementCharacter();
    void ansiIsTheLocaleEncoding();

    void format_data();
    void format();
    void wideFormat();
    void errorString();
    void headerAndHttpDate();

    void md5_data();
    void md5();
    void fileMd5OfLargeFile();
    void fileMd5Failures();
    void hmacSha1_data();
    void hmacSha1();
    void safeBase64_data();
    void safeBase64();
    void xorIsItsOwnInverse();
    void randomBytes();

    void iniFile();
    void iniFileFailures();
    void hashValues();
    void parseArguments();
    void environment_data();
    void environment();
};

void TestText::utf8Conversions_data()
{
    QTest::addColumn<QString>("wide"); // as UTF-16 for the table only
    QTest::addColumn<QByteArray>("utf8");
    QTest::newRow("ascii") << QStringLiteral("render.max") << QByteArray("render.max");
    QTest::newRow("chinese") << QStringLiteral("渲染任务") << QByteArray("\xE6\xB8\xB2\xE6\x9F\x93\xE4\xBB\xBB\xE5\x8A\xA1");
    // Outside the basic plane: one wchar_t here, four UTF-8 bytes.
    QTest::newRow("emoji") << QString::fromUcs4(U"a\U0001F600b") << QByteArray("a\xF0\x9F\x98\x80" "b");
    // The zero must travel through both directions of the conversion, unlike wstring2string, which
    // stops at it.
    QTest::newRow("embedded zero") << QString::fromUtf8("a\0b", 3) << QByteArray("a\0b", 3);
}

void TestText::utf8Conversions()
{
    QFETCH(QString, wide);
    QFETCH(QByteArray, utf8);
    const std::wstring in = wide.toStdWString();

    std::string narrow;
    Utils::wStr2Utf8(narrow, in);
    QCOMPARE(QByteArray::fromStdString(narrow), utf8);

    std::wstring back;
    Utils::utf82Wstr(back, bytes(utf8));
    QVERIFY(back == in);
    // A code point outside the basic plane must become one wchar_t. For "a", the emoji and "b"
    // that makes 3 wide characters, not 4.
    QCOMPARE(back.size(), size_t(wide.toUcs4().size()));
}

void TestText::emptyInputs()
{
    std::string narrow = "kept";
    std::wstring wide = L"kept";
    // On empty input the four converters leave their output as it was ("kept"). wstring2string
    // instead clears it, as the call below shows.
    Utils::wStr2Utf8(narrow, L"");
    Utils::wStr2Ansi(narrow, L"");
    QCOMPARE(narrow, std::string("kept"));
    Utils::utf82Wstr(wide, "");
    Utils::ansi2WStr(wide, "");
    QVERIFY(wide == L"kept");

    Utils::wstring2string(narrow, L"");
    QCOMPARE(narrow, std::string());
}

void TestText::wstring2stringStopsAtTheFirstZero()
{
    std::string out = "old";
    // The explicit length 8 puts the zero and "tail" inside the string. Conversion stops at the
    // zero, giving "log", and a leading zero gives an empty string.
    Utils::wstring2string(out, std::wstring(L"log\0tail", 8));
    QCOMPARE(out, std::string("log"));
    Utils::wstring2string(out, std::wstring(L"\0tail", 5));
    QCOMPARE(out, std::string());
}

void TestText::invalidUtf8BecomesReplacementCharacter()
{
    std::wstring out;
    // 0xFF can never appear in UTF-8. It becomes one U+FFFD, and the bytes around it are kept.
    Utils::utf82Wstr(out, "a\xFF" "b");
    QVERIFY(out == L"a\uFFFDb");
}

void TestText::ansiIsTheLocaleEncoding()
{
    // "Ansi" means the locale's encoding, which can equal UTF-8 output only when the locale is
    // UTF-8, so other locales skip this slot.
    if (QTextCodec::codecForLocale()->name() != "UTF-8")
        QSKIP("the locale's encoding is not UTF-8 here");
    const std::wstring wide = QStringLiteral("日志").toStdWString();
    std::string ansi, utf8;
    Utils::wStr2Ansi(ansi, wide);
    Utils::wStr2Utf8(utf8, wide);
    QCOMPARE(ansi, utf8);
    Utils::wstring2string(ansi, wide);
    QCOMPARE(ansi, utf8);
    std::wstring back;
    Utils::ansi2WStr(back, ansi);
    QVERIFY(back == wide);
}

void TestText::format_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("expected");
    QTest::newRow("fits") << 64 << QStringLiteral("task 42 of 渲染: 0x1f");
    QTest::newRow("exactly") << 26 << QStringLiteral("task 42 of 渲染: 0x1f"); // 25 bytes + zero
    // The size counts the terminating zero. Size 8 leaves 7 bytes, "task 42", and size 0 leaves
    // nothing.
    QTest::newRow("cut") << 8 << QStringLiteral("task 42");
    QTest::newRow("no room") << 0 << QString();
}

void TestText::format()
{
    QFETCH(int, size);
    QFETCH(QString, expected);
    std::string out = "old";
    const std::string& result = Utils::format(out, size, "task %d of %s: 0x%x", 42, "渲染", 31);
    // Comparing addresses proves the returned reference is the out argument itself, not a copy.
    QCOMPARE(&result, &out);
    QCOMPARE(QString::fromStdString(out), expected);
}

void TestText::wideFormat()
{
    std::wstring out;
    // %ls takes a wide string argument. With size 4, at most 3 characters fit, and whatever is
    // written must be a prefix of "abc".
    Utils::format(out, 64, L"%ls=%d", L"计数", -7);
    QVERIFY(out == L"计数=-7");
    Utils::format(out, 4, L"%ls", L"abcdef");
    QVERIFY(out.size() <= 3);
    QVERIFY(std::wstring(L"abc").compare(0, out.size(), out) == 0);
}

void TestText::errorString()
{
    std::string narrow = "unchanged";
    // Error code 2 must give a message that ends in a newline. The wide overload must give the
    // same text as the narrow one decoded from the local 8-bit encoding.
    QVERIFY(Utils::errorString(narrow, 2)); // no such file
    QVERIFY(narrow.size() > 1);
    QCOMPARE(narrow.back(), '\n');
    std::wstring wide;
    QVERIFY(Utils::errorString(wide, 2));
    QCOMPARE(QString::fromStdWString(wide), QString::fromLocal8Bit(narrow.c_str()));

    narrow = "unchanged";
    // An unknown code and an out-of-range value both return false and leave the narrow string
    // untouched.
    QVERIFY(!Utils::errorString(narrow, 987654));
    QVERIFY(!Utils::errorString(narrow, 0xFFFFFFFFul));
    QCOMPARE(narrow, std::string("unchanged"));
}

void TestText::headerAndHttpDate()
{
    // Name and value are joined by a single colon with no space.
    QCOMPARE(Utils().setheader("Content-Type", "text/plain"), std::string("Content-Type:text/plain"));

    std::string date;
    // Together, before and after bracket the call with one second of slack on each side.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    QCOMPARE(&Utils::getGMTTimeString(date), &date);
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
    const QString text = QString::fromStdString(date);
    QVERIFY2(QRegularExpression(QStringLiteral("^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d "
                                               "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                               "\\d{4} \\d\\d:\\d\\d:\\d\\d GMT$"))
                 .match(text)
                 .hasMatch(),
             qPrintable(text));
    // Read back on a 24-hour clock it is now, so no 12-hour form slipped in.
    QDateTime parsed = QLocale(QLocale::English).toDateTime(text.left(text.size() - 4),
                                                            QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"));
    parsed.setTimeSpec(Qt::UTC);
    // Milliseconds are cut from before because the text carries whole seconds only.
    QVERIFY2(parsed.isValid() && parsed >= before.addMSecs(-before.time().msec()) && parsed <= after,
             qPrintable(text));
}

void TestText::md5_data()
{
    // RFC 1321 test suite.
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("digest");
    QTest::newRow("empty") << QByteArray() << "d41d8cd98f00b204e9800998ecf8427e";
    QTest::newRow("a") << QByteArray("a") << "0cc175b9c0f1b6a831c399e269772661";
    QTest::newRow("abc") << QByteArray("abc") << "900150983cd24fb0d6963f7d28e17f72";
    QTest::newRow("message digest") << QByteArray("message digest") << "f96b697d7cb7938d525a2f31aaf161d0";
    QTest::newRow("alphabet") << QByteArray("abcdefghijklmnopqrstuvwxyz") << "c3fcd3d76192e4007dfb496cca67e13b";
    QTest::newRow("digits") << QByteArray("12345678901234567890123456789012345678901234567890123456789012345678901234567890")
                            << "57edf4a22be3c955ac49da2e2107b67a";
}

void TestText::md5()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, digest);

    // The digest covers length bytes from data + offset, nothing around them.
    const QByteArray framed = "xyz" + data + "tail";
    QString hex;
    // Offset 3 skips "xyz", and a length of data.size() stops before "tail".
    Utils::md5(framed.constData(), 3, data.size(), hex);
    QCOMPARE(hex, digest);

    QTemporaryFile file;
    QVERIFY(file.open());
    file.write(data);
    file.close();
    QString fromFile;
    QVERIFY(Utils::fileMd5(file.fileName(), fromFile));
    QCOMPARE(fromFile, digest);
    std::string standard;
    // The std::string overload returns nothing, so only its text is compared.
    Utils::fileMd5(file.fileName(), standard);
    QCOMPARE(QString::fromStdString(standard), digest);
}

void TestText::fileMd5OfLargeFile()
{
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write(QByteArray(1000000, 'a')); // many reads of the streaming buffer
    file.close();
    QString hex;
    QVERIFY(Utils::fileMd5(file.fileName(), hex));
    QCOMPARE(hex, QStringLiteral("7707d6ae4e027c70eea2a935c2296f21"));
}

void TestText::fileMd5Failures()
{
    QTemporaryDir dir;
    // Three failing paths: a missing file, a directory and an empty path. The QString overload
    // returns false and keeps "unchanged", while the std::string overload clears its output to
    // empty.
    for (const QString& path : {dir.filePath(QStringLiteral("missing.dmp")), dir.path(), QString()}) {
        QString hex = QStringLiteral("unchanged");
        QVERIFY2(!Utils::fileMd5(path, hex), qPrintable(path));
        QCOMPARE(hex, QStringLiteral("unchanged"));
        std::string standard = "old";
        Utils::fileMd5(path, standard);
        QCOMPARE(standard, std::string());
    }
}

void TestText::hmacSha1_data()
{
    // RFC 2202 test cases 1, 2, 3 and 6.
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("mac");
    QTest::newRow("1") << QByteArray(20, '\x0b') << QByteArray("Hi There")
                       << fromHex("b617318655057264e28bc0b6fb378c8ef146be00");
    QTest::newRow("2") << QByteArray("Jefe") << QByteArray("what do ya want for nothing?")
                       << fromHex("effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    QTest::newRow("3") << QByteArray(20, '\xaa') << QByteArray(50, '\xdd')
                       << fromHex("125d7342b9ac11cd91a39af48aa17b4f63f175d3");
    QTest::newRow("6 long key") << QByteArray(80, '\xaa')
                                << QByteArray("Test Using Larger Than Block-Size Key - Hash Key First")
                                << fromHex("aa4ae5e15272d00e95705637ce8a3b55ed402112");
}

void TestText::hmacSha1()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, mac);
    QByteArray out;
    // The key comes first and the data second. The output is the raw 20-byte MAC, not hex.
    QCOMPARE(&Utils::sha1(out, bytes(key), bytes(data)), &out);
    QCOMPARE(out, mac);
    std::string encoded;
    // The base64 form must be the standard base64 of that same raw MAC.
    Utils::sha1Base64(encoded, bytes(key), bytes(data));
    QCOMPARE(QByteArray::fromStdString(encoded), mac.toBase64());
    if (key == "Jefe")
        QCOMPARE(encoded, std::string("7/zfauXrL6LSdBbV8YTfnCWafHk="));
}

void TestText::safeBase64_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("safe");
    // Standard base64 of these bytes is "+/+/". '+' becomes '-' and '/' becomes '_', while '='
    // padding stays.
    QTest::newRow("plus and slash") << QByteArray("\xfb\xff\xbf") << "-_-_";
    QTest::newRow("padding stays") << QByteArray("\xfb\xff") << "-_8=";
    QTest::newRow("plain") << QByteArray("Man") << "TWFu";
    QTest::newRow("empty") << QByteArray() << "";
}

void TestText::safeBase64()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, safe);
    // rawToSafeBase64 encodes in place, replacing the raw bytes with text. base64ToSafeBase64 only
    // swaps characters in text that is already encoded.
    std::string text = bytes(raw);
    QCOMPARE(&Utils::rawToSafeBase64(text), &text);
    QCOMPARE(QString::fromStdString(text), safe);

    std::string standard = raw.toBase64().toStdString();
    Utils::base64ToSafeBase64(standard);
    QCOMPARE(QString::fromStdString(standard), safe);
}

void TestText::xorIsItsOwnInverse()
{
    char key[] = {'\x01', '\x02', '\x04'};
    const QByteArray original("0123456789");
    QByteArray buffer = original;
    Utils::xorEncrypt(buffer.data(), 2, 5, key, 3);
    // From position 2 the key starts over at its first byte; the rest is untouched.
    QCOMPARE(buffer, QByteArray("01" "31044" "789"));
    Utils::xorDecrypt(buffer.data(), 2, 5, key, 3);
    QCOMPARE(buffer, original);

    // A key length of zero leaves the whole buffer unchanged.
    Utils::xorEncrypt(buffer.data(), 0, 10, key, 0);
    QCOMPARE(buffer, original);
}

void TestText::randomBytes()
{
    std::vector<unsigned> values = {99999};
    // The 99999 already there is discarded. There must be exactly 50 values, each below 32768.
    Utils::randomVector(values, 50);
    QCOMPARE(values.size(), size_t(50));
    for (unsigned value : values)
        QVERIFY(value < 32768);

    for (int length : {0, 1, 6, 8}) {
        std::vector<char> out(3, 'x');
        // The three 'x' bytes are replaced, and the size becomes length. In every 4-byte group,
        // bytes 2 and 3 must be zero, so length 8 checks positions 2, 3, 6 and 7, length 6 checks
        // only 2 and 3, and lengths 0 and 1 check only the size.
        Utils::randomBytes(out, length);
        QCOMPARE(out.size(), size_t(length));
        for (int i = 2; i + 1 < length; i += 4) {
            QCOMPARE(out[size_t(i)], '\0');
            QCOMPARE(out[size_t(i + 1)], '\0');
        }
    }
}

void TestText::iniFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("toolbox.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A UTF-8 byte order mark, a '#' comment, a blank line, a CRLF ending, a key without '=', a
    // second '=', a section line, spaces around '=' and a repeated key.
    file.write("\xEF\xBB\xBF"
               "# comment=ignored\n"
               "\n"
               "a=1\r\n"
               "  b  \n"
               "c=2=3\n"
               "[section]\n"
               "name = 渲染 \n"
               "a=again\n");
    file.close();

    // Loading adds to the hash rather than clearing it, so "before" survives.
    QHash<QString, QString> values{{QStringLiteral("before"), QStringLiteral("kept")}};
    QVERIFY(Utils::loadINIConfigFile(path, values));
    // Each line is trimmed as a whole, then split at '='. Only the field after the first '=' is
    // kept ("c=2=3" gives "2"). Sections are not scoped, so "[section]" becomes a key, and the
    // later "a" wins. Spaces inside around '=' stay, giving "name " and " 渲染".
    const QHash<QString, QString> expected{
        {QStringLiteral("before"), QStringLiteral("kept")},
        {QStringLiteral("a"), QStringLiteral("again")},
        {QStringLiteral("b"), QString()},
        {QStringLiteral("c"), QStringLiteral("2")},
        {QStringLiteral("[section]"), QString()},
        {QStringLiteral("name "), QStringLiteral(" 渲染")},
    };
    QCOMPARE(values, expected);
}

void TestText::iniFileFailures()
{
    QTemporaryDir dir;
    QHash<QString, QString> values;
    // A missing file fails without writing to stderr. A directory fails with an "open config file"
    // message.
    StderrCapture quiet;
    QVERIFY(!Utils::loadINIConfigFile(dir.filePath(QStringLiteral("missing.ini")), values));
    QCOMPARE(quiet.text(), QString());

    StderrCapture loud;
    QVERIFY(!Utils::loadINIConfigFile(dir.path(), values)); // a folder cannot be read as a file
    QVERIFY(loud.text().contains(QStringLiteral("open config file %1 error!").arg(dir.path())));
    QVERIFY(values.isEmpty());
}

void TestText::hashValues()
{
    const QHash<QString, QString> values{
        {QStringLiteral("port"), QStringLiteral("9988")},
        {QStringLiteral("name"), QStringLiteral("corvane")},
        {QStringLiteral("negative"), QStringLiteral("-12")},
    };
    QString text = QStringLiteral("unchanged");
    QVERIFY(Utils::getHashStringValue(values, QStringLiteral("name"), text));
    QCOMPARE(text, QStringLiteral("corvane"));
    text = QStringLiteral("unchanged");
    // Keys are case-sensitive. A miss returns false and leaves text untouched.
    QVERIFY(!Utils::getHashStringValue(values, QStringLiteral("Name"), text));
    QCOMPARE(text, QStringLiteral("unchanged"));

    int number = 5;
    QVERIFY(Utils::getHashIntValue(values, QStringLiteral("port"), number));
    QCOMPARE(number, 9988);
    QVERIFY(Utils::getHashIntValue(values, QStringLiteral("negative"), number));
    QCOMPARE(number, -12);
    // Returns true with 0 for the non-numeric "corvane", so the result reports that the key
    // exists, not that it parsed. A missing key returns false and keeps 5.
    QVERIFY(Utils::getHashIntValue(values, QStringLiteral("name"), number));
    QCOMPARE(number, 0);
    number = 5;
    QVERIFY(!Utils::getHashIntValue(values, QStringLiteral("missing"), number));
    QCOMPARE(number, 5);
}

void TestText::parseArguments()
{
    QHash<QString, QString> values;
    // Only entries starting with "--" count, so "plain" and "-x=1" are skipped. Surrounding spaces
    // are trimmed. The split happens at the first '=', so "a=b" survives whole. No '=' gives an
    // empty value. Case is kept, so MODE and mode are separate keys. The later "mode" wins, and
    // "--=empty" yields an empty key.
    Utils::parseArguments({QStringLiteral("--mode=fast"), QStringLiteral("--verbose"), QStringLiteral("plain"),
                           QStringLiteral("-x=1"), QStringLiteral("  --url=a=b  "), QStringLiteral("--MODE=upper"),
                           QStringLiteral("--mode=slow"), QStringLiteral("--=empty")},
                          values);
    const QHash<QString, QString> expected{
        {QStringLiteral("mode"), QStringLiteral("slow")},    {QStringLiteral("verbose"), QString()},
        {QStringLiteral("url"), QStringLiteral("a=b")},      {QStringLiteral("MODE"), QStringLiteral("upper")},
        {QString(), QStringLiteral("empty")},
    };
    QCOMPARE(values, expected);
}

void TestText::environment_data()
{
    // Variables are set in the _data slot so they exist before any row runs. LOCALAPPDATA is
    // unset, and the last row expects XDG_DATA_HOME's value in its place.
    qputenv("CORVANE_TEST_DIR_X", "/srv/x");
    qputenv("CORVANE_TEST_EMPTY", "");
    qunsetenv("LOCALAPPDATA");
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("reference") << "%CORVANE_TEST_DIR_X%\\x" << "/srv/x\\x";
    QTest::newRow("twice") << "%CORVANE_TEST_DIR_X%%CORVANE_TEST_DIR_X%" << "/srv/x/srv/x";
    QTest::newRow("unknown stays") << "a%NO_SUCH_VARIABLE_HERE%b" << "a%NO_SUCH_VARIABLE_HERE%b";
    // Only %NAME% with a set NAME is replaced. A stray percent stays, and it does not pair with
    // the next reference.
    QTest::newRow("percent before a reference") << "100% of %CORVANE_TEST_DIR_X%" << "100% of /srv/x";
    QTest::newRow("lone percent") << "50%" << "50%";
    // An unknown name, "%%" and a lone percent all stay as written. A set but empty variable is
    // replaced by nothing.
    QTest::newRow("double percent") << "%%" << "%%";
    QTest::newRow("empty value") << "[%CORVANE_TEST_EMPTY%]" << "[]";
    QTest::newRow("no references") << "plain" << "plain";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("local app data") << "%LOCALAPPDATA%/Corvane" << data + "/Corvane";
}

void TestText::environment()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    std::wstring expanded = L"old";
    Utils::getEnvironmentString(in.toStdWString(), expanded);
    QCOMPARE(QString::fromStdWString(expanded), out);
    // The expanded string's size must match, so no terminating zero is left inside the
    // std::wstring.
    QCOMPARE(expanded.size(), size_t(out.size())); // no terminating zero kept
}

QTEST_GUILESS_MAIN(TestText)
#include "tst_text.moc"
