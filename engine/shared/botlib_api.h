// The two tables between the game server and the bot library: the engine's services and
// the library's interface, with the records that cross that line.
#pragma once
#include <cstdint>

#include "common/vec3.h"

// Fixes the binary contract between the engine and the bot library: two structs of function
// pointers, plus plain records whose sizes are asserted. Control starts at BotLibGetInterface,
// which takes the version above and the engine's services and returns the library's table. From
// then on the engine calls down through that table and the library calls back up through the
// services. Long-lived state crosses as integer handles, and bulk data goes through records and
// buffers the caller supplies. A function is found by its position in a table, so inserting,
// removing or reordering a slot breaks a side built against the old layout.
constexpr int BOTLIB_API_VERSION = 2;

// Print levels of the print service.
enum
{
    // Levels start at 1, so a zeroed type matches none of them. Code after a PRT_FATAL print keeps
    // running, so the caller still has to take its own failure path; only PRT_EXIT stops the game.
    PRT_MESSAGE = 1,
    PRT_WARNING = 2,
    PRT_ERROR = 3,
    PRT_FATAL = 4, // printed; the library carries on
    PRT_EXIT = 5,  // the engine ends the running game (drop error)
};

// A plane as the library's trace result carries it.
struct bot_trace_plane_t
{
    // In the usual convention a point p lies on the plane when dot(normal, p) equals dist: normal
    // (0, 0, 1) with dist 64 is a floor at height 64.
    vec3_t normal;
    float dist;
    uint8_t type;
    uint8_t signbits;
    // Spells out the bytes the compiler would otherwise add, so they are part of the record's
    // agreed layout: 12 + 4 + 1 + 1 + 2 = 20.
    uint8_t pad[2];
};
// The size asserts in this header catch an added, dropped or resized field, but not two fields of
// equal size that trade places. Such a swap compiles and silently changes what the other side
// reads.
static_assert(sizeof(bot_trace_plane_t) == 20, "normal, dist and four bytes");

// The surface hit, as the library's trace result carries it.
struct bot_trace_surface_t
{
    char name[16];
    int32_t flags; // the world trace's surface flags
    int32_t value; // the same flags (the world trace keeps no separate value)
};
static_assert(sizeof(bot_trace_surface_t) == 24, "name and two words");

// The result of service slots 1 and 2. The engine zeroes the record, then fills every field
// the world trace knows; expDist and side stay 0.
struct bot_trace_result_t
{
    // The two solid flags are full 32-bit words, not bools, so that the record stays a plain run
    // of words with no hidden padding.
    int32_t allSolid;
    int32_t startSolid;
    // Share of the way from start to end that was covered before the hit, 1 when nothing was hit.
    // A trace from x = 0 to x = 200 with fraction 0.25 ends at x = 50.
    float fraction;
    vec3_t endPos;
    bot_trace_plane_t plane;
    float expDist;
    int32_t side;
    bot_trace_surface_t surface;
    int32_t contents;
    int32_t entityNum;
};
// The words add up as 2 solid flags, 1 fraction, 3 endPos, 5 plane, 2 for expDist and side, 6
// surface, 2 for contents and entityNum: 21 words of 4 bytes.
static_assert(sizeof(bot_trace_result_t) == 84, "21 words");

// A console message as the library hands it to the game module.
struct bot_console_line_t
{
    // Corresponds to the handle parameter of BotDropConsoleMessage, so a reader can peek a line
    // and then drop exactly that one.
    int handle;
    float time;
    int type;
    // The text is held inside the record, terminator included, which leaves at most 255
    // characters. Being free of pointers, the record can cross the module boundary as it is.
    char message[256];
};
static_assert(sizeof(bot_console_line_t) == 268, "number, time, type and text");

