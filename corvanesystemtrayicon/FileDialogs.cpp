#include "FileDialogs.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QListView>
#include <QLocale>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>
#include <QTreeView>

namespace {

FileDialogs::Answerer g_answerer;

// The program speaks Chinese whatever the system's locale: the list's sizes and dates follow it,
// not the system's locale the file system model writes them in.
class ChineseColumns final : public QIdentityProxyModel
{
public:
    static constexpr int kSizeColumn = 1;
    static constexpr int kDateColumn = 3;

    explicit ChineseColumns(QObject* parent) : QIdentityProxyModel(parent) {}

    QVariant data(const QModelIndex& index, int role) const override
    {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files)
            return QIdentityProxyModel::data(index, role);
        const QLocale chinese(QLocale::Chinese, QLocale::China);
        const QModelIndex source = mapToSource(index);
        // A folder's size stays as the model shows it: blank.
        if (index.column() == kSizeColumn && !files->isDir(source))
            return chinese.formattedDataSize(files->size(source));
        if (index.column() == kDateColumn)
            return chinese.toString(files->lastModified(source), QLocale::ShortFormat);
        return QIdentityProxyModel::data(index, role);
    }
};

// Qt's own chooser sizes its columns for short English dates in the application font; the
// style sheets of the pages it opens over give it a larger one. The columns follow what they show.
void fitColumns(QFileDialog& dialog)
{
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!view)
        return;
    QHeaderView* header = view->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < header->count(); ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
}

// The side pane takes its width from its first place ("Computer"); a longer name below it (the
// user's home) would hide behind a horizontal scroll bar. It gets the width of its widest place,
// up to a third of the chooser.
void fitSidebar(QFileDialog& dialog)
{
    auto* sidebar = dialog.findChild<QListView*>(QStringLiteral("sidebar"));
    auto* splitter = dialog.findChild<QSplitter*>(QStringLiteral("splitter"));
    if (!sidebar || !splitter || splitter->count() != 2 || !sidebar->model())
        return;
    sidebar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    int widest = 0;
    for (int row = 0; row < sidebar->model()->rowCount(sidebar->rootIndex()); ++row)
        widest = qMax(widest, sidebar->sizeHintForIndex(sidebar->model()->index(row, 0, sidebar->rootIndex())).width());
    const int wanted = widest + 2 * sidebar->frameWidth() + 2 * sidebar->spacing()
        + (sidebar->verticalScrollBar()->isVisible() ? sidebar->verticalScrollBar()->width() : 0);
    QList<int> sizes = splitter->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    if (wanted <= sizes.value(0) || total <= 0)
        return;
    sizes[0] = qMin(wanted, total / 3);
    sizes[1] = total - sizes[0];
    splitter->setSizes(sizes);
}

// Runs Qt's own chooser (the desktop's own when a platform theme offers one) in the program's
// language and at the width of what it lists.
QString run(QFileDialog& dialog)
{
    dialog.setProxyModel(new ChineseColumns(&dialog));
    // Qt builds its own chooser's widgets as it shows it.
    QTimer::singleShot(0, &dialog, [&dialog] {
        fitColumns(dialog);
        fitSidebar(dialog);
    });
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.selectedFiles().value(0);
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
    return run(dialog);
}

QString FileDialogs::getOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                                     const QString& filter, QFileDialog::Options options)
{
    if (g_answerer)
        return g_answerer({Kind::OpenFileName, parent, caption, dir, filter, options});
    QFileDialog dialog(parent, caption, dir, filter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOptions(options);
    return run(dialog);
}

QString FileDialogs::getSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                                     const QString& filter, QFileDialog::Options options)
{
    if (g_answerer)
        return g_answerer({Kind::SaveFileName, parent, caption, dir, filter, options});
    return QFileDialog::getSaveFileName(parent, caption, dir, filter, nullptr, options);
}
