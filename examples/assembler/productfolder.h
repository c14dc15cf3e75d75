#ifndef PAKWRIGHT_PRODUCTFOLDER_H
#define PAKWRIGHT_PRODUCTFOLDER_H

#include "assembler.h"

#include <QString>

// A product as a vendor keeps it in a folder:
//   config/config.xml and the files beside it (control script, pictures)
//   packages/<name>/meta/package.xml   root "Package", children as in Updates.xml
//   packages/<name>/meta/...           the package's meta files (scripts, licences, forms)
//   packages/<name>/data/              what its archive data.7z holds
namespace Assembler {

struct Product
{
    // The installer configuration files, by path below ":/metadata/installer-config".
    QMap<QString, QByteArray> configFiles;
    QList<Package> packages;
    // Children of Updates.xml's root: any application, checksums on.
    QByteArray updatesRoot;
};

// Reads the product folder. Returns an empty text on success, else what failed.
QString readProduct(const QString &folder, Product *product);

// Points the first Repository of config.xml's RemoteRepositories at url.
QString setDefaultRepository(Product *product, const QString &url);

// The installer image of the product: online, or with its packages carried inside and marked
// offline-only.
Image installerImage(const Product &product, bool offline);

} // namespace Assembler

#endif // PAKWRIGHT_PRODUCTFOLDER_H
