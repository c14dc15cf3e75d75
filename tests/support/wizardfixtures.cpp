#include "wizardfixtures.h"

#include "binarycontent.h"
#include "tabcontroller.h"

#include <QtTest>

namespace WizardFixtures {

Wizard::Wizard(qint64 marker, const QByteArray &moreConfig,
               const QMap<QString, QByteArray> &targetFiles)
    : m_core(marker, moreConfig, targetFiles)
{
    if (!m_core.isValid())
        return;
    if (marker == Pakwright::InstallerMarker)
        m_gui.reset(new InstallerGui(m_core.core()));
    else
        m_gui.reset(new MaintenanceGui(m_core.core()));
}

Wizard::~Wizard()
{
    m_gui.reset();
}

bool Wizard::isValid() const
{
    return m_gui != nullptr;
}

QString Wizard::errorString() const
{
    return m_core.errorString();
}

void Wizard::showPage(int id)
{
    m_gui->setStartId(id);
    m_gui->restart();
    m_gui->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_gui.get()));
    QCOMPARE(m_gui->currentId(), id);
}

QAbstractButton *Wizard::button(QWizard::WizardButton which) const
{
    return m_gui->button(which);
}

} // namespace WizardFixtures
