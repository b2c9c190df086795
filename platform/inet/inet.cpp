// WinINet over libcurl: one easy handle per request, driven through a multi handle so that answers are
// pulled by InternetReadFile instead of being buffered whole.
#include <windows.h>
#include <wininet.h>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Implements blocking HTTP requests behind WinINet's handle calls. Handles form a tree: an
// internet handle holds the agent, proxy and default timeouts, a connection adds host and port,
// and a request owns the libcurl transfer. Callers open them in that order, then send, query
// headers and read. The network is touched only while a send or a read runs Pump, whose libcurl
// callbacks fill the request's answer state. A table under one lock maps handles to shared
// objects, and each object has its own lock that is held during its calls.
enum class Kind { Internet, Connect, Request };

struct InetObject;
using ObjectPtr = std::shared_ptr<InetObject>;

// Options that a handle may carry and its children inherit when they leave them unset.
struct Settings {
    // The flags record that a value was set at all, so an empty proxy password set on a request
    // still hides the one of its connection. The plain user and password have no such flags:
    // there, empty means unset and the search goes on upwards.
    std::string proxyUser, proxyPassword;
    bool hasProxyUser = false, hasProxyPassword = false;
    std::string user, password;
    DWORD connectTimeout = 0, receiveTimeout = 0;  // 0: inherit
};

// One request and its current transfer. HttpSendRequestA sets it up, OnHeader and OnBody fill it
// while Pump runs, and InternetReadFile drains it. The callbacks hold a raw pointer to it, so it
// must stay at one address as long as the easy handle exists.
struct Request {
    std::string verb, object;
    DWORD flags = 0;
    // The easy handle is replaced by each send, while the multi handle is made once and kept, and
    // with it libcurl's pool of open connections.
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headerList = nullptr;
    // CURLOPT_POSTFIELDS stores only the pointer, so this copy may change only after the easy
    // handle that uses it has been cleaned up.
    std::string body;  // request body kept alive for the transfer
    // Answer state, reset by every send.
    bool sent = false, headersDone = false, done = false, paused = false, following = false;
    // Means something only once done is set; Pump copies it from libcurl's completion message.
    CURLcode result = CURLE_OK;
    DWORD status = 0;
    std::string statusText;
    std::vector<std::string> headerLines;  // of the last header block, status line first
    // Set when the current header block carries a Location with a value; OnHeader needs it to tell
    // a redirect that will be followed from a final 3xx answer.
    bool blockHasLocation = false;
    std::string pending;  // received body bytes not yet read
    // Bytes before this offset were already handed to the caller. Unread data is pending.size() -
    // pendingOffset, so a partial read moves the offset instead of shifting the buffer.
    size_t pendingOffset = 0;
};

// The object behind a handle of any kind; kind tells which group of the later fields is in use. It
// is held through shared pointers, so a call that has looked it up can finish even if another
// thread closes the handle meanwhile.
struct InetObject {
    Kind kind;
    HINTERNET handle = nullptr;
    // A strong reference upwards: a request can reach its connection's host and the internet
    // handle's agent even after those handles left the table.
    ObjectPtr parent;
    // Children are kept as handle values, not as shared pointers, since a pointer each way would
    // form a cycle that never frees. The list is guarded by g_tableLock, not by the object's own
    // lock.
    std::vector<HINTERNET> children;
    Settings settings;
    std::mutex lock;  // one caller at a time per handle
    // Internet handle
    std::string agent;
    DWORD accessType = INTERNET_OPEN_TYPE_DIRECT;
    std::string proxy;
    // Connection handle
    std::string host;
    INTERNET_PORT port = 0;
    // Request handle
    Request request;

    ~InetObject() {
        // The easy handle has to leave the multi handle before either is cleaned up. The header
        // list goes last because libcurl uses the caller's list without copying it.
        if (request.easy) {
            if (request.multi)
                curl_multi_remove_handle(request.multi, request.easy);
            curl_easy_cleanup(request.easy);
        }
        if (request.multi)
            curl_multi_cleanup(request.multi);
        if (request.headerList)
            curl_slist_free_all(request.headerList);
    }
};

// The limit is checked before a piece is appended, so the buffer can exceed 262144 unread bytes by
// part of the last piece that libcurl delivered.
constexpr size_t kPauseAbove = 256 * 1024;  // received bytes held before the transfer is paused
constexpr DWORD kDefaultConnectTimeout = 60000;
constexpr DWORD kDefaultReceiveTimeout = 60000;

std::mutex g_tableLock;  // guards g_objects and g_nextHandle
std::map<HINTERNET, ObjectPtr> g_objects;
// Register adds 4 before use, so the first handle is 0xCC0008. Values are not handed out again
// after a close, so a stale handle is not found rather than reaching a newer object.
uintptr_t g_nextHandle = 0xCC0004;
// Process-wide online or offline state, set through InternetSetOptionA with a null handle. It is
// atomic because sends read it without taking g_tableLock.
std::atomic<DWORD> g_connectedState{INTERNET_STATE_CONNECTED};

void GlobalInit() {
    // curl_global_init has to run before other libcurl use. InternetOpenA calls this first, and a
    // request can be reached only through a handle from there, so no other entry point needs it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HINTERNET Register(const ObjectPtr& object) {
    // One lock covers the new number, the table entry and the parent's child list, so a close on
    // another thread sees the three change together.
    std::lock_guard<std::mutex> guard(g_tableLock);
    g_nextHandle += 4;
    object->handle = reinterpret_cast<HINTERNET>(g_nextHandle);
    g_objects[object->handle] = object;
    if (object->parent)
        object->parent->children.push_back(object->handle);
    return object->handle;
}

ObjectPtr Find(HINTERNET handle) {
    // The returned shared pointer is copied under the lock and keeps the object alive for the
    // caller after the lock is released.
    std::lock_guard<std::mutex> guard(g_tableLock);
    auto it = g_objects.find(handle);
    return it == g_objects.end() ? nullptr : it->second;
}