// A matched chat message and the variables cut out of it.
constexpr int MAX_MATCHVARIABLES = 8;
// A variable is a slice of the match's string, not a copy of the text. In "bob killed al", offset
// 11 with length 2 is "al".
struct bot_match_variable_t
{
    // The field is a signed byte although the string has 256 positions: a start of 130 is stored
    // as -126, and being negative it counts as unset.
    int8_t offset; // -1 unset; a start past 127 reads as unset too
    // Keeps length on a 4-byte boundary, which makes each variable 8 bytes.
    uint8_t pad[3];
    int length;
};
struct bot_chat_match_t
{
    // The variables' offsets index this copy of the text, so editing it after a match moves what
    // they point at.
    char string[256];
    int type;
    int subtype;
    // The variable argument of BotMatchVariable selects from these, so its valid range is 0 to
    // MAX_MATCHVARIABLES - 1.
    bot_match_variable_t variables[MAX_MATCHVARIABLES];
};
// 256 bytes of text, two 4-byte ints and 8 variables of 8 bytes give 328.
static_assert(sizeof(bot_chat_match_t) == 328, "text, type, subtype and eight variables");

// The state of one entity that the game module gives the library each frame.
struct bot_entity_update_t
{
    // The fields resemble those of aas_entity_status_t, but that record has valid in front and
    // timing fields and a number after flags. The two therefore can't be copied into each other as
    // one block.
    int32_t type; // 4: mover
    int32_t flags;
    vec3_t origin;
    vec3_t angles;
    vec3_t oldOrigin;
    vec3_t mins;
    vec3_t maxs;
    int32_t groundEntity;
    int32_t solid;
    int32_t modelIndex;
    int32_t modelIndex2;
    int32_t frame;
    int32_t event;
    int32_t eventParm;
    int32_t powerups;
    int32_t weapon;
    int32_t legsAnim;
    int32_t torsoAnim;
};
// 2 words, 5 vectors of 3 words and 11 more words make 28 words, or 112 bytes.
static_assert(sizeof(bot_entity_update_t) == 112, "shared with game modules");

constexpr int PC_HANDLE_TOKEN_TEXT = 1024;

// One script token as the modules receive it from a source handle.
struct pc_handle_token_t
{
    int32_t type;
    int32_t subtype;
    int32_t intValue;
    float floatValue;
    // Stored inline, terminator included, so a token owns its text and needs no freeing. The 4
    // words before it and these 1024 bytes make 1040.
    char text[PC_HANDLE_TOKEN_TEXT];
};
static_assert(sizeof(pc_handle_token_t) == 1040, "shared with the modules");

// Size of the inventory array the item and weapon choosers read.
constexpr int BOT_INVENTORY_SIZE = 256;

// ---- The engine's services, filled by the server in this order ----

