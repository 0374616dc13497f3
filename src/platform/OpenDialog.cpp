#include "platform/OpenDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QSortFilterProxyModel>
#include <QWidget>
#include <algorithm>
#include <deque>
#include <optional>

namespace vigla {
namespace {

std::deque<std::optional<QString>>& answers()
{
    static std::deque<std::optional<QString>> queue;
    return queue;
}

bool isProgramType(const QString& suffix)
{
    return suffix.compare(u"exe", Qt::CaseInsensitive) == 0 || suffix.compare(u"bat", Qt::CaseInsensitive) == 0
        || suffix.compare(u"com", Qt::CaseInsensitive) == 0;
}

bool listsPrograms(const QStringList& patterns)
{
    return std::any_of(patterns.begin(), patterns.end(),
        [](const QString& p) { return p.startsWith(u"*.") && isProgramType(p.mid(2)); });
}

// The file system model filters by name only, so it is told to disable rather than hide what the
// entry's patterns reject, and this proxy hides it, except executables under a programs entry.
class EntryFilter : public QSortFilterProxyModel
{
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    void setSourceModel(QAbstractItemModel* model) override
    {
        files_ = qobject_cast<QFileSystemModel*>(model);
        if (files_)
            files_->setNameFilterDisables(true);
        QSortFilterProxyModel::setSourceModel(model);
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        const Qt::ItemFlags flags = QSortFilterProxyModel::flags(index);
        return index.isValid() ? flags | Qt::ItemIsEnabled : flags;
    }

    // The model's own order, directories first, not the proxy's plain text order.
    void sort(int column, Qt::SortOrder order) override
    {
        if (sourceModel())
            sourceModel()->sort(column, order);
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override
    {
        if (!files_)
            return true;
        const QModelIndex index = files_->index(row, 0, parent);
        if (files_->flags(index) & Qt::ItemIsEnabled)
            return true;
        return listsPrograms(files_->nameFilters()) && TOpenDialog::showsAsProgram(files_->fileInfo(index));
    }

private:
    QFileSystemModel* files_ = nullptr;
};

// A name typed without extension comes back with the default one, whether that file exists or
// not: like the stored dialogs, which set no options, nothing typed is refused. A file that exists
// under the very name given (an extensionless sound picked from the list) comes back as it is.
// Program types are never added, since programs here carry no extension.
class FileDialog : public QFileDialog
{
public:
    FileDialog(QWidget* owner, const QString& title, const QString& directory, const QStringList& filters,
        const QString& defaultExt)
        : QFileDialog(owner, title, directory)
        , suffix_(isProgramType(defaultExt) ? QString() : defaultExt)
    {
        setOption(QFileDialog::DontUseNativeDialog);
        setProxyModel(new EntryFilter(this));
        // Not ExistingFile: that refuses a name that does not exist.
        setFileMode(QFileDialog::AnyFile);
        if (!filters.isEmpty())
            setNameFilters(filters);
    }

protected:
    void accept() override
    {
        setDefaultSuffix(QString());
        const QFileInfo info(selectedFiles().value(0));
        if (!suffix_.isEmpty() && info.suffix().isEmpty() && !info.exists())
            setDefaultSuffix(suffix_);
        QFileDialog::accept();
    }

private:
    const QString suffix_;
};

} // namespace

TOpenDialog::TOpenDialog(const QString& filter, const QString& defaultExt, QObject* parent)
    : QObject(parent)
    , filter_(filter)
    , defaultExt_(defaultExt)
{
}

void TOpenDialog::setOwner(QWidget* owner)
{
    owner_ = owner;
}

void TOpenDialog::setTitle(const QString& title)
{
    title_ = title;
}

void TOpenDialog::setInitialDirectory(const QString& directory)
{
    initialDirectory_ = directory;
}

QString TOpenDialog::initialDirectory() const
{
    return initialDirectory_;
}

bool TOpenDialog::execute()
{
    if (!answers().empty()) {
        const std::optional<QString> answer = answers().front();
        answers().pop_front();
        if (answer)
            fileName_ = *answer;
        return answer.has_value();
    }

    const QString directory = !initialDirectory_.isEmpty() && QFileInfo(initialDirectory_).isDir()
        ? initialDirectory_
        : QDir::currentPath();
    // The owner takes the dialog with it if it goes away while the dialog runs.
    QPointer<FileDialog> dialog = new FileDialog(owner_, title_, directory, nameFilters(filter_), defaultExt_);
    const int result = dialog->exec();
    if (!dialog)
        return false;
    const QString chosen = dialog->selectedFiles().value(0);
    delete dialog;
    if (result != QDialog::Accepted || chosen.isEmpty())
        return false;
    fileName_ = chosen;
    return true;
}

QString TOpenDialog::fileName() const
{
    return fileName_;
}

QString TOpenDialog::filter() const
{
    return filter_;
}

QString TOpenDialog::defaultExt() const
{
    return defaultExt_;
}

QStringList TOpenDialog::nameFilters(const QString& filter)
{
    const QStringList parts = filter.split(u'|');
    QStringList result;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString& part : parts[i + 1].split(u';')) {
            const QString pattern = part.trimmed();
            if (!pattern.isEmpty())
                patterns << (pattern == u"*.*" ? QStringLiteral("*") : pattern);
        }
        if (!patterns.isEmpty())
            result << QStringLiteral("%1 (%2)").arg(parts[i].trimmed(), patterns.join(u' '));
    }
    return result;
}

bool TOpenDialog::showsAsProgram(const QFileInfo& info)
{
    return info.isDir() || (info.isFile() && info.isExecutable());
}

void TOpenDialog::answerNext(const QString& fileName)
{
    answers().push_back(fileName);
}

void TOpenDialog::cancelNext()
{
    answers().push_back(std::nullopt);
}

int TOpenDialog::pendingAnswers()
{
    return static_cast<int>(answers().size());
}

} // namespace vigla