ObjectPtr FindKind(HINTERNET handle, Kind kind) {
    // Two errors tell the cases apart: an unknown or closed handle gives ERROR_INVALID_HANDLE, a
    // live one of another kind gives ERROR_INTERNET_INCORRECT_HANDLE_TYPE. Callers just return on
    // null and leave the last error as set here.
    ObjectPtr object = Find(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (object->kind != kind) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return nullptr;
    }
    return object;
}

// Removes a handle and everything opened from it; the objects go once no call holds them.
void Unregister(HINTERNET handle, std::vector<ObjectPtr>& removed) {
    // Runs with g_tableLock already held by InternetCloseHandle. The mutex is not recursive, so
    // calling Find or Register from here would deadlock.
    auto it = g_objects.find(handle);
    if (it == g_objects.end())
        return;
    // This copy keeps the object usable after the erase drops the table's reference; removed then
    // carries it out to the caller, so its destructor does not run under the lock.
    ObjectPtr object = it->second;
    g_objects.erase(it);
    removed.push_back(object);
    for (HINTERNET child : object->children)
        Unregister(child, removed);
    if (object->parent) {
        auto& siblings = object->parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), handle), siblings.end());
    }
}

std::string Text(LPCSTR text) {
    // Constructing a std::string from a null pointer is undefined, so an omitted argument becomes
    // an empty string here.
    return text ? std::string(text) : std::string();
}

bool IEquals(const std::string& a, const std::string& b) {
    // The sizes are compared first because std::equal reads as many characters of b as a has. The
    // casts matter too: tolower is undefined for negative char values, which bytes above 0x7F can
    // be.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The inherited value of a setting, from the request up to the internet handle.
template <class Getter>
auto Inherited(const ObjectPtr& object, Getter get) {
    // The getter returns a pair (is set, value) and the first level that is set wins. With a
    // receive timeout of 0 on the request and the connection and 60000 on the internet handle, the
    // result is 60000.
    for (InetObject* o = object.get(); o; o = o->parent.get()) {
        auto value = get(o->settings);
        if (value.first)
            return value.second;
    }
    // No level has the setting: the caller gets an empty string or 0.
    return decltype(get(object->settings).second){};
}

// "host:port", "http=host:port;https=host:port" or "http://host:port": the proxy for one scheme.
std::string ProxyForScheme(const std::string& list, bool secure) {
    // Without '=' the text is one proxy that serves both schemes, and it is returned unchanged.
    if (list.find('=') == std::string::npos)
        return list;
    std::string fallback;
    size_t start = 0;
    // Entries may be separated by ';' or a space. For "http=a:80;https=b:81" the first pass covers
    // "http=a:80" and the second starts at 10. After the last entry start becomes size + 1, which
    // ends the loop.
    while (start <= list.size()) {
        size_t end = list.find_first_of("; ", start);
        if (end == std::string::npos)
            end = list.size();
        std::string entry = list.substr(start, end - start);
        size_t eq = entry.find('=');
        if (eq != std::string::npos) {
            std::string scheme = entry.substr(0, eq);
            if (IEquals(scheme, secure ? "https" : "http"))
                return entry.substr(eq + 1);
            // Matters for https only, since a plain http request has already returned its entry
            // above. With "http=a:80" alone, an https request goes through a:80 as well.
            if (fallback.empty() && IEquals(scheme, "http"))
                fallback = entry.substr(eq + 1);
        }
        start = end + 1;
    }
    return fallback;
}

// The proxy the user configured for the whole machine, as WinINet keeps it in the key store.
std::string PreconfiguredProxy() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", 0,
                      KEY_READ, &key) != ERROR_SUCCESS)
        return std::string();
    DWORD enable = 0, size = sizeof(enable), type = 0;
    std::string proxy;
    // The server name is used only when ProxyEnable is a DWORD other than 0. A missing key or
    // value, or one of another type, gives an empty string, which means a direct connection.
    if (RegQueryValueExA(key, "ProxyEnable", nullptr, &type, reinterpret_cast<LPBYTE>(&enable), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD && enable) {
        char buffer[1024] = {};
        // One byte is held back so that the zeroed buffer stays terminated even if the stored text
        // has no null of its own.
        size = sizeof(buffer) - 1;
        if (RegQueryValueExA(key, "ProxyServer", nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size) ==
                ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ))
            proxy = buffer;
    }
    RegCloseKey(key);
    return proxy;
}

DWORD MapCurlError(CURLcode code) {
    // Several curl codes fold into one WinINet error, and codes not listed become
    // ERROR_INTERNET_INTERNAL_ERROR. For example, exceeding the ten redirects allowed by
    // HttpSendRequestA ends up in that default.
    switch (code) {
        case CURLE_OK:
            return ERROR_SUCCESS;
        case CURLE_UNSUPPORTED_PROTOCOL:
            return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
        case CURLE_URL_MALFORMAT:
            return ERROR_INTERNET_INVALID_URL;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return ERROR_INTERNET_NAME_NOT_RESOLVED;
        case CURLE_COULDNT_CONNECT:
            return ERROR_INTERNET_CANNOT_CONNECT;
        case CURLE_OPERATION_TIMEDOUT:
            return ERROR_INTERNET_TIMEOUT;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
            return ERROR_INTERNET_INVALID_CA;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
            return ERROR_INTERNET_SEC_CERT_ERRORS;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
            return ERROR_INTERNET_CONNECTION_RESET;
        case CURLE_GOT_NOTHING:
        case CURLE_WEIRD_SERVER_REPLY:
            return ERROR_HTTP_INVALID_SERVER_RESPONSE;
        case CURLE_ABORTED_BY_CALLBACK:
        case CURLE_WRITE_ERROR:
            return ERROR_INTERNET_CONNECTION_ABORTED;
        default:
            return ERROR_INTERNET_INTERNAL_ERROR;
    }
}

