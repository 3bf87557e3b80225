// Server messages on the client: malformed messages end the connection with their texts,
// stale deltas drop one snapshot, and systeminfo sets only what a server may set.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine/client/client_local.h"
#include "engine/core/cvar.h"
#include "engine/core/net/delta.h"
#include "engine/core/net/msg.h"
#include "tests/engine/support/client_test_env.h"

// Builds server messages with the MSG_ writers and runs them through the client's parser.
// ParseServerMessage returns the text of the drop error, so an empty string means the message was
// accepted. WriteSnapshotHead and WriteSnapshotBody are called in that order to make one whole
// snapshot. The snapshot test sets clc.serverMessageSequence before each message, because the
// snapshot's own number and the base of its delta are worked out from it.
class ClientParse : public ClientTest
{
};

struct bad_message_case_t
{
    const char *what;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*build)(msg_t *msg);
    const char *error;
};

// Opens a message. The acknowledge stands once at the front, so later ops in the same message are
// written with MSG_Write8 alone.
static void WriteHeader(msg_t *msg, int op)
{
    MSG_Write32(msg, 0); // reliable acknowledge
    MSG_Write8(msg, op);
}

// delta is how many messages back the base lies, and 0 means a full snapshot. It travels in 8
// bits.
static void WriteSnapshotHead(msg_t *msg, int serverTime, int delta)
{
    WriteHeader(msg, svc_snapshot);
    MSG_Write32(msg, serverTime);
    MSG_Write8(msg, delta);
    MSG_Write8(msg, 0); // flags
}

// A snapshot with an empty area mask, an unchanged player state and no entity changes.
static void WriteSnapshotBody(msg_t *msg)
{
    // Length of the area mask in bytes; with 0 no mask bytes follow.
    MSG_Write8(msg, 0);
    pl_state_t ps;
    memset(&ps, 0, sizeof(ps));
    // The same zeroed state serves as old and new, so no field differs.
    MSG_PackPlayerState(msg, &ps, &ps);
    // This number ends the entity list. Without it the reader would take the bits of svc_end for
    // an entity number.
    MSG_WriteBits(msg, ENTITYNUM_NONE, GENTITYNUM_BITS);
    MSG_Write8(msg, svc_end);
}

// None of these messages is closed with svc_end. All but the last fail before the reader gets that
// far, and the last fails just because no op follows the acknowledge.
static const bad_message_case_t badMessages[] = {
    {"unknown op", [](msg_t *m) { WriteHeader(m, 42); }, "CL_ParseServerMessage: Illegible server message\n"},
    {"configstring outside a gamestate", [](msg_t *m) { WriteHeader(m, svc_configstring); },
     "CL_ParseServerMessage: Illegible server message\n"},
    {"configstring 1024",
     [](msg_t *m)
     {
         WriteHeader(m, svc_gamestate);
         MSG_Write32(m, 0);
         MSG_Write8(m, svc_configstring);
         // The first index past the end of the table, which runs from 0 to 1023.
         MSG_Write16(m, 1024);
         MSG_WriteHugeString(m, "x");
     },
     "configstring > MAX_CONFIGSTRINGS"},
    {"area mask 33",
     [](msg_t *m)
     {
         WriteSnapshotHead(m, 100, 0);
         // No mask bytes need to follow, as the size alone is refused.
         MSG_Write8(m, 33);
     },
     "CL_ParseSnapshot: Invalid size 33 for areamask."},
    {"pool of 16001 characters",
     [](msg_t *m)
     {
         WriteHeader(m, svc_gamestate);
         MSG_Write32(m, 0);
         // Each string takes 7999 characters and a closing zero, so 8000. The pool starts at
         // offset 1, because offset 0 marks an unset string. The first string therefore ends at
         // 8001 and fits, and the second would end at 16001.
         std::string text(7999, 'a');
         for (int i = 0; i < 2; i++)
         {
             MSG_Write8(m, svc_configstring);
             MSG_Write16(m, 2 + i);
             MSG_WriteHugeString(m, text.c_str()); // 1 + 2 * 8000 = 16001
         }
     },
     "MAX_GAMESTATE_CHARS exceeded"},
    {"message cut short", [](msg_t *m) { MSG_Write32(m, 0); },
     "CL_ParseServerMessage: read past end of server message"},
};

