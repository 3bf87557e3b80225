// The states of the snapshot ring, stored once while they stay unchanged: ring entries refer
// to slots of the store, so a frame copies only the states that changed since their last copy.
#include "engine/server/server_local.h"

// Where the content of each entity's last stamp lies in the store.
struct stored_state_t
{
    uint64_t stamp; // 0: none
    uint64_t position;
};

static stored_state_t store_kept[MAX_GENTITIES];
static uint64_t store_next; // positions only grow; a slot is position % numStoredEntities

// A ring entry lives for fewer than numSnapshotEntities ring insertions, and each insertion
// stores at most one state. A slot referred to again only while it is at most margin
// positions old is therefore overwritten only after every entry that refers to it has left.
static uint64_t SV_StoreMargin()
{
    return (uint64_t)(svs.numStoredEntities - svs.numSnapshotEntities);
}

int SV_StoredEntitiesFor(int ringEntries)
{
    return ringEntries + ringEntries / 16 + 1;
}

void SV_ResetEntityStore()
{
    store_next += (uint64_t)svs.numStoredEntities + SV_StoreMargin() + 1; // every kept position is too old
}

int SV_StoreSnapshotEntity(const ent_state_t *state, uint64_t stamp)
{
    stored_state_t *kept = &store_kept[state->number];
    if (!stamp || kept->stamp != stamp || store_next - kept->position > SV_StoreMargin())
    {
        kept->stamp = stamp;
        kept->position = store_next++;
        svs.storedEntities[kept->position % (uint64_t)svs.numStoredEntities] = *state;
    }
    return (int)(kept->position % (uint64_t)svs.numStoredEntities);
}
