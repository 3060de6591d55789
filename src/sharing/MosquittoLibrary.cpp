/*
 * Loads libmosquitto by its name at run time on the first get(), resolves each function the
 * publisher uses into a MosquittoLibrary and runs the library's initialisation. The result, the
 * functions or an error text, is kept in a function-local static and given to every later caller.
 */
#include "sharing/MosquittoLibrary.h"

#include "common/RuntimeLibrary.h"

#include <mutex>

namespace {

struct LoadedMosquitto
{
    MosquittoLibrary functions;
    QString error;
};

LoadedMosquitto load()
{
    LoadedMosquitto loaded;
    RuntimeLibrary library(QStringLiteral(RINGTELL_MOSQUITTO_SONAME));
    MosquittoLibrary& f = loaded.functions;
    decltype(&mosquitto_lib_init) libInit = nullptr;
    // The && chain stops at the first name that cannot be resolved, and errorString() then
    // describes that failure. The init function stays local because only load() calls it.
    const bool complete =
        library.resolve(libInit, "mosquitto_lib_init") &&
        library.resolve(f.create, "mosquitto_new") &&
        library.resolve(f.destroy, "mosquitto_destroy") &&
        library.resolve(f.strerror, "mosquitto_strerror") &&
        library.resolve(f.connackString, "mosquitto_connack_string") &&
        library.resolve(f.intOption, "mosquitto_int_option") &&
        library.resolve(f.connectCallbackSet, "mosquitto_connect_callback_set") &&
        library.resolve(f.disconnectCallbackSet, "mosquitto_disconnect_callback_set") &&
        library.resolve(f.willSet, "mosquitto_will_set") &&
        library.resolve(f.usernamePwSet, "mosquitto_username_pw_set") &&
        library.resolve(f.tlsSet, "mosquitto_tls_set") &&
        library.resolve(f.connectAsync, "mosquitto_connect_async") &&
        library.resolve(f.disconnect, "mosquitto_disconnect") &&
        library.resolve(f.socket, "mosquitto_socket") &&
        library.resolve(f.loopRead, "mosquitto_loop_read") &&
        library.resolve(f.loopWrite, "mosquitto_loop_write") &&
        library.resolve(f.loopMisc, "mosquitto_loop_misc") &&
        library.resolve(f.wantWrite, "mosquitto_want_write") &&
        library.resolve(f.publish, "mosquitto_publish");
    if (!complete) {
        loaded.error = library.errorString();
    } else if (const int rc = libInit(); rc != MOSQ_ERR_SUCCESS) {
        loaded.error = QStringLiteral("libmosquitto could not be initialised: ") +
                       QString::fromUtf8(f.strerror(rc));
    }
    return loaded;
}

} // namespace

const MosquittoLibrary* MosquittoLibrary::get(QString& error)
{
    static std::once_flag once;
    static LoadedMosquitto loaded;
    // call_once makes concurrent first callers wait for one load, and a failed load is kept as it
    // is, never retried.
    std::call_once(once, [] { loaded = load(); });
    error = loaded.error;
    // Any error text means no functions are handed out.
    return error.isEmpty() ? &loaded.functions : nullptr;
}
