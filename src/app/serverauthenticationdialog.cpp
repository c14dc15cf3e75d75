/*
 * Reuses the login form of the WexUpdater downloader with its own size and texts, and prefills it
 * with the credentials stored in a FileTaskItem. The edits hold the state: user and password read
 * them directly, and nothing is written back to the item.
 */
#include "serverauthenticationdialog.h"

#include "abstractfiletask.h"
#include "ui_httpauthenticationdialog.h"
#include "wexupdaterfiledownloader.h"

#include <QAuthenticator>

namespace Pakwright {

// The downloader's login form with this dialog's size and texts.
class Ui_ServerAuthenticationDialog : public WexUpdater::Ui_Dialog
{
public:
    void setupUi(QDialog *dialog)
    {
        if (dialog->objectName().isEmpty())
            dialog->setObjectName(QLatin1String("Pakwright__ServerAuthenticationDialog"));
        // Creates the widgets, so it has to run before the lines that replace their texts and the
        // size.
        WexUpdater::Ui_Dialog::setupUi(dialog);
        dialog->resize(330, 137);
        dialog->setWindowTitle(ServerAuthenticationDialog::tr("Server Requires Authentication"));
        label->setText(ServerAuthenticationDialog::tr("You need to supply a username and "
                                                      "password to access this site."));
        // The constructor overwrites this pattern with its message, so the markers are not filled
        // in here.
        siteDescription->setText(ServerAuthenticationDialog::tr("%1 at %2"));
        label_2->setText(ServerAuthenticationDialog::tr("Username:"));
        label_3->setText(ServerAuthenticationDialog::tr("Password:"));
    }
};

ServerAuthenticationDialog::ServerAuthenticationDialog(const QString &message,
                                                       const FileTaskItem &item,
                                                       QWidget *parent)
    : QDialog(parent)
    , m_ui(new Ui_ServerAuthenticationDialog)
{
    m_ui->setupUi(this);
    m_ui->siteDescription->setText(message);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // An item without a QAuthenticator under this role yields a default one, and both fields then
    // start empty.
    const QAuthenticator authenticator = item.value(AuthenticatorRole).value<QAuthenticator>();
    m_ui->userEdit->setText(authenticator.user());
    m_ui->passwordEdit->setText(authenticator.password());
}

// Needs the complete Ui class for the unique_ptr, hence not inline in the header.
ServerAuthenticationDialog::~ServerAuthenticationDialog() = default;

QString ServerAuthenticationDialog::user() const
{
    return m_ui->userEdit->text();
}

QString ServerAuthenticationDialog::password() const
{
    return m_ui->passwordEdit->text();
}

} // namespace Pakwright
