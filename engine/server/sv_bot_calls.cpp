// The game module's bot system calls: 200-211 run in the server, every other number is
// forwarded from one table to its slot of the bot library's interface.
#include "engine/server/server.h"
#include "engine/server/server_local.h"

#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "engine/core/error.h"
#include "engine/core/vm/vm.h"

// Turns a numbered system call from the game module into either a server routine or a typed call
// through the bot library's interface. SV_BotTrapDispatch answers a few numbers itself and looks
// up the rest in sv_botSyscalls, whose rows carry a forwarder instantiated from the slot's own
// signature. The forwarder converts the raw words one by one and packs the result back into one
// word. A row's record argument is checked before the call, because the slot's type alone can't
// tell its size. The forwarders read botlib_export without testing it, so the dispatcher must find
// it non-null first.
botlib_interface_t *botlib_export;

// One past the highest number in sv_botSyscalls (581). It sizes the lookup index, which is filled
// without a bounds test, so a row numbered 582 or more needs this raised with it.
constexpr int MAX_BOT_SYSCALL = 582;

// One argument as the slot takes it: floats from their bits, strings checked to end inside
// the image, records of a known size checked whole, a text or number buffer followed by its
// count checked for that many elements, other addresses translated.
template <typename T, typename Next> static T SV_BotArgument(const intptr_t *args, size_t index)
{
    // args[0] holds the call number, so the slot's argument 0 is in args[1].
    intptr_t value = args[1 + index];
    // The branches are picked at compile time from the slot's parameter type, and their order
    // matters: const char * must be caught before the general pointer case, which would not look
    // for the end of the text.
    if constexpr (std::is_same_v<T, float>)
    {
        // The word carries the float's bit pattern. With 0x3F800000 the copy gives 1.0, while a
        // plain cast would give 1065353216.0.
        int32_t bits = (int32_t)value;
        float f;
        memcpy(&f, &bits, sizeof(f));
        return f;
    }
    else if constexpr (std::is_same_v<T, const char *>)
    {
        return VM_ResolveImageString(value);
    }
    else if constexpr (std::is_pointer_v<T>)
    {
        // the library's slots write through what they get: a bytecode 0 is the image's first
        // byte, as every bytecode address is an offset, so no bytecode call reaches a null
        using pointee = std::remove_cv_t<std::remove_pointer_t<T>>;
        // The size checked follows the pointee: a class is checked at its full size, a void
        // address for one byte only. Untyped arguments that stand for whole records therefore need
        // recordArg in their table row.
        void *pointer;
        if constexpr (std::is_class_v<pointee>)
            pointer = VM_ResolveImageRange(value, sizeof(pointee));
        else if constexpr (std::is_void_v<pointee>)
            pointer = VM_ResolveImageRange(value, 1);
        else if constexpr ((std::is_same_v<pointee, char> ||
                            std::is_same_v<pointee, int>)&&std::is_same_v<Next, int>)
        {
            // The count is the word after the buffer's own, cut to 32 bits. An int buffer with
            // count 10 is checked for 40 bytes, and a char buffer with count 0 or -5 for 1 byte.
            // The slot still receives the count unchanged.
            intptr_t count = (int32_t)args[2 + index]; // a count below 1 still lets the slot end the text
            pointer = VM_ResolveImageRange(value, (count < 1 ? 1 : count) * (intptr_t)sizeof(pointee));
        }
        else
            pointer = VM_ResolveImageRange(value, sizeof(pointee));
        // Two nested tests rather than one joined condition, since alignof can't be applied to
        // void. Char buffers have alignment 1 and may start at any address.
        if constexpr (!std::is_void_v<pointee>)
        {
            if constexpr (alignof(pointee) > 1)
                SV_AlignedModulePointer(pointer);
        }
        return (T)pointer;
    }
    else
    {
        return (T)value;
    }
}

// The type of the argument after argument I (void after the last).
template <size_t I, typename... A> using bot_next_arg_t = std::tuple_element_t<I + 1, std::tuple<A..., void>>;

