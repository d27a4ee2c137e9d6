#pragma once

// The messages between the private browser and its helper process: each a
// frame of named text fields (a 32-bit count, then per field a 32-bit key
// length, the key, a 32-bit value length and the value; lengths in host byte
// order, both ends are one machine). Values are bytes: numbers as decimal
// text, booleans as "1" or "0", a PNG as it is. Header-only and free of the
// rest of the system, so the helper links nothing of ours.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <sys/socket.h>
#include <unistd.h>

namespace tarq::browser::wire {

using Message = std::map<std::string, std::string>;

inline std::string encode(const Message& message) {
    std::string out;
    const auto put = [&](std::string_view bytes) {
        const auto size = static_cast<std::uint32_t>(bytes.size());
        out.append(reinterpret_cast<const char*>(&size), sizeof size);
        out.append(bytes);
    };
    const auto count = static_cast<std::uint32_t>(message.size());
    std::string frame;
    out.append(reinterpret_cast<const char*>(&count), sizeof count);
    for (const auto& [key, value] : message) {
        put(key);
        put(value);
    }
    const auto total = static_cast<std::uint32_t>(out.size());
    frame.append(reinterpret_cast<const char*>(&total), sizeof total);
    frame += out;
    return frame;
}

// Takes one whole frame off the front of `buffer`; none until one is complete.
// A malformed frame gives an empty message.
inline std::optional<Message> take(std::string& buffer) {
    std::uint32_t total = 0;
    if (buffer.size() < sizeof total)
        return std::nullopt;
    std::memcpy(&total, buffer.data(), sizeof total);
    if (buffer.size() < sizeof total + total)
        return std::nullopt;
    std::string_view frame(buffer.data() + sizeof total, total);
    Message message;
    const auto get = [&](std::string& into) {
        std::uint32_t size = 0;
        if (frame.size() < sizeof size)
            return false;
        std::memcpy(&size, frame.data(), sizeof size);
        frame.remove_prefix(sizeof size);
        if (frame.size() < size)
            return false;
        into.assign(frame.substr(0, size));
        frame.remove_prefix(size);
        return true;
    };
    std::string key, value;
    std::uint32_t count = 0;
    if (frame.size() >= sizeof count) {
        std::memcpy(&count, frame.data(), sizeof count);
        frame.remove_prefix(sizeof count);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!get(key) || !get(value)) {
                message.clear();
                break;
            }
            message[key] = value;
        }
    }
    buffer.erase(0, sizeof total + total);
    return message;
}

// Writes the whole frame; false once the peer is gone.
inline bool send(int socket, const Message& message) {
    const auto frame = encode(message);
    std::size_t sent = 0;
    while (sent < frame.size()) {
        const auto n = ::send(socket, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

inline std::string field(const Message& message, const std::string& key) {
    const auto found = message.find(key);
    return found == message.end() ? std::string() : found->second;
}

} // namespace tarq::browser::wire
