// Demo files: recording the server messages received, playing them back, video of a demo.
#include <cstdio>
#include <cstring>

#include "common/byte_order.h"
#include "engine/client/cinematic.h"
#include "engine/client/client.h"
#include "engine/client/client_local.h"
#include "engine/client/console.h"
#include "engine/client/keys.h"
#include "engine/core/cmd.h"
#include "engine/core/error.h"
#include "engine/core/common.h"
#include "engine/core/fs.h"
#include "engine/core/net/delta.h"
#include "engine/core/net/msg.h"
#include "engine/core/net/net.h"
#include "engine/core/print.h"
#include "engine/platform/sys_public.h"
#include "engine/shared/k_string.h"

// Writes received server messages to a file and later feeds them back through the normal message
// parser. A record is a sequence number, a byte count (both 32-bit little-endian) and the message;
// a count of -1 ends the demo. Recording starts with a gamestate built from client state, then
// CL_AppendDemoMessage adds messages as they come. Playback reads records until the client is
// primed, after which the cgame clock pulls in more as its time advances. Both directions share
// clc.demofile, so they cannot overlap.
static const int cl_demoProtocols[] = {66, 67, 68};
constexpr int CL_DEMO_NUMBERS = 10000;

// The number is padded to four digits, 7 giving "demo0007". Anything outside 0 to 9999 becomes
// 9999, which keeps the name at a fixed width.
void CL_NumberedDemoName(char *out, int size, int number)
{
    if (number < 0 || number >= CL_DEMO_NUMBERS)
        number = CL_DEMO_NUMBERS - 1;
    snprintf(out, size, "demo%04i", number);
}

// For example, "demo0007" with protocol 68 gives "demos/demo0007.dm_68".
static const char *CL_DemoPath(const char *name, int protocol)
{
    return Com_FormatTemp("demos/%s.dm_%d", name, protocol);
}

static void CL_WriteDemoInt(int value)
{
    uint8_t bytes[4];
    LE_Write32(bytes, (uint32_t)value);
    FS_Write(bytes, 4, clc.demofile);
}

// The first record: a gamestate built from what the client holds, so playback starts whole.
static void CL_WriteDemoGamestate()
{
    static uint8_t data[MSG_BufferBytes(MAX_MSGLEN)];
    msg_t buf;
    MSG_SetBuffer(&buf, data, MAX_MSGLEN);
    // Playback hands this record to CL_ParseServerMessage like a live message, so the fields must
    // keep the order that parser reads.
    MSG_Write32(&buf, clc.reliableSequence);
    MSG_Write8(&buf, svc_gamestate);
    MSG_Write32(&buf, clc.serverCommandSequence);
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++)
    {
        // Offset 0 means the string is unset. Skipping it keeps the record small, and the index
        // written with each string leaves no doubt about its slot.
        if (!cl.gameState.stringOffsets[i])
            continue;
        MSG_Write8(&buf, svc_configstring);
        MSG_Write16(&buf, i);
        MSG_WriteHugeString(&buf, cl.gameState.stringData + cl.gameState.stringOffsets[i]);
    }
    ent_state_t nullstate;
    // Baselines are written as deltas from an all-zero entity, so reading them back needs no
    // earlier state. Slots whose number is 0 are empty and skipped.
    memset(&nullstate, 0, sizeof(nullstate));
    for (int i = 0; i < MAX_GENTITIES; i++)
    {
        const ent_state_t *ent = &cl.entityBaselines[i];
        if (!ent->number)
            continue;
        MSG_Write8(&buf, svc_baseline);
        MSG_WriteDeltaEntity(&buf, &nullstate, ent, true);
    }
    MSG_Write8(&buf, svc_end);
    MSG_Write32(&buf, clc.clientNum);
    MSG_Write32(&buf, clc.checksumFeed);
    MSG_Write8(&buf, svc_end);
    // Numbered one below the last message received, so it precedes the messages appended later: at
    // sequence 500 the gamestate is stored as 499.
    CL_WriteDemoInt(clc.serverMessageSequence - 1);
    CL_WriteDemoInt(buf.cursize);
    FS_Write(buf.data, buf.cursize, clc.demofile);
}

void CL_RecordTo(const char *name)
{
    const char *path = CL_DemoPath(name, CL_PROTOCOL_VERSION);
    Com_PrintMessage("recording to %s.\n", path);
    clc.demofile = FS_FOpenFileWrite(path);
    if (!clc.demofile)
    {
        Com_PrintMessage("ERROR: couldn't open.\n");
        return;
    }
    clc.demorecording = 1;
    clc.spDemoRecording = Cvar_IntValue("ui_recordSPDemo") != 0;
    K_strncpyz(clc.demoName, name, sizeof(clc.demoName));
    // CL_AppendDemoMessage writes nothing while this is set, which keeps the gamestate as the
    // first record.
    clc.demowaiting = 1;
    CL_WriteDemoGamestate();
}