// The index sequence pairs each parameter type with its position and with the type after it, which
// is how a buffer learns that a count follows. C++ leaves the order in which the arguments are
// converted open, so a conversion must not depend on another having run.
template <typename R, typename... A, size_t... I>
static intptr_t SV_InvokeSlot(R (*slot)(A...), const intptr_t *args, std::index_sequence<I...>)
{
    // A table may leave a slot empty; the call then yields 0 and none of its arguments are
    // converted or checked.
    if (!slot)
        return 0;
    if constexpr (std::is_void_v<R>)
    {
        slot(SV_BotArgument<A, bot_next_arg_t<I, A...>>(args, I)...);
        return 0;
    }
    else if constexpr (std::is_same_v<R, float>)
    {
        // The mirror of the float argument: the module gets the bits, so a result of 1.0 is
        // returned as 1065353216 (0x3F800000), not as 1.
        float f = slot(SV_BotArgument<A, bot_next_arg_t<I, A...>>(args, I)...);
        int32_t bits;
        memcpy(&bits, &f, sizeof(bits));
        return bits;
    }
    else
    {
        return (intptr_t)slot(SV_BotArgument<A, bot_next_arg_t<I, A...>>(args, I)...);
    }
}

// Deduces the parameter list from the slot and numbers it from 0, so a forwarder needs no
// hand-written argument count.
template <typename R, typename... A> static intptr_t SV_InvokeSlot(R (*slot)(A...), const intptr_t *args)
{
    return SV_InvokeSlot(slot, args, std::index_sequence_for<A...>{});
}

// Group and Slot are pointers to members fixed at compile time, but the table is read through
// botlib_export at each call. The rows stay valid when another library is bound.
template <auto Group, auto Slot> static intptr_t SV_ForwardToGroup(const intptr_t *args)
{
    return SV_InvokeSlot((botlib_export->*Group).*Slot, args);
}

template <auto Slot> static intptr_t SV_ForwardToTop(const intptr_t *args)
{
    return SV_InvokeSlot(botlib_export->*Slot, args);
}

// An inventory: the 256 ints the library reads.
constexpr intptr_t BOT_INVENTORY_BYTES = BOT_INVENTORY_SIZE * (intptr_t)sizeof(int);

// One forwarded call: its number, the function that makes it, and the extra check the dispatcher
// runs beforehand.
struct bot_syscall_row_t
{
    // Also the position in the lookup index, so it must be from 0 to MAX_BOT_SYSCALL - 1 and
    // appear in one row only; a later duplicate would replace the earlier row.
    int number;
    // Takes the whole argument array, with the call number still in args[0].
    intptr_t (*forward)(const intptr_t *args);
    // An argument the slot takes as an untyped address but uses as a whole record or array
    // (0: none), and its size: it must lie wholly inside the image, word-aligned.
    int recordArg;
    // Counted in bytes and used only when recordArg is not 0.
    intptr_t recordBytes;
};

#define BOT_AAS(n, slot)                                                                                     \
    {                                                                                                        \
        n, SV_ForwardToGroup<&botlib_interface_t::aas, &bot_aas_table_t::slot>, 0, 0                         \
    }
#define BOT_EA(n, slot)                                                                                      \
    {                                                                                                        \
        n, SV_ForwardToGroup<&botlib_interface_t::ea, &bot_action_table_t::slot>, 0, 0                       \
    }
// inv is the inventory's place in args, counted from 1 because args[0] is the call number. Row 535
// passes 3, so args[3] must address a whole inventory; 0 means the slot takes none.
#define BOT_AI(n, slot, inv)                                                                                 \
    {                                                                                                        \
        n, SV_ForwardToGroup<&botlib_interface_t::ai, &bot_ai_table_t::slot>, inv,                           \
            inv ? BOT_INVENTORY_BYTES : 0                                                                    \
    }