TEST_F(ClientParse, MalformedMessagesEndTheConnectionWithTheirTexts)
{
    for (const bad_message_case_t &c : badMessages)
    {
        // Set again for each case, because the error before it ended the connection.
        cls.state = CLS_CONNECTED;
        EXPECT_EQ(ParseServerMessage(c.build), c.error) << c.what;
    }
}

TEST_F(ClientParse, BaselineNumbersAreTenBitsAndTheLastIsKept)
{
    // the number travels in 10 bits, so 1023 is the largest a server can send
    EXPECT_EQ(ParseServerMessage(
                  [](msg_t *m)
                  {
                      WriteHeader(m, svc_gamestate);
                      MSG_Write32(m, 0);
                      MSG_Write8(m, svc_baseline);
                      ent_state_t zero, e;
                      memset(&zero, 0, sizeof(zero));
                      e = zero;
                      e.number = 1022;
                      e.modelindex = 7;
                      // The delta is taken from an all-zero entity, so the model index is the one
                      // field besides the number that has to arrive.
                      MSG_WriteDeltaEntity(m, &zero, &e, true);
                      // Closes the gamestate's list. Two words follow, the first of them the
                      // client number checked below, and then a second svc_end closes the message
                      // itself.
                      MSG_Write8(m, svc_end);
                      MSG_Write32(m, 3);
                      MSG_Write32(m, 0);
                      MSG_Write8(m, svc_end);
                  }),
              "");
    EXPECT_EQ(cl.entityBaselines[1022].modelindex, 7);
    EXPECT_EQ(clc.clientNum, 3);
}

TEST_F(ClientParse, ServerCommandsRunOnceAndInOrder)
{
    cls.state = CLS_CONNECTED;
    auto command = [](msg_t *m, int seq, const char *text)
    {
        MSG_Write8(m, svc_serverCommand);
        MSG_Write32(m, seq);
        MSG_WriteString(m, text);
    };
    // The message builder must be a lambda without captures. A static variable can be used in it
    // without one, which the local command could not.
    static auto cmd = command;
    EXPECT_EQ(ParseServerMessage(
                  [](msg_t *m)
                  {
                      MSG_Write32(m, 0);
                      cmd(m, 1, "print one");
                      cmd(m, 2, "print two");
                      // Number 1 is not above the last stored number 2, so the text is read but
                      // not kept, and slot 1 still holds "print one".
                      cmd(m, 1, "print again"); // resent: ignored
                      MSG_Write8(m, svc_end);
                  }),
              "");
    EXPECT_EQ(clc.serverCommandSequence, 2);
    EXPECT_STREQ(clc.serverCommands[1], "print one");
    EXPECT_STREQ(clc.serverCommands[2], "print two");
}

