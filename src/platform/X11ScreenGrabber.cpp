#include "platform/X11ScreenGrabber.h"

#include "platform/X11Desktop.h"

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tarq::platform {

namespace {

template <class T> struct FreeReply {
    void operator()(T* reply) const { std::free(reply); }
};
template <class T> using Reply = std::unique_ptr<T, FreeReply<T>>;

struct Channel {
    int shift = 0;
    int bits = 8;
    std::uint32_t mask = 0;
    std::uint8_t read(std::uint32_t pixel) const {
        const std::uint32_t value = (pixel & mask) >> shift;
        if (bits >= 8)
            return static_cast<std::uint8_t>(value >> (bits - 8));
        return static_cast<std::uint8_t>((value * 255) / ((1u << bits) - 1));
    }
};

Channel channel(std::uint32_t mask) {
    if (mask == 0)
        return {};
    return {std::countr_zero(mask), std::popcount(mask), mask};
}

} // namespace

struct X11ScreenGrabber::Connection {
    std::mutex mutex; // serialises requests
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    std::uint8_t depth = 0;
    std::uint8_t bitsPerPixel = 32;
    Channel red, green, blue;
    bool sharedMemory = false;

    ~Connection() {
        if (connection)
            xcb_disconnect(connection);
    }
    void check() const {
        if (xcb_connection_has_error(connection))
            throw X11Error("The X11 display was lost.");
    }
};

std::unique_ptr<X11ScreenGrabber> X11ScreenGrabber::open(const std::string& display) {
    auto connection = std::make_unique<Connection>();
    connection->connection = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
    if (!connection->connection || xcb_connection_has_error(connection->connection))
        return nullptr;
    const xcb_setup_t* setup = xcb_get_setup(connection->connection);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    if (!screen)
        return nullptr;
    connection->root = screen->root;
    connection->depth = screen->root_depth;
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem;
         xcb_format_next(&formats)) {
        if (formats.data->depth == screen->root_depth)
            connection->bitsPerPixel = formats.data->bits_per_pixel;
    }
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem;
         xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
             xcb_visualtype_next(&visuals)) {
            if (visuals.data->visual_id != screen->root_visual)
                continue;
            connection->red = channel(visuals.data->red_mask);
            connection->green = channel(visuals.data->green_mask);
            connection->blue = channel(visuals.data->blue_mask);
        }
    }
    if (connection->bitsPerPixel != 32 && connection->bitsPerPixel != 24 &&
        connection->bitsPerPixel != 16)
        return nullptr;
    Reply<xcb_shm_query_version_reply_t> shm(xcb_shm_query_version_reply(
        connection->connection, xcb_shm_query_version(connection->connection), nullptr));
    connection->sharedMemory = shm != nullptr;
    return std::unique_ptr<X11ScreenGrabber>(new X11ScreenGrabber(std::move(connection)));
}

X11ScreenGrabber::X11ScreenGrabber(std::unique_ptr<Connection> connection)
    : m_connection(std::move(connection)) {}
X11ScreenGrabber::~X11ScreenGrabber() = default;

bool X11ScreenGrabber::usesSharedMemory() const { return m_connection->sharedMemory; }

std::array<std::uint32_t, 4> X11ScreenGrabber::frameExtents(std::uint32_t window) {
    Connection& c = *m_connection;
    std::lock_guard lock(c.mutex);
    c.check();
    static constexpr char name[] = "_NET_FRAME_EXTENTS";
    Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        c.connection, xcb_intern_atom(c.connection, 1, sizeof name - 1, name), nullptr));
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return {};
    Reply<xcb_get_property_reply_t> property(xcb_get_property_reply(
        c.connection,
        xcb_get_property(c.connection, 0, window, atom->atom, XCB_ATOM_CARDINAL, 0, 4), nullptr));
    if (!property || property->format != 32 || xcb_get_property_value_length(property.get()) < 16)
        return {};
    std::array<std::uint32_t, 4> extents{};
    std::memcpy(extents.data(), xcb_get_property_value(property.get()), 16);
    return extents;
}

RGBAImage X11ScreenGrabber::grabRoot() {
    Connection& c = *m_connection;
    std::lock_guard lock(c.mutex);
    c.check();
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c.connection, xcb_get_geometry(c.connection, c.root), nullptr));
    if (!geometry)
        throw X11Error("The X11 server did not describe the root window.");
    const std::uint16_t width = geometry->width, height = geometry->height;
    const std::size_t bytesPerPixel = c.bitsPerPixel / 8;
    const std::size_t size = std::size_t{width} * height * bytesPerPixel;

    RGBAImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    const auto convert = [&](const std::uint8_t* data, std::size_t stride) {
        for (std::uint16_t y = 0; y < height; ++y) {
            const std::uint8_t* row = data + y * stride;
            std::uint8_t* out = image.at(0, y);
            for (std::uint16_t x = 0; x < width; ++x, row += bytesPerPixel, out += 4) {
                std::uint32_t pixel = 0;
                std::memcpy(&pixel, row, bytesPerPixel); // the server's order is little-endian here
                out[0] = c.red.read(pixel);
                out[1] = c.green.read(pixel);
                out[2] = c.blue.read(pixel);
                out[3] = 255;
            }
        }
    };

    if (c.sharedMemory) {
        const int id = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id >= 0) {
            void* address = ::shmat(id, nullptr, 0);
            // Removed now; the kernel frees it once both sides have detached.
            ::shmctl(id, IPC_RMID, nullptr);
            if (address != reinterpret_cast<void*>(-1)) {
                const xcb_shm_seg_t segment = xcb_generate_id(c.connection);
                xcb_shm_attach(c.connection, segment, static_cast<std::uint32_t>(id), 0);
                Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
                    c.connection,
                    xcb_shm_get_image(c.connection, c.root, 0, 0, width, height, ~0u,
                                      XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0),
                    nullptr));
                xcb_shm_detach(c.connection, segment);
                xcb_flush(c.connection);
                if (reply)
                    convert(static_cast<const std::uint8_t*>(address), width * bytesPerPixel);
                ::shmdt(address);
                if (reply)
                    return image;
            }
        }
        // The server may not share memory with us (another host, a container).
        c.sharedMemory = false;
    }
    Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        c.connection,
        xcb_get_image(c.connection, XCB_IMAGE_FORMAT_Z_PIXMAP, c.root, 0, 0, width, height, ~0u),
        nullptr));
    c.check();
    if (!reply)
        throw X11Error("The X11 server refused to read the screen.");
    const int length = xcb_get_image_data_length(reply.get());
    if (static_cast<std::size_t>(length) < size)
        throw X11Error("The X11 server sent a short screen image.");
    convert(xcb_get_image_data(reply.get()), length / height);
    return image;
}

} // namespace tarq::platform
