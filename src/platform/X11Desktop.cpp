#include "platform/X11Desktop.h"

#include "platform/DesktopSessionProbes.h"

#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_icccm.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace tarq::platform {

namespace {

template <class Reply> struct FreeReply {
    void operator()(Reply* reply) const { std::free(reply); }
};
template <class Reply> using ReplyPtr = std::unique_ptr<Reply, FreeReply<Reply>>;

} // namespace

struct X11Desktop::Connection {
    std::mutex mutex; // serialises requests and the atom-name cache
    xcb_connection_t* connection = nullptr;
    xcb_ewmh_connection_t ewmh{};
    xcb_window_t root = 0;
    xcb_atom_t wmProtocols = 0;
    xcb_atom_t wmDelete = 0;
    std::map<xcb_atom_t, std::string> atomNames;

    bool ewmhReady = false;

    ~Connection() {
        // One round trip first, as XCloseDisplay does: a server still busy
        // when the connection closes drops the requests it has not read yet
        // (a raise, a focus, a close), so they must be read before it goes.
        if (!xcb_connection_has_error(connection))
            std::free(
                xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        if (ewmhReady)
            xcb_ewmh_connection_wipe(&ewmh);
        xcb_disconnect(connection);
    }

    void check() const {
        if (xcb_connection_has_error(connection))
            throw X11Error("The X11 display was lost.");
    }

    xcb_atom_t intern(const char* name) {
        ReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    const std::string& atomName(xcb_atom_t atom) {
        auto found = atomNames.find(atom);
        if (found != atomNames.end())
            return found->second;
        ReplyPtr<xcb_get_atom_name_reply_t> reply(
            xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, atom), nullptr));
        std::string name = reply ? std::string(xcb_get_atom_name_name(reply.get()),
                                               xcb_get_atom_name_name_length(reply.get()))
                                 : std::string();
        return atomNames.emplace(atom, std::move(name)).first->second;
    }

    std::vector<std::string> atomList(xcb_get_property_cookie_t cookie) {
        xcb_ewmh_get_atoms_reply_t atoms;
        std::vector<std::string> names;
        if (!xcb_ewmh_get_atoms_reply(&ewmh, cookie, &atoms, nullptr))
            return names;
        for (std::uint32_t index = 0; index < atoms.atoms_len; ++index)
            names.push_back(atomName(atoms.atoms[index]));
        xcb_ewmh_get_atoms_reply_wipe(&atoms);
        return names;
    }