void CL_RecordCommand()
{
    if (Cmd_ArgCount() > 2)
    {
        Com_PrintMessage("record <demoname>\n");
        return;
    }
    if (clc.demorecording)
    {
        // A recording started with ui_recordSPDemo set stays quiet when another record command
        // arrives.
        if (!clc.spDemoRecording)
            Com_PrintMessage("Already recording.\n");
        return;
    }
    // The first record is built from the gamestate and baselines held in cl, so these must already
    // be filled in.
    if (cls.state != CLS_ACTIVE)
    {
        Com_PrintMessage("You must be in a level to record.\n");
        return;
    }
    if (NET_IsLoopback(clc.serverAddress) && !Cvar_IntValue("g_synchronousClients"))
        Com_PrintMessage("^3WARNING: You should set 'g_synchronousClients 1' for smoother demo recording\n");
    char name[CL_MAX_DEMO_NAME];
    if (Cmd_ArgCount() == 2)
        K_strncpyz(name, Cmd_ArgAt(1), sizeof(name));
    else
    {
        int number = 0;
        // Takes the lowest free number: with demo0000 to demo0002 present, it records demo0003.
        for (; number < CL_DEMO_NUMBERS; number++)
        {
            CL_NumberedDemoName(name, sizeof(name), number);
            if (!FS_GameFileExists(CL_DemoPath(name, CL_PROTOCOL_VERSION)))
                break;
        }
        CL_NumberedDemoName(name, sizeof(name), number);
    }
    CL_RecordTo(name);
}

// Drops the leading header bytes, so a 300-byte message with an 8-byte header is stored as a count
// of 292 and 292 bytes.
void CL_AppendDemoMessage(msg_t *msg, int headerBytes)
{
    if (!clc.demorecording || clc.demowaiting || !clc.demofile)
        return;
    CL_WriteDemoInt(clc.serverMessageSequence);
    CL_WriteDemoInt(msg->cursize - headerBytes);
    FS_Write(msg->data + headerBytes, msg->cursize - headerBytes, clc.demofile);
}

void CL_StopRecordCommand()
{
    if (!clc.demorecording)
    {
        Com_PrintMessage("Not recording a demo.\n");
        return;
    }
    // Stands in for a sequence and a length; CL_ReadDemoMessage stops at the -1 length.
    CL_WriteDemoInt(-1);
    CL_WriteDemoInt(-1);
    FS_CloseHandle(clc.demofile);
    // Cleared so that CL_DropConnection does not close the same handle again.
    clc.demofile = 0;
    clc.demorecording = 0;
    clc.spDemoRecording = 0;
    Com_PrintMessage("Stopped demo.\n");
}

static void CL_NextDemo()
{
    char next[MAX_STRING_CHARS];
    K_strncpyz(next, Cvar_StringValue("nextdemo"), sizeof(next));
    Com_PrintDeveloperMessage("CL_NextDemo: %s\n", next);
    if (!next[0])
        return;
    // Cleared before the command runs, otherwise the same command would be repeated when the next
    // demo ends. The text has been copied to a local buffer for this reason.
    Cvar_ForceSet("nextdemo", "");
    Cbuf_AddText(next);
    Cbuf_AddText("\n");
    Cbuf_RunBuffer();
}

static void CL_FinishDemoPlayback()
{
    // The figures must be printed before CL_DropConnection wipes clc. 600 frames in 5000 msec
    // print as 5.0 seconds and 120.0 fps; an elapsed time of 0 is skipped to avoid dividing by it.
    if (com_timedemo && com_timedemo->integer)
    {
        int elapsed = Sys_MsecClock() - clc.timeDemoStart;
        if (elapsed > 0)
            Com_PrintMessage("%i frames, %3.1f seconds: %3.1f fps\n", clc.timeDemoFrames, elapsed / 1000.0,
                             clc.timeDemoFrames * 1000.0 / elapsed);
    }
    CL_DropConnection(1);
    CL_NextDemo();
}

static bool CL_ReadDemoInt(int *value)
{
    uint8_t bytes[4];
    if (FS_Read(bytes, 4, clc.demofile) != 4)
        return false;
    *value = (int32_t)LE_Read32(bytes);
    return true;
}

// Handles one record. At the end of the file it disconnects and may start the next demo, so
// callers that loop must check cls.state after each call.
void CL_ReadDemoMessage()
{
    if (!clc.demofile)
    {
        CL_FinishDemoPlayback();
        return;
    }
    int sequence, length;
    if (!CL_ReadDemoInt(&sequence))
    {
        CL_FinishDemoPlayback();
        return;
    }
    clc.serverMessageSequence = sequence;
    // A missing length is treated like the end marker, so a file cut off between records finishes
    // normally.
    if (!CL_ReadDemoInt(&length) || length == -1)
    {
        CL_FinishDemoPlayback();
        return;
    }
    // Both limits must hold before the read below, which puts length bytes into a buffer made for
    // MAX_MSGLEN.
    if (length > MAX_MSGLEN)
        Com_RaiseError(ERR_DROP, "CL_ReadDemoMessage: demoMsglen > MAX_MSGLEN");
    // any other negative length would be taken as a size
    if (length < 0)
        Com_RaiseError(ERR_DROP, "corrupt demo");
    static uint8_t data[MSG_BufferBytes(MAX_MSGLEN)];
    msg_t buf;
    MSG_SetBuffer(&buf, data, MAX_MSGLEN);
    if (FS_Read(buf.data, length, clc.demofile) != length)
    {
        Com_PrintMessage("Demo file was truncated.\n");
        CL_FinishDemoPlayback();
        return;
    }
    buf.cursize = length;
    // Counts as a packet received, so CL_WatchServerSilence does not time out during playback.
    clc.lastPacketTime = cls.realtime;
    buf.readPos = 0;
    CL_ParseServerMessage(&buf);
}

