#pragma once
/**
 * The part of libmosquitto the MQTT publisher uses, loaded when publishing is first asked
 * for rather than with the program: libmosquitto brings OpenSSL along, which a daemon
 * without MQTTHost never needs (see RuntimeLibrary).
 *
 *     QString error;
 *     if (const MosquittoLibrary* mqtt = MosquittoLibrary::get(error))
 *         mosquitto* client = mqtt->create(nullptr, true, this);
 */
#include <QString>

#include <mosquitto.h>

struct MosquittoLibrary
{
    decltype(&mosquitto_new) create = nullptr;
    decltype(&mosquitto_destroy) destroy = nullptr;
    decltype(&mosquitto_strerror) strerror = nullptr;
    decltype(&mosquitto_connack_string) connackString = nullptr;
    decltype(&mosquitto_int_option) intOption = nullptr;
    decltype(&mosquitto_connect_callback_set) connectCallbackSet = nullptr;
    decltype(&mosquitto_disconnect_callback_set) disconnectCallbackSet = nullptr;
    decltype(&mosquitto_will_set) willSet = nullptr;
    decltype(&mosquitto_username_pw_set) usernamePwSet = nullptr;
    decltype(&mosquitto_tls_set) tlsSet = nullptr;
    decltype(&mosquitto_connect_async) connectAsync = nullptr;
    decltype(&mosquitto_disconnect) disconnect = nullptr;
    decltype(&mosquitto_socket) socket = nullptr;
    decltype(&mosquitto_loop_read) loopRead = nullptr;
    decltype(&mosquitto_loop_write) loopWrite = nullptr;
    decltype(&mosquitto_loop_misc) loopMisc = nullptr;
    decltype(&mosquitto_want_write) wantWrite = nullptr;
    decltype(&mosquitto_publish) publish = nullptr;

    /**
     * libmosquitto, loaded and initialised on the first call; nullptr with the reason in
     * error when it cannot be. A failure is not tried again.
     */
    static const MosquittoLibrary* get(QString& error);
};
