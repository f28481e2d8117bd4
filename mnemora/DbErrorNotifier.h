#pragma once
// Shows a database failure to the user. The worker thread must not touch widgets, so the
// default notifier hands the box to the GUI thread when an application exists, else logs it.

#include "mnemora_global.h"

#include <QString>

#include <memory>

class MNEMORA_EXPORT DbErrorNotifier
{
public:
    virtual ~DbErrorNotifier();
    virtual void show(const QString& caption, const QString& text) = 0;

    static std::shared_ptr<DbErrorNotifier> current();
    // Null restores the default notifier.
    static void install(std::shared_ptr<DbErrorNotifier> notifier);
};

class MNEMORA_EXPORT GuiDbErrorNotifier final : public DbErrorNotifier
{
public:
    void show(const QString& caption, const QString& text) override;
};