size_t OnHeader(char* data, size_t size, size_t count, void* context) {
    // libcurl calls this once per header line. A single transfer can deliver several blocks
    // (interim replies, followed redirects, the answer), and each status line starts the record
    // afresh so that the last block remains.
    Request& request = *static_cast<Request*>(context);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.compare(0, 5, "HTTP/") == 0) {
        request.headerLines.clear();
        request.blockHasLocation = false;
        size_t space = line.find(' ');
        // "HTTP/1.1 404 Not Found" gives status 404 and text "Not Found". "HTTP/2 200" has no
        // second space, so its text is empty. A line without any space gives status 0.
        request.status = space == std::string::npos ? 0 : std::strtoul(line.c_str() + space + 1, nullptr, 10);
        size_t textAt = space == std::string::npos ? std::string::npos : line.find(' ', space + 1);
        request.statusText = textAt == std::string::npos ? std::string() : line.substr(textAt + 1);
        request.headerLines.push_back(line);
    } else if (line.empty()) {
        // The last block is the answer: not an interim 1xx, nor a redirect that is being followed.
        bool redirect =
            request.following && request.status >= 300 && request.status < 400 && request.blockHasLocation;
        // Setting headersDone lets HttpSendRequestA return. A 302 with a Location is skipped while
        // redirects are followed, but with INTERNET_FLAG_NO_AUTO_REDIRECT the same block is the
        // answer.
        if (request.status >= 200 && !redirect)
            request.headersDone = true;
    } else {
        // The name and colon take 9 characters, so the size test asks for at least one character
        // after them.
        if (line.size() > 9 && IEquals(line.substr(0, 9), "location:"))
            request.blockHasLocation = true;
        request.headerLines.push_back(line);
    }
    // Returning any other count would make libcurl abort the transfer.
    return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* context) {
    Request& request = *static_cast<Request*>(context);
    // Returning the pause code leaves this piece with libcurl, which delivers it again after
    // resuming. Nothing may be taken from data here, or those bytes would appear twice.
    if (request.pending.size() - request.pendingOffset >= kPauseAbove) {
        request.paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // The buffer is reset only when it has been read completely, so no unread bytes need moving.
    if (request.pendingOffset > 0 && request.pendingOffset == request.pending.size()) {
        request.pending.clear();
        request.pendingOffset = 0;
    }
    // Body bytes prove that the answer has begun, so a send still waiting for headers may return.
    request.headersDone = true;
    request.pending.append(data, size * count);
    return size * count;
}

// Drives the transfer until `ready` holds or it ends; false (ERROR_INTERNET_TIMEOUT) when nothing arrives for
// the receive timeout.
template <class Ready>
bool Pump(Request& request, DWORD timeoutMs, Ready ready) {
    // Only growth of the body buffer restarts this clock. While a send waits for headers, the time
    // therefore counts from the start of that wait.
    auto lastProgress = std::chrono::steady_clock::now();
    size_t lastSize = request.pending.size();
    while (!ready() && !request.done) {
        if (request.paused) {
            // The flag is cleared before resuming because curl_easy_pause may call OnBody at once,
            // and OnBody may pause again; clearing it afterwards would lose that. The loop then
            // tests ready() first, as the resumed data may already be enough.
            request.paused = false;
            curl_easy_pause(request.easy, CURLPAUSE_CONT);
            continue;
        }
        int running = 0;
        curl_multi_perform(request.multi, &running);
        int left = 0;
        // The multi handle drives a single easy handle, so a completion message can only concern
        // this request. The result is copied because the message is valid only until libcurl's
        // next calls on these handles.
        while (CURLMsg* message = curl_multi_info_read(request.multi, &left)) {
            if (message->msg == CURLMSG_DONE) {
                request.done = true;
                request.result = message->data.result;
            }
        }
        // Tested again before waiting, so data that has just arrived is not held up by the poll
        // below.
        if (ready() || request.done)
            break;
        if (request.pending.size() != lastSize) {
            lastSize = request.pending.size();
            lastProgress = std::chrono::steady_clock::now();
        }
        if (std::chrono::steady_clock::now() - lastProgress > std::chrono::milliseconds(timeoutMs)) {
            // The transfer stays attached to the multi handle after a timeout, so a later read can
            // carry on with it.
            SetLastError(ERROR_INTERNET_TIMEOUT);
            return false;
        }
        // Sleeps until there is socket activity, for 100 ms at most, so a timeout is noticed at
        // most about that much late.
        curl_multi_poll(request.multi, nullptr, 0, 100, nullptr);
    }
    // True also covers a transfer that ended in an error without ready() holding. Callers have to
    // look at done and result before trusting that data is there.
    return true;
}

bool RelaxesCertificates(DWORD flags) {
    // HttpOpenRequestA and InternetSetOptionA both test their flags here and refuse the call if
    // one of these bits is set, rather than accept a flag that has no effect on the fixed peer and
    // host checks of a send.
    return (flags & (INTERNET_FLAG_IGNORE_CERT_CN_INVALID | INTERNET_FLAG_IGNORE_CERT_DATE_INVALID |
                     SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_WRONG_USAGE |
                     SECURITY_FLAG_IGNORE_REVOCATION)) != 0;
}

// Header lines of a WinINet header block: separated by CR LF (or a lone LF), empty lines dropped.
curl_slist* HeaderList(const std::string& headers) {
    // "A: 1\r\nB: 2\r\n" becomes the entries "A: 1", "B: 2" and the closing "Expect:". libcurl
    // copies each string but not the list, so the caller has to free it after the transfer.
    curl_slist* list = nullptr;
    size_t start = 0;
    while (start < headers.size()) {
        size_t end = headers.find('\n', start);
        if (end == std::string::npos)
            end = headers.size();
        std::string line = headers.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            list = curl_slist_append(list, line.c_str());
        start = end + 1;
    }
    // WinINet sends no "Expect: 100-continue".
    return curl_slist_append(list, "Expect:");
}

BOOL CopyText(const std::string& text, LPVOID buffer, LPDWORD length) {
    if (!length) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // On failure the length counts the terminating null, on success it does not: "404" asks for 4
    // bytes and then reports 3. A call with a null buffer is therefore a way to ask for the size.
    if (!buffer || *length < text.size() + 1) {
        *length = static_cast<DWORD>(text.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    *length = static_cast<DWORD>(text.size());
    return TRUE;
}

BOOL CopyNumber(DWORD number, LPVOID buffer, LPDWORD length) {
    // A null buffer gets the same error as a short one, and the needed size is stored whenever
    // length is given.
    if (!length || !buffer || *length < sizeof(DWORD)) {
        if (length)
            *length = sizeof(DWORD);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, &number, sizeof(number));
    *length = sizeof(DWORD);
    return TRUE;
}

std::string OptionText(LPVOID buffer, DWORD length) {
    const char* text = static_cast<const char*>(buffer);
    if (!text)
        return std::string();
    // Length 0 means a null-terminated text. Otherwise at most length bytes are read, stopping at
    // an earlier null, so callers may count the terminator or leave it out.
    return length ? std::string(text, strnlen(text, length)) : std::string(text);
}

std::string Decode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Both hex digits must lie inside the text, otherwise the '%' is kept as it is: "a%20b"
        // becomes "a b", while "50%" and "%zz" stay unchanged. The test also keeps std::stoi from
        // throwing.
        if (text[i] == '%' && i + 2 < text.size() + 0 &&
            std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// One component of InternetCrackUrl: copied into the caller's buffer, or pointed at inside the URL.
bool PutComponent(LPCSTR url, size_t at, size_t count, bool decode, LPSTR& buffer, DWORD& length) {
    if (buffer) {
        std::string value(url + at, count);
        if (decode)
            value = Decode(value);
        // Measured after decoding, so the size reported is the one the copied text needs, null
        // included.
        if (length < value.size() + 1) {
            length = static_cast<DWORD>(value.size() + 1);
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return false;
        }
        std::memcpy(buffer, value.c_str(), value.size() + 1);
        length = static_cast<DWORD>(value.size());
    } else if (length) {
        // The result points into the caller's URL: it is not null-terminated, escapes in it are
        // not decoded, and it lives only as long as that URL. A null buffer with length 0 means
        // the component was not asked for and is left alone.
        buffer = const_cast<LPSTR>(url + at);
        length = static_cast<DWORD>(count);
    }
    return true;
}

}  // namespace

HINTERNET WINAPI InternetOpenA(LPCSTR lpszAgent, DWORD dwAccessType, LPCSTR lpszProxy, LPCSTR,
                               DWORD dwFlags) {
    GlobalInit();
    // Calls here block until they have an answer and no status callback exists, so asynchronous
    // use is refused at the root handle.
    if (dwFlags & INTERNET_FLAG_ASYNC) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto object = std::make_shared<InetObject>();
    object->kind = Kind::Internet;
    object->agent = Text(lpszAgent);
    object->accessType = dwAccessType;
    switch (dwAccessType) {
        case INTERNET_OPEN_TYPE_DIRECT:
            break;
        case INTERNET_OPEN_TYPE_PROXY:
            if (!lpszProxy || !*lpszProxy) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return nullptr;
            }
            object->proxy = lpszProxy;
            break;
        // The stored proxy is read once, at this point; a later change of the setting does not
        // reach handles that are already open.
        case INTERNET_OPEN_TYPE_PRECONFIG:
        case INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY:
            object->proxy = PreconfiguredProxy();
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
    }
    // The root handle starts with nonzero timeouts, so the upward search from a request finds one
    // even when no caller set any.
    object->settings.connectTimeout = kDefaultConnectTimeout;
    object->settings.receiveTimeout = kDefaultReceiveTimeout;
    return Register(object);
}

HINTERNET WINAPI InternetConnectA(HINTERNET hInternet, LPCSTR lpszServerName, INTERNET_PORT nServerPort,
                                  LPCSTR lpszUserName, LPCSTR lpszPassword, DWORD dwService, DWORD,
                                  DWORD_PTR) {
    // Nothing connects here: host, port and credentials are only recorded, and an unreachable
    // server shows up at the first send.
    ObjectPtr parent = FindKind(hInternet, Kind::Internet);
    if (!parent)
        return nullptr;
    if (dwService != INTERNET_SERVICE_HTTP) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!lpszServerName || !*lpszServerName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto object = std::make_shared<InetObject>();
    object->kind = Kind::Connect;
    object->parent = parent;
    object->host = lpszServerName;
    // Port 0 is allowed and resolved at send time to the default of the request's scheme, because
    // http or https is chosen by the request's flags.
    object->port = nServerPort;
    object->settings.user = Text(lpszUserName);
    object->settings.password = Text(lpszPassword);
    return Register(object);
}

HINTERNET WINAPI HttpOpenRequestA(HINTERNET hConnect, LPCSTR lpszVerb, LPCSTR lpszObjectName, LPCSTR, LPCSTR,
                                  LPCSTR*, DWORD dwFlags, DWORD_PTR) {
    ObjectPtr parent = FindKind(hConnect, Kind::Connect);
    if (!parent)
        return nullptr;
    if (RelaxesCertificates(dwFlags)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string verb = lpszVerb && *lpszVerb ? lpszVerb : "GET";
    // The comparison is case-sensitive, so "get" is refused. A null or empty verb has already
    // become GET.
    if (verb != "GET" && verb != "HEAD" && verb != "POST") {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto object = std::make_shared<InetObject>();
    object->kind = Kind::Request;
    object->parent = parent;
    object->request.verb = verb;
    object->request.object = lpszObjectName && *lpszObjectName ? lpszObjectName : "/";
    // The object is appended directly after the port in the URL, so "a.html" has to become
    // "/a.html".
    if (object->request.object[0] != '/')
        object->request.object.insert(0, "/");
    object->request.flags = dwFlags;
    return Register(object);
}

BOOL WINAPI HttpSendRequestA(HINTERNET hRequest, LPCSTR lpszHeaders, DWORD dwHeadersLength, LPVOID lpOptional,
                             DWORD dwOptionalLength) {
    ObjectPtr object = FindKind(hRequest, Kind::Request);
    if (!object)
        return FALSE;
    std::lock_guard<std::mutex> guard(object->lock);
    // Checked before the old transfer is torn down, so an answer already received can still be
    // read after a send refused for being offline.
    if (g_connectedState.load() & INTERNET_STATE_DISCONNECTED_BY_USER) {
        SetLastError(ERROR_INTERNET_OFFLINE);
        return FALSE;
    }
    // Neither pointer can be null: FindKind lets a request be created only under a connection, and
    // a connection only under an internet handle.
    InetObject& connect = *object->parent;
    InetObject& internet = *connect.parent;
    Request& request = object->request;

    // A new send starts a new transfer on the same handle.
    if (request.easy) {
        // The old easy handle goes before its header list is freed and its body replaced, since it
        // still points at both.
        curl_multi_remove_handle(request.multi, request.easy);
        curl_easy_cleanup(request.easy);
        request.easy = nullptr;
    }
    if (request.headerList) {
        curl_slist_free_all(request.headerList);
        request.headerList = nullptr;
    }
    if (!request.multi)
        request.multi = curl_multi_init();
    request.easy = curl_easy_init();
    if (!request.multi || !request.easy) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    request.sent = true;
    // The callbacks only add to or update this state, so leftovers of the previous answer would
    // mix with the new one if they stayed.
    request.headersDone = request.done = request.paused = false;
    request.result = CURLE_OK;
    request.status = 0;
    request.statusText.clear();
    request.headerLines.clear();
    request.pending.clear();
    request.pendingOffset = 0;

    bool secure = (request.flags & INTERNET_FLAG_SECURE) != 0;
    INTERNET_PORT port =
        connect.port ? connect.port : (secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
    bool ipv6 = connect.host.find(':') != std::string::npos;
    // WinINet sends the object as given; bytes that a URL cannot carry raw are escaped here.
    std::string escapedObject;
    // The loop variable is unsigned so that bytes from 0x7F up compare as large values. A space
    // becomes "%20" and 0xE9 becomes "%E9"; '%' itself passes, so an object that is already
    // escaped is not escaped twice. The buffer of 4 holds '%', two digits and the null.
    for (unsigned char ch : request.object) {
        if (ch <= 0x20 || ch >= 0x7F) {
            char escaped[4];
            std::snprintf(escaped, sizeof(escaped), "%%%02X", ch);
            escapedObject += escaped;
        } else {
            escapedObject += static_cast<char>(ch);
        }
    }
    std::string url = std::string(secure ? "https://" : "http://") +
                      (ipv6 ? "[" + connect.host + "]" : connect.host) + ":" + std::to_string(port) +
                      escapedObject;

    CURL* easy = request.easy;
    // libcurl copies string options such as this one, so the local strings may go away. The header
    // list and the POST body are the exceptions and live in the request.
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its timeouts, which would not suit a process with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate's name match the host; the peer check above covers
    // the chain.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!internet.agent.empty())
        curl_easy_setopt(easy, CURLOPT_USERAGENT, internet.agent.c_str());
    // An empty proxy keeps libcurl from taking one from the environment.
    std::string proxy = ProxyForScheme(internet.proxy, secure);
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
    if (!proxy.empty()) {
        // Without this, the proxy's own "200" to CONNECT would reach OnHeader and pass for the
        // server's answer.
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        std::string user =
            Inherited(object, [](const Settings& s) { return std::make_pair(s.hasProxyUser, s.proxyUser); });
        std::string password = Inherited(
            object, [](const Settings& s) { return std::make_pair(s.hasProxyPassword, s.proxyPassword); });
        // Proxy credentials are sent only when a user name is set somewhere up the tree. User and
        // password are looked up separately, so they may come from different levels.
        if (!user.empty()) {
            curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
            curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, user.c_str());
            curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, password.c_str());
        }
    }
    std::string user =
        Inherited(object, [](const Settings& s) { return std::make_pair(!s.user.empty(), s.user); });
    if (!user.empty()) {
        std::string password = Inherited(
            object, [](const Settings& s) { return std::make_pair(!s.password.empty(), s.password); });
        curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(easy, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, password.c_str());
    }
    DWORD connectTimeout = Inherited(
        object, [](const Settings& s) { return std::make_pair(s.connectTimeout != 0, s.connectTimeout); });
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeout));
    // OnHeader reads this flag, so it has to match FOLLOWLOCATION and be set before the transfer
    // starts.
    request.following = !(request.flags & INTERNET_FLAG_NO_AUTO_REDIRECT);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.following ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");

    std::string headers;
    // A length of 0 or -1 means that the header text is null-terminated.
    if (lpszHeaders)
        headers = dwHeadersLength == static_cast<DWORD>(-1) || dwHeadersLength == 0
                      ? std::string(lpszHeaders)
                      : std::string(lpszHeaders, strnlen(lpszHeaders, dwHeadersLength));
    request.headerList = HeaderList(headers);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request.headerList);

    if (request.verb == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.verb == "POST") {
        // The bytes are copied, so the caller's buffer is free again once the send returns. For
        // GET and HEAD the optional data is not used.
        request.body.assign(static_cast<const char*>(lpOptional), lpOptional ? dwOptionalLength : 0);
        // The explicit size lets the body contain zero bytes and makes an empty body a POST of
        // length 0; otherwise libcurl would measure the data with strlen.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    }
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &request);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &request);
    // Adding the handle only queues the transfer; the connection is made by the first
    // curl_multi_perform inside Pump.
    curl_multi_add_handle(request.multi, easy);

    DWORD receiveTimeout = Inherited(
        object, [](const Settings& s) { return std::make_pair(s.receiveTimeout != 0, s.receiveTimeout); });
    // The larger timeout is used because this wait includes connecting: with 60000 for the
    // connection and 5000 for receiving, a slow connect still gets its full minute. libcurl
    // applies the connect limit itself.
    if (!Pump(request, std::max(receiveTimeout, connectTimeout), [&] { return request.headersDone; }))
        return FALSE;
    if (!request.headersDone) {
        // The transfer ended before an answer: a proxy that refused the tunnel still answered with a status.
        long connectCode = 0;
        curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
        // With a 407 from the proxy, for instance, the send succeeds and HttpQueryInfoA reports
        // 407. The proxy's headers were suppressed, so there is no status text and no header to
        // query.
        if (connectCode >= 300) {
            request.status = static_cast<DWORD>(connectCode);
            request.headersDone = true;
            return TRUE;
        }
        // A curl error takes precedence; a transfer that ended without one but never showed a
        // status is reported as an invalid response.
        if (request.result != CURLE_OK || request.status == 0) {
            SetLastError(request.result != CURLE_OK ? MapCurlError(request.result)
                                                    : ERROR_HTTP_INVALID_SERVER_RESPONSE);
            return FALSE;
        }
        request.headersDone = true;
    }
    return TRUE;
}