// For slots with an untyped record argument: arg is its place in args, again counted from 1, and
// type gives the size to check.
#define BOT_AI_RECORD(n, slot, arg, type)                                                                    \
    {                                                                                                        \
        n, SV_ForwardToGroup<&botlib_interface_t::ai, &bot_ai_table_t::slot>, arg, (intptr_t)sizeof(type)    \
    }
#define BOT_TOP(n, slot)                                                                                     \
    {                                                                                                        \
        n, SV_ForwardToTop<&botlib_interface_t::slot>, 0, 0                                                  \
    }

// Row order doesn't affect the lookup, and a number's range doesn't settle its group: 575 to 577
// go to the aas table although their neighbours go to ai. Numbers in the gaps, such as 319 or 424,
// have no row and end in the dispatcher's drop error.
static const bot_syscall_row_t sv_botSyscalls[] = {
    BOT_TOP(202, BotLibAssignVariable),
    BOT_TOP(203, BotLibReadVariable),
    BOT_TOP(204, PC_RegisterGlobalDefine),
    BOT_TOP(205, BotStartFrame),
    BOT_TOP(206, BotLoadMap),
    BOT_TOP(207, BotUpdateEntity),
    BOT_TOP(208, Sys_ReturnNull),
    BOT_AAS(300, AAS_EnableRoutingArea),
    BOT_AAS(301, AAS_AreasTouchingBox),
    BOT_AAS(302, AAS_AreaInfo),
    BOT_AAS(303, AAS_EntityInfo),
    BOT_AAS(304, AAS_WorldIsInitialized),
    BOT_AAS(305, AAS_PresenceTypeBoundingBox),
    BOT_AAS(306, AAS_WorldTime),
    BOT_AAS(307, AAS_PointAreaNum),
    BOT_AAS(308, AAS_TraceAreas),
    BOT_AAS(309, AAS_ContentsAtPoint),
    BOT_AAS(310, AAS_BspEntityNext),
    BOT_AAS(311, AAS_BspEntityKeyString),
    BOT_AAS(312, AAS_BspEntityKeyVector),
    BOT_AAS(313, AAS_BspEntityKeyFloat),
    BOT_AAS(314, AAS_BspEntityKeyInt),
    BOT_AAS(315, AAS_AreaReachability),
    BOT_AAS(316, AAS_GoalAreaTravelTime),
    BOT_AAS(317, AAS_OriginInLiquid),
    BOT_AAS(318, AAS_ForecastClientMove),
    BOT_EA(400, EA_ChatSay),
    BOT_EA(401, EA_ChatSayTeam),
    BOT_EA(402, EA_SendClientCommand),
    BOT_EA(403, EA_AddActionFlags),
    BOT_EA(404, EA_PressBit17),
    BOT_EA(405, EA_PressBit16),
    BOT_EA(406, EA_PressFire),
    BOT_EA(407, EA_PressBit1),
    BOT_EA(408, EA_PressBit3),
    BOT_EA(409, EA_PressCrouch),
    BOT_EA(410, EA_PressUp),
    BOT_EA(411, EA_PressBit8),
    BOT_EA(412, EA_PressForward),
    BOT_EA(413, EA_PressBit11),
    BOT_EA(414, EA_PressBit12),
    BOT_EA(415, EA_PressBit13),
    BOT_EA(416, EA_SetWeapon),
    BOT_EA(417, EA_PressJump),
    BOT_EA(418, EA_PressDelayedJump),
    BOT_EA(419, EA_SetMove),
    BOT_EA(420, EA_SetView),
    BOT_EA(421, Com_NoOperation),
    BOT_EA(422, EA_FetchInput),
    BOT_EA(423, EA_ClearInput),
    BOT_AI(500, BotAcquireCharacter, 0),
    BOT_AI(501, BotReleaseCharacter, 0),
    BOT_AI(502, BotCharacteristicAsFloat, 0),
    BOT_AI(503, BotCharacteristicBoundedFloat, 0),
    BOT_AI(504, BotCharacteristicAsInt, 0),
    BOT_AI(505, BotCharacteristicBoundedInt, 0),
    BOT_AI(506, BotCharacteristicAsString, 0),
    BOT_AI(507, BotAcquireChatState, 0),
    BOT_AI(508, BotReleaseChatState, 0),
    BOT_AI(509, BotPushConsoleMessage, 0),
    BOT_AI(510, BotDropConsoleMessage, 0),
    BOT_AI(511, BotPeekConsoleMessage, 0),
    BOT_AI(512, BotCountConsoleMessages, 0),
    BOT_AI(513, BotComposeInitialChat, 0),
    BOT_AI(514, BotComposeReplyChat, 0),
    BOT_AI(515, BotPendingChatLength, 0),
    BOT_AI(516, BotSendPendingChat, 0),
    BOT_AI(517, BotSubstringIndex, 0),
    BOT_AI_RECORD(518, BotMatchMessage, 2, bot_chat_match_t),
    BOT_AI_RECORD(519, BotMatchVariable, 1, bot_chat_match_t),
    BOT_AI(520, BotCollapseWhitespace, 0),
    BOT_AI(521, BotSubstituteSynonyms, 0),
    BOT_AI(522, BotAttachChatFile, 0),
    BOT_AI(523, BotAssignChatGender, 0),
    BOT_AI(524, BotAssignChatName, 0),
    BOT_AI(525, BotClearGoalState, 0),
    BOT_AI(526, BotClearAvoidGoals, 0),
    BOT_AI(527, BotGoalStackPush, 0),
    BOT_AI(528, BotGoalStackPop, 0),
    BOT_AI(529, BotGoalStackClear, 0),
    BOT_AI(530, BotPrintAvoidGoals, 0),
    BOT_AI(531, BotPrintGoalStack, 0),
    BOT_AI(532, BotNameOfGoal, 0),
    BOT_AI(533, BotPeekTopGoal, 0),
    BOT_AI(534, BotPeekGoalBelowTop, 0),
    BOT_AI(535, BotPickLongTermItemGoal, 3),
    BOT_AI(536, BotPickNearbyItemGoal, 3),
    BOT_AI(537, BotOriginInGoalBox, 0),
    BOT_AI(538, BotItemGoalVisibleButAbsent, 0),
    BOT_AI(539, BotFindMapItemGoal, 0),
    BOT_AI(540, BotAvoidGoalRemaining, 0),
    BOT_AI(541, BotSetupMapItems, 0),
    BOT_AI(542, BotRefreshEntityItems, 0),
    BOT_AI(543, BotReadItemWeights, 0),
    BOT_AI(544, BotDropItemWeights, 0),
    BOT_AI(545, BotStoreGoalWeights, 0),
    BOT_AI(546, BotAcquireGoalState, 0),
    BOT_AI(547, BotReleaseGoalState, 0),
    BOT_AI(548, BotClearMoveState, 0),
    BOT_AI(549, BotMoveTowardGoal, 0),
    BOT_AI(550, BotMoveAlongDirection, 0),
    BOT_AI(551, BotClearAvoidReach, 0),
    BOT_AI(552, BotClearLastAvoidReach, 0),
    BOT_AI(553, BotReachAreaAtOrigin, 0),
    BOT_AI(554, BotRouteLookTarget, 0),
    BOT_AI(555, BotAcquireMoveState, 0),
    BOT_AI(556, BotReleaseMoveState, 0),
    BOT_AI(557, BotPrimeMoveState, 0),
    BOT_AI(558, BotPickFightWeapon, 2),
    BOT_AI(559, BotFetchWeaponInfo, 0),
    BOT_AI(560, BotReadWeaponWeights, 0),
    BOT_AI(561, BotAcquireWeaponState, 0),
    BOT_AI(562, BotReleaseWeaponState, 0),
    BOT_AI(563, BotClearWeaponState, 0),
    BOT_AI(564, GeneticParentsAndChildSelection, 0),
    BOT_AI(565, BotCrossGoalWeights, 0),
    BOT_AI(566, BotPerturbGoalWeights, 0),
    BOT_AI(567, BotCampSpotGoalByIndex, 0),
    BOT_AI(568, BotLocationGoalByName, 0),
    BOT_AI(569, BotInitialChatLineCount, 0),
    BOT_AI(570, BotTakeChatMessage, 0),
    BOT_AI(571, BotForgetAvoidGoal, 0),
    BOT_AI(572, BotRouteVisiblePoint, 0),
    BOT_AI(573, BotAvoidGoalFor, 0),
    BOT_AI(574, BotPlaceAvoidSpot, 0),
    BOT_AAS(575, AAS_FindMidrangeGoals),
    BOT_AAS(576, AAS_ForecastRoute),
    BOT_AAS(577, AAS_RoutingIndexOfPoint),
    BOT_TOP(578, PC_AcquireSourceHandle),
    BOT_TOP(579, PC_ReleaseSourceHandle),
    BOT_TOP(580, PC_TokenFromHandle),
    BOT_TOP(581, PC_PositionOfHandle),
};

