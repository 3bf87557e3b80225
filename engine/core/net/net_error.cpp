// Names of socket and host-lookup errors for the network layer's messages.
#include <cerrno>
#include <netdb.h>
#include "engine/core/net/net_internal.h"

// Remembers the code of the latest noted failure and turns it into a name on request. Socket
// errors (errno) and getaddrinfo results share this one variable, which works because glibc's EAI
// codes are negative and errno values positive. A later success doesn't reset it, so the name is
// meaningful only after a call that failed.
static int s_lastError;

struct net_error_name_t
{
    int code;
    const char *name;
};

// The errors the messages name, in the order of the classic socket error list; the
// host-lookup failures come from getaddrinfo.
static const net_error_name_t s_errorNames[] = {
    {EINTR, "EINTR"},
    {EBADF, "EBADF"},
    {EACCES, "EACCES"},
    {EFAULT, "EFAULT"},
    {EINVAL, "EINVAL"},
    {EMFILE, "EMFILE"},
    {EWOULDBLOCK, "EWOULDBLOCK"},
    {EINPROGRESS, "EINPROGRESS"},
    {EALREADY, "EALREADY"},
    {ENOTSOCK, "ENOTSOCK"},
    {EDESTADDRREQ, "EDESTADDRREQ"},
    {EMSGSIZE, "EMSGSIZE"},
    {EPROTOTYPE, "EPROTOTYPE"},
    {ENOPROTOOPT, "ENOPROTOOPT"},
    {EPROTONOSUPPORT, "EPROTONOSUPPORT"},
    {ESOCKTNOSUPPORT, "ESOCKTNOSUPPORT"},
    {EOPNOTSUPP, "EOPNOTSUPP"},
    {EPFNOSUPPORT, "EPFNOSUPPORT"},
    {EAFNOSUPPORT, "EAFNOSUPPORT"},
    {EADDRINUSE, "EADDRINUSE"},
    {EADDRNOTAVAIL, "EADDRNOTAVAIL"},
    {ENETDOWN, "ENETDOWN"},
    {ENETUNREACH, "ENETUNREACH"},
    {ENETRESET, "ENETRESET"},
    {ECONNRESET, "ECONNRESET"},
    {ENOBUFS, "ENOBUFS"},
    {EISCONN, "EISCONN"},
    {ENOTCONN, "ENOTCONN"},
    {ESHUTDOWN, "ESHUTDOWN"},
    {ETOOMANYREFS, "ETOOMANYREFS"},
    {ETIMEDOUT, "ETIMEDOUT"},
    {ECONNREFUSED, "ECONNREFUSED"},
    {ELOOP, "ELOOP"},
    {ENAMETOOLONG, "ENAMETOOLONG"},
    {EHOSTDOWN, "EHOSTDOWN"},
    {ECONNABORTED, "ECONNABORTED"},
    {EAI_NONAME, "HOST_NOT_FOUND"},
    {EAI_AGAIN, "TRY_AGAIN"},
    {EAI_FAIL, "NO_RECOVERY"},
    {EAI_NODATA, "NO_DATA"},
};

// Call this straight after the failed socket call, before another library call can change errno.
void NET_NoteSocketError()
{
    s_lastError = errno;
}

void NET_NoteLookupError(int code)
{
    // EAI_SYSTEM only says that the reason is in errno, so errno is kept in its place.
    s_lastError = code == EAI_SYSTEM ? errno : code;
}

const char *NET_ErrorText()
{
    // The initial 0 matches no entry, so "NO ERROR" is also the answer before the first failure.
    for (const net_error_name_t &entry : s_errorNames)
    {
        if (entry.code == s_lastError)
        {
            return entry.name;
        }
    }
    return "NO ERROR";
}
