// libsystemd's functions as this program calls them (its D-Bus client), each
// one forwarding to the library's own, which is loaded at its first call
// rather than when the program starts. Left to the dynamic loader,
// libsystemd and the compression and cryptography libraries it brings in
// cost some 0.7 ms of every start of the command-line tool, whose commands
// reach the session bus only to open the app or a folder. A program that
// links libsystemd for itself (the tests' own bus services) gets the same
// library here: opening it again finds the one already loaded.
//
// The definitions are the library's own declarations, so the compiler holds
// each to its header; a function that takes variable arguments hands them
// to the library's va_list form of it.
#include <systemd/sd-bus.h>

#include <cstdarg>

#include "foundation/LoadedLibrary.h"

namespace {

void* systemdEntryPoint(const char* name) {
    static void* const library = tolvane::openLoadedLibrary("libsystemd.so.0", "libsystemd");
    return tolvane::requiredLibraryFunction(library, name, "libsystemd");
}

}  // namespace

// The function of the library by this name, found at the first call.
#define TOLVANE_SYSTEMD_CALL(name, ...)                                                        \
    static const auto library = reinterpret_cast<decltype(&::name)>(systemdEntryPoint(#name)); \
    return library(__VA_ARGS__)
// The same for a function of variable arguments: the library's va_list
// form of it, given the fixed arguments and the rest as those after `last`.
#define TOLVANE_SYSTEMD_CALL_WITH_LIST(name, last, ...)                                        \
    static const auto library = reinterpret_cast<decltype(&::name)>(systemdEntryPoint(#name)); \
    va_list arguments;                                                                         \
    va_start(arguments, last);                                                                 \
    const auto result = library(__VA_ARGS__, arguments);                                       \
    va_end(arguments);                                                                         \
    return result

extern "C" {

int sd_bus_call(sd_bus* bus, sd_bus_message* m, uint64_t usec, sd_bus_error* ret_error,
                sd_bus_message** reply) {
    TOLVANE_SYSTEMD_CALL(sd_bus_call, bus, m, usec, ret_error, reply);
}
int sd_bus_call_async(sd_bus* bus, sd_bus_slot** slot, sd_bus_message* m, sd_bus_message_handler_t callback,
                      void* userdata, uint64_t usec) {
    TOLVANE_SYSTEMD_CALL(sd_bus_call_async, bus, slot, m, callback, userdata, usec);
}
int sd_bus_call_method(sd_bus* bus, const char* destination, const char* path, const char* interface,
                       const char* member, sd_bus_error* ret_error, sd_bus_message** reply, const char* types,
                       ...) {
    TOLVANE_SYSTEMD_CALL_WITH_LIST(sd_bus_call_methodv, types, bus, destination, path, interface, member,
                                   ret_error, reply, types);
}
int sd_bus_call_method_async(sd_bus* bus, sd_bus_slot** slot, const char* destination, const char* path,
                             const char* interface, const char* member, sd_bus_message_handler_t callback,
                             void* userdata, const char* types, ...) {
    TOLVANE_SYSTEMD_CALL_WITH_LIST(sd_bus_call_method_asyncv, types, bus, slot, destination, path, interface,
                                   member, callback, userdata, types);
}
int sd_bus_emit_signal(sd_bus* bus, const char* path, const char* interface, const char* member,
                       const char* types, ...) {
    TOLVANE_SYSTEMD_CALL_WITH_LIST(sd_bus_emit_signalv, types, bus, path, interface, member, types);
}
void sd_bus_error_free(sd_bus_error* e) {
    TOLVANE_SYSTEMD_CALL(sd_bus_error_free, e);
}
int sd_bus_flush(sd_bus* bus) {
    TOLVANE_SYSTEMD_CALL(sd_bus_flush, bus);
}
sd_bus* sd_bus_flush_close_unref(sd_bus* bus) {
    TOLVANE_SYSTEMD_CALL(sd_bus_flush_close_unref, bus);
}
int sd_bus_get_events(sd_bus* bus) {
    TOLVANE_SYSTEMD_CALL(sd_bus_get_events, bus);
}
int sd_bus_get_fd(sd_bus* bus) {
    TOLVANE_SYSTEMD_CALL(sd_bus_get_fd, bus);
}
int sd_bus_get_property_trivial(sd_bus* bus, const char* destination, const char* path, const char* interface,
                                const char* member, sd_bus_error* ret_error, char type, void* ret_ptr) {
    TOLVANE_SYSTEMD_CALL(sd_bus_get_property_trivial, bus, destination, path, interface, member, ret_error,
                         type, ret_ptr);
}
int sd_bus_get_timeout(sd_bus* bus, uint64_t* timeout_usec) {
    TOLVANE_SYSTEMD_CALL(sd_bus_get_timeout, bus, timeout_usec);
}
int sd_bus_match_signal(sd_bus* bus, sd_bus_slot** ret, const char* sender, const char* path,
                        const char* interface, const char* member, sd_bus_message_handler_t callback,
                        void* userdata) {
    TOLVANE_SYSTEMD_CALL(sd_bus_match_signal, bus, ret, sender, path, interface, member, callback, userdata);
}
int sd_bus_message_append(sd_bus_message* m, const char* types, ...) {
    TOLVANE_SYSTEMD_CALL_WITH_LIST(sd_bus_message_appendv, types, m, types);
}
int sd_bus_message_close_container(sd_bus_message* m) {
    TOLVANE_SYSTEMD_CALL(sd_bus_message_close_container, m);
}
int sd_bus_message_enter_container(sd_bus_message* m, char type, const char* contents) {
    TOLVANE_SYSTEMD_CALL(sd_bus_message_enter_container, m, type, contents);
}
int sd_bus_message_is_method_error(sd_bus_message* m, const char* name) {
    TOLVANE_SYSTEMD_CALL(sd_bus_message_is_method_error, m, name);
}
int sd_bus_message_new_method_call(sd_bus* bus, sd_bus_message** m, const char* destination, const char* path,
                                   const char* interface, const char* member) {
    TOLVANE_SYSTEMD_CALL(sd_bus_message_new_method_call, bus, m, destination, path, interface, member);
}
int sd_bus_message_open_container(sd_bus_message* m, char type, const char* contents) {
    TOLVANE_SYSTEMD_CALL(sd_bus_message_open_container, m, type, contents);
}
int sd_bus_message_peek_type(sd_bus_message* m, char* type, const char** contents) {
    TOLVANE_SYSTEMD_CALL(sd_bus_message_peek_type, m, type, contents);
}
int sd_bus_message_read(sd_bus_message* m, const char* types, ...) {
    TOLVANE_SYSTEMD_CALL_WITH_LIST(sd_bus_message_readv, types, m, types);
}
int sd_bus_message_read_basic(sd_bus_message* m, char type, void* p) {
    TOLVANE_SYSTEMD_CALL(sd_bus_message_read_basic, m, type, p);
}
sd_bus_message* sd_bus_message_unref(sd_bus_message* m) {
    TOLVANE_SYSTEMD_CALL(sd_bus_message_unref, m);
}
int sd_bus_new(sd_bus** ret) {
    TOLVANE_SYSTEMD_CALL(sd_bus_new, ret);
}
int sd_bus_open_system(sd_bus** ret) {
    TOLVANE_SYSTEMD_CALL(sd_bus_open_system, ret);
}
int sd_bus_open_user(sd_bus** ret) {
    TOLVANE_SYSTEMD_CALL(sd_bus_open_user, ret);
}
int sd_bus_process(sd_bus* bus, sd_bus_message** r) {
    TOLVANE_SYSTEMD_CALL(sd_bus_process, bus, r);
}
int sd_bus_set_address(sd_bus* bus, const char* address) {
    TOLVANE_SYSTEMD_CALL(sd_bus_set_address, bus, address);
}
int sd_bus_set_bus_client(sd_bus* bus, int b) {
    TOLVANE_SYSTEMD_CALL(sd_bus_set_bus_client, bus, b);
}
int sd_bus_set_method_call_timeout(sd_bus* bus, uint64_t usec) {
    TOLVANE_SYSTEMD_CALL(sd_bus_set_method_call_timeout, bus, usec);
}
int sd_bus_slot_set_destroy_callback(sd_bus_slot* s, sd_bus_destroy_t callback) {
    TOLVANE_SYSTEMD_CALL(sd_bus_slot_set_destroy_callback, s, callback);
}
int sd_bus_slot_set_floating(sd_bus_slot* slot, int b) {
    TOLVANE_SYSTEMD_CALL(sd_bus_slot_set_floating, slot, b);
}
sd_bus_slot* sd_bus_slot_unref(sd_bus_slot* slot) {
    TOLVANE_SYSTEMD_CALL(sd_bus_slot_unref, slot);
}
int sd_bus_start(sd_bus* bus) {
    TOLVANE_SYSTEMD_CALL(sd_bus_start, bus);
}

}  // extern "C"
