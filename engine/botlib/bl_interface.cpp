// The library's one entry point, its interface table and the top-level routines.
#include <cstring>

#include "engine/botlib/ai/bl_ai.h"
#include "engine/botlib/ai/ea_actions.h"
#include "engine/botlib/bl_libvar.h"
#include "engine/botlib/bl_log.h"
#include "engine/botlib/botlib_local.h"
#include "engine/botlib/nav/nav_entity.h"
#include "engine/botlib/nav/nav_map_entities.h"
#include "engine/botlib/nav/nav_predict.h"
#include "engine/botlib/nav/nav_reach.h"
#include "engine/botlib/nav/nav_route.h"
#include "engine/botlib/nav/nav_sample.h"
#include "engine/botlib/nav/nav_world.h"
#include "engine/botlib/script/bl_precompiler.h"
#include "engine/botlib/script/bl_source_handles.h"
#include "engine/shared/k_string.h"

// Hands the game a table of function pointers and runs the library's life cycle behind it.
// BotLibGetInterface stores the game's services and fills the table; the game then assigns library
// variables, calls BotLibStartup, loads a map, and feeds in frames and entity updates. The
// settings and the setup flag live in this shared record, which other parts of the library read as
// well. Frame, map, entity and shutdown calls are refused until setup is 1, while the variable
// calls work earlier because start-up reads its paths and limits from them.
botlib_globals_t botlibglobals;
// The single table whose address every successful BotLibGetInterface call returns; it belongs to
// the library and callers must not free it.
static botlib_interface_t botinterface;

// With both directories set, the separators and file name take 12 characters, so homedir and
// gamedir together can have 51 before the path exceeds the limit.
constexpr int MAX_LOGPATH = 64; // 63 characters and the terminator

// 1 when the library is set up; otherwise prints "%s: bot library used before being setup".
static int BotLibReady(const char *routine)
{
    if (botlibglobals.setup)
        return 1;
    BotPrint(PRT_ERROR, "%s: bot library used before being setup\n", routine);
    return 0;
}

// 1 when 0 <= number < maximum entities; otherwise prints the invalid-number error.
static int BotEntityNumberValid(int number, const char *routine)
{
    // With maxentities at 1024, number 1023 passes and 1024 is refused with the printed range [0,
    // 1023].
    if (number >= 0 && number < botlibglobals.maxentities)
        return 1;
    BotPrint(PRT_ERROR, "%s: invalid entity number %d, [0, %d]\n", routine, number,
             botlibglobals.maxentities - 1);
    return 0;
}

// The log goes next to the game's files; '/' since the log opens through the C runtime.
static void BotLibLogName(char *name, int size)
{
    // Both results are indexed without a null test, so this relies on an unset variable reading as
    // an empty string. For example, homedir "/srv" and gamedir "base" give "/srv/base/botlib.log";
    // without a homedir the log has no directory part at all.
    const char *homedir = LibVarStringOf("homedir");
    const char *gamedir = LibVarStringOf("gamedir");
    if (!homedir[0])
        K_strncpyz(name, "botlib.log", size);
    else if (gamedir[0])
        Com_sprintf(name, size, "%s%c%s%cbotlib.log", homedir, '/', gamedir, '/');
    else
        Com_sprintf(name, size, "%s%ckr3gv4%cbotlib.log", homedir, '/', '/');
}

// Every part of the library freed, whether it was set up or not.
static void BotLibReleaseAll()
{
    // The order matters at the end: the variables go after the parts that may still read them, and
    // the log closes last so that earlier steps can write to it. A new step must tolerate a part
    // that was never set up, as EA_FreeInputs does with its null test.
    static void (*const steps[])() = {BotChatShutdown,         BotMoveShutdown,       BotItemsShutdown,
                                      BotWeaponsShutdown,      BotWeightSetsShutdown, BotCharactersShutdown,
                                      AAS_ShutdownWorld,       EA_FreeInputs,         LibVarFreeAll,
                                      PC_DiscardGlobalDefines, BotLogCloseIfOpen};
    for (void (*step)() : steps)
        step();
    // Only the flag is reset here; maxclients and maxentities keep their values, so callers must
    // test setup rather than the counts.
    botlibglobals.setup = 0;
}

