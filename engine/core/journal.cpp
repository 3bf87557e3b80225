// The event journal: "journal.dat" (events) and "journaldata.dat" (config-file contents).
#include "engine/core/events.h"
#include "engine/core/cmdline.h"
#include "engine/core/common.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/fs.h"
#include "common/byte_order.h"
#include "engine/core/print.h"
#include "engine/core/zone.h"
#include "engine/core/platform_calls.h"

#include <cstring>

// The largest data block a recorded event can carry: a console line or a datagram.
constexpr int MAX_JOURNAL_EVENT_DATA = NET_ADDRESS_BYTES + MAX_EVENT_PACKET;

// For both handles 0 means not open.
int com_journalFile;
int com_journalDataFile;
static cvar_record_t *com_journal;
// 0 is off, 1 records and 2 replays. The event and data functions test this value and not the
// cvar, so it is set only once both files are open.
static int com_journalMode;

void Com_EncodeJournalEvent(const engine_event_t *event, uint8_t out[JOURNAL_EVENT_BYTES])
{
    // Six little-endian words make up the record; the event's data is not part of it and follows
    // separately in the file.
    LE_Write32(out + 0, event->time);
    LE_Write32(out + 4, event->type);
    LE_Write32(out + 8, event->value);
    LE_Write32(out + 12, event->value2);
    LE_Write32(out + 16, event->dataLength);
    LE_Write32(out + 20, 0); // the data pointer means nothing in a file
}

void Com_DecodeJournalEvent(const uint8_t in[JOURNAL_EVENT_BYTES], engine_event_t *event)
{
    event->time = (int32_t)LE_Read32(in + 0);
    event->type = (int32_t)LE_Read32(in + 4);
    event->value = (int32_t)LE_Read32(in + 8);
    event->value2 = (int32_t)LE_Read32(in + 12);
    event->dataLength = (int32_t)LE_Read32(in + 16);
    event->data = nullptr;
}

bool Com_JournalEventValid(const engine_event_t *event)
{
    if (event->dataLength < 0 || event->dataLength > MAX_JOURNAL_EVENT_DATA)
        return false;
    // A packet carries its sender's address within its data, so fewer bytes than an address takes
    // cannot be valid.
    if (event->type == EV_PACKET)
        return event->dataLength >= NET_ADDRESS_BYTES;
    if (event->type == EV_CONSOLE)
    {
        const char *text = (const char *)event->data;
        // Console text must have its terminator inside the recorded length, or string functions
        // would run past the block.
        return event->dataLength > 0 && text && memchr(text, 0, event->dataLength) != nullptr;
    }
    return true;
}

void Com_OpenJournal()
{
    Com_ApplyStartupSets("journal");
    com_journal = Cvar_Get("journal", "0", CVAR_INIT);
    // While this is 0, Com_JournalWriteData does nothing and Com_JournalReadDataLength returns -1,
    // so opening the files below cannot touch a half-open journal.
    com_journalMode = 0;
    if (!com_journal->integer)
        return;

    if (com_journal->integer == 1)
    {
        Com_PrintMessage("Journaling events\n");
        com_journalFile = FS_FOpenFileWrite("journal.dat");
        com_journalDataFile = FS_FOpenFileWrite("journaldata.dat");
    }
    else if (com_journal->integer == 2)
    {
        Com_PrintMessage("Replaying journaled events\n");
        FS_FOpenFileRead("journal.dat", &com_journalFile, true);
        FS_FOpenFileRead("journaldata.dat", &com_journalDataFile, true);
    }

    // Reached with one file missing, where Com_CloseJournal closes the other, and also with a
    // value such as 3, which opens neither.
    if (!com_journalFile || !com_journalDataFile)
    {
        Com_CloseJournal();
        Cvar_ForceSet("journal", "0");
        Com_PrintMessage("Couldn't open journal files\n");
        return;
    }
    com_journalMode = com_journal->integer;
}

void Com_CloseJournal()
{
    if (com_journalFile)
        FS_CloseHandle(com_journalFile);
    if (com_journalDataFile)
        FS_CloseHandle(com_journalDataFile);
    // Zeroed handles make a second close do nothing.
    com_journalFile = 0;
    com_journalDataFile = 0;
    com_journalMode = 0;
}