TEST_F(ClientParse, StaleDeltasDropOneSnapshotAndGapsInvalidateTheRing)
{
    cls.state = CLS_ACTIVE;
    // full snapshot at message 10
    clc.serverMessageSequence = 10;
    ASSERT_EQ(ParseServerMessage(
                  [](msg_t *m)
                  {
                      WriteSnapshotHead(m, 1000, 0);
                      WriteSnapshotBody(m);
                  }),
              "");
    ASSERT_TRUE(cl.snap.valid);
    EXPECT_EQ(cl.snap.messageNum, 10);
    // message 43 deltas from 10, which is 33 back: the slot holds something else
    cl.snapshots[(43 - 33) & CL_PACKET_MASK].messageNum = 42;
    clc.serverMessageSequence = 43;
    TakeConsole();
    // A stale base is not an error that ends the connection. The snapshot is read to its end so
    // that the message stays in step, then dropped, and cl.snap remains at message 10.
    EXPECT_EQ(ParseServerMessage(
                  [](msg_t *m)
                  {
                      WriteSnapshotHead(m, 1100, 33);
                      WriteSnapshotBody(m);
                  }),
              "");
    EXPECT_NE(TakeConsole().find("Delta frame too old.\n"), std::string::npos);
    EXPECT_EQ(cl.snap.messageNum, 10);

    // a full snapshot 40 messages on marks the 31 slots before it invalid
    for (client_snap_t &s : cl.snapshots)
        s.valid = 1;
    // The gap from 10 to 50 is longer than the ring, so clearing is limited to messages 19 to 49,
    // which makes 31. Message 18 would share its slot with 50 itself.
    clc.serverMessageSequence = 50;
    ASSERT_EQ(ParseServerMessage(
                  [](msg_t *m)
                  {
                      WriteSnapshotHead(m, 1200, 0);
                      WriteSnapshotBody(m);
                  }),
              "");
    int invalid = 0;
    for (const client_snap_t &s : cl.snapshots)
        invalid += !s.valid;
    EXPECT_EQ(invalid, 31);
    EXPECT_TRUE(cl.snapshots[50 & CL_PACKET_MASK].valid);

    // sequences at the ends of the int range: a delta reaching below it has no base
    cl.snap.messageNum = INT32_MAX;
    // 46 back from here is INT32_MIN - 28, which an int cannot hold, so the snapshot must be taken
    // without a base and not by wrapping around. The step from INT32_MAX to this number would
    // overflow in the same way when the gap is measured.
    clc.serverMessageSequence = INT32_MIN + 18;
    ASSERT_EQ(ParseServerMessage(
                  [](msg_t *m)
                  {
                      WriteSnapshotHead(m, 1300, 46);
                      WriteSnapshotBody(m);
                  }),
              "");
    EXPECT_EQ(cl.snap.messageNum, INT32_MIN + 18);
    EXPECT_EQ(cl.snap.deltaNum, -1);
}

// Kept at file level so that the capture-free message builder can reach it.
static std::string systemInfoText;

TEST_F(ClientParse, SystemInfoSetsOnlyWhatAServerMaySet)
{
    // Made by the client before the message arrives, so it is not a server-created cvar and must
    // keep its value.
    Cvar_Get("cl_localOnly", "mine", CVAR_ARCHIVE);
    systemInfoText =
        "\\sv_serverid\\77\\sv_cheats\\0\\fs_game\\../../etc\\cl_localOnly\\theirs\\sv_newthing\\5";
    // More new names than the limit on created cvars allows, so that the limit is reached inside
    // one message.
    for (int i = 0; i < 300; i++)
        systemInfoText += "\\flood" + std::to_string(i) + "\\1";
    TakeConsole();
    cls.state = CLS_CONNECTED;
    EXPECT_EQ(
        ParseServerMessage([](msg_t *m)
                           { ClientTest_WriteGamestate(m, "\\mapname\\sample", systemInfoText.c_str()); }),
        "");
    std::string console = TakeConsole();
    EXPECT_EQ(cl.serverId, 77);
    EXPECT_NE(console.find("WARNING: Server sent invalid fs_game value ../../etc\n"), std::string::npos);
    EXPECT_STREQ(Cvar_StringValue("fs_game"), "");
    EXPECT_NE(console.find("WARNING: server is not allowed to set cl_localOnly=theirs\n"), std::string::npos);
    EXPECT_STREQ(Cvar_StringValue("cl_localOnly"), "mine");
    // Compared as a whole and not as a mask: a cvar made by the server gets these two flags and no
    // others.
    EXPECT_EQ(Cvar_FlagsOf("sv_newthing"), CVAR_SERVER_CREATED | CVAR_ROM);
    // 256 created in all (sv_newthing and 255 of the flood); the rest are warned about
    EXPECT_NE(Cvar_FlagsOf("flood254"), -1);
    // flood0 to flood254 are the 255 that fit, so flood255 is the first one refused. Cvar_FlagsOf
    // gives -1 for a cvar that does not exist.
    EXPECT_EQ(Cvar_FlagsOf("flood255"), -1);
    EXPECT_NE(console.find("flood299 ignored"), std::string::npos);
    EXPECT_STREQ(cl.mapname, "sample");
}
