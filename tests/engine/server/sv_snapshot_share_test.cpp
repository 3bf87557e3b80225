// Entity deltas shared between clients' snapshots: on the running sample level, with
// entities that move, change, leave and come back, every client's deltas are the same bits
// as each delta coded on its own, at any bit position and up to a full message; and the
// states an old frame refers to in the entity store hold while the frame is a delta base.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/core/net/msg.h"
#include "engine/server/server_local.h"
#include "tests/engine/support/game_test_env.h"

namespace
{

constexpr int SHARE_CLIENTS = 6;
constexpr int SHARE_MOVERS = 48;
constexpr int SHARE_FRAMES = 120;

class SnapshotShareTest : public GameTest
{
  protected:
    void SetUp() override
    {
        StartEngine("+set sv_maxclients 8");
        StartSampleLevel();
        // the clients stand where the module spawns players, without a channel
        const pl_state_t viewer = *SV_PlayerStateAt(0);
        for (int i = 0; i < SHARE_CLIENTS; i++)
        {
            server_client_t *cl = &svs.clients[i];
            cl->state = CS_ACTIVE;
            cl->gentity = SV_EntityAt(i);
            cl->netchan.outgoingSeq = 1;
            *SV_PlayerStateAt(i) = viewer;
            SV_PlayerStateAt(i)->clientNum = i;
        }
        sv.numEntities = MAX_CLIENTS + SHARE_MOVERS;
        for (int n = MAX_CLIENTS; n < sv.numEntities; n++)
        {
            game_entity_t *ent = SV_EntityAt(n);
            ent->s.number = n;
            Vec3Set(ent->r.mins, -8, -8, -8);
            Vec3Set(ent->r.maxs, 8, 8, 8);
            Vec3Copy(viewer.origin, ent->r.currentOrigin);
            SV_LinkIntoWorld(ent);
            if (n % 3 == 0) // a baseline that differs from the zero state
                sv.svEntities[n].baseline = ent->s;
        }
    }
    void TearDown() override
    {
        for (int i = 0; i < SHARE_CLIENTS; i++)
            svs.clients[i].state = CS_FREE;
        GameTest::TearDown();
    }

    // One step of the movers: integral and fractional origins, -0.0, events, an angle, some
    // seen by one client only, and a few leaving or coming back.
    void Step()
    {
        const float *centre = SV_PlayerStateAt(0)->origin;
        std::uniform_int_distribution<int> pick(0, 15);
        for (int n = MAX_CLIENTS; n < sv.numEntities; n++)
        {
            game_entity_t *ent = SV_EntityAt(n);
            int what = pick(rng);
            if (what == 0)
            {
                if (ent->r.linked)
                    SV_UnlinkEntity(ent);
                else
                    SV_LinkIntoWorld(ent);
                continue;
            }
            if (what < 8)
            {
                float offset = what < 4 ? (float)pick(rng) : (float)pick(rng) * 0.37f;
                Vec3Set(ent->r.currentOrigin, centre[0] + offset, centre[1] - offset, centre[2]);
                Vec3Copy(ent->r.currentOrigin, ent->s.origin);
                ent->s.pos.trBase[0] = what == 5 ? -0.0f : ent->s.origin[0];
            }
            else if (what < 11)
            {
                ent->s.event = pick(rng);
                ent->s.angles[1] = (float)pick(rng) * 22.5f;
            }
            else if (what == 11) // seen by one client only, or by all again
            {
                ent->r.svFlags ^= SVF_ONLYCLIENT;
                ent->r.singleClient = pick(rng) % SHARE_CLIENTS;
            }
            if (ent->r.linked)
                SV_LinkIntoWorld(ent);
        }
    }

    // Every frame's snapshots, in stamp rounds as the server frame builds them when rounds is
    // set, against the same deltas coded on their own.
    void CompareWithDeltasCodedAlone(bool rounds)
    {
        static uint8_t shared[MSG_BufferBytes(MAX_MSGLEN)], direct[MSG_BufferBytes(MAX_MSGLEN)];
        std::uniform_int_distribution<int> age(0, 6), prefix(0, 40), room(0, 3);
        int compared = 0, overflowed = 0, fullFrames = 0;
        for (int frame = 0; frame < SHARE_FRAMES; frame++)
        {
            Step();
            if (rounds)
                SV_BeginStampRound();
            for (int i = 0; i < SHARE_CLIENTS; i++)
            {
                server_client_t *cl = &svs.clients[i];
                cl->netchan.outgoingSeq++;
                SV_BuildSnapshot(cl);
                const snap_frame_t *to = &cl->frames[cl->netchan.outgoingSeq & PACKET_MASK];
                // clients acknowledge frames of different ages; age 0 is a full snapshot
                int back = frame < 6 ? 0 : age(rng);
                const snap_frame_t *from =
                    back ? &cl->frames[(cl->netchan.outgoingSeq - back) & PACKET_MASK] : nullptr;
                fullFrames += !from;
                // a whole message, or one that runs out of room on the way
                int maxsize = room(rng) ? MAX_MSGLEN : 40 + 60 * (int)(rng() % 40);
                int lead = prefix(rng);
                msg_t a, b;
                MSG_SetBuffer(&a, shared, maxsize);
                MSG_SetBuffer(&b, direct, maxsize);
                for (int bit = 0; bit < lead; bit++)
                {
                    MSG_WriteBits(&a, bit * 7, 1 + bit % 9);
                    MSG_WriteBits(&b, bit * 7, 1 + bit % 9);
                }
                SV_WriteEntityDeltas(from, to, &a);
                SV_WriteEntityDeltasDirect(from, to, &b);
                ASSERT_EQ(a.bitPos, b.bitPos) << "frame " << frame << " client " << i;
                ASSERT_EQ(a.cursize, b.cursize);
                ASSERT_EQ(a.overflowFlag, b.overflowFlag);
                ASSERT_EQ(memcmp(shared, direct, a.cursize), 0) << "frame " << frame << " client " << i;
                overflowed += a.overflowFlag;
                compared++;
            }
            if (rounds)
                SV_EndStampRound();
        }
        EXPECT_EQ(compared, SHARE_FRAMES * SHARE_CLIENTS);
        EXPECT_GT(overflowed, 0);             // the fallback near the end was taken
        EXPECT_GT(fullFrames, SHARE_CLIENTS); // and deltas from the baselines
    }