    std::optional<pid_t> clientPid(xcb_window_t window) {
        xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        ReplyPtr<xcb_res_query_client_ids_reply_t> reply(xcb_res_query_client_ids_reply(
            connection, xcb_res_query_client_ids(connection, 1, &spec), nullptr));
        if (reply) {
            auto ids = xcb_res_query_client_ids_ids_iterator(reply.get());
            for (; ids.rem; xcb_res_client_id_value_next(&ids)) {
                if ((ids.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
                    xcb_res_client_id_value_value_length(ids.data) == 1)
                    return static_cast<pid_t>(*xcb_res_client_id_value_value(ids.data));
            }
        }
        std::uint32_t pid = 0;
        if (xcb_ewmh_get_wm_pid_reply(&ewmh, xcb_ewmh_get_wm_pid(&ewmh, window), &pid, nullptr))
            return static_cast<pid_t>(pid);
        return std::nullopt;
    }

    X11Window describe(xcb_window_t id) {
        X11Window window{id};
        window.pid = clientPid(id);
        // Read by hand: libxcb-icccm's reader runs past an empty WM_CLASS.
        ReplyPtr<xcb_get_property_reply_t> wmClass(xcb_get_property_reply(
            connection,
            xcb_get_property(connection, 0, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 2048),
            nullptr));
        if (wmClass && wmClass->format == 8) {
            const std::string value(static_cast<const char*>(xcb_get_property_value(wmClass.get())),
                                    xcb_get_property_value_length(wmClass.get()));
            const auto split = value.find('\0');
            window.instanceName = value.substr(0, split);
            if (split != std::string::npos)
                window.className = value.substr(split + 1, value.find('\0', split + 1) - split - 1);
        }
        xcb_ewmh_get_utf8_strings_reply_t name;
        if (xcb_ewmh_get_wm_name_reply(&ewmh, xcb_ewmh_get_wm_name(&ewmh, id), &name, nullptr)) {
            window.title.assign(name.strings, name.strings_len);
            xcb_ewmh_get_utf8_strings_reply_wipe(&name);
        } else {
            xcb_icccm_get_text_property_reply_t legacy;
            if (xcb_icccm_get_wm_name_reply(connection, xcb_icccm_get_wm_name(connection, id),
                                            &legacy, nullptr)) {
                window.title.assign(legacy.name, legacy.name_len);
                xcb_icccm_get_text_property_reply_wipe(&legacy);
            }
        }
        ReplyPtr<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr));
        ReplyPtr<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
            connection, xcb_translate_coordinates(connection, id, root, 0, 0), nullptr));
        if (geometry && origin)
            window.frame = {double(origin->dst_x), double(origin->dst_y), double(geometry->width),
                            double(geometry->height)};
        ReplyPtr<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, id), nullptr));
        window.viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        window.types = atomList(xcb_ewmh_get_wm_window_type(&ewmh, id));
        window.states = atomList(xcb_ewmh_get_wm_state(&ewmh, id));
        return window;
    }

    bool managed() {
        xcb_window_t check = XCB_WINDOW_NONE;
        return xcb_ewmh_get_supporting_wm_check_reply(
                   &ewmh, xcb_ewmh_get_supporting_wm_check(&ewmh, root), &check, nullptr) &&
               check != XCB_WINDOW_NONE;
    }

    bool supports(xcb_atom_t atom) {
        xcb_ewmh_get_atoms_reply_t supported;
        if (!xcb_ewmh_get_supported_reply(&ewmh, xcb_ewmh_get_supported(&ewmh, 0), &supported,
                                          nullptr))
            return false;
        bool found = false;
        for (std::uint32_t index = 0; index < supported.atoms_len; ++index)
            found = found || supported.atoms[index] == atom;
        xcb_ewmh_get_atoms_reply_wipe(&supported);
        return found;
    }
};

std::unique_ptr<X11Desktop> X11Desktop::open() {
    if (!isX11Session())
        return nullptr;
    return open(std::getenv("DISPLAY"));
}

std::unique_ptr<X11Desktop> X11Desktop::open(const std::string& display) {
    auto connection = std::make_unique<Connection>();
    int screenNumber = 0;
    connection->connection = xcb_connect(display.c_str(), &screenNumber);
    if (xcb_connection_has_error(connection->connection))
        return nullptr;
    auto* cookies = xcb_ewmh_init_atoms(connection->connection, &connection->ewmh);
    connection->ewmhReady = xcb_ewmh_init_atoms_replies(&connection->ewmh, cookies, nullptr);
    if (!connection->ewmhReady)
        return nullptr;
    connection->root = connection->ewmh.screens[screenNumber]->root;
    connection->wmProtocols = connection->intern("WM_PROTOCOLS");
    connection->wmDelete = connection->intern("WM_DELETE_WINDOW");
    return std::unique_ptr<X11Desktop>(new X11Desktop(std::move(connection)));
}

X11Desktop::X11Desktop(std::unique_ptr<Connection> connection)
    : m_connection(std::move(connection)) {}

X11Desktop::~X11Desktop() = default;

std::vector<X11Window> X11Desktop::windows() {
    Connection& c = *m_connection;
    std::lock_guard lock(c.mutex);
    c.check();
    std::vector<xcb_window_t> ids;
    xcb_ewmh_get_windows_reply_t list;
    if (xcb_ewmh_get_client_list_stacking_reply(&c.ewmh, xcb_ewmh_get_client_list_stacking(&c.ewmh, 0),
                                                &list, nullptr)) {
        ids.assign(list.windows, list.windows + list.windows_len);
        xcb_ewmh_get_windows_reply_wipe(&list);
    } else {
        ReplyPtr<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(c.connection, xcb_query_tree(c.connection, c.root), nullptr));
        if (tree) {
            const xcb_window_t* children = xcb_query_tree_children(tree.get());
            ids.assign(children, children + xcb_query_tree_children_length(tree.get()));
        }
    }
    std::vector<X11Window> windows;
    for (auto id = ids.rbegin(); id != ids.rend(); ++id)
        windows.push_back(c.describe(*id));
    c.check();
    return windows;
}

