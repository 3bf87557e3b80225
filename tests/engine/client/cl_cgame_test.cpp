// The cgame module interface on a small bytecode image and on the sample module: system calls
// reach their renderer slots with translated pointers and checked lengths, and the records,
// commands and server time handed to the module.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/client/cl_cgame.h"
#include "engine/client/client.h"
#include "engine/client/client_local.h"
#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/fs.h"
#include "engine/core/vm/vm.h"
#include "engine/shared/ref_scene.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/core/vm/vm_test_env.h"

namespace
{

// Feeds hand-built system call words to the cgame dispatcher and compares its results, its writes
// into module memory and its error texts with expected ones. The first fixture loads a tiny
// bytecode module, so pointers are small offsets into its image, and swaps the renderer for
// recorders that append a line to refLog. Later tests fill the client globals cl, clc and cls by
// hand, then ask for snapshots, user commands, server commands and the drawn time. The last
// fixture runs a natively loaded module from start to stop against the same recorders.
constexpr intptr_t IMAGE = 0x20000; // the test module's image
std::vector<std::string> refLog;
const uint8_t *imageBase;

// A module pointer as "@offset" into the image.
std::string At(const void *p)
{
    // The offset is taken from imageBase, so that must point at the current module's data before a
    // recorder logs a pointer. With a null imageBase the full address is printed; 64 bits take 16
    // hex digits, which still fit in the 32 bytes.
    char text[32];
    snprintf(text, sizeof(text), "@%lx", (long)((const uint8_t *)p - imageBase));
    return text;
}

// Returns nothing, yet can stand left of a comma, which lets a recorder log and give its return
// value in a single expression.
void Log(const std::string &line)
{
    refLog.push_back(line);
}

// A recording renderer: each slot logs its name and arguments and returns 100 + its slot.
ref_api_t RecordingRenderer()
{
    // Slots not assigned below stay null, because the table starts zeroed.
    ref_api_t re = {};
    re.RegisterModel = [](const char *name) { return Log("RegisterModel " + std::string(name)), 102; };
    re.RegisterSkin = [](const char *name) { return Log("RegisterSkin " + std::string(name)), 103; };
    re.RegisterShader = [](const char *name) { return Log("RegisterShader " + std::string(name)), 104; };
    re.RegisterShaderNoMip = [](const char *name)
    { return Log("RegisterShaderNoMip " + std::string(name)), 105; };
    re.LoadWorld = [](const char *name) { Log("LoadWorld " + std::string(name)); };
    re.FinishRegistration = []() { Log("FinishRegistration"); };
    re.ClearScene = []() { Log("ClearScene"); };
    // The entity is read through the pointer as well as logged, so the line also shows whether the
    // address leads to the right record: x is 0 for zeroed memory.
    re.AddRefEntityToScene = [](const render_entity_t *e)
    { Log("AddRefEntityToScene " + At(e) + " x=" + std::to_string((int)e->origin[0])); };
    // Shared by calls 42 and 87. The first passes no polygon count and is logged with 1, the
    // second logs the count it was given.
    re.AddPolyToScene = [](int shader, int verts, const scene_poly_vert_t *v, int polys)
    {
        Log("AddPolyToScene " + std::to_string(shader) + " " + std::to_string(verts) + " " + At(v) + " " +
            std::to_string(polys));
    };
    re.LightForPoint = [](float *p, float *, float *, float *d)
    { return Log("LightForPoint " + At(p) + " " + At(d)), 112; };
    re.AddLightToScene = [](const float *o, float i, float r, float, float b)
    {
        Log("AddLightToScene " + At(o) + " " + std::to_string((int)i) + " " + std::to_string((int)r) + " " +
            std::to_string((int)b));
    };
    re.AddAdditiveLightToScene = [](const float *o, float i, float, float, float)
    { Log("AddAdditiveLightToScene " + At(o) + " " + std::to_string((int)i)); };
    re.RenderScene = [](const scene_view_t *v) { Log("RenderScene " + At(v)); };
    re.SetColor = [](const float *rgba) { Log(std::string("SetColor ") + (rgba ? At(rgba) : "white")); };
    // Logs just the first, eighth and ninth arguments. A word dropped or shifted on the way would
    // move t2 or the shader, so these are enough to show that the order held.
    re.DrawStretchPic = [](float x, float, float, float, float, float, float, float t2, int shader)
    {
        Log("DrawStretchPic " + std::to_string((int)x) + " " + std::to_string((int)t2) + " " +
            std::to_string(shader));
    };
    re.MarkFragments =
        [](int n, const float(*p)[3], const float *proj, int maxPoints, float *buf, int maxFrags, void *frags)
    {
        return Log("MarkFragments " + std::to_string(n) + " " + At(p) + " " + At(proj) + " " +
                   std::to_string(maxPoints) + " " + At(buf) + " " + std::to_string(maxFrags) + " " +
                   At(frags)),
               122;
    };
    // The fraction is printed in tenths as a whole number, so 0.5 appears as 5 and the line
    // doesn't depend on how floats are formatted.
    re.LerpTag = [](orientation_t *tag, int model, int start, int end, float frac, const char *name)
    {
        return Log("LerpTag " + At(tag) + " " + std::to_string(model) + " " + std::to_string(start) + " " +
                   std::to_string(end) + " " + std::to_string((int)(frac * 10)) + " " + name),
               123;
    };
    re.ModelBounds = [](int model, float *mins, float *maxs)
    { Log("ModelBounds " + std::to_string(model) + " " + At(mins) + " " + At(maxs)); };
    re.RegisterFont = [](const char *name, int size, font_info_t *font)
    { Log("RegisterFont " + std::string(name) + " " + std::to_string(size) + " " + At(font)); };
    re.RemapShader = [](const char *a, const char *b, const char *c)
    { Log("RemapShader " + std::string(a) + " " + b + " " + c); };
    re.GetEntityToken = [](char *buffer, int size)
    { return Log("GetEntityToken " + At(buffer) + " " + std::to_string(size)), true; };
    re.inPVS = [](const float *a, const float *b) { return Log("inPVS " + At(a) + " " + At(b)), true; };
    return re;
}

// A float travels in a system call word as its bit pattern, not as a converted number. The pattern
// passes through a signed 32-bit integer, so a negative float such as -2.0 widens to a negative
// word, and a result must be widened the same way to compare equal.
intptr_t Bits(float f)
{
    return std::bit_cast<int32_t>(f);
}

} // namespace

