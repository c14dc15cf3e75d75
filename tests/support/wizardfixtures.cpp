/*
 * Builds a wizard over a test engine and shows it directly at a page or through a tab controller.
 * An engine that fails leaves the wizard pointer null, so check isValid() before showing pages or
 * fetching buttons.
 */
#include "wizardfixtures.h"

#include "binarycontent.h"
#include "tabcontroller.h"

#include <QtTest>

namespace WizardFixtures {

QByteArray controlScript(const QList<QPair<QByteArray, QByteArray>> &callbacks)
{
    QByteArray script = "function Controller() {}\n";
    for (const auto &callback : callbacks) {
        // A pair ("Finished", PressNext) defines Controller.prototype.FinishedCallback with that
        // one line as its body.
        script += "Controller.prototype." + callback.first + "Callback = function() {\n    "
                + callback.second + "\n};\n";
    }
    return script;
}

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
    // Stays usable after startController() has emptied m_gui.
    m_wizard = m_gui.get();
}

Wizard::~Wizard()
{
    // The controller deletes the wizard it was given.
    m_controller.reset();
    m_gui.reset();
}

bool Wizard::isValid() const
{
    return m_wizard != nullptr;
}

QString Wizard::errorString() const
{
    return m_core.errorString();
}

void Wizard::showPage(int id)
{
    // Must precede restart(), which goes to the start page.
    m_wizard->setStartId(id);
    m_wizard->restart();
    m_wizard->show();
    // A failed check returns from this function only; the caller runs on.
    QVERIFY(QTest::qWaitForWindowExposed(m_wizard));
    QCOMPARE(m_wizard->currentId(), id);
}

TabController *Wizard::startController()
{
    m_controller.reset(new TabController);
    m_controller->setManager(m_core.core());
    // Ownership moves here, so the destructor's m_gui.reset() then has nothing to delete.
    m_controller->setGui(m_gui.release());
    m_controller->init();
    return m_controller.get();
}

QAbstractButton *Wizard::button(QWizard::WizardButton which) const
{
    return m_wizard->button(which);
}

} // namespace WizardFixtures
