// Showing a plug-in's messages with arguments whose kinds the compiler
// checks against the plug-in's own declaration.
//
// Each plug-in's header holds, beside its message numbers, one table
//
//     constexpr message_declaration CLS_MESSAGES[] = {
//         {CLS_NO_KEY, ""},            // no argument
//         {CLS_BAD_DAYS, "sdd"},       // a text, two ints
//     };
//
// and every call names the table and the message:
//
//     put<CLS_MESSAGES, CLS_BAD_DAYS>(class_name, 1, 90);
//
// A call whose arguments differ in number or kind from the table does not
// compile, so the table is what the code passes. At start-up the plug-in
// hands the table to the host (declare<CLS_MESSAGES>()), which holds every
// message text of the file against it.
#ifndef BBS_MESSAGES_H
#define BBS_MESSAGES_H

#include <cstddef>
#include <iterator>
#include <type_traits>

#include "host.h"

namespace message_kinds {

// The kind letter of one argument type.
template <typename T>
constexpr char kind_of() {
    using U = std::remove_cv_t<std::remove_reference_t<T>>;
    if constexpr (std::is_same_v<U, long>) {
        return 'l';
    } else if constexpr (std::is_integral_v<U> && sizeof(U) <= sizeof(int)) {
        return 'd';
    } else if constexpr (std::is_convertible_v<U, const char *>) {
        return 's';
    } else {
        static_assert(sizeof(U) == 0, "a message takes ints, longs and texts only");
        return '?';
    }
}

template <typename... Args>
struct kinds_of {
    static constexpr char text[sizeof...(Args) + 1] = {kind_of<Args>()..., '\0'};
};

constexpr bool same_text(const char *a, const char *b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}

template <const auto &Table, int Number>
constexpr const char *declared() {
    for (const message_declaration &d : Table)
        if (d.number == Number) return d.kinds;
    return nullptr;
}

template <typename T>
message_argument argument(T value) {
    constexpr char k = kind_of<T>();
    message_argument a{k, 0, nullptr};
    if constexpr (k == 's')
        a.text = value;
    else
        a.number = static_cast<long>(value);
    return a;
}

template <const auto &Table, int Number, typename... Args>
constexpr void check() {
    static_assert(declared<Table, Number>() != nullptr, "the message is not in the plug-in's messages table");
    static_assert(same_text(declared<Table, Number>(), kinds_of<Args...>::text),
                  "the arguments differ from the message's declaration in the messages table");
}

}  // namespace message_kinds

// Hands a table to the host for the selected block (right after opnmsg):
// its messages table (CLS_MESSAGES), or its table of the text options that
// name a class or a key.
template <const auto &Table>
void declare() {
    using Row = std::remove_cv_t<std::remove_reference_t<decltype(Table[0])>>;
    if constexpr (std::is_same_v<Row, message_declaration>)
        declare_messages(Table, static_cast<int>(std::size(Table)));
    else
        declare_option_names(Table, static_cast<int>(std::size(Table)));
}

// prfmsg: adds message `Number` with its arguments to the pending output.
template <const auto &Table, int Number, typename... Args>
void put(Args... args) {
    message_kinds::check<Table, Number, Args...>();
    const message_argument list[sizeof...(Args) + 1] = {message_kinds::argument(args)..., {'\0', 0, nullptr}};
    prfmsg_args(Number, list, static_cast<int>(sizeof...(Args)));
}

// byenow: shows message `Number` and ends the call once it is sent.
template <const auto &Table, int Number, typename... Args>
void bye(Args... args) {
    message_kinds::check<Table, Number, Args...>();
    const message_argument list[sizeof...(Args) + 1] = {message_kinds::argument(args)..., {'\0', 0, nullptr}};
    byenow_args(Number, list, static_cast<int>(sizeof...(Args)));
}

// Shows message `Number` of `block` to the current user and selects again
// the block that was selected before.
template <const auto &Table, int Number, typename... Args>
void show(message_block *block, Args... args) {
    setmbk(block);
    put<Table, Number>(args...);
    outprf(usrnum);
    rstmbk();
}

#endif