class CgameCallTest : public VmTest
{
  protected:
    // The order matters: the module must be loaded before its data base can be read, and the
    // renderer table must go into cls after the memset that would wipe it. Clearing the client
    // globals keeps one test's state out of the next.
    void SetUp() override
    {
        VmTest::SetUp();
        vm = Load("FRAME 8\nPUSHC 0\nLEAVE 8\n", "cgame");
        ASSERT_NE(vm, nullptr);
        VM_Call(vm, 0); // the module called last stays current for the translations
        imageBase = vm->dataBase;
        memset(&cl, 0, sizeof(cl));
        memset(&clc, 0, sizeof(clc));
        memset(&cls, 0, sizeof(cls));
        cls.re = RecordingRenderer();
        refLog.clear();
        Cvar_Get("developer", "0", 0);
        // Offset 0x100 holds the string that most cases pass as a name. Tests that need another
        // name overwrite it.
        strcpy((char *)vm->dataBase + 0x100, "name");
    }
    // The first word is the call number and the rest are its arguments. Words not given are 0, so
    // a short list means zero arguments, not leftovers. The list must not be longer than
    // MAX_VMSYSCALL_ARGS, as the copy has no check of its own.
    static intptr_t Call(std::vector<intptr_t> words)
    {
        intptr_t args[MAX_VMSYSCALL_ARGS] = {};
        for (size_t i = 0; i < words.size(); i++)
            args[i] = words[i];
        return CL_CgameTrapDispatch(args);
    }
    // Gives the text of the drop error the call raises, or an empty string if it raises none.
    // Other error codes need CoreTest_ErrorText directly.
    static std::string Drop(std::vector<intptr_t> words)
    {
        return CoreTest_ErrorText(ERR_DROP, [&] { Call(words); });
    }
    // A snapshot in the ring as the parser leaves it.
    static client_snap_t *PutSnapshot(int number, int entities, int firstEntity)
    {
        // The number picks its slot through the mask, so a later snapshot with the same low bits
        // replaces this one. The fields derive from the number to make them easy to recognise: 40
        // gives server time 2000 and command number 1040.
        client_snap_t *snap = &cl.snapshots[number & CL_PACKET_MASK];
        memset(snap, 0, sizeof(*snap));
        snap->valid = 1;
        snap->messageNum = number;
        snap->serverTime = number * 50;
        snap->numEntities = entities;
        snap->parseEntitiesNum = firstEntity;
        snap->serverCommandNum = number + 1000;
        snap->ps.clientNum = 3;
        // Entities lie in their own ring, and each is numbered by its place in the snapshot, so
        // entity 255 of the output must carry the number 255.
        for (int i = 0; i < entities; i++)
            cl.parseEntities[(firstEntity + i) & (CL_MAX_PARSE_ENTITIES - 1)].number = i;
        // The finished record becomes the newest snapshot, so it is copied after its fields are
        // set. The parse position then moves past its last entity; the distance from there back to
        // the first entity decides whether the entities still exist.
        cl.snap = *snap;
        cl.parseEntitiesNum = firstEntity + entities;
        return snap;
    }
    // Makes this the newest command received: higher numbers count as not yet received, and those
    // too far below as cycled out. The text is copied with no length check and must fit a slot.
    static void PutServerCommand(int number, const char *text)
    {
        strcpy(clc.serverCommands[number & CL_RELIABLE_MASK], text);
        clc.serverCommandSequence = number;
    }
    vm_t *vm = nullptr;
};

