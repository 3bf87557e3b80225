// Engine events, the pushed-event ring, the event loop and the event journal.
#pragma once
#include <cstdint>

struct msg_t;
struct net_address_t;

// Event types; the numbers are stored in the journal.
enum
{
    EV_NONE = 0,
    EV_KEY = 1,      // value: key number, value2: 1 pressed / 0 released
    EV_CHAR = 2,     // value: character code
    EV_MOUSE = 3,    // value, value2: horizontal and vertical movement
    EV_JOYSTICK = 4, // value: axis number, value2: position
    EV_CONSOLE = 5,  // data: terminated text of one console line
    EV_PACKET = 6,   // data: 12-byte sender address, then the datagram's bytes
};

// One event. In memory it holds a real pointer; in the journal it is written as six
// 32-bit little-endian words (the data word is stored as 0 and ignored on replay).
struct engine_event_t
{
    int32_t time; // Sys_MsecClock milliseconds
    int32_t type;
    int32_t value;
    int32_t value2;
    int32_t dataLength; // bytes of data, 0 when none
    void *data;         // zone block owned by the event's consumer, or null
};

constexpr int JOURNAL_EVENT_BYTES = 24;
constexpr int MAX_PUSHED_EVENTS = 1024;
constexpr int MAX_EVENT_PACKET = 16384;
constexpr int NET_ADDRESS_BYTES = 12;

// Empties the pushed-event ring and its counters (start-up).
void Com_ClearPushedEvents();
// Puts an event into the pushed ring; the oldest is dropped (its data freed) when full.
void Com_PushEvent(const engine_event_t *event);
// The next event from the platform or, when replaying, from the journal.
engine_event_t Com_NextRealEvent();
// The next pushed event, else the next real one.
engine_event_t Com_NextEvent();
// Current event time: pushes every pending real event and returns the empty event's time.
int Com_CurrentMsec();
// Dispatches every pending event and loopback message; returns the empty event's time.
int Com_EventLoop();

// Journal: "journal" cvar 0 off, 1 record, 2 replay.
void Com_OpenJournal();
void Com_CloseJournal();
// 0, 1 or 2 as opened (0 when the files could not be opened).
int Com_JournalMode();
// File-system handles of "journal.dat" and "journaldata.dat" (0 when closed). FS_ReadFile
// writes and reads the config-file records of journaldata.dat through the second.
extern int com_journalFile;
extern int com_journalDataFile;
// Config-file contents through the journal (used by FS_ReadFile for ".cfg" names).
// Recording: appends a record (length 0 when the file is missing, contents null).
void Com_JournalWriteData(const void *contents, int length);
// Replaying: reads the next record's length; -1 when not replaying. A record's bytes are
// then read with Com_JournalReadDataBytes.
int Com_JournalReadDataLength();
void Com_JournalReadDataBytes(void *buffer, int length);

// Serialise an event into its 24-byte journal form and back (the data word is 0).
void Com_EncodeJournalEvent(const engine_event_t *event, uint8_t out[JOURNAL_EVENT_BYTES]);
void Com_DecodeJournalEvent(const uint8_t in[JOURNAL_EVENT_BYTES], engine_event_t *event);
// A replayed record is accepted only when its data fits its type: a packet carries at least
// the 12-byte address, a console line is terminated inside its block.
bool Com_JournalEventValid(const engine_event_t *event);