struct botlib_services_t
{
    // The type is one of the PRT_ levels. Text that isn't itself a format belongs behind "%s", or
    // a percent sign in it is taken as a conversion.
    void (*Print)(int type, const char *format, ...);                                                   // 0
    // The result is written through the first pointer. This slot and the next have identical
    // parameter types, so the compiler won't notice if the server fills them the wrong way round.
    void (*Trace)(bot_trace_result_t *result, const vec3_t start, const vec3_t mins, const vec3_t maxs, // 1
                  const vec3_t end, int passEntity, int contentMask);
    void (*EntityTrace)(bot_trace_result_t *result, const vec3_t start, const vec3_t mins, // 2
                        const vec3_t maxs, const vec3_t end, int entityNum, int contentMask);
    int (*PointContents)(const vec3_t point);                                                     // 3
    int (*InPVS)(const vec3_t p1, const vec3_t p2);                                               // 4
    const char *(*BSPEntityData)();                                                               // 5
    // The three non-const vectors are outputs. That works because a vec3_t parameter, being an
    // array, reaches the callee as a pointer; the same holds for the other slots that return
    // vectors this way.
    void (*BSPModelMinsMaxsOrigin)(int modelIndex, const vec3_t angles, vec3_t mins, vec3_t maxs, // 6
                                   vec3_t origin);
    void (*BotClientCommand)(int client, const char *command);                      // 7
    // Blocks from here go back through FreeMemory. They must not be mixed with HunkAlloc memory,
    // which has no matching free slot in this table.
    void *(*GetMemory)(int size);                                                   // 8
    void (*FreeMemory)(void *block);                                                // 9
    int (*AvailableMemory)();                                                       // 10
    void *(*HunkAlloc)(int size);                                                   // 11
    // The handle comes back through the pointer and is what slots 13 to 16 take; each file opened
    // needs its own FS_FCloseFile.
    int (*FS_FOpenFile)(const char *path, int *handle, int mode);                   // 12
    int (*FS_Read)(void *buffer, int length, int handle);                           // 13
    int (*FS_Write)(const void *buffer, int length, int handle);                    // 14
    void (*FS_FCloseFile)(int handle);                                              // 15
    // The width of long differs between platforms (4 bytes on 64-bit Windows, 8 on 64-bit Linux),
    // so both sides must be built for the same ABI.
    int (*FS_Seek)(int handle, long offset, int origin);                            // 16
    // Creation yields only an id; DebugLineShow supplies the end points and colour, and can do so
    // again to move the line.
    int (*DebugLineCreate)();                                                       // 17
    void (*DebugLineDelete)(int id);                                                // 18
    void (*DebugLineShow)(int id, const vec3_t start, const vec3_t end, int color); // 19
    // Unlike a line, a polygon gets its shape at creation and has no show slot, so changing it
    // means deleting it and creating another.
    int (*DebugPolygonCreate)(int color, int numPoints, const vec3_t *points);      // 20
    void (*DebugPolygonDelete)(int id);                                             // 21
};
// Counts pointers, not names: 22 slots are 176 bytes with 8-byte pointers. Two slots that change
// places still pass.
static_assert(sizeof(botlib_services_t) == 22 * sizeof(void *), "22 services");

// ---- The library's interface ----
// Module addresses arrive already translated into engine pointers. Records the library and
// the game module share but the engine never reads are passed as void *.

