/* Link library: carries command packets between the emulator and its network
 * clients, keeps the set of stations present on the network, and opens serial
 * ports for the framed serial link and the channel-0 port.
 *
 * Threads: the link thread may call TessalocGetRequest / TessalocSendReply while
 * the UI thread calls the station and port operations; every entry point is safe
 * to call from any thread. */
#ifndef TESSALOC_TESSALOC_H
#define TESSALOC_TESSALOC_H

#include <stdint.h>

#if defined(TESSALOC_BUILDING)
#define TESSALOC_API __attribute__((visibility("default")))
#else
#define TESSALOC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the packet block handed to TessalocGetRequest and TessalocSendReply. */
#define TESSALOC_PACKET_SIZE 278

/* Wire messages: 4-byte header (kind, version, payload length little-endian). */
#define TESSALOC_MSG_REQUEST 1
#define TESSALOC_MSG_REPLY 2
#define TESSALOC_MSG_HELLO 3
#define TESSALOC_WIRE_VERSION 1
#define TESSALOC_HELLO_SIZE 2

/* Device error codes of TessalocOpenPort. */
#define TESSALOC_ERR_NODEVICE (-1)
#define TESSALOC_ERR_INUSE (-2)
#define TESSALOC_ERR_MEMORY (-4)
#define TESSALOC_ERR_UNAVAILABLE (-10)

/* Escape codes of TessalocEscapeFunction. */
#define TESSALOC_SETRTS 3
#define TESSALOC_CLRRTS 4
#define TESSALOC_SETDTR 5
#define TESSALOC_CLRDTR 6

/* Starts listening on $TESSALOC_LINK ("tcp:HOST:PORT" with a loopback HOST, or
 * "unix:PATH"). Without it the link is the Unix socket "link" in the folder "olvane"
 * of $XDG_RUNTIME_DIR, or else in the folder "olvane-run" of the user's cache folder
 * ($XDG_CACHE_HOME, or $HOME/.cache), or with no home in the folder olvane-<user id>
 * of $TMPDIR (or /tmp); that folder is created 0700 and the socket is 0600. Returns a
 * nonzero handle, or 0 when the address is bad, not loopback, or cannot be bound. The
 * thread that calls this is the polling thread (see TessalocGetRequest). Opening an
 * open link returns its handle again. */
TESSALOC_API int32_t TessalocOpenLink(void* mainWindow);

/* Closes every connection and the listening socket; wakes a waiting
 * TessalocGetRequest. Does nothing when no link is open. */
TESSALOC_API void TessalocCloseLink(void);

/* Copies the oldest waiting request (TESSALOC_PACKET_SIZE bytes) into packet and
 * returns 1. On the thread that opened the link it never waits: 0 when nothing is
 * queued. On any other thread it waits for a request and returns 0 only when
 * woken by TessalocWakeRequest or TessalocCloseLink, or when no link is open. */
TESSALOC_API int32_t TessalocGetRequest(void* packet);

/* Sends packet as the reply to the request last returned by TessalocGetRequest,
 * on the connection it came from, with reserved bytes 0-3 as the client sent
 * them. Dropped when that connection has closed or no request is outstanding. */
TESSALOC_API void TessalocSendReply(const void* packet);

/* Adds (present 1) or removes (present 0) a station number of ours on the
 * network. Returns 1. */
TESSALOC_API int32_t TessalocSetStation(int32_t station, int32_t present);

/* Nonzero when the number is one of our stations or a node that a connected
 * client announced with a hello message. */
TESSALOC_API int32_t TessalocStationExists(int32_t station);

/* Makes one waiting (or the next waiting) TessalocGetRequest return 0, so that
 * the link thread can stop cooperatively. */
TESSALOC_API void TessalocWakeRequest(void);

/* Takes the next node number whose last connection closed (a hello node or a
 * request source), so that the emulator can release what that node owned.
 * Returns 1 with *node set, or 0 when none is left. */
TESSALOC_API int32_t TessalocTakeDepartedNode(int32_t* node);

/* Writes the address the open link really listens on ("tcp:127.0.0.1:PORT" with the
 * port chosen when 0 was asked for, or "unix:PATH") into text, cut to size - 1
 * characters and terminated. Returns the address's full length, 0 when no link is open. */
TESSALOC_API int32_t TessalocLinkAddress(char* text, int32_t size);

/* Opens serial port N (1 = first) on $TESSALOC_COM<N>, else /dev/ttyS<N-1>,
 * exclusively, with the given baud text ("19200" .. "300"), parity index
 * (0 even, 1 odd, 2 none), data-bits index (0 eight, 1 seven) and stop-bits
 * index (0 one, 1 two); a pseudo-terminal gets eight data bits without parity,
 * and a port that does not keep the data bits and parity asked for is refused.
 * Returns a handle, or -1 with *error set to one of the TESSALOC_ERR_ codes. */
TESSALOC_API int32_t TessalocOpenPort(uint16_t port, const char* baud, uint16_t parity, int32_t dataBits,
                                      int32_t stopBits, int32_t* error);

/* Closes a port; -1 and unknown handles do nothing. */
TESSALOC_API void TessalocClosePort(int32_t handle);

/* Never waits: returns the next received byte with *got = 1, or 0 with *got = 0. */
TESSALOC_API uint8_t TessalocReadByte(int32_t handle, int32_t* got);

/* Queues the low 8 bits of value for sending; never blocks (bytes beyond a
 * bounded backlog are dropped). */
TESSALOC_API void TessalocWriteByte(int32_t handle, uint16_t value);

/* Sets or clears RTS/DTR (TESSALOC_SETRTS .. TESSALOC_CLRDTR). Returns 1 when the
 * line was changed, 0 otherwise. */
TESSALOC_API int32_t TessalocEscapeFunction(int32_t handle, int32_t code);

#ifdef __cplusplus
}
#endif

#endif
