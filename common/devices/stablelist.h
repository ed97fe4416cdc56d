#pragma once

// A list of values that stay where they are: the device list hands out
// pointers to its groups and devices (the current selection, the dialogs),
// and an append must not move them as a vector's growth would. Copies are
// deep, as with a vector of values. Each element has its own allocation, so
// that a removed one is freed at once even while a weak pointer watches it.

#include <QtGlobal>

#include <cstddef>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

template <typename T>
class StableList
{
    using Slots = std::vector<std::shared_ptr<T>>;

    template <typename Value, typename Base>
    class Iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::remove_const_t<Value>;
        using difference_type = std::ptrdiff_t;
        using pointer = Value *;
        using reference = Value &;

        Iterator() = default;
        explicit Iterator(Base it)
            : m_it(it)
        {
        }
        reference operator*() const { return **m_it; }
        pointer operator->() const { return m_it->get(); }
        Iterator &operator++()
        {
            ++m_it;
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator old = *this;
            ++m_it;
            return old;
        }
        bool operator==(const Iterator &other) const { return m_it == other.m_it; }

    private:
        Base m_it {};
    };

public:
    using value_type = T;
    using iterator = Iterator<T, typename Slots::iterator>;
    using const_iterator = Iterator<const T, typename Slots::const_iterator>;

    StableList() = default;
    ~StableList() = default;
    StableList(const StableList &other) { copyFrom(other); }
    StableList(StableList &&) noexcept = default;
    StableList &operator=(const StableList &other)
    {
        if (this != &other) {
            Slots old;
            old.swap(m_slots);
            copyFrom(other);
        }
        return *this;
    }
    StableList &operator=(StableList &&) noexcept = default;

    qsizetype size() const { return qsizetype(m_slots.size()); }
    qsizetype count() const { return size(); }
    bool isEmpty() const { return m_slots.empty(); }
    bool empty() const { return m_slots.empty(); }

    T &operator[](qsizetype i) { return *m_slots[size_t(i)]; }
    const T &operator[](qsizetype i) const { return *m_slots[size_t(i)]; }
    const T &at(qsizetype i) const { return *m_slots[size_t(i)]; }
    T &first() { return *m_slots.front(); }
    const T &first() const { return *m_slots.front(); }
    T &last() { return *m_slots.back(); }
    const T &last() const { return *m_slots.back(); }

    void append(const T &value) { m_slots.push_back(std::shared_ptr<T>(new T(value))); }
    void append(T &&value) { m_slots.push_back(std::shared_ptr<T>(new T(std::move(value)))); }
    void push_back(const T &value) { append(value); }
    void push_back(T &&value) { append(std::move(value)); }
    // Only the removed element goes; the others stay where they are.
    void remove(qsizetype i) { m_slots.erase(m_slots.begin() + std::ptrdiff_t(i)); }
    void removeAt(qsizetype i) { remove(i); }
    void clear() { m_slots.clear(); }

    // The owner of an element of this list, to watch it with a weak pointer;
    // null for anything else.
    std::shared_ptr<T> share(const T *element) const
    {
        for (const std::shared_ptr<T> &slot : m_slots) {
            if (slot.get() == element)
                return slot;
        }
        return nullptr;
    }

    iterator begin() { return iterator(m_slots.begin()); }
    iterator end() { return iterator(m_slots.end()); }
    const_iterator begin() const { return const_iterator(m_slots.begin()); }
    const_iterator end() const { return const_iterator(m_slots.end()); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

private:
    void copyFrom(const StableList &other)
    {
        m_slots.reserve(other.m_slots.size());
        for (const std::shared_ptr<T> &slot : other.m_slots)
            m_slots.push_back(std::shared_ptr<T>(new T(*slot)));
    }

    Slots m_slots;
};
