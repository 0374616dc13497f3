#pragma once
// The file-open dialog behind the window's two file fields, with a seam tests pre-answer.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QFileInfo;
#include <QWidget>

namespace vigla {

// Set up once like a form component, run with execute(). The filters were written for Windows;
// here "*.*" means every file, and an entry listing Windows program types (*.exe, *.bat, *.com)
// shows the executable files as well, since programs here carry no extension.
class TOpenDialog : public QObject
{
    Q_OBJECT
public:
    // filter in the "Label|patterns|Label|patterns" form, the patterns of an entry separated by ';'
    TOpenDialog(const QString& filter, const QString& defaultExt, QObject* parent = nullptr);
    // The window the dialog belongs to; it may go away while the dialog runs.
    void setOwner(QWidget* owner);
    // The dialog's caption, in the window's words.
    void setTitle(const QString& title);
    // Where the dialog opens; empty or missing means the current directory.
    void setInitialDirectory(const QString& directory);
    QString initialDirectory() const;
    // Modal; true when the user chose or typed a file name, whose full path fileName() then gives.
    // A cancelled dialog leaves fileName() as it was.
    bool execute();
    QString fileName() const;
    QString filter() const;
    QString defaultExt() const;

    // The filter as QFileDialog takes it: "Label (pattern pattern)" per entry.
    static QStringList nameFilters(const QString& filter);
    // What a programs entry shows whatever its patterns say: directories, to move through, and
    // files the user may execute.
    static bool showsAsProgram(const QFileInfo& info);

    // Answers for the next execute() calls of any TOpenDialog, taken in order, with no dialog shown.
    static void answerNext(const QString& fileName);
    static void cancelNext();
    static int pendingAnswers();

private:
    QString filter_;
    QString defaultExt_;
    QString initialDirectory_;
    QString title_;
    QString fileName_;
    QPointer<QWidget> owner_;
};

} // namespace vigla
