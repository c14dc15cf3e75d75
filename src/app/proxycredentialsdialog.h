#ifndef PAKWRIGHT_PROXYCREDENTIALSDIALOG_H
#define PAKWRIGHT_PROXYCREDENTIALSDIALOG_H

#include <QDialog>
#include <QString>

#include <memory>

QT_BEGIN_NAMESPACE
class QNetworkProxy;
QT_END_NAMESPACE

namespace Pakwright {

class Ui_ProxyCredentialsDialog;

// Asks the user name and password for a proxy that refused a download.
class ProxyCredentialsDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(ProxyCredentialsDialog)

public:
    explicit ProxyCredentialsDialog(const QNetworkProxy &proxy, QWidget *parent = nullptr);
    ~ProxyCredentialsDialog() override;

    QString userName() const;
    void setUserName(const QString &userName);

    QString password() const;
    void setPassword(const QString &password);

private:
    std::unique_ptr<Ui_ProxyCredentialsDialog> m_ui;
};

} // namespace Pakwright

#endif // PAKWRIGHT_PROXYCREDENTIALSDIALOG_H
