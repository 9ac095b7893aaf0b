// A network that refuses everything, for the fuzz targets that run templates
// and expressions: socket tags could otherwise reach real hosts and services
// (or wait on a name server). The link step sends the engine's calls of
// connect and getaddrinfo here (-Wl,--wrap, see CMakeLists.txt); the
// sanitizers' and libFuzzer's own calls are not affected.
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>

extern "C" {

int __wrap_connect(int, const sockaddr*, socklen_t) {
    errno = ECONNREFUSED;
    return -1;
}

int __wrap_getaddrinfo(const char*, const char*, const addrinfo*, addrinfo** found) {
    *found = nullptr;
    return EAI_FAIL;
}

}
