/*
 * Checks a factory that maps a string key to a product type and creates an object of it on
 * request. The tests register types from the small Product hierarchy, call create() with or
 * without an argument, and use kind() to see which type came back. The caller owns what create()
 * returns, so objects are held in unique_ptr.
 */
#include "wexgenericfactory.h"

#include "testsupport.h"

namespace {

struct Product
{
    // Products are deleted through Product pointers, which needs a virtual destructor.
    virtual ~Product() = default;
    virtual QString kind() const = 0;
};

struct Plain : Product
{
    QString kind() const override { return QLatin1String("plain"); }
};

struct Other : Product
{
    QString kind() const override { return QLatin1String("other"); }
};

struct WithArgument : Product
{
    explicit WithArgument(const QString &argument) : argument(argument) {}
    QString kind() const override { return QLatin1String("argument:") + argument; }
    QString argument;
};

// One QString serves as the key, the other as the argument handed to a product's constructor.
class Factory : public WexGenericFactory<Product, QString, QString>
{
};

} // namespace

class tst_WexGenericFactory : public QObject
{
    Q_OBJECT

private slots:
    void createsRegisteredProducts()
    {
        Factory factory;
        factory.registerType<Plain>(QLatin1String("Plain"));
        factory.registerTypeWithArgument<WithArgument>(QLatin1String("Arg"));

        std::unique_ptr<Product> plain(factory.create(QLatin1String("Plain")));
        QVERIFY(plain);
        QCOMPARE(plain->kind(), QLatin1String("plain"));
        std::unique_ptr<Product> second(factory.create(QLatin1String("Plain")));
        // Both objects are alive, so different addresses prove that create() does not hand out a
        // shared instance.
        QVERIFY(second.get() != plain.get());

        std::unique_ptr<Product> withArgument(factory.create(QLatin1String("Arg"), QLatin1String("x")));
        QVERIFY(withArgument);
        QCOMPARE(withArgument->kind(), QLatin1String("argument:x"));
        QVERIFY(factory.containsProduct(QLatin1String("Arg")));
    }

    void answersNullForUnknownKeys()
    {
        Factory factory;
        factory.registerType<Plain>(QLatin1String("Plain"));
        QVERIFY(!factory.create(QLatin1String("plain")));
        QVERIFY(!factory.create(QString()));
        // The key is registered, but without an argument, so asking with one also gives null.
        QVERIFY(!factory.create(QLatin1String("Plain"), QLatin1String("x")));
        QVERIFY(!factory.containsProduct(QLatin1String("Missing")));
    }

    void replacesOnSecondRegistration()
    {
        Factory factory;
        factory.registerType<Plain>(QLatin1String("Key"));
        factory.registerType<Other>(QLatin1String("Key"));
        std::unique_ptr<Product> product(factory.create(QLatin1String("Key")));
        QCOMPARE(product->kind(), QLatin1String("other"));
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_WexGenericFactory)

#include "tst_wexgenericfactory.moc"
