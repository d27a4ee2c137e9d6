#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace tarq::workflow::validation {

// The value kept for each text, the first one added winning: the validator
// looks step ids up tens of thousands of times per document, and an
// open-addressed array answers with one probe of one array, where a node-based
// map divides, follows a node and calls an out-of-line hash. Borrows the
// texts, which must outlive it (and stay put). A value for one thread.
template <typename Value>
class TextIndex {
public:
    // Room for `count` texts without growing.
    void reserve(std::size_t count) {
        if (count * 2 > m_slots.size())
            rehash(capacityFor(count));
    }

    // Adds `text` with `value` unless the text is there already: the value
    // kept for it (valid until the next addition), and whether it was added.
    std::pair<const Value*, bool> tryAdd(std::string_view text, Value value) {
        reserve(m_size + 1);
        const auto hash = hashOf(text);
        Slot* slot = probe(text, hash);
        if (slot->hash != 0)
            return {&slot->value, false};
        *slot = Slot{text, hash, std::move(value)};
        ++m_size;
        return {&slot->value, true};
    }

    // The value kept for `text`; null when it was never added.
    const Value* find(std::string_view text) const noexcept {
        if (m_size == 0)
            return nullptr;
        const Slot* slot = const_cast<TextIndex*>(this)->probe(text, hashOf(text));
        return slot->hash != 0 ? &slot->value : nullptr;
    }
    bool contains(std::string_view text) const noexcept { return find(text) != nullptr; }
    std::size_t size() const noexcept { return m_size; }

private:
    struct Slot {
        std::string_view text;
        std::uint64_t hash = 0; // never 0 when used
        Value value{};
    };

    static std::size_t capacityFor(std::size_t count) {
        std::size_t capacity = 16;
        while (capacity < count * 2)
            capacity *= 2;
        return capacity;
    }

    // Eight bytes at a time, each mixed in by a multiply; ids and expressions
    // are short, so the tail matters as much as the body.
    static std::uint64_t hashOf(std::string_view text) noexcept {
        std::uint64_t hash = 0x9E3779B97F4A7C15ull ^ text.size();
        const char* at = text.data();
        std::size_t left = text.size();
        for (; left >= 8; at += 8, left -= 8) {
            std::uint64_t word;
            std::memcpy(&word, at, 8);
            hash = (hash ^ word) * 0xBF58476D1CE4E5B9ull;
            hash ^= hash >> 31;
        }
        std::uint64_t tail = 0;
        for (std::size_t i = 0; i < left; ++i)
            tail |= std::uint64_t(static_cast<unsigned char>(at[i])) << (8 * i);
        hash = (hash ^ tail) * 0x94D049BB133111EBull;
        hash ^= hash >> 29;
        return hash | 1;
    }

    // The slot holding `text`, or the empty one where it would go.
    Slot* probe(std::string_view text, std::uint64_t hash) noexcept {
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = m_slots[i];
            if (slot.hash == 0 || (slot.hash == hash && slot.text == text))
                return &slot;
        }
    }

    void rehash(std::size_t capacity) {
        std::vector<Slot> old(capacity);
        old.swap(m_slots);
        for (auto& slot : old) {
            if (slot.hash != 0)
                *probe(slot.text, slot.hash) = std::move(slot);
        }
    }

    std::vector<Slot> m_slots; // a power of two in size, at most half full
    std::size_t m_size = 0;
};

} // namespace tarq::workflow::validation
