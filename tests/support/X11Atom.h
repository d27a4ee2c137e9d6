#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <string_view>

namespace tarq::test {

// The display's atom of `name`, made when it has none yet; XCB_ATOM_NONE when
// the server does not answer.
inline xcb_atom_t atomNamed(xcb_connection_t* connection, std::string_view name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, name.size(), name.data()), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

} // namespace tarq::test
