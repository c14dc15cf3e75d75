#ifndef PAKWRIGHT_AUTHORIZATIONFIXTURES_H
#define PAKWRIGHT_AUTHORIZATIONFIXTURES_H

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace AuthorizationFixtures {

// A sudoers drop-in "<test user> ALL=(root) <rule>", present while the object lives. It is
// checked with visudo before sudo can see it, so a bad rule never breaks sudo. Rules left by
// test runs that have ended are removed first.
class SudoersRule
{
public:
    explicit SudoersRule(const QString &rule);
    ~SudoersRule();
    SudoersRule(const SudoersRule &) = delete;
    SudoersRule &operator=(const SudoersRule &) = delete;

    bool isValid() const { return m_valid; }

private:
    QString m_path;
    bool m_valid = false;
};

// Writes a /bin/sh script with the given body, mode 0755.
bool writeScript(const QString &path, const QByteArray &body);

// Answers the password dialog and closes message boxes as they appear in a widget run, and
// records what it saw. A null answer rejects the dialog.
class DialogAnswerer : public QObject
{
    Q_OBJECT

public:
    explicit DialogAnswerer(const QString &answer);

    int passwordDialogs() const { return m_passwordDialogs; }
    QStringList boxTitles() const { return m_boxTitles; }
    QStringList boxTexts() const { return m_boxTexts; }

private:
    void look();

    QString m_answer;
    QTimer m_timer;
    int m_passwordDialogs = 0;
    QStringList m_boxTitles;
    QStringList m_boxTexts;
};

} // namespace AuthorizationFixtures

#endif // PAKWRIGHT_AUTHORIZATIONFIXTURES_H