// The game assigns homedir, gamedir and the limits before this call, since they are read here
// once. After a failure the variables have been released along with everything else, so they must
// be assigned again before another attempt.
static int BotLibStartup()
{
    botlibglobals.developer = (int)LibVarNumberOf("bot_developer");
    // Setup stays 0 until every step has succeeded, so the guarded entry points refuse calls
    // during a partial start-up.
    botlibglobals.setup = 0;
    botlibglobals.maxclients = 0;
    botlibglobals.maxentities = 0;
    char logname[MAX_LOGPATH];
    BotLibLogName(logname, sizeof logname);
    // Opened before the first step so that messages from the set-up can reach the log.
    BotLogOpen(logname);
    BotPrint(PRT_MESSAGE, "------- BotLib Initialization -------\n");
    // Both limits must be in place before the steps run: EA_AllocateInputs sizes its array from
    // maxclients. The strings are the fallback values, 128 clients and 1024 entities.
    botlibglobals.maxclients = (int)LibVarObtainNumber("maxclients", "128");
    botlibglobals.maxentities = (int)LibVarObtainNumber("maxentities", "1024");
    // Runs in this order and stops at the first non-zero code, which becomes the result. If
    // BotSetupItemConfig fails, for example, chat and movement are never set up, and the world,
    // inputs and weapon configuration are released again.
    static int (*const steps[])() = {AAS_SetupWorld,     EA_AllocateInputs, BotSetupWeaponConfig,
                                     BotSetupItemConfig, BotSetupChat,      BotMoveSetup};
    for (int (*step)() : steps)
    {
        int code = step();
        if (code)
        {
            BotLibReleaseAll(); // what the earlier steps set up is not left behind
            return code;
        }
    }
    botlibglobals.setup = 1;
    return 0;
}

// A second call in a row returns BLERR_LIBRARYNOTSETUP, because the first one cleared the flag.
static int BotLibShutdown()
{
    if (!BotLibReady("BotLibShutdown"))
        return BLERR_LIBRARYNOTSETUP;
    BotLibReleaseAll();
    // Runs after the release steps, when the log is already closed.
    PC_ReportOpenHandles();
    return 0;
}

// Has no setup check on purpose of order: start-up depends on variables assigned before it.
static int BotLibAssignVariable(const char *name, const char *value)
{
    LibVarAssign(name, value);
    return 0;
}

// Fills the whole buffer, not only the text. Reading "128" into 8 bytes copies 3 characters and
// zeroes 5; reading "botlib" into 4 bytes gives "bot" and one zero. The result is 0 even when the
// text was cut.
static int BotLibReadVariable(const char *name, char *buffer, int size)
{
    if (size < 1) // nothing may be written
        return 0;
    const char *text = LibVarStringOf(name);
    int length = (int)strlen(text);
    if (length > size - 1)
        length = size - 1;
    memcpy(buffer, text, length);
    // Since length is at most size - 1, at least one zero is written and the text is terminated.
    memset(buffer + length, 0, size - length);
    return 0;
}

// The time goes straight to the navigation code, whose result becomes this call's result.
static int BotStartFrame(float time)
{
    if (!BotLibReady("BotStartFrame"))
        return BLERR_LIBRARYNOTSETUP;
    return AAS_RunNavFrame(time);
}

static int BotLoadMap(const char *mapname)
{
    if (!BotLibReady("BotLoadMap"))
        return BLERR_LIBRARYNOTSETUP;
    BotPrint(PRT_MESSAGE, "------------ Map Loading ------------\n");
    // The navigation map has to load first; on an error the items and mover types are left as they
    // were and the closing banner is not printed.
    int code = AAS_LoadNavMap(mapname);
    if (code)
        return code;
    BotSetupMapItems();
    BotLoadMoverTypes();
    BotPrint(PRT_MESSAGE, "-------------------------------------\n");
    return 0;
}