BOOL WINAPI HttpQueryInfoA(HINTERNET hRequest, DWORD dwInfoLevel, LPVOID lpBuffer, LPDWORD lpdwBufferLength,
                           LPDWORD lpdwIndex) {
    ObjectPtr object = FindKind(hRequest, Kind::Request);
    if (!object)
        return FALSE;
    std::lock_guard<std::mutex> guard(object->lock);
    const Request& request = object->request;
    // sent alone is not enough: after a send that failed or timed out before its headers, there is
    // nothing to report.
    if (!request.sent || !request.headersDone) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
        return FALSE;
    }
    if (dwInfoLevel & (HTTP_QUERY_FLAG_REQUEST_HEADERS | HTTP_QUERY_FLAG_SYSTEMTIME)) {
        SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
        return FALSE;
    }
    bool number = (dwInfoLevel & HTTP_QUERY_FLAG_NUMBER) != 0;
    DWORD level = dwInfoLevel & HTTP_QUERY_HEADER_MASK;
    std::string value;
    bool found = true;
    switch (level) {
        case HTTP_QUERY_STATUS_CODE:
            value = std::to_string(request.status);
            break;
        case HTTP_QUERY_STATUS_TEXT:
            value = request.statusText;
            break;
        case HTTP_QUERY_RAW_HEADERS_CRLF:
            // The lines were stored without their line ends, so CR LF is put back, and an empty
            // line closes the block as in the raw reply.
            for (const std::string& line : request.headerLines)
                value += line + "\r\n";
            value += "\r\n";
            break;
        default: {
            std::string name;
            if (level == HTTP_QUERY_CONTENT_LENGTH)
                name = "Content-Length";
            else if (level == HTTP_QUERY_CONTENT_TYPE)
                name = "Content-Type";
            else if (level == HTTP_QUERY_CONTENT_RANGE)
                name = "Content-Range";
            else if (level == HTTP_QUERY_CUSTOM && lpBuffer)
                name = static_cast<const char*>(lpBuffer);
            else {
                SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
                return FALSE;
            }
            found = false;
            DWORD wanted = lpdwIndex ? *lpdwIndex : 0, seen = 0;
            // Starts at 1 because entry 0 is the status line.
            for (size_t i = 1; i < request.headerLines.size() && !found; ++i) {
                const std::string& line = request.headerLines[i];
                size_t colon = line.find(':');
                if (colon == std::string::npos || !IEquals(line.substr(0, colon), name))
                    continue;
                // Skips as many matches as the index says. With index 1 and two headers of that
                // name, the first is passed over (0 < 1) and the second is taken.
                if (seen++ < wanted)
                    continue;
                size_t start = line.find_first_not_of(" \t", colon + 1);
                value = start == std::string::npos ? std::string() : line.substr(start);
                found = true;
            }
            if (lpdwIndex && found)
                *lpdwIndex = wanted + 1;
        }
    }
    if (!found) {
        SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
        return FALSE;
    }
    if (number)
        return CopyNumber(static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10)), lpBuffer,
                          lpdwBufferLength);
    return CopyText(value, lpBuffer, lpdwBufferLength);
}

