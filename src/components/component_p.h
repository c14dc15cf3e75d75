/*
 * Holds the state behind a Component: its operations, script context, values, child lists and
 * widgets, with q_ptr leading back to the component. Non-virtual children appear in both child
 * lists, so a change to the children has to keep the two in step.
 */
#ifndef PAKWRIGHT_COMPONENT_P_H
#define PAKWRIGHT_COMPONENT_P_H

#include "component.h"

#include <QHash>
#include <QJSValue>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

namespace WexUpdater {
class UpdateOperation;
}

namespace Pakwright {

class PackageManagerCore;

class ComponentPrivate
{
    Q_DISABLE_COPY(ComponentPrivate)
    Q_DECLARE_PUBLIC(Component)

public:
    ComponentPrivate(PackageManagerCore *core, Component *qq);
    ~ComponentPrivate();

    // Needs a non-null component. The private d_func() is open to this class because
    // Q_DECLARE_PRIVATE makes it a friend of Component.
    static ComponentPrivate *get(Component *component) { return component->d_func(); }

    Component *q_ptr;
    PackageManagerCore *m_core;
    Component *m_parentComponent;
    QList<WexUpdater::UpdateOperation *> m_operations;
    WexUpdater::UpdateOperation *m_licenseOperation;
    WexUpdater::UpdateOperation *m_minimumProgressOperation;

    bool m_installationPerformed;
    bool m_operationsCreated;
    bool m_autoCreateOperations;
    bool m_operationsCreatedSuccessfully;
    bool m_updateIsAvailable;

    QString m_componentName;
    QUrl m_repositoryUrl;
    QString m_localTempPath;
    QJSValue m_scriptContext;
    QHash<QString, QString> m_vars;
    // The non-virtual children, kept sorted.
    QList<Component *> m_childComponents;
    // The sorted non-virtual children, then the virtual ones in the order they were added.
    QList<Component *> m_allChildComponents;
    QStringList m_downloadableArchives;
    QStringList m_stopProcessForUpdateRequests;
    // A QPointer turns null when its widget is destroyed elsewhere, so an entry can outlive its
    // widget.
    QHash<QString, QPointer<QWidget>> m_userInterfaces;
    QHash<QString, QPair<QString, QString>> m_licenses;
    QList<QPair<QString, bool>> m_pathsForUninstallation;
};

} // namespace Pakwright

#endif // PAKWRIGHT_COMPONENT_P_H