// True when the name ends in ".dm_" and two more characters (case aside).
static bool CL_HasDemoExtension(const char *name, int *protocol)
{
    // Six characters of extension and at least one of name.
    int length = (int)strlen(name);
    if (length < 7)
        return false;
    const char *ext = name + length - 6;
    // Setting bit 0x20 turns an upper-case letter into lower case. The two characters after '_'
    // are then read as tens and units, "68" giving 68; CL_ProtocolAccepted later rejects values
    // not in the list.
    if (ext[0] != '.' || (ext[1] | 0x20) != 'd' || (ext[2] | 0x20) != 'm' || ext[3] != '_')
        return false;
    *protocol = (ext[4] - '0') * 10 + (ext[5] - '0');
    return true;
}

static bool CL_ProtocolAccepted(int protocol)
{
    for (int accepted : cl_demoProtocols)
        if (accepted == protocol)
            return true;
    return false;
}

// Opens the demo named, trying each accepted protocol for a bare name; 0 when none is found.
static int CL_OpenDemo(const char *argument)
{
    char name[MAX_OSPATH];
    K_strncpyz(name, argument, sizeof(name));
    int protocol = 0;
    int handle = 0;
    // An accepted extension is opened as given, with no fallback. An unsupported one is cut off
    // and the bare name tried instead: "run.dm_70" leads to run.dm_66, then 67, then 68.
    if (CL_HasDemoExtension(name, &protocol))
    {
        if (CL_ProtocolAccepted(protocol))
        {
            FS_FOpenFileRead(Com_FormatTemp("demos/%s", name), &handle, true);
            return handle;
        }
        Com_PrintMessage("Protocol %d not supported for demos\n", protocol);
        name[strlen(name) - 6] = 0;
    }
    for (int accepted : cl_demoProtocols)
    {
        const char *path = CL_DemoPath(name, accepted);
        FS_FOpenFileRead(path, &handle, true);
        if (handle)
        {
            Com_PrintMessage("Demo file: %s\n", path);
            return handle;
        }
        Com_PrintMessage("Not found: %s\n", path);
    }
    return 0;
}

void CL_DemoCommand()
{
    if (Cmd_ArgCount() != 2)
    {
        Com_PrintMessage("playdemo <demoname>\n");
        return;
    }
    char argument[MAX_OSPATH];
    K_strncpyz(argument, Cmd_ArgAt(1), sizeof(argument));
    Cvar_ForceSet("sv_killserver", "2");
    // Must come before the demo is opened, since it closes clc.demofile and wipes clc.
    CL_DropConnection(1);
    clc.demofile = CL_OpenDemo(argument);
    if (!clc.demofile)
        Com_RaiseError(ERR_DROP, "couldn't open %s", argument);
    K_strncpyz(clc.demoName, argument, sizeof(clc.demoName));
    Con_Dismiss();
    cls.state = CLS_CONNECTED;
    clc.demoplaying = 1;
    K_strncpyz(cls.servername, argument, sizeof(cls.servername));
    // Reads through the gamestate and loading. The lower bound ends the loop if the demo runs out
    // first, because finishing playback disconnects.
    while (cls.state >= CLS_CONNECTED && cls.state < CLS_PRIMED)
        CL_ReadDemoMessage();
    // Makes CL_PrimeOrActive skip one frame, whose duration would include the loading done above.
    clc.firstDemoFrameSkipped = 0;
}

void CL_BeginDemoLoop()
{
    Cbuf_AddText("d1\n");
    Key_SetCatcher(0);
}

void CL_VideoCommand()
{
    if (!clc.demoplaying)
    {
        Com_PrintMessage("The video command can only be used when playing back demos\n");
        return;
    }
    if (Cmd_ArgCount() == 2)
    {
        CL_OpenAviForWriting(Com_FormatTemp("videos/%s.avi", Cmd_ArgAt(1)));
        return;
    }
    for (int i = 0; i < CL_DEMO_NUMBERS; i++)
    {
        // Splits the number into its digits, so 1234 gives video1234.avi and 7 gives
        // video0007.avi.
        const char *name =
            Com_FormatTemp("videos/video%d%d%d%d.avi", i / 1000, (i / 100) % 10, (i / 10) % 10, i % 10);
        if (!FS_GameFileExists(name))
        {
            CL_OpenAviForWriting(name);
            return;
        }
    }
    Com_PrintMessage("^1ERROR: no free file names to create video\n");
}

void CL_StopVideoCommand()
{
    CL_CloseAviFile();
}
