#pragma once
// "Scripting.Dictionary": keys in order of addition, text or binary compare, and a lock
// per instance so Application and shared sessions may use one from several threads.
//
// Keys may be strings, numbers (all numeric kinds, Boolean and Date compare by value, so 1
// and 1.0 are one key), objects (by identity), Empty or Null. Arrays cannot be keys.
// The lock is never held while a value is released, so a Class_Terminate that runs when an
// item goes away may use the same dictionary again.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "automation/Dispatch.h"
#include "automation/MemoryBudget.h"

namespace velka {

class Dictionary final : public TableDispatch {
public:
    enum : int32_t { kBinaryCompare = 0, kTextCompare = 1, kDatabaseCompare = 2 };

    Dictionary();
    ~Dictionary() override;

    // --- C++ interface for the host objects (thread-safe, no insertion on reads) ---
    bool Get(const Value& key, Value& out) const;
    bool Get(std::u16string_view key, Value& out) const;
    bool Get(const char16_t* key, Value& out) const { return Get(std::u16string_view(key), out); }
    bool Get(const std::u16string& key, Value& out) const {
        return Get(std::u16string_view(key), out);
    }
    // Adds the pair at the end or replaces the item of an equal key (which keeps its place
    // and spelling).
    void Set(const Value& key, Value item);
    void Set(std::u16string_view key, Value item);
    void Set(const char16_t* key, Value item) { Set(std::u16string_view(key), std::move(item)); }
    void Set(const std::u16string& key, Value item) {
        Set(std::u16string_view(key), std::move(item));
    }
    // Adds at the end; false (and nothing changed) when an equal key exists.
    bool TryAdd(const Value& key, Value item);
    // As the script's Add: ScriptError 457 when an equal key exists.
    void Add(const Value& key, Value item);
    bool Exists(const Value& key) const;
    bool Exists(std::u16string_view key) const;
    bool Exists(const char16_t* key) const { return Exists(std::u16string_view(key)); }
    bool Exists(const std::u16string& key) const { return Exists(std::u16string_view(key)); }
    bool Remove(const Value& key);
    void RemoveAll();
    size_t Count() const;
    std::vector<Value> KeysSnapshot() const;
    std::vector<Value> ItemsSnapshot() const;
    std::vector<std::pair<Value, Value>> Snapshot() const;
    // The i-th entry in order of addition (0-based); Empty when out of range.
    Value KeyAt(size_t i) const;
    Value ItemAt(size_t i) const;
    int32_t CompareMode() const;
    // ScriptError 5 when the dictionary is not empty or the mode is negative.
    void SetCompareMode(int32_t mode);

    std::u16string TypeName() const override { return u"Dictionary"; }

protected:
    std::span<const MemberInfo> Members() const override;
    void InvokeMember(DispId id, uint8_t kind, std::span<Value> args, Value& result) override;

private:
    struct Impl;
    MemoryHold hold_;  // the object itself; entries are charged as they come and go
    Impl* impl_;
    mutable std::mutex mu_;
};

Ref<Dictionary> NewDictionary();

// The dictionary behind a dispatch reference, or null when it is some other object.
Dictionary* AsDictionary(IDispatch* obj) noexcept;

}  // namespace velka