BOOL WINAPI InternetReadFile(HINTERNET hFile, LPVOID lpBuffer, DWORD dwNumberOfBytesToRead,
                             LPDWORD lpdwNumberOfBytesRead) {
    if (!lpdwNumberOfBytesRead) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpdwNumberOfBytesRead = 0;
    ObjectPtr object = FindKind(hFile, Kind::Request);
    if (!object)
        return FALSE;
    std::lock_guard<std::mutex> guard(object->lock);
    Request& request = object->request;
    // A failed repeat send can leave sent set from an earlier one while easy is null, so both are
    // tested before Pump uses the handle.
    if (!request.sent || !request.easy) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
        return FALSE;
    }
    if (dwNumberOfBytesToRead == 0)
        return TRUE;
    if (!lpBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD timeout = Inherited(
        object, [](const Settings& s) { return std::make_pair(s.receiveTimeout != 0, s.receiveTimeout); });
    if (!Pump(request, timeout, [&] { return request.pending.size() > request.pendingOffset; }))
        return FALSE;
    size_t available = request.pending.size() - request.pendingOffset;
    // Pump ended with nothing unread, so the transfer is over. Success with 0 bytes marks the end
    // of the body; a broken transfer is reported here, after the bytes received before the break
    // have been handed out.
    if (available == 0) {
        if (request.result != CURLE_OK) {
            SetLastError(MapCurlError(request.result));
            return FALSE;
        }
        return TRUE;
    }
    // A read returns what is there, often less than asked for, so callers have to loop until they
    // get 0 bytes.
    size_t count = std::min<size_t>(available, dwNumberOfBytesToRead);
    std::memcpy(lpBuffer, request.pending.data() + request.pendingOffset, count);
    request.pendingOffset += count;
    *lpdwNumberOfBytesRead = static_cast<DWORD>(count);
    return TRUE;
}

