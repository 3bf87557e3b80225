// Test support: a recording bot library interface (see fake_botlib.h).
#include "tests/engine/support/fake_botlib.h"

#include <cstring>
#include <type_traits>

// Builds a bot library table in which each entry is a small generated function that logs its slot
// number and arguments here and returns a number derived from the slot. A test calls through the
// table, directly or by way of the code under test, and then reads this list to see which slot was
// reached and with what. The list is shared and nothing in this code empties it, so a test clears
// it before the calls it wants to count.
std::vector<fakebot_call_t> fakebot_calls;

// Brings an argument to one word for the log. Pointers are kept as addresses, so what they pointed
// to may have changed by the time a test looks.
template <typename T> static intptr_t FakeBot_Word(T value)
{
    if constexpr (std::is_same_v<T, float>)
    {
        // A plain cast would cut 1.5 to 1. Copying the bits keeps the exact value: 1.0f is logged
        // as 0x3f800000, and a negative float gives a negative word because the int32_t is
        // sign-extended.
        int32_t bits;
        memcpy(&bits, &value, sizeof(bits));
        return bits;
    }
    else
    {
        return (intptr_t)value;
    }
}

// Declared without a body: only the function pointer form below exists, so a table member of
// another type stops the build.
template <int Slot, typename F> struct fakebot_recorder_t;
// Takes the return and argument types from the member's own type, so a recorder matches its
// entry's signature without being written out.
template <int Slot, typename R, typename... A> struct fakebot_recorder_t<Slot, R (*)(A...)>
{
    static R Call(A... args)
    {
        // A braced list is evaluated from left to right, so args keeps the order of the
        // parameters. A slot without parameters logs an empty list.
        fakebot_calls.push_back({Slot, {FakeBot_Word(args)...}});
        // The cast fits integers, floats and pointers alike: slot 46 gives 1046 as an int, 1046.0
        // as a float, or a pointer with that address, which must not be followed. A void slot only
        // logs.
        if constexpr (!std::is_void_v<R>)
            return (R)(FAKEBOT_RESULT_BASE + Slot);
    }
};

// The slot number is part of the recorder's type, so two members with the same signature still get
// separate functions. The macro expects a local variable called table.
#define FAKEBOT_SLOT(member, slot) table.member = fakebot_recorder_t<slot, decltype(table.member)>::Call

