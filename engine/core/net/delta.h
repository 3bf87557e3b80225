// Delta coding of entity states, player states and user commands against a base record.
#pragma once
#include "engine/shared/game_states.h"
#include "engine/shared/msg.h"

constexpr int ENTITY_FIELD_COUNT = 51;
constexpr int PLAYER_FIELD_COUNT = 48;
constexpr int FLOAT_INT_BITS = 13;                        // small integral floats
constexpr int FLOAT_INT_BIAS = 1 << (FLOAT_INT_BITS - 1); // 4096

// The field tables in transmission order.
extern const delta_field_t delta_entityFields[ENTITY_FIELD_COUNT];
extern const delta_field_t delta_playerFields[PLAYER_FIELD_COUNT];

// to as a delta against from, a removal when to is null (nothing when both are), or
// nothing when unchanged and not forced. from is required whenever to is given. A number
// outside 0..1023 is fatal.
void MSG_WriteDeltaEntity(msg_t *msg, const ent_state_t *from, const ent_state_t *to, bool force);
// Reads the delta following an entity number the caller read. A removal clears to and
// sets its number to ENTITYNUM_NONE. Drop error for a bad number or change count.
void MSG_UnpackEntity(msg_t *msg, const ent_state_t *from, ent_state_t *to, int number);
// from may be null (all zero).
void MSG_PackPlayerState(msg_t *msg, const pl_state_t *from, const pl_state_t *to);
void MSG_UnpackPlayerState(msg_t *msg, const pl_state_t *from, pl_state_t *to);
// Delta of a user command, its fields XORed with key ^ to->serverTime.
void MSG_PackUsercmd(msg_t *msg, int key, const user_command_t *from, const user_command_t *to);
void MSG_UnpackUsercmd(msg_t *msg, int key, const user_command_t *from, user_command_t *to);

// "changeVectors": prints the nonzero entries of the use-count table.
void MSG_ChangeVectors_f();