BOOL WINAPI InternetSetOptionA(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer, DWORD dwBufferLength) {
    // A null handle addresses the whole process, and the connected state is its only option. On a
    // real handle that same option is refused further down.
    if (!hInternet) {
        if (dwOption != INTERNET_OPTION_CONNECTED_STATE) {
            SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
            return FALSE;
        }
        if (!lpBuffer || dwBufferLength < sizeof(INTERNET_CONNECTED_INFO)) {
            SetLastError(ERROR_INTERNET_BAD_OPTION_LENGTH);
            return FALSE;
        }
        g_connectedState = static_cast<const INTERNET_CONNECTED_INFO*>(lpBuffer)->dwConnectedState;
        return TRUE;
    }
    ObjectPtr object = Find(hInternet);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(object->lock);
    Settings& settings = object->settings;
    // Copies a DWORD option after checking its size; on a short or null buffer the target keeps
    // its old value.
    auto number = [&](DWORD& target) {
        if (!lpBuffer || dwBufferLength < sizeof(DWORD)) {
            SetLastError(ERROR_INTERNET_BAD_OPTION_LENGTH);
            return FALSE;
        }
        std::memcpy(&target, lpBuffer, sizeof(DWORD));
        return TRUE;
    };
    switch (dwOption) {
        case INTERNET_OPTION_PROXY_USERNAME:
            settings.proxyUser = OptionText(lpBuffer, dwBufferLength);
            settings.hasProxyUser = true;
            // Stored values take effect at the next send, which builds a fresh easy handle from
            // them; a running transfer keeps the credentials it began with.
            return TRUE;
        case INTERNET_OPTION_PROXY_PASSWORD:
            settings.proxyPassword = OptionText(lpBuffer, dwBufferLength);
            settings.hasProxyPassword = true;
            return TRUE;
        case INTERNET_OPTION_USERNAME:
            settings.user = OptionText(lpBuffer, dwBufferLength);
            return TRUE;
        case INTERNET_OPTION_PASSWORD:
            settings.password = OptionText(lpBuffer, dwBufferLength);
            return TRUE;
        case INTERNET_OPTION_USER_AGENT:
            // A send reads the agent from the internet handle alone, so setting it on a connection
            // or request would have no effect.
            if (object->kind != Kind::Internet) {
                SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
                return FALSE;
            }
            object->agent = OptionText(lpBuffer, dwBufferLength);
            return TRUE;
        case INTERNET_OPTION_CONNECT_TIMEOUT:
            return number(settings.connectTimeout);
        // Both options share one field, so whichever is set last counts. The next read also picks
        // it up, without a new send.
        case INTERNET_OPTION_RECEIVE_TIMEOUT:
        case INTERNET_OPTION_SEND_TIMEOUT:
            return number(settings.receiveTimeout);
        // Accepted flags are checked but not stored, which is why InternetQueryOptionA answers 0
        // for this option.
        case INTERNET_OPTION_SECURITY_FLAGS: {
            DWORD flags = 0;
            if (!number(flags))
                return FALSE;
            if (RelaxesCertificates(flags)) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return FALSE;
            }
            return TRUE;
        }
        case INTERNET_OPTION_CONNECTED_STATE:
            SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
            return FALSE;
        default:
            SetLastError(ERROR_INTERNET_INVALID_OPTION);
            return FALSE;
    }
}