std::optional<pid_t> X11Desktop::focusedWindowOwner() {
    Connection& c = *m_connection;
    std::lock_guard lock(c.mutex);
    c.check();
    ReplyPtr<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(c.connection, xcb_get_input_focus(c.connection), nullptr));
    c.check();
    if (!focus || focus->focus == XCB_INPUT_FOCUS_NONE ||
        focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT)
        return std::nullopt;
    return c.clientPid(focus->focus);
}

std::optional<std::uint32_t> X11Desktop::activeWindow() {
    Connection& c = *m_connection;
    std::lock_guard lock(c.mutex);
    c.check();
    xcb_window_t active = XCB_WINDOW_NONE;
    if (!xcb_ewmh_get_active_window_reply(&c.ewmh, xcb_ewmh_get_active_window(&c.ewmh, 0), &active,
                                          nullptr) ||
        active == XCB_WINDOW_NONE) {
        c.check();
        return std::nullopt;
    }
    return active;
}

std::vector<X11Monitor> X11Desktop::monitors() {
    Connection& c = *m_connection;
    std::lock_guard lock(c.mutex);
    c.check();
    std::vector<X11Monitor> monitors;
    ReplyPtr<xcb_randr_get_monitors_reply_t> reply(xcb_randr_get_monitors_reply(
        c.connection, xcb_randr_get_monitors(c.connection, c.root, 1), nullptr));
    if (!reply) {
        c.check();
        return monitors;
    }
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
         xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* info = it.data;
        X11Monitor monitor{c.atomName(info->name),
                           {double(info->x), double(info->y), double(info->width),
                            double(info->height)},
                           info->primary != 0};
        if (monitor.primary)
            monitors.insert(monitors.begin(), std::move(monitor));
        else
            monitors.push_back(std::move(monitor));
    }
    return monitors;
}

void X11Desktop::activate(std::uint32_t window) {
    Connection& c = *m_connection;
    std::lock_guard lock(c.mutex);
    c.check();
    // Source 2: a pager acting for the user, which window managers obey.
    xcb_ewmh_request_change_active_window(&c.ewmh, 0, window, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
                                          XCB_CURRENT_TIME, XCB_WINDOW_NONE);
    if (!c.managed()) {
        // Nobody answers the request: stack and focus the window directly.
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c.connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_set_input_focus(c.connection, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
    }
    xcb_flush(c.connection);
    c.check();
}

bool X11Desktop::windowManagerRuns() {
    Connection& c = *m_connection;
    std::lock_guard lock(c.mutex);
    c.check();
    const bool runs = c.managed();
    c.check();
    return runs;
}

bool X11Desktop::close(std::uint32_t window) {
    Connection& c = *m_connection;
    std::lock_guard lock(c.mutex);
    c.check();
    if (c.supports(c.ewmh._NET_CLOSE_WINDOW)) {
        xcb_ewmh_request_close_window(&c.ewmh, 0, window, XCB_CURRENT_TIME,
                                      XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER);
        xcb_flush(c.connection);
        c.check();
        return true;
    }
    xcb_icccm_get_wm_protocols_reply_t protocols;
    bool takesDelete = false;
    if (xcb_icccm_get_wm_protocols_reply(
            c.connection, xcb_icccm_get_wm_protocols(c.connection, window, c.wmProtocols),
            &protocols, nullptr)) {
        for (std::uint32_t index = 0; index < protocols.atoms_len; ++index)
            takesDelete = takesDelete || protocols.atoms[index] == c.wmDelete;
        xcb_icccm_get_wm_protocols_reply_wipe(&protocols);
    }
    if (!takesDelete) {
        c.check();
        return false;
    }
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = c.wmProtocols;
    message.data.data32[0] = c.wmDelete;
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c.connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c.connection);
    c.check();
    return true;
}

} // namespace tarq::platform
