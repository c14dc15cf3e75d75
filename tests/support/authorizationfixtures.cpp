/*
 * Prepares what tests of authorization need: a temporary sudo rule, small shell scripts, and an
 * answerer for the dialogs that appear. A SudoersRule installs its rule on construction and
 * removes it on destruction, after clearing rules left by ended test processes. A DialogAnswerer
 * looks for open dialogs on a timer, answers them and records what it saw.
 */
#include "authorizationfixtures.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QWidget>

#include <cerrno>
#include <csignal>

#include <unistd.h>

namespace AuthorizationFixtures {

namespace {

const char sudoersFolder[] = "/etc/sudoers.d";

// A killed test leaves its rule behind, and some rules grant a shell.
void removeRulesOfEndedRuns()
{
    // The number in the name is the id of the process that wrote the rule; drafts are matched as
    // well.
    const QRegularExpression pattern(QLatin1String("^pakwright-test-(\\d+)(\\.draft)?$"));
    const QStringList names = QDir(QLatin1String(sudoersFolder)).entryList(QDir::Files | QDir::System | QDir::Hidden);
    for (const QString &name : names) {
        const QRegularExpressionMatch match = pattern.match(name);
        if (!match.hasMatch())
            continue;
        const pid_t pid = pid_t(match.captured(1).toLongLong());
        // Signal 0 sends nothing and just tests whether the process exists. Other errors, such as
        // a lack of permission, mean that it does, so only ESRCH allows the removal.
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            QFile::remove(QLatin1String(sudoersFolder) + QLatin1Char('/') + name);
    }
}

} // namespace

// The name depends on the process id alone, so a process can hold one rule at a time.
SudoersRule::SudoersRule(const QString &rule)
    : m_path(QString::fromLatin1("%1/pakwright-test-%2").arg(QLatin1String(sudoersFolder)).arg(::getpid()))
{
    removeRulesOfEndedRuns();
    // sudo skips names with a dot, so the file is checked under one first.
    const QString draft = m_path + QLatin1String(".draft");
    QFile file(draft);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write(QByteArray(PAKWRIGHT_TEST_USER " ALL=(root) ") + rule.toUtf8() + '\n');
    file.close();
    // The mode is set before the rename, so the rule has it from the moment sudo can see it.
    file.setPermissions(QFile::ReadOwner | QFile::ReadGroup);
    const bool checked = QProcess::execute(QLatin1String("visudo"),
            QStringList() << QLatin1String("-q") << QLatin1String("-c") << QLatin1String("-f") << draft) == 0;
    // A rule that visudo rejects never gets the name that sudo reads. After a successful rename
    // the draft is gone and the removal below does nothing.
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
    // Closing writes out the buffered text, and a file still open for writing could not be run.
    file.close();
    return written && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
            | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

// A modal dialog blocks its caller but runs an event loop of its own, in which this timer keeps
// firing.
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
        // A closed dialog may still exist for a while and must not be counted twice.
        if (!widget->isVisible())
            continue;
        if (auto *dialog = qobject_cast<QInputDialog *>(widget)) {
            ++m_passwordDialogs;
            // A null answer cancels the dialog, while an empty one is entered and accepted.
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
