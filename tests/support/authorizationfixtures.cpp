#include "authorizationfixtures.h"

#include <QApplication>
#include <QFile>
#include <QInputDialog>
#include <QMessageBox>
#include <QProcess>
#include <QWidget>

#include <unistd.h>

namespace AuthorizationFixtures {

SudoersRule::SudoersRule(const QString &rule)
    : m_path(QString::fromLatin1("/etc/sudoers.d/pakwright-test-%1").arg(::getpid()))
{
    // sudo skips names with a dot, so the file is checked under one first.
    const QString draft = m_path + QLatin1String(".draft");
    QFile file(draft);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write(QByteArray(PAKWRIGHT_TEST_USER " ALL=(root) ") + rule.toUtf8() + '\n');
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::ReadGroup);
    const bool checked = QProcess::execute(QLatin1String("visudo"),
            QStringList() << QLatin1String("-q") << QLatin1String("-c") << QLatin1String("-f") << draft) == 0;
    m_valid = checked && QFile::rename(draft, m_path);
    QFile::remove(draft);
}

SudoersRule::~SudoersRule()
{
    QFile::remove(m_path);
}

bool writeScript(const QString &path, const QByteArray &body)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool written = file.write("#!/bin/sh\n" + body + '\n') > 0;
    file.close();
    return written && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
            | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

DialogAnswerer::DialogAnswerer(const QString &answer)
    : m_answer(answer)
{
    connect(&m_timer, &QTimer::timeout, this, &DialogAnswerer::look);
    m_timer.start(20);
}

void DialogAnswerer::look()
{
    const QList<QWidget *> widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        if (!widget->isVisible())
            continue;
        if (auto *dialog = qobject_cast<QInputDialog *>(widget)) {
            ++m_passwordDialogs;
            if (m_answer.isNull()) {
                dialog->reject();
            } else {
                dialog->setTextValue(m_answer);
                dialog->accept();
            }
        } else if (auto *box = qobject_cast<QMessageBox *>(widget)) {
            m_boxTitles.append(box->windowTitle());
            m_boxTexts.append(box->text());
            box->done(QMessageBox::Ok);
        }
    }
}

} // namespace AuthorizationFixtures
