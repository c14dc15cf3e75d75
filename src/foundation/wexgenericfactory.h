#ifndef WEXGENERICFACTORY_H
#define WEXGENERICFACTORY_H

#include <QHash>

#include <functional>

// A registry from a key to creator functions. Creators come in two kinds: plain ones
// (create(key)) and ones that take an argument (create(key, argument)). Registering a key
// again replaces its creator. The caller owns what create() returns.
template <typename Product, typename Key = QString, typename Argument = QString>
class WexGenericFactory
{
public:
    using Creator = std::function<Product *()>;
    using ArgumentCreator = std::function<Product *(const Argument &)>;

    virtual ~WexGenericFactory() = default;

    template <typename T>
    void registerType(const Key &key)
    {
        m_creators.insert(key, [] { return new T(); });
    }

    template <typename T>
    void registerTypeWithArgument(const Key &key)
    {
        m_argumentCreators.insert(key, [](const Argument &argument) { return new T(argument); });
    }

    bool containsProduct(const Key &key) const
    {
        return m_creators.contains(key) || m_argumentCreators.contains(key);
    }

    Product *create(const Key &key) const
    {
        const Creator creator = m_creators.value(key);
        return creator ? creator() : nullptr;
    }

    Product *create(const Key &key, const Argument &argument) const
    {
        const ArgumentCreator creator = m_argumentCreators.value(key);
        return creator ? creator(argument) : nullptr;
    }

protected:
    WexGenericFactory() = default;

private:
    QHash<Key, Creator> m_creators;
    QHash<Key, ArgumentCreator> m_argumentCreators;
};

#endif // WEXGENERICFACTORY_H
