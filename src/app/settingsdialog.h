#ifndef PAKWRIGHT_SETTINGSDIALOG_H
#define PAKWRIGHT_SETTINGSDIALOG_H

#include "repository.h"
#include "settings.h"

#include <QDialog>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTreeWidgetItem>

#include <memory>

namespace Pakwright {
class PackageManagerCore;
}

class SettingsDialogPrivate;

// A row of the repository tree: one repository, or a group of them (which holds an empty
// default repository, so it is never editable).
class RepositoryItem : public QTreeWidgetItem
{
public:
    enum { Type = QTreeWidgetItem::UserType };

    explicit RepositoryItem(const QString &label);
    explicit RepositoryItem(const Pakwright::Repository &repository);

    QVariant data(int column, int role) const override;
    void setData(int column, int role, const QVariant &value) override;

    Pakwright::Repository repository() const;
    void setRepository(const Pakwright::Repository &repository);

    // The repositories of the child rows.
    QSet<Pakwright::Repository> repositories() const;

private:
    Pakwright::Repository m_repository;
};

// Masks a column's text and decides whether it can be edited at all.
class PasswordDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit PasswordDelegate(QObject *parent = nullptr);

    void showPasswords(bool show);
    void disableEditing(bool disable);

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    QString displayText(const QVariant &value, const QLocale &locale) const override;

private:
    bool m_showPasswords = true;
    bool m_disabledEditor = true;
};

// Lets the user choose the proxy and edit and test the repositories; hands the result on
// through networkSettingsChanged and changes nothing in the engine itself.
class SettingsDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(SettingsDialog)

public:
    explicit SettingsDialog(Pakwright::PackageManagerCore *core, QWidget *parent = nullptr);
    ~SettingsDialog() override;

Q_SIGNALS:
    void networkSettingsChanged(const Pakwright::Settings &settings);

public Q_SLOTS:
    void accept() override;

private Q_SLOTS:
    void addRepository();
    void testRepository();
    void updatePasswords();
    void removeRepository();
    void useTmpRepositoriesOnly(bool use);
    void currentRepositoryChanged(QTreeWidgetItem *current, QTreeWidgetItem *previous);

private:
    std::unique_ptr<SettingsDialogPrivate> d;
};

#endif // PAKWRIGHT_SETTINGSDIALOG_H