#undef BOT_AAS
#undef BOT_EA
#undef BOT_AI
#undef BOT_AI_RECORD
#undef BOT_TOP

static const bot_syscall_row_t *SV_BotSyscallRow(int number)
{
    // Static storage starts out null, so a number without a row reads back as null.
    static const bot_syscall_row_t *index[MAX_BOT_SYSCALL];
    static bool built;
    // The index is filled on the first lookup and kept, which spares later calls a search through
    // the rows.
    if (!built)
    {
        for (const bot_syscall_row_t &row : sv_botSyscalls)
            index[row.number] = &row;
        built = true;
    }
    return number >= 0 && number < MAX_BOT_SYSCALL ? index[number] : nullptr;
}

// The server's own calls are matched first and work without a bound library. For the others, an
// unknown number or a bad record raises its error even when no library is bound; only then does a
// missing library turn the call into a plain 0.
intptr_t SV_BotTrapDispatch(intptr_t *args)
{
    int number = (int)args[0];
    switch (number)
    {
    case BOTLIB_SETUP:
        return SV_BotLibSetup();
    case BOTLIB_SHUTDOWN:
        return SV_BotLibShutdown();
    case BOTLIB_GET_SNAPSHOT_ENTITY:
        return SV_BotSnapshotEntity((int)args[1], (int)args[2]);
    case BOTLIB_GET_CONSOLE_MESSAGE:
        // Tested before the size is used as a range length. The length checked and the size handed
        // on are the same args[3], so the routine is told of no more room than was verified.
        if (args[3] < 0)
            Com_RaiseError(ERR_DROP, "Game system call: negative buffer size %ld", (long)args[3]);
        return SV_BotNextReliable((int)args[1], (char *)VM_ResolveArgRange(args[2], args[3]), (int)args[3]);
    case BOTLIB_USER_COMMAND:
    {
        // The address is checked before the client number is looked at, so a bad pointer is an
        // error even for a client that would be ignored.
        auto *cmd = (const user_command_t *)SV_AlignedModulePointer(
            VM_ResolveArgRange(args[2], sizeof(user_command_t)));
        // The alignment check lets null through, hence the test of cmd. The bound is the number of
        // slots allocated: with 8 slots, 0 to 7 pass, and other numbers are dropped silently with
        // a result of 0.
        if (cmd && args[1] >= 0 && args[1] < svs.clientCount)
            SV_RunUserCommand(&svs.clients[args[1]], cmd);
        return 0;
    }
    default:
        break;
    }
    const bot_syscall_row_t *row = SV_BotSyscallRow(number);
    if (!row)
        Com_RaiseError(ERR_DROP, "Bad game system trap: %d", number);
    // Runs ahead of the forwarder, whose own check covers just one byte of a void address.
    if (row->recordArg)
        SV_AlignedModulePointer(VM_ResolveImageRange(args[row->recordArg], row->recordBytes));
    if (!botlib_export)
        return 0;
    intptr_t result = row->forward(args);
    // Call 403 reports -1 whatever its slot returned. Without a library it has already returned 0
    // above.
    return number == 403 ? -1 : result;
}
