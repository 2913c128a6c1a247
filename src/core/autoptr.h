// velAutoPtr: the owning pointer of the application's long-lived objects.
// Not copyable; Reset() destroys the held object before taking the new one.
#pragma once

#include <wx/debug.h>

template <typename T> class velAutoPtr {
public:
    velAutoPtr() = default;
    explicit velAutoPtr(T* p) : m_p(p) {}
    ~velAutoPtr() { delete m_p; }

    velAutoPtr(const velAutoPtr&) = delete;
    velAutoPtr& operator=(const velAutoPtr&) = delete;

    void Reset(T* p = nullptr)
    {
        if (p == m_p)
            return;
        delete m_p;
        m_p = p;
    }
    T* Get() const { return m_p; }
    T& operator*() const
    {
        wxASSERT_MSG(m_p != 0, "m_p != 0");
        return *m_p;
    }
    T* operator->() const
    {
        wxASSERT_MSG(m_p != 0, "m_p != 0");
        return m_p;
    }

private:
    T* m_p = nullptr;
};