// The setup test precedes the range test because maxentities can outlive a shutdown; the order
// also decides which of the two error codes the caller sees.
static int BotUpdateEntity(int entnum, bot_entity_update_t *state)
{
    if (!BotLibReady("BotUpdateEntity"))
        return BLERR_LIBRARYNOTSETUP;
    if (!BotEntityNumberValid(entnum, "BotUpdateEntity"))
        return BLERR_INVALIDENTITYNUMBER;
    return AAS_UpdateEntity(entnum, state);
}

// Top-level slot 12: ignores its arguments.
static int BotLibReturnNull(int, void *, void *, void *)
{
    return 0;
}

// The pointers lead directly to the navigation routines, with no BotLibReady check in between, so
// each routine has to deal with a call before set-up or before a map is loaded. Assigning by field
// name lets the compiler check each signature.
static void BotFillNavigationTable(bot_aas_table_t *t)
{
    t->AAS_EntityInfo = AAS_EntityInfo;
    t->AAS_WorldIsInitialized = AAS_WorldIsInitialized;
    t->AAS_PresenceTypeBoundingBox = AAS_PresenceTypeBoundingBox;
    t->AAS_WorldTime = AAS_WorldTime;
    t->AAS_PointAreaNum = AAS_PointAreaNum;
    t->AAS_RoutingIndexOfPoint = AAS_RoutingIndexOfPoint;
    t->AAS_TraceAreas = AAS_TraceAreas;
    t->AAS_AreasTouchingBox = AAS_AreasTouchingBox;
    t->AAS_AreaInfo = AAS_AreaInfo;
    t->AAS_ContentsAtPoint = AAS_ContentsAtPoint;
    t->AAS_BspEntityNext = AAS_BspEntityNext;
    t->AAS_BspEntityKeyString = AAS_BspEntityKeyString;
    t->AAS_BspEntityKeyVector = AAS_BspEntityKeyVector;
    t->AAS_BspEntityKeyFloat = AAS_BspEntityKeyFloat;
    t->AAS_BspEntityKeyInt = AAS_BspEntityKeyInt;
    t->AAS_AreaReachability = AAS_AreaReachability;
    t->AAS_GoalAreaTravelTime = AAS_GoalAreaTravelTime;
    t->AAS_EnableRoutingArea = AAS_EnableRoutingArea;
    t->AAS_ForecastRoute = AAS_ForecastRoute;
    t->AAS_FindMidrangeGoals = AAS_FindMidrangeGoals;
    t->AAS_OriginInLiquid = AAS_OriginInLiquid;
    t->AAS_ForecastClientMove = AAS_ForecastClientMove;
}

// These slots need no setup check of their own: without allocated inputs the actions find no
// record and do nothing.
static void BotFillActionTable(bot_action_table_t *t)
{
    t->EA_SendClientCommand = EA_SendClientCommand;
    t->EA_ChatSay = EA_ChatSay;
    t->EA_ChatSayTeam = EA_ChatSayTeam;
    t->EA_AddActionFlags = EA_AddActionFlags;
    t->EA_PressBit17 = EA_PressBit17;
    t->EA_PressBit16 = EA_PressBit16;
    t->EA_PressFire = EA_PressFire;
    t->EA_PressBit1 = EA_PressBit1;
    t->EA_PressBit3 = EA_PressBit3;
    t->EA_PressUp = EA_PressUp;
    t->EA_PressBit8 = EA_PressBit8;
    t->EA_PressForward = EA_PressForward;
    t->EA_PressBit11 = EA_PressBit11;
    t->EA_PressBit12 = EA_PressBit12;
    t->EA_PressBit13 = EA_PressBit13;
    t->EA_PressCrouch = EA_PressCrouch;
    t->EA_SetWeapon = EA_SetWeapon;
    t->EA_PressJump = EA_PressJump;
    t->EA_PressDelayedJump = EA_PressDelayedJump;
    t->EA_SetMove = EA_SetMove;
    t->EA_SetView = EA_SetView;
    t->Com_NoOperation = Com_NoOperation;
    t->EA_FetchInput = EA_FetchInput;
    t->EA_ClearInput = EA_ClearInput;
}

