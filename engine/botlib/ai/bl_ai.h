// Routines of the AI slots (characters, chat, goals, movement, weapons) and the library's
// set-up and shutdown steps for them.
#pragma once
#include "common/vec3.h"

// Declares the calls that BotFillAiTable hands to game modules, next to the steps the library runs
// on itself. Modules hold characters and chat, goal, move and weapon states as integer handles,
// taken with an acquire call and given back with the matching release. Goals, matches, move
// results and weapon records cross as void pointers, so the compiler cannot check that caller and
// library agree on a layout. BotLibStartup runs the set-up steps before play, BotLoadMap then
// prepares items and mover types for each map, and BotLibReleaseAll runs shutdown steps.
int BotAcquireCharacter(const char *characterFile, float skill);
void BotReleaseCharacter(int character);
float BotCharacteristicAsFloat(int character, int index);
float BotCharacteristicBoundedFloat(int character, int index, float min, float max);
int BotCharacteristicAsInt(int character, int index);
int BotCharacteristicBoundedInt(int character, int index, int min, int max);
void BotCharacteristicAsString(int character, int index, char *buffer, int size);
int BotAcquireChatState();
void BotReleaseChatState(int chatState);
void BotPushConsoleMessage(int chatState, int type, const char *message);
void BotDropConsoleMessage(int chatState, int handle);
int BotPeekConsoleMessage(int chatState, void *message);
int BotCountConsoleMessages(int chatState);
void BotComposeInitialChat(int chatState, const char *type, int mcontext, const char *var0, const char *var1,
                           const char *var2, const char *var3, const char *var4, const char *var5,
                           const char *var6, const char *var7);
int BotInitialChatLineCount(int chatState, const char *type);
int BotComposeReplyChat(int chatState, const char *message, int mcontext, int vcontext, const char *var0,
                        const char *var1, const char *var2, const char *var3, const char *var4,
                        const char *var5, const char *var6, const char *var7);
int BotPendingChatLength(int chatState);
void BotSendPendingChat(int chatState, int client, int sendTo);
void BotTakeChatMessage(int chatState, char *buffer, int size);
int BotSubstringIndex(const char *text, const char *substring, int caseSensitive);
int BotMatchMessage(const char *text, void *match, int context);
void BotMatchVariable(void *match, int variable, char *buffer, int size);
void BotCollapseWhitespace(char *text);
void BotSubstituteSynonyms(char *text, int context);
int BotAttachChatFile(int chatState, const char *chatFile, const char *chatName);
void BotAssignChatGender(int chatState, int gender);
void BotAssignChatName(int chatState, const char *name, int client);
void BotClearGoalState(int goalState);
void BotClearAvoidGoals(int goalState);
void BotForgetAvoidGoal(int goalState, int number);
void BotGoalStackPush(int goalState, void *goal);
void BotGoalStackPop(int goalState);
void BotGoalStackClear(int goalState);
void BotPrintAvoidGoals(int goalState);
void BotPrintGoalStack(int goalState);
void BotNameOfGoal(int number, char *name, int size);
int BotPeekTopGoal(int goalState, void *goal);
int BotPeekGoalBelowTop(int goalState, void *goal);
// The inventory is a plain int pointer with no length; ai_weight.h sets the size that modules pass
// at MAX_INVENTORY, 256 ints.
int BotPickLongTermItemGoal(int goalState, vec3_t origin, int *inventory, int travelFlags);
int BotPickNearbyItemGoal(int goalState, vec3_t origin, int *inventory, int travelFlags, void *longTermGoal,
                          float maxTime);
int BotOriginInGoalBox(vec3_t origin, void *goal);
int BotItemGoalVisibleButAbsent(int viewer, vec3_t eye, vec3_t viewAngles, void *goal);
int BotFindMapItemGoal(int number, const char *name, void *goal);
int BotCampSpotGoalByIndex(int number, void *goal);
int BotLocationGoalByName(const char *name, void *goal);
float BotAvoidGoalRemaining(int goalState, int number);
void BotAvoidGoalFor(int goalState, int number, float avoidTime);
// Reached in two ways: BotLoadMap calls it once the navigation map has loaded, and modules can
// call it through their table.
void BotSetupMapItems();
void BotRefreshEntityItems();
int BotReadItemWeights(int goalState, const char *fileName);
void BotDropItemWeights(int goalState);
void BotCrossGoalWeights(int parent1, int parent2, int child);
void BotStoreGoalWeights(int goalState, const char *fileName);
void BotPerturbGoalWeights(int goalState, float range);
int BotAcquireGoalState(int client);
void BotReleaseGoalState(int goalState);
void BotClearMoveState(int moveState);
void BotMoveTowardGoal(void *result, int moveState, void *goal, int travelFlags);
int BotMoveAlongDirection(int moveState, vec3_t direction, float speed, int type);
void BotClearAvoidReach(int moveState);
void BotClearLastAvoidReach(int moveState);
int BotReachAreaAtOrigin(vec3_t origin, int testGround);
int BotRouteLookTarget(int moveState, void *goal, int travelFlags, float lookAhead, vec3_t target);
int BotRouteVisiblePoint(vec3_t origin, int areaNum, void *goal, int travelFlags, vec3_t target);
// Move state handles run from 1 to MAX_MOVE_STATES (64), so 0 is not a valid one.
int BotAcquireMoveState();
void BotReleaseMoveState(int moveState);
// The setup pointer is untyped here; ai_move.h fixes the per-frame record shared with game
// modules, bot_move_setup_t, at 68 bytes.
void BotPrimeMoveState(int moveState, void *setup);
// A move state has room for MAX_AVOIDSPOTS (32) spots.
void BotPlaceAvoidSpot(int moveState, vec3_t origin, float radius, int type);
int BotPickFightWeapon(int weaponState, int *inventory);
void BotFetchWeaponInfo(int weaponState, int weapon, void *info);
int BotReadWeaponWeights(int weaponState, const char *fileName);
int BotAcquireWeaponState();
void BotReleaseWeaponState(int weaponState);
void BotClearWeaponState(int weaponState);
int GeneticParentsAndChildSelection(int numRanks, float *ranks, int *parent1, int *parent2, int *child);

// Set-up steps (0 or an error code) and shutdown steps.
int BotSetupWeaponConfig();
// Runs after BotSetupWeaponConfig and before BotSetupChat; a non-zero code from it stops the
// start-up and releases everything.
int BotSetupItemConfig();
int BotSetupChat();
int BotMoveSetup();
// First of the release steps. Like the other steps in that list it also runs after a failed
// start-up, so it has to cope with a part that was not set up.
void BotChatShutdown();
void BotMoveShutdown();
void BotItemsShutdown();
// Releases every goal state still held.
void BotGoalsShutdown();
void BotWeaponsShutdown();
// Comes after the item and weapon shutdowns in the release order; keep that in mind when moving
// weight ownership between them.
void BotWeightSetsShutdown();
void BotCharactersShutdown();
// Called by BotLoadMap after the item set-up, and not reached when the navigation map fails to
// load.
void BotLoadMoverTypes();
// The mover kind of an inline model: 1 plat, 2 bobbing, 3 door, 4 static, 0 none.
int BotMoverModelType(int modelnum);