    // Every mover but each fourth one moves; the still ones keep their state for the whole run.
    static void StepAllButStill(int step)
    {
        for (int n = MAX_CLIENTS; n < sv.numEntities; n++)
        {
            if (n % 4 == 0)
                continue;
            game_entity_t *ent = SV_EntityAt(n);
            ent->s.origin[0] = (float)(step * 8 + n);
            ent->s.time = step;
        }
    }

    // One frame's snapshots for the first count clients, in a stamp round.
    static void BuildSnapshots(int count)
    {
        SV_BeginStampRound();
        for (int i = 0; i < count; i++)
        {
            svs.clients[i].netchan.outgoingSeq++;
            SV_BuildSnapshot(&svs.clients[i]);
        }
        SV_EndStampRound();
    }

    static std::vector<ent_state_t> RingStates(const snap_frame_t *frame)
    {
        std::vector<ent_state_t> states;
        for (int i = 0; i < frame->numEntities; i++)
            states.push_back(*SV_RingEntity((frame->firstEntity + i) % svs.numSnapshotEntities));
        return states;
    }

    std::mt19937 rng{38};
};

TEST_F(SnapshotShareTest, SharedDeltasAreTheBitsOfDeltasCodedAlone)
{
    CompareWithDeltasCodedAlone(false);
}

// A stamp kept through a round must not outlive it: the movers change between rounds.
TEST_F(SnapshotShareTest, SharedDeltasInStampRoundsAreTheBitsOfDeltasCodedAlone)
{
    CompareWithDeltasCodedAlone(true);
}

// The still movers were stored long before the base frame was built, and the others churn
// the store after it; the base's states must read as they were until it is too old to use.
TEST_F(SnapshotShareTest, AnOldFrameKeepsItsStatesWhileItIsADeltaBase)
{
    constexpr int CHURN_FRAMES = 80;            // the still movers' slots fall far behind the store
    constexpr int BASE_AGE = PACKET_BACKUP - 4; // the oldest frame a delta request may name
    int step = 0;
    for (; step < CHURN_FRAMES; step++)
    {
        StepAllButStill(step);
        BuildSnapshots(SHARE_CLIENTS);
    }
    server_client_t *cl = &svs.clients[0];
    const snap_frame_t *base = &cl->frames[cl->netchan.outgoingSeq & PACKET_MASK];
    const std::vector<ent_state_t> kept = RingStates(base);
    ASSERT_GT(kept.size(), (size_t)SHARE_MOVERS / 2);
    int stillSeen = 0;
    for (const ent_state_t &state : kept)
        stillSeen += state.number >= MAX_CLIENTS && state.number % 4 == 0;
    ASSERT_GT(stillSeen, 0);

    static uint8_t shared[MSG_BufferBytes(MAX_MSGLEN)], direct[MSG_BufferBytes(MAX_MSGLEN)];
    for (int age = 1; age <= BASE_AGE; age++, step++)
    {
        StepAllButStill(step);
        BuildSnapshots(1);
        ASSERT_GT(base->firstEntity, svs.nextSnapshotEntities - svs.numSnapshotEntities) << "still usable";
        const std::vector<ent_state_t> now = RingStates(base);
        ASSERT_EQ(now.size(), kept.size());
        for (size_t i = 0; i < kept.size(); i++)
            ASSERT_EQ(memcmp(&now[i], &kept[i], sizeof(ent_state_t)), 0)
                << "age " << age << " entity " << kept[i].number;

        const snap_frame_t *to = &cl->frames[cl->netchan.outgoingSeq & PACKET_MASK];
        msg_t a, b;
        MSG_SetBuffer(&a, shared, MAX_MSGLEN);
        MSG_SetBuffer(&b, direct, MAX_MSGLEN);
        SV_WriteEntityDeltas(base, to, &a);
        SV_WriteEntityDeltasDirect(base, to, &b);
        ASSERT_EQ(a.bitPos, b.bitPos);
        ASSERT_EQ(memcmp(shared, direct, a.cursize), 0) << "age " << age;
    }
}

} // namespace