// Every renderer call reaches its slot; pointers arrive translated into the image, floats as
// their values, other words unchanged.
TEST_F(CgameCallTest, RendererCallsReachTheirSlots)
{
    struct renderer_case_t
    {
        std::vector<intptr_t> words;
        intptr_t result;
        const char *logged;
    };
    // Call number and arguments, the expected return value, and the one line the recorder must
    // log. Slots without a return value are expected to give 0.
    const renderer_case_t cases[] = {
        {{27, 3, 0x200, 0x300, 10, 0x400, 4, 0x500}, 122, "MarkFragments 3 @200 @300 10 @400 4 @500"},
        {{36, 0x100}, 0, "LoadWorld name"},
        {{37, 0x100}, 102, "RegisterModel name"},
        {{38, 0x100}, 103, "RegisterSkin name"},
        {{39, 0x100}, 104, "RegisterShader name"},
        {{40}, 0, "ClearScene"},
        {{41, 0x200}, 0, "AddRefEntityToScene @200 x=0"},
        {{42, 7, 4, 0x200}, 0, "AddPolyToScene 7 4 @200 1"},
        {{43, 0x200, Bits(300), Bits(1), 0, Bits(2)}, 0, "AddLightToScene @200 300 1 2"},
        {{44, 0x200}, 0, "RenderScene @200"},
        {{45, 0x200}, 0, "SetColor @200"},
        {{45, 0}, 0, "SetColor white"},
        {{46, Bits(10), 0, 0, 0, 0, 0, 0, Bits(3), 9}, 0, "DrawStretchPic 10 3 9"},
        {{47, 5, 0x200, 0x300}, 0, "ModelBounds 5 @200 @300"},
        {{48, 0x200, 5, 1, 2, Bits(0.5f), 0x100}, 123, "LerpTag @200 5 1 2 5 name"},
        {{57, 0x100}, 105, "RegisterShaderNoMip name"},
        {{59, 0x100, 16, 0x1000}, 0, "RegisterFont name 16 @1000"},
        {{73, 0x200, 0x300, 0x400, 0x500}, 112, "LightForPoint @200 @500"},
        {{79, 0x100, 0x100, 0x100}, 0, "RemapShader name name name"},
        {{85, 0x200, Bits(50)}, 0, "AddAdditiveLightToScene @200 50"},
        {{86, 0x200, 64}, 1, "GetEntityToken @200 64"},
        {{87, 7, 4, 0x200, 3}, 0, "AddPolyToScene 7 4 @200 3"},
        {{88, 0x200, 0x300}, 1, "inPVS @200 @300"},
    };
    // The log is emptied for each case, so a size of 1 proves that the call reached one slot once
    // and didn't touch another.
    for (const renderer_case_t &c : cases)
    {
        refLog.clear();
        EXPECT_EQ(Call(c.words), c.result) << c.logged;
        ASSERT_EQ(refLog.size(), 1u) << c.logged;
        EXPECT_EQ(refLog[0], c.logged);
    }
    // an empty slot makes its call do nothing
    cls.re = {};
    // The same words now return 0 even where the recorder gave 102 or 122.
    for (const renderer_case_t &c : cases)
        EXPECT_EQ(Call(c.words), 0) << c.logged;
}

TEST_F(CgameCallTest, LibraryAndStateCalls)
{
    // Float results come back as bit patterns too, so both sides are compared as words. Call 107
    // rounds down, also below zero (-1.5 to -2), and 108 rounds up (1.25 to 2).
    EXPECT_EQ(Call({103, Bits(0.0f)}), Bits(0.0f));
    EXPECT_EQ(Call({104, Bits(0.0f)}), Bits(1.0f));
    EXPECT_EQ(Call({106, Bits(16.0f)}), Bits(4.0f));
    EXPECT_EQ(Call({107, Bits(-1.5f)}), Bits(-2.0f));
    EXPECT_EQ(Call({108, Bits(1.25f)}), Bits(2.0f));
    EXPECT_EQ(Call({111, Bits(2.0f)}), Bits(0.0f)); // clamped to 1 first
    // The result is the destination as the module gave it, offset 0x300, not the engine's own
    // address. The 4 bytes after "name" are filled with zeros up to the length of 8.
    EXPECT_EQ(Call({102, 0x300, 0x100, 8}), 0x300);
    EXPECT_EQ(memcmp(vm->dataBase + 0x300, "name\0\0\0\0", 8), 0);

    cl.cmdNumber = 77;
    EXPECT_EQ(Call({54}), 77);
    Call({56, 4, Bits(0.25f)});
    EXPECT_EQ(cl.cgameUserCmdValue, 4);
    EXPECT_EQ(cl.cgameSensitivity, 0.25f);
    cl.snap.messageNum = 9;
    cl.snap.serverTime = 450;
    // The two results go to separate pointers, here neighbouring words, so a write wider than 4
    // bytes to the first could spoil the second.
    Call({51, 0x200, 0x204});
    EXPECT_EQ(*(int32_t *)(vm->dataBase + 0x200), 9);
    EXPECT_EQ(*(int32_t *)(vm->dataBase + 0x204), 450);
    cls.glconfig.vidWidth = 640;
    Call({49, 0x1000});
    EXPECT_EQ(((gl_context_info_t *)(vm->dataBase + 0x1000))->vidWidth, 640);
    EXPECT_EQ(Call({60, 400}), 0); // outside the key table

    // text buffers of size 0 get nothing, rather than a fatal error
    Cmd_Tokenize("word other");
    // A marker byte: with size 0 not even a terminator may be written, so it has to survive all
    // three calls.
    vm->dataBase[0x300] = 'k';
    for (std::vector<intptr_t> words :
         {std::vector<intptr_t>{6, 0x100, 0x300, 0}, {8, 0, 0x300, 0}, {9, 0x300, 0}})
        Call(words);
    EXPECT_EQ(vm->dataBase[0x300], 'k');
    // A size of 3 leaves room for two characters and the terminator, so "other" is cut to "ot".
    Call({8, 1, 0x300, 3});
    EXPECT_STREQ((const char *)vm->dataBase + 0x300, "ot");
}

