#pragma once
// The socket tags: kivSocketOpen, kivSocketSendText, kivSocketRcvText and
// kivSocketClose make the template a TCP client. A connection is handed to
// the template as its descriptor number in decimal; the Engine keeps the
// descriptors it opened and acts only on those, closing what is left open
// when the request ends.
#include "engine/template/tag_table.h"

namespace kivora {

inline constexpr std::size_t kSocketReceiveMax = 4095;  // bytes one kivSocketRcvText takes
inline constexpr std::size_t kSocketTextCapacity = 8192;  // text one kivSocketSendText sends, plus one

BlockResult kiv_socket_open(TagCall& call);
BlockResult kiv_socket_send_text(TagCall& call);
BlockResult kiv_socket_rcv_text(TagCall& call);
BlockResult kiv_socket_close(TagCall& call);

}  // namespace kivora
