#include "proxycredentialsdialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QVBoxLayout>

namespace Pakwright {

class Ui_ProxyCredentialsDialog
{
public:
    QLabel *infotext = nullptr;
    QLineEdit *usernameLineEdit = nullptr;
    QLineEdit *passwordLineEdit = nullptr;

    void setupUi(QDialog *dialog)
    {
        auto layout = new QVBoxLayout(dialog);
        infotext = new QLabel(ProxyCredentialsDialog::tr(
                "The proxy %1 requires a username and password."), dialog);
        infotext->setObjectName(QLatin1String("infotext"));
        layout->addWidget(infotext);

        auto form = new QFormLayout;
        usernameLineEdit = new QLineEdit(dialog);
        usernameLineEdit->setObjectName(QLatin1String("usernameLineEdit"));
        usernameLineEdit->setPlaceholderText(ProxyCredentialsDialog::tr("Username"));
        form->addRow(ProxyCredentialsDialog::tr("Username:"), usernameLineEdit);
        passwordLineEdit = new QLineEdit(dialog);
        passwordLineEdit->setObjectName(QLatin1String("passwordLineEdit"));
        passwordLineEdit->setEchoMode(QLineEdit::Password);
        passwordLineEdit->setPlaceholderText(ProxyCredentialsDialog::tr("Password"));
        form->addRow(ProxyCredentialsDialog::tr("Password:"), passwordLineEdit);
        layout->addLayout(form);

        auto buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
                                              dialog);
        buttonBox->setObjectName(QLatin1String("buttonBox"));
        QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        layout->addWidget(buttonBox);
    }
};

ProxyCredentialsDialog::ProxyCredentialsDialog(const QNetworkProxy &proxy, QWidget *parent)
    : QDialog(parent)
    , m_ui(new Ui_ProxyCredentialsDialog)
{
    m_ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(tr("Proxy Credentials"));
    setUserName(proxy.user());
    setPassword(proxy.password());
    m_ui->infotext->setText(m_ui->infotext->text().arg(QString::fromLatin1("%1:%2")
            .arg(proxy.hostName()).arg(proxy.port())));
}

ProxyCredentialsDialog::~ProxyCredentialsDialog() = default;

QString ProxyCredentialsDialog::userName() const
{
    return m_ui->usernameLineEdit->text();
}

void ProxyCredentialsDialog::setUserName(const QString &userName)
{
    m_ui->usernameLineEdit->setText(userName);
}

QString ProxyCredentialsDialog::password() const
{
    return m_ui->passwordLineEdit->text();
}

void ProxyCredentialsDialog::setPassword(const QString &password)
{
    m_ui->passwordLineEdit->setText(password);
}

} // namespace Pakwright