// Module pointers are checked with the length of what the engine reads or writes there.
TEST_F(CgameCallTest, PointersAreCheckedWithTheirLengths)
{
    struct range_case_t
    {
        std::vector<intptr_t> words;
        const char *error;
    };
    // Most cases start inside the image and run past its end: 100 bytes from IMAGE - 10 end 90
    // bytes too far. Counts are multiplied before the check: 20000 points of 12 bytes need 240000
    // bytes, more than the 131072 of the image, and 10 vertices times 1000 polygons need room for
    // 10000. Negative counts have errors of their own.
    const range_case_t cases[] = {
        {{0, 0}, "required string is null"},
        {{8, 0, IMAGE - 10, 100}, "outside its image"},
        {{8, 0, 0x100, -1}, "negative buffer size"},
        {{100, IMAGE - 10, 0, 100}, "outside its image"},
        {{101, 0x100, IMAGE - 10, 100}, "outside its image"},
        {{27, 20000, 0x200, 0x300, 1, 0x400, 1, 0x500}, "outside its image"},
        {{27, -1, 0x200, 0x300, 1, 0x400, 1, 0x500}, "bad record count"},
        {{41, IMAGE - 100}, "outside its image"},
        {{42, 1, 6000, 0x100}, "outside its image"},
        {{87, 1, 10, 0x100, 1000}, "outside its image"},
        {{87, 1, 10, 0x100, -1}, "bad polygon counts"},
        {{44, IMAGE - 300}, "outside its image"},
        {{48, IMAGE - 40, 1, 0, 0, 0, 0x100}, "outside its image"},
        {{49, IMAGE - 11000}, "outside its image"},
        {{50, IMAGE - 20000}, "outside its image"},
        {{52, 0, IMAGE - 53000}, "outside its image"},
        {{55, 0, IMAGE - 20}, "outside its image"},
        {{59, 0x100, 12, IMAGE - 20000}, "outside its image"},
        {{25, IMAGE - 20, 0x200, 0x200, 0, 0, 0, 1}, "outside its image"},
        {{26, 0x400, 0x200, 0x200, 0, 0, 0, 1, 0x200, IMAGE - 8}, "outside its image"},
        {{31, 1, IMAGE - 4, 0x200, 1}, "outside its image"},
        {{33, 1, 0x200, IMAGE - 20, 0}, "outside its image"},
        {{70, IMAGE - 20}, "outside its image"},
        // Records the engine reads or writes by their fields must be word-aligned too.
        {{3, 0x101, 0x200, 0x300, 0}, "not word-aligned"},
        {{4, 0x102}, "not word-aligned"},
        {{25, 0x103, 0x200, 0x200, 0, 0, 0, 1}, "not word-aligned"},
        {{52, 0, 0x1001}, "not word-aligned"},
        {{55, 0, 0x202}, "not word-aligned"},
        {{70, 0x201}, "not word-aligned"},
    };
    // Only part of the message has to match. The second Drop, in the failure text, runs the call
    // again, but only when the expectation fails.
    for (const range_case_t &c : cases)
        EXPECT_NE(Drop(c.words).find(c.error), std::string::npos) << c.words[0] << ": " << Drop(c.words);
    // A refused pointer must stop the call before the renderer sees it, so not one recorder may
    // have run.
    EXPECT_TRUE(refLog.empty());
}

// The file call checks its handle before its name, as it always has.
TEST_F(CgameCallTest, TheFileHandleIsCheckedBeforeTheName)
{
    // Both arguments are bad here, a null name and a handle at an odd offset, so the message shows
    // which check came first. The next call mends the handle and gets the error for the name.
    EXPECT_NE(Drop({10, 0, 0x201, 0}).find("not word-aligned"), std::string::npos);
    EXPECT_EQ(Drop({10, 0, 0x200, 0}), "cgame system call: required string is null");
}

