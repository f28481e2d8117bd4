// Answers the client's message boxes in tests and remembers each as "title|text".
#pragma once

#include "MessageBoxExCus.h"

#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QStringList>

class BoxRecorder final
{
public:
    BoxRecorder()
    {
        MessageBoxExCus::setObserver([this](MessageBoxExCus* box) {
            seen << box->findChild<QLabel*>("labTitle")->text() + "|" + box->findChild<QLabel*>("labMessage")->text();
            QPushButton* cancel = box->findChild<QPushButton*>("btnCancel");
            // A box with two buttons takes the next answer; yes when none is left.
            const bool yes = !cancel->isVisibleTo(box) || answers.isEmpty() || answers.takeFirst();
            box->findChild<QPushButton*>(yes ? "btnSure" : "btnCancel")->click();
        });
    }
    ~BoxRecorder() { MessageBoxExCus::setObserver({}); }
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    QStringList seen;
    QList<bool> answers;
};
