#include "automation/BStr.h"

#include <cstdlib>
#include <new>

#include "automation/MemoryBudget.h"
#include "automation/ScriptError.h"

namespace velka {

size_t BStr::RepBytes(size_t cap) noexcept {
    return offsetof(Rep, data) + (cap + 1) * sizeof(char16_t);
}

BStr::Rep* BStr::Allocate(size_t cap) {
    if (cap > kMaxLength) throw ScriptError(ErrOutOfMemory);
    const size_t bytes = RepBytes(cap);
    MemoryBudget::Charge(MemoryBudget::HeapBytes(bytes));  // before anything changes
    void* mem = std::malloc(bytes);
    if (!mem) {
        MemoryBudget::Credit(MemoryBudget::HeapBytes(bytes));
        throw ScriptError(ErrOutOfMemory);
    }
    Rep* r = static_cast<Rep*>(mem);
    new (&r->refs) std::atomic<uint32_t>(1);
    r->len = 0;
    r->cap = static_cast<uint32_t>(cap);
    r->data[0] = 0;
    return r;
}

void BStr::Free(Rep* r) noexcept {
    MemoryBudget::Credit(MemoryBudget::HeapBytes(RepBytes(r->cap)));
    r->refs.~atomic();
    std::free(r);
}

BStr BStr::Uninitialized(size_t n) {
    BStr s;
    if (n == 0) return s;
    s.rep_ = Allocate(n);
    s.rep_->len = static_cast<uint32_t>(n);
    s.rep_->data[n] = 0;
    return s;
}

void BStr::Assign(std::u16string_view s) {
    if (s.empty()) return;
    rep_ = Allocate(s.size());
    std::memcpy(rep_->data, s.data(), s.size() * sizeof(char16_t));
    rep_->len = static_cast<uint32_t>(s.size());
    rep_->data[s.size()] = 0;
}

void BStr::MakeUnique() {
    if (unique()) return;
    BStr copy(view());
    *this = std::move(copy);
}

void BStr::Append(std::u16string_view s) {
    if (s.empty()) return;
    size_t len = size();
    size_t need = len + s.size();
    if (need > kMaxLength) throw ScriptError(ErrOutOfMemory);
    if (rep_ && unique() && need <= rep_->cap) {
        // s may point into our own buffer; memmove keeps that safe.
        std::memmove(rep_->data + len, s.data(), s.size() * sizeof(char16_t));
    } else {
        size_t cap = need;
        if (len > 0) cap = std::max(need, std::min(kMaxLength, len * 2));
        Rep* r = Allocate(cap);
        if (len) std::memcpy(r->data, rep_->data, len * sizeof(char16_t));
        std::memcpy(r->data + len, s.data(), s.size() * sizeof(char16_t));
        Drop();
        rep_ = r;
    }
    rep_->len = static_cast<uint32_t>(need);
    rep_->data[need] = 0;
}

}  // namespace velka