// Gaps between the assigned numbers, and a negative one, must end in an error that names the
// number instead of returning a value the module might use.
TEST_F(CgameCallTest, UnassignedNumbersAreDropErrors)
{
    for (intptr_t number : {21, 90, 99, 109, 110, 112, -1})
        EXPECT_EQ(Drop({number}), "Bad cgame system trap: " + std::to_string(number));
}

TEST_F(CgameCallTest, ModuleWritesRefuseNativeLibraries)
{
    strcpy((char *)vm->dataBase + 0x100, "cgamex86_64.so");
    *(int32_t *)(vm->dataBase + 0x200) = 7;
    {
        print_capture_t printed;
        // The refusal is a return value of -1, not an error. The handle word was set to 7
        // beforehand, so finding 0 there afterwards proves it was cleared and not merely left
        // alone.
        EXPECT_EQ(Call({10, 0x100, 0x200, FS_WRITE}), -1);
    }
    EXPECT_EQ(*(int32_t *)(vm->dataBase + 0x200), 0);
    EXPECT_FALSE(std::filesystem::exists(home + "/kr3gv4/cgamex86_64.so"));
    strcpy((char *)vm->dataBase + 0x100, "notes.txt");
    // The same call with an ordinary name succeeds and fills in a handle, which shows that the
    // name caused the refusal and not the write mode.
    EXPECT_EQ(Call({10, 0x100, 0x200, FS_WRITE}), 0);
    EXPECT_NE(*(int32_t *)(vm->dataBase + 0x200), 0);
    Call({13, *(int32_t *)(vm->dataBase + 0x200)});
}

TEST_F(CgameCallTest, UserCommandsWithinTheRing)
{
    // With 100 as the newest command, a ring of 64 still holds 37 to 100. Number 36 shares its
    // slot with 100, so returning that slot would hand over the wrong command.
    cl.cmdNumber = 100;
    for (int i = 0; i < CL_CMD_BACKUP; i++)
        cl.cmds[i].serverTime = 1000 + i;
    EXPECT_EQ(Call({55, 36, 0x200}), 0); // 64 behind: cycled out
    EXPECT_EQ(Call({55, 37, 0x200}), 1); // 63 behind
    EXPECT_EQ(((user_command_t *)(vm->dataBase + 0x200))->serverTime, 1000 + (37 & CL_CMD_MASK));
    // A number above the newest is an error, while one that is too old merely returns 0.
    EXPECT_EQ(Drop({55, 101, 0x200}), "CL_GetUserCmd: 101 >= 100");
    // 100 minus INT32_MIN doesn't fit in 32 bits. A wrapped difference would be negative and make
    // this ancient number look recent.
    EXPECT_EQ(Call({55, INT32_MIN, 0x200}), 0);
}

TEST_F(CgameCallTest, SnapshotsAreCutTo256Entities)
{
    // Snapshot 40 has 300 entities from parse position 5000, so the position ends at 5300 and 44
    // entities exceed what the module's record can hold.
    PutSnapshot(40, 300, 5000);
    std::string printed;
    {
        print_capture_t capture;
        EXPECT_EQ(Call({52, 40, 0x1000}), 1);
        printed = capture.Text();
    }
    // The cut is silent unless developer is set; the second request below expects the message.
    EXPECT_EQ(printed, "");
    const cg_snapshot_t *out = (const cg_snapshot_t *)(vm->dataBase + 0x1000);
    EXPECT_EQ(out->numEntities, 256);
    EXPECT_EQ(out->entities[255].number, 255);
    EXPECT_EQ(out->serverTime, 2000);
    EXPECT_EQ(out->ps.clientNum, 3);
    EXPECT_EQ(out->serverCommandSequence, 1040);

    Cvar_ForceSet("developer", "1");
    {
        print_capture_t capture;
        Call({52, 40, 0x1000});
        EXPECT_EQ(capture.Text(), "CL_GetSnapshot: truncated 300 entities to 256\n");
    }
    EXPECT_EQ(Drop({52, 41, 0x1000}), "CL_GetSnapshot: snapshotNumber > cl.snapshot.messageNum");
    // The slot still holds snapshot 40, but at a distance of CL_PACKET_BACKUP it counts as too old
    // and the call returns 0.
    cl.snap.messageNum = 40 + CL_PACKET_BACKUP;
    EXPECT_EQ(Call({52, 40, 0x1000}), 0); // 32 behind
    cl.snap.messageNum = 40;
    // The parse position is now exactly one full ring past the snapshot's first entity, and that
    // distance is already refused although the snapshot itself is recent.
    cl.parseEntitiesNum = 5000 + CL_MAX_PARSE_ENTITIES;
    EXPECT_EQ(Call({52, 40, 0x1000}), 0); // its entities were overwritten
    cl.snap.messageNum = 0;
    EXPECT_EQ(Call({52, INT32_MIN, 0x1000}), 0); // far behind, not an overflow
}

