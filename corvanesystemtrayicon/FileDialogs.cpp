#include "FileDialogs.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QTimer>
#include <QTreeView>

namespace {

FileDialogs::Answerer g_answerer;

// Qt's own chooser sizes its columns for short English dates in the application font; the
// style sheets of the pages it opens over give it a larger one. The columns follow what they show.
void fitColumns(QFileDialog& dialog)
{
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!view)
        return; // the desktop's own chooser
    QHeaderView* header = view->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < header->count(); ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
}

} // namespace

void FileDialogs::setAnswerer(Answerer answerer)
{
    g_answerer = std::move(answerer);
}

QString FileDialogs::nearestFolder(const QString& wanted)
{
    if (!wanted.trimmed().isEmpty()) {
        for (QFileInfo folder(QDir::cleanPath(QDir(wanted).absolutePath()));;
             folder.setFile(folder.absolutePath())) {
            if (folder.isDir())
                return folder.absoluteFilePath();
            if (folder.isRoot() || folder.absolutePath() == folder.absoluteFilePath())
                break;
        }
    }
    return QDir::homePath();
}

QString FileDialogs::getExistingDirectory(QWidget* parent, const QString& caption, const QString& dir,
                                          QFileDialog::Options options)
{
    if (g_answerer)
        return g_answerer({Kind::ExistingDirectory, parent, caption, dir, QString(), options});
    QFileDialog dialog(parent, caption, dir);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(options);
    // Qt builds its own chooser's widgets as it shows it.
    QTimer::singleShot(0, &dialog, [&dialog] { fitColumns(dialog); });
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.selectedFiles().value(0);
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