// Navigation, 22 slots.
struct bot_aas_table_t
{
    // The info pointer must lead to a full aas_entity_status_t, 140 bytes. Because it is untyped,
    // the compiler can't catch a wrong record.
    void (*AAS_EntityInfo)(int entityNum, void *info);                                                 // 0
    int (*AAS_WorldIsInitialized)();                                                                   // 1
    void (*AAS_PresenceTypeBoundingBox)(int presenceType, vec3_t mins, vec3_t maxs);                   // 2
    float (*AAS_WorldTime)();                                                                          // 3
    int (*AAS_PointAreaNum)(vec3_t point);                                                             // 4
    int (*AAS_RoutingIndexOfPoint)(vec3_t point);                                                      // 5
    // Areas and points are parallel arrays, and each needs room for maxAreas entries.
    int (*AAS_TraceAreas)(vec3_t start, vec3_t end, int *areas, vec3_t *points, int maxAreas);         // 6
    int (*AAS_AreasTouchingBox)(vec3_t mins, vec3_t maxs, int *areas, int maxAreas);                   // 7
    // Fills an aas_area_summary_t, so the caller must provide its 52 bytes.
    int (*AAS_AreaInfo)(int areaNum, void *info);                                                      // 8
    int (*AAS_ContentsAtPoint)(vec3_t point);                                                          // 9
    int (*AAS_BspEntityNext)(int entity);                                                              // 10
    // The four key lookups hand the value back through the last pointers, leaving the return value
    // free to tell whether the key was found. Only the string form needs a buffer size.
    int (*AAS_BspEntityKeyString)(int entity, const char *key, char *value, int size);                 // 11
    int (*AAS_BspEntityKeyVector)(int entity, const char *key, vec3_t v);                              // 12
    int (*AAS_BspEntityKeyFloat)(int entity, const char *key, float *value);                           // 13
    int (*AAS_BspEntityKeyInt)(int entity, const char *key, int *value);                               // 14
    int (*AAS_AreaReachability)(int areaNum);                                                          // 15
    int (*AAS_GoalAreaTravelTime)(int areaNum, vec3_t origin, int goalAreaNum, int travelFlags);       // 16
    int (*AAS_EnableRoutingArea)(int areaNum, int enable);                                             // 17
    // The route record is an aas_route_forecast_t, whose numareas keeps whatever the caller put
    // there. The origin is untyped here, unlike in the slot for travel time, so nothing checks
    // that it points to a vector.
    int (*AAS_ForecastRoute)(void *route, int areaNum, void *origin, int goalAreaNum, int travelFlags, // 18
                             int maxAreas, int maxTime, int stopEvent, int stopContents, int stopTravelFlags,
                             int stopAreaNum);
    // The goals buffer holds maxGoals records of aas_midrange_goal_t at 24 bytes each; 32 goals
    // need 768 bytes.
    int (*AAS_FindMidrangeGoals)(void *startOrigin, int startArea, void *goalOrigin, int goalArea, // 19
                                 int travelFlags, void *goals, int maxGoals, int type);
    int (*AAS_OriginInLiquid)(vec3_t origin); // 20
    // Fills an aas_predicted_move_t. The look-ahead is limited to maxFrames times frameTime: 30
    // frames of 0.1 cover at most 3.0. If no stop event occurs within them, its stopevent is 0.
    int (*AAS_ForecastClientMove)(void *move, int entityNum, void *origin, int presenceType,
                                  int onGround, // 21
                                  void *velocity, void *cmdMove, int cmdFrames, int maxFrames,
                                  float frameTime, int stopEvent, int stopAreaNum, int visualize);
};
static_assert(sizeof(bot_aas_table_t) == 22 * sizeof(void *), "22 navigation slots");

// Elementary actions, 24 slots.
struct bot_action_table_t
{
    void (*EA_SendClientCommand)(int client, const char *command);   // 0
    void (*EA_ChatSay)(int client, const char *text);                // 1
    void (*EA_ChatSayTeam)(int client, const char *text);            // 2
    // Takes a mask from the caller, where the press slots around it take only the client and so
    // stand for a fixed action.
    int (*EA_AddActionFlags)(int client, int flags);                 // 3
    void (*EA_PressBit17)(int client);                               // 4
    void (*EA_PressBit16)(int client);                               // 5
    void (*EA_PressFire)(int client);                                // 6
    void (*EA_PressBit1)(int client);                                // 7
    void (*EA_PressBit3)(int client);                                // 8
    void (*EA_PressUp)(int client);                                  // 9
    void (*EA_PressBit8)(int client);                                // 10
    void (*EA_PressForward)(int client);                             // 11
    void (*EA_PressBit11)(int client);                               // 12
    void (*EA_PressBit12)(int client);                               // 13
    void (*EA_PressBit13)(int client);                               // 14
    void (*EA_PressCrouch)(int client);                              // 15
    void (*EA_SetWeapon)(int client, int weapon);                    // 16
    void (*EA_PressJump)(int client);                                // 17
    void (*EA_PressDelayedJump)(int client);                         // 18
    // These values end up in the dir and speed fields of bot_input_state_t, where speed lies
    // between -400 and 400.
    void (*EA_SetMove)(int client, vec3_t direction, float speed);   // 19
    void (*EA_SetView)(int client, vec3_t viewAngles);               // 20
    // Holds its position in the table: without it EA_FetchInput and EA_ClearInput would move down
    // to slots 21 and 22, and callers would reach the wrong function.
    void (*Com_NoOperation)(int client, float thinkTime);            // 21
    // Hands over what the weapon, move, view and press calls gathered for this client, as a
    // 40-byte bot_input_state_t. It therefore belongs after those calls in a frame.
    void (*EA_FetchInput)(int client, float thinkTime, void *input); // 22
    void (*EA_ClearInput)(int client);                               // 23
};
static_assert(sizeof(bot_action_table_t) == 24 * sizeof(void *), "24 action slots");

