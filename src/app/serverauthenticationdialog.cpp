#include "serverauthenticationdialog.h"

#include "abstractfiletask.h"
#include "wexupdaterfiledownloader.h"

#include <QAuthenticator>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

namespace Pakwright {

class Ui_ServerAuthenticationDialog
{
public:
    QLabel *siteDescription = nullptr;
    QLineEdit *userEdit = nullptr;
    QLineEdit *passwordEdit = nullptr;

    void setupUi(QDialog *dialog)
    {
        auto layout = new QGridLayout(dialog);
        layout->addWidget(new QLabel(ServerAuthenticationDialog::tr("You need to supply a "
                "username and password to access this site."), dialog), 0, 0, 1, 2);
        siteDescription = new QLabel(dialog);
        siteDescription->setObjectName(QLatin1String("siteDescription"));
        layout->addWidget(siteDescription, 1, 1);
        layout->addWidget(new QLabel(ServerAuthenticationDialog::tr("Username:"), dialog), 2, 0);
        userEdit = new QLineEdit(dialog);
        userEdit->setObjectName(QLatin1String("userEdit"));
        layout->addWidget(userEdit, 2, 1);
        layout->addWidget(new QLabel(ServerAuthenticationDialog::tr("Password:"), dialog), 3, 0);
        passwordEdit = new QLineEdit(dialog);
        passwordEdit->setObjectName(QLatin1String("passwordEdit"));
        passwordEdit->setEchoMode(QLineEdit::Password);
        layout->addWidget(passwordEdit, 3, 1);

        auto buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
                                              dialog);
        buttonBox->setObjectName(QLatin1String("buttonBox"));
        QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        layout->addWidget(buttonBox, 5, 0, 1, 2);
        dialog->setWindowTitle(ServerAuthenticationDialog::tr("Server Requires Authentication"));
    }
};

ServerAuthenticationDialog::ServerAuthenticationDialog(const QString &message,
                                                       const FileTaskItem &item)
    : m_ui(new Ui_ServerAuthenticationDialog)
{
    m_ui->setupUi(this);
    m_ui->siteDescription->setText(message);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    const QAuthenticator authenticator = item.value(AuthenticatorRole).value<QAuthenticator>();
    m_ui->userEdit->setText(authenticator.user());
    m_ui->passwordEdit->setText(authenticator.password());
}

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
