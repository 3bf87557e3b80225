// The journal: the 24-byte record, refusing bad records, and a recorded run replayed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/events.h"
#include "engine/core/fs.h"
#include "engine/core/hunk.h"
#include "engine/core/zone.h"
#include "engine/platform/sys_host.h"
#include "engine/platform/sys_public.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/platform/frame_test_env.h"
#include "tests/engine/platform/scratch_dir.h"
#include "tests/engine/platform/test_host.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Checks the event journal from the single record up to a whole recorded session. Records are
// encoded, decoded and validated on their own first; then the JournalRun tests open the journal in
// mode 1, feed keys and typed lines through the test host, close it, and open it in mode 2 to
// compare what comes back. Event data and the contents of config files go into two separate files,
// journal.dat and journaldata.dat. Time is the test host's now, which the tests move by hand, so
// replayed times can be told from live ones.
TEST(JournalRecord, TwentyFourLittleEndianBytes)
{
    engine_event_t event{};
    // Four different bytes make the byte order visible: 0x01020304 is stored as 4, 3, 2, 1.
    event.time = 0x01020304;
    event.type = EV_MOUSE;
    event.value = -2;
    event.value2 = 0x7f;
    event.dataLength = 0;
    event.data = &event; // never stored
    uint8_t bytes[JOURNAL_EVENT_BYTES];
    Com_EncodeJournalEvent(&event, bytes);
    // Six 32-bit words: time, type, value, value2, data length and a data word that stays 0. The
    // value -2 becomes fe ff ff ff.
    const uint8_t expected[JOURNAL_EVENT_BYTES] = {4,    3, 2, 1, 3, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff,
                                                   0x7f, 0, 0, 0, 0, 0, 0, 0, 0,    0,    0,    0};
    EXPECT_EQ(memcmp(bytes, expected, sizeof(bytes)), 0);

    engine_event_t back;
    Com_DecodeJournalEvent(bytes, &back);
    EXPECT_EQ(back.time, event.time);
    EXPECT_EQ(back.type, event.type);
    EXPECT_EQ(back.value, -2);
    EXPECT_EQ(back.value2, 0x7f);
    // A pointer means nothing in a later run, so decoding leaves it null and the reader attaches
    // the data that follows the record.
    EXPECT_EQ(back.data, nullptr);
}

TEST(JournalRecord, ShortOrUnterminatedRecordsAreRefused)
{
    char terminated[] = "quit";
    char unterminated[4] = {'q', 'u', 'i', 't'};
    // Packets need at least 12 bytes, so 11 fails. Console text has to include its terminating
    // zero: "quit" passes with length 5 and fails with 4. A key needs no data, but a negative
    // length is refused whatever the type.
    struct row_t
    {
        int type, length;
        void *data;
        bool valid;
    } rows[] = {
        {EV_PACKET, 12, terminated, true},
        {EV_PACKET, 11, terminated, false}, // no room for the sender's address
        {EV_PACKET, 0, nullptr, false},
        {EV_CONSOLE, 5, terminated, true},
        {EV_CONSOLE, 4, unterminated, false},
        {EV_CONSOLE, 0, nullptr, false},
        {EV_KEY, 0, nullptr, true},
        {EV_KEY, -1, nullptr, false},
        {EV_CHAR, 1 << 30, nullptr, false},
    };
    for (const row_t &row : rows)
    {
        engine_event_t event{};
        event.type = row.type;
        event.dataLength = row.length;
        event.data = row.data;
        EXPECT_EQ(Com_JournalEventValid(&event), row.valid) << row.type << " " << row.length;
    }
}

static std::string home;

// Every test gets a fresh cvar table, so the file system starts again on it each time.
class JournalRun : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The order matters: the fresh core comes first, the file system of an earlier test is
        // stopped, and the paths are set before it starts again. The hunk may still be there from
        // that test and is then reused.
        FrameTest_BringUpCore();
        print_capture_t quiet;
        if (FS_IsRunning())
            FS_Teardown();
        home = TestScratch_Path("home");
        Cvar_ForceSet("fs_basepath", KR_SOURCE_DIR "/samples/base");
        // Journals are written under the scratch home, while the sample game files are read from
        // the base path.
        Cvar_ForceSet("fs_homepath", home.c_str());
        if (!Hunk_IsSetUp())
            Hunk_Setup();
        FS_Initialize();
    }
    void TearDown() override
    {
        // Some tests end with a replay still open, which would otherwise reach into the next one.
        Com_CloseJournal();
    }
};

// Takes real events until the first empty one, which is kept too.
static std::vector<engine_event_t> TakeUntilEmpty()
{
    // The events still own their zone data, so whoever takes the list has to free it.
    std::vector<engine_event_t> events;
    for (;;)
    {
        engine_event_t event = Com_NextRealEvent();
        events.push_back(event);
        if (event.type == EV_NONE)
            return events;
    }
}