BOOL WINAPI InternetQueryOptionA(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer,
                                 LPDWORD lpdwBufferLength) {
    if (!hInternet) {
        if (dwOption != INTERNET_OPTION_CONNECTED_STATE) {
            SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
            return FALSE;
        }
        return CopyNumber(g_connectedState.load(), lpBuffer, lpdwBufferLength);
    }
    ObjectPtr object = Find(hInternet);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(object->lock);
    switch (dwOption) {
        case INTERNET_OPTION_PROXY_USERNAME:
            // Gives the effective value, inherited ones included, so a request reports the proxy
            // user set on its internet handle.
            return CopyText(
                Inherited(object,
                          [](const Settings& s) { return std::make_pair(s.hasProxyUser, s.proxyUser); }),
                lpBuffer, lpdwBufferLength);
        case INTERNET_OPTION_PROXY_PASSWORD:
            return CopyText(Inherited(object,
                                      [](const Settings& s) {
                                          return std::make_pair(s.hasProxyPassword, s.proxyPassword);
                                      }),
                            lpBuffer, lpdwBufferLength);
        case INTERNET_OPTION_HANDLE_TYPE:
            return CopyNumber(object->kind == Kind::Internet  ? INTERNET_HANDLE_TYPE_INTERNET
                              : object->kind == Kind::Connect ? INTERNET_HANDLE_TYPE_CONNECT_HTTP
                                                              : INTERNET_HANDLE_TYPE_HTTP_REQUEST,
                              lpBuffer, lpdwBufferLength);
        case INTERNET_OPTION_SECURITY_FLAGS:
            return CopyNumber(0, lpBuffer, lpdwBufferLength);
        default:
            SetLastError(ERROR_INTERNET_INVALID_OPTION);
            return FALSE;
    }
}

