// A session manager for the end-to-end tests: it speaks XSMP to the programs started with its
// SESSION_MANAGER and reports what they register, line by line on stdout:
//   listening <SESSION_MANAGER value>
//   register <client>
//   property <client> <name> <value>[\t<value>...]   (CARD8 values as numbers)
//   deleted <client> <name>                          (a property set to nothing)
//   done <client> <success>
//   closed <client>
// Commands on stdin, one a line: "save <local|global|both> <shutdown 0|1>", "die".
#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// One session client: newClient creates it with an empty id, registerClient fills the id in, and
// either closeConnection or the I/O error branch in main deletes it.
struct Client {
    SmsConn conn = nullptr;
    std::string id;
};

std::map<SmsConn, Client*> g_clients;
// Accepted ICE connections, including those whose protocol setup has not yet produced a Client;
// main builds its poll set from this list.
std::vector<IceConn> g_connections;

// Flushed after each line, because stdout is block buffered on a pipe and a reader waiting for the
// line would not get it.
void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Passed for both the ICE listeners and the session protocol on top, so a program can connect
// without an authentication entry.
Bool acceptAnyHost(char*) {
    return True;
}

// The library's default handler exits the process; returning from this one lets IceProcessMessages
// report the error to main instead.
void ignoreIoError(IceConn) {}

// Joins the values with tabs: the strings "xterm" and "-e" become "xterm\t-e", while a CARD8 value
// holding the byte 2 becomes "2". Other values are copied by their length, since they need not end
// in a null byte.
std::string propertyValue(const SmProp* prop) {
    std::string value;
    for (int i = 0; i < prop->num_vals; ++i) {
        if (i)
            value += '\t';
        const SmPropValue& v = prop->vals[i];
        if (std::strcmp(prop->type, SmCARD8) == 0 && v.length >= 1)
            value += std::to_string(*static_cast<const unsigned char*>(v.value));
        else
            value.append(static_cast<const char*>(v.value), std::size_t(v.length));
    }
    return value;
}

// A previous id is taken as offered, without a check that it was ever handed out; returning 0
// would make the library reject it.
Status registerClient(SmsConn conn, SmPointer data, char* previousId) {
    auto* client = static_cast<Client*>(data);
    char* id = previousId ? previousId : SmsGenerateClientID(conn);
    // The fallback number already counts this client, because newClient put it in the map: with no
    // other client the id is 1tamu-test-1.
    client->id = id ? id : "1tamu-test-" + std::to_string(g_clients.size());
    SmsRegisterClientReply(conn, const_cast<char*>(client->id.c_str()));
    if (id && id != previousId)
        std::free(id);
    std::free(previousId);
    say("register " + client->id);
    // A client new to the session is told to save its state at once.
    if (!previousId)
        SmsSaveYourself(conn, SmSaveLocal, False, SmInteractStyleNone, False);
    return 1;
}

void interactRequest(SmsConn conn, SmPointer, int) {
    SmsInteract(conn);
}

void interactDone(SmsConn, SmPointer, Bool) {}

void saveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}

// Granted at once, without waiting for other clients to finish their first phase.
void saveYourselfPhase2Request(SmsConn conn, SmPointer) {
    SmsSaveYourselfPhase2(conn);
}

void saveYourselfDone(SmsConn, SmPointer data, Bool success) {
    say("done " + static_cast<Client*>(data)->id + " " + std::to_string(int(success)));
}

void closeConnection(SmsConn conn, SmPointer data, int count, char** reasons) {
    auto* client = static_cast<Client*>(data);
    say("closed " + client->id);
    SmFreeReasons(count, reasons);
    // Fetched before SmsCleanUp frees conn; after that, conn serves only as the key to erase.
    IceConn ice = SmsGetIceConnection(conn);
    SmsCleanUp(conn);
    // With negotiation off, IceCloseConnection closes at once instead of first asking the other
    // side.
    IceSetShutdownNegotiation(ice, False);
    IceCloseConnection(ice);
    std::erase(g_connections, ice);
    g_clients.erase(conn);
    delete client;
}

// The callback owns the array and its properties, so each property is freed once its line is
// printed, and the array last.
void setProperties(SmsConn, SmPointer data, int count, SmProp** props) {
    const std::string& id = static_cast<Client*>(data)->id;
    for (int i = 0; i < count; ++i) {
        say("property " + id + " " + props[i]->name + " " + propertyValue(props[i]));
        SmFreeProperty(props[i]);
    }
    std::free(props);
}

void deleteProperties(SmsConn, SmPointer data, int count, char** names) {
    const std::string& id = static_cast<Client*>(data)->id;
    for (int i = 0; i < count; ++i) {
        say("deleted " + id + " " + names[i]);
        std::free(names[i]);
    }
    std::free(names);
}

// Properties are printed but not kept, so the reply is an empty list whatever the client has set.
void getProperties(SmsConn conn, SmPointer) {
    SmsReturnProperties(conn, 0, nullptr);
}