TEST_F(JournalRun, ReplayGivesTheRecordedEventsAndConfigContents)
{
    Cvar_ForceSet("journal", "1");
    {
        print_capture_t capture;
        Com_OpenJournal();
        EXPECT_EQ(capture.Text(), "Journaling events\n");
    }
    ASSERT_EQ(Com_JournalMode(), 1);
    // Read once before the clock moves, because the times checked later count from this point.
    Sys_MsecClock();
    test_host.now += 33;
    Sys_QueEvent(0, EV_KEY, 13, 1, 0, nullptr);
    test_host.typedLines.push_back("map box\n");
    std::vector<engine_event_t> recorded = TakeUntilEmpty();
    test_host.now += 7;
    // A second round after 7 more msec shows that empty events keep their own times too.
    std::vector<engine_event_t> second = TakeUntilEmpty();
    recorded.insert(recorded.end(), second.begin(), second.end());
    const char config[] = "set fromconfig 1\n";
    Com_JournalWriteData(config, (int)strlen(config));
    Com_JournalWriteData(nullptr, 0); // a config file that did not exist
    // Closed first, so the recording is complete on disk before it is read back.
    Com_CloseJournal();

    Cvar_ForceSet("journal", "2");
    {
        print_capture_t capture;
        Com_OpenJournal();
        EXPECT_EQ(capture.Text(), "Replaying journaled events\n");
    }
    ASSERT_EQ(Com_JournalMode(), 2);
    test_host.now += 5000; // the live clock no longer matters
    // This line would turn up in the replayed events if replay still looked at the console.
    test_host.typedLines.push_back("live input is ignored\n");
    std::vector<engine_event_t> replayed = TakeUntilEmpty();
    second = TakeUntilEmpty();
    replayed.insert(replayed.end(), second.begin(), second.end());

    // Empty events are recorded as well, so two rounds of replay must give the same number of
    // events as two rounds of recording.
    ASSERT_EQ(replayed.size(), recorded.size());
    for (size_t i = 0; i < recorded.size(); i++)
    {
        EXPECT_EQ(replayed[i].time, recorded[i].time) << i;
        EXPECT_EQ(replayed[i].type, recorded[i].type) << i;
        EXPECT_EQ(replayed[i].value, recorded[i].value) << i;
        EXPECT_EQ(replayed[i].dataLength, recorded[i].dataLength) << i;
        if (recorded[i].dataLength)
        {
            EXPECT_EQ(memcmp(replayed[i].data, recorded[i].data, recorded[i].dataLength), 0) << i;
        }
    }
    // 33 msec before the first round and 7 before the second make 40.
    EXPECT_EQ(recorded.back().time, 40);
    // Config data is read in pairs, the length first and then that many bytes. A length of 0 has
    // no bytes to follow, and -1 marks the end.
    EXPECT_EQ(Com_JournalReadDataLength(), (int)strlen(config));
    // One byte longer than the recorded data and zeroed, because the terminator is not recorded.
    char contents[sizeof(config)] = {};
    Com_JournalReadDataBytes(contents, (int)strlen(config));
    EXPECT_STREQ(contents, config);
    EXPECT_EQ(Com_JournalReadDataLength(), 0);
    EXPECT_EQ(Com_JournalReadDataLength(), -1); // end of the recording

    // Recorded and replayed events hold separate zone blocks, so both lists are freed.
    for (engine_event_t &event : recorded)
        if (event.data)
            Z_Free(event.data);
    for (engine_event_t &event : replayed)
        if (event.data)
            Z_Free(event.data);
    Sys_ClearEventRing();
}

TEST_F(JournalRun, MissingRecordingTurnsTheJournalOff)
{
    // An earlier test may have left a recording in the same home folder.
    system(("rm -f " + home + "/kr3gv4/journal.dat " + home + "/kr3gv4/journaldata.dat").c_str());
    Cvar_ForceSet("journal", "2");
    print_capture_t capture;
    Com_OpenJournal();
    EXPECT_THAT(capture.Text(), ::testing::EndsWith("Couldn't open journal files\n"));
    EXPECT_EQ(Com_JournalMode(), 0);
    // The cvar is put back to 0 as well, so it agrees with the mode in force.
    EXPECT_STREQ(Cvar_StringValue("journal"), "0");
}

// A recorded run of the event loop: the commands its console lines ran and its frame clocks.
struct loop_run_t
{
    std::string printed;
    std::vector<int> clocks;
};

static loop_run_t RunTwoFrames(const char *firstLine, const char *secondLine)
{
    loop_run_t run;
    print_capture_t capture;
    test_host.typedLines.push_back(firstLine);
    // The event loop only puts typed lines into the command buffer; they run in the Cbuf_RunBuffer
    // call that follows. The clock it returns is kept for the comparison.
    run.clocks.push_back(Com_EventLoop());
    Cbuf_RunBuffer();
    test_host.now += 10;
    test_host.typedLines.push_back(secondLine);
    Sys_QueEvent(0, EV_KEY, 'x', 1, 0, nullptr); // unbound: journaled, nothing runs
    run.clocks.push_back(Com_EventLoop());
    Cbuf_RunBuffer();
    run.printed = capture.Text();
    return run;
}