TEST_F(CgameCallTest, BigConfigStringsArriveAsOneChange)
{
    // The pool begins with one empty string at offset 0, which indices not yet set refer to. That
    // is why string 5 reads as empty until the last part arrives.
    cl.gameState.dataCount = 1;
    PutServerCommand(1, "bcs0 5 first");
    PutServerCommand(2, "bcs1 5 second");
    PutServerCommand(3, "bcs2 5 third");
    // The first and middle parts return 0, so the module hears nothing of an unfinished string.
    // The last part applies the joined text and returns 1.
    EXPECT_EQ(Call({53, 1}), 0);
    EXPECT_EQ(Call({53, 2}), 0);
    EXPECT_STREQ(cl.gameState.stringData + cl.gameState.stringOffsets[5], "");
    EXPECT_EQ(Call({53, 3}), 1);
    EXPECT_STREQ(cl.gameState.stringData + cl.gameState.stringOffsets[5], "firstsecondthird");
    // "firstsecondthird" has 16 characters and a terminator, so the pool grows from 1 to 18 bytes.
    EXPECT_EQ(cl.gameState.dataCount, 1 + 17);
    EXPECT_EQ(clc.lastExecutedServerCommand, 3);
    // the module reads the command as a plain "cs"
    EXPECT_STREQ(Cmd_ArgAt(0), "cs");
    EXPECT_STREQ(Cmd_ArgAt(2), "firstsecondthird");

    // A new first part restarts the big buffer, so the three parts joined above don't count
    // towards the limit tested next.
    PutServerCommand(4, "bcs0 5 x");
    Call({53, 4});
    std::string piece(BIG_INFO_STRING - 10, 'y');
    // Only 1000 characters of the piece are sent at a time, to keep each command within its slot.
    PutServerCommand(5, ("bcs1 5 " + piece.substr(0, 1000)).c_str());
    Call({53, 5});
    // a piece that would not fit the 8192-byte buffer
    for (int i = 0; i < 8; i++)
    {
        PutServerCommand(6 + i, ("bcs1 5 " + piece.substr(0, 1000)).c_str());
        // An empty result means the piece still fitted. Eight pieces make 8000 characters and stay
        // below 8192; the ninth, sent at i = 7, must raise the error, so the loop is just long
        // enough.
        std::string error = CoreTest_ErrorText(ERR_DROP, [&] { Call({53, 6 + i}); });
        if (!error.empty())
        {
            EXPECT_EQ(error, "bcs exceeded BIG_INFO_STRING");
            return;
        }
    }
    ADD_FAILURE() << "the big buffer never filled";
}

TEST_F(CgameCallTest, ServerCommandsByFirstWord)
{
    PutServerCommand(10, "print hello");
    EXPECT_EQ(Call({53, 10}), 1);
    // Number 11 is above the newest command, 10, so its slot can't hold it yet.
    EXPECT_EQ(Drop({53, 11}), "CL_GetServerCommand: requested a command not received");
    PutServerCommand(80, "print later");
    // Number 16 is 64 behind 80 and shares its slot, which now holds "print later".
    EXPECT_EQ(Drop({53, 16}), "CL_GetServerCommand: a reliable command was cycled out");
    // During demo playback a command that is too old returns 0 instead of ending the game with an
    // error.
    clc.demoplaying = 1;
    EXPECT_EQ(Call({53, 16}), 0);
    EXPECT_EQ(Call({53, INT32_MIN}), 0);
    clc.demoplaying = 0;

    PutServerCommand(81, "disconnect \"bye now\"");
    // A disconnect raises an error code of its own, so Drop can't catch it. The quoted reason
    // becomes part of the text; without a reason the text below differs and ends in a newline.
    EXPECT_EQ(CoreTest_ErrorText(ERR_SERVERDISCONNECT,
                                 [] {
                                     Call({53, 81});
                                 }),
              "Server Disconnected - bye now");
    PutServerCommand(82, "disconnect");
    EXPECT_EQ(CoreTest_ErrorText(ERR_SERVERDISCONNECT, [] { Call({53, 82}); }), "Server disconnected\n");

    // A nonzero time in one stored user command makes it visible that map_restart clears them. The
    // command is still passed on, so the call returns 1.
    cl.cmds[5].serverTime = 9;
    PutServerCommand(83, "map_restart");
    EXPECT_EQ(Call({53, 83}), 1);
    EXPECT_EQ(cl.cmds[5].serverTime, 0);
    Cvar_Get("sv_running", "0", 0);
    PutServerCommand(84, "clientLevelShot");
    // With sv_running at 0 the command isn't passed to the module.
    EXPECT_EQ(Call({53, 84}), 0);
    PutServerCommand(85, "cs 1024 x");
    EXPECT_EQ(Drop({53, 85}), "configstring > MAX_CONFIGSTRINGS");
}

