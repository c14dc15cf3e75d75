/*
 * Builds the widgets of a user name and password prompt inside a dialog that the caller supplies.
 * setupUi() creates and places them in a two-column grid, lets retranslateUi() fill in the texts,
 * and then wires the buttons to the dialog. The caller reads the input from the two line edits and
 * learns the outcome from the dialog's result.
 */
#ifndef WEXUPDATER_UI_HTTPAUTHENTICATIONDIALOG_H
#define WEXUPDATER_UI_HTTPAUTHENTICATIONDIALOG_H

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpacerItem>

namespace WexUpdater {

// The form of the server-authentication dialog.
class Ui_Dialog
{
public:
    // These pointers are null until setupUi() has run. The widgets are then children of the
    // dialog, which deletes them, so nothing is deleted here.
    QGridLayout *gridLayout = nullptr;
    QLabel *label = nullptr;
    QLabel *label_4 = nullptr;
    QLabel *siteDescription = nullptr;
    QLabel *label_2 = nullptr;
    QLineEdit *userEdit = nullptr;
    QLabel *label_3 = nullptr;
    QLineEdit *passwordEdit = nullptr;
    QSpacerItem *verticalSpacer = nullptr;
    QDialogButtonBox *buttonBox = nullptr;

    void setupUi(QDialog *dialog)
    {
        // A name the caller has already given the dialog is kept.
        if (dialog->objectName().isEmpty())
            dialog->setObjectName(QLatin1String("Dialog"));
        dialog->resize(389, 243);

        gridLayout = new QGridLayout(dialog);
        gridLayout->setObjectName(QLatin1String("gridLayout"));

        label = new QLabel(dialog);
        label->setObjectName(QLatin1String("label"));
        label->setWordWrap(false);
        // Row 0, spanning both columns. Rows 1 to 3 pair a label with its field, row 4 stretches
        // and row 5 holds the buttons.
        gridLayout->addWidget(label, 0, 0, 1, 2);

        label_4 = new QLabel(dialog);
        label_4->setObjectName(QLatin1String("label_4"));
        gridLayout->addWidget(label_4, 1, 0, 1, 1);

        siteDescription = new QLabel(dialog);
        siteDescription->setObjectName(QLatin1String("siteDescription"));
        QFont font;
        font.setBold(true);
        // 75 is QFont::Bold on the 0 to 99 weight scale, so both calls ask for the same weight.
        font.setWeight(75);
        siteDescription->setFont(font);
        siteDescription->setWordWrap(true);
        // It shows the realm, which the server chooses: never let that format the prompt.
        siteDescription->setTextFormat(Qt::PlainText);
        gridLayout->addWidget(siteDescription, 1, 1, 1, 1);

        label_2 = new QLabel(dialog);
        label_2->setObjectName(QLatin1String("label_2"));
        gridLayout->addWidget(label_2, 2, 0, 1, 1);

        userEdit = new QLineEdit(dialog);
        userEdit->setObjectName(QLatin1String("userEdit"));
        gridLayout->addWidget(userEdit, 2, 1, 1, 1);

        label_3 = new QLabel(dialog);
        label_3->setObjectName(QLatin1String("label_3"));
        gridLayout->addWidget(label_3, 3, 0, 1, 1);

        passwordEdit = new QLineEdit(dialog);
        passwordEdit->setObjectName(QLatin1String("passwordEdit"));
        passwordEdit->setEchoMode(QLineEdit::Password);
        gridLayout->addWidget(passwordEdit, 3, 1, 1, 1);

        // The only row that expands: extra height goes here and the input rows stay together at
        // the top. A spacer is no QObject; the layout owns it.
        verticalSpacer = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
        gridLayout->addItem(verticalSpacer, 4, 0, 1, 1);

        buttonBox = new QDialogButtonBox(dialog);
        buttonBox->setObjectName(QLatin1String("buttonBox"));
        buttonBox->setOrientation(Qt::Horizontal);
        buttonBox->setStandardButtons(QDialogButtonBox::Cancel | QDialogButtonBox::Ok);
        gridLayout->addWidget(buttonBox, 5, 0, 1, 2);

        // Has to follow the creation of the widgets, since it dereferences the label pointers.
        retranslateUi(dialog);
        // Ok and Cancel end the dialog with the results Accepted and Rejected; the input is not
        // checked first.
        QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        // Connects slots of the dialog named after a child, such as on_userEdit_textChanged, so
        // the object names must be set by now.
        QMetaObject::connectSlotsByName(dialog);
    }

    // Can run again after a language change. The context "Dialog" and the source texts are the
    // lookup keys of the translations, so changing either loses the translated text.
    void retranslateUi(QDialog *dialog)
    {
        dialog->setWindowTitle(QCoreApplication::translate("Dialog",
                                                           "Http authentication required"));
        label->setText(QCoreApplication::translate("Dialog",
                "You need to supply a Username and Password to access this site."));
        label_4->setText(QString());
        // Puts the bare pattern back: site text filled in earlier is overwritten and has to be
        // filled in again.
        siteDescription->setText(QCoreApplication::translate("Dialog", "%1 at %2"));
        label_2->setText(QCoreApplication::translate("Dialog", "Username:"));
        label_3->setText(QCoreApplication::translate("Dialog", "Password:"));
    }
};

} // namespace WexUpdater

#endif // WEXUPDATER_UI_HTTPAUTHENTICATIONDIALOG_H