BOOL WINAPI InternetCrackUrlA(LPCSTR lpszUrl, DWORD dwUrlLength, DWORD dwFlags, LPURL_COMPONENTSA c) {
    if (!lpszUrl || !c || c->dwStructSize != sizeof(URL_COMPONENTSA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string url =
        dwUrlLength ? std::string(lpszUrl, strnlen(lpszUrl, dwUrlLength)) : std::string(lpszUrl);
    size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0) {
        SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
        return FALSE;
    }
    std::string scheme = url.substr(0, colon);
    INTERNET_SCHEME kind = IEquals(scheme, "http")    ? INTERNET_SCHEME_HTTP
                           : IEquals(scheme, "https") ? INTERNET_SCHEME_HTTPS
                           : IEquals(scheme, "ftp")   ? INTERNET_SCHEME_FTP
                           : IEquals(scheme, "file")  ? INTERNET_SCHEME_FILE
                                                      : INTERNET_SCHEME_UNKNOWN;
    // Forms without "//", such as "mailto:x", are refused. An unknown scheme with "://" is
    // accepted and gets port 0 unless the URL names one.
    if (url.compare(colon, 3, "://") != 0) {
        SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
        return FALSE;
    }
    size_t authority = colon + 3;
    size_t authorityEnd = url.find_first_of("/?#", authority);
    if (authorityEnd == std::string::npos)
        authorityEnd = url.size();
    size_t hostAt = authority;
    // The last '@' before the path is taken, so a password may contain one, and an '@' in the path
    // is not mistaken for it. In the example above it is at 13, which puts the user at 7 to 10,
    // the password at 11 to 13 and the host at 14.
    size_t at = url.rfind('@', authorityEnd);
    size_t userEnd = authority, passAt = authority, passEnd = authority;
    bool hasUser = at != std::string::npos && at >= authority;
    if (hasUser) {
        size_t userColon = url.find(':', authority);
        userEnd = userColon != std::string::npos && userColon < at ? userColon : at;
        passAt = userEnd < at ? userEnd + 1 : at;
        passEnd = at;
        hostAt = at + 1;
    }
    size_t hostEnd = authorityEnd;
    // The search can land on the scheme's colon or on the one between user and password; only a
    // colon at or after hostAt can start a port. In the example it is 18, giving port 8080.
    size_t portColon = url.rfind(':', authorityEnd);
    INTERNET_PORT port = kind == INTERNET_SCHEME_HTTPS  ? INTERNET_DEFAULT_HTTPS_PORT
                         : kind == INTERNET_SCHEME_HTTP ? INTERNET_DEFAULT_HTTP_PORT
                         : kind == INTERNET_SCHEME_FTP  ? 21
                                                        : 0;
    if (portColon != std::string::npos && portColon >= hostAt &&
        url.find(']', portColon) == std::string::npos) {
        std::string digits = url.substr(portColon + 1, authorityEnd - portColon - 1);
        // The length is checked before std::stoul, so the number cannot overflow. "host:" without
        // digits and "host:70000" both fail.
        if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), ::isdigit) ||
            std::stoul(digits) > 65535) {
            SetLastError(ERROR_INTERNET_INVALID_URL);
            return FALSE;
        }
        port = static_cast<INTERNET_PORT>(std::stoul(digits));
        hostEnd = portColon;
    }
    if (hostEnd == hostAt && kind != INTERNET_SCHEME_FILE) {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return FALSE;
    }
    size_t extraAt = url.find_first_of("?#", authorityEnd);
    if (extraAt == std::string::npos)
        extraAt = url.size();
    // Without a request for the extra information, it stays part of the path, as WinINet gives it.
    size_t pathEnd = !c->lpszExtraInfo && c->dwExtraInfoLength == 0 ? url.size() : extraAt;
    bool decode = (dwFlags & ICU_DECODE) != 0;
    c->nScheme = kind;
    c->nPort = port;
    // Stops at the first component that does not fit, whose length then holds the size needed. The
    // scheme number, the port and the components before it have already been written by then.
    if (!PutComponent(lpszUrl, 0, colon, false, c->lpszScheme, c->dwSchemeLength) ||
        !PutComponent(lpszUrl, hostAt, hostEnd - hostAt, decode, c->lpszHostName, c->dwHostNameLength) ||
        !PutComponent(lpszUrl, authority, hasUser ? userEnd - authority : 0, decode, c->lpszUserName,
                      c->dwUserNameLength) ||
        !PutComponent(lpszUrl, passAt, hasUser ? passEnd - passAt : 0, decode, c->lpszPassword,
                      c->dwPasswordLength) ||
        !PutComponent(lpszUrl, authorityEnd, pathEnd - authorityEnd, decode, c->lpszUrlPath,
                      c->dwUrlPathLength) ||
        !PutComponent(lpszUrl, extraAt, url.size() - extraAt, decode, c->lpszExtraInfo, c->dwExtraInfoLength))
        return FALSE;
    return TRUE;
}

BOOL WINAPI InternetCloseHandle(HINTERNET hInternet) {
    std::vector<ObjectPtr> removed;
    {
        // The lookup and the removal share one lock, so of two threads closing the same handle one
        // succeeds and the other gets ERROR_INVALID_HANDLE.
        std::lock_guard<std::mutex> guard(g_tableLock);
        if (!g_objects.count(hInternet)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        Unregister(hInternet, removed);
    }
    // The objects (and their transfers) end here, outside the table's lock, once no other call holds them.
    removed.clear();
    return TRUE;
}

BOOL WINAPI InternetGetConnectedState(LPDWORD lpdwFlags, DWORD) {
    // No network is probed: fixed LAN and configured flags are combined with the state stored
    // through InternetSetOptionA, and the offline flag is what shows a user disconnect.
    if (lpdwFlags)
        *lpdwFlags =
            INTERNET_CONNECTION_LAN | INTERNET_CONNECTION_CONFIGURED |
            ((g_connectedState.load() & INTERNET_STATE_DISCONNECTED_BY_USER) ? INTERNET_CONNECTION_OFFLINE
                                                                             : 0);
    return TRUE;
}

DWORD WINAPI InternetErrorDlg(HWND, HINTERNET, DWORD, DWORD, LPVOID*) {
    // No window is shown; callers get the answer of a user who dismissed the dialog, so they
    // should not expect a retry to be requested.
    return ERROR_CANCELLED;
}
