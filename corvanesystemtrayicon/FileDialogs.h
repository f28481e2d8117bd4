#pragma once
// The system's folder and file choosers, with a hook through which tests answer them.

#include <QFileDialog>
#include <QString>

#include <functional>

class FileDialogs final
{
public:
    enum class Kind { ExistingDirectory, OpenFileName, SaveFileName };

    struct Request
    {
        Kind kind;
        QWidget* parent;
        QString caption;
        QString dir;
        QString filter;
        QFileDialog::Options options;
    };

    // Given, the answerer is asked instead of showing a dialog; its answer is what the user chose
    // (empty for cancelled). Empty in the program.
    using Answerer = std::function<QString(const Request& request)>;
    static void setAnswerer(Answerer answerer);

    // The folder a chooser opens at for wanted: wanted itself, else its nearest existing parent,
    // else the user's home folder.
    static QString nearestFolder(const QString& wanted);

    static QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& dir,
                                        QFileDialog::Options options);
    static QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                                   const QString& filter, QFileDialog::Options options = {});
    static QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                                   const QString& filter, QFileDialog::Options options = {});
};
