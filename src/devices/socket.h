// Sockets (slot 506): the host's BSD sockets, as raw as the program asks for them.
//
// Handles are the host's socket descriptors; only sockets made here (create, accept)
// are accepted as handles. Address structures come from the program with every field
// in network byte order, the family included; the family is turned to host order
// before use. Calls that wait on a peer (accept, connect, receive, a send into a full
// buffer) let the toolkit run while they wait.
//
// Failures write the debug line "socket error: %d" (the host's error number) and raise
// -14100 (create) or -14101 (everything else).
#pragma once
#include <cstdint>
#include <string>

namespace sockets {

int32_t create(int32_t family, int32_t type, int32_t protocol);
void bind(int32_t s, const std::string& address);
void listen(int32_t s, int32_t backlog);
// address: the peer-address buffer (its length is the buffer size; not returned).
int32_t accept(int32_t s, const std::string& address);
void connect(int32_t s, const std::string& address);
// At most size bytes, waiting until some arrive; empty when the peer has closed.
std::string receive(int32_t s, int32_t size);
void send(int32_t s, const std::string& data);
void close(int32_t s);
// The first IPv4 address of host: 4 bytes in network order.
std::string resolve(const std::string& host);

// Sockets created or accepted and not yet closed (plus one during a name lookup).
int32_t use_count();

}  // namespace sockets