// Characters, chat, goals, movement and weapons, 75 slots.
struct bot_ai_table_t
{
    // The returned number is the character argument of slots 1 to 6 and stays in use until
    // BotReleaseCharacter. Chat, goal, move and weapon states follow the same acquire, use,
    // release pattern.
    int (*BotAcquireCharacter)(const char *characterFile, float skill);                            // 0
    void (*BotReleaseCharacter)(int character);                                                    // 1
    float (*BotCharacteristicAsFloat)(int character, int index);                                   // 2
    float (*BotCharacteristicBoundedFloat)(int character, int index, float min, float max);        // 3
    int (*BotCharacteristicAsInt)(int character, int index);                                       // 4
    int (*BotCharacteristicBoundedInt)(int character, int index, int min, int max);                // 5
    void (*BotCharacteristicAsString)(int character, int index, char *buffer, int size);           // 6
    int (*BotAcquireChatState)();                                                                  // 7
    void (*BotReleaseChatState)(int chatState);                                                    // 8
    void (*BotPushConsoleMessage)(int chatState, int type, const char *message);                   // 9
    void (*BotDropConsoleMessage)(int chatState, int handle);                                      // 10
    // Writes a bot_console_line_t, so the message pointer needs 268 bytes behind it. Its handle
    // then names the line for BotDropConsoleMessage.
    int (*BotPeekConsoleMessage)(int chatState, void *message);                                    // 11
    int (*BotCountConsoleMessages)(int chatState);                                                 // 12
    // Composing and sending are separate steps: the line becomes the chat state's pending chat,
    // which slots 16 to 18 measure, send or copy out. This slot returns nothing, while
    // BotComposeReplyChat reports a result.
    void (*BotComposeInitialChat)(int chatState, const char *type, int mcontext, const char *var0, // 13
                                  const char *var1, const char *var2, const char *var3, const char *var4,
                                  const char *var5, const char *var6, const char *var7);
    int (*BotInitialChatLineCount)(int chatState, const char *type);                           // 14
    int (*BotComposeReplyChat)(int chatState, const char *message, int mcontext, int vcontext, // 15
                               const char *var0, const char *var1, const char *var2, const char *var3,
                               const char *var4, const char *var5, const char *var6, const char *var7);
    int (*BotPendingChatLength)(int chatState);                                                    // 16
    void (*BotSendPendingChat)(int chatState, int client, int sendTo);                             // 17
    void (*BotTakeChatMessage)(int chatState, char *buffer, int size);                             // 18
    int (*BotSubstringIndex)(const char *text, const char *substring, int caseSensitive);          // 19
    // The match pointer must lead to a bot_chat_match_t of 328 bytes. Read its variables through
    // BotMatchVariable only after a successful match, since that call works on the same record.
    int (*BotMatchMessage)(const char *text, void *match, int context);                            // 20
    void (*BotMatchVariable)(void *match, int variable, char *buffer, int size);                   // 21
    // This and the next slot rewrite the text in place, so they need a writable buffer and can't
    // be given a string literal.
    void (*BotCollapseWhitespace)(char *text);                                                     // 22
    void (*BotSubstituteSynonyms)(char *text, int context);                                        // 23
    int (*BotAttachChatFile)(int chatState, const char *chatFile, const char *chatName);           // 24
    void (*BotAssignChatGender)(int chatState, int gender);                                        // 25
    void (*BotAssignChatName)(int chatState, const char *name, int client);                        // 26
    void (*BotClearGoalState)(int goalState);                                                      // 27
    void (*BotClearAvoidGoals)(int goalState);                                                     // 28
    void (*BotForgetAvoidGoal)(int goalState, int number);                                         // 29
    // Goals pass as bot_goal_record_t, 56 bytes, here and in the other slots with a goal pointer.
    void (*BotGoalStackPush)(int goalState, void *goal);                                           // 30
    void (*BotGoalStackPop)(int goalState);                                                        // 31
    void (*BotGoalStackClear)(int goalState);                                                      // 32
    void (*BotPrintAvoidGoals)(int goalState);                                                     // 33
    void (*BotPrintGoalStack)(int goalState);                                                      // 34
    void (*BotNameOfGoal)(int number, char *name, int size);                                       // 35
    // After pushing A and then B, this slot gives B and the next gives A. BotGoalStackPop returns
    // no goal, so one that is still needed has to be peeked before it is popped.
    int (*BotPeekTopGoal)(int goalState, void *goal);                                              // 36
    int (*BotPeekGoalBelowTop)(int goalState, void *goal);                                         // 37
    // The inventory pointer carries no length. It must lead to BOT_INVENTORY_SIZE ints, or the
    // chooser reads beyond the array.
    int (*BotPickLongTermItemGoal)(int goalState, vec3_t origin, int *inventory, int travelFlags); // 38
    int (*BotPickNearbyItemGoal)(int goalState, vec3_t origin, int *inventory, int travelFlags,    // 39
                                 void *longTermGoal, float maxTime);
    int (*BotOriginInGoalBox)(vec3_t origin, void *goal);                                      // 40
    int (*BotItemGoalVisibleButAbsent)(int viewer, vec3_t eye, vec3_t viewAngles, void *goal); // 41
    int (*BotFindMapItemGoal)(int number, const char *name, void *goal);                       // 42
    int (*BotCampSpotGoalByIndex)(int number, void *goal);                                     // 43
    int (*BotLocationGoalByName)(const char *name, void *goal);                                // 44
    // The number is a level item's, as in the number field of bot_goal_record_t, not an entity
    // number.
    float (*BotAvoidGoalRemaining)(int goalState, int number);                                 // 45
    void (*BotAvoidGoalFor)(int goalState, int number, float avoidTime);                       // 46
    void (*BotSetupMapItems)();                                                                // 47
    void (*BotRefreshEntityItems)();                                                           // 48
    int (*BotReadItemWeights)(int goalState, const char *fileName);                            // 49
    void (*BotDropItemWeights)(int goalState);                                                 // 50
    // The three arguments are goal states, so parents and child must all have been acquired first.
    // GeneticParentsAndChildSelection supplies the choice of the three, and BotPerturbGoalWeights
    // and BotStoreGoalWeights work on one state at a time.
    void (*BotCrossGoalWeights)(int parent1, int parent2, int child);                          // 51
    void (*BotStoreGoalWeights)(int goalState, const char *fileName);                          // 52
    void (*BotPerturbGoalWeights)(int goalState, float range);                                 // 53
    int (*BotAcquireGoalState)(int client);                                                    // 54
    void (*BotReleaseGoalState)(int goalState);                                                // 55
    void (*BotClearMoveState)(int moveState);                                                  // 56
    // Call BotPrimeMoveState first in each frame, as this step starts from the origin, velocity
    // and view handed over there. The result is a 52-byte bot_move_outcome_t; check its failure
    // field before using the rest.
    void (*BotMoveTowardGoal)(void *result, int moveState, void *goal, int travelFlags);       // 57
    int (*BotMoveAlongDirection)(int moveState, vec3_t direction, float speed, int type);      // 58
    void (*BotClearAvoidReach)(int moveState);                                                 // 59
    void (*BotClearLastAvoidReach)(int moveState);                                             // 60
    int (*BotReachAreaAtOrigin)(vec3_t origin, int testGround);                                // 61
    int (*BotRouteLookTarget)(int moveState, void *goal, int travelFlags, float lookAhead,
                              vec3_t target);                                                            // 62
    int (*BotRouteVisiblePoint)(vec3_t origin, int areaNum, void *goal, int travelFlags, vec3_t target); // 63
    int (*BotAcquireMoveState)();                                                                        // 64
    void (*BotReleaseMoveState)(int moveState);                                                          // 65
    // The setup is a bot_move_setup_t of 68 bytes, passed untyped.
    void (*BotPrimeMoveState)(int moveState, void *setup);                                               // 66
    void (*BotPlaceAvoidSpot)(int moveState, vec3_t origin, float radius, int type);                     // 67
    int (*BotPickFightWeapon)(int weaponState, int *inventory);                                          // 68
    // Fills a weapon_info_t of 552 bytes, the last 208 of which are the projectile embedded in it.
    void (*BotFetchWeaponInfo)(int weaponState, int weapon, void *info);                                 // 69
    int (*BotReadWeaponWeights)(int weaponState, const char *fileName);                                  // 70
    int (*BotAcquireWeaponState)();                                                                      // 71
    void (*BotReleaseWeaponState)(int weaponState);                                                      // 72
    void (*BotClearWeaponState)(int weaponState);                                                        // 73
    // Reads numRanks floats from ranks and returns its three picks through the pointers, leaving
    // the return value for success or failure.
    int (*GeneticParentsAndChildSelection)(int numRanks, float *ranks, int *parent1, int *parent2,
                                           int *child); // 74
};
static_assert(sizeof(bot_ai_table_t) == 75 * sizeof(void *), "75 AI slots");

