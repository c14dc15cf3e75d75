/*
 * Declares the seven built-in operations, which share one protocol: backup() first, then
 * performOperation(), and undoOperation() to reverse it. Copy, Move and Delete have a destructor
 * and their own toXml(), because their backups last only as long as the object. The other four
 * rely on the stored form of the base class and can be undone by a later run.
 */
#ifndef WEXUPDATER_UPDATEOPERATIONS_H
#define WEXUPDATER_UPDATEOPERATIONS_H

#include "wexupdaterupdateoperation.h"

namespace WexUpdater {

// Complete only in the source file, so the destructors of the two owning classes must be defined
// there: unique_ptr cannot delete an incomplete type.
class MoveOperationPrivate;
class DeleteOperationPrivate;

class CopyOperation : public UpdateOperation
{
public:
    CopyOperation();
    ~CopyOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    CopyOperation *clone() const override;
    QDomDocument toXml() const override;

    QString sourcePath() const;
    // The file actually written, which lies inside the second argument if that is a folder.
    QString destinationPath() const;
};

class MoveOperation : public UpdateOperation
{
public:
    MoveOperation();
    ~MoveOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    MoveOperation *clone() const override;
    QDomDocument toXml() const override;

private:
    // Separate from the private d of the base class, and not part of the stored XML.
    std::unique_ptr<MoveOperationPrivate> d;
};

class DeleteOperation : public UpdateOperation
{
public:
    DeleteOperation();
    ~DeleteOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    DeleteOperation *clone() const override;
    QDomDocument toXml() const override;

private:
    std::unique_ptr<DeleteOperationPrivate> d;
};

class MkdirOperation : public UpdateOperation
{
public:
    MkdirOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    MkdirOperation *clone() const override;
};

// Removes a single empty folder and, unlike MkdirOperation on undo, never its contents.
class RmdirOperation : public UpdateOperation
{
public:
    RmdirOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    RmdirOperation *clone() const override;
};

class AppendFileOperation : public UpdateOperation
{
public:
    AppendFileOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    AppendFileOperation *clone() const override;
};

class PrependFileOperation : public UpdateOperation
{
public:
    PrependFileOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    PrependFileOperation *clone() const override;
};

} // namespace WexUpdater

#endif // WEXUPDATER_UPDATEOPERATIONS_H
