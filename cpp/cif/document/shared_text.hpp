#pragma once
// An immutable, reference-counted text: the length and the bytes, counted
// either alone (one allocation holding the count, the length and the bytes)
// or together with the other texts of a `TextArena` block, which is freed
// with the last of its texts. Copies share the bytes; the count is atomic, so
// copies may be made and dropped on any thread. One pointer wide, which keeps
// a typed CIF value at 16 bytes.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace korvalin::cif {

class SharedText {
public:
    // The empty text (no allocation).
    SharedText() noexcept = default;
    // A new text holding a copy of `text`.
    explicit SharedText(std::string_view text);

    SharedText(const SharedText& other) noexcept : rep_(other.rep_) { retain(); }
    SharedText(SharedText&& other) noexcept : rep_(std::exchange(other.rep_, nullptr)) {}
    SharedText& operator=(const SharedText& other) noexcept {
        SharedText copy(other);
        std::swap(rep_, copy.rep_);
        return *this;
    }
    SharedText& operator=(SharedText&& other) noexcept {
        SharedText moved(std::move(other));
        std::swap(rep_, moved.rep_);
        return *this;
    }
    // A moved-from or empty text holds nothing: dropping it is a test.
    ~SharedText() {
        if (rep_ != nullptr) release();
    }

    // A copy made by the one thread that holds every copy of this text (a
    // parse filling the document it builds): the count is raised without a
    // locked instruction. Never for a text that another thread may hold.
    SharedText unshared_copy() const noexcept {
        SharedText copy;
        if (rep_) {
            rep_->refs->store(rep_->refs->load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            copy.rep_ = rep_;
        }
        return copy;
    }

    std::string_view view() const noexcept { return rep_ ? std::string_view(bytes(), rep_->size) : std::string_view{}; }
    operator std::string_view() const noexcept { return view(); }  // NOLINT: a text is its view
    const char* data() const noexcept { return view().data(); }
    std::size_t size() const noexcept { return rep_ ? rep_->size : 0; }
    bool empty() const noexcept { return size() == 0; }
    // True when both hold the same stored bytes (not merely equal texts).
    bool shares_storage_with(const SharedText& other) const noexcept { return rep_ == other.rep_; }

    friend bool operator==(const SharedText& a, const SharedText& b) noexcept { return a.view() == b.view(); }

private:
    friend class TextArena;

    // The count lies at the start of the allocation that holds the text: its
    // own, or its arena block's.
    struct Rep {
        std::atomic<std::uint64_t>* refs;
        std::size_t size;
    };

    const char* bytes() const noexcept { return reinterpret_cast<const char*>(rep_ + 1); }
    void retain() const noexcept {
        if (rep_) rep_->refs->fetch_add(1, std::memory_order_relaxed);
    }
    void release() noexcept;

    Rep* rep_ = nullptr;
};

// Makes texts in shared blocks, so that the many short texts of one parse
// cost a few allocations. A block lives while the arena or any of its texts
// does; a long text gets an allocation of its own.
class TextArena {
public:
    TextArena() noexcept = default;
    TextArena(const TextArena&) = delete;
    TextArena& operator=(const TextArena&) = delete;
    TextArena(TextArena&& other) noexcept
        : block_(std::exchange(other.block_, nullptr)),
          used_(std::exchange(other.used_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    TextArena& operator=(TextArena&& other) noexcept {
        TextArena moved(std::move(other));
        std::swap(block_, moved.block_);
        std::swap(used_, moved.used_);
        std::swap(capacity_, moved.capacity_);
        return *this;
    }
    ~TextArena() { drop_block(); }

    // A new text holding a copy of `text` (the empty text for an empty one).
    SharedText make(std::string_view text);

private:
    void drop_block() noexcept;

    char* block_ = nullptr;  // starts with the block's count
    std::size_t used_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace korvalin::cif
