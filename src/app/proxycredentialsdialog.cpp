/*
 * Shows a user name and a password field for a proxy, prefilled from the QNetworkProxy given to
 * the constructor. The line edits themselves hold the values, so the getters return whatever the
 * fields contain at that moment, also after Cancel. The proxy object is not written back: a caller
 * has to check the dialog's result and then read userName and password.
 */
#include "proxycredentialsdialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QVBoxLayout>

namespace Pakwright {

// The widgets belong to the dialog through their Qt parents, so nothing is deleted here. The
// pointers are null until setupUi has run.
class Ui_ProxyCredentialsDialog
{
public:
    QLabel *infotext = nullptr;
    QLineEdit *usernameLineEdit = nullptr;
    QLineEdit *passwordLineEdit = nullptr;

    void setupUi(QDialog *dialog)
    {
        if (dialog->objectName().isEmpty())
            dialog->setObjectName(QLatin1String("Pakwright__ProxyCredentialsDialog"));
        dialog->resize(262, 114);

        auto layout = new QVBoxLayout(dialog);
        layout->setObjectName(QLatin1String("verticalLayout"));
        // The marker %1 stays in the label until the constructor fills it in, so a translation has
        // to keep it.
        infotext = new QLabel(ProxyCredentialsDialog::tr("The proxy %1 requires a username and "
                                                         "password."), dialog);
        infotext->setObjectName(QLatin1String("infotext"));
        layout->addWidget(infotext);

        auto form = new QFormLayout;
        form->setObjectName(QLatin1String("formLayout"));
        // Has to come before the addRow calls: they ask the form for its parent widget, which is
        // null until the form is part of the dialog's layout.
        layout->addLayout(form);
        usernameLineEdit = addRow(form, 0, "username", ProxyCredentialsDialog::tr("Username:"),
                                  ProxyCredentialsDialog::tr("Username"));
        passwordLineEdit = addRow(form, 1, "password", ProxyCredentialsDialog::tr("Password:"),
                                  ProxyCredentialsDialog::tr("Password"));
        passwordLineEdit->setEchoMode(QLineEdit::Password);

        auto buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
                                              Qt::Horizontal, dialog);
        buttonBox->setObjectName(QLatin1String("buttonBox"));
        layout->addWidget(buttonBox);
        QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    }

private:
    // Row "<prefix>Label" and "<prefix>LineEdit" of the form.
    static QLineEdit *addRow(QFormLayout *form, int row, const char *prefix, const QString &label,
                             const QString &placeholder)
    {
        QWidget *parent = form->parentWidget();
        auto labelWidget = new QLabel(label, parent);
        labelWidget->setObjectName(QLatin1String(prefix) + QLatin1String("Label"));
        form->setWidget(row, QFormLayout::LabelRole, labelWidget);
        auto edit = new QLineEdit(parent);
        edit->setObjectName(QLatin1String(prefix) + QLatin1String("LineEdit"));
        edit->setPlaceholderText(placeholder);
        form->setWidget(row, QFormLayout::FieldRole, edit);
        return edit;
    }
};

ProxyCredentialsDialog::ProxyCredentialsDialog(const QNetworkProxy &proxy, QWidget *parent)
    : QDialog(parent)
    , m_ui(new Ui_ProxyCredentialsDialog)
{
    m_ui->setupUi(this);
    // Removes the question mark button that Windows puts into the title bar of dialogs.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(tr("Proxy Credentials"));
    setUserName(proxy.user());
    setPassword(proxy.password());
    // The inner text joins host and port, so host "proxy" and port 8080 give "proxy:8080", which
    // then replaces %1 in the label.
    m_ui->infotext->setText(m_ui->infotext->text().arg(QString::fromLatin1("%1:%2")
            .arg(proxy.hostName()).arg(proxy.port())));
}

// Defined here because the unique_ptr needs the complete Ui class to delete it, and the header
// only declares that class.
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
    // Returns the typed characters; the password echo mode changes what is drawn, not the text.
    return m_ui->passwordLineEdit->text();
}

void ProxyCredentialsDialog::setPassword(const QString &password)
{
    m_ui->passwordLineEdit->setText(password);
}

} // namespace Pakwright