// The whole interface: the three sub-tables, then the 13 top-level slots.
struct botlib_interface_t
{
    // The sub-tables are embedded, not pointed to, so they share one run of pointers: navigation
    // starts at 0, actions at 22, AI at 46 and the top-level slots at 121. Growing one table
    // shifts everything behind it.
    bot_aas_table_t aas;
    bot_action_table_t ea;
    bot_ai_table_t ai;

    int (*BotLibStartup)();                                                  // 0
    int (*BotLibShutdown)();                                                 // 1
    // Values travel as text in both directions, so numbers must be formatted before setting and
    // parsed after reading.
    int (*BotLibAssignVariable)(const char *name, const char *value);        // 2
    int (*BotLibReadVariable)(const char *name, char *buffer, int size);     // 3
    int (*PC_RegisterGlobalDefine)(const char *define);                      // 4
    // The handle feeds slots 7 and 8 until BotLibs users give it back through
    // PC_ReleaseSourceHandle.
    int (*PC_AcquireSourceHandle)(const char *fileName);                     // 5
    int (*PC_ReleaseSourceHandle)(int handle);                               // 6
    int (*PC_TokenFromHandle)(int handle, pc_handle_token_t *token);         // 7
    int (*PC_PositionOfHandle)(int handle, char *fileName, int *line);       // 8
    // Comes before the frame's BotUpdateEntity calls: an entity counts as valid only if it was
    // updated since the last frame start.
    int (*BotStartFrame)(float time);                                        // 9
    int (*BotLoadMap)(const char *mapName);                                  // 10
    int (*BotUpdateEntity)(int entityNum, bot_entity_update_t *update);      // 11
    // Keeps the thirteenth top-level position filled, so the interface has the size both sides
    // expect.
    int (*Sys_ReturnNull)(int flags, void *parm0, void *parm1, void *parm2); // 12
};
// 22 + 24 + 75 + 13 = 134 pointers, or 1072 bytes with 8-byte pointers.
static_assert(sizeof(botlib_interface_t) == 134 * sizeof(void *), "134 slots");

// The library's one entry point: copies the services and returns its filled interface, or
// null for another version.
botlib_interface_t *BotLibGetInterface(int apiVersion, const botlib_services_t *services);
