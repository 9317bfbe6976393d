#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>

// Owners for the GLib values that the GLib-based backends (keychain, notifications) hold.
namespace platform::GLibHandles {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};

// A GObject reference, released when the owner goes.
template <typename T>
using Object = std::unique_ptr<T, ObjectUnref>;
using Error = std::unique_ptr<GError, ErrorFree>;
using HashTable = std::unique_ptr<GHashTable, HashTableUnref>;

// Receives a GError from a C call: `call(..., ErrorSlot(error))`.
class ErrorSlot {
public:
    explicit ErrorSlot(Error& owner) : owner_(owner) {}
    ~ErrorSlot() { owner_.reset(raw_); }
    ErrorSlot(const ErrorSlot&) = delete;
    ErrorSlot& operator=(const ErrorSlot&) = delete;
    operator GError**() { return &raw_; }

private:
    Error& owner_;
    GError* raw_ = nullptr;
};

} // namespace platform::GLibHandles