// Each call fills the same table with the same functions and returns the same pointer, so calling
// it again is harmless to earlier holders. It does not touch the recorded calls.
botlib_interface_t *FakeBot_Interface()
{
    // Static, so the returned pointer stays valid, and zeroed at the start, so a member without a
    // line below would be null.
    static botlib_interface_t table;
    // The navigation group holds 0 to 21. The numbers are written out by hand, so inserting a
    // member means renumbering the ones after it and moving the group starts in the header.
    FAKEBOT_SLOT(aas.AAS_EntityInfo, 0);
    FAKEBOT_SLOT(aas.AAS_WorldIsInitialized, 1);
    FAKEBOT_SLOT(aas.AAS_PresenceTypeBoundingBox, 2);
    FAKEBOT_SLOT(aas.AAS_WorldTime, 3);
    FAKEBOT_SLOT(aas.AAS_PointAreaNum, 4);
    FAKEBOT_SLOT(aas.AAS_RoutingIndexOfPoint, 5);
    FAKEBOT_SLOT(aas.AAS_TraceAreas, 6);
    FAKEBOT_SLOT(aas.AAS_AreasTouchingBox, 7);
    FAKEBOT_SLOT(aas.AAS_AreaInfo, 8);
    FAKEBOT_SLOT(aas.AAS_ContentsAtPoint, 9);
    FAKEBOT_SLOT(aas.AAS_BspEntityNext, 10);
    FAKEBOT_SLOT(aas.AAS_BspEntityKeyString, 11);
    FAKEBOT_SLOT(aas.AAS_BspEntityKeyVector, 12);
    FAKEBOT_SLOT(aas.AAS_BspEntityKeyFloat, 13);
    FAKEBOT_SLOT(aas.AAS_BspEntityKeyInt, 14);
    FAKEBOT_SLOT(aas.AAS_AreaReachability, 15);
    FAKEBOT_SLOT(aas.AAS_GoalAreaTravelTime, 16);
    FAKEBOT_SLOT(aas.AAS_EnableRoutingArea, 17);
    FAKEBOT_SLOT(aas.AAS_ForecastRoute, 18);
    FAKEBOT_SLOT(aas.AAS_FindMidrangeGoals, 19);
    FAKEBOT_SLOT(aas.AAS_OriginInLiquid, 20);
    FAKEBOT_SLOT(aas.AAS_ForecastClientMove, 21);
    // The action group holds 22 to 45 and must start at FAKEBOT_EA. A test can name EA_ChatSay as
    // FAKEBOT_EA + 1, which is 23.
    FAKEBOT_SLOT(ea.EA_SendClientCommand, 22);
    FAKEBOT_SLOT(ea.EA_ChatSay, 23);
    FAKEBOT_SLOT(ea.EA_ChatSayTeam, 24);
    FAKEBOT_SLOT(ea.EA_AddActionFlags, 25);
    FAKEBOT_SLOT(ea.EA_PressBit17, 26);
    FAKEBOT_SLOT(ea.EA_PressBit16, 27);
    FAKEBOT_SLOT(ea.EA_PressFire, 28);
    FAKEBOT_SLOT(ea.EA_PressBit1, 29);
    FAKEBOT_SLOT(ea.EA_PressBit3, 30);
    FAKEBOT_SLOT(ea.EA_PressUp, 31);
    FAKEBOT_SLOT(ea.EA_PressBit8, 32);
    FAKEBOT_SLOT(ea.EA_PressForward, 33);
    FAKEBOT_SLOT(ea.EA_PressBit11, 34);
    FAKEBOT_SLOT(ea.EA_PressBit12, 35);
    FAKEBOT_SLOT(ea.EA_PressBit13, 36);
    FAKEBOT_SLOT(ea.EA_PressCrouch, 37);
    FAKEBOT_SLOT(ea.EA_SetWeapon, 38);
    FAKEBOT_SLOT(ea.EA_PressJump, 39);
    FAKEBOT_SLOT(ea.EA_PressDelayedJump, 40);
    FAKEBOT_SLOT(ea.EA_SetMove, 41);
    FAKEBOT_SLOT(ea.EA_SetView, 42);
    // This member takes a number like its neighbours; leaving it out would shift EA_FetchInput and
    // the rest.
    FAKEBOT_SLOT(ea.Com_NoOperation, 43);
    FAKEBOT_SLOT(ea.EA_FetchInput, 44);
    FAKEBOT_SLOT(ea.EA_ClearInput, 45);
    // The AI group holds 46 to 120, 75 members, and starts at FAKEBOT_AI.
    FAKEBOT_SLOT(ai.BotAcquireCharacter, 46);
    FAKEBOT_SLOT(ai.BotReleaseCharacter, 47);
    FAKEBOT_SLOT(ai.BotCharacteristicAsFloat, 48);
    FAKEBOT_SLOT(ai.BotCharacteristicBoundedFloat, 49);
    FAKEBOT_SLOT(ai.BotCharacteristicAsInt, 50);
    FAKEBOT_SLOT(ai.BotCharacteristicBoundedInt, 51);
    FAKEBOT_SLOT(ai.BotCharacteristicAsString, 52);
    FAKEBOT_SLOT(ai.BotAcquireChatState, 53);
    FAKEBOT_SLOT(ai.BotReleaseChatState, 54);
    FAKEBOT_SLOT(ai.BotPushConsoleMessage, 55);
    FAKEBOT_SLOT(ai.BotDropConsoleMessage, 56);
    FAKEBOT_SLOT(ai.BotPeekConsoleMessage, 57);
    FAKEBOT_SLOT(ai.BotCountConsoleMessages, 58);
    FAKEBOT_SLOT(ai.BotComposeInitialChat, 59);
    FAKEBOT_SLOT(ai.BotInitialChatLineCount, 60);
    FAKEBOT_SLOT(ai.BotComposeReplyChat, 61);
    FAKEBOT_SLOT(ai.BotPendingChatLength, 62);
    FAKEBOT_SLOT(ai.BotSendPendingChat, 63);
    FAKEBOT_SLOT(ai.BotTakeChatMessage, 64);
    FAKEBOT_SLOT(ai.BotSubstringIndex, 65);
    FAKEBOT_SLOT(ai.BotMatchMessage, 66);
    FAKEBOT_SLOT(ai.BotMatchVariable, 67);
    FAKEBOT_SLOT(ai.BotCollapseWhitespace, 68);
    FAKEBOT_SLOT(ai.BotSubstituteSynonyms, 69);
    FAKEBOT_SLOT(ai.BotAttachChatFile, 70);
    FAKEBOT_SLOT(ai.BotAssignChatGender, 71);
    FAKEBOT_SLOT(ai.BotAssignChatName, 72);
    // As an offset this is FAKEBOT_AI + 27, that is 73.
    FAKEBOT_SLOT(ai.BotClearGoalState, 73);
    FAKEBOT_SLOT(ai.BotClearAvoidGoals, 74);
    FAKEBOT_SLOT(ai.BotForgetAvoidGoal, 75);
    FAKEBOT_SLOT(ai.BotGoalStackPush, 76);
    FAKEBOT_SLOT(ai.BotGoalStackPop, 77);
    FAKEBOT_SLOT(ai.BotGoalStackClear, 78);
    FAKEBOT_SLOT(ai.BotPrintAvoidGoals, 79);
    FAKEBOT_SLOT(ai.BotPrintGoalStack, 80);
    FAKEBOT_SLOT(ai.BotNameOfGoal, 81);
    FAKEBOT_SLOT(ai.BotPeekTopGoal, 82);
    FAKEBOT_SLOT(ai.BotPeekGoalBelowTop, 83);
    FAKEBOT_SLOT(ai.BotPickLongTermItemGoal, 84);
    FAKEBOT_SLOT(ai.BotPickNearbyItemGoal, 85);
    FAKEBOT_SLOT(ai.BotOriginInGoalBox, 86);
    FAKEBOT_SLOT(ai.BotItemGoalVisibleButAbsent, 87);
    FAKEBOT_SLOT(ai.BotFindMapItemGoal, 88);
    FAKEBOT_SLOT(ai.BotCampSpotGoalByIndex, 89);
    FAKEBOT_SLOT(ai.BotLocationGoalByName, 90);
    FAKEBOT_SLOT(ai.BotAvoidGoalRemaining, 91);
    FAKEBOT_SLOT(ai.BotAvoidGoalFor, 92);
    FAKEBOT_SLOT(ai.BotSetupMapItems, 93);
    FAKEBOT_SLOT(ai.BotRefreshEntityItems, 94);
    FAKEBOT_SLOT(ai.BotReadItemWeights, 95);
    FAKEBOT_SLOT(ai.BotDropItemWeights, 96);
    FAKEBOT_SLOT(ai.BotCrossGoalWeights, 97);
    FAKEBOT_SLOT(ai.BotStoreGoalWeights, 98);
    FAKEBOT_SLOT(ai.BotPerturbGoalWeights, 99);
    FAKEBOT_SLOT(ai.BotAcquireGoalState, 100);
    FAKEBOT_SLOT(ai.BotReleaseGoalState, 101);
    FAKEBOT_SLOT(ai.BotClearMoveState, 102);
    FAKEBOT_SLOT(ai.BotMoveTowardGoal, 103);
    FAKEBOT_SLOT(ai.BotMoveAlongDirection, 104);
    FAKEBOT_SLOT(ai.BotClearAvoidReach, 105);
    FAKEBOT_SLOT(ai.BotClearLastAvoidReach, 106);
    FAKEBOT_SLOT(ai.BotReachAreaAtOrigin, 107);
    FAKEBOT_SLOT(ai.BotRouteLookTarget, 108);
    FAKEBOT_SLOT(ai.BotRouteVisiblePoint, 109);
    FAKEBOT_SLOT(ai.BotAcquireMoveState, 110);
    FAKEBOT_SLOT(ai.BotReleaseMoveState, 111);
    FAKEBOT_SLOT(ai.BotPrimeMoveState, 112);
    FAKEBOT_SLOT(ai.BotPlaceAvoidSpot, 113);
    FAKEBOT_SLOT(ai.BotPickFightWeapon, 114);
    FAKEBOT_SLOT(ai.BotFetchWeaponInfo, 115);
    FAKEBOT_SLOT(ai.BotReadWeaponWeights, 116);
    FAKEBOT_SLOT(ai.BotAcquireWeaponState, 117);
    FAKEBOT_SLOT(ai.BotReleaseWeaponState, 118);
    FAKEBOT_SLOT(ai.BotClearWeaponState, 119);
    FAKEBOT_SLOT(ai.GeneticParentsAndChildSelection, 120);
    // The members from here on sit in the table itself and not in a group, so they have no prefix.
    // They hold 121 to 133 and start at FAKEBOT_TOP.
    FAKEBOT_SLOT(BotLibStartup, 121);
    FAKEBOT_SLOT(BotLibShutdown, 122);
    FAKEBOT_SLOT(BotLibAssignVariable, 123);
    FAKEBOT_SLOT(BotLibReadVariable, 124);
    FAKEBOT_SLOT(PC_RegisterGlobalDefine, 125);
    FAKEBOT_SLOT(PC_AcquireSourceHandle, 126);
    FAKEBOT_SLOT(PC_ReleaseSourceHandle, 127);
    FAKEBOT_SLOT(PC_TokenFromHandle, 128);
    FAKEBOT_SLOT(PC_PositionOfHandle, 129);
    FAKEBOT_SLOT(BotStartFrame, 130);
    FAKEBOT_SLOT(BotLoadMap, 131);
    FAKEBOT_SLOT(BotUpdateEntity, 132);
    // Recorded like the others: if its type returns a value, that is 1133 and not null.
    FAKEBOT_SLOT(Sys_ReturnNull, 133);
    return &table;
}