// Set-up and shutdown steps stay out of this table, apart from BotSetupMapItems, which modules may
// run as well as BotLoadMap. A slot not assigned here stays null from the clearing in
// BotLibGetInterface, so a new field needs a line here too.
static void BotFillAiTable(bot_ai_table_t *t)
{
    t->BotAcquireCharacter = BotAcquireCharacter;
    t->BotReleaseCharacter = BotReleaseCharacter;
    t->BotCharacteristicAsFloat = BotCharacteristicAsFloat;
    t->BotCharacteristicBoundedFloat = BotCharacteristicBoundedFloat;
    t->BotCharacteristicAsInt = BotCharacteristicAsInt;
    t->BotCharacteristicBoundedInt = BotCharacteristicBoundedInt;
    t->BotCharacteristicAsString = BotCharacteristicAsString;
    t->BotAcquireChatState = BotAcquireChatState;
    t->BotReleaseChatState = BotReleaseChatState;
    t->BotPushConsoleMessage = BotPushConsoleMessage;
    t->BotDropConsoleMessage = BotDropConsoleMessage;
    t->BotPeekConsoleMessage = BotPeekConsoleMessage;
    t->BotCountConsoleMessages = BotCountConsoleMessages;
    t->BotComposeInitialChat = BotComposeInitialChat;
    t->BotInitialChatLineCount = BotInitialChatLineCount;
    t->BotComposeReplyChat = BotComposeReplyChat;
    t->BotPendingChatLength = BotPendingChatLength;
    t->BotSendPendingChat = BotSendPendingChat;
    t->BotTakeChatMessage = BotTakeChatMessage;
    t->BotSubstringIndex = BotSubstringIndex;
    t->BotMatchMessage = BotMatchMessage;
    t->BotMatchVariable = BotMatchVariable;
    t->BotCollapseWhitespace = BotCollapseWhitespace;
    t->BotSubstituteSynonyms = BotSubstituteSynonyms;
    t->BotAttachChatFile = BotAttachChatFile;
    t->BotAssignChatGender = BotAssignChatGender;
    t->BotAssignChatName = BotAssignChatName;
    t->BotClearGoalState = BotClearGoalState;
    t->BotClearAvoidGoals = BotClearAvoidGoals;
    t->BotForgetAvoidGoal = BotForgetAvoidGoal;
    t->BotGoalStackPush = BotGoalStackPush;
    t->BotGoalStackPop = BotGoalStackPop;
    t->BotGoalStackClear = BotGoalStackClear;
    t->BotPrintAvoidGoals = BotPrintAvoidGoals;
    t->BotPrintGoalStack = BotPrintGoalStack;
    t->BotNameOfGoal = BotNameOfGoal;
    t->BotPeekTopGoal = BotPeekTopGoal;
    t->BotPeekGoalBelowTop = BotPeekGoalBelowTop;
    t->BotPickLongTermItemGoal = BotPickLongTermItemGoal;
    t->BotPickNearbyItemGoal = BotPickNearbyItemGoal;
    t->BotOriginInGoalBox = BotOriginInGoalBox;
    t->BotItemGoalVisibleButAbsent = BotItemGoalVisibleButAbsent;
    t->BotFindMapItemGoal = BotFindMapItemGoal;
    t->BotCampSpotGoalByIndex = BotCampSpotGoalByIndex;
    t->BotLocationGoalByName = BotLocationGoalByName;
    t->BotAvoidGoalRemaining = BotAvoidGoalRemaining;
    t->BotAvoidGoalFor = BotAvoidGoalFor;
    t->BotSetupMapItems = BotSetupMapItems;
    t->BotRefreshEntityItems = BotRefreshEntityItems;
    t->BotReadItemWeights = BotReadItemWeights;
    t->BotDropItemWeights = BotDropItemWeights;
    t->BotCrossGoalWeights = BotCrossGoalWeights;
    t->BotStoreGoalWeights = BotStoreGoalWeights;
    t->BotPerturbGoalWeights = BotPerturbGoalWeights;
    t->BotAcquireGoalState = BotAcquireGoalState;
    t->BotReleaseGoalState = BotReleaseGoalState;
    t->BotClearMoveState = BotClearMoveState;
    t->BotMoveTowardGoal = BotMoveTowardGoal;
    t->BotMoveAlongDirection = BotMoveAlongDirection;
    t->BotClearAvoidReach = BotClearAvoidReach;
    t->BotClearLastAvoidReach = BotClearLastAvoidReach;
    t->BotReachAreaAtOrigin = BotReachAreaAtOrigin;
    t->BotRouteLookTarget = BotRouteLookTarget;
    t->BotRouteVisiblePoint = BotRouteVisiblePoint;
    t->BotAcquireMoveState = BotAcquireMoveState;
    t->BotReleaseMoveState = BotReleaseMoveState;
    t->BotPrimeMoveState = BotPrimeMoveState;
    t->BotPlaceAvoidSpot = BotPlaceAvoidSpot;
    t->BotPickFightWeapon = BotPickFightWeapon;
    t->BotFetchWeaponInfo = BotFetchWeaponInfo;
    t->BotReadWeaponWeights = BotReadWeaponWeights;
    t->BotAcquireWeaponState = BotAcquireWeaponState;
    t->BotReleaseWeaponState = BotReleaseWeaponState;
    t->BotClearWeaponState = BotClearWeaponState;
    t->GeneticParentsAndChildSelection = GeneticParentsAndChildSelection;
}

