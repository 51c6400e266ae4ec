// How a protocol message is declared: once, as a list of its members in
// wire order, from which come both the struct's members and its fields()
// for the codec (host/common/wire.h), so no member can fail to travel.
//
//   #define VANTU_FOO_FIELDS(F, L) F(uint32_t, count, 0) L(std::string, name, maxName)
//   struct Foo {
//       VANTU_MESSAGE_FIELDS(VANTU_FOO_FIELDS)
//   };
//
// F declares a fixed-width member with its initial value; L a
// variable-sized one (text, bytes, a vector) with the longest length or
// count its decoder accepts. Which is which is checked at compile time, so
// a variable-sized member cannot be declared without its limit. A type
// with a comma in it needs an alias first (a macro argument cannot hold
// one). A struct may add check() and operators after the list.
#pragma once

#include "host/common/wire.h"

#define VANTU_FIXED_MEMBER(type, name, init)                                                     \
    static_assert(!::vantu::wire::Sized<type>, #name ": a variable-sized member needs a limit"); \
    type name = init;
#define VANTU_LIMITED_MEMBER(type, name, limit)                                             \
    static_assert(::vantu::wire::Sized<type>, #name ": a fixed-width member has no limit"); \
    type name{};
#define VANTU_FIXED_FIELD(type, name, init) f(name);
#define VANTU_LIMITED_FIELD(type, name, limit) f(name, ::vantu::wire::Max{limit});

#define VANTU_MESSAGE_FIELDS(LIST)                   \
    LIST(VANTU_FIXED_MEMBER, VANTU_LIMITED_MEMBER)   \
    template <class Visitor> void fields(Visitor& f) \
    {                                                \
        (void)f;                                     \
        LIST(VANTU_FIXED_FIELD, VANTU_LIMITED_FIELD) \
    }
