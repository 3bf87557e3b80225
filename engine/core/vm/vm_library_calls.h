// The library system calls the game, cgame and ui modules share: memory, bounded string copy
// and mathematics done for the module. Each module's table names these calls, handler and
// argument column together, under its own numbers (100-106 are the same in all three, floor
// and ceiling are not).
#pragma once
#include <cstdint>

#include "engine/shared/syscall_table.h"

intptr_t VM_LibMemset(const syscall_args_t &args);
intptr_t VM_LibMemcpy(const syscall_args_t &args);  // the ranges may overlap
intptr_t VM_LibStrncpy(const syscall_args_t &args); // returns the destination
intptr_t VM_LibSin(const syscall_args_t &args);
intptr_t VM_LibCos(const syscall_args_t &args);
intptr_t VM_LibAtan2(const syscall_args_t &args);
intptr_t VM_LibSqrt(const syscall_args_t &args);
intptr_t VM_LibFloor(const syscall_args_t &args);
intptr_t VM_LibCeil(const syscall_args_t &args);
intptr_t VM_LibAcos(const syscall_args_t &args); // clamped to [-1, 1] first

// (destination, byte, count), (destination, source, count), (destination, source, count)
constexpr syscall_call_t VM_LIB_MEMSET = {VM_LibMemset, {ARG_Buffer(3), ARG_INT, ARG_INT}};
constexpr syscall_call_t VM_LIB_MEMCPY = {VM_LibMemcpy, {ARG_Buffer(3), ARG_Buffer(3), ARG_INT}};
constexpr syscall_call_t VM_LIB_STRNCPY = {VM_LibStrncpy, {ARG_Buffer(3), ARG_STRING, ARG_INT}};
constexpr syscall_call_t VM_LIB_SIN = {VM_LibSin, {ARG_FLOAT}};
constexpr syscall_call_t VM_LIB_COS = {VM_LibCos, {ARG_FLOAT}};
constexpr syscall_call_t VM_LIB_ATAN2 = {VM_LibAtan2, {ARG_FLOAT, ARG_FLOAT}};
constexpr syscall_call_t VM_LIB_SQRT = {VM_LibSqrt, {ARG_FLOAT}};
constexpr syscall_call_t VM_LIB_FLOOR = {VM_LibFloor, {ARG_FLOAT}};
constexpr syscall_call_t VM_LIB_CEIL = {VM_LibCeil, {ARG_FLOAT}};
constexpr syscall_call_t VM_LIB_ACOS = {VM_LibAcos, {ARG_FLOAT}};
