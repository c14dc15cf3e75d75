#ifndef PAKWRIGHT_INIT_H
#define PAKWRIGHT_INIT_H

#include <QString>
#include <QtGlobal>

namespace Pakwright {

// The process-wide registrations every run relies on; call once, before any engine exists.
void init();
// The installer operations by name, the part of init() that tests need alone.
void registerOperations();

} // namespace Pakwright

// Gives every log line its form and feeds the log writer.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

#endif // PAKWRIGHT_INIT_H