// The life-cycle routines are static and can be reached from outside only through these pointers.
// The PC_ script routines are entered directly and so skip the setup check.
static void BotFillTopLevel(botlib_interface_t *t)
{
    t->BotLibStartup = BotLibStartup;
    t->BotLibShutdown = BotLibShutdown;
    t->BotLibAssignVariable = BotLibAssignVariable;
    t->BotLibReadVariable = BotLibReadVariable;
    t->PC_RegisterGlobalDefine = PC_RegisterGlobalDefine;
    t->PC_AcquireSourceHandle = PC_AcquireSourceHandle;
    t->PC_ReleaseSourceHandle = PC_ReleaseSourceHandle;
    t->PC_TokenFromHandle = PC_TokenFromHandle;
    t->PC_PositionOfHandle = PC_PositionOfHandle;
    t->BotStartFrame = BotStartFrame;
    t->BotLoadMap = BotLoadMap;
    t->BotUpdateEntity = BotUpdateEntity;
    t->Sys_ReturnNull = BotLibReturnNull;
}

// The services pointer is read at once and must not be null; its contents are copied, so the
// caller's structure need not outlive the call. Filling the table does not set the library up,
// which still takes a call to BotLibStartup.
botlib_interface_t *BotLibGetInterface(int apiVersion, const botlib_services_t *services)
{
    botservices = *services; // first, so that the mismatch below can be printed
    // Clears slots left from an earlier call. As the table is shared, a version mismatch leaves it
    // empty for holders of an earlier pointer too.
    memset(&botinterface, 0, sizeof botinterface);
    if (apiVersion != BOTLIB_API_VERSION)
    {
        BotPrint(PRT_ERROR, "Mismatched BOTLIB_API_VERSION: expected %i, got %i\n", BOTLIB_API_VERSION,
                 apiVersion);
        return nullptr;
    }
    BotFillNavigationTable(&botinterface.aas);
    BotFillActionTable(&botinterface.ea);
    BotFillAiTable(&botinterface.ai);
    BotFillTopLevel(&botinterface);
    return &botinterface;
}
