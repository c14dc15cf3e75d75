#ifndef PAKWRIGHT_BINARYFORMATENGINE_H
#define PAKWRIGHT_BINARYFORMATENGINE_H

#include "binaryformat.h"

#include <QtCore/private/qabstractfileengine_p.h>

#include <memory>

namespace Pakwright {

class BinaryFormatEnginePrivate;

// Serves installer://<collection>/<resource> names over the registered resource collections.
class BinaryFormatEngine : public QAbstractFileEngine
{
public:
    BinaryFormatEngine(const QHash<QByteArray, ResourceCollection> &collections,
                       const QString &fileName);
    ~BinaryFormatEngine() override;

    bool open(QIODevice::OpenMode mode) override;
    bool close() override;
    qint64 size() const override;
    qint64 pos() const override;
    bool seek(qint64 pos) override;
    bool copy(const QString &newName) override;
    QStringList entryList(QDir::Filters filters, const QStringList &filterNames) const override;
    FileFlags fileFlags(FileFlags type = FileInfoAll) const override;
    QString fileName(FileName file = DefaultName) const override;
    void setFileName(const QString &fileName) override;
    Iterator *beginEntryList(QDir::Filters filters, const QStringList &filterNames) override;
    qint64 read(char *data, qint64 maxlen) override;

    // Splits an installer:// name into its collection and resource names (UTF-8); the
    // scheme's handler names its registrations the same way.
    static void splitName(const QString &fileName, QByteArray *collection, QByteArray *resource);

private:
    std::unique_ptr<BinaryFormatEnginePrivate> d;
};

} // namespace Pakwright

#endif // PAKWRIGHT_BINARYFORMATENGINE_H