Status newClient(SmsConn conn, SmPointer, unsigned long* mask, SmsCallbacks* callbacks, char**) {
    auto* client = new Client{conn, {}};
    g_clients[conn] = client;
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask |
            SmsSaveYourselfDoneProcMask | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask |
            SmsDeletePropertiesProcMask | SmsGetPropertiesProcMask;
    // The callbacks all receive the same Client as their data, so it must stay alive until the
    // connection is cleaned up.
    callbacks->register_client = {registerClient, client};
    callbacks->interact_request = {interactRequest, client};
    callbacks->interact_done = {interactDone, client};
    callbacks->save_yourself_request = {saveYourselfRequest, client};
    callbacks->save_yourself_phase2_request = {saveYourselfPhase2Request, client};
    callbacks->save_yourself_done = {saveYourselfDone, client};
    callbacks->close_connection = {closeConnection, client};
    callbacks->set_properties = {setProperties, client};
    callbacks->delete_properties = {deleteProperties, client};
    callbacks->get_properties = {getProperties, client};
    return 1;
}

void command(const std::string& line) {
    char type[16] = {};
    int shutdown = 0;
    // Both fields are required: "save global 1" gives a global save with shutdown, while "save
    // global" matches one field and is ignored. The width 15 leaves room for the terminating null.
    if (std::sscanf(line.c_str(), "save %15s %d", type, &shutdown) == 2) {
        const int saveType = std::strcmp(type, "local") == 0    ? SmSaveLocal
                             : std::strcmp(type, "global") == 0 ? SmSaveGlobal
                                                                : SmSaveBoth;
        for (const auto& [conn, client] : g_clients)
            SmsSaveYourself(conn, saveType, shutdown ? True : False, SmInteractStyleAny, False);
    } else if (line == "die") {
        for (const auto& [conn, client] : g_clients)
            SmsDie(conn);
    }
}

} // namespace

int main() {
    char error[256] = {};
    if (!SmsInitialize("tamu-test", "1", newClient, nullptr, acceptAnyHost, sizeof error, error)) {
        std::fprintf(stderr, "sessionmanager: %s\n", error);
        return 1;
    }
    IceSetIOErrorHandler(ignoreIoError);
    int count = 0;
    IceListenObj* listeners = nullptr;
    if (!IceListenForConnections(&count, &listeners, sizeof error, error)) {
        std::fprintf(stderr, "sessionmanager: %s\n", error);
        return 1;
    }
    for (int i = 0; i < count; ++i)
        IceSetHostBasedAuthProc(listeners[i], acceptAnyHost);
    char* ids = IceComposeNetworkIdList(count, listeners);
    say(std::string("listening ") + ids);
    std::free(ids);

    std::string input;
    for (;;) {
        // Rebuilt on each round in a fixed order: stdin at 0, the listeners from 1, then the
        // connections. With two listeners, connection i is at index 3 + i.
        std::vector<pollfd> fds{{STDIN_FILENO, POLLIN, 0}};
        for (int i = 0; i < count; ++i)
            fds.push_back({IceGetListenConnectionNumber(listeners[i]), POLLIN, 0});
        for (IceConn ice : g_connections)
            fds.push_back({IceConnectionNumber(ice), POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds[0].revents) {
            char buffer[256];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            // End of input ends the program, so closing its stdin is enough to stop it.
            if (n <= 0)
                return 0;
            input.append(buffer, std::size_t(n));
            // A read may end in the middle of a line; the rest stays in input until its newline
            // arrives, so "di" followed by "e\n" still runs "die".
            for (std::size_t end; (end = input.find('\n')) != std::string::npos;) {
                command(input.substr(0, end));
                input.erase(0, end + 1);
            }
        }
        for (int i = 0; i < count; ++i) {
            if (fds[std::size_t(1 + i)].revents) {
                IceAcceptStatus status;
                if (IceConn ice = IceAcceptConnection(listeners[i], &status))
                    g_connections.push_back(ice);
            }
        }
        // Only the connections that were polled: one accepted just now has no entry in fds.
        const std::vector<IceConn> connections = g_connections;
        // With two listeners and five entries in fds this is 2. Accepted connections are appended,
        // so the first two in the copy still match their entries.
        const std::size_t polled = fds.size() - std::size_t(1 + count);
        for (std::size_t i = 0; i < connections.size() && i < polled; ++i) {
            if (!fds[std::size_t(1 + count) + i].revents)
                continue;
            // Callbacks run inside this call, and closeConnection may erase from g_connections,
            // hence the loop over a copy. After such an orderly close the result is not an I/O
            // error, so nothing is cleaned up twice.
            if (IceProcessMessages(connections[i], nullptr, nullptr) == IceProcessMessagesIOError) {
                // A connection that broke before its protocol setup has no entry here; it is then
                // closed below without a "closed" line.
                for (auto it = g_clients.begin(); it != g_clients.end(); ++it) {
                    if (SmsGetIceConnection(it->first) == connections[i]) {
                        say("closed " + it->second->id);
                        SmsCleanUp(it->first);
                        delete it->second;
                        g_clients.erase(it);
                        break;
                    }
                }
                IceSetShutdownNegotiation(connections[i], False);
                IceCloseConnection(connections[i]);
                std::erase(g_connections, connections[i]);
            }
        }
    }
}