void Com_CloseLogAndJournal()
{
    Com_CloseLogFile();
    Com_CloseJournal();
}

int Com_JournalMode()
{
    return com_journalMode;
}

// A record that is short, too long, or whose data does not fit its type ends the replay.
static engine_event_t Com_ReadJournalEvent()
{
    uint8_t record[JOURNAL_EVENT_BYTES];
    engine_event_t event;
    if (FS_Read(record, sizeof(record), com_journalFile) != (int)sizeof(record))
        Com_RaiseError(ERR_FATAL, "Error reading from journal file");
    Com_DecodeJournalEvent(record, &event);
    // The length comes from the file, so its range is checked before it sizes an allocation and a
    // read.
    if (event.dataLength < 0 || event.dataLength > MAX_JOURNAL_EVENT_DATA)
        Com_RaiseError(ERR_FATAL, "Error reading from journal file");
    if (event.dataLength)
    {
        // This zone block leaves with the returned event and nothing here keeps a pointer to it,
        // so freeing it falls to the receiver.
        event.data = Z_AllocCleared(event.dataLength);
        if (FS_Read(event.data, event.dataLength, com_journalFile) != event.dataLength)
        {
            Z_Free(event.data);
            Com_RaiseError(ERR_FATAL, "Error reading from journal file");
        }
    }
    // Runs only after the data is loaded, because the console check looks at the text itself.
    if (!Com_JournalEventValid(&event))
    {
        if (event.data)
            Z_Free(event.data);
        Com_RaiseError(ERR_FATAL, "Bad event record in journal file");
    }
    return event;
}

static void Com_WriteJournalEvent(const engine_event_t *event)
{
    uint8_t record[JOURNAL_EVENT_BYTES];
    Com_EncodeJournalEvent(event, record);
    if (FS_Write(record, sizeof(record), com_journalFile) != (int)sizeof(record))
        Com_RaiseError(ERR_FATAL, "Error writing to journal file");
    // The data directly follows its record, in the order Com_ReadJournalEvent expects; an event
    // without data is the record alone.
    if (event->dataLength && FS_Write(event->data, event->dataLength, com_journalFile) != event->dataLength)
        Com_RaiseError(ERR_FATAL, "Error writing to journal file");
}

engine_event_t Com_NextRealEvent()
{
    // A replay takes its events from the file alone and does not ask the platform for any.
    if (com_journalMode == 2)
        return Com_ReadJournalEvent();
    engine_event_t event = Com_NextPlatformEvent();
    if (com_journalMode == 1)
        Com_WriteJournalEvent(&event);
    return event;
}

void Com_JournalWriteData(const void *contents, int length)
{
    if (com_journalMode != 1)
        return;
    uint8_t word[4];
    // Each block is a length word followed by its bytes: five bytes of content are stored as 05 00
    // 00 00 and then the five. Null contents store a length of 0, so on replay they look the same
    // as an empty file.
    LE_Write32(word, contents ? length : 0);
    FS_Write(word, sizeof(word), com_journalDataFile);
    if (contents && length > 0)
        FS_Write(contents, length, com_journalDataFile);
    // Flushed after each block so that the data has left the stream buffer if the process stops
    // abruptly.
    FS_FlushHandle(com_journalDataFile);
}

int Com_JournalReadDataLength()
{
    // -1 means no replay or no usable length, while 0 is a recorded empty block. After a positive
    // length the caller must read exactly that many bytes with Com_JournalReadDataBytes, or the
    // next length is taken from the middle of the data.
    if (com_journalMode != 2)
        return -1;
    uint8_t word[4];
    if (FS_Read(word, sizeof(word), com_journalDataFile) != (int)sizeof(word))
        return -1;
    int32_t length = (int32_t)LE_Read32(word);
    return length < 0 ? -1 : length;
}

void Com_JournalReadDataBytes(void *buffer, int length)
{
    // The buffer must hold the full length; a short read is fatal, since the journal cannot be
    // followed beyond it.
    if (FS_Read(buffer, length, com_journalDataFile) != length)
        Com_RaiseError(ERR_FATAL, "Error reading from journal file");
}
