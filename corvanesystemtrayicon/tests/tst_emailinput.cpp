// The e-mail prompt: what it accepts, what it refuses and how long it says so.
#include "EmailInputWgt.h"
#include "TestWaits.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

// Each slot builds its own prompt, so no text, spy count or visibility carries over from one test
// to the next.
class tst_EmailInput : public QObject
{
    Q_OBJECT

private:
    // Members are initialised in declaration order, so the widget exists before its children are
    // looked up by object name and before the spy attaches to its signal.
    struct Prompt
    {
        EmailInputWgt widget;
        QLineEdit* field = widget.findChild<QLineEdit*>("txtEmail");
        QLabel* tips = widget.findChild<QLabel*>("labTips");
        QPushButton* commit = widget.findChild<QPushButton*>("btnCommit");
        QSignalSpy emitted{&widget, &EmailInputWgt::sglEmailText};
        // The prompt must be shown, because isVisible stays false for a widget that was never
        // shown and the checks compare it after a commit.
        Prompt() { widget.show(); }
    };

private slots:
    // The rows show that acceptance needs only an ASCII '@' somewhere: "@" alone passes,
    // surrounding spaces stay in the emitted text, and the full-width sign is refused.
    void commit_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("letter, at sign, letter") << "a@b" << true;
        QTest::newRow("at sign alone") << "@" << true;
        QTest::newRow("spaces around kept") << "  user@example.test  " << true;
        QTest::newRow("no at sign") << "user.example.test" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("full-width at sign") << "user＠example.test" << false;
    }
    void commit()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        Prompt prompt;
        // A null here means an object name no longer matches a child; checking first keeps the
        // dereferences below from crashing.
        QVERIFY(prompt.field && prompt.tips && prompt.commit);
        QVERIFY(prompt.tips->isHidden());
        prompt.field->setText(text);
        QTest::mouseClick(prompt.commit, Qt::LeftButton);

        // Accepted text gives exactly one signal carrying the text unchanged and hides the prompt;
        // refused text gives no signal and leaves the prompt open with the hint shown. Either way
        // the field keeps its text.
        QCOMPARE(prompt.emitted.count(), accepted ? 1 : 0);
        if (accepted)
            QCOMPARE(prompt.emitted.first().first().toString(), text);
        QCOMPARE(prompt.widget.isVisible(), !accepted);
        QCOMPARE(prompt.tips->isVisible(), !accepted);
        QCOMPARE(prompt.field->text(), text);
    }

    void returnActsLikeConfirm()
    {
        Prompt prompt;
        prompt.field->setText("a@b");
        QTest::keyClick(prompt.field, Qt::Key_Return);
        QCOMPARE(prompt.emitted.count(), 1);
        QVERIFY(!prompt.widget.isVisible());
    }

    void hintHidesOneSecondAfterEachRefusal()
    {
        Prompt prompt;
        prompt.field->setText("nobody");
        // The first refusal's timer hides it, although the second came only lately.
        const QString seen = testwaits::firstTimerClears([&] { prompt.commit->click(); },
                                                           [&] { return prompt.tips->isHidden(); });
        // seen is the failure description, empty when the hint hid in time, so it doubles as the
        // message.
        QVERIFY2(seen.isEmpty(), qPrintable(seen));
        // A refusal keeps the prompt open and emits nothing.
        QVERIFY(prompt.widget.isVisible());
        QCOMPARE(prompt.emitted.count(), 0);
    }

    void reopenedPromptKeepsTheTextUntilCleared()
    {
        Prompt prompt;
        prompt.field->setText("a@example.test");
        prompt.commit->click();
        QVERIFY(!prompt.widget.isVisible());
        // Hiding on accept does not clear the field; only clearEmail does.
        prompt.widget.show();
        QCOMPARE(prompt.field->text(), QString("a@example.test"));
        prompt.widget.clearEmail();
        QCOMPARE(prompt.field->text(), QString());
    }

    void closeButtonHidesWithoutEmitting()
    {
        Prompt prompt;
        prompt.field->setText("a@b");
        prompt.widget.findChild<QPushButton*>("btnClose")->click();
        QVERIFY(!prompt.widget.isVisible());
        QCOMPARE(prompt.emitted.count(), 0);
    }

    // Built without Prompt and never shown, so only the flags, modality, size and name set at
    // construction are checked.
    void modalFramelessWindow()
    {
        EmailInputWgt prompt;
        QVERIFY(prompt.windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(prompt.windowModality(), Qt::ApplicationModal);
        QCOMPARE(prompt.size(), QSize(302, 157));
        QCOMPARE(prompt.objectName(), QString("EmailInputWgt"));
    }
};

QTEST_MAIN(tst_EmailInput)
#include "tst_emailinput.moc"