TEST_F(JournalRun, ReplayRunsTheRecordedCommandsAtTheRecordedTimes)
{
    Cvar_ForceSet("journal", "1");
    {
        print_capture_t quiet;
        Com_OpenJournal();
    }
    ASSERT_EQ(Com_JournalMode(), 1);
    Sys_MsecClock();
    test_host.now += 21;
    loop_run_t recorded = RunTwoFrames("echo first\n", "echo second\n");
    Com_CloseJournal();
    // The pattern allows spaces between the echoed word and the line end.
    EXPECT_THAT(recorded.printed, ::testing::MatchesRegex("first *\nsecond *\n"));
    // The clock moved 21 msec before the first frame and 10 before the second, which gives 21 and
    // 31.
    EXPECT_EQ(recorded.clocks, (std::vector<int>{21, 31}));

    Cvar_ForceSet("journal", "2");
    {
        print_capture_t quiet;
        Com_OpenJournal();
        ASSERT_EQ(Com_JournalMode(), 2) << quiet.Text();
    }
    test_host.now += 777;
    // Other commands and a clock 777 msec further on: equal results can only come from the
    // recording.
    loop_run_t replayed = RunTwoFrames("echo live\n", "echo ignored\n");
    EXPECT_EQ(replayed.printed, recorded.printed);
    EXPECT_EQ(replayed.clocks, recorded.clocks);
    // Replay does not take the live lines and keys, so they are removed before another test can
    // read them.
    test_host.typedLines.clear();
    Sys_ClearEventRing();
}

static void WriteFileBytes(const std::string &path, const std::string &bytes)
{
    // Binary mode and an explicit size keep the zero bytes inside the records.
    FILE *file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
}

// One journal record: the 24-byte event (data word 0) followed by the given data bytes.
static std::string Record(int type, int dataLength, const std::string &data)
{
    engine_event_t event{};
    event.time = 5;
    event.type = type;
    event.dataLength = dataLength;
    uint8_t bytes[JOURNAL_EVENT_BYTES];
    Com_EncodeJournalEvent(&event, bytes);
    // The length is passed because the record holds zero bytes that would end a C string early.
    return std::string((const char *)bytes, sizeof(bytes)) + data;
}

TEST_F(JournalRun, ReplayRefusesShortAndMalformedRecords)
{
    const std::string goodKey = Record(EV_KEY, 0, "");
    // Each row breaks one rule: 10 of an event's 24 bytes, 8 data bytes promised but 4 present, a
    // negative length, a packet one byte short of 12, and console text without its zero.
    struct row_t
    {
        const char *what;
        std::string file;
        const char *error;
    } rows[] = {
        {"cut inside the event", goodKey + goodKey.substr(0, 10), "Error reading from journal file"},
        {"cut inside the data", Record(EV_CONSOLE, 8, "quit"), "Error reading from journal file"},
        {"negative data length", Record(EV_KEY, -1, ""), "Error reading from journal file"},
        {"packet without an address", Record(EV_PACKET, 11, std::string(11, 'a')),
         "Bad event record in journal file"},
        {"unterminated console line", Record(EV_CONSOLE, 4, "quit"), "Bad event record in journal file"},
    };
    const std::string folder = home + "/kr3gv4/";
    // Made by hand, one level at a time, because fopen does not create folders.
    Sys_MakeDirectory(home.c_str());
    Sys_MakeDirectory(folder.c_str());
    for (const row_t &row : rows)
    {
        WriteFileBytes(folder + "journal.dat", row.file);
        // The second file is left empty, since these rows only concern the event file.
        WriteFileBytes(folder + "journaldata.dat", "");
        Cvar_ForceSet("journal", "2");
        {
            print_capture_t quiet;
            Com_OpenJournal();
        }
        ASSERT_EQ(Com_JournalMode(), 2) << row.what;
        // Counted after opening, so a difference at the end can only come from reading the
        // records.
        int freeBefore = Z_FreeBytes();
        std::string error =
            CoreTest_ErrorText(ERR_FATAL,
                               []
                               {
                                   // Three calls are more than enough to reach the bad record, and
                                   // the fatal error leaves the loop there.
                                   for (int i = 0; i < 3; i++)
                                       Com_NextRealEvent(); // at most one good record comes first
                               });
        EXPECT_EQ(error, row.error) << row.what;
        EXPECT_EQ(Z_FreeBytes(), freeBefore) << row.what; // the refused record's data is freed
        Com_CloseJournal();
    }
}
