/*
 * Declares the handler through which Qt opens names served from registered resource collections.
 * Code reaches it through instance() and registers collections or single files, and Qt calls
 * create() when it resolves a file name.
 */
#ifndef PAKWRIGHT_BINARYFORMATENGINEHANDLER_H
#define PAKWRIGHT_BINARYFORMATENGINEHANDLER_H

#include "binaryformat.h"

#include <QtCore/private/qabstractfileengine_p.h>

#include <memory>

namespace Pakwright {

class BinaryFormatEngineHandlerPrivate;

// The process-wide handler of installer:// names; installed on first use until exit.
class BinaryFormatEngineHandler : public QAbstractFileEngineHandler
{
public:
    static BinaryFormatEngineHandler *instance();
    ~BinaryFormatEngineHandler() override;

    QAbstractFileEngine *create(const QString &fileName) const override;

    void registerResources(const QList<ResourceCollection> &collections);
    void registerResource(const QString &fileName, const QString &resourcePath);
    void clear();

private:
    // Private, so that instance() is the way to get a handler and just one is installed.
    BinaryFormatEngineHandler();
    Q_DISABLE_COPY(BinaryFormatEngineHandler)

    std::unique_ptr<BinaryFormatEngineHandlerPrivate> d;
};

} // namespace Pakwright

#endif // PAKWRIGHT_BINARYFORMATENGINEHANDLER_H