// The pool holds 16000 bytes, its leading empty string included.
TEST_F(CgameCallTest, ConfigStringPoolLimit)
{
    // Runs twice, once filling the pool to its last byte and once with one character more. The
    // pool is emptied each time so that both start from the same state.
    for (int extra : {0, 1})
    {
        memset(&cl.gameState, 0, sizeof(cl.gameState));
        cl.gameState.dataCount = 1;
        for (int index : {2, 3})
        {
            Cmd_Tokenize(("cs " + std::to_string(index) + " " + std::string(5000, 'a')).c_str());
            CL_ApplyConfigString();
        }
        // After the leading byte and two strings of 5001 bytes, the next one starts at 10003. Its
        // 5996 characters and terminator end at exactly 16000; with extra = 1 it would need 16001.
        Cmd_Tokenize(("cs 7 " + std::string(MAX_GAMESTATE_CHARS - 1 - 2 * 5001 - 1 + extra, 'b')).c_str());
        std::string error = CoreTest_ErrorText(ERR_DROP, [] { CL_ApplyConfigString(); });
        if (extra)
        {
            EXPECT_EQ(error, "MAX_GAMESTATE_CHARS exceeded");
        }
        else
        {
            EXPECT_EQ(error, "");
            EXPECT_EQ(cl.gameState.dataCount, MAX_GAMESTATE_CHARS);
            EXPECT_EQ(cl.gameState.stringOffsets[7], 1 + 2 * 5001);
        }
    }
}

// The drawn server time: nudge limits, the retune thresholds and timescale.
TEST_F(CgameCallTest, ServerTimeDeltaTable)
{
    Cvar_Get("cl_timeNudge", "0", 0);
    Cvar_Get("timescale", "1", 0);
    Cvar_Get("sv_paused", "0", 0);
    Cvar_Get("activeAction", "", 0);
    struct time_case_t
    {
        const char *nudge;
        const char *timescale;
        int delta, snapTime, extrapolated;
        int serverTime, newDelta;
    };
    // real time 10000; the snapshot arrives with new snapshots set
    const time_case_t cases[] = {
        {"0", "1", 5000, 15050, 0, 15000, 5001},    // behind the snapshot, small drift: +1
        {"0", "1", 5000, 15000, 0, 15000, 4998},    // drawing at the snapshot's time: extrapolating, -2
        {"100", "1", 5000, 15050, 0, 14970, 5001},  // nudge acts as 30
        {"-100", "1", 5000, 15050, 0, 15030, 5001}, // and as -30
        {"0", "1", 5000, 15300, 0, 15000, 5150},    // 300 off: halved
        {"0", "1", 5000, 16000, 0, 16000, 6000},    // 1000 off: reset
        {"0", "0.5", 5000, 15050, 0, 15000, 5000},  // small drift at half speed: unchanged
        {"0", "0", 5000, 15050, 0, 15000, 5001},    // paused clock counts as normal
    };
    // Each call changes this state, so all of it is set again per case. The two old times are 0 to
    // keep the backwards checks out of the way, and newSnapshots must be set or the delta isn't
    // retuned.
    for (const time_case_t &c : cases)
    {
        Cvar_ForceSet("cl_timeNudge", c.nudge);
        Cvar_ForceSet("timescale", c.timescale);
        cls.state = CLS_ACTIVE;
        cls.realtime = 10000;
        cl.snap.valid = 1;
        cl.snap.serverTime = c.snapTime;
        cl.oldFrameServerTime = 0;
        cl.oldServerTime = 0;
        cl.serverTimeDelta = c.delta;
        cl.extrapolatedSnapshot = c.extrapolated;
        cl.newSnapshots = 1;
        CL_SetCGameTime();
        EXPECT_EQ(cl.serverTime, c.serverTime) << c.nudge << " " << c.timescale << " " << c.snapTime;
        EXPECT_EQ(cl.serverTimeDelta, c.newDelta) << c.nudge << " " << c.timescale << " " << c.snapTime;
        EXPECT_EQ(cl.newSnapshots, 0);
    }

    // the drawn time never goes back
    cl.oldServerTime = 20000;
    // No retuning now, so the delta left by the last case would draw 15001. The time drawn before,
    // 20000, wins.
    cl.newSnapshots = 0;
    CL_SetCGameTime();
    EXPECT_EQ(cl.serverTime, 20000);
    // A snapshot older than the one of the last frame is an error, not something to clamp.
    cl.oldFrameServerTime = cl.snap.serverTime + 1;
    EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [] { CL_SetCGameTime(); }),
              "cl.snap.serverTime < cl.oldFrameServerTime");
}

TEST_F(CgameCallTest, FirstSnapshotActivates)
{
    Cvar_Get("activeAction", "", 0);
    Cvar_ForceSet("activeAction", "echo go");
    cls.state = CLS_PRIMED;
    cls.realtime = 3000;
    cl.snap.valid = 1;
    cl.snap.serverTime = 5000;
    // A snapshot with this flag doesn't start the game: the state stays primed although the
    // snapshot is valid and new.
    cl.snap.snapFlags = SNAPFLAG_NOT_ACTIVE;
    cl.newSnapshots = 1;
    CL_SetCGameTime();
    EXPECT_EQ(cls.state, CLS_PRIMED); // the server has not started the game yet

    cl.snap.snapFlags = 0;
    cl.newSnapshots = 1;
    CL_SetCGameTime();
    EXPECT_EQ(cls.state, CLS_ACTIVE);
    // The delta is the snapshot's time minus real time, 5000 - 3000, so the first drawn time falls
    // exactly on the snapshot.
    EXPECT_EQ(cl.serverTimeDelta, 2000);
    EXPECT_EQ(cl.serverTime, 5000);
    // The action is emptied once the game becomes active, so that it isn't used again at a later
    // start.
    EXPECT_STREQ(Cvar_StringValue("activeAction"), "");
    cl.snap.valid = 0;
    EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [] { CL_SetCGameTime(); }), "CL_SetCGameTime: !cl.snap.valid");
}

