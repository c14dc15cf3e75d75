/*
 * Gives both ends of the local connection one vocabulary: the packet limits, the stream version,
 * and the texts that name object types, requests and recorded signals. Names are matched by their
 * text, so a changed spelling has to reach both ends together. sendPacket() and receivePacket()
 * carry the packets, and PacketState tells a reader whether to handle one, wait for more bytes or
 * drop the connection.
 */
#ifndef PAKWRIGHT_PROTOCOL_H
#define PAKWRIGHT_PROTOCOL_H

#include <QByteArray>
#include <QDataStream>
#include <QString>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

namespace Pakwright {

namespace Protocol {

enum Mode {
    Debug = 0,
    Production = 1
};

enum StartAs {
    User = 0,
    SuperUser = 1
};

// Both ends speak Qt 5.6's stream format, whatever Qt they were built with.
const QDataStream::Version DataStreamVersion = QDataStream::Qt_5_6;

// Longer packets are refused: the length field comes from the other end.
const qint32 MaxPacketLength = 64 * 1024 * 1024;
// Before a connection has proved the key, its packets stay small.
const qint32 MaxUnauthorizedPacketLength = 64 * 1024;

const char DefaultSocket[] = "pakwright_srv";
// The key of a client or server that was never given one; the environment variable
// PAKWRIGHT_DEFAULT_AUTHORIZATION_KEY replaces the built-in default.
QString defaultAuthorizationKey();

const char ModeDebug[] = "DEBUG";
const char ModeProduction[] = "PRODUCTION";

// A name used as a packet's command must hold no zero byte, since receivePacket() ends the command
// at the first one.
const char Authorize[] = "Authorize";
const char Create[] = "Create";
const char Destroy[] = "Destroy";
const char Shutdown[] = "Shutdown";
// The reply is one flat QVariantList: each signal's name, followed directly by the values of that
// signal.
const char GetQProcessSignals[] = "GetQProcessSignals";
const char Reply[] = "Reply";

// Inside this namespace these three names hide Qt's classes, and a using-directive for Protocol
// would let them hide or clash with the classes elsewhere. Keep writing Protocol::QProcess for the
// text.
const char QProcess[] = "QProcess";
const char QSettings[] = "QSettings";
const char QAbstractFileEngine[] = "QAbstractFileEngine";

// Byte arrays longer than this travel in several requests or replies, so that every packet
// stays below the cap.
const int MaxDataChunk = MaxPacketLength - 1024;

// QProcessWrapper sends enum values and open modes with these requests as qint32, and casts such
// replies back.
const char QProcessCloseWriteChannel[] = "QProcess::closeWriteChannel";
const char QProcessKill[] = "QProcess::kill";
const char QProcessTerminate[] = "QProcess::terminate";
const char QProcessExitCode[] = "QProcess::exitCode";
const char QProcessExitStatus[] = "QProcess::exitStatus";
const char QProcessState[] = "QProcess::state";
const char QProcessReadChannel[] = "QProcess::readChannel";
const char QProcessProcessChannelMode[] = "QProcess::processChannelMode";
// This and the next two return at most MaxDataChunk bytes at a time; the caller repeats the
// request until a shorter chunk comes.
const char QProcessReadAll[] = "QProcess::readAll";
const char QProcessReadAllStandardOutput[] = "QProcess::readAllStandardOutput";
const char QProcessReadAllStandardError[] = "QProcess::readAllStandardError";
const char QProcessWorkingDirectory[] = "QProcess::workingDirectory";
const char QProcessErrorString[] = "QProcess::errorString";
const char QProcessSetProcessChannelMode[] = "QProcess::setProcessChannelMode";
const char QProcessSetWorkingDirectory[] = "QProcess::setWorkingDirectory";
const char QProcessSetReadChannel[] = "QProcess::setReadChannel";
// Carries an unsplit command line and the open mode, whereas start3 carries the program, its
// argument list and the mode.
const char QProcessStart2Arg[] = "QProcess::start2";
// Takes the milliseconds as qint32 and replies with a bool. QProcessWrapper sends
// GetQProcessSignals right behind either wait, to fetch what the wait recorded.
const char QProcessWaitForFinished[] = "QProcess::waitForFinished";
const char QProcessWaitForStarted[] = "QProcess::waitForStarted";
// Replies with a qint64 count, negative when the write failed.
const char QProcessWrite[] = "QProcess::write";
const char QProcessStart3Arg[] = "QProcess::start3";
const char QProcessSetEnvironment[] = "QProcess::setEnvironment";
const char QProcessEnvironment[] = "QProcess::environment";
// Replies with a QPair of the success flag and the process id.
const char QProcessStartDetached[] = "QProcess::startDetached";

// These name entries of the recorded list, not requests. The emitSignals() of QProcessWrapper
// takes one number after bytesWritten, error and stateChanged, two after finished (exit code, then
// exit status) and none after the others. A new signal with values needs a branch there, or its
// values are taken for names.
const char QProcessSignalBytesWritten[] = "QProcess::bytesWritten";
const char QProcessSignalAboutToClose[] = "QProcess::aboutToClose";
const char QProcessSignalReadChannelFinished[] = "QProcess::readChannelFinished";
const char QProcessSignalError[] = "QProcess::error";
const char QProcessSignalReadyReadStandardOutput[] = "QProcess::readyReadStandardOutput";
const char QProcessSignalReadyReadStandardError[] = "QProcess::readyReadStandardError";
const char QProcessSignalFinished[] = "QProcess::finished";
const char QProcessSignalReadyRead[] = "QProcess::readyRead";
const char QProcessSignalStarted[] = "QProcess::started";
const char QProcessSignalStateChanged[] = "QProcess::stateChanged";

const char QSettingsApplicationName[] = "QSettings::applicationName";
const char QSettingsFileName[] = "QSettings::fileName";
const char QSettingsGroup[] = "QSettings::group";
const char QSettingsOrganizationName[] = "QSettings::organizationName";
const char QSettingsFallbacksEnabled[] = "QSettings::fallbacksEnabled";
const char QSettingsIsWritable[] = "QSettings::isWritable";
const char QSettingsStatus[] = "QSettings::status";
const char QSettingsBeginGroup[] = "QSettings::beginGroup";
const char QSettingsRemove[] = "QSettings::remove";
const char QSettingsBeginReadArray[] = "QSettings::beginReadArray";
const char QSettingsContains[] = "QSettings::contains";
const char QSettingsBeginWriteArray[] = "QSettings::beginWriteArray";
const char QSettingsSetArrayIndex[] = "QSettings::setArrayIndex";
const char QSettingsSetFallbacksEnabled[] = "QSettings::setFallbacksEnabled";
const char QSettingsSetValue[] = "QSettings::setValue";
const char QSettingsValue[] = "QSettings::value";
const char QSettingsChildGroups[] = "QSettings::childGroups";
const char QSettingsAllKeys[] = "QSettings::allKeys";
const char QSettingsChildKeys[] = "QSettings::childKeys";
const char QSettingsClear[] = "QSettings::clear";
const char QSettingsEndArray[] = "QSettings::endArray";
const char QSettingsEndGroup[] = "QSettings::endGroup";
const char QSettingsSync[] = "QSettings::sync";

// Some operations share their last word with the groups above, such as write with QProcess and
// remove with QSettings. Only the prefix tells them apart, so it has to stay in the text.
const char QAbstractFileEngineOpen[] = "QAbstractFileEngine::open";
const char QAbstractFileEngineClose[] = "QAbstractFileEngine::close";
const char QAbstractFileEngineFlush[] = "QAbstractFileEngine::flush";
const char QAbstractFileEngineSyncToDisk[] = "QAbstractFileEngine::syncToDisk";
const char QAbstractFileEngineSize[] = "QAbstractFileEngine::size";
const char QAbstractFileEnginePos[] = "QAbstractFileEngine::pos";
const char QAbstractFileEngineSeek[] = "QAbstractFileEngine::seek";
const char QAbstractFileEngineIsSequential[] = "QAbstractFileEngine::isSequential";
const char QAbstractFileEngineRemove[] = "QAbstractFileEngine::remove";
const char QAbstractFileEngineCopy[] = "QAbstractFileEngine::copy";
const char QAbstractFileEngineRename[] = "QAbstractFileEngine::rename";
const char QAbstractFileEngineRenameOverwrite[] = "QAbstractFileEngine::renameOverwrite";
const char QAbstractFileEngineLink[] = "QAbstractFileEngine::link";
const char QAbstractFileEngineMkdir[] = "QAbstractFileEngine::mkdir";
const char QAbstractFileEngineRmdir[] = "QAbstractFileEngine::rmdir";
const char QAbstractFileEngineSetSize[] = "QAbstractFileEngine::setSize";
const char QAbstractFileEngineCaseSensitive[] = "QAbstractFileEngine::caseSensitive";
const char QAbstractFileEngineIsRelativePath[] = "QAbstractFileEngine::isRelativePath";
const char QAbstractFileEngineEntryList[] = "QAbstractFileEngine::entryList";
const char QAbstractFileEngineFileFlags[] = "QAbstractFileEngine::fileFlags";
const char QAbstractFileEngineSetPermissions[] = "QAbstractFileEngine::setPermissions";
const char QAbstractFileEngineFileName[] = "QAbstractFileEngine::fileName";
const char QAbstractFileEngineOwnerId[] = "QAbstractFileEngine::ownerId";
const char QAbstractFileEngineOwner[] = "QAbstractFileEngine::owner";
const char QAbstractFileEngineFileTime[] = "QAbstractFileEngine::fileTime";
const char QAbstractFileEngineSetFileTime[] = "QAbstractFileEngine::setFileTime";
const char QAbstractFileEngineSetFileName[] = "QAbstractFileEngine::setFileName";
const char QAbstractFileEngineHandle[] = "QAbstractFileEngine::handle";
const char QAbstractFileEngineAtEnd[] = "QAbstractFileEngine::atEnd";
const char QAbstractFileEngineRead[] = "QAbstractFileEngine::read";
const char QAbstractFileEngineReadLine[] = "QAbstractFileEngine::readLine";
const char QAbstractFileEngineWrite[] = "QAbstractFileEngine::write";
const char QAbstractFileEngineError[] = "QAbstractFileEngine::error";
const char QAbstractFileEngineErrorString[] = "QAbstractFileEngine::errorString";
const char QAbstractFileEngineSupportsExtension[] = "QAbstractFileEngine::supportsExtension";
const char QAbstractFileEngineExtension[] = "QAbstractFileEngine::extension";

} // namespace Protocol

enum class PacketState {
    // A length of 0 also ends here: without a separator, command and data both come out empty.
    Complete,
    // Nothing was taken, so the same call can be repeated once more bytes have arrived.
    Incomplete,
    // The bytes stay in the device, so another call with the same limit reports this again. With
    // MaxUnauthorizedPacketLength, 65536 still passes and 65537 is refused.
    BadLength
};

// Takes one packet from the device. Only Complete consumes bytes and fills command and data;
// on BadLength the length field is negative or above maxLength and the caller drops the
// connection.
PacketState receivePacket(QIODevice *device, QByteArray *command, QByteArray *data,
                          qint32 maxLength = Protocol::MaxPacketLength);
// Writes one packet without flushing; stops when the device refuses a write.
void sendPacket(QIODevice *device, const QByteArray &command, const QByteArray &data);

} // namespace Pakwright

#endif // PAKWRIGHT_PROTOCOL_H
