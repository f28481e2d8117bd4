#include "FileDialogs.h"

namespace {
FileDialogs::Answerer g_answerer;
} // namespace

void FileDialogs::setAnswerer(Answerer answerer)
{
    g_answerer = std::move(answerer);
}

QString FileDialogs::getExistingDirectory(QWidget* parent, const QString& caption, const QString& dir,
                                          QFileDialog::Options options)
{
    if (g_answerer)
        return g_answerer({Kind::ExistingDirectory, parent, caption, dir, QString(), options});
    return QFileDialog::getExistingDirectory(parent, caption, dir, options);
}

QString FileDialogs::getOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                                     const QString& filter, QFileDialog::Options options)
{
    if (g_answerer)
        return g_answerer({Kind::OpenFileName, parent, caption, dir, filter, options});
    return QFileDialog::getOpenFileName(parent, caption, dir, filter, nullptr, options);
}

QString FileDialogs::getSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                                     const QString& filter, QFileDialog::Options options)
{
    if (g_answerer)
        return g_answerer({Kind::SaveFileName, parent, caption, dir, filter, options});
    return QFileDialog::getSaveFileName(parent, caption, dir, filter, nullptr, options);
}
