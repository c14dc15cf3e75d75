#ifndef PAKWRIGHT_SERVERAUTHENTICATIONDIALOG_H
#define PAKWRIGHT_SERVERAUTHENTICATIONDIALOG_H

#include <QDialog>
#include <QString>

#include <memory>

namespace Pakwright {

class FileTaskItem;
class Ui_ServerAuthenticationDialog;

// Asks the user name and password for a server that refused a download.
class ServerAuthenticationDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(ServerAuthenticationDialog)

public:
    ServerAuthenticationDialog(const QString &message, const FileTaskItem &item,
                               QWidget *parent = nullptr);
    ~ServerAuthenticationDialog() override;

    QString user() const;
    QString password() const;

private:
    std::unique_ptr<Ui_ServerAuthenticationDialog> m_ui;
};

} // namespace Pakwright

#endif // PAKWRIGHT_SERVERAUTHENTICATIONDIALOG_H