// The sample module, loaded natively: it reads the gamestate, loads the world and draws every
// entity of the newest snapshot.
class SampleCgame : public VmTest
{
  protected:
    // Copies the built library to where the game's file search finds it. Returns false if it
    // hasn't been built. The target must not exist yet, since copy_file with default options fails
    // on an existing file.
    bool InstallModule()
    {
        std::filesystem::path built = KR_BINARY_DIR "/content/kr3gv4/cgamex86_64.so";
        if (!std::filesystem::exists(built))
            return false;
        std::filesystem::create_directories(base + "/kr3gv4");
        std::filesystem::copy_file(built, base + "/kr3gv4/cgamex86_64.so");
        return true;
    }
};

TEST_F(SampleCgame, DrawsTheWorldAndEveryEntity)
{
    ASSERT_TRUE(InstallModule());
    memset(&cl, 0, sizeof(cl));
    memset(&clc, 0, sizeof(clc));
    memset(&cls, 0, sizeof(cls));
    cls.re = RecordingRenderer();
    refLog.clear();
    cls.glconfig.vidWidth = 640;
    cls.glconfig.vidHeight = 480;
    Cvar_ForceSet("vm_cgame", "0"); // the native library
    Cvar_Get("developer", "0", 0);
    // The map path comes from the mapname key of string 0: "sample" becomes maps/sample.bsp. The
    // string must be in place before CL_InitCGame, which reads it.
    Cmd_Tokenize("cs 0 \\mapname\\sample\\sv_hostname\\box");
    cl.gameState.dataCount = 1;
    CL_ApplyConfigString();
    std::string printed;
    {
        print_capture_t capture;
        EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [] { CL_InitCGame(); }), "");
        printed = capture.Text();
    }
    EXPECT_NE(printed.find("sample cgame: maps/sample.bsp, client 0"), std::string::npos) << printed;
    ASSERT_NE(cgvm, nullptr);
    // A native module passes real addresses, not offsets into an image, so pointers are logged as
    // they are. They vary from run to run, which is why the checks below look only at a line's
    // start and its x value.
    imageBase = nullptr;
    EXPECT_EQ(cls.state, CLS_PRIMED);
    EXPECT_STREQ(cl_cgameMapPath, "maps/sample.bsp");
    ASSERT_GE(refLog.size(), 3u);
    EXPECT_EQ(refLog[0], "LoadWorld maps/sample.bsp");
    EXPECT_EQ(refLog[1], "RegisterModel models/sample/entity.md3");
    EXPECT_EQ(refLog.back(), "FinishRegistration");

    // two snapshots: the module reads both and draws the newer one's five entities
    clc.serverCommandSequence = 0;
    // This snapshot owns entities 0 and 1, its start position being 0 from the memset. The newer
    // one starts at 2 and owns 2 to 6.
    cl.snapshots[1].valid = 1;
    cl.snapshots[1].messageNum = 1;
    cl.snapshots[1].numEntities = 2;
    client_snap_t *snap = &cl.snapshots[2];
    snap->valid = 1;
    snap->messageNum = 2;
    snap->serverTime = 100;
    snap->numEntities = 5;
    snap->parseEntitiesNum = 2;
    for (int i = 0; i < 7; i++)
        cl.parseEntities[i].origin[0] = (float)i;
    cl.parseEntitiesNum = 7;
    cl.snap = *snap;
    refLog.clear();
    CL_DrawCGameFrame(0);
    // One clear, five entities and one render call. Entities of the older snapshot would add lines
    // here.
    ASSERT_EQ(refLog.size(), 1u + 5u + 1u);
    EXPECT_EQ(refLog[0], "ClearScene");
    for (int i = 1; i <= 5; i++)
    {
        // Searching backwards from position 0 can only match at the very start, so this tests for
        // a prefix. Line i must show x = i + 1, since the newer snapshot begins at entity 2.
        EXPECT_EQ(refLog[i].rfind("AddRefEntityToScene ", 0), 0u) << refLog[i];
        EXPECT_NE(refLog[i].find(" x=" + std::to_string(i + 1)), std::string::npos) << refLog[i];
    }
    EXPECT_EQ(refLog[6].rfind("RenderScene ", 0), 0u);

    // Stopping clears cgvm, and a console command offered afterwards returns 0 because no module
    // is there to take it.
    CL_StopCGame();
    EXPECT_EQ(cgvm, nullptr);
    EXPECT_EQ(CL_CGameConsoleCommand(), 0);
}
